// The Qt toolkit on real widgets, driven by real input events (QTest) on the
// offscreen platform. Message boxes and file dialogs are really shown and answered
// by a zero-length timer that finds the active modal widget.
#include "toolkit/qt/qt_toolkit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "runtime/runtime.h"
#include "toolkit/qt/qt_testing.h"

namespace crateroo::tk::qt {
namespace {

using testing::answer_next;
using testing::button_with_text;
using testing::choose_file;
using ::testing::ElementsAre;

// One QApplication for the whole program, as the game has.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "toolkit_qt_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

struct fired {
  id object;
  event ev;
  params p;
  bool operator==(const fired&) const = default;
};

void PrintTo(const fired& f, std::ostream* os) {
  *os << "{id " << f.object << ", event " << static_cast<int>(f.ev) << ", {";
  for (size_t i = 0; i < f.p.size(); ++i) *os << (i ? "," : "") << f.p[i];
  *os << "}}";
}

class QtToolkitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path().toStdString());
    tk_.set_pause_hook([this](int ms) { pauses_.push_back(ms); });
  }
  void TearDown() override { std::filesystem::current_path(old_dir_); }

  // The game's main window: 552 x 515 with a system menu and a minimise box, menus.
  id make_main_window(bool with_menus = true) {
    id main = tk_.create(object_kind::WINDOW, "Crateroo - Player1", 0, 10, 40, 552, 515,
                         {WS_SYSMENU, WS_MINIMIZEBOX});
    if (with_menus) {
      for (const char* title : {"File", "Game", "Tile Options", "Help"}) {
        id menu = tk_.create(object_kind::MENU, title, main, 0, 0, 0, 0, {});
        tk_.create(object_kind::MENUITEM, "Item", menu, 0, 0, 0, 0, {});
      }
    }
    return main;
  }

  // The main window's drawing attributes in the game: a 5-pixel inverting pen.
  void use_marking_pen(id main) {
    tk_.setDrawWidth(main, 5);
    tk_.setDrawColor(main, RED);
    tk_.setDrawBackgroundMode(main, TRANSPARENT);
    tk_.setDrawRasterOp(main, R2_NOT);
  }

  void record(id object, event ev) {
    tk_.attachEventHandler(object, ev, [this](id o, event e, const params& p) {
      log_.push_back({o, e, p});
    });
  }

  // A 45 x 36 BMP picture in the current directory, left half red, right half blue.
  int load_tile_picture(const char* name = "tile.bmp") {
    QImage image(45, 36, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 20));
    for (int y = 0; y < 36; ++y) {
      for (int x = 23; x < 45; ++x) image.setPixel(x, y, qRgb(10, 40, 220));
    }
    EXPECT_TRUE(image.save(name, "BMP"));
    return tk_.loadBitmapFromFile(name);
  }

  void show(id window) {
    tk_.openWindow(window, 0);
    ASSERT_TRUE(testing::wait_until_shown(tk_.widget(window)));
    QCoreApplication::processEvents();  // the Paint of the first showing
  }

  // What the client area of a window shows: its background, picture controls and what
  // was drawn on it.
  QImage shown(id window) {
    return tk_.client_area(window)->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
  // What a picture control shows, as painted by its window.
  QImage shown_control(id control) {
    return tk_.picture_area(control)
        ->grab(tk_.picture_control(control)->geometry)
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  }
  // A real mouse event at a point of a picture control, on the window that paints it.
  QPoint on_control(id control, QPoint at) {
    return tk_.picture_control(control)->geometry.topLeft() + at;
  }

  QTemporaryDir dir_;
  std::filesystem::path old_dir_;
  QtToolkit tk_;
  std::vector<fired> log_;
  std::vector<int> pauses_;
};

TEST_F(QtToolkitTest, MainWindowClientAreaBelowMenuBarHoldsTheWholeBoard) {
  id main = make_main_window();
  ClientArea* client = tk_.client_area(main);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->size(), QSize(546, 471));
  // The window system adds the frame and caption around the widget.
  QWidget* window = tk_.widget(main);
  EXPECT_EQ(window->size(), QSize(546, 490));
  EXPECT_EQ(client->geometry().topLeft(), QPoint(0, 19));
  EXPECT_EQ(window->minimumSize(), window->maximumSize());  // fixed: no sizing, no maximise
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(window->pos(), QPoint(10, 40));
  // The bottom-right tile (column 12, row 12) lies inside the client area.
  EXPECT_TRUE(client->rect().contains(QRect(500, 432, 45, 36)));

  // A thin-bordered popup without caption: its client area is inside the border.
  id popup = tk_.create(object_kind::WINDOW, "demomode", main, 5, 5, 90, 80, {WS_POPUP, WS_BORDER});
  EXPECT_EQ(tk_.widget(popup)->size(), QSize(90, 80));
  EXPECT_EQ(tk_.client_area(popup)->size(), QSize(88, 78));
  // Centred on its owner.
  id centred = tk_.create(object_kind::WINDOW, "themes", main, CENTER, CENTER, 240, 200,
                          {WS_POPUP, WS_BORDER});
  EXPECT_EQ(tk_.widget(centred)->pos(), QPoint(10 + (552 - 240) / 2, 40 + (515 - 200) / 2));
}

