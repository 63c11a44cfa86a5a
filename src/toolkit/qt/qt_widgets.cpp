#include "toolkit/qt/qt_widgets.h"

#include <QAction>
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
#include <QWindow>
#include <algorithm>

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

// A window with an owner is a dialog to the window system, which keeps it above its
// owner (a plain window with a parent is not marked transient for it on X11).
Qt::WindowFlags window_flags(const style& s, bool owned) {
  const Qt::WindowFlags type = owned ? Qt::Dialog : Qt::Window;
  int64_t all = combined(s);
  if (s.empty()) return type;
  if (all & WS_POPUP) return type | Qt::FramelessWindowHint;
  Qt::WindowFlags flags = type | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (all & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (all & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
  return flags;
}

}  // namespace

// ---- ClientArea: picture controls ------------------------------------------------

ClientArea::ClientArea(WidgetHost* host, id window, QWidget* parent)
    : QWidget(parent), host_(host), window_(window) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Picture controls report every move of the mouse over them.
  setMouseTracking(true);
  // A screen that grows or moves may uncover part of the window.
  auto watch = [this](QScreen* screen) {
    connect(screen, &QScreen::virtualGeometryChanged, this, &ClientArea::reveal);
  };
  for (QScreen* screen : QGuiApplication::screens()) watch(screen);
  connect(qApp, &QGuiApplication::screenAdded, this, watch);
}

QColor ClientArea::background() const { return palette().color(QPalette::Window); }

void ClientArea::add_control(id control, const QRect& geometry) {
  if (static_cast<size_t>(control) >= index_.size()) index_.resize(control + 1, kNoControl);
  index_[control] = controls_.size();
  controls_.push_back({control, geometry, QImage(), 0, true, {}});
}

void ClientArea::remove_control(id control) {
  PictureControl* c = find_control(control);
  if (c == nullptr) return;
  invalidate(c->geometry);
  if (painted(*c)) grid_remove(control, c->geometry);
  // Destroyed controls keep their place until many have gone, so that a board's
  // tiles go in a time in proportion to their number.
  *c = PictureControl{};
  index_[control] = kNoControl;
  if (++destroyed_ > 64 && destroyed_ > controls_.size() / 2) {
    std::erase_if(controls_, [](const PictureControl& gone) { return gone.self == 0; });
    destroyed_ = 0;
    for (size_t i = 0; i < controls_.size(); ++i) index_[controls_[i].self] = i;
  }
}

const PictureControl* ClientArea::control(id control) const {
  return const_cast<ClientArea*>(this)->find_control(control);
}

PictureControl* ClientArea::find_control(id control) {
  if (control <= 0 || static_cast<size_t>(control) >= index_.size()) return nullptr;
  size_t at = index_[control];
  return at == kNoControl ? nullptr : &controls_[at];
}

bool ClientArea::set_picture(id control, int handle, const QImage& picture) {
  PictureControl* c = find_control(control);
  if (c == nullptr) return false;
  const QRect was = c->geometry;
  const QRect now(was.topLeft(), picture.size());
  // The redraw gives every tile its picture again; most of them show it already.
  if (c->handle == handle && now == was && c->marks.empty()) return false;
  const bool was_painted = painted(*c);
  c->handle = handle;
  c->picture = picture;
  c->geometry = now;
  c->marks.clear();
  const bool is_painted = painted(*c);
  if (was_painted && (!is_painted || now != was)) grid_remove(control, was);
  if (is_painted && (!was_painted || now != was)) grid_add(*c);
  if (c->visible) {
    invalidate(now);
    if (was != now) invalidate(was);
  }
  return true;
}

void ClientArea::set_control_visible(id control, bool visible) {
  PictureControl* c = find_control(control);
  if (c == nullptr || c->visible == visible) return;
  if (painted(*c)) grid_remove(control, c->geometry);
  c->visible = visible;
  if (painted(*c)) grid_add(*c);
  invalidate(c->geometry);
}

