#include "toolkit/qt/qt_widgets.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QWheelEvent>

namespace crateroo::tk::qt {

namespace {

int key_mask(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
  int mask = 0;
  if (buttons & Qt::LeftButton) mask |= MK_LBUTTON;
  if (buttons & Qt::RightButton) mask |= MK_RBUTTON;
  if (buttons & Qt::MiddleButton) mask |= MK_MBUTTON;
  if (modifiers & Qt::ShiftModifier) mask |= MK_SHIFT;
  if (modifiers & Qt::ControlModifier) mask |= MK_CONTROL;
  return mask;
}

int64_t combined(const style& s) {
  int64_t all = 0;
  for (int64_t flag : s) all |= flag;
  return all;
}

Qt::WindowFlags window_flags(const style& s) {
  int64_t all = combined(s);
  if (s.empty()) return Qt::Window;
  if (all & WS_POPUP) return Qt::Window | Qt::FramelessWindowHint;
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (all & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (all & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
  return flags;
}

}  // namespace

// ---- PictureControl ----------------------------------------------------------

PictureControl::PictureControl(WidgetHost* host, id self, QWidget* parent)
    : QLabel(parent), host_(host), self_(self) {
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void PictureControl::set_picture(const QImage& picture) {
  shown_ = picture.convertToFormat(QImage::Format_RGB32);
  resize(shown_.size());
  update();
}

void PictureControl::invert(const QRect& area) {
  if (shown_.isNull() || shown_.size() != size()) {
    // Nothing assigned yet: what is on screen is the parent's background.
    QImage blank(size(), QImage::Format_RGB32);
    blank.fill(parentWidget() ? parentWidget()->palette().color(QPalette::Window) : Qt::white);
    QPainter p(&blank);
    if (!shown_.isNull()) p.drawImage(0, 0, shown_);
    p.end();
    shown_ = blank;
  }
  QPainter p(&shown_);
  p.setCompositionMode(QPainter::RasterOp_NotDestination);
  p.fillRect(area.intersected(shown_.rect()), Qt::black);
  p.end();
  // The flash must be seen while the program pauses without handling events.
  repaint();
}

void PictureControl::draw_over(const std::function<void(QPainter&)>& figure) {
  // Without a picture the control paints nothing, and the window's image shows through.
  if (shown_.isNull()) return;
  QPainter p(&shown_);
  p.translate(-pos());
  figure(p);
}

void PictureControl::report(int message, const QSinglePointEvent* e, int wheel) {
  QPoint at = e->position().toPoint();
  host_->user_event(self_, event::Mouse,
                    {message, at.x(), at.y(), key_mask(e->buttons(), e->modifiers()), wheel});
}

void PictureControl::mousePressEvent(QMouseEvent* e) {
  e->accept();
  QPoint at = e->position().toPoint();
  if (e->button() == Qt::LeftButton) {
    click_.press(at);
    report(WM_LBUTTONDOWN, e);
  } else if (e->button() == Qt::RightButton) {
    report(WM_RBUTTONDOWN, e);
  }
}

void PictureControl::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  QPoint at = e->position().toPoint();
  if (e->button() == Qt::LeftButton) {
    bool click = click_.release(at);
    report(WM_LBUTTONUP, e);
    if (click) host_->user_event(self_, event::Click, {});
  } else if (e->button() == Qt::RightButton) {
    report(WM_RBUTTONUP, e);
  }
}

void PictureControl::mouseDoubleClickEvent(QMouseEvent* e) {
  e->accept();
  QPoint at = e->position().toPoint();
  if (e->button() == Qt::LeftButton) {
    click_.press(at);
    report(WM_LBUTTONDBLCLK, e);
  } else if (e->button() == Qt::RightButton) {
    report(WM_RBUTTONDBLCLK, e);
  }
}

void PictureControl::mouseMoveEvent(QMouseEvent* e) {
  e->accept();
  report(WM_MOUSEMOVE, e);
}

void PictureControl::wheelEvent(QWheelEvent* e) {
  e->accept();
  report(WM_MOUSEWHEEL, e, e->angleDelta().y() / 120);
}

void PictureControl::paintEvent(QPaintEvent*) {
  if (shown_.isNull()) return;
  QPainter p(this);
  p.drawImage(0, 0, shown_);
}

// ---- ClientArea --------------------------------------------------------------

ClientArea::ClientArea(WidgetHost* host, id window, QWidget* parent)
    : QWidget(parent), host_(host), window_(window) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

QColor ClientArea::background() const { return palette().color(QPalette::Window); }

void ClientArea::fit_image() {
  QSize wanted = image_.size().expandedTo(size());
  if (wanted == image_.size()) return;
  QImage grown(wanted, QImage::Format_RGB32);
  grown.fill(background());
  if (!image_.isNull()) {
    QPainter p(&grown);
    p.drawImage(0, 0, image_);
  }
  image_ = grown;
}

void ClientArea::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  p.drawImage(e->rect().topLeft(), image_, e->rect());
}

void ClientArea::resizeEvent(QResizeEvent*) { fit_image(); }

void ClientArea::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) click_.press(e->position().toPoint());
}