TEST_F(QtToolkitTest, PictureControlReportsMouseMessagesAndClick) {
  id main = make_main_window();
  id tile = tk_.createEx(object_kind::BITMAP, "", main, 5, 36, 45, 36, {}, 0);
  tk_.assignImage(tile, load_tile_picture());
  record(tile, event::Mouse);
  record(tile, event::Click);
  show(main);
  ASSERT_EQ(tk_.picture_control(tile)->geometry.size(), QSize(45, 36));
  QWidget* control = tk_.picture_area(tile);
  auto at = [&](int x, int y) { return on_control(tile, QPoint(x, y)); };

  QTest::mousePress(control, Qt::LeftButton, {}, at(10, 12));
  QTest::mouseRelease(control, Qt::LeftButton, {}, at(11, 12));
  EXPECT_THAT(log_, ElementsAre(fired{tile, event::Mouse, {WM_LBUTTONDOWN, 10, 12, MK_LBUTTON, 0}},
                                fired{tile, event::Mouse, {WM_LBUTTONUP, 11, 12, 0, 0}},
                                fired{tile, event::Click, {}}));

  log_.clear();
  QTest::mouseMove(control, at(20, 7));
  ASSERT_FALSE(log_.empty());
  EXPECT_EQ(log_.back(), (fired{tile, event::Mouse, {WM_MOUSEMOVE, 20, 7, 0, 0}}));

  log_.clear();
  QTest::mousePress(control, Qt::RightButton, Qt::ShiftModifier, at(30, 20));
  QTest::mouseRelease(control, Qt::RightButton, Qt::ShiftModifier, at(30, 20));
  EXPECT_THAT(
      log_,
      ElementsAre(fired{tile, event::Mouse, {WM_RBUTTONDOWN, 30, 20, MK_RBUTTON | MK_SHIFT, 0}},
                  fired{tile, event::Mouse, {WM_RBUTTONUP, 30, 20, MK_SHIFT, 0}}));

  // A press here and a release far away is no click.
  log_.clear();
  QTest::mousePress(control, Qt::LeftButton, {}, at(2, 2));
  QTest::mouseRelease(control, Qt::LeftButton, {}, at(40, 30));
  EXPECT_EQ(
      std::count_if(log_.begin(), log_.end(), [](const fired& f) { return f.ev == event::Click; }),
      0);

  log_.clear();
  QTest::mouseDClick(control, Qt::LeftButton, {}, at(5, 6));
  EXPECT_TRUE(std::find(log_.begin(), log_.end(),
                        fired{tile, event::Mouse, {WM_LBUTTONDBLCLK, 5, 6, MK_LBUTTON, 0}}) !=
              log_.end());
}

TEST_F(QtToolkitTest, ClickOnAWindowAndKeysPressedInIt) {
  id main = make_main_window();
  record(main, event::Click);
  record(main, event::KeyDown);
  show(main);
  QTest::mouseClick(tk_.client_area(main), Qt::LeftButton, {}, QPoint(200, 300));
  QTest::keyClick(tk_.widget(main), Qt::Key_A, Qt::ShiftModifier);
  QTest::keyClick(tk_.widget(main), Qt::Key_Escape);
  // The Shift key itself is a key press too.
  EXPECT_THAT(log_, ElementsAre(fired{main, event::Click, {}}, fired{main, event::KeyDown, {16, 1}},
                                fired{main, event::KeyDown, {65, 1}},
                                fired{main, event::KeyDown, {27, 0}}));
}

TEST_F(QtToolkitTest, CheckBoxClickSeesTheNewState) {
  id main = make_main_window();
  id box = tk_.create(object_kind::CHECKBOX, "Demo", main, 370, 5, 50, 15, {});
  std::vector<int> seen;
  tk_.attachEventHandler(box, event::Click,
                         [&](id, event, const params&) { seen.push_back(tk_.isChecked(box)); });
  show(main);
  auto* check = qobject_cast<QCheckBox*>(tk_.widget(box));
  ASSERT_NE(check, nullptr);
  QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(5, check->height() / 2));
  QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(5, check->height() / 2));
  EXPECT_THAT(seen, ElementsAre(1, 0));
  QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(5, check->height() / 2));
  // Unchecking from the program fires nothing and shows on the box.
  tk_.setCheckState(box, 0);
  EXPECT_THAT(seen, ElementsAre(1, 0, 1));
  EXPECT_FALSE(check->isChecked());
  EXPECT_EQ(tk_.isChecked(box), 0);
}

