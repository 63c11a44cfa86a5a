// What both back ends of the toolkit share, so that the game sees the same rules on
// the real screen and in tests: the table of objects and their state, the handler
// registry and its dispatch, nested firing, the Paint guard, modal windows and close
// requests, the text of drawObjectTextAt, timers, pictures (BMP decoding) and the
// current directory.
//
// A back end derives from ToolkitCore, reacts to the protected on_* hooks (each is
// called after the core has updated its table) and reports what the user does
// through the protected user-action entries (toggle_check_box, choose_list_item,
// close_from_title_bar, dispatch). It implements WinMain, the message box and the
// file dialogs itself.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/toolkit.h"

namespace crateroo::tk {

// The pen and text attributes that each window keeps for drawing on it.
struct drawing_attributes {
  int width = 1;
  int color = 0;  // 0x00BBGGRR
  int background_mode = OPAQUE;
  int raster_op = R2_COPYPEN;
  int text_x = 0;  // the current text position, where drawObjectTextAt writes
  int text_y = 0;
};

// One object of the table. Records of destroyed objects stay (destroyed = true)
// so that tests can still read what they were; every operation ignores them.
struct object_record {
  id self = 0;
  object_kind kind = object_kind::WINDOW;
  std::string caption;  // title, caption, or the text of an edit field
  id parent = 0;
  std::vector<id> children;  // live children in creation order
  // As given to create (x or y may be CENTER).
  int requested_x = 0;
  int requested_y = 0;
  // Position with CENTER resolved: screen coordinates for windows, the parent's
  // client coordinates for controls.
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  style styles;           // empty: the kind's default style
  bool extended = false;  // made with createEx
  int ex_style = 0;
  bool visible = false;
  bool destroyed = false;
  int checked = 0;
  std::vector<std::string> items;  // SORTEDLIST: sorted ignoring letter case
  int selected = -1;               // index into items, -1 when none
  int picture = 0;                 // bitmap handle shown by a BITMAP control
  bool inverted = false;           // a DSTINVERT blit shows; cleared by assignImage
  int icon = 0;
  drawing_attributes draw;
};

// The pixels of a picture, opaque, 0xFFRRGGBB, rows from top to bottom: the form a
// 32-bit image of the window system takes, so a back end can show them as they are.
using picture_pixels = std::vector<uint32_t>;

// A decoded picture.
struct bitmap {
  int width = 0;
  int height = 0;
  // Never changed once decoded: a picture loaded again from the same unchanged file
  // shares them under its new handle.
  std::shared_ptr<const picture_pixels> pixels;
  std::string path;  // as given to loadBitmapFromFile
};

// The most pixels a picture may have. Tiles, the splash and icons hold a few hundred
// thousand at most; a file that claims more is refused before any pixel is made, so
// that a large or damaged picture in a theme cannot make the program hold gigabytes.
inline constexpr int64_t MAX_PICTURE_PIXELS = int64_t{4096} * 4096;

// Decodes a BMP file image (uncompressed 1, 4, 8, 24 and 32 bits per pixel, 32 bits
// also with bit-field masks). False when the bytes are no picture of these kinds, or
// one of more than MAX_PICTURE_PIXELS pixels.
bool decode_bmp(std::string_view bytes, bitmap& out);

// The text drawObjectTextAt writes for a value: a list as "{" elements joined by ","
// "}", a whole number in decimal, any other number with six decimals.
std::string object_text(const value& v);

// What the user chose in the toolkit's own warning box.
enum class warning_choice { go_on, go_on_and_stop_warning, end_program };

class ToolkitCore : public Toolkit {
 public:
  ToolkitCore() = default;
  ToolkitCore(const ToolkitCore&) = delete;
  ToolkitCore& operator=(const ToolkitCore&) = delete;
  ~ToolkitCore() override = default;

  // ---- Toolkit operations implemented here ----
  id create(object_kind kind, std::string_view caption, id parent, int x, int y, int width,
            int height, const style& s) override;
  id createEx(object_kind kind, std::string_view caption, id parent, int x, int y, int width,
              int height, const style& s, int ex_style) override;
  void destroy(id object) override;
  void openWindow(id window, int mode) override;
  void setVisibility(id window, bool visible) override;
  void sendCloseRequest(id window) override;
  void requestMainWindowClose() override;
  void attachEventHandler(const std::vector<id>& objects, const std::vector<event>& events,
                          handler h) override;
  using Toolkit::attachEventHandler;
  void invokeEventHandlers(id object, event ev, const params& p) override;
  void setText(id window, std::string_view text) override;
  std::string getControlText(id control) override;
  void appendListItem(id list, const std::vector<std::string>& items) override;
  std::string getItem(id list, int index) override;
  int isChecked(id check_box) override;
  void setCheckState(id check_box, int state) override;

