/*
 * Keeps the state common to both back ends: object records in a vector indexed by id minus one,
 * handler registrations, timers, a stack of modal windows, and loaded pictures and icons. Each
 * public operation updates that state first and then calls an on_ hook, so a back end only mirrors
 * changes. Handlers run through dispatch, which fixes the list to run before any of them starts.
 * The file also formats values for drawObjectTextAt and decodes BMP files into pixel arrays.
 */
#include "toolkit/toolkit_core.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "runtime/runtime.h"

namespace crateroo::tk {

namespace {

// Opens at the end so that tellg gives the length. Returns false when the file cannot be opened or
// fewer bytes arrive than the length; an empty file succeeds with an empty string.
bool read_whole_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff length = in.tellg();
  if (length < 0) return false;
  out.resize(static_cast<size_t>(length));
  in.seekg(0);
  in.read(out.data(), length);
  return in.gcount() == length;
}

// A digest of a file's bytes, to tell whether a file decoded before still holds them.
// Each step maps the running value one to one for a given word, so two files that
// differ in a single word always differ in their digests.
uint64_t digest_of(std::string_view bytes) {
  // The length is mixed into the seed because the tail word is zero-padded: "ab" and "ab" plus a
  // zero byte give the same tail, but different lengths.
  uint64_t h = 0x9E3779B97F4A7C15ull ^ bytes.size();
  auto mix = [&h](uint64_t word) {
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  };
  size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, 8);
    mix(word);
  }
  uint64_t tail = 0;
  // The last 0 to 7 bytes go into the low end of a zeroed word, so every input ends with exactly
  // one tail step.
  std::memcpy(&tail, bytes.data() + at, bytes.size() - at);
  mix(tail);
  return h;
}

// Letter case ignored, as the platform's sorted list boxes do.
bool less_ignoring_case(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Only A to Z are folded; other bytes, including those above 127, compare by their unsigned
    // value.
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    return lower(static_cast<unsigned char>(x)) < lower(static_cast<unsigned char>(y));
  });
}

}  // namespace

// ---- Text of drawObjectTextAt ----

std::string object_text(const value& v) {
  // Lists recurse element by element: a list of 1 and 2.5 prints as {1,2.500000}, with no spaces.
  if (v.is_list()) {
    std::string out = "{";
    for (size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += ',';
      out += object_text(v[i]);
    }
    return out + "}";
  }
  if (v.is_integer()) return std::to_string(v.as_integer());
  // to_chars writes the C conventions whatever locale the desktop gave the process, so a
  // decimal comma never reaches the window.
  char buffer[400];
  double d = v.as_real();
  // A real with no fraction prints without decimals, so 3.0 gives "3"; infinities and NaN take the
  // six-decimal branch.
  const int decimals = std::isfinite(d) && std::trunc(d) == d ? 0 : 6;
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed, decimals);
  return std::string(buffer, written.ptr);
}

// ---- Objects ----

id ToolkitCore::make(object_kind kind, std::string_view caption, id parent, int x, int y, int width,
                     int height, const style& s, bool extended, int ex_style) {
  object_record r;
  // Ids are positions plus one and records are never removed, so an id is never reused and 0 never
  // names an object.
  r.self = static_cast<id>(objects_.size()) + 1;
  r.kind = kind;
  r.caption = std::string(caption);
  r.parent = parent;
  r.requested_x = x;
  r.requested_y = y;
  r.width = width;
  r.height = height;
  r.styles = s;
  r.extended = extended;
  r.ex_style = ex_style;
  // Windows start hidden; controls, menus and items show with their window.
  r.visible = kind != object_kind::WINDOW;
  const object_record* p = live(parent);
  // "Center" places the object in the middle of its parent: in screen coordinates
  // for a window, in the parent's client coordinates for a control.
  auto centred = [&](int given, int own, int parent_origin, int parent_size) {
    if (given != CENTER) return given;
    if (p == nullptr) return 0;
    return (kind == object_kind::WINDOW ? parent_origin : 0) + (parent_size - own) / 2;
  };
  r.x = centred(x, width, p ? p->x : 0, p ? p->width : 0);
  r.y = centred(y, height, p ? p->y : 0, p ? p->height : 0);
  objects_.push_back(std::move(r));
  object_record& made = objects_.back();
  if (object_record* owner = mutable_live(parent)) owner->children.push_back(made.self);
  // The first top-level window made becomes the main window; later ones never replace it, even
  // after it is destroyed.
  if (kind == object_kind::WINDOW && parent == 0 && main_window_ == 0) main_window_ = made.self;
  on_created(made);
  return made.self;
}

