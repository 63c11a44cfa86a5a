// The Qt widgets that stand for the toolkit's windows and controls. Each widget
// knows its toolkit id and reports what the user does to a WidgetHost (the Qt
// toolkit), which turns it into the game's events.
#pragma once

#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPainter>
#include <QPoint>
#include <QPushButton>
#include <QRegion>
#include <QSinglePointEvent>
#include <QWidget>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "toolkit/toolkit.h"

namespace crateroo::tk::qt {

class WidgetHost {
 public:
  virtual ~WidgetHost() = default;
  // Something the user did to an object: a mouse message, a click, a key.
  virtual void user_event(id object, event ev, const params& p) = 0;
  // The user asked to close a window from its title bar or system menu.
  virtual void user_closes(id window) = 0;
  // The user chose the item in that row of a list, perhaps the one chosen already.
  virtual void user_chooses(id list, int row) = 0;
  // The window came on screen (first shown, shown again or restored).
  virtual void window_shown(id window) = 0;
};

// The mouse key mask that mouse messages carry: one bit for each button held.
inline constexpr int MK_LBUTTON = 0x0001;
inline constexpr int MK_RBUTTON = 0x0002;
inline constexpr int MK_SHIFT = 0x0004;
inline constexpr int MK_CONTROL = 0x0008;
inline constexpr int MK_MBUTTON = 0x0010;

// A press and release this close together (in pixels, each way) make a click.
inline constexpr int CLICK_SLOP = 4;

// Tracks a left press so that the matching release can be told to be a click.
class ClickTracker {
 public:
  void press(QPoint at) {
    pressed_ = true;
    at_ = at;
  }
  // True when the release completes a click.
  bool release(QPoint at) {
    bool click = pressed_ && std::abs(at.x() - at_.x()) <= CLICK_SLOP &&
                 std::abs(at.y() - at_.y()) <= CLICK_SLOP;
    pressed_ = false;
    return click;
  }

 private:
  bool pressed_ = false;
  QPoint at_;
};

// What a drawing operation paints, in the client coordinates of its window.
using figure = std::function<void(QPainter&)>;

// A figure drawn on a window, or an inversion, and where it still shows.
struct mark {
  std::shared_ptr<const figure> paint;
  QRegion shown;
  bool drawn = true;  // drawn on the window, not an inversion of the control itself
  // For a text: the text with its font, colour and place. Empty for other figures.
  QString text;
};

// A picture control. It has no widget of its own: its window's client area paints it
// and finds it under the mouse, so that a board of many tiles costs in proportion to
// its tiles. It shows its picture at the picture's own size.
struct PictureControl {
  id self = 0;     // 0 once destroyed
  QRect geometry;  // in the client area; the picture's size once one is assigned
  QImage picture;  // null until a picture is assigned: the window shows through
  int handle = 0;  // the bitmap handle of the picture
  bool visible = true;
  // What shows over the picture until it is assigned again, in the order it came.
  std::vector<mark> marks;
};

// The client area of a window. It paints the window's background, its picture controls
// and what the drawing operations drew, keeping no image of its own (the window's
// backing store is the one image); it reports every mouse message over a picture
// control, with a Click for a left press and release in one place, and a left click on
// the window itself.
class ClientArea : public QWidget {
 public:
  ClientArea(WidgetHost* host, id window, QWidget* parent);
  QColor background() const;

  // ---- Picture controls, on top of one another in the order made ----
  void add_control(id control, const QRect& geometry);
  void remove_control(id control);
  // nullptr for ids that are no picture control of this window.
  const PictureControl* control(id control) const;
  // Shows the picture, not inverted and without what was drawn across the control, and
  // takes its size. Showing the picture the control shows already, as it is, costs nothing.
  // False when nothing changed.
  bool set_picture(id control, int handle, const QImage& picture);
  void set_control_visible(id control, bool visible);
  // Inverts what the control shows in the rectangle (control coordinates); the result is
  // on screen before the call returns. The next picture ends it.
  void invert(id control, const QRect& area);
  // The visible control under a point of the client area, the last made on top; 0 if none.
  id control_at(QPoint at) const;

  // ---- Drawing on the window ----
  // Paints the figure on the window and on the controls it crosses, as the window does
  // not clip them; it is on screen before the call returns. It stays on a control until
  // the control is given a picture, on the window until erased or painted afresh.
  // A text (named by its text, font, colour and place) drawn where the same text is
  // still whole since it was drawn replaces it, so that the two do not blend into a
  // bolder one.
  void draw(const QRect& bounds, figure paint, QString text = {});
  // Fills the rectangle with the window's background; the controls in it keep showing.
  void erase(const QRect& box);
  // The window is painted afresh: nothing drawn on it or across its controls stays.
  void forget_drawing();
  // The window moved or the screens changed: what changed while off the screen and
  // has come onto it is painted.
  void reveal();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  PictureControl* find_control(id control);
  void add_mark(PictureControl& c, mark m);
  // A control shows a picture: the grid below holds it, and paints find it there.
  static bool painted(const PictureControl& c) {
    return c.self != 0 && c.visible && !c.picture.isNull();
  }
  void grid_add(const PictureControl& c);
  void grid_remove(id control, const QRect& geometry);
  // Calls f with each list that holds a control of that rectangle: the grid's cells it
  // meets, or the far list for one that reaches past the grid.
  template <typename F>
  void for_each_cell(const QRect& geometry, F f);
  // The painted controls that meet the area, as places in controls_, lowest first.
  std::vector<size_t> painted_in(const QRegion& area);
  // Schedules a repaint of the area, handed to Qt with the others at the next flush.
  void invalidate(const QRect& area);
  void flush();
  // The part of the client area that lies on the screens.
  QRect on_screen() const;
  // Repaints the area now; what waits for its repaint elsewhere keeps waiting.
  void repaint_now(const QRect& area);
  // A mouse message for a control, at its client coordinates.
  void report(id control, int message, const QSinglePointEvent* e, int wheel = 0);

