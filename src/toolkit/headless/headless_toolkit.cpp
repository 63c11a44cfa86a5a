/*
 * Keeps the toolkit in memory on top of ToolkitCore. The script is a deque of steps, each either a
 * user action or the answer to a message box or file dialog; WinMain takes steps from it, and so
 * does wait_for_answer while a box is open. ToolkitCore's hooks record what the program created,
 * drew, blitted, played and started. Drawing goes into a surface for each window, holding the
 * texts and marks shown now plus the full history. Windows that were shown get a Paint of the
 * whole client area before each step. User actions pass user_may_act and log refusals, and fail
 * empties the script before calling the handler.
 */
#include "toolkit/headless/headless_toolkit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace crateroo::tk {

namespace {

// No escaping is done; the quotes only make failure messages readable.
std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// One filter {"Games", "*.edb"} gives {{"Games", "*.edb"}}; no filters give {}.
std::string describe(const std::vector<file_filter>& filters) {
  std::string out = "{";
  for (size_t i = 0; i < filters.size(); ++i) {
    if (i > 0) out += ", ";
    out += "{" + quoted(filters[i].description) + ", " + quoted(filters[i].pattern) + "}";
  }
  return out + "}";
}

bool same_filters(const std::vector<file_filter>& a, const std::vector<file_filter>& b) {
  // Passing both ends makes lists of different lengths unequal, and the order of the filters
  // matters.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const file_filter& x, const file_filter& y) {
                      return x.description == y.description && x.pattern == y.pattern;
                    });
}

// Both shapes are drawn the same whichever corner or end comes first.
drawn_mark normalised(drawn_mark m) {
  if (m.kind == drawn_mark::shape::line) {
    // Line ends are ordered by (x, y), so a line from (5,2) to (1,9) becomes (1,9) to (5,2).
    if (std::pair(m.x2, m.y2) < std::pair(m.x1, m.y1)) {
      std::swap(m.x1, m.x2);
      std::swap(m.y1, m.y2);
    }
  } else {
    // Rectangle corners are sorted on each axis on its own: corners (5,9) and (1,2) become (1,2)
    // and (5,9).
    if (m.x2 < m.x1) std::swap(m.x1, m.x2);
    if (m.y2 < m.y1) std::swap(m.y1, m.y2);
  }
  return m;
}

bool same_pixels(const drawn_mark& a, const drawn_mark& b) {
  // Of the attributes only width and raster operation are compared; marks that differ in any other
  // attribute still count as the same pixels.
  return a.kind == b.kind && a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2 &&
         a.attributes.width == b.attributes.width &&
         a.attributes.raster_op == b.attributes.raster_op;
}

}  // namespace

// A null handler installs the default one, which prints and aborts.
HeadlessToolkit::HeadlessToolkit() { set_failure_handler(nullptr); }

HeadlessToolkit::~HeadlessToolkit() = default;

// ---- The script ----

HeadlessToolkit& HeadlessToolkit::then(std::function<void()> action) {
  // Steps run in the order added; each then returns *this so calls can be chained.
  script_.emplace_back(std::move(action));
  return *this;
}

HeadlessToolkit& HeadlessToolkit::then_message_box(message_box_answer answer) {
  answer_step a;
  // is_message_box chooses which of box and file is read; the dialog kind matters only for file
  // answers.
  a.is_message_box = true;
  a.box = std::move(answer);
  script_.emplace_back(std::move(a));
  return *this;
}

HeadlessToolkit& HeadlessToolkit::then_open_dialog(file_dialog_answer answer) {
  answer_step a;
  a.dialog = dialog_kind::open;
  a.file = std::move(answer);
  script_.emplace_back(std::move(a));
  return *this;
}

HeadlessToolkit& HeadlessToolkit::then_save_dialog(file_dialog_answer answer) {
  answer_step a;
  a.dialog = dialog_kind::save;
  a.file = std::move(answer);
  script_.emplace_back(std::move(a));
  return *this;
}