id ToolkitCore::create(object_kind kind, std::string_view caption, id parent, int x, int y,
                       int width, int height, const style& s) {
  return make(kind, caption, parent, x, y, width, height, s, false, 0);
}

id ToolkitCore::createEx(object_kind kind, std::string_view caption, id parent, int x, int y,
                         int width, int height, const style& s, int ex_style) {
  return make(kind, caption, parent, x, y, width, height, s, true, ex_style);
}

const object_record* ToolkitCore::find(id object) const {
  // Returns destroyed records too; live is the variant that excludes them.
  if (object <= 0 || static_cast<size_t>(object) > objects_.size()) return nullptr;
  return &objects_[static_cast<size_t>(object) - 1];
}

const object_record* ToolkitCore::live(id object) const {
  const object_record* r = find(object);
  return r != nullptr && !r->destroyed ? r : nullptr;
}

object_record* ToolkitCore::mutable_live(id object) {
  return const_cast<object_record*>(live(object));
}

void ToolkitCore::destroy(id object) {
  if (live(object) == nullptr) return;
  destroy_tree(object);
}

// Post-order: every child's subtree is listed before the object itself, and destroyed children are
// skipped.
void ToolkitCore::gather_tree(id object, std::vector<id>& out) const {
  const object_record* r = live(object);
  if (r == nullptr) return;
  for (id child : r->children) gather_tree(child, out);
  out.push_back(object);
}

void ToolkitCore::destroy_tree(id root) {
  // A window may hold thousands of tiles: every step below is one pass over the tree or
  // over the registrations, never one per object.
  std::vector<id> tree;  // children before their parent
  gather_tree(root, tree);
  if (tree.empty()) return;
  // A flag per id lets the erase below drop every registration of the tree in one pass over
  // handlers_.
  std::vector<bool> going(objects_.size() + 1, false);
  for (id object : tree) going[static_cast<size_t>(object)] = true;
  std::erase_if(handlers_,
                [&](const registration& h) { return going[static_cast<size_t>(h.object)]; });
  for (id object : tree) {
    object_record& r = objects_[static_cast<size_t>(object) - 1];
    // Timers are keyed by (object, timer) pairs in order, so starting at INT_MIN finds the
    // object's first timer and the loop stops at the next object.
    for (auto it = timers_.lower_bound({object, INT_MIN});
         it != timers_.end() && it->first.first == object;) {
      int timer = it->first.second;
      it = timers_.erase(it);
      on_timer_stopped(object, timer);
    }
    // Hidden before the modal state ends, so that nothing shows it again on the way out.
    r.visible = false;
    end_modal(object);
    r.destroyed = true;
    // Its children went before it; only the root's parent lives on.
    r.children.clear();
    if (object == root) {
      if (object_record* owner = mutable_live(r.parent)) std::erase(owner->children, object);
    }
    if (object == main_window_) main_gone_ = true;
    on_destroyed(r);
  }
}

// ---- Windows ----

bool ToolkitCore::is_modal(id window) const {
  return std::find(modal_.begin(), modal_.end(), window) != modal_.end();
}

void ToolkitCore::end_modal(id window) {
  if (!is_modal(window)) return;
  std::erase(modal_, window);
  // find rather than live, so the hook still receives a record that is being destroyed.
  if (const object_record* r = find(window)) on_modal_ended(*r);
}

void ToolkitCore::hide_window(object_record& window) {
  window.visible = false;
  on_visibility_changed(window);
}

void ToolkitCore::openWindow(id window, int mode) {
  object_record* r = mutable_live(window);
  if (r == nullptr || r->kind != object_kind::WINDOW) return;
  bool modal = mode == -1;
  r->visible = true;
  // Opening an already modal window does not push it a second time.
  if (modal && !is_modal(window)) modal_.push_back(window);
  on_window_opened(*r, modal);
  // Activate belongs to openWindow alone; later activations by the user fire nothing.
  dispatch(window, event::Activate, {});
}

