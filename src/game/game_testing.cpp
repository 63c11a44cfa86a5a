/*
 * Implements the GameTest fixture. The constructor moves the process into a fresh temporary folder
 * holding the media, fixes the random seed and the clock, counts sleeps instead of sleeping, and
 * makes the program's exit throw program_ended. The destructor clears those hooks, goes back to
 * the old directory and removes the folder. run() catches that throw, so steps queued on tk
 * beforehand play inside the game's event loop.
 */
#include "game/game_testing.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "database/database.h"
#include "game/media_testing.h"
#include "runtime/runtime.h"

namespace crateroo::game::testing {

namespace fs = std::filesystem;

GameTest::GameTest() {
  // Toolkit failures become non-fatal test failures, so the run goes on and the test can still
  // check what followed.
  tk.set_failure_handler([](const std::string& message) { ADD_FAILURE() << message; });

  const std::string folder = folder_with_media("crateroo-game");
  // Returning here leaves the directory unchanged and dir_ empty, so the destructor removes
  // nothing.
  if (folder.empty()) {
    ADD_FAILURE() << "cannot make a temporary directory";
    return;
  }
  // Missing media is only reported; the test still runs in the new folder.
  if (!fs::exists(fs::path(folder) / "ts_default")) {
    ADD_FAILURE() << "the game's media are missing in " << media_folder()
                  << " (build the assets target)";
  }
  // Kept so the destructor can leave the folder before deleting it.
  previous_dir_ = fs::current_path();
  fs::current_path(folder);
  dir_ = fs::current_path().string();

  rt::seed_rand(20261214);
  rt::set_date_time_source([] { return FIXED_DATE_TIME; });
  // The hook captures this, which is why the destructor clears it.
  rt::set_sleep_hook([this] { ++seconds_slept_; });
  rt::set_exit_hook([](int code, const std::string& message) {
    throw program_ended{code, message};
  });
  // As the program does before the game starts.
  database::engine().database_engine_setup();
}

GameTest::~GameTest() {
  rt::set_exit_hook({});
  rt::set_sleep_hook({});
  rt::set_date_time_source({});
  rt::set_rand_source({});
  // The error_code overloads keep the destructor from throwing.
  std::error_code error;
  fs::current_path(previous_dir_, error);
  if (!dir_.empty()) fs::remove_all(dir_, error);
}

void GameTest::write_file(const std::string& name, std::string_view bytes) {
  fs::path path = fs::path(dir_) / name;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string GameTest::read_file(const std::string& name) const {
  std::ifstream in(fs::path(dir_) / name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool GameTest::file_exists(const std::string& name) const {
  return fs::exists(fs::path(dir_) / name);
}

void GameTest::remove_file(const std::string& name) {
  std::error_code error;
  fs::remove_all(fs::path(dir_) / name, error);
}

std::vector<std::string> GameTest::files() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
    if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), dir_).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void GameTest::run() {
  try {
    game.game_startup();
  } catch (const program_ended& end) {
    ended_ = end;
  }
}

void GameTest::past_splash_and_name() {
  tk.then([this] {
      EXPECT_TRUE(tk.click(s().splash_picture)) << "the splash did not take the click";
    }).then([this] {
    EXPECT_TRUE(tk.click(s().name_ok)) << "the name dialog did not take \"OK\"";
  });
}

void GameTest::start(std::function<void()> body) {
  past_splash_and_name();
  if (body) tk.then(std::move(body));
  run();
}

std::vector<std::string> GameTest::status_texts() const {
  std::vector<std::string> texts;
  std::vector<tk::drawn_text> seen;
  for (const tk::drawn_text& t : tk.texts(game.state().main_window)) {
    // Two texts count as the same only at the same x, y and text, so the same text drawn elsewhere
    // is listed again.
    bool again = std::any_of(seen.begin(), seen.end(), [&](const tk::drawn_text& o) {
      return o.x == t.x && o.y == t.y && o.text == t.text;
    });
    if (again) continue;
    seen.push_back(t);
    texts.push_back(t.text);
  }
  return texts;
}

}  // namespace crateroo::game::testing