TEST_F(QtToolkitTest, SortedListIgnoresLetterCaseAndReportsChoices) {
  id main = make_main_window();
  id popup = tk_.create(object_kind::WINDOW, "available tileset themes", main, CENTER, CENTER, 240,
                        200, {WS_POPUP, WS_BORDER});
  id list = tk_.create(object_kind::SORTEDLIST, "", popup, 10, 10, 190, 150, {});
  tk_.appendListItem(list, {"ts_zeta", "ts_Beta"});
  tk_.appendListItem(list, {"TS_alpha", "ts_delta"});
  std::vector<std::string> chosen;
  tk_.attachEventHandler(list, event::Change,
                         [&](id, event, const params&) { chosen.push_back(tk_.getItem(list, 0)); });
  show(main);
  show(popup);
  auto* widget = qobject_cast<QListWidget*>(tk_.widget(list));
  ASSERT_NE(widget, nullptr);
  QStringList shown;
  for (int i = 0; i < widget->count(); ++i) shown << widget->item(i)->text();
  EXPECT_EQ(shown, (QStringList{"TS_alpha", "ts_Beta", "ts_delta", "ts_zeta"}));

  auto click_row = [&](int row) {
    QRect r = widget->visualItemRect(widget->item(row));
    QTest::mouseClick(widget->viewport(), Qt::LeftButton, {}, r.center());
  };
  click_row(2);
  click_row(0);
  click_row(0);  // choosing the chosen item again is a choice too
  EXPECT_THAT(chosen, ElementsAre("ts_delta", "TS_alpha", "TS_alpha"));
}

TEST_F(QtToolkitTest, EditFieldTextAndButtonClick) {
  id main = make_main_window();
  id dialog = tk_.create(object_kind::WINDOW, "New Player Name Entry", main, CENTER, CENTER, 440,
                         100, {WS_SYSMENU, WS_MINIMIZEBOX});
  id edit = tk_.create(object_kind::EDITTEXT, "Player1", dialog, 10, 10, 380, 30, {});
  id ok = tk_.create(object_kind::BUTTON, "OK", dialog, 395, 10, 30, 30, {});
  std::vector<std::string> names;
  tk_.attachEventHandler(ok, event::Click, [&](id, event, const params&) {
    names.push_back(tk_.getControlText(edit));
  });
  show(main);
  show(dialog);
  auto* line = qobject_cast<QLineEdit*>(tk_.widget(edit));
  ASSERT_NE(line, nullptr);
  line->selectAll();
  QTest::keyClicks(line, "J");
  QTest::sendKeyEvent(QTest::Click, line, Qt::Key_unknown, QString::fromUtf8("\u00f6"),
                      Qt::NoModifier);
  QTest::keyClicks(line, "rg %d");
  QTest::mouseClick(tk_.widget(ok), Qt::LeftButton);
  EXPECT_THAT(names, ElementsAre("J\xc3\xb6rg %d"));  // UTF-8 bytes
}

TEST_F(QtToolkitTest, TimerFiresUntilStopped) {
  id main = make_main_window();
  record(main, event::Timer);
  tk_.startWindowTimer(main, 1, 2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return log_.size() >= 3; }, 2000));
  tk_.stopWindowTimer(main, 1);
  size_t ticks = log_.size();
  QTest::qWait(20);
  EXPECT_EQ(log_.size(), ticks);
  for (const fired& f : log_) EXPECT_EQ(f, (fired{main, event::Timer, {1}}));
}

TEST_F(QtToolkitTest, TimerHandlerMayStopItsOwnTimer) {
  id main = make_main_window();
  int ticks = 0;
  tk_.attachEventHandler(main, event::Timer, [&](id, event, const params&) {
    ++ticks;
    tk_.stopWindowTimer(main, 1);
  });
  tk_.startWindowTimer(main, 1, 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ticks > 0; }, 2000));
  QTest::qWait(10);
  EXPECT_EQ(ticks, 1);
}

