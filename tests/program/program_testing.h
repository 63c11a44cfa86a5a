// What the whole-program tests share: a temporary folder with the game's media to run
// in, the player's steps played inside the program's own event loop, and the run of
// the program under a guard that ends it should a step never come.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "game/game.h"
#include "toolkit/qt/qt_toolkit.h"

namespace crateroo::program_testing {

// Thrown by the exit hook, so that the end of the program returns to the test.
struct program_ended {
  int exit_code = 0;
};

// One thing the player does, as soon as what it waits for is on screen.
struct user_step {
  const char* waits_for;
  std::function<bool()> ready;
  std::function<void()> act;
};
using user_steps = std::shared_ptr<std::deque<user_step>>;

// Plays the steps one after the other from the event loop.
void play(user_steps steps);

// Runs the game from its start-up, with the steps played in its event loop, to the end
// of the program. Should a step not come in time, the test fails and the program is
// ended. Returns the program's exit code, or -1 when it did not end by the exit hook.
int run_program(tk::qt::QtToolkit& toolkit, game::Game& game, const user_steps& steps);

// True while the object's widget is on screen.
bool shown(const tk::qt::QtToolkit& toolkit, tk::id object);

// A click with real mouse events at a point of a picture control, on the window that
// paints it.
void click_picture(const tk::qt::QtToolkit& toolkit, tk::id control, Qt::MouseButton button,
                   QPoint at);

// The modal window the player looks at, when it is a T.
template <typename T>
T* modal() {
  return qobject_cast<T*>(QApplication::activeModalWidget());
}

// The modal message box with this title; nullptr when another window is modal.
QMessageBox* modal_box(const char* title);

// Types a path into the open file dialog and presses Enter, as the player would.
void answer_file_dialog(const std::string& path);

// Each test runs in a temporary folder holding a copy of the game's media, which is
// the current folder while it runs; the program's end comes back as program_ended.
class ProgramFolderTest : public ::testing::Test {
 protected:
  explicit ProgramFolderTest(std::string folder_prefix)
      : folder_prefix_(std::move(folder_prefix)) {}
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path dir_;
  std::filesystem::path previous_;

 private:
  std::string folder_prefix_;
};

}  // namespace crateroo::program_testing