  WidgetHost* host_;
  id window_;
  std::vector<PictureControl> controls_;  // in the order made; destroyed ones have self 0
  // Where each control is in controls_, by id: ids are small and made in order.
  static constexpr size_t kNoControl = SIZE_MAX;
  std::vector<size_t> index_;
  size_t destroyed_ = 0;
  // The painted controls by where they lie: each cell of a grid of kGridCell pixels
  // lists the ids of those that meet it, so that a paint, a drawing or an inversion
  // costs in proportion to the controls it touches, not to all of them.
  static constexpr int kGridCell = 64;
  static constexpr int kGridReach = 256;  // cells each way: 16,384 pixels
  std::vector<std::vector<id>> grid_;     // row by row, grid_columns_ wide
  int grid_columns_ = 0;
  std::vector<id> far_;         // painted controls that reach past the grid
  std::vector<uint32_t> seen_;  // by id: the last look-up that found the control
  uint32_t look_up_ = 0;
  std::vector<mark> marks_;                 // drawn on the window, in the order drawn
  std::unordered_set<id> marked_controls_;  // controls that may hold marks
  std::vector<QRect> dirty_;
  bool flush_posted_ = false;
  // What changed while it lay off the screens, where nobody can see it; it is painted
  // when it comes onto them, as a window system paints what it uncovers.
  QRegion unseen_;
  id pressed_on_ = 0;  // the control that has the mouse while a button is down
  ClickTracker click_;
};

// A window: a top-level widget whose size is the game's outer size of the window. A
// window with a parent is owned by it: a dialog, transient for the owner's window.
// A window with a caption has a 3-pixel frame on each side and a 19-pixel caption,
// which the window system draws around the widget; the 19-pixel menu bar, when the
// window has menus, is inside the widget above the client area. A popup has no
// caption, and a 1-pixel border when asked for.
//
// A window with a caption grows beyond its outer size just enough to show every
// control on it and every menu of its menu bar (a small board, the status strip and
// its check boxes, the menus); a popup keeps its size. The client area and its
// controls keep a light palette under any desktop theme, since what is drawn on them
// comes in fixed colours; the menu bar follows the desktop.
class WindowWidget : public QWidget {
 public:
  static constexpr int FRAME = 3;
  static constexpr int CAPTION = 19;
  static constexpr int MENU_BAR = 19;

  WindowWidget(WidgetHost* host, id self, const tk::style& s, QWidget* owner);
  // Gives the window the outer size and position (screen coordinates of the outer
  // top-left corner; CENTER centres it on its owner, or on the screen).
  void place(int x, int y, int outer_width, int outer_height);
  ClientArea* client() { return client_; }
  // The menu bar, made on first use: the client area gets shorter by its height.
  QMenuBar* menu_bar();
  // A menu was added to the menu bar: the window grows when the bar cannot show it.
  void menus_changed();
  // A control shows over this area of the client area: the window grows to show it.
  void hold(const QRect& area);
  // The outer rectangle on the screen: the window system's frame once it is known,
  // before that the frame the window is laid out for.
  QRect outer_geometry() const;
  // Centres the window on its owner as the owner is now, on the axes given, then
  // moves it as little as needed to lie fully on the screen, where it fits.
  void bring_on_screen(bool centre_x, bool centre_y);
  // True once the window has been on screen.
  bool shown_before() const { return shown_before_; }
  // Shows the window with its frame where it was placed. Qt makes an owner in the window
  // system when a window it owns is shown; one that changed size after that, before it
  // was first shown itself, would be placed by its client area instead.
  void show_where_placed();

 protected:
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void relayout();
  // Sets the widget to the larger of the platform's size and what its contents need.
  void fit_contents();

  WidgetHost* host_;
  id self_;
  bool caption_;
  bool fixed_;
  int border_;
  QMenuBar* menu_bar_ = nullptr;
  ClientArea* client_;
  QSize given_;          // the widget's size from the outer size given to place
  QSize held_;           // the right and bottom edges of what is shown in the client area
  int menus_width_ = 0;  // the width that shows every menu in the bar
  bool shown_before_ = false;
};

// A list whose items the toolkit keeps in order; it reports every choice of an
// item, also of the one already chosen.
class SortedList : public QListWidget {
 public:
  SortedList(WidgetHost* host, id self, QWidget* parent);
  // Shows these items with the one at selected (-1: none) chosen, without reporting.
  void show_items(const QStringList& items, int selected);

 protected:
  // Only the left button chooses, as in a list box of the desktop; the others do nothing.
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  WidgetHost* host_;
  id self_;
};

// The virtual-key code the game's key messages carry for a Qt key, 0 when it has none.
int virtual_key_code(int qt_key);

// Texts are bytes for the game and UTF-8 for Qt.
inline QString to_qt(std::string_view bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
inline std::string from_qt(const QString& s) { return s.toUtf8().toStdString(); }

// The program's own crate icon, drawn by code, for windows whose icon file had none.
QIcon crate_icon();

// The palette of the surfaces the game draws on: dark text on light grey and white,
// as on the desktop the game was made for, whatever the desktop's theme.
QPalette light_palette();

}  // namespace crateroo::tk::qt