TEST_F(QtToolkitTest, RepaintRectErasesAndPaintsInsideTheCall) {
  id main = make_main_window();
  show(main);
  QTest::qWait(5);  // the Paint of the first showing
  tk_.setDrawColor(main, RED);
  tk_.setDrawBackgroundMode(main, TRANSPARENT);
  tk_.drawTextAt(main, 15, 5, "score :         0   %:00");
  QColor background = tk_.client_area(main)->background();
  auto strip_has_ink = [&] {
    const QImage image = shown(main);
    for (int y = 1; y < 20; ++y) {
      for (int x = 10; x < 370; ++x) {
        if (image.pixelColor(x, y) != background) return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(strip_has_ink());

  std::vector<params> paints;
  bool ink_during_paint = true;
  tk_.attachEventHandler(main, event::Paint, [&](id, event, const params& p) {
    paints.push_back(p);
    ink_during_paint = strip_has_ink();
    tk_.repaintRect(main, 10, 1, 370, 20);  // no nested Paint of the same window
  });
  tk_.repaintRect(main, 10, 1, 370, 20);
  EXPECT_THAT(paints, ElementsAre(params{10, 1, 370, 20}));
  EXPECT_FALSE(ink_during_paint);
}

TEST_F(QtToolkitTest, PaintRunsWhenTheWindowIsFirstShown) {
  id main = make_main_window();
  record(main, event::Paint);
  record(main, event::Activate);
  tk_.openWindow(main, 0);
  // Activate at once; the Paint once the window is on screen, like a paint message.
  EXPECT_THAT(log_, ElementsAre(fired{main, event::Activate, {}}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return log_.size() == 2; }, 2000));
  EXPECT_EQ(log_[1], (fired{main, event::Paint, {0, 0, 546, 471}}));
}

TEST_F(QtToolkitTest, InvertingPenMarksVanishWhenDrawnTwice) {
  id main = make_main_window();
  use_marking_pen(main);
  tk_.drawTextAt(main, 60, 60, "under the marks");
  const QImage before = shown(main);

  tk_.paintLine(main, 10, 40, 132, 180);
  tk_.paintRectangle(main, 0, 122, 170, 142, 190);
  EXPECT_NE(shown(main), before);
  // The pen inverts: a pixel on the line is the inverse of what was there, not red.
  QRgb was = before.pixel(71, 110), now = shown(main).pixel(71, 110);
  EXPECT_EQ(now & 0xFFFFFF, ~was & 0xFFFFFF);

  tk_.paintLine(main, 10, 40, 132, 180);
  tk_.paintRectangle(main, 0, 122, 170, 142, 190);
  EXPECT_EQ(shown(main), before);
}

// The game's marks: a line from the last mark and a rectangle around the target.
void draw_marks(QtToolkit& tk, id window) {
  tk.paintLine(window, 40, 80, 150, 95);
  tk.paintRectangle(window, 0, 120, 80, 140, 100);  // across the seam of two tiles
}

TEST_F(QtToolkitTest, MarksOnTheWindowShowOverTheTilesTheyCross) {
  id main = make_main_window();
  use_marking_pen(main);
  int picture = load_tile_picture();
  struct placed {
    QPoint at;
    bool crossed;
  };
  // Side by side without overlapping, as the board's tiles are.
  const placed tiles[] = {{{88, 72}, true}, {{133, 72}, true}, {{300, 300}, false}};
  std::vector<id> ids;
  for (const placed& t : tiles) {
    ids.push_back(tk_.createEx(object_kind::BITMAP, "", main, t.at.x(), t.at.y(), 45, 36, {}, 0));
    tk_.assignImage(ids.back(), picture);
  }
  // A hidden tile under the line is left alone.
  id hidden = tk_.createEx(object_kind::BITMAP, "", main, 43, 72, 45, 36, {}, 0);
  tk_.assignImage(hidden, picture);
  tk_.setVisibility(hidden, 0);
  show(main);
  const QImage image_before = shown(main);
  std::vector<QImage> before;
  for (id tile : ids) before.push_back(shown_control(tile));
  // Where the marks fall: the same figures drawn with the inverting pen on a blank image.
  QImage reference(image_before.size(), QImage::Format_RGB32);
  reference.fill(Qt::white);
  {
    QPainter p(&reference);
    QPen pen(QColor(128, 0, 0));
    pen.setWidth(5);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setCompositionMode(QPainter::RasterOp_NotDestination);
    p.drawLine(40, 80, 150, 95);
    p.drawRect(QRect(QPoint(120, 80), QPoint(139, 99)));
  }

  draw_marks(tk_, main);
  const QImage image = shown(main);
  ASSERT_NE(image, image_before);
  // Each pixel is inverted exactly where the figures fall, on the tiles as in the gaps
  // between them: the marks line up across tiles and gaps.
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      bool marked = reference.pixel(x, y) != qRgb(255, 255, 255);
      QRgb was = image_before.pixel(x, y) & 0xFFFFFF, is = image.pixel(x, y) & 0xFFFFFF;
      ASSERT_EQ(is, marked ? ~was & 0xFFFFFF : was) << x << "," << y;
    }
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(shown_control(ids[i]) != before[i], tiles[i].crossed) << i;
  }
  // The hidden tile shows its picture unmarked when it comes out: it covers what was
  // drawn under it.
  EXPECT_FALSE(tk_.picture_control(hidden)->visible);
  tk_.setVisibility(hidden, 1);
  EXPECT_EQ(shown_control(hidden), before[0]);
  tk_.setVisibility(hidden, 0);

  // The same marks again take them away from the tiles and the window alike.
  draw_marks(tk_, main);
  EXPECT_EQ(shown(main), image_before);

  // A tile given its picture again shows it without the mark; the window keeps it.
  draw_marks(tk_, main);
  const QImage marked_second = shown_control(ids[1]);
  tk_.assignImage(ids[0], picture);
  EXPECT_EQ(shown_control(ids[0]), before[0]);
  EXPECT_EQ(shown_control(ids[1]), marked_second);
  EXPECT_NE(shown(main), image_before);
  // Inverting a marked tile inverts what it shows, the mark included.
  tk_.blitRegion(ids[1], 0, 0, 0, 0, 0, 45, 36, DSTINVERT);
  QImage flashed = shown_control(ids[1]);
  for (int y = 0; y < 36; ++y) {
    for (int x = 0; x < 45; ++x) {
      ASSERT_EQ(flashed.pixel(x, y) & 0xFFFFFF, ~marked_second.pixel(x, y) & 0xFFFFFF);
    }
  }
}

