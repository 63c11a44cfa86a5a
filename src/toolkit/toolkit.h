// The GUI toolkit the game is written against. The game sees integer ids for its
// windows, controls and menu items, registers handlers per id and event, and calls
// the operations below; two back ends implement them: an in-memory one for tests
// (toolkit/headless) and the real one on Qt 6 (toolkit/qt).
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "value/value.h"

namespace crateroo::tk {

using id = int;  // 0 is "no object"

enum class object_kind { WINDOW, CHECKBOX, SORTEDLIST, EDITTEXT, BUTTON, BITMAP, MENU, MENUITEM };

enum class event { Click, Mouse, Timer, Change, Activate, KeyDown, Paint };

// Parameter lists as the handlers receive them:
//   Click, Change, Activate: {}
//   Mouse: {message, x, y, key mask, wheel}
//   Timer: {timer id}
//   KeyDown: {key code, shift mask}
//   Paint: {left, top, right, bottom}
using params = std::vector<int>;
using handler = std::function<void(id control, event ev, const params& p)>;

// Window styles. A style list given at creation is the whole style; an empty list
// gives the kind's default style.
inline constexpr int64_t WS_BORDER = 0x00800000;
inline constexpr int64_t WS_SYSMENU = 0x00080000;
inline constexpr int64_t WS_MINIMIZEBOX = 0x00020000;
inline constexpr int64_t WS_POPUP = 0x80000000LL;
using style = std::vector<int64_t>;

// "center" for x or y of create: centred in the parent's area.
inline constexpr int CENTER = INT_MIN;

// Colours are 0x00BBGGRR: red in the lowest byte.
inline constexpr int RED = 0x000080;  // rgb(128, 0, 0)
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;
inline constexpr int R2_NOT = 6;
inline constexpr int R2_COPYPEN = 13;
inline constexpr int DSTINVERT = 0x00550009;

// Mouse messages.
inline constexpr int WM_MOUSEMOVE = 512;
inline constexpr int WM_LBUTTONDOWN = 513;
inline constexpr int WM_LBUTTONUP = 514;
inline constexpr int WM_LBUTTONDBLCLK = 515;
inline constexpr int WM_RBUTTONDOWN = 516;
inline constexpr int WM_RBUTTONUP = 517;
inline constexpr int WM_RBUTTONDBLCLK = 518;
inline constexpr int WM_MOUSEWHEEL = 522;

// Message boxes.
inline constexpr int MB_OK = 0;
inline constexpr int MB_OKCANCEL = 1;
inline constexpr int MB_ICONHAND = 16;
inline constexpr int MB_ICONQUESTION = 32;
inline constexpr int MB_ICONEXCLAMATION = 48;
inline constexpr int MB_ICONINFORMATION = 64;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

struct file_filter {
  std::string description;  // "Saved games"
  std::string pattern;      // "*.edb"
};

class Toolkit {
 public:
  virtual ~Toolkit() = default;

  // ---- Objects, windows and events ----
  // Controls lie on their window in two layers: picture controls (BITMAP) below, every
  // other control above, whatever the order they were made in. A picture control is
  // painted under the other controls and gets the mouse only where none of them is;
  // among picture controls the one made last is on top.
  virtual id create(object_kind kind, std::string_view caption, id parent, int x, int y, int width,
                    int height, const style& s) = 0;
  virtual id createEx(object_kind kind, std::string_view caption, id parent, int x, int y,
                      int width, int height, const style& s, int ex_style) = 0;
  virtual void destroy(id object) = 0;
  // mode 0 shows the window normally, -1 shows it modal. Returns at once either way.
  virtual void openWindow(id window, int mode) = 0;
  virtual void setVisibility(id window, bool visible) = 0;
  virtual void sendCloseRequest(id window) = 0;
  virtual void requestMainWindowClose() = 0;
  // Opens the main window and runs the event loop until it is destroyed.
  virtual void WinMain(id main_window, int mode) = 0;
  virtual void attachEventHandler(const std::vector<id>& objects, const std::vector<event>& events,
                                  handler h) = 0;
  void attachEventHandler(id object, event ev, handler h) {
    attachEventHandler(std::vector<id>{object}, std::vector<event>{ev}, std::move(h));
  }
  virtual void invokeEventHandlers(id object, event ev, const params& p) = 0;
  virtual void setText(id window, std::string_view text) = 0;
  virtual std::string getControlText(id control) = 0;
  virtual void appendListItem(id list, const std::vector<std::string>& items) = 0;
  // index 0: the selected item ("" when none).
  virtual std::string getItem(id list, int index) = 0;
  virtual int isChecked(id check_box) = 0;
  virtual void setCheckState(id check_box, int state) = 0;