void ToolkitCore::setVisibility(id window, bool visible) {
  object_record* r = mutable_live(window);
  if (r == nullptr) return;
  r->visible = visible;
  on_visibility_changed(*r);
}

bool ToolkitCore::close_from_title_bar(id window) {
  object_record* r = mutable_live(window);
  if (r == nullptr || r->kind != object_kind::WINDOW) return false;
  // A modal window that is not on top refuses to close, and so does any window while another
  // window is modal.
  if (!modal_.empty() && modal_.back() != window) {
    on_close_refused(*r);
    return false;
  }
  if (window == main_window_) {
    // Closing the main window ends the program without any handler of the game.
    destroy(window);
    return true;
  }
  // Other windows are only hidden, so the game can open them again with the same id.
  hide_window(*r);
  end_modal(window);
  return true;
}

void ToolkitCore::sendCloseRequest(id window) { close_from_title_bar(window); }

// With no main window the id is 0, which live rejects, so nothing happens.
void ToolkitCore::requestMainWindowClose() { destroy(main_window_); }

// ---- Handlers ----

void ToolkitCore::attachEventHandler(const std::vector<id>& objects,
                                     const std::vector<event>& events, handler h) {
  // One handler copy is shared by every object and event pair, and dispatch keeps its own
  // references to it. Registrations stay in attach order, which is the order they run in.
  auto shared = std::make_shared<const handler>(std::move(h));
  for (id object : objects) {
    if (live(object) == nullptr) continue;
    for (event ev : events) handlers_.push_back({object, ev, shared});
  }
}

void ToolkitCore::invokeEventHandlers(id object, event ev, const params& p) {
  dispatch(object, ev, p);
}

bool ToolkitCore::dispatch(id object, event ev, const params& p) {
  if (live(object) == nullptr) return false;
  // A Paint raised while the same window's Paint is running is dropped. repaintRect relies on this
  // inside a Paint, where only its erase takes effect.
  if (ev == event::Paint && painting(object)) return false;
  // Handlers may register or destroy while they run; the list to run is fixed first.
  std::vector<std::shared_ptr<const handler>> to_run;
  for (const registration& h : handlers_) {
    if (h.object == object && h.ev == ev) to_run.push_back(h.run);
  }
  // The guard also holds when a handler ends the program by unwinding (tests do).
  struct paint_guard {
    std::set<id>* painting;
    id window;
    ~paint_guard() {
      if (painting != nullptr) painting->erase(window);
    }
  } guard{ev == event::Paint ? &painting_ : nullptr, object};
  if (ev == event::Paint) painting_.insert(object);
  for (const auto& run : to_run) {
    // Once a handler destroys the object, the remaining handlers for it are skipped.
    if (live(object) == nullptr) break;
    (*run)(object, ev, p);
  }
  // True means the handlers were run, even when none were registered.
  return true;
}

id ToolkitCore::window_of(id object) const {
  const object_record* r = find(object);
  while (r != nullptr && r->kind != object_kind::WINDOW) r = find(r->parent);
  return r != nullptr ? r->self : 0;
}

std::pair<int, int> ToolkitCore::client_size(id window) const {
  constexpr int kFrame = 3, kCaption = 19, kMenuBar = 19;
  const object_record* r = live(window);
  if (r == nullptr || r->kind != object_kind::WINDOW) return {0, 0};
  int64_t flags = 0;
  for (int64_t f : r->styles) flags |= f;
  // Example: a 400 by 300 framed window with a menu has a client area of 394 by 300 minus 6, 19
  // and 19, which is 394 by 256. A bordered popup loses one pixel per side.
  int width = r->width, height = r->height;
  if ((flags & WS_POPUP) != 0) {
    if ((flags & WS_BORDER) != 0) {
      width -= 2;
      height -= 2;
    }
  } else {
    width -= 2 * kFrame;
    height -= 2 * kFrame + kCaption;
  }
  bool has_menu = std::any_of(r->children.begin(), r->children.end(), [&](id child) {
    const object_record* c = live(child);
    return c != nullptr && c->kind == object_kind::MENU;
  });
  if (has_menu) height -= kMenuBar;
  return {std::max(width, 0), std::max(height, 0)};
}

