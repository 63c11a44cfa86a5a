/*
 * Plays a test's user steps from inside the game's own event loop and runs the game to its end.
 * play looks at the shared deque every 5 ms on single-shot timers and runs the front step's action
 * once its readiness check holds. run_program starts that polling, arms a 30-second guard and
 * enters game_startup; the run is expected to come back through the program_ended exception thrown
 * by the exit hook that ProgramFolderTest::SetUp installs, and a normal return gives -1. TearDown
 * removes that hook, restores the current folder and deletes the temporary one.
 */
#include "program_testing.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include "database/database.h"
#include "game/media_testing.h"
#include "runtime/runtime.h"

namespace crateroo::program_testing {

namespace fs = std::filesystem;

// The next look is booked before a step acts, so that the steps go on while the step's
// action waits in a modal dialog or message box.
void play(user_steps steps) {
  // An empty deque books no further look, so the polling stops after the last step.
  if (steps->empty()) return;
  // The lambda copies the shared pointer, which keeps the deque alive for as long as a look is
  // pending.
  QTimer::singleShot(5, [steps] { play(steps); });
  if (steps->front().ready()) {
    // Moved out and popped before it acts, so a look that fires inside the action's modal loop
    // sees the next step and never this one again.
    user_step step = std::move(steps->front());
    steps->pop_front();
    step.act();
  }
}

int run_program(tk::qt::QtToolkit& toolkit, game::Game& game, const user_steps& steps) {
  // This first look runs at once, before the event loop exists; later looks run from the timers.
  play(steps);
  QTimer guard;
  guard.setSingleShot(true);
  // Captures by reference, which holds because the guard fires only while run_program is still
  // inside game_startup.
  QObject::connect(&guard, &QTimer::timeout, [&] {
    ADD_FAILURE() << "still waiting for "
                  << (steps->empty() ? "the end" : steps->front().waits_for);
    // Clearing the steps stops play at its next look; closing any modal window and asking the main
    // window to close lets the program reach its end, so the exit hook still throws.
    steps->clear();
    if (QWidget* box = QApplication::activeModalWidget()) box->close();
    toolkit.requestMainWindowClose();
  });
  // 30000 ms covers the whole run, not each step.
  guard.start(30000);
  try {
    game.game_startup();
  } catch (const program_ended& end) {
    return end.exit_code;
  }
  return -1;
}

// An object that has no widget counts as not shown.
bool shown(const tk::qt::QtToolkit& toolkit, tk::id object) {
  QWidget* w = toolkit.widget(object);
  return w != nullptr && w->isVisible();
}

void click_picture(const tk::qt::QtToolkit& toolkit, tk::id control, Qt::MouseButton button,
                   QPoint at) {
  const tk::qt::PictureControl* picture = toolkit.picture_control(control);
  ASSERT_NE(picture, nullptr);
  // The event goes to the area that paints the control, so the control's own offset is added: at
  // (20, 20) on a control placed at (5, 72) clicks at (25, 92).
  QTest::mouseClick(toolkit.picture_area(control), button, {}, picture->geometry.topLeft() + at);
}

QMessageBox* modal_box(const char* title) {
  auto* box = modal<QMessageBox>();
  // A modal message box with any other title gives nullptr, just as a modal window that is not a
  // message box does.
  return box && box->windowTitle() == title ? box : nullptr;
}

void answer_file_dialog(const std::string& path) {
  auto* dialog = modal<QFileDialog>();
  ASSERT_NE(dialog, nullptr);
  // The name field of the file dialog is found by its object name.
  auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  // Set as a whole, as a paste would: typed letter by letter, the completer's list
  // would take the Enter.
  name->setText(QString::fromStdString(path));
  QTest::keyClick(name, Qt::Key_Return);
}

void ProgramFolderTest::SetUp() {
  dir_ = game::testing::folder_with_media(folder_prefix_);
  ASSERT_FALSE(dir_.empty()) << "cannot make a temporary directory";
  // Checked before anything else changes, so a folder without the media fails early.
  ASSERT_TRUE(fs::exists(dir_ / "ts_default")) << "the game's media are missing";
  // Saved before the switch so that TearDown can return to it.
  previous_ = fs::current_path();
  fs::current_path(dir_);
  // Throwing unwinds out of game_startup and back into run_program, which returns the code.
  rt::set_exit_hook([](int code, const std::string&) { throw program_ended{code}; });
  // Set up only once the temporary folder is the current folder.
  database::engine().database_engine_setup();
}

void ProgramFolderTest::TearDown() {
  // An empty function clears the hook for the tests that follow.
  rt::set_exit_hook({});
  // The error_code overloads keep TearDown from throwing; any failure to restore or remove is
  // ignored.
  std::error_code error;
  // previous_ stays empty when SetUp stopped before recording it, and then the current folder is
  // left as it is.
  if (!previous_.empty()) fs::current_path(previous_, error);
  if (!dir_.empty()) fs::remove_all(dir_, error);
}

}  // namespace crateroo::program_testing
