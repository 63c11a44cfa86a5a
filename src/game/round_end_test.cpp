// The end of a round and the paycheck, played on the headless toolkit: the board is
// laid by the test, the player clicks, and the messages, the Save dialog, the log file
// and the new round are read back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "game/game_testing.h"
#include "runtime/runtime.h"

namespace crateroo::game {
namespace {

using ::testing::ElementsAre;
using testing::GameTest;

constexpr int E = EMPTY_CELL;
const tk::params kNone;

struct cell {
  int column, row, kind;
};

class RoundEndTest : public GameTest {
 protected:
  RoundEndTest() {
    // The date of the log entry in the worked example: 3 March 2011, 9:30.
    rt::set_date_time_source([] { return std::array<int, 8>{111, 3, 3, 9, 30, 0, 5, 62}; });
  }

  // An empty board with crates in the given cells.
  void lay(const std::vector<cell>& crates) {
    s().kinds.assign(s().cell_count, E);
    for (const cell& c : crates) s().kinds[(c.column - 1) * s().vert + (c.row - 1)] = c.kind;
  }

  // The script: the body as the player's step, then the answers to the boxes it opens.
  void play(std::function<void()> body) {
    past_splash_and_name();
    tk.then(std::move(body));
  }
  // The "Pay Day!" box; when a status line is given, it must show while the box is up.
  void then_payday(const std::string& text, std::vector<std::string> status = {}) {
    if (!status.empty()) {
      tk.then([this, status] {
        EXPECT_TRUE(tk.box_open());
        EXPECT_EQ(status_texts(), status);
      });
    }
    tk.then_message_box({.text = text, .title = "Pay Day!", .style = 0});
  }

