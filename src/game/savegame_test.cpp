// Save and Load with real files in the test's folder, the dialogs answered by the test,
// and the files read back (or made) with the database engine.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "database/database.h"
#include "game/game_testing.h"
#include "runtime/child_process_testing.h"
#include "runtime/file_replacement.h"
#include "runtime/runtime.h"
#include "runtime/system_faults_testing.h"

namespace crateroo::game {
namespace {

using ::testing::ElementsAre;
using testing::GameTest;

namespace fs = std::filesystem;
using records = std::vector<std::pair<std::string, value>>;

constexpr int E = EMPTY_CELL;
const std::vector<tk::file_filter> kSaveFilter{{"crateroo games", "*.edb"}};
const std::vector<tk::file_filter> kLoadFilter{{"Crateroo games", "*.edb"}};

value list_of(const std::vector<int>& numbers) {
  value v = value::empty_list();
  for (int n : numbers) v.push_back(value(n));
  return v;
}

// What the game holds that a load may change, to see that a refused load changed nothing.
struct snapshot {
  std::vector<int> kinds;
  std::vector<std::vector<int>> undo_kinds;
  std::vector<int> undo_scores;
  int number_of_tiles, score, respect, scan_column;
  std::string caption;
  bool operator==(const snapshot&) const = default;
};

class SaveLoadTest : public GameTest {
 protected:
  SaveLoadTest() {
    // 19 October, 14:05.
    rt::set_date_time_source([] { return std::array<int, 8>{126, 10, 19, 14, 5, 0, 2, 292}; });
  }

  snapshot take() {
    snapshot t{s().kinds,
               {},
               {},
               s().number_of_tiles,
               s().score,
               s().respect,
               s().scan_column,
               tk.caption(s().main_window)};
    for (const undo_entry& e : s().undostack) {
      t.undo_kinds.push_back(e.kinds);
      t.undo_scores.push_back(e.score);
    }
    return t;
  }

  // A removal, so that there is an undo entry, a score and a share to save.
  void make_a_move() {
    s().kinds.assign(144, 3);
    for (int k = 0; k < 144; k += 2) s().kinds[k] = 1 + (k / 2) % 2;
    s().kinds[130] = 4;
    s().kinds[131] = 4;
    ASSERT_TRUE(tk.click(tile(11, 12)));
    ASSERT_EQ(s().undostack.size(), 1u);
  }

  // Queues the Save dialog's answer and clicks "Save".
  void save_as(const std::string& path) {
    tk.then_save_dialog({.path = path});
    EXPECT_TRUE(tk.click(s().save_item));
  }

  // Saves as save_as does; the start of the names the save gives its scratch folders for
  // that file, as the save shows it (empty when it showed none), and the scratch file's name.
  std::string save_noting_scratch_start(const std::string& path,
                                        std::string* scratch_name = nullptr) {
    std::string start;
    rt::set_replacement_step_observer([&](std::string_view step, const std::string& scratch) {
      const std::string folder = fs::path(scratch).parent_path().filename();
      if (step != "sync file") return;
      start = folder.substr(0, folder.size() - 6);
      if (scratch_name) *scratch_name = fs::path(scratch).filename();
    });
    save_as(path);
    rt::set_replacement_step_observer({});
    return start;
  }

  // Clicks "Save" with the dialog answered, expecting the box that says the game was not
  // saved.
  void save_refused(const std::string& path) {
    tk.then_save_dialog({.path = path})
        .then_message_box(
            {.text = "The game was not saved. This file could not be written:\n " + path,
             .title = "Error",
             .style = 48});
    EXPECT_TRUE(tk.click(s().save_item));
    EXPECT_EQ(tk.steps_left(), 0u) << "no box for " << path;
  }

  // Queues the Open dialog's answer and a box, and clicks "Load".
  void load(const std::string& path, tk::message_box_answer box) {
    tk.then_open_dialog({.path = path, .owner = s().main_window}).then_message_box(std::move(box));
    EXPECT_TRUE(tk.click(s().load_item));
  }

  // A saved game as Save writes one, for a 12 x 12 board, with values the test may change.
  static records good_records() {
    std::vector<int> board(144, E);
    for (int k = 0; k < 144; ++k) board[k] = k % 12 < 4 ? E : 1 + k % 4;
    return {
        {"player", value::text("Somebody")},
        {"horizon", value(12)},
        {"vert", value(12)},
        {"number_of_tiles", value(4)},
        {"Date_time_Played", value{1, 2, 3, 4}},
        {"stack_size", value(1)},
        {"score", value(1234)},
        {"respect", value(777)},
        {"percent", value(0.5)},
        {"Tileset", value::text("C:\\games\\ts_default")},
        {"undostack", value{value{list_of(std::vector<int>(144, 2)), value(100)}}},
        {"datanode", list_of(board)},
    };
  }

  // Writes records into a new database file with the engine; a null table name makes a
  // database without any table.
  void write_database(const std::string& path, const records& rs,
                      const char* table = "saved_game") {
    database::Engine& db = database::engine();
    ASSERT_EQ(db.create_database_file(path), database::RESULT_OK) << path;
    if (table) {
      db.add_table(table);
      for (const auto& [key, data] : rs) db.add_record(value::text(key), data);
    }
    db.close_current_database();
  }

  // The records of a saved game file, read with the engine; empty when it is not one.
  records read_database(const std::string& path) {
    database::Engine& db = database::engine();
    records rs;
    if (db.open_database_file(path) != database::RESULT_OK) return rs;
    if (db.make_table_current("saved_game") == database::RESULT_OK) {
      for (size_t i = 1; i <= db.record_pointer_cache().size(); ++i) {
        rs.emplace_back(db.read_key_at(db.record_pointer_cache()[i - 1]).to_bytes(),
                        db.read_record_value(static_cast<double>(i)));
      }
    }
    db.close_current_database();
    return rs;
  }

  void expect_permissions_kept(std::optional<gid_t> group);

