// The toolkit kept entirely in memory, for tests. A test plays the user: it clicks,
// moves the mouse over pictures, presses keys, fires timers, chooses list items,
// types, closes windows from their title bar, and answers message boxes and file
// dialogs; it then reads back what the game showed, drew, played and started.
// Nothing sleeps: pauses are recorded.
//
// The script. WinMain opens the main window (its Activate handlers run), then takes
// the script's steps one by one until none is left or the main window is gone:
//
//   HeadlessToolkit tk;
//   tk.then([&] { tk.click(save_item); })                  // a user action
//     .then_message_box({.text = "Saved", .title = "Info", .button = IDOK})
//     .then_save_dialog({.path = dir + "/game.edb"});
//   game.game_startup(tk);                                  // calls tk.WinMain
//
// Before each step, and once more when the script is done, every window that was
// shown since the last step gets a Paint of its whole client area (after an erase),
// as the window system sends one when a window appears; a window hidden again
// before that gets none.
//
// A message box or file dialog opened by the game takes the next steps of the same
// script: user actions first (while the box is open, only timers, paints and other
// events that the window system still delivers reach the program; clicks, keys and
// closes are refused, see refused()), then its answer, whose expected text, title,
// style, owner, initial name and filters are checked when given. A box or dialog
// with no answer left in the script, or an answer of the wrong kind, is a failure:
// the failure handler runs (by default: the message on standard error and abort(),
// so a test cannot hang), the rest of the script is dropped and the box returns
// IDCANCEL (the dialog ""). Tests on GoogleTest usually set
//   tk.set_failure_handler([](const std::string& m) { ADD_FAILURE() << m; });
//
// The user actions can also be called directly, outside WinMain. Each returns true
// when the action reached the program; false when it was refused (unknown or
// destroyed id, a hidden window, another window modal, a box open, a timer that is
// not running); refused actions are listed in refused().
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "toolkit/toolkit_core.h"

namespace crateroo::tk {

// The answer to the next message box, with what the box must show (unset: not checked).
struct message_box_answer {
  std::optional<std::string> text = std::nullopt;
  std::optional<std::string> title = std::nullopt;
  std::optional<int> style = std::nullopt;
  int button = IDOK;
};

enum class dialog_kind { open, save };

// The answer to the next file dialog: the path chosen ("" cancels).
struct file_dialog_answer {
  std::string path;
  std::optional<id> owner = std::nullopt;
  std::optional<std::string> initial = std::nullopt;  // initial or proposed name
  std::optional<std::vector<file_filter>> filters = std::nullopt;
};

// A message box the game showed, and the button that answered it.
struct shown_message_box {
  std::string text;
  std::string title;
  int style = 0;
  int button = 0;
};

struct shown_file_dialog {
  dialog_kind kind = dialog_kind::open;
  id owner = 0;
  std::string initial;
  std::vector<file_filter> filters;
  std::string answer;
};

// Text drawn on a window, with the attributes it was drawn in.
struct drawn_text {
  int x = 0;
  int y = 0;
  std::string text;
  drawing_attributes attributes;
};

// A line or a rectangle outline (or filled rectangle) drawn on a window.
struct drawn_mark {
  enum class shape { line, rectangle, filled_rectangle };
  shape kind = shape::line;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  drawing_attributes attributes;
};

// Every drawing operation on a window, in order (the history behind texts()/marks()).
struct drawing_step {
  enum class what { text, line, rectangle, filled_rectangle, erase };
  what kind = what::text;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // text: x1, y1 its corner; erase: the area
  std::string text;
  drawing_attributes attributes;
};

struct blit_record {
  id destination = 0;
  int dx = 0, dy = 0;
  id source = 0;
  int sx = 0, sy = 0, width = 0, height = 0, rop = 0;
};

// A sound started (file as given) or stopped (stop = true).
struct sound_record {
  bool stop = false;
  std::string file;
};

// An object as the game made it, with every argument it passed.
struct creation_record {
  id made = 0;
  object_kind kind = object_kind::WINDOW;
  std::string caption;
  id parent = 0;
  int x = 0, y = 0, width = 0, height = 0;  // as given (CENTER kept)
  style styles;
  bool extended = false;
  int ex_style = 0;
};

class HeadlessToolkit : public ToolkitCore {
 public:
  HeadlessToolkit();
  ~HeadlessToolkit() override;