void HeadlessToolkit::set_failure_handler(std::function<void(const std::string&)> on_failure) {
  // An empty function puts back the default handler.
  if (on_failure) {
    on_failure_ = std::move(on_failure);
    return;
  }
  on_failure_ = [](const std::string& message) {
    std::fprintf(stderr, "headless toolkit: %s\n", message.c_str());
    std::abort();
  };
}

void HeadlessToolkit::fail(const std::string& message) {
  // The message is recorded before the handler runs, because the default handler aborts.
  failures_.push_back(message);
  // The rest of the script was written for what should have happened; playing it
  // on would only bury the first fault under later ones.
  script_.clear();
  on_failure_(message);
}

void HeadlessToolkit::WinMain(id main_window, int mode) {
  set_main_window(main_window);
  loop_ended_ = false;
  openWindow(main_window, mode);
  for (;;) {
    paint_shown_windows();
    // Painting comes before this check, so the windows shown by the last step are painted once
    // more after the script ends.
    if (main_window_gone() || script_.empty()) break;
    // The step is removed before it runs, so a box opened by this action takes the steps that
    // follow as its own.
    step next = std::move(script_.front());
    script_.pop_front();
    if (auto* action = std::get_if<std::function<void()>>(&next)) {
      (*action)();
    } else {
      const answer_step& a = std::get<answer_step>(next);
      // An answer reaching the top-level loop means no box or dialog was open to take it.
      fail(std::string("the script answers a ") +
           (a.is_message_box ? "message box" : "file dialog") + " but none is open");
    }
  }
  loop_ended_ = true;
}

std::optional<HeadlessToolkit::answer_step> HeadlessToolkit::wait_for_answer(
    const std::string& what) {
  // boxes_open_ stays raised for the whole wait, including the actions run inside it, and falls
  // again on every return; nested boxes raise it further.
  struct open_box {
    int& count;
    explicit open_box(int& c) : count(c) { ++count; }
    ~open_box() { --count; }
  } box(boxes_open_);
  // The window system goes on delivering events to the program while the box is
  // open; the script's actions up to the answer are those events.
  for (;;) {
    paint_shown_windows();
    if (script_.empty()) break;
    step next = std::move(script_.front());
    script_.pop_front();
    if (auto* action = std::get_if<std::function<void()>>(&next)) {
      (*action)();
      continue;
    }
    // The answer is returned whatever its kind; the caller checks that it fits.
    return std::get<answer_step>(std::move(next));
  }
  fail("no answer in the script for " + what);
  return std::nullopt;
}

int HeadlessToolkit::show_message_box(std::string_view text, std::string_view title, int style) {
  // An index is kept rather than a reference, because actions run while waiting may open more
  // boxes and push onto the vector.
  size_t entry = message_boxes_.size();
  // The button starts as IDCANCEL, so a box that fails stays recorded as cancelled.
  message_boxes_.push_back({std::string(text), std::string(title), style, IDCANCEL});
  std::string what = "the message box " + quoted(text) + " titled " + quoted(title) + " (style " +
                     std::to_string(style) + ")";
  std::optional<answer_step> a = wait_for_answer(what);
  if (!a) return IDCANCEL;
  if (!a->is_message_box) {
    fail("the script answers a file dialog but " + what + " opened");
    return IDCANCEL;
  }
  const message_box_answer& expected = a->box;
  // Each check calls fail but goes on; if the handler returns, the box still gives the scripted
  // button.
  if (expected.text && *expected.text != text) {
    fail("message box text " + quoted(text) + ", expected " + quoted(*expected.text));
  }
  if (expected.title && *expected.title != title) {
    fail("message box title " + quoted(title) + ", expected " + quoted(*expected.title) +
         " (text " + quoted(text) + ")");
  }
  if (expected.style && *expected.style != style) {
    fail("message box style " + std::to_string(style) + ", expected " +
         std::to_string(*expected.style) + " (text " + quoted(text) + ")");
  }
  message_boxes_[entry].button = expected.button;
  return expected.button;
}

