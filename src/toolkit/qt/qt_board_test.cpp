// The board on the Qt toolkit (offscreen platform): picture controls painted by their
// window, found under the mouse by position, repainted only where they change, and the
// marks drawn across them gone with the window's next Paint. Runs in the same program
// as the other Qt toolkit tests, which make the QApplication.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <filesystem>
#include <vector>

#include "toolkit/qt/qt_testing.h"
#include "toolkit/qt/qt_toolkit.h"

namespace crateroo::tk::qt {
namespace {

using ::testing::ElementsAre;

// Collects the areas that a widget paints.
class PaintSpy : public QObject {
 public:
  explicit PaintSpy(QWidget* w) { w->installEventFilter(this); }
  std::vector<QRegion> painted;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) painted.push_back(static_cast<QPaintEvent*>(e)->region());
    return false;
  }
};

class QtBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path().toStdString());
    tk_.set_pause_hook([](int) {});
    main_ = tk_.create(object_kind::WINDOW, "Crateroo - Player1", 0, 10, 40, 552, 515,
                       {WS_SYSMENU, WS_MINIMIZEBOX});
    tk_.create(object_kind::MENU, "File", main_, 0, 0, 0, 0, {});
    red_ = picture("red.bmp", QColor(200, 30, 20));
    blue_ = picture("blue.bmp", QColor(10, 40, 220));
  }
  void TearDown() override { std::filesystem::current_path(old_dir_); }

  int picture(const char* name, QColor colour) {
    QImage image(45, 36, QImage::Format_RGB32);
    image.fill(colour);
    EXPECT_TRUE(image.save(name, "BMP"));
    return tk_.loadBitmapFromFile(name);
  }

  // A board as the game lays it: column c, row r at (45 c - 40, 36 r), all red.
  std::vector<id> board(int columns, int rows) {
    std::vector<id> tiles;
    for (int c = 1; c <= columns; ++c) {
      for (int r = 1; r <= rows; ++r) {
        tiles.push_back(tk_.createEx(object_kind::BITMAP, "", main_, 45 * c - 40, 36 * r, 45 * c,
                                     36 * r, {}, 0));
        tk_.assignImage(tiles.back(), red_);
      }
    }
    return tiles;
  }

  void show() {
    tk_.openWindow(main_, 0);
    ASSERT_TRUE(tk::testing::wait_until_shown(tk_.widget(main_)));
    settle();
  }

  // Lets the posted repaints happen.
  static void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  ClientArea* client() { return tk_.client_area(main_); }
  QImage shown() { return client()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

  QTemporaryDir dir_;
  std::filesystem::path old_dir_;
  QtToolkit tk_;
  id main_ = 0;
  int red_ = 0, blue_ = 0;
};

TEST_F(QtBoardTest, ATileRepaintsOnlyWhenItsPictureChangesAndOnlyItsOwnArea) {
  std::vector<id> tiles = board(12, 12);
  show();
  PaintSpy spy(client());
  // The redraw gives every tile its picture again: nothing shows differently, so
  // nothing is painted.
  for (id tile : tiles) tk_.assignImage(tile, red_);
  settle();
  EXPECT_TRUE(spy.painted.empty());

  // Two tiles change: just their two rectangles are painted.
  tk_.assignImage(tiles[0], blue_);
  tk_.assignImage(tiles[143], blue_);
  settle();
  ASSERT_EQ(spy.painted.size(), 1u);
  EXPECT_EQ(spy.painted[0], QRegion(QRect(5, 36, 45, 36)) + QRegion(QRect(500, 432, 45, 36)));
  const QImage now = shown();
  EXPECT_EQ(now.pixelColor(20, 50), QColor(10, 40, 220));
  EXPECT_EQ(now.pixelColor(520, 450), QColor(10, 40, 220));
  EXPECT_EQ(now.pixelColor(70, 50), QColor(200, 30, 20));

  // A flashed tile is repainted when it gets its picture again, even the same one.
  spy.painted.clear();
  tk_.blitRegion(tiles[1], 0, 0, 0, 0, 0, 45, 36, DSTINVERT);
  ASSERT_FALSE(spy.painted.empty());
  EXPECT_EQ(shown().pixelColor(20, 80), QColor(255 - 200, 255 - 30, 255 - 20));
  spy.painted.clear();
  tk_.assignImage(tiles[1], red_);
  settle();
  ASSERT_EQ(spy.painted.size(), 1u);
  EXPECT_EQ(spy.painted[0], QRegion(QRect(5, 72, 45, 36)));
  EXPECT_EQ(shown().pixelColor(20, 80), QColor(200, 30, 20));
}