  // ---- The script ----
  // A user action (any code; usually one of the actions below).
  HeadlessToolkit& then(std::function<void()> action);
  HeadlessToolkit& then_message_box(message_box_answer answer);
  HeadlessToolkit& then_open_dialog(file_dialog_answer answer);
  HeadlessToolkit& then_save_dialog(file_dialog_answer answer);
  size_t steps_left() const { return script_.size(); }
  void set_failure_handler(std::function<void(const std::string&)> on_failure);
  // Every failure reported so far (also when the handler does not stop the test).
  const std::vector<std::string>& failures() const { return failures_; }
  // True while a message box or file dialog of the game is open.
  bool box_open() const { return boxes_open_ > 0; }

  // ---- The user ----
  // A left click: a check box toggles, then Click; a menu item, button or window
  // fires Click; a picture control gets Mouse {513, x, y, 1, 0}, Mouse {514, x, y, 0,
  // 0}, then Click (each only while the control still exists).
  bool click(id object, int x = 1, int y = 1);
  // Any mouse message over a picture control: Mouse {message, x, y, keys, wheel}.
  bool mouse(id picture, int message, int x = 1, int y = 1, int keys = 0, int wheel = 0);
  // A key pressed while the window has the focus: KeyDown {key, shift}.
  bool press_key(id window, int key, int shift = 0);
  // A period of a running timer has passed: Timer {timer}.
  bool fire_timer(id window, int timer = 1);
  // The window system asks the window to repaint an area: Paint {l, t, r, b}, from a
  // clean window (the area erased, nothing drawn before kept).
  bool expose(id window, int left, int top, int right, int bottom);
  // Chooses the list item with this text (exact), then Change fires.
  bool choose_item(id list, std::string_view text);
  // Replaces the text of an edit field, as typing would; no event fires.
  bool type_text(id edit, std::string_view text);
  // The close button of the title bar (refused while another window is modal).
  bool close_window(id window);
  // Actions that did not reach the program, described in words.
  const std::vector<std::string>& refused() const { return refused_; }

  // ---- What the program showed and did ----
  const std::vector<creation_record>& creations() const { return creations_; }
  std::string caption(id object) const;  // "" for unknown ids
  bool visible(id object) const;         // false for unknown and destroyed ids
  bool destroyed(id object) const;       // true once destroyed
  int checked(id check_box) const;       // 1 or 0
  int picture(id control) const;         // bitmap handle shown, 0 when none
  bool inverted(id control) const;       // a DSTINVERT blit shows on it
  std::vector<std::string> items(id list) const;
  std::string selected_item(id list) const;  // "" when none
  int icon(id window) const;
  // What a window shows now: what was drawn since its last Paint began (see the
  // drawing rule in toolkit.h), less what was cancelled or erased: a mark drawn with
  // R2_NOT over the same mark removes it; an erase inside the window's Paint removes the
  // texts it touches, a text taken as 8 pixels per character wide and 16 high, and the
  // marks that lie wholly inside the area.
  std::vector<drawn_text> texts(id window) const;
  std::vector<drawn_mark> marks(id window) const;
  const std::vector<drawing_step>& drawing_history(id window) const;
  const std::vector<blit_record>& blits() const { return blits_; }
  const std::vector<sound_record>& sounds() const { return sounds_; }
  const std::vector<int>& pauses() const { return pauses_; }
  // Runs at every pause, where the program would wait: a test sees what shows meanwhile.
  void set_pause_observer(std::function<void(int milliseconds)> observer) {
    pause_observer_ = std::move(observer);
  }
  // Timers started: (window, timer, milliseconds) in order; running ones: timers().
  const std::vector<std::tuple<id, int, int>>& timer_starts() const { return timer_starts_; }
  const std::vector<std::pair<std::string, std::string>>& shell_opened() const {
    return shell_opened_;
  }
  const std::vector<shown_message_box>& message_boxes() const { return message_boxes_; }
  const std::vector<shown_file_dialog>& file_dialogs() const { return file_dialogs_; }
  // The toolkit's own warnings (a picture that cannot be loaded). The answer is
  // go_on unless set_warning_choice says otherwise.
  const std::vector<std::string>& warnings() const { return warnings_; }
  void set_warning_choice(warning_choice choice) { warning_choice_ = choice; }
  // The path of the picture behind a bitmap handle ("" for none).
  std::string bitmap_path(int handle) const;
  // True once WinMain has returned.
  bool loop_ended() const { return loop_ended_; }