  void expect_closed() {
    EXPECT_EQ(database::engine().current_file(), -1);
    EXPECT_TRUE(database::engine().open_database_files().empty());
    EXPECT_EQ(tk.queryCurrentDirectory(), dir());
  }
};

TEST_F(SaveLoadTest, SaveWritesTheTwelveRecords) {
  fs::create_directory(dir() + "/saves");
  records saved;
  start([&] {
    make_a_move();
    tk.then_save_dialog({.path = dir() + "/saves/first.edb",
                         .owner = s().main_window,
                         .initial = "Player1_1019_1405.edb",
                         .filters = kSaveFilter});
    EXPECT_TRUE(tk.click(s().save_item));
    EXPECT_EQ(tk.caption(s().main_window), "Crateroo - Player1 >" + dir() + "/saves/first.edb");
    expect_closed();
    saved = read_database(dir() + "/saves/first.edb");
  });
  EXPECT_EQ(exit_code(), 0);
  // Only the saved game: no temporary file is left beside it.
  EXPECT_THAT(files(), ::testing::Contains("saves/first.edb"));
  for (const std::string& f : files())
    EXPECT_TRUE(f.rfind("saves/", 0) != 0 || f == "saves/first.edb") << f;

  value undo = value::empty_list();
  for (const undo_entry& e : s().undostack) undo.push_back(value{list_of(e.kinds), value(e.score)});
  // The engine keeps them in key order.
  const records expected{
      {"Date_time_Played", value{10, 19, 14, 5}},
      {"Tileset", value::text(dir() + "\\ts_default")},
      {"datanode", list_of(s().kinds)},
      {"horizon", value(12)},
      {"number_of_tiles", value(5)},
      {"percent", value(1.0 / 144)},
      {"player", value::text("Player1")},
      {"respect", value(s().respect)},
      {"score", value(2500)},
      {"stack_size", value(1)},
      {"undostack", undo},
      {"vert", value(12)},
  };
  ASSERT_EQ(saved.size(), expected.size());
  for (size_t i = 0; i < saved.size(); ++i) {
    EXPECT_EQ(saved[i].first, expected[i].first);
    EXPECT_EQ(saved[i].second, expected[i].second) << saved[i].first;
  }
}

// The file of a fixed game on a fixed date is, byte for byte, the twelve records added in
// their order (the order of adding places them in the file), each of the kind given.
TEST_F(SaveLoadTest, SavedFileIsTheTwelveRecordsInTheirOrder) {
  write_file("crconfig.dat", R"({3,2,4,"\\ts_default"})");
  start([&] {
    s().player = "Ann";
    s().kinds = {E, E, 1, 2, 1, 2};
    s().undostack = {{{1, 2, 1, 2, 3, 3}, 40}};
    s().score = 120;
    s().respect = 3950;
    s().percent = 0.5;
    save_as(dir() + "/saved.edb");
  });
  const records expected{
      {"player", value::text("Ann")},
      {"horizon", value(3)},
      {"vert", value(2)},
      {"number_of_tiles", value(4)},
      {"Date_time_Played", value{10, 19, 14, 5}},
      {"stack_size", value(1)},
      {"score", value(120)},
      {"respect", value(3950)},
      {"percent", value(0.5)},
      {"Tileset", value::text(dir() + "\\ts_default")},
      {"undostack", value{value{list_of({1, 2, 1, 2, 3, 3}), value(40)}}},
      {"datanode", list_of({E, E, 1, 2, 1, 2})},
  };
  write_database(dir() + "/expected.edb", expected);
  const std::string saved = read_file("saved.edb");
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved, read_file("expected.edb"));
}

// A long game: more than 255 undo entries, so that the stack takes the long list form, with
// scores of every integer form. The file is, byte for byte, what the records written as
// values give, and the game loads back as it was.
TEST_F(SaveLoadTest, ALongUndoStackIsSavedAsItsValuesAndLoadsBack) {
  std::vector<undo_entry> stack;
  const int scores[] = {-10, 239, 240, 40000, -8388609, 9000000, 0};
  for (int e = 0; e < 300; ++e) {
    std::vector<int> kinds(144);
    for (int c = 0; c < 144; ++c) kinds[c] = 1 + (c * 5 + e) % 7;
    stack.push_back({kinds, scores[e % 7]});
  }
  value undo = value::empty_list();
  for (const undo_entry& e : stack) undo.push_back(value{list_of(e.kinds), value(e.score)});
  // Scores that are not whole numbers are cut toward zero when they are loaded.
  records cut = good_records();
  cut[10].second = value{value{list_of(stack[5].kinds), value(1234.9)},
                         value{list_of(stack[6].kinds), value(-7.5)}};
  write_database(dir() + "/cut.edb", cut);

  start([&] {
    make_a_move();
    s().undostack = stack;
    save_as(dir() + "/long.edb");
    write_database(dir() + "/expected.edb", {{"player", value::text("Player1")},
                                             {"horizon", value(12)},
                                             {"vert", value(12)},
                                             {"number_of_tiles", value(5)},
                                             {"Date_time_Played", value{10, 19, 14, 5}},
                                             {"stack_size", value(300)},
                                             {"score", value(s().score)},
                                             {"respect", value(s().respect)},
                                             {"percent", value::number(s().percent)},
                                             {"Tileset", value::text(s().Tileset)},
                                             {"undostack", undo},
                                             {"datanode", list_of(s().kinds)}});
    const std::vector<int> board = s().kinds;

    EXPECT_TRUE(tk.click(s().new_item));
    load(dir() + "/long.edb", {.title = "Load this game?"});
    ASSERT_EQ(s().undostack.size(), stack.size());
    for (size_t e = 0; e < stack.size(); ++e) {
      EXPECT_EQ(s().undostack[e].kinds, stack[e].kinds) << e;
      EXPECT_EQ(s().undostack[e].score, stack[e].score) << e;
    }
    EXPECT_EQ(s().kinds, board);

    load(dir() + "/cut.edb", {.title = "Load this game?"});
    ASSERT_EQ(s().undostack.size(), 2u);
    EXPECT_EQ(s().undostack[0].score, 1234);
    EXPECT_EQ(s().undostack[1].score, -7);
    EXPECT_EQ(s().undostack[0].kinds, stack[5].kinds);
    EXPECT_EQ(s().undostack[1].kinds, stack[6].kinds);
  });
  const std::string saved = read_file("long.edb");
  ASSERT_FALSE(saved.empty());
  EXPECT_TRUE(saved == read_file("expected.edb")) << "the saved file differs";
}

TEST_F(SaveLoadTest, DefaultNameKeepsThePlayerNameAsItIs) {
  start([&] {
    s().player = "100%d s";
    tk.then_save_dialog({.path = "", .initial = "100%d s_1019_1405.edb"});
    EXPECT_TRUE(tk.click(s().save_item));
  });
  EXPECT_EQ(tk.file_dialogs().size(), 1u);
}

TEST_F(SaveLoadTest, CancelledDialogsChangeNothing) {
  const std::vector<std::string> before = files();
  start([&] {
    const snapshot was = take();
    // The dialogs may move the current directory; it is put back.
    tk.then([&] {
        tk.changeCurrentDirectory(dir() + "/ts_default");
      }).then_save_dialog({.path = ""});
    EXPECT_TRUE(tk.click(s().save_item));
    expect_closed();
    tk.then([&] {
        tk.changeCurrentDirectory(dir() + "/ts_default");
      }).then_open_dialog({.path = ""});
    EXPECT_TRUE(tk.click(s().load_item));
    expect_closed();
    EXPECT_EQ(take(), was);
    EXPECT_TRUE(tk.message_boxes().empty());
  });
  EXPECT_EQ(files(), before);
}

TEST_F(SaveLoadTest, SaveAndLoadBackFromAnotherFolder) {
  fs::create_directory(dir() + "/saves");
  start([&] {
    make_a_move();
    const snapshot saved = take();
    const int scan_column = s().scan_column;
    // The dialog leaves the current directory in the folder it showed, and gives a
    // name relative to it: the file goes there.
    tk.then([&] {
        tk.changeCurrentDirectory(dir() + "/saves");
      }).then_save_dialog({.path = "two.edb"});
    EXPECT_TRUE(tk.click(s().save_item));
    expect_closed();
    ASSERT_TRUE(file_exists("saves/two.edb"));
    EXPECT_EQ(tk.caption(s().main_window), "Crateroo - Player1 >two.edb");

    EXPECT_TRUE(tk.click(s().new_item));
    s().scan_column = 5;
    tk.then([&] { tk.changeCurrentDirectory(dir() + "/saves"); });
    load(dir() + "/saves/two.edb",
         {.text = " Player: Player1\n Grid: 12 by  12\n #Tiles 5\n Score 2500\n Stack 1\n Date:  "
                  "10/19 \n time: 14: 5",
          .title = "Load this game?",
          .style = 33});
    expect_closed();
    snapshot loaded = take();
    EXPECT_EQ(loaded.kinds, saved.kinds);
    EXPECT_EQ(loaded.undo_kinds, saved.undo_kinds);
    EXPECT_EQ(loaded.undo_scores, saved.undo_scores);
    EXPECT_EQ(loaded.score, 2500);
    EXPECT_EQ(loaded.respect, saved.respect);
    EXPECT_EQ(loaded.number_of_tiles, 5);
    EXPECT_EQ(s().scan_column, 5) << "the scan column is not part of a load";
    EXPECT_NE(scan_column, 5);
    EXPECT_EQ(loaded.caption, "Crateroo - Player1 >" + dir() + "/saves/two.edb");
    EXPECT_EQ(tk.file_dialogs().back().initial, "*.edb");
    EXPECT_EQ(tk.file_dialogs().back().filters[0].description, "Crateroo games");
    EXPECT_EQ(tk.file_dialogs().back().filters[0].pattern, "*.edb");
  });
}

TEST_F(SaveLoadTest, LoadTakesTheSavedValuesOverAndShowsThem) {
  records rs = good_records();
  rs[6].second = value(1234.9);  // score, cut toward zero
  rs[7].second = value(-7.5);    // respect, likewise
  write_database(dir() + "/made.edb", rs);
  start([&] {
    s().player = "Me";
    load(dir() + "/made.edb", {.text = " Player: Somebody\n Grid: 12 by  12\n #Tiles 4\n Score "
                                       "1234\n Stack 1\n Date:   1/ 2 \n time:  3: 4"});
    EXPECT_EQ(s().number_of_tiles, 4);
    EXPECT_EQ(s().score, 1234);
    EXPECT_EQ(s().respect, -7);
    EXPECT_EQ(s().player, "Me");
    EXPECT_EQ(s().kinds[4], 1);
    EXPECT_EQ(s().kinds[0], E);
    ASSERT_EQ(s().undostack.size(), 1u);
    EXPECT_EQ(s().undostack[0].kinds, std::vector<int>(144, 2));
    EXPECT_EQ(s().undostack[0].score, 100);
    EXPECT_EQ(tk.caption(s().main_window), "Crateroo - Me >" + dir() + "/made.edb");
    // The status line shows the loaded game and the share of its board: 48 cells of
    // 144 empty, (48 - 1) / 144.
    EXPECT_THAT(status_texts(),
                ::testing::IsSupersetOf({"score :      1234   %:32", "respect :   -7",
                                         "move stack :   1", "tiles : 4"}));
  });
}

TEST_F(SaveLoadTest, CancelInTheSummaryChangesNothing) {
  write_database(dir() + "/made.edb", good_records());
  start([&] {
    const snapshot was = take();
    load(dir() + "/made.edb", {.title = "Load this game?", .button = tk::IDCANCEL});
    EXPECT_EQ(take(), was);
    expect_closed();
  });
}

TEST_F(SaveLoadTest, PathWithoutADotGetsEdb) {
  start([&] {
    ASSERT_EQ(dir().find('.'), std::string::npos);
    save_as(dir() + "/nodot");
    EXPECT_TRUE(file_exists("nodot.edb"));
    EXPECT_FALSE(file_exists("nodot"));
    EXPECT_EQ(tk.caption(s().main_window), "Crateroo - Player1 >" + dir() + "/nodot");
    // A "." in a folder name counts: the path is used as it is.
    fs::create_directory(dir() + "/my.saves");
    save_as(dir() + "/my.saves/game");
    EXPECT_TRUE(file_exists("my.saves/game"));
    EXPECT_FALSE(file_exists("my.saves/game.edb"));
    // The Open dialog's path gets ".edb" the same way.
    load(dir() + "/nodot", {.title = "Load this game?"});
    load(dir() + "/other",
         {.text = "Failed to open save game database file", .title = "Error", .style = 48});
    expect_closed();
  });
}

TEST_F(SaveLoadTest, SavingOverAnExistingFileReplacesIt) {
  write_file("old.edb", "the player agreed to replace this");
  start([&] {
    save_as(dir() + "/old.edb");
    EXPECT_EQ(tk.caption(s().main_window), "Crateroo - Player1 >" + dir() + "/old.edb");
  });
  EXPECT_EQ(read_database(dir() + "/old.edb").size(), 12u);
  for (const std::string& f : files()) EXPECT_EQ(f.find("old.edb."), std::string::npos) << f;
}

// The dialog confirms the name it returns; when the ".edb" rule makes that another file
// which exists, the game asks before replacing it.
TEST_F(SaveLoadTest, FileMadeByTheEdbRuleIsReplacedOnlyWhenThePlayerAgrees) {
  const std::string old_game = "an older game";
  write_file("saves/game.edb", old_game);
  start([&] {
    const std::string caption = tk.caption(s().main_window);
    const tk::message_box_answer question{
        .text = "game.edb already exists.\nDo you want to replace it?",
        .title = "Save As",
        .style = tk::MB_ICONQUESTION | tk::MB_OKCANCEL,
        .button = tk::IDCANCEL};
    // The dialog leaves the current directory in its folder and returns a bare name.
    tk.then([&] { tk.changeCurrentDirectory(dir() + "/saves"); });
    tk.then_save_dialog({.path = "game"}).then_message_box(question);
    EXPECT_TRUE(tk.click(s().save_item));
    EXPECT_EQ(read_file("saves/game.edb"), old_game);
    EXPECT_EQ(tk.caption(s().main_window), caption);
    expect_closed();
    EXPECT_EQ(tk.message_boxes().size(), 1u);

    tk::message_box_answer agree = question;
    agree.button = tk::IDOK;
    tk.then_save_dialog({.path = dir() + "/saves/game"}).then_message_box(agree);
    EXPECT_TRUE(tk.click(s().save_item));
    EXPECT_EQ(tk.caption(s().main_window), "Crateroo - Player1 >" + dir() + "/saves/game");
    expect_closed();
  });
  EXPECT_EQ(read_database(dir() + "/saves/game.edb").size(), 12u);
  EXPECT_THAT(files(), ::testing::Contains("saves/game.edb"));
  for (const std::string& f : files())
    EXPECT_TRUE(f.rfind("saves/", 0) != 0 || f == "saves/game.edb") << f;
}

// The new file is on the disk before it takes its name, and the name before the save
// counts as done.
TEST_F(SaveLoadTest, SaveStepsPutTheFileOnTheDiskBeforeItsName) {
  std::vector<std::pair<std::string, std::string>> steps;
  rt::set_replacement_step_observer(
      [&](std::string_view step, const std::string& path) { steps.emplace_back(step, path); });
  start([&] { save_as(dir() + "/old.edb"); });
  rt::set_replacement_step_observer({});

  EXPECT_EQ(read_database(dir() + "/old.edb").size(), 12u);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].first, "sync file");
  EXPECT_EQ(steps[1], std::make_pair(std::string("rename"), steps[0].second));
  EXPECT_EQ(steps[2], std::make_pair(std::string("sync folder"), dir()));
  // In a hidden folder of its own beside the file, under a name that is not the game's.
  const fs::path scratch = steps[0].second;
  EXPECT_EQ(scratch.parent_path().parent_path(), dir());
  EXPECT_THAT(scratch.parent_path().filename().string(), ::testing::StartsWith("."));
  EXPECT_NE(scratch.filename(), "old.edb");
}