TEST_F(QtBoardTest, TheControlUnderTheMouseIsFoundByPositionAndKeepsItUntilReleased) {
  std::vector<id> tiles = board(3, 2);  // cells 1 and 2 in column 1, rows 1 and 2
  // A control made later lies on top of those it overlaps; a hidden one takes nothing.
  id over = tk_.createEx(object_kind::BITMAP, "", main_, 60, 40, 45, 36, {}, 0);
  tk_.assignImage(over, blue_);
  id hidden = tk_.createEx(object_kind::BITMAP, "", main_, 5, 36, 45, 36, {}, 0);
  tk_.assignImage(hidden, blue_);
  tk_.setVisibility(hidden, 0);
  std::vector<std::pair<id, params>> seen;
  for (id tile : {tiles[0], tiles[1], tiles[2], over, hidden}) {
    tk_.attachEventHandler(tile, event::Mouse, [&](id t, event, const params& p) {
      seen.push_back({t, p});
    });
  }
  std::vector<id> clicks;
  for (id object : {tiles[0], tiles[2], over, main_}) {
    tk_.attachEventHandler(object, event::Click,
                           [&](id t, event, const params&) { clicks.push_back(t); });
  }
  show();

  struct at_point {
    QPoint at;
    id expected;  // 0: the window itself
    QPoint local;
  };
  const at_point points[] = {
      {{5, 36}, tiles[0], {0, 0}},     // top-left pixel of the first tile
      {{49, 71}, tiles[0], {44, 35}},  // its bottom-right pixel
      {{20, 72}, tiles[1], {15, 0}},   // the tile below
      {{65, 45}, over, {5, 5}},        // where the later control lies over a tile
      {{55, 45}, tiles[2], {5, 9}},    // beside it, the tile under it
      {{300, 300}, 0, {}},             // the bare window
      {{4, 36}, 0, {}},                // left of the board
  };
  for (const at_point& p : points) {
    SCOPED_TRACE(::testing::Message() << p.at.x() << "," << p.at.y());
    seen.clear();
    QTest::mouseMove(client(), p.at);
    if (p.expected == 0) {
      EXPECT_TRUE(seen.empty());
    } else {
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.back(), (std::pair<id, params>{
                                 p.expected, {WM_MOUSEMOVE, p.local.x(), p.local.y(), 0, 0}}));
    }
  }

  // Pressed on one tile and released over another: both messages go to the first, in
  // its own coordinates, and there is no click. A click on the bare window is the
  // window's.
  seen.clear();
  QTest::mousePress(client(), Qt::LeftButton, {}, QPoint(10, 40));
  QTest::mouseRelease(client(), Qt::LeftButton, {}, QPoint(100, 40));
  QTest::mouseClick(client(), Qt::LeftButton, {}, QPoint(300, 300));
  QTest::mouseClick(client(), Qt::LeftButton, {}, QPoint(70, 50));
  EXPECT_THAT(seen,
              ElementsAre(std::pair<id, params>{tiles[0], {WM_LBUTTONDOWN, 5, 4, MK_LBUTTON, 0}},
                          std::pair<id, params>{tiles[0], {WM_LBUTTONUP, 95, 4, 0, 0}},
                          std::pair<id, params>{over, {WM_LBUTTONDOWN, 10, 10, MK_LBUTTON, 0}},
                          std::pair<id, params>{over, {WM_LBUTTONUP, 10, 10, 0, 0}}));
  EXPECT_THAT(clicks, ElementsAre(main_, over));

  // The wheel over a tile is the tile's; over the bare window it is nobody's.
  seen.clear();
  for (QPoint at : {QPoint(10, 40), QPoint(300, 300)}) {
    QWheelEvent wheel(at, client()->mapToGlobal(at), QPoint(), QPoint(0, 240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(client(), &wheel);
  }
  EXPECT_THAT(seen, ElementsAre(std::pair<id, params>{tiles[0], {WM_MOUSEWHEEL, 5, 4, 0, 2}}));
}

TEST_F(QtBoardTest, DestroyedTilesAreNeitherPaintedNorFoundAndTheOthersStay) {
  std::vector<id> tiles = board(12, 12);
  show();
  // Most of the board goes, which also packs the controls that are left.
  for (size_t k = 0; k < tiles.size(); ++k) {
    if (k % 12 != 0) tk_.destroy(tiles[k]);
  }
  settle();
  std::vector<id> hit;
  for (int c = 1; c <= 12; ++c) {
    tk_.attachEventHandler(tiles[(c - 1) * 12], event::Mouse,
                           [&](id t, event, const params&) { hit.push_back(t); });
  }
  const QImage now = shown();
  const QColor background = client()->background();
  for (int c = 1; c <= 12; ++c) {
    SCOPED_TRACE(c);
    const QPoint row1(45 * c - 40 + 20, 36 + 18), row2(45 * c - 40 + 20, 72 + 18);
    EXPECT_EQ(now.pixelColor(row1), QColor(200, 30, 20));
    EXPECT_EQ(now.pixelColor(row2), background);
    hit.clear();
    QTest::mouseMove(client(), row2);
    QTest::mouseMove(client(), row1);
    EXPECT_THAT(hit, ElementsAre(tiles[(c - 1) * 12]));
  }
  EXPECT_EQ(tk_.picture_control(tiles[1]), nullptr);
}

TEST_F(QtBoardTest, TextsAreWrittenAsLaidOutOnAnImageLineBreaksAndTabsToo) {
  tk_.setDrawColor(main_, RED);
  tk_.setDrawBackgroundMode(main_, TRANSPARENT);
  const char* const texts[] = {"score :      9000   %:05", "two\nlines", "a\ttab"};
  show();
  QImage expected(client()->size(), QImage::Format_RGB32);
  expected.fill(client()->background());
  QPainter p(&expected);
  p.setFont(client()->font());
  p.setPen(QColor(128, 0, 0));
  int y = 5;
  for (const char* text : texts) {
    tk_.drawTextAt(main_, 15, y, text);
    const QString shown = QString::fromUtf8(text);
    const int flags = Qt::AlignLeft | Qt::AlignTop;
    p.drawText(p.fontMetrics().boundingRect(QRect(15, y, 0, 0), flags, shown), flags, shown);
    y += 60;
  }
  p.end();
  EXPECT_EQ(shown(), expected);
}

// The demonstration's marks: a line from the last mark and a rectangle around the
// target, with the game's inverting pen, some of them between the status strip and
// the first row. The game's Paint gives every tile its picture again, erases the
// status strip and writes the status text.
TEST_F(QtBoardTest, MarksDrawnOnTheWindowAreGoneAfterItsNextPaint) {
  std::vector<id> tiles = board(12, 12);
  tk_.setDrawWidth(main_, 5);
  tk_.setDrawColor(main_, RED);
  tk_.setDrawBackgroundMode(main_, TRANSPARENT);
  tk_.setDrawRasterOp(main_, R2_NOT);
  auto redraw = [&](id, event, const params&) {
    for (id tile : tiles) tk_.assignImage(tile, red_);
    tk_.repaintRect(main_, 10, 1, 370, 20);
    tk_.drawTextAt(main_, 15, 5, "score :         0   %:00");
  };
  tk_.attachEventHandler(main_, event::Paint, redraw);
  show();
  redraw(0, event::Paint, {});
  settle();
  const QImage clean = shown();
  const QColor background = client()->background();
  auto band_is_bare = [&](const QImage& image) {
    for (int y = 20; y < 36; ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if (image.pixelColor(x, y) != background) return false;
      }
    }
    return true;
  };
  ASSERT_TRUE(band_is_bare(clean));

  int x0 = 10, y0 = 40;
  for (auto [column, row] : {std::pair{3, 1}, {7, 1}, {5, 4}, {11, 1}}) {
    const int x = 44 * column, y = 36 * row;
    tk_.paintLine(main_, x0, y0, x, y);
    tk_.paintRectangle(main_, 0, x - 10, y - 10, x + 10, y + 10);
    x0 = x;
    y0 = y;
    EXPECT_FALSE(band_is_bare(shown())) << "the marks show in the band while drawn";
    // The click's redraw, as the game runs it after the flash.
    redraw(0, event::Paint, {});
    settle();
    EXPECT_EQ(shown(), clean) << column << "," << row;
  }

  // Shown again, the window is painted afresh as well, and its status text, written
  // once by that Paint rather than twice as by the redraw, looks the same.
  tk_.paintLine(main_, 10, 25, 500, 25);
  tk_.setVisibility(main_, 0);
  tk_.setVisibility(main_, 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return band_is_bare(shown()); }, 2000));
  EXPECT_EQ(shown(), clean);
}

