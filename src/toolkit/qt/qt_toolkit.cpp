#include "toolkit/qt/qt_toolkit.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStaticText>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <thread>

namespace crateroo::tk::qt {

namespace {

// QApplication keeps references to these for its whole life.
int app_argc = 1;
char app_name[] = "crateroo";
char* app_argv[] = {app_name, nullptr};

QColor to_color(int bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

// The picture's own pixels shown as they are, not copied: the image keeps them while it
// or any copy of it lives. Null for a picture without pixels.
QImage to_image(const bitmap& b) {
  if (!b.pixels || b.pixels->size() != static_cast<size_t>(b.width) * b.height) return QImage();
  auto* keep = new std::shared_ptr<const picture_pixels>(b.pixels);
  QImage image(
      reinterpret_cast<const uchar*>(b.pixels->data()), b.width, b.height,
      static_cast<qsizetype>(b.width) * 4, QImage::Format_RGB32,
      [](void* held) { delete static_cast<std::shared_ptr<const picture_pixels>*>(held); }, keep);
  if (image.isNull()) delete keep;  // the image never took it
  return image;
}

// False when the picture is too large or Qt cannot convert it.
bool from_image(const QImage& image, const std::string& path, bitmap& b) {
  if (int64_t{image.width()} * image.height() > MAX_PICTURE_PIXELS) return false;
  QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  if (rgb.isNull()) return false;
  b.width = rgb.width();
  b.height = rgb.height();
  b.path = path;
  auto pixels = std::make_shared<picture_pixels>();
  pixels->reserve(static_cast<size_t>(b.width) * b.height);
  for (int y = 0; y < b.height; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < b.width; ++x) pixels->push_back(0xFF000000u | line[x]);
  }
  b.pixels = std::move(pixels);
  return true;
}

// A rectangle given by its corners: the right and bottom edges are outside it.
QRect from_corners(int left, int top, int right, int bottom) {
  return QRect(QPoint(std::min(left, right), std::min(top, bottom)),
               QPoint(std::max(left, right) - 1, std::max(top, bottom) - 1));
}

// The pen of a window's drawing attributes. R2_NOT inverts what lies under the
// line, so the same mark drawn twice leaves the pixels as they were.
void use_pen(QPainter& p, const drawing_attributes& draw) {
  QPen pen(to_color(draw.color));
  pen.setWidth(std::max(draw.width, 1));
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  p.setRenderHint(QPainter::Antialiasing, false);
  if (draw.raster_op == R2_NOT) p.setCompositionMode(QPainter::RasterOp_NotDestination);
}

// The window system draws a box's title beside its buttons, mostly in bold; a box
// narrower than its title and those buttons cuts the title short. Called once the box
// is complete: setting its icon lays it out anew.
void leave_room_for_title(QMessageBox& box) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (grid == nullptr) return;
  QFont title_font = QApplication::font("QMdiSubWindowTitleBar");
  title_font.setBold(true);
  QMargins margins = grid->contentsMargins();
  int wanted = QFontMetrics(title_font).horizontalAdvance(box.windowTitle()) + 100 -
               margins.left() - margins.right();
  grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                grid->rowCount(), 0, 1, grid->columnCount());
}

// Longer than any line of the game's own: only a name or a path the player gave comes near.
// The box's label lays such a line out afresh at each of the widths it tries while the box
// settles its size, which for a name as long as the name field takes is well over 100 ms,
// and it grows taller than the screen, its buttons out of sight.
constexpr qsizetype LONGEST_LABEL_LINE = 4096;

bool has_line_longer_than(const QString& text, qsizetype limit) {
  for (qsizetype start = 0; start <= text.size();) {
    qsizetype end = text.indexOf('\n', start);
    if (end < 0) end = text.size();
    if (end - start > limit) return true;
    start = end + 1;
  }
  return false;
}