std::string HeadlessToolkit::dialog(dialog_kind kind, id owner, std::string_view initial,
                                    const std::vector<file_filter>& filters) {
  const char* name = kind == dialog_kind::open ? "Open" : "Save";
  size_t entry = file_dialogs_.size();
  // The answer starts as "", so a dialog that fails stays recorded as cancelled.
  file_dialogs_.push_back({kind, owner, std::string(initial), filters, ""});
  std::string what = std::string("the ") + name + " dialog with the name " + quoted(initial);
  std::optional<answer_step> a = wait_for_answer(what);
  if (!a) return {};
  // Both the kind of box and Open against Save must match the scripted answer.
  if (a->is_message_box || a->dialog != kind) {
    fail(std::string("the script answers ") +
         (a->is_message_box
              ? "a message box"
              : (a->dialog == dialog_kind::open ? "an Open dialog" : "a Save dialog")) +
         " but " + what + " opened");
    return {};
  }
  const file_dialog_answer& expected = a->file;
  if (expected.owner && *expected.owner != owner) {
    fail(std::string(name) + " dialog owner " + std::to_string(owner) + ", expected " +
         std::to_string(*expected.owner));
  }
  if (expected.initial && *expected.initial != initial) {
    fail(std::string(name) + " dialog name " + quoted(initial) + ", expected " +
         quoted(*expected.initial));
  }
  if (expected.filters && !same_filters(*expected.filters, filters)) {
    fail(std::string(name) + " dialog filters " + describe(filters) + ", expected " +
         describe(*expected.filters));
  }
  file_dialogs_[entry].answer = expected.path;
  return expected.path;
}

std::string HeadlessToolkit::askOpenFileName(id owner, std::string_view initial,
                                             const std::vector<file_filter>& filters) {
  return dialog(dialog_kind::open, owner, initial, filters);
}

std::string HeadlessToolkit::askSaveFileName(id owner, std::string_view proposed,
                                             const std::vector<file_filter>& filters) {
  return dialog(dialog_kind::save, owner, proposed, filters);
}

void HeadlessToolkit::paint_shown_windows() {
  // Windows are taken one at a time, lowest id first, because repainting may show more windows and
  // add them to the set while it is being walked.
  while (!shown_unpainted_.empty()) {
    id window = *shown_unpainted_.begin();
    shown_unpainted_.erase(shown_unpainted_.begin());
    const object_record* r = live(window);
    // A window that was destroyed or hidden after being queued gets no paint.
    if (r == nullptr || !r->visible) continue;
    auto [width, height] = client_size(window);
    repaintRect(window, 0, 0, width, height);
  }
}

// ---- The user ----

bool HeadlessToolkit::refuse(std::string what) {
  refused_.push_back(std::move(what));
  return false;
}

bool HeadlessToolkit::user_may_act(id object, const char* action) {
  std::string what = std::string(action) + " on " + std::to_string(object);
  // Checked in order: an open box first, then whether the object exists, then whether it takes
  // input.
  if (boxes_open_ > 0) return refuse(what + ": a message box or file dialog is open");
  if (live(object) == nullptr) return refuse(what + ": no such object");
  if (!accepts_user_input(object)) {
    // A modal window elsewhere is named as the reason; otherwise the object counts as not shown.
    if (modal_window() != 0 && modal_window() != window_of(object)) {
      return refuse(what + ": window " + std::to_string(modal_window()) + " is modal");
    }
    return refuse(what + ": not shown");
  }
  return true;
}