// A text written again where it is still whole, in the same font and colour, replaces
// itself; a transparent text drawn over itself would blend its edges into a bolder one.
TEST_F(QtBoardTest, TheSameTextWrittenAgainAtItsPlaceLooksAsWrittenOnce) {
  std::vector<id> tiles = board(2, 1);  // the text crosses the first tile
  tk_.setDrawBackgroundMode(main_, TRANSPARENT);
  show();
  const QImage bare = shown();
  struct case_ {
    const char* what;
    std::vector<std::pair<QPoint, const char*>> first, again;
  };
  const case_ cases[] = {
      {"the strip",
       {{{15, 5}, "score :         0   %:00"}},
       {{{15, 5}, "score :         0   %:00"}}},
      {"across a tile", {{{20, 40}, "respect : 5000"}}, {{{20, 40}, "respect : 5000"}}},
      {"each of two texts",
       {{{15, 5}, "score"}, {{140, 5}, "move stack"}},
       {{{15, 5}, "score"}, {{140, 5}, "move stack"}}},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    tk_.repaintRect(main_, 0, 0, 370, 20);  // forgets what was drawn
    settle();
    ASSERT_EQ(shown(), bare);
    for (auto [at, text] : c.first) tk_.drawTextAt(main_, at.x(), at.y(), text);
    const QImage once = shown();
    EXPECT_NE(once, bare);
    for (auto [at, text] : c.again) tk_.drawTextAt(main_, at.x(), at.y(), text);
    settle();
    EXPECT_EQ(shown(), once);
  }

  // Another text, another place or another colour at the same place is drawn over it.
  tk_.repaintRect(main_, 0, 0, 370, 20);
  tk_.drawTextAt(main_, 15, 5, "score");
  const QImage score = shown();
  tk_.drawTextAt(main_, 15, 5, "scare");
  EXPECT_NE(shown(), score);
  for (auto [at, colour] : {std::pair{QPoint(16, 5), RED}, {QPoint(15, 5), 0x00FF0000}}) {
    tk_.repaintRect(main_, 0, 0, 370, 20);
    tk_.setDrawColor(main_, RED);
    tk_.drawTextAt(main_, 15, 5, "score");
    tk_.setDrawColor(main_, colour);
    tk_.drawTextAt(main_, at.x(), at.y(), "score");
    const QImage both = shown();
    tk_.repaintRect(main_, 0, 0, 370, 20);
    tk_.drawTextAt(main_, at.x(), at.y(), "score");
    EXPECT_NE(both, shown()) << at.x() << " " << colour;
  }
}