TEST_F(QtToolkitTest, TextOnTheWindowShowsOverATile) {
  id main = make_main_window();
  tk_.setDrawColor(main, RED);
  tk_.setDrawBackgroundMode(main, TRANSPARENT);
  id tile = tk_.createEx(object_kind::BITMAP, "", main, 15, 36, 45, 36, {}, 0);
  tk_.assignImage(tile, load_tile_picture());
  show(main);
  const QImage before = shown_control(tile);
  tk_.drawTextAt(main, 40, 32, "MMMM");  // from above the tile into its blue half
  QImage now = shown_control(tile);
  // Glyph edges may be smoothed, so the ink is anything pulled from blue toward red.
  int ink = 0;
  for (int y = 0; y < 36; ++y) {
    for (int x = 0; x < 45; ++x) {
      if (now.pixel(x, y) == before.pixel(x, y)) continue;
      ++ink;
      EXPECT_GT(now.pixelColor(x, y).red(), before.pixelColor(x, y).red()) << x << "," << y;
      EXPECT_LT(now.pixelColor(x, y).blue(), before.pixelColor(x, y).blue()) << x << "," << y;
    }
  }
  EXPECT_GT(ink, 10);
}

TEST_F(QtToolkitTest, CopyPenDrawsInTheColour) {
  id main = make_main_window();
  tk_.setDrawWidth(main, 3);
  tk_.setDrawColor(main, RED);
  tk_.paintLine(main, 10, 100, 200, 100);
  EXPECT_EQ(shown(main).pixelColor(100, 100), QColor(128, 0, 0));
}

TEST_F(QtToolkitTest, StatusTextsAndCheckBoxCaptionsFitTheirPlaces) {
  struct placed {
    int x;
    const char* text;
    int next_x;  // where the next text or the "Demo" box begins
  };
  const placed status[] = {{15, "score :   1234567   %:99", 140},
                           {140, "respect :10000", 220},
                           {220, "move stack :1000", 320},
                           {320, "tiles : 6", 370}};
  id main = make_main_window();
  tk_.setDrawColor(main, RED);
  tk_.setDrawBackgroundMode(main, TRANSPARENT);
  QColor background = tk_.client_area(main)->background();
  for (const placed& p : status) {
    SCOPED_TRACE(p.text);
    tk_.repaintRect(main, 0, 0, 546, 30);
    tk_.drawTextAt(main, p.x, 5, p.text);
    const QImage image = shown(main);
    int right = -1;
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 546; ++x) {
        if (image.pixelColor(x, y) != background) right = std::max(right, x);
      }
    }
    EXPECT_GT(right, p.x);
    EXPECT_LT(right, p.next_x);
  }
  for (const char* caption : {"Demo", "mute"}) {
    id box = tk_.create(object_kind::CHECKBOX, caption, main, 370, 5, 50, 15, {});
    EXPECT_LE(tk_.widget(box)->sizeHint().width(), 50) << caption;
  }
}

TEST_F(QtToolkitTest, BlitRegionInvertsTheControlsPixels) {
  id main = make_main_window();
  id tile = tk_.createEx(object_kind::BITMAP, "", main, 5, 36, 45, 36, {}, 0);
  tk_.assignImage(tile, load_tile_picture());
  show(main);
  QImage before = shown_control(tile);
  tk_.blitRegion(tile, 0, 0, 0, 0, 0, 45, 36, DSTINVERT);
  QImage after = shown_control(tile);
  ASSERT_EQ(after.size(), QSize(45, 36));
  for (int y = 0; y < 36; ++y) {
    for (int x = 0; x < 45; ++x) {
      ASSERT_EQ(after.pixel(x, y) & 0xFFFFFF, ~before.pixel(x, y) & 0xFFFFFF) << x << "," << y;
    }
  }
  // Inverting again restores it; assigning the picture shows it afresh.
  tk_.blitRegion(tile, 0, 0, 0, 0, 0, 45, 36, DSTINVERT);
  EXPECT_EQ(shown_control(tile), before);
  tk_.blitRegion(tile, 0, 0, 0, 0, 0, 45, 36, DSTINVERT);
  tk_.assignImage(tile, tk_.live(tile)->picture);
  EXPECT_EQ(shown_control(tile), before);
}

