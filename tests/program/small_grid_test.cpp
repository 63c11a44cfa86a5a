// The whole program on a small grid: a player who sets 4 x 3 in "crconfig.dat" sees the
// whole board, the status strip with its check boxes and every menu, and the splash
// and the name dialog come fully onto the screen; on 8 and 9 rows the main window
// opens at the size that holds the board.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

#include "game/game.h"
#include "program_testing.h"
#include "toolkit/qt/qt_toolkit.h"

namespace crateroo {
namespace {

using namespace program_testing;

class SmallGridTest : public ProgramFolderTest {
 protected:
  SmallGridTest() : ProgramFolderTest("crateroo-small-grid") {}
};

QRect outer(const tk::qt::QtToolkit& toolkit, tk::id window) {
  return dynamic_cast<tk::qt::WindowWidget*>(toolkit.widget(window))->outer_geometry();
}

TEST_F(SmallGridTest, FourByThreeShowsTheBoardStripMenusAndDialogsOnTheScreen) {
  std::ofstream(dir_ / "crconfig.dat") << "{4,3,5,\"\\\\ts_default\"}\n";
  tk::qt::QtToolkit toolkit;
  toolkit.set_pause_hook([](int) {});
  game::Game game(toolkit);
  const game::GameState& s = game.state();
  const QRect room = QGuiApplication::primaryScreen()->availableGeometry();

  auto steps = std::make_shared<std::deque<user_step>>();
  steps->push_back({"the splash", [&] { return shown(toolkit, s.splash_window); },
                    [&] {
                      // The game still asks for the formula's 184 x 238.
                      EXPECT_EQ(toolkit.live(s.main_window)->width, 184);
                      EXPECT_EQ(toolkit.live(s.main_window)->height, 238);
                      EXPECT_TRUE(room.contains(outer(toolkit, s.splash_window)));
                      click_picture(toolkit, s.splash_picture, Qt::LeftButton, QPoint(20, 20));
                    }});
  steps->push_back(
      {"the board and the name dialog",
       [&] { return shown(toolkit, s.main_window) && shown(toolkit, s.name_window); },
       [&] {
         EXPECT_TRUE(room.contains(outer(toolkit, s.name_window)));
         EXPECT_TRUE(room.contains(outer(toolkit, s.main_window)));
         // 490 wide for the strip, the board's 144 high in the formula's 194.
         tk::qt::ClientArea* client = toolkit.client_area(s.main_window);
         EXPECT_EQ(client->size(), QSize(490, 194));
         ASSERT_EQ(s.tile_ids.size(), 12u);
         for (tk::id tile : s.tile_ids) {
           const tk::qt::PictureControl* control = toolkit.picture_control(tile);
           ASSERT_NE(control, nullptr);
           EXPECT_TRUE(client->rect().contains(control->geometry));
         }
         for (tk::id box : {s.demo_check, s.mute_check}) {
           EXPECT_TRUE(client->rect().contains(toolkit.widget(box)->geometry()));
         }
         auto* bar = toolkit.widget(s.main_window)->findChild<QMenuBar*>();
         ASSERT_NE(bar, nullptr);
         auto* arrow = bar->findChild<QToolButton*>("qt_menubar_ext_button");
         EXPECT_TRUE(arrow == nullptr || !arrow->isVisible());
         for (tk::id menu : {s.file_menu, s.game_menu, s.tile_options_menu, s.help_menu}) {
           auto* shown_menu = qobject_cast<QMenu*>(toolkit.qt_object(menu));
           ASSERT_NE(shown_menu, nullptr);
           EXPECT_TRUE(bar->rect().contains(bar->actionGeometry(shown_menu->menuAction())))
               << shown_menu->title().toStdString();
         }
         QTest::mouseClick(toolkit.widget(s.name_ok), Qt::LeftButton);
       }});
  steps->push_back({"the name dialog to close",
                    [&] { return !shown(toolkit, s.name_window) && shown(toolkit, s.main_window); },
                    [&] { toolkit.widget(s.main_window)->close(); }});
  EXPECT_EQ(run_program(toolkit, game, steps), 0);
  EXPECT_TRUE(steps->empty());
}

// The main window's client area each time the window comes on screen, and each time it
// changes size once it has been on screen.
class ClientAreaSizes : public QObject {
 public:
  ClientAreaSizes(const tk::qt::QtToolkit& toolkit, const game::GameState& s)
      : toolkit_(toolkit), s_(s) {
    qApp->installEventFilter(this);
  }
  ~ClientAreaSizes() override { qApp->removeEventFilter(this); }
  std::vector<QSize> seen;

 protected:
  bool eventFilter(QObject* object, QEvent* e) override {
    QWidget* main = toolkit_.widget(s_.main_window);
    if (main != nullptr && object == main &&
        (e->type() == QEvent::Show || (e->type() == QEvent::Resize && !seen.empty()))) {
      seen.push_back(toolkit_.client_area(s_.main_window)->size());
    }
    return false;
  }

 private:
  const tk::qt::QtToolkit& toolkit_;
  const game::GameState& s_;
};

// On 8 and 9 rows the formula's height leaves the client area a pixel short of the
// board: the window grows for it before it is first shown, never after.
TEST_F(SmallGridTest, OnEightAndNineRowsTheWindowOpensAtItsFinalSize) {
  for (auto [columns, rows] : {std::pair{10, 8}, {12, 9}, {6, 8}}) {
    SCOPED_TRACE(testing::Message() << columns << " x " << rows);
    std::ofstream(dir_ / "crconfig.dat")
        << "{" << columns << "," << rows << ",6,\"\\\\ts_default\"}\n";
    tk::qt::QtToolkit toolkit;
    toolkit.set_pause_hook([](int) {});
    game::Game game(toolkit);
    const game::GameState& s = game.state();
    ClientAreaSizes sizes(toolkit, s);

    auto steps = std::make_shared<std::deque<user_step>>();
    steps->push_back(
        {"the splash", [&] { return shown(toolkit, s.splash_window); },
         [&] { click_picture(toolkit, s.splash_picture, Qt::LeftButton, QPoint(20, 20)); }});
    steps->push_back(
        {"the board and the name dialog",
         [&] { return shown(toolkit, s.main_window) && shown(toolkit, s.name_window); },
         [&] {
           ASSERT_EQ(s.horizon, columns);
           ASSERT_EQ(s.vert, rows);
           QTest::mouseClick(toolkit.widget(s.name_ok), Qt::LeftButton);
         }});
    steps->push_back(
        {"the board drawn",
         [&] { return !shown(toolkit, s.name_window) && shown(toolkit, s.main_window); },
         [&] {
           ASSERT_FALSE(sizes.seen.empty());
           const QSize board(45 * columns + 5, 36 * (rows + 1));
           EXPECT_GE(sizes.seen.front().width(), board.width());
           EXPECT_EQ(sizes.seen.front().height(), board.height());
           for (const QSize& size : sizes.seen) EXPECT_EQ(size, sizes.seen.front());
           EXPECT_EQ(toolkit.client_area(s.main_window)->size(), sizes.seen.front());
           EXPECT_EQ(toolkit.widget(s.main_window)->pos(), QPoint(10, 40));
           toolkit.widget(s.main_window)->close();
         }});
    EXPECT_EQ(run_program(toolkit, game, steps), 0);
    EXPECT_TRUE(steps->empty());
  }
}

}  // namespace
}  // namespace crateroo