void ClientArea::add_mark(PictureControl& c, mark m) {
  marked_controls_.insert(c.self);
  c.marks.push_back(std::move(m));
}

void ClientArea::invert(id control, const QRect& area) {
  PictureControl* c = find_control(control);
  if (c == nullptr || !c->visible) return;
  const QRect box = area.translated(c->geometry.topLeft()).intersected(c->geometry);
  if (box.isEmpty()) return;
  if (c->picture.isNull()) {
    // Nothing assigned yet: what it inverts is the window's background.
    c->picture = QImage(c->geometry.size(), QImage::Format_RGB32);
    c->picture.fill(background());
    grid_add(*c);
  }
  auto invert_box = std::make_shared<const figure>([box](QPainter& p) {
    p.setCompositionMode(QPainter::RasterOp_NotDestination);
    p.fillRect(box, Qt::black);
  });
  add_mark(*c, {invert_box, QRegion(box), false, {}});
  // The flash must be seen while the program pauses without handling events.
  repaint_now(box);
}

id ClientArea::control_at(QPoint at) const {
  for (auto c = controls_.rbegin(); c != controls_.rend(); ++c) {
    if (c->self != 0 && c->visible && c->geometry.contains(at)) return c->self;
  }
  return 0;
}

// ---- ClientArea: where the painted controls lie ------------------------------------

template <typename F>
void ClientArea::for_each_cell(const QRect& geometry, F f) {
  if (geometry.isEmpty() || geometry.right() < 0 || geometry.bottom() < 0) return;
  const int right = geometry.right() / kGridCell, bottom = geometry.bottom() / kGridCell;
  if (right >= kGridReach || bottom >= kGridReach) {
    f(far_);
    return;
  }
  if (right >= grid_columns_) {
    // Wider than the grid: its rows are laid out again.
    const int rows = grid_columns_ > 0 ? static_cast<int>(grid_.size()) / grid_columns_ : 0;
    std::vector<std::vector<id>> wider(static_cast<size_t>(rows) * (right + 1));
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < grid_columns_; ++x) {
        wider[static_cast<size_t>(y) * (right + 1) + x] = std::move(grid_[y * grid_columns_ + x]);
      }
    }
    grid_ = std::move(wider);
    grid_columns_ = right + 1;
  }
  if (grid_.size() < static_cast<size_t>(bottom + 1) * grid_columns_) {
    grid_.resize(static_cast<size_t>(bottom + 1) * grid_columns_);
  }
  for (int y = std::max(geometry.top(), 0) / kGridCell; y <= bottom; ++y) {
    for (int x = std::max(geometry.left(), 0) / kGridCell; x <= right; ++x) {
      f(grid_[static_cast<size_t>(y) * grid_columns_ + x]);
    }
  }
}

void ClientArea::grid_add(const PictureControl& c) {
  for_each_cell(c.geometry, [&](std::vector<id>& cell) { cell.push_back(c.self); });
}

void ClientArea::grid_remove(id control, const QRect& geometry) {
  for_each_cell(geometry, [&](std::vector<id>& cell) {
    auto it = std::find(cell.begin(), cell.end(), control);
    if (it == cell.end()) return;
    *it = cell.back();
    cell.pop_back();
  });
}

std::vector<size_t> ClientArea::painted_in(const QRegion& area) {
  std::vector<size_t> found;
  if (seen_.size() < index_.size()) seen_.resize(index_.size(), 0);
  if (++look_up_ == 0) {
    std::fill(seen_.begin(), seen_.end(), 0);
    look_up_ = 1;
  }
  auto consider = [&](const std::vector<id>& cell, const QRect& r) {
    for (id control : cell) {
      if (seen_[control] == look_up_) continue;
      const size_t at = index_[control];
      if (!controls_[at].geometry.intersects(r)) continue;
      seen_[control] = look_up_;
      found.push_back(at);
    }
  };
  const int rows = grid_columns_ > 0 ? static_cast<int>(grid_.size()) / grid_columns_ : 0;
  for (const QRect& r : area) {
    consider(far_, r);
    if (r.right() < 0 || r.bottom() < 0) continue;
    const int right = std::min(r.right() / kGridCell, grid_columns_ - 1);
    const int bottom = std::min(r.bottom() / kGridCell, rows - 1);
    for (int y = std::max(r.top(), 0) / kGridCell; y <= bottom; ++y) {
      for (int x = std::max(r.left(), 0) / kGridCell; x <= right; ++x) {
        consider(grid_[static_cast<size_t>(y) * grid_columns_ + x], r);
      }
    }
  }
  // Lowest first: a control made later paints over those it overlaps.
  std::sort(found.begin(), found.end());
  return found;
}