void ClientArea::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && click_.release(e->position().toPoint())) {
    host_->user_event(window_, event::Click, {});
  }
}

// ---- WindowWidget ------------------------------------------------------------

WindowWidget::WindowWidget(WidgetHost* host, id self, const tk::style& s, QWidget* owner)
    : QWidget(owner, window_flags(s)),
      host_(host),
      self_(self),
      caption_(!(combined(s) & WS_POPUP)),
      fixed_(!s.empty()),
      border_((combined(s) & WS_POPUP) && (combined(s) & WS_BORDER) ? 1 : 0),
      client_(new ClientArea(host, self, this)) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  setFocusPolicy(Qt::StrongFocus);
}

void WindowWidget::place(int x, int y, int outer_width, int outer_height) {
  int inner_width = outer_width, inner_height = outer_height;
  if (caption_) {
    inner_width -= 2 * FRAME;
    inner_height -= 2 * FRAME + CAPTION;
  }
  inner_width = std::max(inner_width, 1);
  inner_height = std::max(inner_height, 1);
  if (fixed_) {
    setFixedSize(inner_width, inner_height);
  } else {
    resize(inner_width, inner_height);
  }
  QRect around;
  if (auto* owner = parentWidget()) {
    around = QRect(owner->window()->pos(), owner->window()->frameGeometry().size());
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    around = screen->availableGeometry();
  }
  if (x == CENTER) x = around.x() + (around.width() - outer_width) / 2;
  if (y == CENTER) y = around.y() + (around.height() - outer_height) / 2;
  move(x, y);
  relayout();
}

QMenuBar* WindowWidget::menu_bar() {
  if (!menu_bar_) {
    menu_bar_ = new QMenuBar(this);
    menu_bar_->setNativeMenuBar(false);
    menu_bar_->setFixedHeight(MENU_BAR);
    menu_bar_->show();
    relayout();
  }
  return menu_bar_;
}

void WindowWidget::relayout() {
  int top = border_;
  int inner_width = width() - 2 * border_;
  if (menu_bar_) {
    menu_bar_->setGeometry(border_, top, inner_width, MENU_BAR);
    top += MENU_BAR;
  }
  client_->setGeometry(border_, top, inner_width, std::max(height() - top - border_, 0));
  client_->fit_image();
}

void WindowWidget::resizeEvent(QResizeEvent*) { relayout(); }