bool ToolkitCore::accepts_user_input(id object) const {
  const object_record* r = live(object);
  if (r == nullptr || !r->visible) return false;
  const object_record* w = live(window_of(object));
  if (w == nullptr || !w->visible) return false;
  // Input reaches an object only while it and its window are visible and, if any window is modal,
  // that window is the top of the stack.
  return modal_.empty() || modal_.back() == w->self;
}

void ToolkitCore::toggle_check_box(id check_box) {
  object_record* r = mutable_live(check_box);
  if (r == nullptr || r->kind != object_kind::CHECKBOX) return;
  // The user's toggle fires Click after the hook; setCheckState changes the state without any
  // event.
  r->checked = r->checked != 0 ? 0 : 1;
  on_check_changed(*r);
  dispatch(check_box, event::Click, {});
}

void ToolkitCore::choose_list_item(id list, int index) {
  object_record* r = mutable_live(list);
  if (r == nullptr || r->kind != object_kind::SORTEDLIST) return;
  // index here counts from 0, unlike getItem.
  if (index < 0 || static_cast<size_t>(index) >= r->items.size()) return;
  r->selected = index;
  on_list_changed(*r);
  dispatch(list, event::Change, {});
}

void ToolkitCore::edit_text_changed(id edit, std::string_view text) {
  // Records the user's typing without any hook or event, so getControlText returns it.
  if (object_record* r = mutable_live(edit)) r->caption = std::string(text);
}

// ---- Texts, lists and check boxes ----

void ToolkitCore::setText(id window, std::string_view text) {
  object_record* r = mutable_live(window);
  if (r == nullptr) return;
  r->caption = std::string(text);
  on_caption_changed(*r);
}

std::string ToolkitCore::getControlText(id control) {
  const object_record* r = live(control);
  return r != nullptr ? r->caption : std::string();
}

void ToolkitCore::appendListItem(id list, const std::vector<std::string>& items) {
  object_record* r = mutable_live(list);
  if (r == nullptr || r->kind != object_kind::SORTEDLIST) return;
  for (const std::string& item : items) {
    // upper_bound places a new item after any equal to it ignoring case, so duplicates keep their
    // order of arrival. Example: items b and d with d selected (1); adding c inserts at 1, and
    // selected becomes 2, still d.
    auto at = std::upper_bound(r->items.begin(), r->items.end(), item, less_ignoring_case);
    int index = static_cast<int>(at - r->items.begin());
    if (r->selected >= index) ++r->selected;
    r->items.insert(at, item);
  }
  on_list_changed(*r);
}

std::string ToolkitCore::getItem(id list, int index) {
  const object_record* r = live(list);
  if (r == nullptr) return {};
  // Item indices count from 1 here; index 0 maps the 0-based selection to that scheme, and a
  // selection below 0 ends as "".
  if (index == 0) index = r->selected + 1;
  if (index < 1 || static_cast<size_t>(index) > r->items.size()) return {};
  return r->items[static_cast<size_t>(index) - 1];
}

int ToolkitCore::isChecked(id check_box) {
  const object_record* r = live(check_box);
  return r != nullptr ? r->checked : 0;
}

void ToolkitCore::setCheckState(id check_box, int state) {
  object_record* r = mutable_live(check_box);
  if (r == nullptr) return;
  // Any nonzero state is stored as 1.
  r->checked = state != 0 ? 1 : 0;
  on_check_changed(*r);
}

// ---- Drawing ----

void ToolkitCore::setDrawWidth(id window, int width) {
  // The pen settings only update the record; the back end reads them when drawing.
  if (object_record* r = mutable_live(window)) r->draw.width = width;
}

void ToolkitCore::setDrawColor(id window, int color) {
  if (object_record* r = mutable_live(window)) r->draw.color = color;
}

void ToolkitCore::setDrawBackgroundMode(id window, int mode) {
  if (object_record* r = mutable_live(window)) r->draw.background_mode = mode;
}

void ToolkitCore::setDrawRasterOp(id window, int rop) {
  if (object_record* r = mutable_live(window)) r->draw.raster_op = rop;
}

void ToolkitCore::drawTextAt(id window, int x, int y, std::string_view text) {
  if (object_record* r = mutable_live(window)) on_draw_text(*r, x, y, text);
}

void ToolkitCore::drawObjectTextAt(id window, const value& v) {
  if (object_record* r = mutable_live(window)) {
    // Draws at the text position held in the record's drawing state.
    on_draw_text(*r, r->draw.text_x, r->draw.text_y, object_text(v));
  }
}