// ---- ClientArea: drawing --------------------------------------------------------

void ClientArea::draw(const QRect& bounds, figure paint, QString text) {
  const QRegion whole(bounds);
  if (!text.isEmpty()) {
    auto same = std::find_if(marks_.begin(), marks_.end(),
                             [&](const mark& m) { return m.text == text && m.shown == whole; });
    if (same != marks_.end()) {
      const std::shared_ptr<const figure> earlier = same->paint;
      marks_.erase(same);
      for (size_t at : painted_in(whole)) {
        std::erase_if(controls_[at].marks, [&](const mark& m) { return m.paint == earlier; });
      }
    }
  }
  auto shared = std::make_shared<const figure>(std::move(paint));
  marks_.push_back({shared, whole, true, std::move(text)});
  // A control without a picture paints nothing, and the window shows through it.
  for (size_t at : painted_in(whole)) {
    PictureControl& c = controls_[at];
    add_mark(c, {shared, QRegion(c.geometry.intersected(bounds)), true, {}});
  }
  // Drawing on a window reaches the screen at once, so a mark is seen during a pause
  // that handles no events.
  repaint_now(bounds);
}

void ClientArea::erase(const QRect& box) {
  for (mark& m : marks_) m.shown -= box;
  std::erase_if(marks_, [](const mark& m) { return m.shown.isEmpty(); });
  invalidate(box);
}

void ClientArea::forget_drawing() {
  for (const mark& m : marks_) {
    for (const QRect& r : m.shown) invalidate(r);
  }
  marks_.clear();
  for (id control : marked_controls_) {
    PictureControl* c = find_control(control);
    if (c == nullptr) continue;
    if (std::erase_if(c->marks, [](const mark& m) { return m.drawn; }) > 0) {
      invalidate(c->geometry);
    }
  }
  std::erase_if(marked_controls_, [this](id control) {
    const PictureControl* c = find_control(control);
    return c == nullptr || c->marks.empty();
  });
}

void ClientArea::invalidate(const QRect& area) {
  if (area.isEmpty()) return;
  dirty_.push_back(area);
  if (!flush_posted_) {
    flush_posted_ = true;
    QMetaObject::invokeMethod(this, &ClientArea::flush, Qt::QueuedConnection);
  }
}

void ClientArea::flush() {
  flush_posted_ = false;
  if (dirty_.empty()) return;
  // In rows from the top, left to right, a region grows by appending, which keeps the
  // hand-over in proportion to the rectangles however many tiles changed. A rectangle
  // met twice (a tile changed by several redraws) would make it unite the whole region.
  std::sort(dirty_.begin(), dirty_.end(), [](const QRect& a, const QRect& b) {
    return a.top() != b.top() ? a.top() < b.top() : a.left() < b.left();
  });
  dirty_.erase(std::unique(dirty_.begin(), dirty_.end()), dirty_.end());
  QRegion area;
  for (const QRect& r : dirty_) area += r;
  dirty_.clear();
  // A large board reaches past the screen; only what can be seen is painted now.
  const QRect seen = on_screen();
  if (!seen.contains(area.boundingRect())) {
    unseen_ += area - seen;
    area &= seen;
  }
  update(area);
}