// The whole text of the box, read-only and scrolling, in place of the box's label: laid out
// once for one width, it keeps the box within half the screen each way.
void show_text_in_view(QMessageBox& box) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  if (grid == nullptr || label == nullptr || grid->indexOf(label) < 0) return;
  int row = 0, column = 0, rows = 0, columns = 0;
  grid->getItemPosition(grid->indexOf(label), &row, &column, &rows, &columns);
  auto* view = new QPlainTextEdit(&box);
  view->setReadOnly(true);
  view->setFrameShape(QFrame::NoFrame);
  view->setFocusPolicy(Qt::ClickFocus);
  view->setWordWrapMode(QTextOption::WrapAnywhere);
  view->setFont(label->font());
  QPalette palette = view->palette();
  palette.setBrush(QPalette::Base, palette.brush(QPalette::Window));
  view->setPalette(palette);
  view->setPlainText(box.text());
  const QSize screen = box.screen()->availableGeometry().size();
  const QFontMetrics metrics(view->font());
  view->setFixedSize(
      std::min(metrics.averageCharWidth() * 80 + view->verticalScrollBar()->sizeHint().width(),
               screen.width() / 2),
      std::min(metrics.lineSpacing() * 20, screen.height() / 2));
  label->hide();
  grid->addWidget(view, row, column, rows, columns);
}

QStringList name_filters(const std::vector<file_filter>& filters) {
  QStringList list;
  for (const file_filter& f : filters) {
    QString patterns = to_qt(f.pattern);
    patterns.replace(';', ' ');
    list << to_qt(f.description) + " (" + patterns + ")";
  }
  return list;
}

}  // namespace

QtToolkit::QtToolkit() {
  if (QApplication::instance() == nullptr) {
    own_app_ = std::make_unique<QApplication>(app_argc, app_argv);
  }
  // Windows are hidden and shown, never closed by Qt; the end is the main window's.
  QApplication::setQuitOnLastWindowClosed(false);
  font_ = QFont(QStringLiteral("Sans Serif"));
  font_.setStyleHint(QFont::SansSerif);
  font_.setPointSize(8);
  // The status texts and check box captions were laid out for a narrow 8-point face.
  font_.setStretch(QFont::SemiCondensed);
  default_icon_ = crate_icon();
}

QtToolkit::~QtToolkit() {
  release_all();
  for (auto& [object, shown] : objects_shown_) {
    if (shown && dynamic_cast<WindowWidget*>(shown.data()) && !shown->parent()) delete shown;
  }
  objects_shown_.clear();
}

int QtToolkit::exec_box(QDialog& box) {
  struct open_box {
    QtToolkit& tk;
    explicit open_box(QtToolkit& t) : tk(t) { ++tk.boxes_open_; }
    ~open_box() {
      if (--tk.boxes_open_ > 0) return;
      for (const QPointer<QObject>& shown : tk.retired_) {
        if (shown) shown->deleteLater();
      }
      tk.retired_.clear();
    }
  } open(*this);
  return box.exec();
}

void QtToolkit::retire(QObject* shown) {
  // Handlers keep running while a box is open (a timer tick, a repaint), and the
  // box's own loop would delete what they destroy at once: the box's owner, with the
  // box in it, or the control whose event opened the box, in the middle of it.
  if (boxes_open_ > 0) {
    retired_.emplace_back(shown);
  } else {
    shown->deleteLater();
  }
}

void QtToolkit::release_all() {
  for (auto& [key, timer] : qt_timers_) timer->stop();
  qt_timers_.clear();
  sound_.reset();
  pictures_.clear();
  // Widgets of destroyed objects go once control is back in an event loop; the
  // loop has ended, so they go now.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QObject* QtToolkit::qt_object(id object) const {
  auto it = objects_shown_.find(object);
  return it == objects_shown_.end() ? nullptr : it->second.data();
}

WindowWidget* QtToolkit::window_widget(id window) const {
  return dynamic_cast<WindowWidget*>(qt_object(window));
}

ClientArea* QtToolkit::client_area(id window) const {
  WindowWidget* w = window_widget(window);
  return w ? w->client() : nullptr;
}

ClientArea* QtToolkit::picture_area(id control) const {
  if (control <= 0 || static_cast<size_t>(control) >= picture_areas_.size()) return nullptr;
  return picture_areas_[control];
}

const PictureControl* QtToolkit::picture_control(id control) const {
  ClientArea* area = picture_area(control);
  return area ? area->control(control) : nullptr;
}

QWidget* QtToolkit::control_parent(id parent) const {
  if (WindowWidget* w = window_widget(window_of(parent))) return w->client();
  return nullptr;
}