// What lies below a folder: every entry's path, with a file's bytes, a folder as "/" and
// a link as "->" and where it points.
std::map<std::string, std::string> contents_below(const std::string& folder) {
  std::map<std::string, std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string name = e.path().lexically_relative(folder).string();
    if (e.is_symlink()) {
      found[name] = "->" + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      found[name] = "/";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      found[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return found;
}

// The names of contents_below(folder), but for the tileset folders.
std::set<std::string> names_below(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& [name, what] : contents_below(folder)) {
    if (!name.starts_with("ts_")) names.insert(name);
  }
  return names;
}

// Entries whose names only look like what a save leaves behind are the player's: a saved
// game, folders of other files, a plain file, a folder holding a folder, folders named as
// an earlier version would have named its scratch folders, and folders named as the save's
// own scratch folders that hold a file of the game's name (one the save may not read; one
// of another user's: below) or only a file of the scratch file's name that has another
// name. They survive a save byte for byte; what a save cut short really left (killed once
// its file was synced) goes, unless a running save holds it.
TEST_F(SaveLoadTest, SavingLeavesThePlayersFilesAndClearsOnlyRealLeftovers) {
  std::map<std::string, std::string> players;
  std::string killed;  // what the save killed after syncing its file left
  int running = -1;
  start([&] {
    std::string scratch;
    const std::string scratch_start = save_noting_scratch_start(dir() + "/week.edb", &scratch);
    ASSERT_FALSE(scratch_start.empty());
    save_as(dir() + "/week.edb.saving2");
    ASSERT_EQ(read_database(dir() + "/week.edb.saving2").size(), 12u);

    write_file("week.edb.saving3/notes.txt", "the player's notes");
    write_file("week.edb.saving3/photos/holiday.jpg", std::string("\xff\xd8\xff\xe0 a photo", 13));
    write_file("week.edb.saving12", "a file of the player's");
    fs::create_directories(dir() + "/week.edb.saving4/week.edb");
    fs::create_directory(dir() + "/week.edb.saving5");
    write_file("week.edb.saving9/week.edb", "the player's copy of a game");
    write_file(scratch_start + "backup/week.edb", "the player's backup");
    write_file(scratch_start + "Photos/week.edb", "a game kept with the photos");
    write_file(scratch_start + "Locked/week.edb", "a game put away");
    // Only the scratch file, but one with another name: the player's notes, and a file
    // whose only two names are in two such folders.
    fs::create_directory(dir() + "/" + scratch_start + "Linked");
    fs::create_hard_link(dir() + "/week.edb.saving3/notes.txt",
                         dir() + "/" + scratch_start + "Linked/" + scratch);
    write_file(scratch_start + "First0/" + scratch, "a file of only these two names");
    fs::create_directory(dir() + "/" + scratch_start + "Second");
    fs::create_hard_link(dir() + "/" + scratch_start + "First0/" + scratch,
                         dir() + "/" + scratch_start + "Second/" + scratch);
    const std::string held = dir() + "/" + scratch_start + "runnin";
    fs::create_directory(held);
    running = ::open(held.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(running, 0);
    ASSERT_EQ(::flock(running, LOCK_EX), 0);
    players = contents_below(dir());

    // A save killed once its file is on the disk, before it takes the game's name.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      rt::set_replacement_step_observer([](std::string_view step, const std::string&) {
        if (step == "sync file") ::_exit(0);
      });
      tk.then_save_dialog({.path = dir() + "/week.edb"});
      tk.click(s().save_item);
      ::_exit(3);
    }
    const int status = rt::testing::wait_for_child(child, 120);
    ASSERT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (const auto& [name, bytes] : contents_below(dir())) {
      if (!players.contains(name) && bytes == "/") killed = name;
    }
    ASSERT_FALSE(killed.empty());

    fs::permissions(dir() + "/" + scratch_start + "Locked", fs::perms::none);
    EXPECT_TRUE(tk.click(s().new_item));
    save_as(dir() + "/week.edb");
    std::error_code gone;  // when the save took it
    fs::permissions(dir() + "/" + scratch_start + "Locked", fs::perms::owner_all, gone);
    EXPECT_EQ(tk.caption(s().main_window), "Crateroo - Player1 >" + dir() + "/week.edb");
  });
  ::close(running);
  EXPECT_TRUE(tk.message_boxes().empty());
  EXPECT_EQ(read_database(dir() + "/week.edb").size(), 12u);

  const std::map<std::string, std::string> after = contents_below(dir());
  EXPECT_FALSE(after.contains(killed)) << killed << " was left";
  for (const auto& [name, bytes] : players) {
    if (name == "week.edb") continue;
    const auto found = after.find(name);
    EXPECT_TRUE(found != after.end() && found->second == bytes) << name << " was changed";
  }
  // Nothing of the saves themselves is left beside the game.
  for (const auto& [name, bytes] : after) EXPECT_TRUE(players.contains(name)) << name;
}