bool HeadlessToolkit::click(id object, int x, int y) {
  if (!user_may_act(object, "click")) return false;
  // user_may_act has just checked that the object is live.
  switch (live(object)->kind) {
    case object_kind::CHECKBOX:
      toggle_check_box(object);
      break;
    case object_kind::BITMAP:
      dispatch(object, event::Mouse, {WM_LBUTTONDOWN, x, y, 1, 0});
      dispatch(object, event::Mouse, {WM_LBUTTONUP, x, y, 0, 0});
      dispatch(object, event::Click, {});
      break;
    case object_kind::MENUITEM:
    case object_kind::BUTTON:
    case object_kind::WINDOW:
      dispatch(object, event::Click, {});
      break;
    case object_kind::SORTEDLIST:
    case object_kind::EDITTEXT:
    case object_kind::MENU:
      // These kinds take no event from a click; lists and edits have their own actions.
      break;  // nothing the program hears of
  }
  return true;
}

bool HeadlessToolkit::mouse(id picture, int message, int x, int y, int keys, int wheel) {
  if (!user_may_act(picture, "mouse")) return false;
  if (live(picture)->kind != object_kind::BITMAP) {
    // Only picture controls get mouse messages; the kind is checked after the usual checks.
    return refuse("mouse on " + std::to_string(picture) + ": not a picture control");
  }
  dispatch(picture, event::Mouse, {message, x, y, keys, wheel});
  return true;
}

bool HeadlessToolkit::press_key(id window, int key, int shift) {
  if (!user_may_act(window, "key")) return false;
  dispatch(window, event::KeyDown, {key, shift});
  return true;
}

bool HeadlessToolkit::fire_timer(id window, int timer) {
  // Timers skip user_may_act: as the header says, they reach the program even while a box is open.
  if (!timer_running(window, timer)) {
    return refuse("timer " + std::to_string(timer) + " of " + std::to_string(window) +
                  ": not running");
  }
  dispatch(window, event::Timer, {timer});
  return true;
}

bool HeadlessToolkit::expose(id window, int left, int top, int right, int bottom) {
  // Only existence is checked, so an expose reaches hidden windows and windows behind an open box.
  if (live(window) == nullptr)
    return refuse("expose " + std::to_string(window) + ": no such window");
  repaintRect(window, left, top, right, bottom);
  return true;
}

bool HeadlessToolkit::choose_item(id list, std::string_view text) {
  if (!user_may_act(list, "choose")) return false;
  const object_record* r = live(list);
  // The first item whose text matches exactly is chosen.
  auto at = std::find(r->items.begin(), r->items.end(), text);
  if (at == r->items.end()) {
    return refuse("choose " + quoted(text) + " in " + std::to_string(list) + ": no such item");
  }
  choose_list_item(list, static_cast<int>(at - r->items.begin()));
  return true;
}

bool HeadlessToolkit::type_text(id edit, std::string_view text) {
  if (!user_may_act(edit, "type")) return false;
  edit_text_changed(edit, text);
  return true;
}

bool HeadlessToolkit::close_window(id window) {
  std::string what = "close on " + std::to_string(window);
  // close_window makes its own checks, since the object must be a window and modality is left to
  // the core.
  if (boxes_open_ > 0) return refuse(what + ": a message box or file dialog is open");
  const object_record* r = live(window);
  if (r == nullptr || r->kind != object_kind::WINDOW) return refuse(what + ": no such window");
  if (!r->visible) return refuse(what + ": not shown");
  // While another window is modal the core refuses, and on_close_refused records it.
  return close_from_title_bar(window);
}

// ---- What the program showed ----

std::string HeadlessToolkit::caption(id object) const {
  // find is used here rather than live, so the caption of a destroyed object can still be read.
  const object_record* r = find(object);
  return r != nullptr ? r->caption : std::string();
}

bool HeadlessToolkit::visible(id object) const {
  const object_record* r = live(object);
  return r != nullptr && r->visible;
}

bool HeadlessToolkit::destroyed(id object) const {
  const object_record* r = find(object);
  return r != nullptr && r->destroyed;
}

int HeadlessToolkit::checked(id check_box) const {
  const object_record* r = find(check_box);
  return r != nullptr ? r->checked : 0;
}

int HeadlessToolkit::picture(id control) const {
  const object_record* r = find(control);
  return r != nullptr ? r->picture : 0;
}