QWidget* QtToolkit::active_owner() const {
  QWidget* active = QApplication::activeWindow();
  if (active != nullptr && !qobject_cast<QDialog*>(active)) return active;
  if (WindowWidget* modal = window_widget(modal_window())) return modal;
  if (WindowWidget* main = window_widget(main_window()); main && main->isVisible()) return main;
  return nullptr;
}

const QImage& QtToolkit::picture(int handle) {
  static const QImage none;
  auto it = pictures_.find(handle);
  return it == pictures_.end() ? none : it->second;
}

bool QtToolkit::on_picture_loaded(int handle, const bitmap& picture) {
  // The image reads the core's pixels, so a picture is held once, and a picture loaded
  // again from the same file shares them. Made now rather than when first shown, so that
  // a picture Qt cannot show is one that failed to load, with the warning.
  QImage image = to_image(picture);
  if (image.isNull()) return false;
  pictures_[handle] = std::move(image);
  return true;
}

// ---- Objects -----------------------------------------------------------------

void QtToolkit::on_created(const object_record& r) {
  QString caption = to_qt(r.caption);
  QObject* made = nullptr;
  id self = r.self;
  switch (r.kind) {
    case object_kind::WINDOW: {
      auto* w = new WindowWidget(this, self, r.styles, window_widget(r.parent));
      w->setWindowTitle(caption);
      w->setFont(font_);
      w->setWindowIcon(default_icon_);
      w->place(r.x, r.y, r.width, r.height);
      made = w;
      break;
    }
    case object_kind::MENU: {
      WindowWidget* w = window_widget(r.parent);
      auto* upper = qobject_cast<QMenu*>(qt_object(r.parent));
      if (w != nullptr) {
        made = w->menu_bar()->addMenu(caption);
        w->menus_changed();
      } else if (upper != nullptr) {
        made = upper->addMenu(caption);
      }
      break;
    }
    case object_kind::MENUITEM: {
      if (auto* menu = qobject_cast<QMenu*>(qt_object(r.parent))) {
        QAction* action = menu->addAction(caption);
        QObject::connect(action, &QAction::triggered, action,
                         [this, self] { user_event(self, event::Click, {}); });
        made = action;
      }
      break;
    }
    default: {
      QWidget* parent = control_parent(r.parent);
      if (parent == nullptr) break;
      QWidget* control = nullptr;
      switch (r.kind) {
        case object_kind::CHECKBOX: {
          auto* box = new QCheckBox(caption, parent);
          // A 13-pixel box and a small gap, so "Demo" fits in its 50 pixels.
          box->setStyleSheet(
              "QCheckBox { spacing: 3px; } QCheckBox::indicator { width: 13px; height: 13px; }");
          // A widget with a style sheet takes no palette from its parent by itself.
          box->setPalette(parent->palette());
          // Qt has toggled the mark already; the core toggles its own and fires Click.
          QObject::connect(box, &QCheckBox::clicked, box, [this, self] {
            if (accepts_user_input(self)) toggle_check_box(self);
          });
          control = box;
          break;
        }
        case object_kind::SORTEDLIST:
          control = new SortedList(this, self, parent);
          break;
        case object_kind::EDITTEXT: {
          auto* edit = new QLineEdit(caption, parent);
          QObject::connect(edit, &QLineEdit::textEdited, edit, [this, self](const QString& text) {
            edit_text_changed(self, from_qt(text));
          });
          control = edit;
          break;
        }
        case object_kind::BUTTON: {
          auto* button = new QPushButton(caption, parent);
          QObject::connect(button, &QPushButton::clicked, button,
                           [this, self] { user_event(self, event::Click, {}); });
          control = button;
          break;
        }
        case object_kind::BITMAP:
          // Painted by its window, which makes a large board cost in proportion to its cells.
          if (auto* area = dynamic_cast<ClientArea*>(parent)) {
            area->add_control(self, QRect(r.x, r.y, std::max(r.width, 0), std::max(r.height, 0)));
            if (static_cast<size_t>(self) >= picture_areas_.size()) picture_areas_.resize(self + 1);
            picture_areas_[self] = area;
          }
          break;
        default:
          break;
      }
      if (control != nullptr) {
        control->setFont(font_);
        control->setGeometry(r.x, r.y, std::max(r.width, 0), std::max(r.height, 0));
        control->show();
        // A picture control shows nothing, whatever its size, until it has a picture.
        if (r.kind != object_kind::BITMAP) {
          if (WindowWidget* w = window_widget(window_of(r.parent))) w->hold(control->geometry());
        }
      }
      made = control;
      break;
    }
  }
  if (made != nullptr) objects_shown_[self] = made;
}

