// The Qt widgets that stand for the toolkit's windows and controls. Each widget
// knows its toolkit id and reports what the user does to a WidgetHost (the Qt
// toolkit), which turns it into the game's events.
#pragma once

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPainter>
#include <QPoint>
#include <QPushButton>
#include <QSinglePointEvent>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <string>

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

// Mouse key mask as the original platform reports it with mouse messages.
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

// A picture control: shows its picture at the picture's own size and reports every
// mouse message over it, with a Click for a left press and release in one place.
class PictureControl : public QLabel {
 public:
  PictureControl(WidgetHost* host, id self, QWidget* parent);
  // Shows the picture (not inverted) and takes its size.
  void set_picture(const QImage& picture);
  // Inverts the shown pixels in the rectangle and puts the result on screen at once.
  void invert(const QRect& area);
  // Paints over the shown pixels what the parent window drew across the control;
  // the figure is given in the window's coordinates. The next picture replaces it.
  void draw_over(const std::function<void(QPainter&)>& figure);
  const QImage& shown() const { return shown_; }

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void report(int message, const QSinglePointEvent* e, int wheel = 0);

  WidgetHost* host_;
  id self_;
  QImage shown_;
  ClickTracker click_;
};

// The client area of a window: shows the window's backing image, on which the
// drawing operations paint, and reports a left click on the window itself.
class ClientArea : public QWidget {
 public:
  ClientArea(WidgetHost* host, id window, QWidget* parent);
  QImage& image() { return image_; }
  // Grows the backing image to the widget's size, keeping what was drawn.
  void fit_image();
  QColor background() const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  WidgetHost* host_;
  id window_;
  QImage image_;
  ClickTracker click_;
};

// A window: a top-level widget whose outer size is that of the original platform.
// A window with a caption has a 3-pixel frame on each side and a 19-pixel caption,
// which the window system draws around the widget; the 19-pixel menu bar, when the
// window has menus, is inside the widget above the client area. A popup has no
// caption, and a 1-pixel border when asked for.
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

 protected:
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void relayout();

  WidgetHost* host_;
  id self_;
  bool caption_;
  bool fixed_;
  int border_;
  QMenuBar* menu_bar_ = nullptr;
  ClientArea* client_;
};

// A list whose items the toolkit keeps in order; it reports every choice of an
// item, also of the one already chosen.
class SortedList : public QListWidget {
 public:
  SortedList(WidgetHost* host, id self, QWidget* parent);
  // Shows these items with the one at selected (-1: none) chosen, without reporting.
  void show_items(const QStringList& items, int selected);

 protected:
  void mousePressEvent(QMouseEvent* e) override;

 private:
  WidgetHost* host_;
  id self_;
};

// The original platform's virtual-key code for a Qt key, 0 when it has none.
int virtual_key_code(int qt_key);

// Texts are bytes for the game and UTF-8 for Qt.
inline QString to_qt(std::string_view bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
inline std::string from_qt(const QString& s) { return s.toUtf8().toStdString(); }

// The program's own crate icon, drawn by code, for windows whose icon file had none.
QIcon crate_icon();

}  // namespace crateroo::tk::qt