// Folders named as the save's own scratch folders that belong to another user, empty or
// holding a game, are that user's: a save leaves them byte for byte.
TEST_F(SaveLoadTest, ScratchFoldersOfAnotherUserStay) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  std::map<std::string, std::string> before;
  start([&] {
    const std::string scratch_start = save_noting_scratch_start(dir() + "/week.edb");
    ASSERT_FALSE(scratch_start.empty());
    write_file(scratch_start + "Others/week.edb", "another user's game");
    fs::create_directory(dir() + "/" + scratch_start + "Empty0");
    for (const char* name : {"Others/week.edb", "Others", "Empty0"}) {
      ASSERT_EQ(::chown((dir() + "/" + scratch_start + name).c_str(), rt::testing::kNobody,
                        rt::testing::kNobody),
                0);
    }
    before = contents_below(dir());
    save_as(dir() + "/week.edb");
  });
  EXPECT_TRUE(tk.message_boxes().empty());
  std::map<std::string, std::string> after = contents_below(dir());
  EXPECT_EQ(read_database(dir() + "/week.edb").size(), 12u);
  before.erase("week.edb");
  after.erase("week.edb");
  EXPECT_EQ(after, before);
}

// The longest name the folder takes is saved like any other.
TEST_F(SaveLoadTest, ANameOfTheLongestLengthIsSaved) {
  const std::string name = std::string(251, 'n') + ".edb";
  ASSERT_EQ(name.size(), 255u);
  const std::set<std::string> before = names_below(dir());
  start([&] {
    save_as(dir() + "/" + name);
    EXPECT_EQ(tk.caption(s().main_window), "Crateroo - Player1 >" + dir() + "/" + name);
    save_as(dir() + "/" + name);
  });
  EXPECT_TRUE(tk.message_boxes().empty());
  EXPECT_EQ(read_database(dir() + "/" + name).size(), 12u);
  EXPECT_TRUE(names_below(dir()).contains(name));
  EXPECT_EQ(names_below(dir()).size(), before.size() + 1);
}