QRect ClientArea::on_screen() const {
  const QScreen* shown_on = screen();
  if (shown_on == nullptr) return rect();
  const QRect desktop = shown_on->virtualGeometry();
  return QRect(mapFromGlobal(desktop.topLeft()), desktop.size()) & rect();
}

void ClientArea::reveal() {
  if (unseen_.isEmpty()) return;
  const QRegion now = unseen_ & on_screen();
  if (now.isEmpty()) return;
  unseen_ -= now;
  update(now);
}

void ClientArea::repaint_now(const QRect& area) {
  // Only the area: what waits for its repaint (the tiles of a redraw) is painted once,
  // when the program is back in the event loop, however many redraws asked for it.
  repaint(area);
}

void ClientArea::paintEvent(QPaintEvent* e) {
  const QRegion& region = e->region();
  const QRect bounds = region.boundingRect();
  if (!unseen_.isEmpty()) unseen_ -= region;
  QPainter p(this);
  auto paint_marks = [&](const std::vector<mark>& marks) {
    for (const mark& m : marks) {
      if (!m.shown.intersects(bounds)) continue;
      p.save();
      p.setClipRegion(m.shown);
      (*m.paint)(p);
      p.restore();
    }
  };
  // The window with what was drawn on it, then each control over it with what was
  // drawn across it: in each, a mark drawn with the inverting pen inverts what lay
  // under it as it did when it was drawn.
  p.fillRect(bounds, background());
  paint_marks(marks_);
  for (size_t at : painted_in(region)) {
    const PictureControl& c = controls_[at];
    p.drawImage(c.geometry.topLeft(), c.picture);
    paint_marks(c.marks);
  }
}

// ---- ClientArea: the mouse --------------------------------------------------------

void ClientArea::report(id control, int message, const QSinglePointEvent* e, int wheel) {
  const PictureControl* c = find_control(control);
  if (c == nullptr) return;
  QPoint at = e->position().toPoint() - c->geometry.topLeft();
  host_->user_event(control, event::Mouse,
                    {message, at.x(), at.y(), key_mask(e->buttons(), e->modifiers()), wheel});
}

void ClientArea::mousePressEvent(QMouseEvent* e) {
  e->accept();
  QPoint at = e->position().toPoint();
  // Like a widget of its own, the control under the first button pressed gets every
  // mouse message until the last button is released.
  if (e->buttons() == e->button()) pressed_on_ = control_at(at);
  if (e->button() == Qt::LeftButton) {
    click_.press(at);
    if (pressed_on_ != 0) report(pressed_on_, WM_LBUTTONDOWN, e);
  } else if (e->button() == Qt::RightButton && pressed_on_ != 0) {
    report(pressed_on_, WM_RBUTTONDOWN, e);
  }
}

void ClientArea::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  const id control = pressed_on_;
  if (e->buttons() == Qt::NoButton) pressed_on_ = 0;
  if (e->button() == Qt::LeftButton) {
    bool click = click_.release(e->position().toPoint());
    if (control != 0) {
      report(control, WM_LBUTTONUP, e);
      if (click) host_->user_event(control, event::Click, {});
    } else if (click) {
      host_->user_event(window_, event::Click, {});
    }
  } else if (e->button() == Qt::RightButton && control != 0) {
    report(control, WM_RBUTTONUP, e);
  }
}

void ClientArea::mouseDoubleClickEvent(QMouseEvent* e) {
  e->accept();
  QPoint at = e->position().toPoint();
  if (e->buttons() == e->button()) pressed_on_ = control_at(at);
  if (e->button() == Qt::LeftButton) click_.press(at);
  if (pressed_on_ == 0) return;
  if (e->button() == Qt::LeftButton) {
    report(pressed_on_, WM_LBUTTONDBLCLK, e);
  } else if (e->button() == Qt::RightButton) {
    report(pressed_on_, WM_RBUTTONDBLCLK, e);
  }
}