  void setDrawWidth(id window, int width) override;
  void setDrawColor(id window, int color) override;
  void setDrawBackgroundMode(id window, int mode) override;
  void setDrawRasterOp(id window, int rop) override;
  void drawTextAt(id window, int x, int y, std::string_view text) override;
  void drawObjectTextAt(id window, const value& v) override;
  void repaintRect(id window, int left, int top, int right, int bottom) override;
  void paintLine(id window, int x1, int y1, int x2, int y2) override;
  void paintRectangle(id window, int filled, int x1, int y1, int x2, int y2) override;
  void blitRegion(id destination, int dx, int dy, id source, int sx, int sy, int width, int height,
                  int rop) override;

  int loadBitmapFromFile(std::string_view file) override;
  void assignImage(id control, int bitmap) override;
  int extractIconFromFile(std::string_view file, int index) override;
  void assignIcon(id window, int icon) override;
  void playSoundFile(std::string_view file) override;
  void playSoundFile(int zero) override;
  void startWindowTimer(id window, int timer, int milliseconds) override;
  void stopWindowTimer(id window, int timer) override;
  void pauseMilliseconds(int milliseconds) override;
  void shellOpenDocument(std::string_view verb, std::string_view file) override;

  std::string queryCurrentDirectory() override;
  void changeCurrentDirectory(std::string_view path) override;

  // ---- Reading the state (back ends and tests) ----
  // The record of any id ever made, destroyed ones included; nullptr for others.
  const object_record* find(id object) const;
  // The record of a live object; nullptr for unknown and destroyed ids.
  const object_record* live(id object) const;
  // The main window: the one given to WinMain, before that the first top-level
  // window made. 0 when there is none.
  id main_window() const { return main_window_; }
  // True once the main window has been destroyed: the event loop ends as soon as
  // the running handler returns.
  bool main_window_gone() const { return main_gone_; }
  // The modal window on top (0 when none) and whether a window is modal at all.
  id modal_window() const { return modal_.empty() ? 0 : modal_.back(); }
  bool is_modal(id window) const;
  // The nearest WINDOW at or above the object (0 for unknown ids).
  id window_of(id object) const;
  // True when user input to the object may be delivered: it is live, its window is
  // shown, and no modal window other than its own window is open.
  bool accepts_user_input(id object) const;
  // The client area of a window from its outer size: less a 3-pixel frame on each
  // side and a 19-pixel caption for a window with a title bar, less a 19-pixel menu
  // bar when it has menus, less 1 pixel on each side for a bordered popup. {0, 0}
  // for anything else.
  std::pair<int, int> client_size(id window) const;
  // True while the Paint handlers of that window are running.
  bool painting(id window) const { return painting_.count(window) != 0; }
  // Running timers: (window, timer) -> period in milliseconds.
  const std::map<std::pair<id, int>, int>& timers() const { return timers_; }
  bool timer_running(id window, int timer) const { return timers_.count({window, timer}) != 0; }
  // A loaded picture; nullptr for 0 and unknown handles.
  const bitmap* find_bitmap(int handle) const;
  const bitmap* find_icon(int handle) const;
  // The sound file playing ("" when none), as given to playSoundFile.
  const std::string& playing_sound() const { return playing_sound_; }

 protected:
  // ---- Entries for the back ends: something happened on the screen ----
  // Runs the handlers of the object and event, in registration order, nested in the
  // caller. Nothing runs for unknown or destroyed ids, and a Paint never runs inside
  // a Paint of the same window. False when nothing ran for those reasons.
  bool dispatch(id object, event ev, const params& p);
  // An automatic check box was clicked: the mark toggles, then Click fires.
  void toggle_check_box(id check_box);
  // The user chose the item at index (0-based) of a list: the selection changes,
  // then Change fires.
  void choose_list_item(id list, int index);
  // The user typed into an edit field: its text changes, no event fires.
  void edit_text_changed(id edit, std::string_view text);
  // The close button of a window's title bar: refused (false) while another window
  // is modal; the main window is destroyed without any handler running; another
  // window is hidden as with sendCloseRequest.
  bool close_from_title_bar(id window);
  // Sets the main window (WinMain calls this first).
  void set_main_window(id window) { main_window_ = window; }