void QtToolkit::on_destroyed(const object_record& r) {
  if (ClientArea* area = picture_area(r.self)) {
    area->remove_control(r.self);
    picture_areas_[r.self] = nullptr;
  }
  auto it = objects_shown_.find(r.self);
  if (it != objects_shown_.end()) {
    if (QObject* shown = it->second.data()) {
      if (auto* w = qobject_cast<QWidget*>(shown)) w->hide();
      if (auto* action = qobject_cast<QAction*>(shown)) action->setVisible(false);
      if (auto* menu = qobject_cast<QMenu*>(shown)) menu->menuAction()->setVisible(false);
      // The object may be the one whose event is being handled right now.
      retire(shown);
    }
    objects_shown_.erase(it);
  }
  if (r.self == main_window() && loop_ != nullptr) loop_->exit(0);
}

void QtToolkit::on_window_opened(const object_record& r, bool) { show_later(r.self, true); }

void QtToolkit::on_visibility_changed(const object_record& r) {
  if (r.kind == object_kind::WINDOW) {
    if (r.visible) {
      show_later(r.self, false);
    } else if (WindowWidget* w = window_widget(r.self)) {
      w->hide();
    }
    return;
  }
  if (auto* w = widget(r.self)) w->setVisible(r.visible);
  if (ClientArea* area = picture_area(r.self)) area->set_control_visible(r.self, r.visible);
}

// A window goes on screen once what showed it has finished, with the size that its
// pictures, assigned in the meantime, give it: a window that grew after it was shown
// would be moved by the window system.
void QtToolkit::show_later(id window, bool opened) {
  auto same = std::find_if(shows_.begin(), shows_.end(),
                           [&](const pending_show& s) { return s.window == window; });
  if (same != shows_.end()) {
    same->opened |= opened;
  } else {
    shows_.push_back({window, opened});
  }
  if (shows_posted_) return;
  shows_posted_ = true;
  QMetaObject::invokeMethod(
      &posts_, [this] { show_pending(); }, Qt::QueuedConnection);
}

void QtToolkit::show_pending() {
  shows_posted_ = false;
  const std::vector<pending_show> shows = std::move(shows_);
  shows_.clear();
  for (const pending_show& s : shows) {
    const object_record* r = live(s.window);
    WindowWidget* w = window_widget(s.window);
    if (r == nullptr || !r->visible || w == nullptr) continue;
    // Centred on the owner as it is now, grown perhaps, and never partly off the screen:
    // a small main window would put a larger dialog's edges there.
    if (s.opened || !w->shown_before()) {
      w->bring_on_screen(s.opened && r->requested_x == CENTER,
                         s.opened && r->requested_y == CENTER);
    }
    if (is_modal(s.window) && w->windowModality() != Qt::ApplicationModal) {
      w->hide();  // modality changes only while hidden
      w->setWindowModality(Qt::ApplicationModal);
    }
    w->show_where_placed();
    if (s.opened) {
      w->raise();
      w->activateWindow();
    }
  }
}

void QtToolkit::on_modal_ended(const object_record& r) {
  WindowWidget* w = window_widget(r.self);
  if (w == nullptr || w->windowModality() == Qt::NonModal) return;
  bool shown = w->isVisible();
  w->hide();
  w->setWindowModality(Qt::NonModal);
  if (shown && r.visible && !r.destroyed) w->show();
}

void QtToolkit::on_close_refused(const object_record&) { QApplication::beep(); }

void QtToolkit::on_caption_changed(const object_record& r) {
  QString text = to_qt(r.caption);
  QObject* shown = qt_object(r.self);
  if (auto* w = dynamic_cast<WindowWidget*>(shown)) {
    w->setWindowTitle(text);
  } else if (auto* edit = qobject_cast<QLineEdit*>(shown)) {
    if (edit->text() != text) edit->setText(text);
  } else if (auto* button = qobject_cast<QAbstractButton*>(shown)) {
    button->setText(text);
  } else if (auto* menu = qobject_cast<QMenu*>(shown)) {
    menu->setTitle(text);
  } else if (auto* action = qobject_cast<QAction*>(shown)) {
    action->setText(text);
  }
}