  std::vector<std::string> titles() const {
    std::vector<std::string> t;
    for (const auto& box : tk.message_boxes()) t.push_back(box.title);
    return t;
  }
};

TEST_F(RoundEndTest, WorkedExampleOfThePaycheck) {
  write_file("crstats.dat", "earlier entries");
  play([&] {
    // 100 empty cells, none of the columns empty: the top rows of every column.
    s().kinds.assign(144, 1);
    for (int k = 0, left = 100; k < 144 && left > 0; ++k) {
      if (k % 12 < 8 || (k % 12 == 8 && k / 12 < 4)) {
        s().kinds[k] = E;
        --left;
      }
    }
    s().undostack.assign(37, undo_entry{s().kinds, 0});
    s().score = 950;
    s().scan_column = 7;
    s().respect = 800;
    game.redraw(0, tk::event::Paint, kNone);
    ASSERT_DOUBLE_EQ(s().percent, 99.0 / 144);
    EXPECT_TRUE(tk.click(s().paycheck_item));
    // The next round, with one more kind.
    EXPECT_EQ(s().number_of_tiles, 6);
    EXPECT_EQ(s().respect, 6000);
    EXPECT_EQ(s().score, 0);
    EXPECT_TRUE(s().undostack.empty());
    EXPECT_EQ(s().scan_column, 2);
  });
  then_payday("Total Payout is $60.00, and after taxes that leaves you going to disneyland");
  run();
  EXPECT_EQ(read_file("crstats.dat"),
            "earlier entries\r\nPlayer1 1.09.10.19|{{111,3,3,9,30},60,12,12,5,37,68,800,7}");
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(RoundEndTest, PaycheckOnAFreshBoard) {
  // A date whose fields all differ, so that the log shows each in its place.
  rt::set_date_time_source([] { return testing::FIXED_DATE_TIME; });
  play([&] {
    EXPECT_TRUE(tk.click(s().paycheck_item));
    EXPECT_EQ(s().number_of_tiles, 6);
    for (int k : s().kinds) EXPECT_TRUE(k >= 1 && k <= 6);
  });
  then_payday("Total Payout is $0.00, and after taxes that leaves you mo diddly");
  run();
  EXPECT_EQ(read_file("crstats.dat"),
            "\r\nPlayer1 1.09.10.19|{{126,12,14,15,30},0,12,12,5,0,0,5000,2}");
}

TEST_F(RoundEndTest, PaycheckAfterSqueezingAFullBoard) {
  play([&] {
    EXPECT_TRUE(tk.mouse(tile(4, 4), tk::WM_RBUTTONDOWN));
    ASSERT_EQ(s().undostack.size(), 1u);
    EXPECT_EQ(s().percent, 1.0);
    EXPECT_TRUE(tk.click(s().paycheck_item));
  });
  then_payday("Total Payout is $500.00, and after taxes that leaves you mo diddly");
  run();
  EXPECT_EQ(read_file("crstats.dat"),
            "\r\nPlayer1 1.09.10.19|{{111,3,3,9,30},500,12,12,5,1,100,5000,2}");
}

TEST_F(RoundEndTest, ClearedBoardEarnsGoodJobSaveAndPaycheck) {
  play([&] {
    lay({{12, 11, 1}, {12, 12, 1}});
    EXPECT_TRUE(tk.click(tile(12, 12)));
    // Tests 2 and 3 read the new board and do not hold: one paycheck only.
    EXPECT_EQ(s().number_of_tiles, 6);
    EXPECT_EQ(s().score, 0);
  });
  // While the message is up the score has the board's 10000 but not yet the raise.
  tk.then([&] {
    EXPECT_TRUE(tk.expose(s().main_window, 0, 0, 400, 30));
    EXPECT_EQ(status_texts()[0], "score :     12500   %:99");
  });
  tk.then_message_box({.text = "Wow! that was incredible.", .title = "Good Job", .style = 48});
  tk.then_save_dialog({.path = "", .initial = "Player1_0303_0930.edb"});
  then_payday("Total Payout is $1263.00, and after taxes that leaves you in a higher tax bracket",
              {"score :     36475   %:99", "respect :11975", "move stack :   1", "tiles : 5"});
  run();
  EXPECT_THAT(titles(), ElementsAre("Good Job", "Pay Day!"));
  // 2500 for the pair, 10000 for the board, 5975 + 6000 for the message, 12 x 1000 for
  // the empty columns; respect 5000 - 25 + 1000 + 12 x 500.
  EXPECT_EQ(read_file("crstats.dat"),
            "\r\nPlayer1 1.09.10.19|{{111,3,3,9,30},1263,12,12,5,1,99,11975,3}");
}

TEST_F(RoundEndTest, ClearedBoardDuringTheDemonstration) {
  play([&] {
    tk.setCheckState(s().demo_check, 1);
    lay({{12, 11, 1}, {12, 12, 1}});
    EXPECT_TRUE(tk.click(tile(12, 12)));
    EXPECT_EQ(s().number_of_tiles, 6);
  });
  // No message and no Save; the empty board also passes the one-crate test.
  then_payday("Total Payout is $1299.00, and after taxes that leaves you in a higher tax bracket",
              {"score :     29500   %:99", "respect :12475", "move stack :   1", "tiles : 5"});
  run();
  EXPECT_THAT(titles(), ElementsAre("Pay Day!"));
  EXPECT_TRUE(tk.file_dialogs().empty());
  // Score 2500 + 10000 + 5000 + 12000; respect 4975 + 1000 + 500 + 6000.
  EXPECT_EQ(read_file("crstats.dat"),
            "\r\nPlayer1 1.09.10.19|{{111,3,3,9,30},1299,12,12,5,1,99,12475,3}");
}

TEST_F(RoundEndTest, OneCrateLeftInTheLastCell) {
  play([&] {
    lay({{12, 10, 2}, {12, 11, 2}, {12, 12, 1}});
    EXPECT_TRUE(tk.click(tile(12, 11)));
  });
  then_payday("Total Payout is $1120.00, and after taxes that leaves you going to disneyland",
              {"score :     18500   %:98", "respect :10975", "move stack :   1", "tiles : 5"});
  run();
  EXPECT_THAT(titles(), ElementsAre("Pay Day!"));
  // Score 2500 + 5000 + 11 x 1000 = 18500; respect 5000 - 25 + 500 + 11 x 500.
  EXPECT_EQ(read_file("crstats.dat"),
            "\r\nPlayer1 1.09.10.19|{{111,3,3,9,30},1120,12,12,5,1,98,10975,3}");
}

TEST_F(RoundEndTest, ThreeKindsLeftOnceEach) {
  play([&] {
    lay({{12, 10, 1}, {12, 11, 2}, {12, 12, 3}});
    // A press on a lone crate removes nothing but still settles and tests the round.
    EXPECT_TRUE(tk.click(tile(12, 10)));
    EXPECT_TRUE(s().undostack.empty());
  });
  then_payday("Total Payout is $0.00, and after taxes that leaves you mo diddly",
              {"score :     13500   %:00", "respect :10750", "move stack :   0", "tiles : 5"});
  run();
  EXPECT_THAT(titles(), ElementsAre("Pay Day!"));
  // Score 500 x 5 + 11 x 1000 and respect 5000 + 50 x 5 + 11 x 500 for the empty
  // columns; the scan column moved on by one.
  EXPECT_EQ(read_file("crstats.dat"),
            "\r\nPlayer1 1.09.10.19|{{111,3,3,9,30},0,12,12,5,0,0,10750,3}");
}

TEST_F(RoundEndTest, EmptyColumnsAddTheirBonusBeforeThePay) {
  play([&] {
    s().kinds.assign(144, 2);
    for (int column : {1, 5, 6, 9})
      for (int row = 1; row <= 12; ++row) s().kinds[(column - 1) * 12 + row - 1] = E;
    s().undostack.assign(1, undo_entry{s().kinds, 0});
    game.redraw(0, tk::event::Paint, kNone);
    EXPECT_TRUE(tk.click(s().paycheck_item));
  });
  // Score 4 x 1000 and respect 5000 + 4 x 500 go into the pay:
  // (80 + 8 + 47/144 x 7000) / 10 = 237.2...
  then_payday("Total Payout is $237.00, and after taxes that leaves you squat",
              {"score :      4000   %:32", "respect : 7000", "move stack :   1", "tiles : 5"});
  run();
  EXPECT_EQ(read_file("crstats.dat"),
            "\r\nPlayer1 1.09.10.19|{{111,3,3,9,30},237,12,12,5,1,32,7000,2}");
}

TEST_F(RoundEndTest, CongratulationByNumberOfKinds) {
  struct Case {
    int kinds;
    const char* text;  // nullptr: no message
    int style;
    int raise;
    int kinds_after;
  };
  const Case cases[] = {
      {2, nullptr, 0, 0, 3},
      {3, "What do you want? a medal?", 32, 1000, 4},
      {4, "Give yourself a cookie!", 48, 3000, 5},
      {6,
       "Congradulations. \nYou will be assimulated into the workforce\nResistance is futile. "
       "Benefits are good",
       48, 9000, 6},
      {7, nullptr, 0, 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kinds);
    tk::HeadlessToolkit tk2;
    tk2.set_failure_handler([](const std::string& m) { ADD_FAILURE() << m; });
    Game g(tk2);
    int score_at_save = -1;
    tk2.then([&] { tk2.click(g.state().splash_picture); })
        .then([&] { tk2.click(g.state().name_ok); })
        .then([&] {
          GameState& st = g.state();
          st.number_of_tiles = c.kinds;
          st.kinds.assign(144, E);
          st.respect = 100;
          st.score = 0;
          st.kinds[142] = st.kinds[143] = 1;
          tk2.click(st.tile_ids[143]);
          EXPECT_EQ(st.number_of_tiles, c.kinds_after);
        });
    if (c.text) tk2.then_message_box({.text = c.text, .title = "Good Job", .style = c.style});
    tk2.then([&] { score_at_save = g.state().score; })
        .then_save_dialog({.path = ""})
        .then_message_box({.title = "Pay Day!"});
    try {
      g.game_startup();
    } catch (const testing::program_ended&) {
    }
    // Before the Save: 100 x kinds x 5 for the pair, 10000 for the board, and the
    // raise: the respect (100 - 5 x kinds + 1000) plus the amount of the row.
    const int respect = 100 - 5 * c.kinds + 1000;
    EXPECT_EQ(score_at_save, 500 * c.kinds + 10000 + (c.text ? respect + c.raise : 0));
    EXPECT_EQ(tk2.file_dialogs().size(), 1u);
  }
}

TEST_F(RoundEndTest, NoRespectLeftQuitsAfterThePaycheck) {
  play([&] {
    s().respect = -100;  // no empty column: no bonus
    EXPECT_TRUE(tk.click(s().paycheck_item));
    EXPECT_TRUE(tk.destroyed(s().main_window));
    // The paycheck went on after Quit: one more kind and a new board, drawn on nothing.
    EXPECT_EQ(s().number_of_tiles, 6);
    EXPECT_EQ(s().kinds.size(), 144u);
    EXPECT_TRUE(s().tile_ids.empty());
  });
  // The box shows while the main window still stands: Quit comes after it.
  tk.then([&] {
    EXPECT_TRUE(tk.box_open());
    EXPECT_FALSE(tk.destroyed(s().main_window));
  });
  then_payday("Total Payout is $0.00, and after taxes that leaves you mo diddly");
  tk.then([&] { ADD_FAILURE() << "the program went on after Quit"; });
  run();
  EXPECT_EQ(exit_code(), 0);
  EXPECT_TRUE(tk.failures().empty());
  EXPECT_THAT(titles(), ElementsAre("Pay Day!"));
  EXPECT_EQ(tk.steps_left(), 1u) << "the box was not answered";
  EXPECT_EQ(read_file("crstats.dat"),
            "\r\nPlayer1 1.09.10.19|{{111,3,3,9,30},0,12,12,5,0,0,-100,2}");
}

TEST_F(RoundEndTest, RespectUsedUpByTheRoundQuitsAfterTheMessage) {
  play([&] {
    // The bonuses leave respect at 0 exactly: -25 for the pair, +500 for the one crate
    // left and +11 x 500 for the empty columns.
    lay({{12, 10, 2}, {12, 11, 2}, {12, 12, 1}});
    s().respect = -5975;
    EXPECT_TRUE(tk.click(tile(12, 11)));
    EXPECT_TRUE(tk.destroyed(s().main_window));
  });
  tk.then_message_box({.title = "Pay Day!"});
  run();
  EXPECT_EQ(exit_code(), 0);
  EXPECT_THAT(titles(), ElementsAre("Pay Day!"));
}

TEST_F(RoundEndTest, LogThatCannotBeOpenedIsPassedOver) {
  write_file("crstats.dat/inside", "a folder stands where the log would be");
  play([&] {
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(tk.click(s().paycheck_item));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("crstats.dat"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(s().number_of_tiles, 6);
  });
  then_payday("Total Payout is $0.00, and after taxes that leaves you mo diddly");
  run();
  EXPECT_EQ(exit_code(), 0);
  EXPECT_EQ(s().data_file_number, -1);
}

// A log on a device that takes no more bytes: the write fails only when the file is
// closed, and the player is told in one line while the paycheck goes on.
TEST_F(RoundEndTest, LogOnAFullDeviceIsPassedOverWithOneLine) {
  ASSERT_TRUE(std::filesystem::exists("/dev/full")) << "this test needs /dev/full";
  std::filesystem::create_symlink("/dev/full", dir() + "/crstats.dat");
  play([&] {
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(tk.click(s().paycheck_item));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "crateroo: cannot write crstats.dat; this paycheck is not logged\n");
    EXPECT_EQ(s().number_of_tiles, 6);
  });
  then_payday("Total Payout is $0.00, and after taxes that leaves you mo diddly");
  run();
  EXPECT_EQ(exit_code(), 0);
  EXPECT_THAT(titles(), ElementsAre("Pay Day!"));
  EXPECT_EQ(s().data_file_number, -1);
}

// A device that fills up in the middle of an entry: the log is cut back to the entries it
// held, so that it only ever holds whole ones, and the line on standard error is true.
TEST_F(RoundEndTest, LogThatFillsUpMidEntryKeepsOnlyWholeEntries) {
  // Earlier entries up to 46 bytes short of a 4 KB page.
  std::string earlier;
  while (earlier.size() < 4050)
    earlier += "\r\nPlayer1 1.09.10.19|{{111,3,3,9,30},0,12,12,5,0,0,1,2}";
  earlier.resize(4050);
  write_file("crstats.dat", earlier);
  play([&] {
    // Room for nothing, for the bytes up to the page's end, for a few bytes past it.
    for (const int64_t room : {0, 46, 50}) {
      SCOPED_TRACE(room);
      tk.then_message_box({.title = "Pay Day!"});
      ::testing::internal::CaptureStderr();
      rt::set_write_room(room);
      EXPECT_TRUE(tk.click(s().paycheck_item));
      rt::set_write_room(-1);
      EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                "crateroo: cannot write crstats.dat; this paycheck is not logged\n");
      EXPECT_EQ(read_file("crstats.dat"), earlier);
      EXPECT_EQ(s().data_file_number, -1);
    }
    // With room again, the next entry follows the whole ones.
    tk.then_message_box({.title = "Pay Day!"});
    EXPECT_TRUE(tk.click(s().paycheck_item));
    EXPECT_EQ(read_file("crstats.dat").substr(0, earlier.size() + 2), earlier + "\r\n");
  });
  run();
  EXPECT_EQ(exit_code(), 0);
}

}  // namespace
}  // namespace crateroo::game