  // ---- Hooks: called after the core has updated its table; defaults do nothing ----
  virtual void on_created(const object_record&) {}
  // Once per object, children before their parent.
  virtual void on_destroyed(const object_record&) {}
  // openWindow: the window is shown; modal for mode -1.
  virtual void on_window_opened(const object_record&, bool /*modal*/) {}
  // Shown or hidden by setVisibility or a close request.
  virtual void on_visibility_changed(const object_record&) {}
  // The window is no longer modal (closed, hidden or destroyed).
  virtual void on_modal_ended(const object_record&) {}
  // A close request that was refused because another window is modal.
  virtual void on_close_refused(const object_record&) {}
  virtual void on_caption_changed(const object_record&) {}
  virtual void on_check_changed(const object_record&) {}
  virtual void on_list_changed(const object_record&) {}
  virtual void on_picture_assigned(const object_record&) {}
  virtual void on_icon_assigned(const object_record&) {}
  // Drawing on a window, in its current drawing attributes (window.draw).
  virtual void on_draw_text(const object_record& /*window*/, int /*x*/, int /*y*/,
                            std::string_view /*text*/) {}
  // repaintRect erases the area to the background before the Paint handlers run.
  virtual void on_erase(const object_record& /*window*/, int /*left*/, int /*top*/, int /*right*/,
                        int /*bottom*/) {}
  virtual void on_line(const object_record& /*window*/, int /*x1*/, int /*y1*/, int /*x2*/,
                       int /*y2*/) {}
  virtual void on_rectangle(const object_record& /*window*/, bool /*filled*/, int /*x1*/,
                            int /*y1*/, int /*x2*/, int /*y2*/) {}
  // After the core has toggled destination.inverted for DSTINVERT.
  virtual void on_blit(const object_record& /*destination*/, int /*dx*/, int /*dy*/, id /*source*/,
                       int /*sx*/, int /*sy*/, int /*width*/, int /*height*/, int /*rop*/) {}
  // file as given by the game; native is its file-system path.
  virtual void on_sound_started(std::string_view /*file*/, const std::string& /*native*/) {}
  virtual void on_sound_stopped() {}
  virtual void on_timer_started(id /*window*/, int /*timer*/, int /*milliseconds*/) {}
  virtual void on_timer_stopped(id /*window*/, int /*timer*/) {}
  virtual void on_pause(int /*milliseconds*/) {}
  virtual void on_shell_open(std::string_view /*verb*/, const std::string& /*native_file*/) {}
  // The toolkit's own warning (a picture that cannot be loaded). Not called again
  // once the user chose go_on_and_stop_warning.
  virtual warning_choice on_warning(const std::string& /*message*/) {
    return warning_choice::go_on;
  }
  // The icon of a file; the default reads a BMP file. 0 when there is none.
  virtual int load_icon(const std::string& native_file, int index);
  // loadBitmapFromFile has a picture, which gets this handle unless the back end cannot
  // make its own form of it (false): then the picture failed to load. A picture loaded
  // again from the same unchanged file comes with the pixels of the first.
  virtual bool on_picture_loaded(int /*handle*/, const bitmap& /*picture*/) { return true; }

  // For back ends that make their own pictures: stores one and returns its handle.
  int add_bitmap(bitmap b);
  int add_icon(bitmap b);
  object_record* mutable_live(id object);

 private:
  id make(object_kind kind, std::string_view caption, id parent, int x, int y, int width,
          int height, const style& s, bool extended, int ex_style);
  // The live objects of the tree below and at object, children before their parent.
  void gather_tree(id object, std::vector<id>& out) const;
  void destroy_tree(id root);
  void end_modal(id window);
  void hide_window(object_record& window);

  struct registration {
    id object;
    event ev;
    std::shared_ptr<const handler> run;
  };

  std::deque<object_record> objects_;  // id n is objects_[n - 1]; references stay valid
  std::vector<registration> handlers_;
  std::set<id> painting_;
  std::vector<id> modal_;  // modal windows, the newest last
  id main_window_ = 0;
  bool main_gone_ = false;
  std::map<std::pair<id, int>, int> timers_;
  std::vector<bitmap> bitmaps_;  // handle n is bitmaps_[n - 1]
  // The file a picture was last decoded from (its absolute path): its length and the
  // digest of its bytes then, and the handle that picture got.
  struct decoded_file {
    size_t length = 0;
    uint64_t digest = 0;
    int handle = 0;
  };
  std::map<std::string, decoded_file> decoded_files_;
  std::vector<bitmap> icons_;
  std::string playing_sound_;
  bool warnings_silenced_ = false;
};

}  // namespace crateroo::tk