TEST_F(QtToolkitTest, PauseIsRecordedAndHandlesNoEvents) {
  id main = make_main_window();
  record(main, event::Timer);
  tk_.startWindowTimer(main, 1, 0);
  tk_.set_pause_hook([&](int ms) {
    pauses_.push_back(ms);
    EXPECT_TRUE(log_.empty());
  });
  tk_.pauseMilliseconds(100);
  EXPECT_THAT(pauses_, ElementsAre(100));
  EXPECT_TRUE(log_.empty());
  tk_.stopWindowTimer(main, 1);
}

TEST_F(QtToolkitTest, MessageBoxStylesAndAnswers) {
  struct answer_case {
    int style;
    const char* press;  // a button's text, or "" for the Escape key
    int expected;
    QMessageBox::Icon icon;
    int buttons;
  };
  const answer_case cases[] = {
      {MB_OK, "OK", IDOK, QMessageBox::NoIcon, 1},
      {MB_OK | MB_ICONHAND, "", IDOK, QMessageBox::Critical, 1},
      {MB_ICONEXCLAMATION, "OK", IDOK, QMessageBox::Warning, 1},
      {MB_ICONQUESTION | MB_OKCANCEL, "OK", IDOK, QMessageBox::Question, 2},
      {MB_ICONQUESTION | MB_OKCANCEL, "Cancel", IDCANCEL, QMessageBox::Question, 2},
      {MB_OKCANCEL, "", IDCANCEL, QMessageBox::NoIcon, 2},
      {MB_ICONINFORMATION, "OK", IDOK, QMessageBox::Information, 1},
  };
  id main = make_main_window();
  show(main);
  for (const answer_case& c : cases) {
    SCOPED_TRACE(c.style);
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    answer_next([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      text = box->text();
      title = box->windowTitle();
      icon = box->icon();
      buttons = static_cast<int>(box->buttons().size());
      if (*c.press) {
        QAbstractButton* b = button_with_text(box, c.press);
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton);
      } else {
        QTest::keyClick(box, Qt::Key_Escape);
      }
    });
    int result = tk_.show_message_box("Player1 <b>ok</b>\n\nline", "Load this game?", c.style);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(text, "Player1 <b>ok</b>\n\nline");  // plain text, never markup
    EXPECT_EQ(title, "Load this game?");
    EXPECT_EQ(icon, c.icon);
    EXPECT_EQ(buttons, c.buttons);
  }
}

TEST_F(QtToolkitTest, TimersKeepFiringWhileAMessageBoxIsOpen) {
  id main = make_main_window();
  show(main);
  record(main, event::Timer);
  tk_.startWindowTimer(main, 1, 1);
  answer_next([&](QWidget* modal) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return log_.size() >= 2; }, 2000));
    QTest::keyClick(modal, Qt::Key_Escape);
  });
  tk_.show_message_box("right click or press a key", "Demo", MB_ICONEXCLAMATION);
  EXPECT_GE(log_.size(), 2u);
  tk_.stopWindowTimer(main, 1);
}

