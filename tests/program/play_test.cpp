// A short game on the real Qt toolkit (offscreen platform), played with real mouse and
// key events: past the splash with a click, a name typed, a group of crates removed,
// a squeeze with the right button, Undo and Quit from the menus.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "game/game.h"
#include "game/rules.h"
#include "program_testing.h"
#include "runtime/runtime.h"
#include "toolkit/qt/qt_toolkit.h"

namespace crateroo {
namespace {

using namespace program_testing;

class PlayTest : public ProgramFolderTest {
 protected:
  PlayTest() : ProgramFolderTest("crateroo-play") {}
  void SetUp() override {
    ProgramFolderTest::SetUp();
    // A fixed seed gives the same board on every run, so a group of crates is found.
    rt::seed_rand(4711);
  }
};

int count_empty(const std::vector<int>& kinds) {
  // Counts the cells that hold EMPTY_CELL.
  return static_cast<int>(std::count(kinds.begin(), kinds.end(), game::EMPTY_CELL));
}

TEST_F(PlayTest, RemoveSqueezeUndoAndQuit) {
  tk::qt::QtToolkit toolkit;
  toolkit.set_pause_hook([](int) {});
  game::Game game(toolkit);
  const game::GameState& s = game.state();

  // A menu item chosen with the mouse: its menu opened from the menu bar, then the item.
  auto choose = [&](tk::id menu_id, tk::id item_id) {
    auto* menu = qobject_cast<QMenu*>(toolkit.qt_object(menu_id));
    auto* item = qobject_cast<QAction*>(toolkit.qt_object(item_id));
    QMenuBar* bar = toolkit.widget(s.main_window)->findChild<QMenuBar*>();
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(item, nullptr);
    ASSERT_NE(bar, nullptr);
    // Clicks the centre of the menu's title in the menu bar.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
    // The item click below depends on the menu being on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu)) << "the menu did not open";
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
  };
  // Returns the picture a tile currently shows.
  auto tile_shows = [&](size_t k) { return toolkit.live(s.tile_ids[k])->picture; };

  // These are filled in during the board step and checked later in the undo step.
  int removed = 0;
  int score_after_removal = 0;
  int respect_after_removal = 0;
  std::vector<int> after_removal;

  auto steps = std::make_shared<std::deque<user_step>>();
  steps->push_back(
      {"the splash", [&] { return shown(toolkit, s.splash_window); },
       [&] { click_picture(toolkit, s.splash_picture, Qt::LeftButton, QPoint(30, 30)); }});
  steps->push_back({"the name dialog", [&] { return shown(toolkit, s.name_window); },
                    [&] {
                      // The splash window no longer exists once the name dialog is up.
                      EXPECT_EQ(toolkit.live(s.splash_window), nullptr);
                      auto* edit = qobject_cast<QLineEdit*>(toolkit.widget(s.name_edit));
                      ASSERT_NE(edit, nullptr);
                      edit->setFocus();
                      // Select-all makes the typed text replace the proposed name, and the space
                      // and percent sign must pass through unchanged.
                      QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
                      QTest::keyClicks(edit, "Ann 100%");
                      QTest::mouseClick(toolkit.widget(s.name_ok), Qt::LeftButton);
                    }});
  steps->push_back(
      {"the board", [&] { return !shown(toolkit, s.name_window) && shown(toolkit, s.main_window); },
       [&] {
         EXPECT_EQ(s.player, "Ann 100%");
         // The window title is built from the player's name.
         EXPECT_EQ(toolkit.widget(s.main_window)->windowTitle().toStdString(),
                   "Crateroo - Ann 100%");
         // The first crate, in cell order, with a neighbour of its kind.
         int cell = -1;
         std::vector<int> run;
         // The loop stops at the first cell whose run is longer than four.
         for (int k = 0; k < s.cell_count && cell < 0; ++k) {
           run = game::rules::run_list(s.kinds, s.horizon, s.vert, k);
           if (run.size() > 4) cell = k;
         }
         ASSERT_GE(cell, 0) << "no group on the board";
         std::sort(run.begin(), run.end());
         // Sorting and then removing duplicates counts distinct cells, so removed matches the
         // number of emptied cells even if the run lists a cell more than once.
         removed = static_cast<int>(std::unique(run.begin(), run.end()) - run.begin());
         // The board starts with no empty cells.
         ASSERT_EQ(count_empty(s.kinds), 0);
         click_picture(toolkit, s.tile_ids[cell], Qt::LeftButton, QPoint(20, 18));

         EXPECT_EQ(count_empty(s.kinds), removed);
         // The removal leaves exactly one undo entry.
         EXPECT_EQ(s.undostack.size(), 1u);
         EXPECT_GT(s.score, 0);
         int empty_tiles = 0;
         for (size_t k = 0; k < s.tile_ids.size(); ++k) {
           // Kinds index tile_bitmaps starting from 1, hence the minus one.
           EXPECT_EQ(tile_shows(k), s.tile_bitmaps[s.kinds[k] - 1]) << "cell " << k + 1;
           // Index 6 is taken to be the picture for an empty cell.
           if (tile_shows(k) == s.tile_bitmaps[6]) ++empty_tiles;
         }
         EXPECT_EQ(empty_tiles, removed) << "the emptied cells show the empty picture";
         after_removal = s.kinds;
         score_after_removal = s.score;
         respect_after_removal = s.respect;

         // The right press on the first tile squeezes the board and pushes a second undo entry
         // holding the board as it was after the removal.
         click_picture(toolkit, s.tile_ids[0], Qt::RightButton, QPoint(20, 18));
         ASSERT_EQ(s.undostack.size(), 2u) << "the right press squeezes";
         EXPECT_EQ(s.undostack[1].kinds, after_removal);
         // The squeeze moves crates but empties no further cells.
         EXPECT_EQ(count_empty(s.kinds), removed);
         for (size_t k = 0; k < s.tile_ids.size(); ++k) {
           EXPECT_EQ(tile_shows(k), s.tile_bitmaps[s.kinds[k] - 1]) << "cell " << k + 1;
         }
         // Undo is chosen through the menus, and the next step waits for the undo stack to shrink
         // back to one entry.
         choose(s.game_menu, s.undo_item);
       }});
  steps->push_back({"the undo", [&] { return s.undostack.size() == 1; },
                    [&] {
                      EXPECT_EQ(s.kinds, after_removal);
                      EXPECT_EQ(s.score, score_after_removal);
                      // The test expects Undo to restore the board and score but to take 400 from
                      // respect.
                      EXPECT_EQ(s.respect, respect_after_removal - 400);
                      for (size_t k = 0; k < s.tile_ids.size(); ++k) {
                        EXPECT_EQ(tile_shows(k), s.tile_bitmaps[s.kinds[k] - 1]);
                      }
                      // Quit closes the program, after which the checks below expect the windows
                      // gone and the lists emptied.
                      choose(s.file_menu, s.quit_item);
                    }});
  const int exit_code = run_program(toolkit, game, steps);
  EXPECT_EQ(exit_code, 0);
  EXPECT_TRUE(steps->empty());
  EXPECT_TRUE(toolkit.main_window_gone());
  EXPECT_TRUE(s.tile_ids.empty()) << "Quit empties the lists";
  EXPECT_TRUE(s.undostack.empty());
}

// What the screen shows of the status strip (the window's own image, not a fresh
// painting of it).
QImage status_strip(const tk::qt::QtToolkit& toolkit, tk::id main) {
  QWidget* window = toolkit.widget(main);
  // Maps a point of the client area into window coordinates, where the screen grab is taken.
  const QPoint at = toolkit.client_area(main)->mapTo(window, QPoint(10, 1));
  return window->screen()->grabWindow(window->winId(), at.x(), at.y(), 360, 19).toImage();
}

void let_paints_happen() {
  // Several rounds let paints and the updates they post run to completion before the screen is
  // read.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// After a move the redraw writes the status texts twice (once in the Paint that its
// erase runs, once itself); after the window is minimised and restored its Paint writes
// them once. The player sees the same strip either way.
TEST_F(PlayTest, StatusStripLooksTheSameAfterAMoveAsAfterTheWindowIsRestored) {
  tk::qt::QtToolkit toolkit;
  toolkit.set_pause_hook([](int) {});
  game::Game game(toolkit);
  const game::GameState& s = game.state();

  auto steps = std::make_shared<std::deque<user_step>>();
  steps->push_back(
      {"the splash", [&] { return shown(toolkit, s.splash_window); },
       [&] { click_picture(toolkit, s.splash_picture, Qt::LeftButton, QPoint(30, 30)); }});
  steps->push_back({"the name dialog", [&] { return shown(toolkit, s.name_window); },
                    [&] { QTest::mouseClick(toolkit.widget(s.name_ok), Qt::LeftButton); }});
  steps->push_back(
      {"the board", [&] { return !shown(toolkit, s.name_window) && shown(toolkit, s.main_window); },
       [&] {
         int cell = 0;
         while (cell < s.cell_count &&
                game::rules::run_list(s.kinds, s.horizon, s.vert, cell).size() <= 4) {
           ++cell;
         }
         ASSERT_LT(cell, s.cell_count) << "no group on the board";
         click_picture(toolkit, s.tile_ids[cell], Qt::LeftButton, QPoint(20, 18));
         ASSERT_EQ(s.undostack.size(), 1u);
         let_paints_happen();
         const QImage after_move = status_strip(toolkit, s.main_window);
         QImage blank(after_move.size(), after_move.format());
         // A blank strip of the first pixel's colour; if the grabbed strip differs from it, some
         // text was drawn.
         blank.fill(after_move.pixel(0, 0));
         EXPECT_NE(after_move, blank) << "the strip shows its texts";

         // The game's own Paint handler runs for the restore; this one counts it.
         int paints = 0;
         toolkit.attachEventHandler(s.main_window, tk::event::Paint,
                                    [&](tk::id, tk::event, const tk::params&) { ++paints; });
         QWidget* window = toolkit.widget(s.main_window);
         // Minimising and then restoring makes the window paint itself afresh instead of redrawing
         // after a move.
         window->showMinimized();
         let_paints_happen();
         window->showNormal();
         let_paints_happen();
         ASSERT_GT(paints, 0) << "the restored window was not painted afresh";
         // The restored strip must match the strip after the move pixel for pixel.
         EXPECT_EQ(status_strip(toolkit, s.main_window), after_move);
         // Closing the main window ends the program, so run_program returns.
         window->close();
       }});
  EXPECT_EQ(run_program(toolkit, game, steps), 0);
  EXPECT_TRUE(steps->empty());
}

}  // namespace
}  // namespace crateroo
