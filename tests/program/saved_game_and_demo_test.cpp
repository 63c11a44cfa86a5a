// Save and Load through the real Qt file dialogs, and the demonstration player on real
// timer ticks, on the offscreen platform.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "game/game.h"
#include "program_testing.h"
#include "runtime/runtime.h"
#include "toolkit/qt/qt_toolkit.h"

namespace crateroo {
namespace {

namespace fs = std::filesystem;
using namespace program_testing;

// Each test gets one toolkit and one game, built as members before SetUp runs, and hands its steps
// to run.
class SavedGameAndDemoTest : public ProgramFolderTest {
 protected:
  SavedGameAndDemoTest() : ProgramFolderTest("crateroo-saves") {}
  void SetUp() override {
    ProgramFolderTest::SetUp();
    // An ASSERT failing in the base SetUp returns only from the base, so this check is needed to
    // stop here.
    if (HasFatalFailure()) return;
    // A fixed seed, so that each run deals the same boards.
    rt::seed_rand(1019);
    // A fixed clock: elements 10, 19, 14 and 5 come back as "10/19" and "14: 5" in the load
    // summary below.
    rt::set_date_time_source([] { return std::array<int, 8>{126, 10, 19, 14, 5, 0, 2, 292}; });
    // Sleeps return at once.
    rt::set_sleep_hook([] {});
    toolkit_.set_pause_hook([](int) {});
  }
  // Hooks are cleared first and the base runs last, the reverse of SetUp.
  void TearDown() override {
    rt::set_sleep_hook({});
    rt::set_date_time_source({});
    ProgramFolderTest::TearDown();
  }

  bool shown(tk::id object) { return program_testing::shown(toolkit_, object); }
  // Triggers the menu action as a player's choice would; trigger runs the handler before it
  // returns, so a modal dialog that the handler opens keeps choose waiting until it is answered.
  void choose(tk::id item) {
    auto* action = qobject_cast<QAction*>(toolkit_.qt_object(item));
    ASSERT_NE(action, nullptr);
    action->trigger();
  }

  // The splash and the name dialog, then the steps; runs the program to its end.
  void run(user_steps steps) {
    // The lambdas capture s and this by reference; both outlive run_program, which returns before
    // run does.
    const game::GameState& s = game_.state();
    // Pushed to the front after the splash step is written below it, so the splash still comes
    // first and the name dialog second.
    steps->push_front({"the board and the name dialog",
                       [&] { return shown(s.main_window) && shown(s.name_window); },
                       [&] { QTest::mouseClick(toolkit_.widget(s.name_ok), Qt::LeftButton); }});
    steps->push_front(
        {"the splash", [&] { return shown(s.splash_window); },
         [&] { click_picture(toolkit_, s.splash_picture, Qt::LeftButton, QPoint(20, 20)); }});
    // Ready at once, so as soon as the test's own steps are done the main window closes and the
    // program ends.
    steps->push_back({"the end", [] { return true; },
                      [&] { toolkit_.widget(game_.state().main_window)->close(); }});
    exit_code_ = run_program(toolkit_, game_, steps);
    EXPECT_TRUE(steps->empty());
    EXPECT_EQ(exit_code_, 0);
  }