TEST_F(QtToolkitTest, SaveDialogProposesTheNameAndConfirmsOverwriting) {
  id main = make_main_window();
  show(main);
  const std::vector<file_filter> filters{{"crateroo games", "*.edb"}};
  QString proposed, filter;
  answer_next([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    proposed = dialog->findChild<QLineEdit*>("fileNameEdit")->text();
    filter = dialog->selectedNameFilter();
    choose_file(modal, "mine.edb");
  });
  std::string chosen = tk_.askSaveFileName(main, "Player1_2024.edb", filters);
  EXPECT_EQ(proposed, "Player1_2024.edb");
  EXPECT_EQ(filter, "crateroo games (*.edb)");
  EXPECT_EQ(std::filesystem::path(chosen), std::filesystem::current_path() / "mine.edb");

  // An existing file: the dialog asks first; "No" keeps the dialog open, then Cancel.
  std::ofstream("mine.edb") << "x";
  bool asked = false;
  answer_next([&](QWidget* modal) {
    choose_file(modal, "mine.edb");  // the question opens inside the dialog
  });
  QTimer::singleShot(0, [&] {
    answer_next([&](QWidget* question) {
      auto* box = qobject_cast<QMessageBox*>(question);
      asked = box != nullptr;
      if (box) QTest::mouseClick(button_with_text(box, "No"), Qt::LeftButton);
      answer_next([](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
    });
  });
  EXPECT_EQ(tk_.askSaveFileName(main, "x.edb", filters), "");
  EXPECT_TRUE(asked);
}

TEST_F(QtToolkitTest, OpenDialogReturnsAnExistingFileOrNothing) {
  id main = make_main_window();
  show(main);
  std::ofstream("saved.edb") << "x";
  const std::vector<file_filter> filters{{"Crateroo games", "*.edb"}};
  answer_next([&](QWidget* modal) { choose_file(modal, "saved.edb"); });
  std::string chosen = tk_.askOpenFileName(main, "*.edb", filters);
  EXPECT_EQ(std::filesystem::path(chosen), std::filesystem::current_path() / "saved.edb");

  answer_next([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
  EXPECT_EQ(tk_.askOpenFileName(main, "*.edb", filters), "");
}

TEST_F(QtToolkitTest, PictureWarningOffersToGoOnQuietlyOrToEnd) {
  std::ofstream("broken.bmp") << "not a picture";
  QString warning;
  answer_next([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    warning = box->text();
    EXPECT_EQ(box->buttons().size(), 3);
    QTest::mouseClick(button_with_text(box, "Continue"), Qt::LeftButton);
  });
  EXPECT_EQ(tk_.loadBitmapFromFile("broken.bmp"), 0);
  EXPECT_TRUE(warning.contains("broken.bmp"));

  answer_next([&](QWidget* modal) {
    QTest::mouseClick(button_with_text(modal, "Continue, no more picture warnings"),
                      Qt::LeftButton);
  });
  EXPECT_EQ(tk_.loadBitmapFromFile("missing.bmp"), 0);
  // No box any more: a box would block here until the guard closes it and fails.
  bool boxed = false;
  QTimer guard;
  QObject::connect(&guard, &QTimer::timeout, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      boxed = true;
      modal->close();
    }
  });
  guard.start(50);
  EXPECT_EQ(tk_.loadBitmapFromFile("broken.bmp"), 0);
  EXPECT_FALSE(boxed);
}

TEST_F(QtToolkitTest, PictureWarningCanEndTheProgram) {
  struct ended {
    int code;
  };
  rt::set_exit_hook([](int code, const std::string&) { throw ended{code}; });
  std::ofstream("broken.bmp") << "not a picture";
  answer_next([](QWidget* modal) {
    QTest::mouseClick(button_with_text(modal, "End the program"), Qt::LeftButton);
  });
  int code = -1;
  try {
    tk_.loadBitmapFromFile("broken.bmp");
  } catch (const ended& e) {
    code = e.code;
  }
  rt::set_exit_hook(nullptr);
  EXPECT_EQ(code, 1);
}

TEST_F(QtToolkitTest, IconFromAPictureFileOrTheBuiltInCrate) {
  id main = make_main_window();
  QImage picture(16, 16, QImage::Format_RGB32);
  picture.fill(Qt::green);
  ASSERT_TRUE(picture.save("icon.png", "PNG"));
  std::ofstream("crateroo.exe") << "\x7f"
                                   "ELF not a picture";
  EXPECT_EQ(tk_.extractIconFromFile("crateroo.exe", 1), 0);
  EXPECT_EQ(tk_.extractIconFromFile("absent.exe", 1), 0);
  int icon = tk_.extractIconFromFile("icon.png", 1);
  ASSERT_NE(icon, 0);

  QWidget* window = tk_.widget(main);
  auto colour_of = [&] { return window->windowIcon().pixmap(16, 16).toImage().pixelColor(8, 8); };
  QColor crate = colour_of();
  EXPECT_FALSE(window->windowIcon().isNull());  // the built-in crate from the start
  tk_.assignIcon(main, icon);
  EXPECT_EQ(colour_of(), QColor(Qt::green));
  tk_.assignIcon(main, 0);
  EXPECT_EQ(colour_of(), crate);
}

// Records the URLs handed to the shell.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  std::vector<QUrl> urls;
 public slots:
  void open(const QUrl& url) { urls.push_back(url); }
};

TEST_F(QtToolkitTest, ShellOpensTheLocalFile) {
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler("file", &catcher, "open");
  tk_.shellOpenDocument("open", "crateroo.htm");
  QDesktopServices::unsetUrlHandler("file");
  ASSERT_EQ(catcher.urls.size(), 1u);
  EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(QString::fromStdString(
                                 (std::filesystem::current_path() / "crateroo.htm").string())));
}

TEST_F(QtToolkitTest, ModalWindowRefusesOtherWindowsCloseRequests) {
  id main = make_main_window();
  id dialog = tk_.create(object_kind::WINDOW, "New Player Name Entry", main, CENTER, CENTER, 440,
                         100, {WS_SYSMENU, WS_MINIMIZEBOX});
  record(dialog, event::Activate);
  show(main);
  tk_.openWindow(dialog, -1);  // returns at once, also when modal
  EXPECT_THAT(log_, ElementsAre(fired{dialog, event::Activate, {}}));
  ASSERT_TRUE(testing::wait_until_shown(tk_.widget(dialog)));
  EXPECT_EQ(tk_.widget(dialog)->windowModality(), Qt::ApplicationModal);

  tk_.widget(main)->close();  // from the title bar
  EXPECT_NE(tk_.live(main), nullptr);
  EXPECT_TRUE(tk_.widget(main)->isVisible());

  tk_.widget(dialog)->close();  // its own close button hides it and ends the modal state
  EXPECT_FALSE(tk_.widget(dialog)->isVisible());
  EXPECT_EQ(tk_.widget(dialog)->windowModality(), Qt::NonModal);
  EXPECT_EQ(tk_.modal_window(), 0);
  show(dialog);  // it can be opened again; Activate again since openWindow
  EXPECT_EQ(log_.size(), 2u);
}