// A link is saved through, as editors that keep links do: the file it leads to takes
// the new game and the link stays a link. A link whose file is missing makes the file
// where the folder exists; where it does not, the game is not saved.
TEST_F(SaveLoadTest, SavingOverALinkWritesTheFileItLeadsTo) {
  write_file("real/real.edb", "the old game");
  fs::create_symlink("real/real.edb", dir() + "/game.edb");
  fs::create_symlink("real/new.edb", dir() + "/dangling.edb");
  fs::create_symlink(dir() + "/gone/lost.edb", dir() + "/lost.edb");
  fs::create_symlink("game.edb", dir() + "/chain.edb");
  const std::set<std::string> before = names_below(dir());
  struct Case {
    const char* link;
    const char* file;  // nullptr: not saved
  };
  const Case cases[] = {
      {"game.edb", "real/real.edb"},
      {"dangling.edb", "real/new.edb"},
      {"chain.edb", "real/real.edb"},
      {"lost.edb", nullptr},
  };
  start([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.link);
      const std::string path = dir() + "/" + c.link;
      if (c.file) {
        ASSERT_NO_FATAL_FAILURE(save_as(path));
        EXPECT_EQ(read_database(dir() + "/" + c.file).size(), 12u);
        EXPECT_EQ(tk.caption(s().main_window), "Crateroo - Player1 >" + path);
      } else {
        save_refused(path);
      }
    }
  });
  EXPECT_EQ(tk.message_boxes().size(), 1u);
  const std::map<std::string, std::string> expected_links{
      {"game.edb", "->real/real.edb"},
      {"dangling.edb", "->real/new.edb"},
      {"lost.edb", "->" + dir() + "/gone/lost.edb"},
      {"chain.edb", "->game.edb"}};
  std::map<std::string, std::string> links;
  for (const auto& [name, what] : contents_below(dir())) {
    if (what.starts_with("->")) links[name] = what;
  }
  EXPECT_EQ(links, expected_links);
  // Nothing of the saves is left in either folder.
  std::set<std::string> expected = before;
  expected.insert("real/new.edb");
  EXPECT_EQ(names_below(dir()), expected);
}

mode_t mode_of(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

// A save keeps who may read and write the game: the new file takes the permission bits
// and the group of the one it replaces, and a new file follows the umask. A file that
// nobody may write is refused and stays as it was, as it would be were it written in
// place, even by a user who could override its bits. With a group given, the files belong
// to it, a group the new file would not get by itself.
void SaveLoadTest::expect_permissions_kept(std::optional<gid_t> group) {
  const mode_t umask_was = ::umask(022);
  struct Case {
    const char* name;
    mode_t mode;  // 0: no file before the save
    bool saved;
  };
  const Case cases[] = {
      {"private.edb", 0600, true},   {"group.edb", 0640, true}, {"shared.edb", 0664, true},
      {"readonly.edb", 0444, false}, {"new.edb", 0, true},
  };
  for (const Case& c : cases) {
    if (!c.mode) continue;
    write_file(c.name, "the old game");
    const std::string path = dir() + "/" + c.name;
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    if (group) {
      ASSERT_EQ(::chown(path.c_str(), -1, *group), 0);
    }
  }
  start([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      if (c.saved) {
        save_as(dir() + "/" + c.name);
      } else {
        save_refused(dir() + "/" + c.name);
      }
    }
  });
  ::umask(umask_was);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir() + "/" + c.name;
    EXPECT_EQ(mode_of(path) & 07777, c.mode ? c.mode : 0644);
    if (c.saved) {
      EXPECT_EQ(read_database(path).size(), 12u);
    } else {
      EXPECT_EQ(read_file(c.name), "the old game");
    }
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    if (group && c.mode) {
      EXPECT_EQ(info.st_gid, *group);
    }
  }
  EXPECT_EQ(tk.message_boxes().size(), 1u);
}