void QtToolkit::on_check_changed(const object_record& r) {
  if (auto* box = qobject_cast<QCheckBox*>(qt_object(r.self))) {
    QSignalBlocker quiet(box);
    box->setChecked(r.checked != 0);
  }
}

void QtToolkit::on_list_changed(const object_record& r) {
  if (auto* list = dynamic_cast<SortedList*>(qt_object(r.self))) {
    QStringList items;
    for (const std::string& item : r.items) items << to_qt(item);
    list->show_items(items, r.selected);
  }
}

void QtToolkit::on_picture_assigned(const object_record& r) {
  ClientArea* area = picture_area(r.self);
  // Most tiles of a redraw show their picture already; they cost no more than that.
  if (area == nullptr || !area->set_picture(r.self, r.picture, picture(r.picture))) return;
  // A picture control takes its picture's size, which its window may need to grow for.
  if (auto* w = dynamic_cast<WindowWidget*>(area->parentWidget())) {
    w->hold(QRect(r.x, r.y, r.width, r.height));
  }
}

void QtToolkit::on_icon_assigned(const object_record& r) {
  WindowWidget* w = window_widget(r.self);
  if (w == nullptr) return;
  const bitmap* icon = find_icon(r.icon);
  w->setWindowIcon(icon ? QIcon(QPixmap::fromImage(to_image(*icon))) : default_icon_);
}

// ---- Drawing on a window and the controls it crosses ------------------------------

namespace {

// The pixels a stroke may touch: its end points' box widened by the pen.
QRect stroke_bounds(QRect box, const drawing_attributes& draw) {
  int margin = std::max(draw.width, 1);
  return box.normalized().adjusted(-margin, -margin, margin, margin);
}

// Texts are laid out at 96 dots per inch, the resolution of an image, whatever the
// screen's, as the status line was designed for.
const QImage& text_layout_device() {
  static const QImage device(1, 1, QImage::Format_RGB32);
  return device;
}

}  // namespace

// Windows do not clip their children, so what is drawn on a window also lands on the
// picture controls it crosses, until they are given their pictures again. It reaches
// the screen at once, so it is seen during a pause that handles no events.
void QtToolkit::on_draw_text(const object_record& window, int x, int y, std::string_view text) {
  ClientArea* area = client_area(window.self);
  if (area == nullptr) return;
  QFont font = font_;
  const int dpi = area->logicalDpiY();
  if (dpi > 0 && dpi != text_layout_device().logicalDpiY()) {
    font.setPointSizeF(font.pointSizeF() * text_layout_device().logicalDpiY() / dpi);
  }
  const laid_out_text& laid_out = lay_out(text, font);
  const QRect box = laid_out.box.translated(x, y);
  const bool opaque = window.draw.background_mode == OPAQUE;
  const QColor color = to_color(window.draw.color);
  // The same text in the same font and colour at the same place is the same figure.
  QString same = laid_out.shown;
  same += QChar(0) + font.key() + QChar(0) + color.name() + (opaque ? u'o' : u't') +
          QString::number(x) + u',' + QString::number(y);
  area->draw(
      box,
      [=, shown = laid_out.shown, fixed = laid_out.fixed](QPainter& p) {
        p.setFont(font);
        if (opaque) p.fillRect(box, Qt::white);
        p.setPen(color);
        if (fixed) {
          p.drawStaticText(box.topLeft(), *fixed);
        } else {
          p.drawText(box, Qt::AlignLeft | Qt::AlignTop, shown);
        }
      },
      std::move(same));
}

const QtToolkit::laid_out_text& QtToolkit::lay_out(std::string_view text, const QFont& font) {
  // The status texts come back at every redraw, most of them unchanged.
  std::string key(text);
  key += '\0';
  key += std::to_string(font.pointSizeF());
  auto it = texts_laid_out_.find(key);
  if (it != texts_laid_out_.end()) return it->second;
  if (texts_laid_out_.size() >= 64) texts_laid_out_.clear();
  laid_out_text& made = texts_laid_out_[key];
  made.shown = to_qt(text);
  const int flags = Qt::AlignLeft | Qt::AlignTop;
  made.box = QFontMetrics(font_, &text_layout_device()).boundingRect(QRect(), flags, made.shown);
  // Laid out once, as the text is painted again wherever what lies under it is
  // repainted; a laid-out text breaks lines and tabs its own way, so such a text is
  // laid out at each painting.
  if (std::none_of(text.begin(), text.end(), [](char c) { return c >= 0 && c < ' '; })) {
    made.fixed = std::make_shared<QStaticText>(made.shown);
    made.fixed->setTextFormat(Qt::PlainText);
    made.fixed->setPerformanceHint(QStaticText::AggressiveCaching);
    made.fixed->prepare(QTransform(), font);
  }
  return made;
}