// Counts the times a widget is shown.
class ShowCounter : public QObject {
 public:
  int shows = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Show) ++shows;
    return false;
  }
};

TEST_F(QtToolkitTest, ModalWindowDestroyedWhileOpenIsNotShownAgain) {
  id main = make_main_window();
  id dialog = tk_.create(object_kind::WINDOW, "New Player Name Entry", main, CENTER, CENTER, 440,
                         100, {WS_SYSMENU, WS_MINIMIZEBOX});
  show(main);
  tk_.openWindow(dialog, -1);
  ASSERT_TRUE(testing::wait_until_shown(tk_.widget(dialog)));
  ShowCounter counter;
  tk_.widget(dialog)->installEventFilter(&counter);
  QPointer<QWidget> widget = tk_.widget(dialog);
  tk_.destroy(dialog);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(counter.shows, 0);
  ASSERT_FALSE(widget.isNull());  // deleted later, once back in the event loop
  EXPECT_FALSE(widget->isVisible());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(QtToolkitTest, WinMainEndsWhenTheMainWindowIsClosedFromItsTitleBar) {
  id main = make_main_window();
  id tile = tk_.createEx(object_kind::BITMAP, "", main, 5, 36, 45, 36, {}, 0);
  int activations = 0;
  tk_.attachEventHandler(main, event::Activate, [&](id, event, const params&) {
    ++activations;
    QTimer::singleShot(0, [&] { tk_.widget(main)->close(); });
  });
  tk_.WinMain(main, 0);
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(tk_.live(main), nullptr);
  EXPECT_EQ(tk_.live(tile), nullptr);
  EXPECT_EQ(tk_.widget(main), nullptr);
}

TEST_F(QtToolkitTest, WinMainEndsAfterTheHandlerThatClosedTheMainWindow) {
  id main = make_main_window();
  id quit = tk_.create(object_kind::BUTTON, "Quit", main, 10, 10, 40, 20, {});
  std::vector<std::string> steps;
  tk_.attachEventHandler(main, event::Activate, [&](id, event, const params&) {
    QTimer::singleShot(0, [&] { QTest::mouseClick(tk_.widget(quit), Qt::LeftButton); });
  });
  tk_.attachEventHandler(quit, event::Click, [&](id, event, const params&) {
    tk_.requestMainWindowClose();
    steps.push_back(tk_.live(main) ? "main still there" : "main gone");
    tk_.drawTextAt(main, 1, 1, "ignored");  // operations on destroyed ids do nothing
  });
  tk_.WinMain(main, 0);
  EXPECT_THAT(steps, ElementsAre("main gone"));
}

// The game's way to the end while a box is up: a tile's handler shows a box, and
// meanwhile a timer tick (the demonstration player) quits. The box stays until it is
// answered, and the windows go after that.
TEST_F(QtToolkitTest, MainWindowClosedByATimerTickWhileABoxIsOpen) {
  id main = make_main_window();
  id tile = tk_.createEx(object_kind::BITMAP, "", main, 5, 36, 45, 36, {}, 0);
  tk_.assignImage(tile, load_tile_picture());
  QPointer<QWidget> main_widget = tk_.widget(main);
  QPointer<QWidget> tile_painter = tk_.picture_area(tile);
  tk_.attachEventHandler(main, event::Timer, [&](id, event, const params&) {
    tk_.stopWindowTimer(main, 1);
    tk_.requestMainWindowClose();
  });
  std::vector<int> answers;
  bool answered = false;
  tk_.attachEventHandler(tile, event::Click, [&](id, event, const params&) {
    tk_.startWindowTimer(main, 1, 1);
    answer_next([&](QWidget* modal) {
      // The box's own loop runs on for a while with the main window destroyed; a box
      // deleted with its owner takes this timer with it and is never answered.
      auto* later = new QTimer(modal);
      QObject::connect(later, &QTimer::timeout, later, [&, modal, later, turns = 0]() mutable {
        if (tk_.live(main) != nullptr || ++turns < 20) return;
        later->stop();
        QTest::mouseClick(button_with_text(modal, "OK"), Qt::LeftButton);
        answered = true;
      });
      later->start(1);
    });
    answers.push_back(tk_.show_message_box("You're fired", "Fired", MB_OK));
  });
  tk_.attachEventHandler(main, event::Activate, [&](id, event, const params&) {
    QTimer::singleShot(
        0, [&] { QTest::mouseClick(tk_.picture_area(tile), Qt::LeftButton, {}, QPoint(10, 41)); });
  });
  tk_.WinMain(main, 0);
  EXPECT_TRUE(answered);
  EXPECT_THAT(answers, ElementsAre(IDOK));
  EXPECT_EQ(tk_.live(main), nullptr);
  EXPECT_TRUE(main_widget.isNull());
  EXPECT_TRUE(tile_painter.isNull());
}

}  // namespace
}  // namespace crateroo::tk::qt

#include "qt_toolkit_test.moc"