void ToolkitCore::repaintRect(id window, int left, int top, int right, int bottom) {
  object_record* r = mutable_live(window);
  if (r == nullptr) return;
  // The erase happens even inside the window's own Paint: the status line relies on
  // it to remove the previous texts before writing new ones.
  on_erase(*r, left, top, right, bottom);
  // The Paint is dispatched with the same rectangle as its parameters.
  dispatch(window, event::Paint, {left, top, right, bottom});
}

void ToolkitCore::paintLine(id window, int x1, int y1, int x2, int y2) {
  if (object_record* r = mutable_live(window)) on_line(*r, x1, y1, x2, y2);
}

void ToolkitCore::paintRectangle(id window, int filled, int x1, int y1, int x2, int y2) {
  if (object_record* r = mutable_live(window)) on_rectangle(*r, filled != 0, x1, y1, x2, y2);
}

void ToolkitCore::blitRegion(id destination, int dx, int dy, id source, int sx, int sy, int width,
                             int height, int rop) {
  object_record* r = mutable_live(destination);
  if (r == nullptr) return;
  // Only DSTINVERT flips the flag, so two inversions cancel; assignImage clears it.
  if (rop == DSTINVERT) r->inverted = !r->inverted;
  on_blit(*r, dx, dy, source, sx, sy, width, height, rop);
}

// ---- Pictures and icons ----

int ToolkitCore::add_bitmap(bitmap b) {
  bitmaps_.push_back(std::move(b));
  // Handles count from 1 in loading order, which leaves 0 for "no picture".
  return static_cast<int>(bitmaps_.size());
}

int ToolkitCore::add_icon(bitmap b) {
  icons_.push_back(std::move(b));
  return static_cast<int>(icons_.size());
}

const bitmap* ToolkitCore::find_bitmap(int handle) const {
  if (handle <= 0 || static_cast<size_t>(handle) > bitmaps_.size()) return nullptr;
  return &bitmaps_[static_cast<size_t>(handle) - 1];
}

const bitmap* ToolkitCore::find_icon(int handle) const {
  if (handle <= 0 || static_cast<size_t>(handle) > icons_.size()) return nullptr;
  return &icons_[static_cast<size_t>(handle) - 1];
}

int ToolkitCore::loadBitmapFromFile(std::string_view file) {
  const std::string native = rt::native_path(file);
  std::string bytes;
  if (read_whole_file(native, bytes)) {
    // A theme chosen again loads the same files again: their pixels are held once.
    std::error_code error;
    const std::string key = std::filesystem::absolute(native, error).lexically_normal().string();
    // seen.handle is the handle the new bitmap is about to receive, and it is the handle
    // on_picture_loaded is given.
    const decoded_file seen{bytes.size(), digest_of(bytes), static_cast<int>(bitmaps_.size()) + 1};
    bitmap b;
    // Without an absolute path, nothing is looked up or stored, so the file is decoded every time.
    auto held = error ? decoded_files_.end() : decoded_files_.find(key);
    const bool known = held != decoded_files_.end() && held->second.length == seen.length &&
                       held->second.digest == seen.digest;
    // The same path with the same length and digest reuses the first decode's size and pixels and
    // skips decode_bmp; each load still gets a fresh handle.
    if (known) {
      const bitmap& first = bitmaps_[static_cast<size_t>(held->second.handle) - 1];
      b.width = first.width;
      b.height = first.height;
      b.pixels = first.pixels;
    }
    if (known || decode_bmp(bytes, b)) {
      b.path = std::string(file);
      if (on_picture_loaded(seen.handle, b)) {
        // The map is written only after a decode, so it keeps pointing at the first handle decoded
        // from those bytes.
        if (!known && !error) decoded_files_[key] = seen;
        return add_bitmap(std::move(b));
      }
    }
  }
  // A read failure, a decode failure and a refusal by on_picture_loaded all reach the same
  // warning. Once warnings are silenced, later failures return 0 quietly.
  if (!warnings_silenced_) {
    switch (on_warning("Cannot load the picture \"" + std::string(file) + "\".")) {
      case warning_choice::go_on:
        break;
      case warning_choice::go_on_and_stop_warning:
        warnings_silenced_ = true;
        break;
      case warning_choice::end_program:
        rt::end_program(1);
    }
  }
  return 0;
}