  // ---- Drawing on a window ----
  // What is drawn on a window (texts, lines, rectangles, and blitRegion inversions of
  // the window itself) shows at once and stays until the window's Paint next runs: a
  // Paint starts from a clean window. repaintRect outside the window's own Paint, and a
  // Paint the window system sends (as the window is shown), forget everything drawn on
  // it before its Paint handlers run. Inside its own Paint, repaintRect only erases its
  // rectangle to the background: what lies outside stays. Windows do not clip their
  // controls, so drawing lands on the picture controls it crosses too, and goes from
  // them at the window's next Paint, or earlier when a control is given a picture.
  // A blitRegion inversion of a picture control is the control's own: it stays until
  // the control's next picture. With R2_NOT, lines and rectangle outlines invert the
  // pixels under them, so the same mark drawn twice between two Paints leaves the
  // window as it was; drawn again after a Paint, it shows again.
  virtual void setDrawWidth(id window, int width) = 0;
  virtual void setDrawColor(id window, int color) = 0;
  virtual void setDrawBackgroundMode(id window, int mode) = 0;
  virtual void setDrawRasterOp(id window, int rop) = 0;
  // The text is finished (the game formats it); its top-left corner at (x, y).
  virtual void drawTextAt(id window, int x, int y, std::string_view text) = 0;
  // The value written at the window's current text position: lists in braces joined
  // by ",", whole numbers in decimal, other numbers with six decimals.
  virtual void drawObjectTextAt(id window, const value& v) = 0;
  virtual void repaintRect(id window, int left, int top, int right, int bottom) = 0;
  virtual void paintLine(id window, int x1, int y1, int x2, int y2) = 0;
  virtual void paintRectangle(id window, int filled, int x1, int y1, int x2, int y2) = 0;
  virtual void blitRegion(id destination, int dx, int dy, id source, int sx, int sy, int width,
                          int height, int rop) = 0;

  // ---- Pictures, icons, sounds, timers and the shell ----
  virtual int loadBitmapFromFile(std::string_view file) = 0;  // 0 when it cannot be read
  virtual void assignImage(id control, int bitmap) = 0;
  virtual int extractIconFromFile(std::string_view file, int index) = 0;  // 0 when none
  virtual void assignIcon(id window, int icon) = 0;
  virtual void playSoundFile(std::string_view file) = 0;
  virtual void playSoundFile(int zero) = 0;  // 0 stops the sound that is playing
  virtual void startWindowTimer(id window, int timer, int milliseconds) = 0;
  virtual void stopWindowTimer(id window, int timer) = 0;
  virtual void pauseMilliseconds(int milliseconds) = 0;
  virtual void shellOpenDocument(std::string_view verb, std::string_view file) = 0;

  // ---- Dialogs, message boxes and the current directory ----
  // The chosen path, or "" when cancelled.
  virtual std::string askOpenFileName(id owner, std::string_view initial,
                                      const std::vector<file_filter>& filters) = 0;
  virtual std::string askSaveFileName(id owner, std::string_view proposed,
                                      const std::vector<file_filter>& filters) = 0;
  virtual std::string queryCurrentDirectory() = 0;
  virtual void changeCurrentDirectory(std::string_view path) = 0;
  // style: flags or-ed together. Returns the button pressed (IDOK, IDCANCEL).
  virtual int show_message_box(std::string_view text, std::string_view title, int style) = 0;
};

}  // namespace crateroo::tk