TEST_F(SaveLoadTest, SavingKeepsThePermissionsOfTheFileItReplaces) {
  expect_permissions_kept(std::nullopt);
}

TEST_F(SaveLoadTest, SavingKeepsTheGroupOfTheFileItReplaces) {
  std::optional<gid_t> group;
  if (::geteuid() == 0) {
    group = rt::testing::kNobody;
  } else {
    std::vector<gid_t> groups(NGROUPS_MAX);
    groups.resize(std::max(0, ::getgroups(static_cast<int>(groups.size()), groups.data())));
    for (gid_t g : groups) {
      if (g != ::getegid()) group = g;
    }
  }
  if (!group) GTEST_SKIP() << "this user has one group only, and cannot give a file another";
  expect_permissions_kept(group);
}

struct save_case {
  const char* name;
  // Saved by root, then loaded by the player; else saved and loaded by the player.
  bool by_root;
  // Another user's file, in a group the player is not in; else the player's own.
  bool others;
  mode_t mode;
  bool saved;
};

void PrintTo(const save_case& c, std::ostream* out) { *out << c.name; }

class SaveByAccessTest : public SaveLoadTest, public ::testing::WithParamInterface<save_case> {};

// A game is saved over a file only where the player could have written that file in place:
// the owner's bits count for the owner, whatever the group's and the others' say. Otherwise
// the box says the game was not saved and the file is as it was; a saved game is theirs
// and loads, also when root saved it.
TEST_P(SaveByAccessTest, AGameIsSavedWhereThePlayerCouldWriteTheFileAndLoadsBack) {
  const save_case& c = GetParam();
  const bool root = ::geteuid() == 0;
  if (!root && (c.by_root || c.others)) {
    GTEST_SKIP() << "only root can save as root and give a file to another user";
  }
  {
    rt::testing::not_root user;
    if (!user.failure().empty()) GTEST_SKIP() << user.failure();
  }
  const uid_t player = root ? rt::testing::kNobody : ::geteuid();
  const std::string path = dir() + "/game.edb";
  write_file("game.edb", "the old game");
  ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), c.others ? 12345 : player, c.others ? 0 : player), 0);
  }
  // The player's folder: not sticky, theirs to write.
  fs::permissions(dir(), fs::perms::all);
  start([&] {
    std::optional<rt::testing::not_root> user;
    if (!c.by_root) user.emplace();
    if (!c.saved) {
      save_refused(path);
      return;
    }
    save_as(path);
    EXPECT_TRUE(tk.message_boxes().empty());
    if (!user) user.emplace();
    EXPECT_TRUE(tk.click(s().new_item));
    load(path, {.title = "Load this game?"});
    EXPECT_EQ(tk.caption(s().main_window), "Crateroo - Player1 >" + path);
  });
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, c.mode);
  // Its owner, not root, may need to allow itself to read it.
  if (::geteuid() == info.st_uid) ::chmod(path.c_str(), info.st_mode | S_IRUSR);
  if (c.saved) {
    EXPECT_EQ(info.st_uid, player);
    EXPECT_EQ(read_database(path).size(), 12u);
  } else {
    EXPECT_EQ(info.st_uid, c.others ? 12345 : player);
    EXPECT_EQ(read_file("game.edb"), "the old game");
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, SaveByAccessTest,
                         ::testing::Values(save_case{"own_0644", false, false, 0644, true},
                                           save_case{"own_0600", false, false, 0600, true},
                                           save_case{"own_0664", false, false, 0664, true},
                                           save_case{"own_0464", false, false, 0464, false},
                                           save_case{"own_0446", false, false, 0446, false},
                                           save_case{"own_0060", false, false, 0060, false},
                                           save_case{"others_0644", false, true, 0644, false},
                                           save_case{"root_over_players_0600", true, false, 0600,
                                                     true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A path chosen in the Save or the Open dialog names a file as it is: a "\" in it is a
// character of the name, not a folder separator, so "sub\game.edb" is a file of that name
// in the dialog's folder, beside the player's "sub/game.edb", which stays byte for byte.
TEST_F(SaveLoadTest, ABackslashInAChosenPathIsPartOfTheName) {
  fs::create_directory(dir() + "/sub");
  write_database(dir() + "/sub/game.edb", good_records());
  const std::string theirs = read_file("sub/game.edb");
  const std::string caption = "Crateroo - Player1 >";
  start([&] {
    save_as("sub\\game.edb");
    EXPECT_EQ(tk.caption(s().main_window), caption + "sub\\game.edb");
    // Without a ".", the name gets ".edb", and the question names the file it would replace.
    save_as(dir() + "/sub\\new");
    tk.then_save_dialog({.path = dir() + "/sub\\game"})
        .then_message_box({.text = "sub\\game.edb already exists.\nDo you want to replace it?",
                           .title = "Save As",
                           .button = tk::IDCANCEL});
    EXPECT_TRUE(tk.click(s().save_item));
    EXPECT_EQ(tk.steps_left(), 0u);

    EXPECT_TRUE(tk.click(s().new_item));
    // The game saved, not the player's in "sub".
    load("sub\\game.edb", {.title = "Load this game?"});
    EXPECT_THAT(tk.message_boxes().back().text, ::testing::StartsWith(" Player: Player1\n"));
    EXPECT_EQ(tk.caption(s().main_window), caption + "sub\\game.edb");
    load(dir() + "/sub\\new", {.title = "Load this game?"});
    EXPECT_EQ(tk.caption(s().main_window), caption + dir() + "/sub\\new");
    load("sub\\other.edb",
         {.text = "Failed to open save game database file", .title = "Error", .style = 48});
    expect_closed();
  });
  EXPECT_EQ(tk.message_boxes().size(), 4u);
  EXPECT_EQ(read_file("sub/game.edb"), theirs);
  EXPECT_EQ(read_database(rt::exact_path(dir() + "/sub\\game.edb")).size(), 12u);
  EXPECT_EQ(read_database(rt::exact_path(dir() + "/sub\\new.edb")).size(), 12u);
  EXPECT_THAT(names_below(dir()),
              ::testing::IsSupersetOf({"sub", "sub/game.edb", "sub\\game.edb", "sub\\new.edb"}));
  EXPECT_EQ(names_below(dir() + "/sub"), std::set<std::string>{"game.edb"});
}

// The kind of each entry of a folder, listed without opening anything: a pipe would wait
// for a writer.
std::map<std::string, mode_t> kinds_in(const std::string& folder) {
  std::map<std::string, mode_t> kinds;
  for (const auto& e : fs::directory_iterator(folder)) {
    kinds[e.path().filename()] = mode_of(e.path()) & S_IFMT;
  }
  return kinds;
}

// A name that is, after its links, something other than a file (a pipe, a socket, a
// device: below) is no saved game to replace: the save is refused and the thing stays.
TEST_F(SaveLoadTest, SaveRefusesANameThatIsNoRegularFile) {
  const std::vector<std::string> names = {"pipe.edb", "socket.edb", "link.edb"};
  ASSERT_EQ(::mkfifo((dir() + "/pipe.edb").c_str(), 0644), 0);
  const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(socket, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir() + "/socket.edb";
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(socket);
  fs::create_symlink("pipe.edb", dir() + "/link.edb");
  const std::map<std::string, mode_t> before = kinds_in(dir());
  start([&] {
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      save_refused(dir() + "/" + name);
    }
  });
  EXPECT_EQ(tk.message_boxes().size(), names.size());
  EXPECT_EQ(kinds_in(dir()), before);
  EXPECT_EQ(fs::read_symlink(dir() + "/link.edb"), "pipe.edb");
}

TEST_F(SaveLoadTest, SaveRefusesADevice) {
  if (::mknod((dir() + "/device.edb").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
    GTEST_SKIP() << "this process may not make a device node: " << std::strerror(errno);
  }
  const std::map<std::string, mode_t> before = kinds_in(dir());
  start([&] { save_refused(dir() + "/device.edb"); });
  EXPECT_EQ(tk.message_boxes().size(), 1u);
  EXPECT_EQ(kinds_in(dir()), before);
}

// The box after a save says what the file holds. Once the new game has taken the file's
// name the old one is gone, so a folder whose sync then fails shows a box saying the game
// is in the file, not yet confirmed, and the caption shows the file.
TEST_F(SaveLoadTest, AFailedSaveSaysWhatTheFileHolds) {
  write_file("unsynced/game.edb", "the old game");
  start([&] {
    const std::string unsynced = dir() + "/unsynced/game.edb";
    rt::testing::set_system_faults({.folder_sync_fails = true});
    tk.then_save_dialog({.path = unsynced})
        .then_message_box({.text = "The game was saved in this file, but the disk did not "
                                   "confirm that it is stored:\n " +
                                   unsynced,
                           .title = "Error",
                           .style = 48});
    EXPECT_TRUE(tk.click(s().save_item));
    rt::testing::set_system_faults({});
    EXPECT_EQ(tk.steps_left(), 0u);
    EXPECT_EQ(read_database(unsynced).size(), 12u);
    EXPECT_EQ(tk.caption(s().main_window), "Crateroo - Player1 >" + unsynced);
  });
  EXPECT_EQ(tk.message_boxes().size(), 1u);
  EXPECT_EQ(names_below(dir() + "/unsynced"), std::set<std::string>{"game.edb"});
}

// What the save needs is opened before the new game takes the file's name, so a folder
// the player may write but not read (which root could read: the save runs as another user)
// keeps the old game, and the box says not saved.
TEST_F(SaveLoadTest, ASaveInAFolderThatCannotBeReadKeepsTheOldGame) {
  {
    rt::testing::not_root user;
    if (!user.failure().empty()) GTEST_SKIP() << user.failure();
  }
  write_file("unreadable/game.edb", "the old game");
  // The other user finds its way to the folder.
  fs::permissions(dir(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(dir() + "/unreadable", fs::perms::all & ~fs::perms::owner_read &
                                             ~fs::perms::group_read & ~fs::perms::others_read);
  start([&] {
    const std::string caption = tk.caption(s().main_window);
    {
      rt::testing::not_root user;
      save_refused(dir() + "/unreadable/game.edb");
    }
    EXPECT_EQ(read_file("unreadable/game.edb"), "the old game");
    EXPECT_EQ(tk.caption(s().main_window), caption);
  });
  fs::permissions(dir() + "/unreadable", fs::perms::owner_all);
  EXPECT_EQ(tk.message_boxes().size(), 1u);
  EXPECT_EQ(names_below(dir() + "/unreadable"), std::set<std::string>{"game.edb"});
}

TEST_F(SaveLoadTest, SaveThatCannotBeWrittenSaysSoAndKeepsWhatWasThere) {
  write_file("plain", "a regular file");
  fs::create_directories(dir() + "/taken.edb/inside");
  const std::vector<std::string> before = files();
  start([&] {
    const std::string caption = tk.caption(s().main_window);
    for (const std::string& path : {dir() + "/plain/game.edb", dir() + "/taken.edb"}) {
      SCOPED_TRACE(path);
      tk.then([&] { tk.changeCurrentDirectory(dir() + "/ts_default"); });
      save_refused(path);
      EXPECT_EQ(tk.caption(s().main_window), caption);
      expect_closed();
    }
  });
  EXPECT_EQ(files(), before);
  EXPECT_TRUE(fs::is_directory(dir() + "/taken.edb/inside"));
}

// A saved player's name is as long as the name dialog's field takes at most, counted in
// the field's characters: a name of more is refused as damaged before it is shown.
TEST_F(SaveLoadTest, PlayerNamesLoadAsLongAsTheNameFieldTakes) {
  std::string euros;
  for (size_t i = 0; i < PLAYER_NAME_LIMIT; ++i) euros += "\xe2\x82\xac";
  const std::string laugh = "\xf0\x9f\x98\x80";  // two of the field's characters
  struct Case {
    const char* name;
    std::string player;
    bool loads;
  };
  const Case cases[] = {
      {"ascii", std::string(PLAYER_NAME_LIMIT, 'a'), true},
      {"ascii and one", std::string(PLAYER_NAME_LIMIT + 1, 'a'), false},
      {"three bytes each", euros, true},
      {"a pair at the end", euros.substr(3) + laugh, false},
      {"a pair in place of two", euros.substr(6) + laugh, true},
      {"bytes of no character", std::string(PLAYER_NAME_LIMIT + 1, '\xff'), false},
  };
  for (const Case& c : cases) {
    records rs = good_records();
    rs[0].second = value::text(c.player);
    write_database(dir() + "/" + c.name + ".edb", rs);
  }
  start([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string path = dir() + "/" + c.name + ".edb";
      if (c.loads) {
        load(path, {.text = " Player: " + c.player +
                            "\n Grid: 12 by  12\n #Tiles 4\n Score 1234\n Stack 1\n Date:   1/ 2 "
                            "\n time:  3: 4",
                    .title = "Load this game?"});
      } else {
        load(path, {.text = "This saved game is damaged and cannot be loaded:\n " + path,
                    .title = "Error"});
      }
      EXPECT_EQ(tk.steps_left(), 0u);
    }
  });
}

TEST_F(SaveLoadTest, OtherGridSizeIsRefused) {
  struct Case {
    value horizon, vert;
    const char* size;
  };
  const Case cases[] = {
      {value(12), value(8), "12 by 8"},
      {value(10), value(12), "10 by 12"},
      {value(12.5), value(12), "12 by 12"},
  };
  for (const Case& c : cases) {
    records rs = good_records();
    rs[1].second = c.horizon;
    rs[2].second = c.vert;
    write_database(dir() + "/" + c.size + ".edb", rs);
  }
  start([&] {
    const snapshot was = take();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.size);
      load(dir() + "/" + c.size + ".edb",
           {.text =
                std::string("Current Grid is not correct size \n This saved game is set to \n ") +
                c.size,
            .title = "Error",
            .style = 48});
      EXPECT_EQ(take(), was);
      expect_closed();
    }
  });
}

// Every kind of file that is not a whole saved game is refused, and the game stays as
// it was.
TEST_F(SaveLoadTest, DamagedAndForeignFilesAreRefused) {
  const std::string damaged = "This saved game is damaged and cannot be loaded:\n ";
  const std::string no_table = "saved_game table not found in this file. Probally not a saved game";
  const std::string not_db = "Failed to open save game database file";

  auto without = [](const char* key) {
    return [key](records& rs) { std::erase_if(rs, [&](const auto& r) { return r.first == key; }); };
  };
  auto set = [](size_t index, value v) {
    return [index, v](records& rs) { rs[index].second = v; };
  };
  std::vector<int> short_board(143, 1);
  std::vector<int> bad_kind(144, 1);
  bad_kind[77] = 8;
  std::vector<int> zero_kind(144, 1);
  zero_kind[0] = 0;
  value half_kind = list_of(std::vector<int>(144, 1));
  half_kind[3] = value(2.5);

  struct Case {
    const char* name;
    std::function<void(records&)> change;
    bool damaged;  // else: the grid passes and the message is the one given
    std::string message;
  };
  const Case cases[] = {
      {"no player", without("player"), true, ""},
      {"no horizon", without("horizon"), true, ""},
      {"no vert", without("vert"), true, ""},
      {"no number_of_tiles", without("number_of_tiles"), true, ""},
      {"no Date_time_Played", without("Date_time_Played"), true, ""},
      {"no stack_size", without("stack_size"), true, ""},
      {"no score", without("score"), true, ""},
      {"no respect", without("respect"), true, ""},
      {"no undostack", without("undostack"), true, ""},
      {"no datanode", without("datanode"), true, ""},
      {"player not a text", set(0, value{value(1), value{2}}), true, ""},
      {"horizon a list", set(1, value{12}), true, ""},
      {"six kinds and one", set(3, value(7)), true, ""},
      {"no kinds", set(3, value(0)), true, ""},
      {"date of three", set(4, value{1, 2, 3}), true, ""},
      {"score a list", set(6, value::text("1234")), true, ""},
      {"respect too large", set(7, value(1e12)), true, ""},
      {"datanode of 143", set(11, list_of(short_board)), true, ""},
      {"datanode not a list", set(11, value(3)), true, ""},
      {"kind 8", set(11, list_of(bad_kind)), true, ""},
      {"kind 0", set(11, list_of(zero_kind)), true, ""},
      {"kind 2.5", set(11, half_kind), true, ""},
      {"undo entry of three", set(10, value{value{list_of(bad_kind), value(1), value(2)}}), true,
       ""},
      {"undo entry not a list", set(10, value{value(5)}), true, ""},
      {"undo board too short", set(10, value{value{list_of(short_board), value(1)}}), true, ""},
      {"undo board of kind 8", set(10, value{value{list_of(bad_kind), value(1)}}), true, ""},
      {"undo board of kind 2.5", set(10, value{value{half_kind, value(1)}}), true, ""},
      {"undo score too large",
       set(10, value{value{list_of(std::vector<int>(144, 2)), value(1e12)}}), true, ""},
      {"undo score a list", set(10, value{value{list_of(zero_kind), value{1}}}), true, ""},
      {"undostack not a list", set(10, value(0)), true, ""},
  };

  std::vector<std::pair<std::string, std::string>> files_and_messages;
  for (const Case& c : cases) {
    records rs = good_records();
    c.change(rs);
    const std::string path = dir() + "/" + std::string(c.name) + ".edb";
    write_database(path, rs);
    files_and_messages.emplace_back(path, damaged + path);
  }
  // Files that are no saved game at all.
  write_file("text.edb", "{12,12,5,\"\\\\ts_default\"}");
  files_and_messages.emplace_back(dir() + "/text.edb", not_db);
  write_file("empty.edb", "");
  files_and_messages.emplace_back(dir() + "/empty.edb", not_db);
  write_database(dir() + "/notable.edb", {}, nullptr);
  files_and_messages.emplace_back(dir() + "/notable.edb", no_table);
  write_database(dir() + "/othertable.edb", good_records(), "saved_games");
  files_and_messages.emplace_back(dir() + "/othertable.edb", no_table);
  // A real save cut short at several places.
  write_database(dir() + "/whole.edb", good_records());
  const std::string whole = read_file("whole.edb");
  for (size_t cut : {size_t{147}, size_t{300}, whole.size() / 2, whole.size() - 1}) {
    const std::string name = "cut" + std::to_string(cut) + ".edb";
    write_file(name, whole.substr(0, cut));
    files_and_messages.emplace_back(dir() + "/" + name, damaged + dir() + "/" + name);
  }
  // A sound table list naming the table, whose record index points outside the file.
  std::string bad_index = whole;
  const size_t list = static_cast<uint8_t>(whole[3]) | static_cast<uint8_t>(whole[4]) << 8;
  ASSERT_LT(list + 20, whole.size());
  bad_index.replace(list + 4 + 12, 4, "\xff\xff\xff\xff");
  write_file("badindex.edb", bad_index);
  files_and_messages.emplace_back(dir() + "/badindex.edb", damaged + dir() + "/badindex.edb");

  start([&] {
    make_a_move();
    const snapshot was = take();
    for (const auto& [path, message] : files_and_messages) {
      SCOPED_TRACE(path);
      const size_t boxes = tk.message_boxes().size();
      load(path, {.text = message, .title = "Error", .style = 48});
      ASSERT_EQ(tk.message_boxes().size(), boxes + 1);
      EXPECT_EQ(take(), was);
      expect_closed();
    }
    EXPECT_TRUE(tk.visible(s().main_window));
  });
  EXPECT_EQ(exit_code(), 0);
  EXPECT_FALSE(ended() && !ended()->fatal_message.empty());
}

}  // namespace
}  // namespace crateroo::game
