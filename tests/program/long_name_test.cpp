// A player's name as long as the name dialog's field takes, typed there, saved through the
// real Save dialog and loaded back through the Open dialog, on the offscreen platform.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <array>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>

#include "game/game.h"
#include "program_testing.h"
#include "runtime/runtime.h"
#include "toolkit/qt/qt_toolkit.h"

namespace crateroo {
namespace {

namespace fs = std::filesystem;
using namespace program_testing;

class LongNameTest : public ProgramFolderTest {
 protected:
  LongNameTest() : ProgramFolderTest("crateroo-long-name") {}
  void SetUp() override {
    ProgramFolderTest::SetUp();
    // A fixed date and time source makes the Date and time lines of the load summary predictable.
    rt::set_date_time_source([] { return std::array<int, 8>{126, 10, 19, 14, 5, 0, 2, 292}; });
  }
  void TearDown() override {
    // Resetting the source here keeps the fixed date and time from carrying over into later tests.
    rt::set_date_time_source({});
    ProgramFolderTest::TearDown();
  }
};

TEST_F(LongNameTest, TheLongestNameTheFieldTakesIsSavedAndItsGameLoadsBack) {
  tk::qt::QtToolkit toolkit;
  // Any pause the game asks for does nothing during the test.
  toolkit.set_pause_hook([](int) {});
  game::Game game(toolkit);
  const game::GameState& s = game.state();
  // The name is exactly PLAYER_NAME_LIMIT characters long, the most the field accepts.
  const std::string name(game::PLAYER_NAME_LIMIT, 'n');
  const std::string path = (dir_ / "long.edb").string();
  // The menu item's action is triggered directly instead of going through the menu bar.
  auto choose = [&](tk::id item) {
    auto* action = qobject_cast<QAction*>(toolkit.qt_object(item));
    ASSERT_NE(action, nullptr);
    action->trigger();  // returns once the command is done
  };

  // The steps are shared with run_program, and the final check expects every one of them to be
  // used up.
  auto steps = std::make_shared<std::deque<user_step>>();
  steps->push_back(
      {"the splash", [&] { return shown(toolkit, s.splash_window); },
       [&] { click_picture(toolkit, s.splash_picture, Qt::LeftButton, QPoint(30, 30)); }});
  steps->push_back({"the name dialog", [&] { return shown(toolkit, s.name_window); },
                    [&] {
                      auto* edit = qobject_cast<QLineEdit*>(toolkit.widget(s.name_edit));
                      ASSERT_NE(edit, nullptr);
                      // Pasted in place of the proposed name; a letter typed after it is
                      // refused by the field.
                      QApplication::clipboard()->setText(QString::fromStdString(name));
                      edit->setFocus();
                      // Ctrl+A selects the proposed name, so the paste replaces it.
                      QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
                      QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
                      QTest::keyClick(edit, Qt::Key_X);
                      // If the field had accepted the X, the length would exceed the limit.
                      EXPECT_EQ(edit->text().size(), name.size());
                      QTest::mouseClick(toolkit.widget(s.name_ok), Qt::LeftButton);
                    }});
  steps->push_back({"the board",
                    [&] { return !shown(toolkit, s.name_window) && shown(toolkit, s.main_window); },
                    [&] {
                      EXPECT_EQ(s.player, name);
                      // While the save command waits in its modal dialog, the Save dialog step
                      // answers it, so the file must exist once choose returns.
                      choose(s.save_item);
                      EXPECT_TRUE(fs::exists(path));
                      // The Open dialog and then the summary box are handled by the next steps
                      // while this call waits.
                      choose(s.load_item);
                    }});
  steps->push_back({"the Save dialog", [] { return modal<QFileDialog>() != nullptr; },
                    [&] { answer_file_dialog(path); }});
  // Requiring the file to exist keeps the Save dialog from being taken for the Open dialog.
  steps->push_back({"the Open dialog", [&] { return modal<QFileDialog>() && fs::exists(path); },
                    [&] { answer_file_dialog(path); }});
  steps->push_back({"the summary", [] { return modal_box("Load this game?") != nullptr; },
                    [&] {
                      QMessageBox* box = modal_box("Load this game?");
                      EXPECT_TRUE(box->isVisible());
                      // The expected text keeps the game's exact spacing and line breaks, and the
                      // long name must appear in it whole.
                      EXPECT_EQ(box->text().toStdString(),
                                " Player: " + name +
                                    "\n Grid: 12 by  12\n #Tiles 5\n Score 0\n Stack 0\n Date:  "
                                    "10/19 \n time: 14: 5");
                      QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
                    }});
  steps->push_back(
      {"the end", [] { return true; }, [&] { toolkit.widget(s.main_window)->close(); }});
  EXPECT_EQ(run_program(toolkit, game, steps), 0);
  EXPECT_TRUE(steps->empty());
}

}  // namespace
}  // namespace crateroo