void ClientArea::mouseMoveEvent(QMouseEvent* e) {
  e->accept();
  id control = e->buttons() != Qt::NoButton ? pressed_on_ : control_at(e->position().toPoint());
  if (control != 0) report(control, WM_MOUSEMOVE, e);
}

void ClientArea::wheelEvent(QWheelEvent* e) {
  id control = control_at(e->position().toPoint());
  if (control == 0) {
    e->ignore();
    return;
  }
  e->accept();
  report(control, WM_MOUSEWHEEL, e, e->angleDelta().y() / 120);
}

// ---- WindowWidget ------------------------------------------------------------

WindowWidget::WindowWidget(WidgetHost* host, id self, const tk::style& s, QWidget* owner)
    : QWidget(owner, window_flags(s, owner != nullptr)),
      host_(host),
      self_(self),
      caption_(!(combined(s) & WS_POPUP)),
      fixed_(!s.empty()),
      border_((combined(s) & WS_POPUP) && (combined(s) & WS_BORDER) ? 1 : 0),
      client_(new ClientArea(host, self, this)) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  setFocusPolicy(Qt::StrongFocus);
  // The background the client area paints, whatever the desktop's theme.
  client_->setPalette(light_palette());
}

void WindowWidget::place(int x, int y, int outer_width, int outer_height) {
  int inner_width = outer_width, inner_height = outer_height;
  if (caption_) {
    inner_width -= 2 * FRAME;
    inner_height -= 2 * FRAME + CAPTION;
  }
  given_ = QSize(std::max(inner_width, 1), std::max(inner_height, 1));
  fit_contents();
  QRect around;
  if (auto* owner = parentWidget()) {
    around = QRect(owner->window()->pos(), owner->window()->frameGeometry().size());
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    around = screen->availableGeometry();
  }
  if (x == CENTER) x = around.x() + (around.width() - outer_width) / 2;
  if (y == CENTER) y = around.y() + (around.height() - outer_height) / 2;
  move(x, y);
}

void WindowWidget::fit_contents() {
  QSize wanted = given_;
  if (caption_) {
    int top = menu_bar_ ? MENU_BAR : 0;
    wanted = wanted.expandedTo(QSize(std::max(held_.width(), menus_width_), top + held_.height()));
  }
  if (fixed_) {
    if (minimumSize() != wanted || maximumSize() != wanted) setFixedSize(wanted);
  } else if (size() != wanted) {
    resize(wanted);
  }
  relayout();
}

void WindowWidget::hold(const QRect& area) {
  QSize reach(area.x() + area.width() + border_, area.y() + area.height() + border_);
  if (reach.width() <= held_.width() && reach.height() <= held_.height()) return;
  held_ = held_.expandedTo(reach);
  fit_contents();
}

void WindowWidget::menus_changed() {
  if (menu_bar_ == nullptr) return;
  // The window's own bar, while narrower than its menus, measures only those it shows
  // and puts the rest behind an arrow; a bar of its own lays every menu out in a row.
  QMenuBar measure;
  measure.setNativeMenuBar(false);
  measure.setFont(menu_bar_->font());
  for (QAction* menu : menu_bar_->actions()) {
    if (menu->isVisible()) measure.addAction(menu->text());
  }
  menus_width_ = measure.sizeHint().width();
  fit_contents();
}

QMenuBar* WindowWidget::menu_bar() {
  if (!menu_bar_) {
    menu_bar_ = new QMenuBar(this);
    menu_bar_->setNativeMenuBar(false);
    menu_bar_->setFixedHeight(MENU_BAR);
    menu_bar_->show();
    fit_contents();
  }
  return menu_bar_;
}

QRect WindowWidget::outer_geometry() const {
  QRect frame = frameGeometry();
  if (frame.size() != size() || !caption_) return frame;
  return QRect(pos(), size() + QSize(2 * FRAME, 2 * FRAME + CAPTION));
}

