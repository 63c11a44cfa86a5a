// The whole program as a player starts it: the real start-up on the real Qt toolkit
// (offscreen platform), in a temporary folder holding the game's media, driven with
// real mouse events on the real widgets.
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "game/game.h"
#include "program_testing.h"
#include "toolkit/qt/qt_toolkit.h"

namespace crateroo {
namespace {

namespace fs = std::filesystem;
using namespace program_testing;

// Lists every regular file below dir as a path relative to dir, sorted so that two listings of the
// same tree compare equal whatever order the directory walk takes.
std::vector<std::string> files_below(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Each test of this fixture runs in its own temporary folder whose name starts with
// "crateroo-program".
class ProgramTest : public ProgramFolderTest {
 protected:
  ProgramTest() : ProgramFolderTest("crateroo-program") {}
};

TEST_F(ProgramTest, StartsShowsTheBoardAndClosesFromTheTitleBar) {
  // Taken before the toolkit and the game exist, so the final comparison covers everything the
  // whole run might create.
  const std::vector<std::string> before = files_below(dir_);
  tk::qt::QtToolkit toolkit;
  toolkit.set_pause_hook([](int) {});
  game::Game game(toolkit);
  const game::GameState& s = game.state();

  // Held by a shared pointer because play books timers that keep their own copy of it while the
  // game's event loop runs.
  auto steps = std::make_shared<std::deque<user_step>>();
  steps->push_back({"the splash", [&] { return shown(toolkit, s.splash_window); },
                    [&] {
                      QWidget* main = toolkit.widget(s.main_window);
                      ASSERT_NE(main, nullptr);
                      EXPECT_EQ(main->windowTitle().toStdString(), "Crateroo - Player1");
                      // 552 x 515 outside: the window system adds the frame and caption.
                      EXPECT_EQ(main->size(), QSize(552 - 6, 515 - 25));
                      EXPECT_EQ(main->pos(), QPoint(10, 40));
                      // While the splash is the modal window the main window stays.
                      main->close();
                      EXPECT_NE(toolkit.live(s.main_window), nullptr);
                      // The point is relative to the splash picture's top-left corner, which
                      // click_picture adds.
                      click_picture(toolkit, s.splash_picture, Qt::LeftButton, QPoint(20, 20));
                    }});
  steps->push_back(
      {"the board and the name dialog",
       [&] { return shown(toolkit, s.main_window) && shown(toolkit, s.name_window); },
       [&] {
         EXPECT_EQ(toolkit.live(s.splash_window), nullptr) << "the splash is gone for good";
         // One control per cell; k indexes tile_ids, coords and kinds alike.
         ASSERT_EQ(s.tile_ids.size(), 144u);
         for (size_t k = 0; k < s.tile_ids.size(); ++k) {
           const auto [column, row] = s.coords[k];
           const tk::qt::PictureControl* tile = toolkit.picture_control(s.tile_ids[k]);
           ASSERT_NE(tile, nullptr) << "cell " << k + 1;
           EXPECT_TRUE(tile->visible) << "cell " << k + 1;
           // For example, column 1 and row 2 give QRect(5, 72, 45, 36): 45 * 1 - 40 = 5 and 36 * 2
           // = 72.
           EXPECT_EQ(tile->geometry, QRect(45 * column - 40, 36 * row, 45, 36)) << "cell " << k + 1;
           EXPECT_EQ(tile->picture.size(), QSize(45, 36)) << "cell " << k + 1;
           // Kinds count from 1, so kind 1 shows tile_bitmaps[0].
           EXPECT_EQ(toolkit.live(s.tile_ids[k])->picture, s.tile_bitmaps[s.kinds[k] - 1])
               << "cell " << k + 1;
         }
         QTest::mouseClick(toolkit.widget(s.name_ok), Qt::LeftButton);
       }});
  steps->push_back({"the name dialog to close",
                    [&] { return !shown(toolkit, s.name_window) && shown(toolkit, s.main_window); },
                    [&] { toolkit.widget(s.main_window)->close(); }});
  // Blocks inside the game's event loop until the exit hook ends the program or the guard gives
  // up.
  const int exit_code = run_program(toolkit, game, steps);
  EXPECT_EQ(exit_code, 0);
  // An empty deque shows that every step found what it waited for and acted.
  EXPECT_TRUE(steps->empty());
  EXPECT_TRUE(toolkit.main_window_gone());
  // Only the listing is compared, so a file that is created and later removed before the end goes
  // unnoticed.
  EXPECT_EQ(files_below(dir_), before) << "nothing is written";
}

}  // namespace
}  // namespace crateroo