void ToolkitCore::assignImage(id control, int bitmap_handle) {
  object_record* r = mutable_live(control);
  const bitmap* b = find_bitmap(bitmap_handle);
  if (r == nullptr || b == nullptr) return;
  r->picture = bitmap_handle;
  r->inverted = false;  // the control draws the picture afresh
  if (r->kind == object_kind::BITMAP) {
    // A picture control takes the picture's size; other controls keep theirs.
    r->width = b->width;
    r->height = b->height;
  }
  on_picture_assigned(*r);
}

// The index is ignored, and the file is read as a BMP. Returns 0 on any failure, with no warning.
int ToolkitCore::load_icon(const std::string& native_file, int /*index*/) {
  std::string bytes;
  bitmap b;
  if (!read_whole_file(native_file, bytes) || !decode_bmp(bytes, b)) return 0;
  b.path = native_file;
  return add_icon(std::move(b));
}

int ToolkitCore::extractIconFromFile(std::string_view file, int index) {
  return load_icon(rt::native_path(file), index);
}

void ToolkitCore::assignIcon(id window, int icon) {
  object_record* r = mutable_live(window);
  if (r == nullptr) return;
  r->icon = icon;
  on_icon_assigned(*r);
}

// ---- Sounds, timers, pauses and the shell ----

void ToolkitCore::playSoundFile(std::string_view file) {
  // The game's own spelling of the name is kept; the hook receives both it and the native path.
  playing_sound_ = std::string(file);
  on_sound_started(file, rt::native_path(file));
}

void ToolkitCore::playSoundFile(int zero) {
  // Any nonzero argument is ignored.
  if (zero != 0) return;
  playing_sound_.clear();
  on_sound_stopped();
}

void ToolkitCore::startWindowTimer(id window, int timer, int milliseconds) {
  if (live(window) == nullptr) return;
  // Starting a timer that already exists replaces its interval.
  timers_[{window, timer}] = milliseconds;
  on_timer_started(window, timer, milliseconds);
}

void ToolkitCore::stopWindowTimer(id window, int timer) {
  // The hook fires only when such a timer existed.
  if (timers_.erase({window, timer}) != 0) on_timer_stopped(window, timer);
}

void ToolkitCore::pauseMilliseconds(int milliseconds) { on_pause(milliseconds); }

void ToolkitCore::shellOpenDocument(std::string_view verb, std::string_view file) {
  on_shell_open(verb, rt::native_path(file));
}

// ---- The current directory ----

std::string ToolkitCore::queryCurrentDirectory() {
  std::error_code error;
  std::filesystem::path here = std::filesystem::current_path(error);
  // An empty string when the directory cannot be read.
  return error ? std::string() : here.string();
}

void ToolkitCore::changeCurrentDirectory(std::string_view path) {
  std::error_code error;
  // A failed change leaves the directory as it was and reports nothing.
  std::filesystem::current_path(rt::native_path(path), error);
}

// ---- BMP decoding ----