bool HeadlessToolkit::inverted(id control) const {
  const object_record* r = find(control);
  return r != nullptr && r->inverted;
}

std::vector<std::string> HeadlessToolkit::items(id list) const {
  const object_record* r = find(list);
  return r != nullptr ? r->items : std::vector<std::string>{};
}

std::string HeadlessToolkit::selected_item(id list) const {
  const object_record* r = find(list);
  // A negative index means nothing is selected.
  if (r == nullptr || r->selected < 0) return {};
  return r->items[static_cast<size_t>(r->selected)];
}

int HeadlessToolkit::icon(id window) const {
  const object_record* r = find(window);
  return r != nullptr ? r->icon : 0;
}

std::vector<drawn_text> HeadlessToolkit::texts(id window) const {
  auto it = surfaces_.find(window);
  return it != surfaces_.end() ? it->second.texts : std::vector<drawn_text>{};
}

std::vector<drawn_mark> HeadlessToolkit::marks(id window) const {
  auto it = surfaces_.find(window);
  return it != surfaces_.end() ? it->second.marks : std::vector<drawn_mark>{};
}

const std::vector<drawing_step>& HeadlessToolkit::drawing_history(id window) const {
  // An empty static vector lets a reference be returned for a window that was never drawn on.
  static const std::vector<drawing_step> nothing;
  auto it = surfaces_.find(window);
  return it != surfaces_.end() ? it->second.history : nothing;
}

std::string HeadlessToolkit::bitmap_path(int handle) const {
  const bitmap* b = find_bitmap(handle);
  return b != nullptr ? b->path : std::string();
}

// ---- Hooks ----

void HeadlessToolkit::on_created(const object_record& r) {
  // The requested position is recorded as the program gave it.
  creations_.push_back({r.self, r.kind, r.caption, r.parent, r.requested_x, r.requested_y, r.width,
                        r.height, r.styles, r.extended, r.ex_style});
}

void HeadlessToolkit::on_window_opened(const object_record& r, bool) {
  // Every opened window, modal or not, waits for its first paint.
  shown_unpainted_.insert(r.self);
}

void HeadlessToolkit::on_visibility_changed(const object_record& r) {
  // Only windows are painted when shown; other objects are ignored.
  if (r.kind != object_kind::WINDOW) return;
  if (r.visible) {
    shown_unpainted_.insert(r.self);
  } else {
    shown_unpainted_.erase(r.self);
  }
}

void HeadlessToolkit::on_close_refused(const object_record& r) {
  // The modal window named is the one at the moment the core refused.
  refused_.push_back("close on " + std::to_string(r.self) + ": window " +
                     std::to_string(modal_window()) + " is modal");
}

void HeadlessToolkit::on_draw_text(const object_record& window, int x, int y,
                                   std::string_view text) {
  // operator[] creates the surface on a window's first drawing.
  surface& s = surfaces_[window.self];
  s.texts.push_back({x, y, std::string(text), window.draw});
  s.history.push_back({drawing_step::what::text, x, y, 0, 0, std::string(text), window.draw});
}

void HeadlessToolkit::on_erase(const object_record& window, int left, int top, int right,
                               int bottom) {
  surface& s = surfaces_[window.self];
  // The history logs every erase, whatever it removes from the current view.
  s.history.push_back(
      {drawing_step::what::erase, left, top, right, bottom, std::string(), window.draw});
  // The window's Paint runs next and starts from a clean window (the toolkit's rule).
  if (!painting(window.self)) {
    s.texts.clear();
    s.marks.clear();
    if (object_record* w = mutable_live(window.self)) w->inverted = false;
    return;
  }
  auto inside = [&](int x, int y) { return x >= left && x < right && y >= top && y < bottom; };
  // Without fonts the extent of a text is estimated generously; a text the erase
  // touches at all is taken as gone, since what is left of it cannot be read.
  constexpr int kCharWidth = 8, kLineHeight = 16;
  std::erase_if(s.texts, [&](const drawn_text& t) {
    int text_right = t.x + kCharWidth * static_cast<int>(t.text.size());
    // Text "Score" at (10,20) spans x 10 to 50 and y 20 to 36; an erase of (40,0)-(100,30)
    // overlaps it on both axes, so the text goes.
    return t.x < right && text_right > left && t.y < bottom && t.y + kLineHeight > top;
  });
  std::erase_if(s.marks, [&](const drawn_mark& m) {
    // A mark goes only when both corners lie in the half-open area: an erase of (0,0)-(100,100)
    // keeps a line that ends at x 100.
    return inside(std::min(m.x1, m.x2), std::min(m.y1, m.y2)) &&
           inside(std::max(m.x1, m.x2), std::max(m.y1, m.y2));
  });
}