void QtToolkit::on_erase(const object_record& window, int left, int top, int right, int bottom) {
  ClientArea* area = client_area(window.self);
  if (area == nullptr) return;
  // The window's Paint runs next and paints it afresh: nothing drawn on it before stays,
  // as a mark is not kept past the next repaint of what lies under it.
  if (!painting(window.self)) area->forget_drawing();
  area->erase(from_corners(left, top, right, bottom));
}

void QtToolkit::on_line(const object_record& window, int x1, int y1, int x2, int y2) {
  ClientArea* area = client_area(window.self);
  if (area == nullptr) return;
  const drawing_attributes draw = window.draw;
  area->draw(stroke_bounds(QRect(QPoint(x1, y1), QPoint(x2, y2)), draw), [=](QPainter& p) {
    use_pen(p, draw);
    p.drawLine(x1, y1, x2, y2);
  });
}

void QtToolkit::on_rectangle(const object_record& window, bool filled, int x1, int y1, int x2,
                             int y2) {
  ClientArea* area = client_area(window.self);
  if (area == nullptr) return;
  const QRect box = from_corners(x1, y1, x2, y2);
  const drawing_attributes draw = window.draw;
  area->draw(stroke_bounds(box, draw), [=](QPainter& p) {
    use_pen(p, draw);
    p.setBrush(filled ? QBrush(to_color(draw.color)) : QBrush(Qt::NoBrush));
    p.drawRect(box);
  });
}

void QtToolkit::on_blit(const object_record& destination, int dx, int dy, id, int, int, int width,
                        int height, int rop) {
  if (rop != DSTINVERT) return;
  const QRect box(dx, dy, width, height);
  if (ClientArea* area = picture_area(destination.self)) {
    area->invert(destination.self, box);
  } else if (ClientArea* client = client_area(destination.self)) {
    client->draw(box, [box](QPainter& p) {
      p.setCompositionMode(QPainter::RasterOp_NotDestination);
      p.fillRect(box, Qt::black);
    });
  }
}

// ---- Sounds, timers, pauses and the shell ----------------------------------------

void QtToolkit::on_sound_started(std::string_view, const std::string& native) {
  if (!sound_) sound_ = std::make_unique<SoundPlayer>();
  sound_->play(to_qt(native));
}

void QtToolkit::on_sound_stopped() {
  if (sound_) sound_->stop();
}

void QtToolkit::on_timer_started(id window, int timer, int milliseconds) {
  auto& slot = qt_timers_[{window, timer}];
  if (!slot) {
    slot = std::make_unique<QTimer>();
    QObject::connect(slot.get(), &QTimer::timeout, slot.get(),
                     [this, window, timer] { dispatch(window, event::Timer, {timer}); });
  }
  slot->start(std::max(milliseconds, 0));
}

void QtToolkit::on_timer_stopped(id window, int timer) {
  // Stopped, not deleted: the handler that stops it may be running from its signal.
  auto it = qt_timers_.find({window, timer});
  if (it != qt_timers_.end()) it->second->stop();
}

void QtToolkit::on_pause(int milliseconds) {
  if (pause_hook_) {
    pause_hook_(milliseconds);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(milliseconds, 0)));
  }
}

void QtToolkit::on_shell_open(std::string_view, const std::string& native_file) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(to_qt(native_file)).absoluteFilePath()));
}

warning_choice QtToolkit::on_warning(const std::string& message) {
  QMessageBox box(active_owner());
  box.setIcon(QMessageBox::Warning);
  box.setWindowTitle(QStringLiteral("Warning"));
  box.setTextFormat(Qt::PlainText);
  box.setText(to_qt(message));
  QPushButton* go_on = box.addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
  QPushButton* quiet =
      box.addButton(QStringLiteral("Continue, no more picture warnings"), QMessageBox::AcceptRole);
  box.addButton(QStringLiteral("End the program"), QMessageBox::DestructiveRole);
  box.setDefaultButton(go_on);
  box.setEscapeButton(go_on);
  leave_room_for_title(box);
  exec_box(box);
  if (box.clickedButton() == go_on) return warning_choice::go_on;
  if (box.clickedButton() == quiet) return warning_choice::go_on_and_stop_warning;
  return warning_choice::end_program;
}