  tk::qt::QtToolkit toolkit_;
  game::Game game_{toolkit_};
  int exit_code_ = -1;
};

TEST_F(SavedGameAndDemoTest, SaveThroughTheDialogAndLoadBack) {
  const game::GameState& s = game_.state();
  // A folder other than the current one, so the test can check that the dialogs leave the current
  // folder as it was.
  const std::string path = (dir_ / "saves" / "mine.edb").string();
  fs::create_directory(dir_ / "saves");
  std::vector<int> saved_kinds;
  int saved_respect = 0;

  auto steps = std::make_shared<std::deque<user_step>>();
  steps->push_back({"the board", [&] { return shown(s.main_window) && !shown(s.name_window); },
                    [&] {
                      saved_kinds = s.kinds;
                      saved_respect = s.respect;
                      // The Save dialog step is played inside the dialog's own event loop while
                      // this call waits.
                      choose(s.save_item);  // returns once the dialog has been answered
                      EXPECT_TRUE(fs::exists(path));
                      // After a save the title ends in " >" followed by the full path of the file.
                      EXPECT_EQ(toolkit_.widget(s.main_window)->windowTitle().toStdString(),
                                "Crateroo - Player1 >" + path);
                      EXPECT_EQ(fs::current_path(), dir_);
                    }});
  steps->push_back({"the Save dialog", [] { return modal<QFileDialog>() != nullptr; },
                    [&] {
                      auto* name = modal<QFileDialog>()->findChild<QLineEdit*>("fileNameEdit");
                      ASSERT_NE(name, nullptr);
                      // The name the Save dialog offers before the player types over it.
                      EXPECT_EQ(name->text().toStdString(), "Player1_1019_1405.edb");
                      answer_file_dialog(path);
                    }});
  // Waits until the file is written and no modal window is left.
  steps->push_back({"the saved game", [&] { return fs::exists(path) && !modal<QWidget>(); },
                    [&] {
                      // A new game and a changed respect, so that loading has to bring back both.
                      choose(s.new_item);
                      game_.state().respect = 1;
                      // A new board equal to the saved one would let the load check pass without
                      // loading.
                      ASSERT_NE(s.kinds, saved_kinds);
                      choose(s.load_item);
                      EXPECT_EQ(s.kinds, saved_kinds);
                      EXPECT_EQ(s.respect, saved_respect);
                      EXPECT_EQ(fs::current_path(), dir_);
                    }});
  steps->push_back({"the Open dialog", [] { return modal<QFileDialog>() != nullptr; },
                    [&] { answer_file_dialog(path); }});
  steps->push_back({"the summary", [] { return modal_box("Load this game?") != nullptr; },
                    [&] {
                      QMessageBox* box = modal_box("Load this game?");
                      // The summary lists player, grid, tile count, score, stack, date and time,
                      // with the spacing as shown.
                      EXPECT_EQ(box->text().toStdString(),
                                " Player: Player1\n Grid: 12 by  12\n #Tiles 5\n Score 0\n "
                                "Stack 0\n Date:  10/19 \n time: 14: 5");
                      QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
                    }});
  run(steps);
  // Checked again after the program has ended.
  EXPECT_EQ(s.kinds, saved_kinds);
}

TEST_F(SavedGameAndDemoTest, DemoPlaysOnRealTicksUntilAKeyIsPressed) {
  const game::GameState& s = game_.state();
  QElapsedTimer clock;
  size_t marks_when_stopped = 0;

  // Paychecks may come during the ticks: the player reads them and clicks OK.
  QTimer pay_days;
  // Runs every 20 ms for the whole test and answers any "Pay Day!" box; with no such box open,
  // modal_box returns nullptr and nothing happens.
  QObject::connect(&pay_days, &QTimer::timeout, [] {
    if (QMessageBox* box = modal_box("Pay Day!")) box->button(QMessageBox::Ok)->click();
  });
  pay_days.start(20);

  auto demo_box = [&] { return toolkit_.widget(s.demo_check); };
  auto steps = std::make_shared<std::deque<user_step>>();
  steps->push_back({"the board", [&] { return shown(s.main_window) && !shown(s.name_window); },
                    [&] { QTest::mouseClick(demo_box(), Qt::LeftButton, {}, QPoint(5, 7)); }});
  steps->push_back({"the Demo message", [] { return modal_box("Demo") != nullptr; },
                    [&] {
                      QMessageBox* box = modal_box("Demo");
                      EXPECT_EQ(box->text().toStdString(),
                                "right click or press a key to disable the demonstration mode");
                      QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
                      // The clock starts only once the Demo message is answered, so the next
                      // step's three seconds count from there.
                      clock.start();
                    }});
  // isValid stays false until the clock is started, so this step cannot become ready early.
  steps->push_back({"a few ticks", [&] { return clock.isValid() && clock.elapsed() > 3000; },
                    [&] {
                      EXPECT_TRUE(shown(s.demo_window));
                      EXPECT_TRUE(qobject_cast<QCheckBox*>(demo_box())->isChecked());
                      // Timer 1 of the main window is the one checked for the demo's ticks, here
                      // and after the key press.
                      EXPECT_TRUE(toolkit_.timer_running(s.main_window, 1));
                      // Every tick sets respect to 6000; the marks moved the cursor.
                      EXPECT_NE(std::make_pair(s.demo_cursor_x, s.demo_cursor_y),
                                std::make_pair(10, 40));
                      // Space serves as "a key" for stopping the demonstration.
                      QTest::keyClick(toolkit_.widget(s.main_window), Qt::Key_Space);
                      EXPECT_FALSE(toolkit_.timer_running(s.main_window, 1));
                      EXPECT_FALSE(shown(s.demo_window));
                      EXPECT_FALSE(qobject_cast<QCheckBox*>(demo_box())->isChecked());
                      // The undo stack's size marks how many moves had been made when the demo
                      // stopped.
                      marks_when_stopped = s.undostack.size();
                      clock.restart();
                    }});
  // More than one second with no new entry on the undo stack shows that no tick came after the
  // stop.
  steps->push_back({"more than a tick's time", [&] { return clock.elapsed() > 1000; },
                    [&] {
                      EXPECT_EQ(s.undostack.size(), marks_when_stopped) << "no tick came";
                      EXPECT_FALSE(shown(s.demo_window));
                    }});
  run(steps);
}

}  // namespace
}  // namespace crateroo