void HeadlessToolkit::add_mark(const object_record& window, drawn_mark mark,
                               drawing_step::what what) {
  surface& s = surfaces_[window.self];
  // The history keeps the coordinates as drawn, before they are normalised.
  s.history.push_back({what, mark.x1, mark.y1, mark.x2, mark.y2, std::string(), window.draw});
  mark = normalised(mark);
  // Filled rectangles are excluded, so they are always added and never cancel.
  if (mark.attributes.raster_op == R2_NOT && mark.kind != drawn_mark::shape::filled_rectangle) {
    // Inverting the same pixels a second time gives back what was there.
    auto same = std::find_if(s.marks.rbegin(), s.marks.rend(),
                             [&](const drawn_mark& m) { return same_pixels(m, mark); });
    if (same != s.marks.rend()) {
      // The newest matching mark is removed; std::next(same).base() turns the reverse iterator
      // into the element's forward iterator.
      s.marks.erase(std::next(same).base());
      return;
    }
  }
  // Any other mark, including an R2_NOT mark with no match, is added to what the window shows.
  s.marks.push_back(mark);
}

void HeadlessToolkit::on_line(const object_record& window, int x1, int y1, int x2, int y2) {
  add_mark(window, {drawn_mark::shape::line, x1, y1, x2, y2, window.draw},
           drawing_step::what::line);
}

void HeadlessToolkit::on_rectangle(const object_record& window, bool filled, int x1, int y1, int x2,
                                   int y2) {
  add_mark(window,
           {filled ? drawn_mark::shape::filled_rectangle : drawn_mark::shape::rectangle, x1, y1, x2,
            y2, window.draw},
           filled ? drawing_step::what::filled_rectangle : drawing_step::what::rectangle);
}

void HeadlessToolkit::on_blit(const object_record& destination, int dx, int dy, id source, int sx,
                              int sy, int width, int height, int rop) {
  // Blits are only logged here; they do not change the surface.
  blits_.push_back({destination.self, dx, dy, source, sx, sy, width, height, rop});
}

void HeadlessToolkit::on_sound_started(std::string_view file, const std::string&) {
  // Only the file as given is kept; the native name is not recorded.
  sounds_.push_back({false, std::string(file)});
}

void HeadlessToolkit::on_sound_stopped() { sounds_.push_back({true, std::string()}); }

void HeadlessToolkit::on_timer_started(id window, int timer, int milliseconds) {
  timer_starts_.emplace_back(window, timer, milliseconds);
}

void HeadlessToolkit::on_pause(int milliseconds) {
  pauses_.push_back(milliseconds);
  // The pause is recorded first, so pauses() includes it when the observer runs.
  if (pause_observer_) pause_observer_(milliseconds);
}

void HeadlessToolkit::on_shell_open(std::string_view verb, const std::string& native_file) {
  shell_opened_.emplace_back(std::string(verb), native_file);
}

warning_choice HeadlessToolkit::on_warning(const std::string& message) {
  warnings_.push_back(message);
  // Every warning is logged, and each one gets the same configured answer.
  return warning_choice_;
}

}  // namespace crateroo::tk
