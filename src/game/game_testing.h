// The shared fixture of the game's tests: the real game_startup on the headless
// toolkit, in a temporary current directory holding the game's real media, with a
// fixed clock and random numbers, no real sleeping, and the end of the program
// turned into an exception so that the test goes on and sees the exit code.
//
//   TEST_F(GameTest, Something) {
//     start([&] {               // runs as the user, past the splash and the name dialog
//       tk.click(s().undo_item);
//       EXPECT_EQ(...);
//     });
//     EXPECT_EQ(exit_code(), 0);
//   }
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/game.h"
#include "game/media_testing.h"
#include "toolkit/headless/headless_toolkit.h"

namespace crateroo::game::testing {

// What the exit hook throws: end_program's exit code, or 1 and the message of the
// fatal run-time error.
struct program_ended {
  int exit_code = 0;
  std::string fatal_message;
};

class GameTest : public ::testing::Test {
 protected:
  GameTest();
  ~GameTest() override;

  // ---- The temporary current directory ----
  // Its path, as the game's queryCurrentDirectory gives it.
  const std::string& dir() const { return dir_; }
  // name is relative to the directory; folders on the way are made.
  void write_file(const std::string& name, std::string_view bytes);
  std::string read_file(const std::string& name) const;
  bool file_exists(const std::string& name) const;
  void remove_file(const std::string& name);
  // Every file below the directory (relative names, sorted), to see what a run wrote.
  std::vector<std::string> files() const;

  // ---- Running the game ----
  // Runs the real game_startup to its end; the steps queued on tk play inside its
  // event loop. The program's end is caught: see ended() and exit_code().
  void run();
  // Queues the player's way in: a click on the splash, then "OK" in the name dialog.
  void past_splash_and_name();
  // past_splash_and_name, then body as one step of the script, then run().
  void start(std::function<void()> body = {});
  // How the program ended (nullopt when it never called end_program nor failed).
  const std::optional<program_ended>& ended() const { return ended_; }
  // The exit code, or -1 when the program did not end.
  int exit_code() const { return ended_ ? ended_->exit_code : -1; }
  // How many times the game slept one second.
  int seconds_slept() const { return seconds_slept_; }

  // ---- Reading the game ----
  GameState& s() { return game.state(); }
  // The tile control of a cell (column and row from 1, column 1 at the left).
  id tile(int column, int row) { return s().tile_ids[(column - 1) * s().vert + (row - 1)]; }
  // The texts that show on the main window now, in the order drawn. A direct redraw
  // draws its texts twice (once in the Paint it triggers), so a text drawn again at
  // the same place is listed once.
  std::vector<std::string> status_texts() const;

  tk::HeadlessToolkit tk;
  Game game{tk};

 private:
  std::string dir_;
  std::filesystem::path previous_dir_;
  std::optional<program_ended> ended_;
  int seconds_slept_ = 0;
};

}  // namespace crateroo::game::testing