void WindowWidget::bring_on_screen(bool centre_x, bool centre_y) {
  QRect outer = outer_geometry();
  auto* owner = dynamic_cast<WindowWidget*>(parentWidget());
  if (owner != nullptr && (centre_x || centre_y)) {
    QRect around = owner->outer_geometry();
    if (centre_x) outer.moveLeft(around.x() + (around.width() - outer.width()) / 2);
    if (centre_y) outer.moveTop(around.y() + (around.height() - outer.height()) / 2);
  }
  QScreen* screen = QGuiApplication::screenAt(outer.center());
  if (screen == nullptr && owner != nullptr) screen = owner->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    QRect room = screen->availableGeometry();
    // A window larger than the screen keeps its place: no position shows all of it.
    if (outer.width() <= room.width()) {
      outer.moveLeft(std::clamp(outer.left(), room.left(), room.right() + 1 - outer.width()));
    }
    if (outer.height() <= room.height()) {
      outer.moveTop(std::clamp(outer.top(), room.top(), room.bottom() + 1 - outer.height()));
    }
  }
  if (outer.topLeft() != pos()) move(outer.topLeft());
}

void WindowWidget::show_where_placed() {
  // Made afresh, it is made at its size and place.
  if (!shown_before_ && windowHandle() != nullptr && windowHandle()->handle() != nullptr) {
    windowHandle()->destroy();
  }
  show();
}

void WindowWidget::relayout() {
  int top = border_;
  int inner_width = width() - 2 * border_;
  if (menu_bar_) {
    menu_bar_->setGeometry(border_, top, inner_width, MENU_BAR);
    top += MENU_BAR;
  }
  client_->setGeometry(border_, top, inner_width, std::max(height() - top - border_, 0));
}

void WindowWidget::resizeEvent(QResizeEvent*) { relayout(); }

void WindowWidget::moveEvent(QMoveEvent*) { client_->reveal(); }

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

void WindowWidget::showEvent(QShowEvent*) {
  shown_before_ = true;
  // Qt makes a dialog transient for its owner when the owner is in the window system
  // already; one shown before its owner ever was is given it once the owner is.
  auto own = [](WindowWidget* w) {
    QWindow* owner = w->parentWidget() ? w->parentWidget()->window()->windowHandle() : nullptr;
    if (owner != nullptr && w->windowHandle() != nullptr &&
        w->windowHandle()->transientParent() != owner) {
      w->windowHandle()->setTransientParent(owner);
    }
  };
  own(this);
  for (auto* owned : findChildren<WindowWidget*>(Qt::FindDirectChildrenOnly)) own(owned);
  host_->window_shown(self_);
}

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
  if (e->button() != Qt::LeftButton) {
    e->accept();
    return;
  }
  QListWidgetItem* hit = itemAt(e->position().toPoint());
  int chosen_row = hit && hit->isSelected() ? row(hit) : -1;
  QListWidget::mousePressEvent(e);
  // Choosing the item that is chosen already changes no selection, yet it is a choice.
  if (chosen_row >= 0) host_->user_chooses(self_, chosen_row);
}

void SortedList::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    e->accept();
    return;
  }
  QListWidget::mouseReleaseEvent(e);
}

void SortedList::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    e->accept();
    return;
  }
  QListWidget::mouseDoubleClickEvent(e);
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

QPalette light_palette() {
  // The colours of the classic desktop: control faces light grey, fields white, text
  // black, selections blue. Black on the face is 18 : 1, the game's dark red 9.6 : 1.
  const QColor face(240, 240, 240), field(Qt::white), text(Qt::black), grey(109, 109, 109);
  QPalette p(text, face, Qt::white, QColor(160, 160, 160), QColor(200, 200, 200), text, Qt::white,
             field, face);
  p.setColor(QPalette::Highlight, QColor(0, 120, 215));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::ToolTipBase, QColor(255, 255, 225));
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, grey);
  p.setColor(QPalette::Link, QColor(0, 102, 204));
  p.setColor(QPalette::AlternateBase, QColor(247, 247, 247));
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, grey);
  }
  return p;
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