namespace {

// No bounds check: decode_bmp checks sizes before every read.
uint32_t le16(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

uint32_t le32(std::string_view b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// The value of the bits of a mask, scaled to 0..255.
uint32_t masked_channel(uint32_t pixel, uint32_t mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  uint32_t top = mask >> shift;
  uint32_t v = (pixel & mask) >> shift;
  // Scales with rounding to 0..255. An 8-bit mask keeps the value as is; a 5-bit mask (top 31)
  // maps 31 to 255 and 16 to (4080 + 15) / 31 = 132.
  return static_cast<uint32_t>((static_cast<uint64_t>(v) * 255 + top / 2) / top);
}

}  // namespace

bool decode_bmp(std::string_view bytes, bitmap& out) {
  constexpr size_t kFileHeader = 14;
  if (bytes.size() < kFileHeader + 40 || bytes[0] != 'B' || bytes[1] != 'M') return false;
  uint32_t data_offset = le32(bytes, 10);
  uint32_t info_size = le32(bytes, 14);
  // The information header must be at least the 40-byte layout and lie wholly inside the file.
  if (info_size < 40 || kFileHeader + info_size > bytes.size()) return false;
  int32_t width = static_cast<int32_t>(le32(bytes, 18));
  int32_t signed_height = static_cast<int32_t>(le32(bytes, 22));
  uint32_t planes = le16(bytes, 26);
  uint32_t bits = le16(bytes, 28);
  uint32_t compression = le32(bytes, 30);
  uint32_t colours_used = le32(bytes, 46);
  constexpr int32_t kMaxSide = 16384;
  if (planes != 1 || width <= 0 || width > kMaxSide || signed_height == 0 ||
      signed_height < -kMaxSide || signed_height > kMaxSide) {
    return false;
  }
  // A negative height stores rows from the top; a positive one stores them from the bottom.
  bool top_down = signed_height < 0;
  int32_t height = top_down ? -signed_height : signed_height;
  if (int64_t{width} * height > MAX_PICTURE_PIXELS) return false;

  // Channel masks: fixed for plain 24- and 32-bit pictures, read for bit fields.
  uint32_t red_mask = 0x00FF0000, green_mask = 0x0000FF00, blue_mask = 0x000000FF;
  if (compression == 3) {
    // Bit fields are accepted only for 32-bit pixels, with the three masks in the twelve bytes
    // after the 40-byte part of the information header.
    if (bits != 32 || bytes.size() < kFileHeader + 40 + 12) return false;
    red_mask = le32(bytes, kFileHeader + 40);
    green_mask = le32(bytes, kFileHeader + 44);
    blue_mask = le32(bytes, kFileHeader + 48);
  } else if (compression != 0) {
    return false;
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;

  std::vector<uint32_t> palette;
  if (bits <= 8) {
    // A count of 0 means the full 2 to the power of bits entries; a larger count than that is
    // refused.
    uint32_t entries = colours_used != 0 ? colours_used : 1u << bits;
    if (entries > (1u << bits)) return false;
    size_t at = kFileHeader + info_size;
    if (at + size_t{entries} * 4 > bytes.size()) return false;
    for (uint32_t i = 0; i < entries; ++i, at += 4) {
      // Entries are stored blue, green, red and a spare byte, so a little-endian read with the top
      // byte cleared gives 0x00RRGGBB.
      palette.push_back(le32(bytes, at) & 0x00FFFFFF);  // blue, green, red, unused
    }
  }

  // Rows are padded to 4 bytes: width 3 at 24 bits is 72 bits, and (72 + 31) / 32 * 4 gives 12
  // bytes.
  size_t stride = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
  // data_offset is compared first so that the subtraction cannot wrap below zero.
  if (data_offset > bytes.size() ||
      stride * static_cast<size_t>(height) > bytes.size() - data_offset) {
    return false;
  }
  bitmap b;
  b.width = width;
  b.height = height;
  auto pixels =
      std::make_shared<picture_pixels>(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int32_t row = 0; row < height; ++row) {
    // Output row 0 is always the top of the picture.
    int32_t stored = top_down ? row : height - 1 - row;
    size_t line = data_offset + stride * static_cast<size_t>(stored);
    for (int32_t col = 0; col < width; ++col) {
      uint32_t pixel = 0;
      if (bits == 24) {
        // Bytes blue, green, red: le16 gives green and blue, and red is added above them, giving
        // 0xRRGGBB.
        pixel = le16(bytes, line + 3 * col) |
                static_cast<uint32_t>(static_cast<unsigned char>(bytes[line + 3 * col + 2])) << 16;
      } else if (bits == 32) {
        uint32_t raw = le32(bytes, line + 4 * static_cast<size_t>(col));
        pixel = masked_channel(raw, red_mask) << 16 | masked_channel(raw, green_mask) << 8 |
                masked_channel(raw, blue_mask);
      } else {
        size_t bit = static_cast<size_t>(col) * bits;
        unsigned char byte = static_cast<unsigned char>(bytes[line + bit / 8]);
        // The leftmost pixel sits in the high bits. At 4 bits, column 0 shifts by 4 (the high
        // nibble) and column 1 by 0 (the low nibble).
        uint32_t index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        // An index past a short palette gives black.
        pixel = index < palette.size() ? palette[index] : 0;
      }
      (*pixels)[static_cast<size_t>(row) * static_cast<size_t>(width) + col] = 0xFF000000u | pixel;
    }
  }
  b.pixels = std::move(pixels);
  // out is written only on success, so a failed decode leaves the caller's bitmap unchanged.
  out = std::move(b);
  return true;
}

}  // namespace crateroo::tk