void WindowWidget::paintEvent(QPaintEvent*) {
  if (border_ == 0) return;
  QPainter p(this);
  p.setPen(Qt::black);
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void WindowWidget::closeEvent(QCloseEvent* e) {
  // The toolkit decides: hide, refuse while another window is modal, or end the
  // program for the main window.
  e->ignore();
  host_->user_closes(self_);
}

void WindowWidget::showEvent(QShowEvent*) { host_->window_shown(self_); }

void WindowWidget::keyPressEvent(QKeyEvent* e) {
  int code = virtual_key_code(e->key());
  if (code == 0) {
    QWidget::keyPressEvent(e);
    return;
  }
  int shift = 0;
  if (e->modifiers() & Qt::ShiftModifier) shift |= 1;
  if (e->modifiers() & Qt::ControlModifier) shift |= 2;
  if (e->modifiers() & Qt::AltModifier) shift |= 4;
  e->accept();
  host_->user_event(self_, event::KeyDown, {code, shift});
}

// ---- SortedList --------------------------------------------------------------

SortedList::SortedList(WidgetHost* host, id self, QWidget* parent)
    : QListWidget(parent), host_(host), self_(self) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  connect(this, &QListWidget::itemSelectionChanged, this, [this] {
    if (!selectedItems().isEmpty()) host_->user_chooses(self_, row(selectedItems().first()));
  });
}

void SortedList::show_items(const QStringList& items, int selected) {
  QSignalBlocker quiet(this);
  bool same = count() == items.size();
  for (int i = 0; same && i < count(); ++i) same = item(i)->text() == items[i];
  if (!same) {
    clear();
    addItems(items);
  }
  if (selected >= 0 && selected < count()) {
    if (currentRow() != selected || !item(selected)->isSelected()) setCurrentRow(selected);
  } else {
    clearSelection();
  }
}

void SortedList::mousePressEvent(QMouseEvent* e) {
  QListWidgetItem* hit = itemAt(e->position().toPoint());
  int chosen_row = hit && hit->isSelected() ? row(hit) : -1;
  QListWidget::mousePressEvent(e);
  // Choosing the item that is chosen already changes no selection, yet it is a choice.
  if (chosen_row >= 0 && e->button() == Qt::LeftButton) host_->user_chooses(self_, chosen_row);
}

// ---- Keys and the built-in icon -----------------------------------------------

int virtual_key_code(int qt_key) {
  if (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) return 'A' + (qt_key - Qt::Key_A);
  if (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9) return '0' + (qt_key - Qt::Key_0);
  if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F24) return 0x70 + (qt_key - Qt::Key_F1);
  switch (qt_key) {
    case Qt::Key_Backspace:
      return 0x08;
    case Qt::Key_Tab:
      return 0x09;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return 0x0D;
    case Qt::Key_Shift:
      return 0x10;
    case Qt::Key_Control:
      return 0x11;
    case Qt::Key_Alt:
      return 0x12;
    case Qt::Key_Pause:
      return 0x13;
    case Qt::Key_CapsLock:
      return 0x14;
    case Qt::Key_Escape:
      return 0x1B;
    case Qt::Key_Space:
      return 0x20;
    case Qt::Key_PageUp:
      return 0x21;
    case Qt::Key_PageDown:
      return 0x22;
    case Qt::Key_End:
      return 0x23;
    case Qt::Key_Home:
      return 0x24;
    case Qt::Key_Left:
      return 0x25;
    case Qt::Key_Up:
      return 0x26;
    case Qt::Key_Right:
      return 0x27;
    case Qt::Key_Down:
      return 0x28;
    case Qt::Key_Insert:
      return 0x2D;
    case Qt::Key_Delete:
      return 0x2E;
    default:
      return 0;
  }
}

QIcon crate_icon() {
  QIcon icon;
  for (int size : {16, 32}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    qreal unit = size / 16.0;
    QRectF box(1 * unit, 2 * unit, 14 * unit, 12 * unit);
    p.fillRect(box, QColor(0xC8, 0x8A, 0x48));
    p.setPen(QPen(QColor(0x6B, 0x3E, 0x16), unit));
    p.drawRect(box);
    // Planks, and the brace across them that makes it a crate.
    for (int i = 1; i < 3; ++i) {
      qreal y = box.top() + i * box.height() / 3;
      p.drawLine(QPointF(box.left(), y), QPointF(box.right(), y));
    }
    p.drawLine(box.topLeft(), box.bottomRight());
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace crateroo::tk::qt