// A board larger than the screen is painted where it can be seen; what changed off the
// screen shows as soon as it comes onto it.
TEST_F(QtBoardTest, TilesChangedOffTheScreenShowOnceTheWindowBringsThemOn) {
  const QRect screen = QGuiApplication::primaryScreen()->virtualGeometry();
  const int columns = screen.width() / 45 + 2, rows = screen.height() / 36 + 2;
  std::vector<id> tiles = board(columns, rows);
  show();
  QWidget* window = tk_.widget(main_);
  // What the screen shows of the client area: the window's own image, not a fresh
  // painting of it.
  auto on_screen = [&](QPoint at) {
    const QPoint in_window = client()->mapTo(window, at);
    return window->screen()
        ->grabWindow(window->winId(), in_window.x(), in_window.y(), 1, 1)
        .toImage()
        .pixelColor(0, 0);
  };
  const size_t last = tiles.size() - 1;
  const QPoint last_tile(45 * columns - 40 + 20, 36 * rows + 18);
  ASSERT_FALSE(screen.contains(client()->mapToGlobal(last_tile)));
  tk_.assignImage(tiles[last], blue_);
  tk_.assignImage(tiles[0], blue_);
  settle();
  EXPECT_EQ(on_screen(QPoint(20, 50)), QColor(10, 40, 220));

  window->move(window->pos() -
               QPoint(45 * columns - screen.width() / 2, 36 * rows - screen.height() / 2));
  ASSERT_TRUE(screen.contains(client()->mapToGlobal(last_tile)));
  settle();
  EXPECT_EQ(on_screen(last_tile), QColor(10, 40, 220));
  EXPECT_EQ(on_screen(last_tile - QPoint(45, 0)), QColor(200, 30, 20));
}

}  // namespace
}  // namespace crateroo::tk::qt
