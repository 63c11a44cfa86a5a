// The whole program as a player starts it: the real start-up on the real Qt toolkit
// (offscreen platform), in a temporary folder holding the game's media, driven with
// real mouse events on the real widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database/database.h"
#include "game/game.h"
#include "game/media_testing.h"
#include "runtime/runtime.h"
#include "toolkit/qt/qt_toolkit.h"

namespace crateroo {
namespace {

namespace fs = std::filesystem;

struct program_ended {
  int exit_code = 0;
};

std::vector<std::string> files_below(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What the player does, one step after the other inside the event loop, each as soon
// as what it waits for is on screen.
struct user_step {
  const char* waits_for;
  std::function<bool()> ready;
  std::function<void()> act;
};

void play(std::shared_ptr<std::deque<user_step>> steps) {
  if (steps->empty()) return;
  if (steps->front().ready()) {
    user_step step = std::move(steps->front());
    steps->pop_front();
    step.act();
  }
  QTimer::singleShot(5, [steps] { play(steps); });
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = game::testing::folder_with_media("crateroo-program");
    ASSERT_FALSE(dir_.empty()) << "cannot make a temporary directory";
    ASSERT_TRUE(fs::exists(dir_ / "ts_default")) << "the game's media are missing";
    previous_ = fs::current_path();
    fs::current_path(dir_);
    rt::set_exit_hook([](int code, const std::string&) { throw program_ended{code}; });
    database::engine().database_engine_setup();
  }
  void TearDown() override {
    rt::set_exit_hook({});
    std::error_code error;
    fs::current_path(previous_, error);
    fs::remove_all(dir_, error);
  }

  fs::path dir_;
  fs::path previous_;
};

TEST_F(ProgramTest, StartsShowsTheBoardAndClosesFromTheTitleBar) {
  const std::vector<std::string> before = files_below(dir_);
  tk::qt::QtToolkit toolkit;
  toolkit.set_pause_hook([](int) {});
  game::Game game(toolkit);
  const game::GameState& s = game.state();

  auto shown = [&](tk::id object) {
    QWidget* w = toolkit.widget(object);
    return w != nullptr && w->isVisible();
  };
  auto steps = std::make_shared<std::deque<user_step>>();
  steps->push_back({"the splash", [&] { return shown(s.splash_window); },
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
                      QTest::mouseClick(toolkit.widget(s.splash_picture), Qt::LeftButton, {},
                                        QPoint(20, 20));
                    }});
  steps->push_back(
      {"the board and the name dialog",
       [&] { return shown(s.main_window) && shown(s.name_window); },
       [&] {
         EXPECT_EQ(toolkit.live(s.splash_window), nullptr) << "the splash is gone for good";
         ASSERT_EQ(s.tile_ids.size(), 144u);
         for (size_t k = 0; k < s.tile_ids.size(); ++k) {
           const auto [column, row] = s.coords[k];
           auto* tile = dynamic_cast<tk::qt::PictureControl*>(toolkit.widget(s.tile_ids[k]));
           ASSERT_NE(tile, nullptr) << "cell " << k + 1;
           EXPECT_TRUE(tile->isVisible()) << "cell " << k + 1;
           EXPECT_EQ(tile->geometry(), QRect(45 * column - 40, 36 * row, 45, 36))
               << "cell " << k + 1;
           EXPECT_EQ(tile->shown().size(), QSize(45, 36)) << "cell " << k + 1;
           EXPECT_EQ(toolkit.live(s.tile_ids[k])->picture, s.tile_bitmaps[s.kinds[k] - 1])
               << "cell " << k + 1;
         }
         QTest::mouseClick(toolkit.widget(s.name_ok), Qt::LeftButton);
       }});
  steps->push_back({"the name dialog to close",
                    [&] { return !shown(s.name_window) && shown(s.main_window); },
                    [&] { toolkit.widget(s.main_window)->close(); }});
  play(steps);

  // Should anything above go wrong, the program is ended rather than left waiting.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    ADD_FAILURE() << "still waiting for "
                  << (steps->empty() ? "the end" : steps->front().waits_for);
    steps->clear();
    toolkit.requestMainWindowClose();
  });
  guard.start(30000);

  int exit_code = -1;
  try {
    game.game_startup();
  } catch (const program_ended& end) {
    exit_code = end.exit_code;
  }
  EXPECT_EQ(exit_code, 0);
  EXPECT_TRUE(steps->empty());
  EXPECT_TRUE(toolkit.main_window_gone());
  EXPECT_EQ(files_below(dir_), before) << "nothing is written";
}

}  // namespace
}  // namespace crateroo