int QtToolkit::load_icon(const std::string& native_file, int) {
  QImageReader reader(to_qt(native_file));
  QSize size = reader.size();
  if (size.isValid() && int64_t{size.width()} * size.height() > MAX_PICTURE_PIXELS) return 0;
  QImage image = reader.read();
  bitmap b;
  if (image.isNull() || !from_image(image, native_file, b)) return 0;
  return add_icon(std::move(b));
}

// ---- What the user does ------------------------------------------------------------

void QtToolkit::user_event(id object, event ev, const params& p) {
  if (accepts_user_input(object)) dispatch(object, ev, p);
}

void QtToolkit::user_closes(id window) { close_from_title_bar(window); }

void QtToolkit::user_chooses(id list, int row) {
  if (accepts_user_input(list)) choose_list_item(list, row);
}

void QtToolkit::window_shown(id window) {
  WindowWidget* w = window_widget(window);
  if (w == nullptr) return;
  // Like a paint message, this comes after what showed the window has finished.
  QTimer::singleShot(0, w, [this, window] {
    ClientArea* area = client_area(window);
    if (area != nullptr && area->isVisible() && !painting(window)) {
      // The window is painted afresh: nothing drawn on it before stays.
      area->forget_drawing();
      dispatch(window, event::Paint, {0, 0, area->width(), area->height()});
    }
  });
}

// ---- The event loop, message boxes and file dialogs -----------------------------------

void QtToolkit::WinMain(id main, int mode) {
  set_main_window(main);
  openWindow(main, mode);
  if (live(main) != nullptr) {
    QEventLoop loop;
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
  }
  release_all();
}

int QtToolkit::show_message_box(std::string_view text, std::string_view title, int style) {
  QMessageBox box(active_owner());
  box.setTextFormat(Qt::PlainText);
  box.setText(to_qt(text));
  box.setWindowTitle(to_qt(title));
  switch (style & 0xF0) {
    case MB_ICONHAND:
      box.setIcon(QMessageBox::Critical);
      break;
    case MB_ICONQUESTION:
      box.setIcon(QMessageBox::Question);
      break;
    case MB_ICONEXCLAMATION:
      box.setIcon(QMessageBox::Warning);
      break;
    case MB_ICONINFORMATION:
      box.setIcon(QMessageBox::Information);
      break;
    default:
      break;
  }
  if ((style & 0x0F) == MB_OKCANCEL) {
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
  }
  if (has_line_longer_than(box.text(), LONGEST_LABEL_LINE)) show_text_in_view(box);
  leave_room_for_title(box);
  exec_box(box);
  return box.clickedButton() == box.button(QMessageBox::Cancel) ? IDCANCEL : IDOK;
}

std::string QtToolkit::run_file_dialog(QFileDialog& dialog, std::string_view name,
                                       const std::vector<file_filter>& filters) {
  // Qt's own dialog everywhere, so it looks and behaves the same on every platform.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setNameFilters(name_filters(filters));
  dialog.setDirectory(QDir::currentPath());
  QString given = to_qt(name);
  // A wildcard name only repeats the filter; there is no file to propose.
  if (!given.isEmpty() && !given.contains('*') && !given.contains('?')) dialog.selectFile(given);
  if (exec_box(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return from_qt(dialog.selectedFiles().first());
}

std::string QtToolkit::askOpenFileName(id owner, std::string_view initial,
                                       const std::vector<file_filter>& filters) {
  QFileDialog dialog(widget(owner) ? widget(owner) : active_owner(), QStringLiteral("Open"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  return run_file_dialog(dialog, initial, filters);
}

std::string QtToolkit::askSaveFileName(id owner, std::string_view proposed,
                                       const std::vector<file_filter>& filters) {
  QFileDialog dialog(widget(owner) ? widget(owner) : active_owner(), QStringLiteral("Save As"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // Qt asks before an existing file is overwritten unless told not to.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  return run_file_dialog(dialog, proposed, filters);
}

}  // namespace crateroo::tk::qt