  // ---- Toolkit operations of this back end ----
  void WinMain(id main_window, int mode) override;
  std::string askOpenFileName(id owner, std::string_view initial,
                              const std::vector<file_filter>& filters) override;
  std::string askSaveFileName(id owner, std::string_view proposed,
                              const std::vector<file_filter>& filters) override;
  int show_message_box(std::string_view text, std::string_view title, int style) override;

 protected:
  void on_created(const object_record& r) override;
  void on_close_refused(const object_record& r) override;
  void on_window_opened(const object_record& r, bool modal) override;
  void on_visibility_changed(const object_record& r) override;
  void on_draw_text(const object_record& window, int x, int y, std::string_view text) override;
  void on_erase(const object_record& window, int left, int top, int right, int bottom) override;
  void on_line(const object_record& window, int x1, int y1, int x2, int y2) override;
  void on_rectangle(const object_record& window, bool filled, int x1, int y1, int x2,
                    int y2) override;
  void on_blit(const object_record& destination, int dx, int dy, id source, int sx, int sy,
               int width, int height, int rop) override;
  void on_sound_started(std::string_view file, const std::string& native) override;
  void on_sound_stopped() override;
  void on_timer_started(id window, int timer, int milliseconds) override;
  void on_pause(int milliseconds) override;
  void on_shell_open(std::string_view verb, const std::string& native_file) override;
  warning_choice on_warning(const std::string& message) override;

 private:
  struct answer_step {
    bool is_message_box = false;
    message_box_answer box;
    dialog_kind dialog = dialog_kind::open;
    file_dialog_answer file;
  };
  using step = std::variant<std::function<void()>, answer_step>;

  struct surface {
    std::vector<drawn_text> texts;
    std::vector<drawn_mark> marks;
    std::vector<drawing_step> history;
  };

  void fail(const std::string& message);
  bool refuse(std::string what);
  bool user_may_act(id object, const char* action);
  // Runs script steps while a box is open, up to its answer. nullopt on failure.
  std::optional<answer_step> wait_for_answer(const std::string& what);
  std::string dialog(dialog_kind kind, id owner, std::string_view initial,
                     const std::vector<file_filter>& filters);
  void paint_shown_windows();
  void add_mark(const object_record& window, drawn_mark mark, drawing_step::what what);

  std::deque<step> script_;
  std::set<id> shown_unpainted_;
  std::function<void(const std::string&)> on_failure_;
  std::vector<std::string> failures_;
  int boxes_open_ = 0;
  std::vector<std::string> refused_;
  std::vector<creation_record> creations_;
  std::map<id, surface> surfaces_;
  std::vector<blit_record> blits_;
  std::vector<sound_record> sounds_;
  std::vector<int> pauses_;
  std::function<void(int)> pause_observer_;
  std::vector<std::tuple<id, int, int>> timer_starts_;
  std::vector<std::pair<std::string, std::string>> shell_opened_;
  std::vector<shown_message_box> message_boxes_;
  std::vector<shown_file_dialog> file_dialogs_;
  std::vector<std::string> warnings_;
  warning_choice warning_choice_ = warning_choice::go_on;
  bool loop_ended_ = false;
};

}  // namespace crateroo::tk
