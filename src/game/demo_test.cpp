// The demonstration player, driven tick by tick by firing its timer on the headless
// toolkit, on boards laid by the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "game/game_testing.h"
#include "runtime/runtime.h"

namespace crateroo::game {
namespace {

using testing::GameTest;

constexpr int E = EMPTY_CELL;
const char kDemoMessage[] = "right click or press a key to disable the demonstration mode";

class DemoTest : public GameTest {
 protected:
  int& at(int column, int row) { return s().kinds[(column - 1) * s().vert + (row - 1)]; }

  // A full 12 x 12 board of kinds 2 to 4 on which no two neighbours in row order or in
  // column order (across the ends of rows and columns too) are of one kind.
  void lay_without_runs() {
    s().kinds.assign(144, 0);
    for (int c = 1; c <= 12; ++c)
      for (int r = 1; r <= 12; ++r) at(c, r) = 2 + (c + r) % 3;
  }

  // The same board with the top-left corner empty (a shape that a squeeze gives back
  // as it was) and kind 1 only at the end of row 2 and the start of row 3: a run in row
  // order across the end of a row, which a click cannot remove.
  void lay_seam_pair() {
    lay_without_runs();
    at(1, 1) = at(1, 2) = at(2, 1) = E;
    at(12, 2) = 1;
    at(1, 3) = 1;
  }

  // Runs the demonstration without the start's new game: the box checked and the timer on.
  void run_demo() {
    tk.setCheckState(s().demo_check, 1);
    tk.startWindowTimer(s().main_window, 1, 800);
    tk.openWindow(s().demo_window, 0);
    game.redraw(0, tk::event::Paint, {});
  }

  bool tick() { return tk.fire_timer(s().main_window); }

  // The texts the demonstration window shows now.
  std::vector<std::string> demo_texts() const {
    std::vector<std::string> written;
    for (const auto& t : tk.texts(game.state().demo_window)) written.push_back(t.text);
    return written;
  }

  void expect_stopped() {
    EXPECT_FALSE(tk.timer_running(s().main_window, 1));
    EXPECT_FALSE(tk.visible(s().demo_window));
    EXPECT_EQ(tk.checked(s().demo_check), 0);
  }

  void counters(int kind, int offset, int misses, int shuffles) {
    EXPECT_EQ(s().demo_kind, kind);
    EXPECT_EQ(s().demo_offset, offset);
    EXPECT_EQ(s().demo_misses, misses);
    EXPECT_EQ(s().demo_shuffles, shuffles);
  }
};

TEST_F(DemoTest, CheckingDemoStartsANewGameWithFiveKinds) {
  past_splash_and_name();
  tk.then([&] {
    s().number_of_tiles = 3;
    s().demo_kind = 2;  // counters carry over from an earlier demonstration
    s().demo_misses = 1;
    s().respect = 10;
    tk.then_message_box({.text = kDemoMessage, .title = "Demo", .style = 48});
    EXPECT_TRUE(tk.click(s().demo_check));
    EXPECT_EQ(s().number_of_tiles, 5);
    EXPECT_EQ(s().respect, 5000);
    EXPECT_TRUE(s().undostack.empty());
    EXPECT_TRUE(tk.timer_running(s().main_window, 1));
    EXPECT_EQ(std::get<2>(tk.timer_starts().back()), 800);
    EXPECT_TRUE(tk.visible(s().demo_window));
    EXPECT_EQ(s().demo_kind, 2);
    EXPECT_EQ(s().demo_misses, 1);
  });
  run();
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(DemoTest, TickThatStopsStillSetsRespectAndShuffles) {
  start([&] {
    run_demo();
    tk.setCheckState(s().demo_check, 0);
    s().demo_shuffles = 3;
    s().respect = 12;
    const size_t moves = s().undostack.size();
    const std::vector<int> before = s().kinds;
    EXPECT_TRUE(tick());
    expect_stopped();
    // The Magic Shuffle: 400 respect off the 6000 and one squeeze on the stack.
    EXPECT_EQ(s().respect, 5600);
    EXPECT_EQ(s().undostack.size(), moves + 1);
    EXPECT_FALSE(tick()) << "the timer is off";
  });
}

TEST_F(DemoTest, NearlyClearedBoardIsReplacedFirst) {
  start([&] {
    run_demo();
    s().kinds.assign(144, E);
    at(12, 12) = 1;
    at(12, 11) = 1;
    s().undostack.assign(1, undo_entry{s().kinds, 0});
    game.redraw(0, tk::event::Paint, {});
    ASSERT_GT(s().percent * 100, 95);
    EXPECT_TRUE(tick());
    // The pair in the last column was not clicked: the tick played on a new board.
    const auto empty = std::count(s().kinds.begin(), s().kinds.end(), E);
    EXPECT_LT(empty, 40);
    EXPECT_LE(s().undostack.size(), 1u);
  });
}

TEST_F(DemoTest, RowFindThenMissMovesTheOffsetToTheClickedCell) {
  start([&] {
    run_demo();
    lay_seam_pair();
    s().demo_offset = 50;
    s().demo_misses = 1;
    EXPECT_TRUE(tick());
    // Found in row order at column 12, row 2: cell 134. The click removed nothing, the
    // board was squeezed (one entry on the stack), and the next column search starts
    // after the clicked cell.
    EXPECT_EQ(demo_texts(), std::vector<std::string>{"{134,12,2,1,0}"});
    counters(1, 134, 2, 1);
    EXPECT_EQ(s().undostack.size(), 1u);
    EXPECT_EQ(s().demo_cursor_x, 44 * 12);
    EXPECT_EQ(s().demo_cursor_y, 36 * 2);
  });
}

TEST_F(DemoTest, KindWrapsWithOneMissAndASqueeze) {
  start([&] {
    run_demo();
    lay_without_runs();
    s().demo_kind = 4;
    EXPECT_TRUE(tick());
    counters(5, 0, 0, 0);
    EXPECT_TRUE(s().undostack.empty());
    EXPECT_TRUE(tick());
    counters(1, 1, 1, 0);
    EXPECT_EQ(s().undostack.size(), 1u) << "one squeeze";
  });
}

TEST_F(DemoTest, SixKindsReachTheEmptyCell) {
  start([&] {
    run_demo();
    s().number_of_tiles = 6;
    lay_without_runs();
    at(1, 1) = E;  // empty cells at the top of column 1: a run of kind 7
    at(1, 2) = E;
    s().demo_kind = 7;
    s().undostack.assign(1, undo_entry{s().kinds, 0});
    game.redraw(0, tk::event::Paint, {});
    EXPECT_TRUE(tick());
    EXPECT_EQ(tk.picture(s().demo_picture), s().tile_bitmaps[6]);
    // A miss on empty cells, and in the same tick kind 1 again, a Magic Shuffle and the
    // one-second pause.
    EXPECT_EQ(s().demo_kind, 1);
    EXPECT_EQ(s().demo_misses, 1);
    EXPECT_EQ(seconds_slept(), 1);
    EXPECT_EQ(s().demo_offset, s().scan_column * 12);
    EXPECT_EQ(s().respect, 6000 - 400);
  });
}

TEST_F(DemoTest, ThreeMissesGiveSqueezesThenAShuffleAndANewGame) {
  start([&] {
    run_demo();
    lay_seam_pair();
    EXPECT_TRUE(tick());
    counters(1, 134, 1, 1);
    EXPECT_EQ(s().undostack.size(), 1u);
    EXPECT_TRUE(tick());
    counters(1, 134, 2, 2);
    EXPECT_EQ(s().undostack.size(), 2u);
    EXPECT_EQ(seconds_slept(), 0);
    // Each tick's list replaces the one before.
    EXPECT_EQ(demo_texts(), std::vector<std::string>{"{134,12,2,1,1}"});
    EXPECT_TRUE(tick());
    EXPECT_EQ(demo_texts(), std::vector<std::string>{"{134,12,2,2,2}"});
    // Third miss: squeeze, next kind and a Magic Shuffle (demo_shuffles 4), then the
    // new game that sets it back to 0.
    counters(2, 134, 3, 0);
    EXPECT_TRUE(s().undostack.empty());
    EXPECT_EQ(s().respect, 5000);
  });
}

TEST_F(DemoTest, FourthMissMovesOnToTheNextKind) {
  start([&] {
    run_demo();
    lay_seam_pair();
    s().demo_misses = 3;
    EXPECT_TRUE(tick());
    counters(2, 134, 0, 1);
    EXPECT_EQ(s().undostack.size(), 1u) << "a squeeze and no Magic Shuffle";
    EXPECT_EQ(s().respect, 6000);
  });
}

// No run of the kind looked for after two misses: the wrap squeezes, a Magic Shuffle is
// bought, and after enough shuffles the tick ends on a new game.
TEST_F(DemoTest, NoRunAfterAMissBuysAShuffleOrANewGame) {
  struct Case {
    int shuffles_before;
    int shuffles_after;
    size_t undo_entries;
    int respect;
  };
  const Case cases[] = {
      {0, 1, 2u, 6000 - 400},  // the wrap's squeeze and the Magic Shuffle's
      {2, 0, 0u, 5000},        // a new game with five kinds
  };
  start([&] {
    run_demo();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.shuffles_before);
      lay_without_runs();
      s().undostack.clear();
      game.redraw(0, tk::event::Paint, {});
      s().demo_kind = 5;
      s().demo_offset = 7;
      s().demo_misses = 1;
      s().demo_shuffles = c.shuffles_before;
      EXPECT_TRUE(tick());
      counters(2, 1, 0, c.shuffles_after);
      EXPECT_EQ(s().undostack.size(), c.undo_entries);
      EXPECT_EQ(s().respect, c.respect);
    }
  });
}

TEST_F(DemoTest, ColumnSearchStartsAfterTheOffset) {
  start([&] {
    run_demo();
    lay_without_runs();
    at(1, 1) = at(1, 2) = 1;  // cells 1 and 2, before the offset
    at(6, 5) = at(6, 6) = 1;  // cells 65 and 66
    s().demo_offset = 10;
    EXPECT_TRUE(tick());
    // Found 55 entries into the search from cell 11; the pair there was removed.
    EXPECT_EQ(demo_texts(), std::vector<std::string>{"{55,6,5,0,0}"});
    EXPECT_EQ(s().demo_cursor_x, 44 * 6);
    EXPECT_EQ(s().demo_cursor_y, 36 * 5);
    EXPECT_EQ(at(1, 2), 1);
    EXPECT_EQ(s().undostack.size(), 1u);
    counters(1, 1, 0, 0);
  });
}

TEST_F(DemoTest, RowFindWritesTheListAndClicksItsCell) {
  start([&] {
    run_demo();
    lay_without_runs();
    at(3, 5) = 1;
    at(4, 5) = 1;
    std::vector<tk::drawn_mark> during_pause;
    tk.set_pause_observer([&](int) { during_pause = tk.marks(s().main_window); });
    EXPECT_TRUE(tick());
    std::vector<std::string> written;
    for (const auto& t : tk.texts(s().demo_window)) written.push_back(t.text);
    EXPECT_THAT(written, ::testing::Contains("{29,3,5,0,0}"));
    // The mark from the last point to (132, 180) shows while the click's flash does.
    ASSERT_EQ(during_pause.size(), 2u);
    EXPECT_EQ(during_pause[0].kind, tk::drawn_mark::shape::line);
    EXPECT_EQ(
        std::tie(during_pause[0].x1, during_pause[0].y1, during_pause[0].x2, during_pause[0].y2),
        std::make_tuple(10, 40, 132, 180));
    EXPECT_EQ(during_pause[1].kind, tk::drawn_mark::shape::rectangle);
    EXPECT_EQ(
        std::tie(during_pause[1].x1, during_pause[1].y1, during_pause[1].x2, during_pause[1].y2),
        std::make_tuple(122, 170, 142, 190));
    // The redraw after the click paints the window afresh: the mark is gone.
    EXPECT_TRUE(tk.marks(s().main_window).empty());
    // The pair removed by the click.
    EXPECT_EQ(s().undostack.size(), 1u);
    EXPECT_EQ(s().score, 500 * 5);
    counters(1, 1, 0, 0);
  });
}

TEST_F(DemoTest, EachTicksMarkShowsDuringItsClickEvenWhereTheLastOneWas) {
  start([&] {
    run_demo();
    lay_seam_pair();
    std::vector<size_t> marks_during_pauses;
    tk.set_pause_observer(
        [&](int) { marks_during_pauses.push_back(tk.marks(s().main_window).size()); });
    for (int i = 0; i < 2; ++i) {
      // The same board, from the same point: the same line and rectangle each time. The
      // inverting pen would take the second away again if the first were still there.
      s().demo_cursor_x = 10;
      s().demo_cursor_y = 40;
      EXPECT_TRUE(tick());
      EXPECT_TRUE(tk.marks(s().main_window).empty()) << "after tick " << i + 1;
    }
    EXPECT_EQ(marks_during_pauses, (std::vector<size_t>{2, 2}));
  });
}

TEST_F(DemoTest, KeyPressStopsAtOnce) {
  for (bool in_demo_window : {false, true}) {
    SCOPED_TRACE(in_demo_window);
    tk::HeadlessToolkit tk2;
    tk2.set_failure_handler([](const std::string& m) { ADD_FAILURE() << m; });
    Game g(tk2);
    GameState& st = g.state();
    tk2.then([&] { tk2.click(st.splash_picture); }).then([&] { tk2.click(st.name_ok); }).then([&] {
      tk2.then_message_box({.text = kDemoMessage});
      ASSERT_TRUE(tk2.click(st.demo_check));
      ASSERT_TRUE(tk2.fire_timer(st.main_window));
      ASSERT_TRUE(tk2.fire_timer(st.main_window));
      EXPECT_TRUE(tk2.press_key(in_demo_window ? st.demo_window : st.main_window, 'A'));
      EXPECT_FALSE(tk2.timer_running(st.main_window, 1));
      EXPECT_FALSE(tk2.visible(st.demo_window));
      EXPECT_EQ(tk2.checked(st.demo_check), 0);
    });
    try {
      g.game_startup();
    } catch (const testing::program_ended&) {
    }
    EXPECT_EQ(tk2.steps_left(), 0u);
  }
}

TEST_F(DemoTest, RightClickStopsAtTheNextTick) {
  start([&] {
    run_demo();
    EXPECT_TRUE(tk.mouse(tile(5, 5), tk::WM_RBUTTONDOWN));
    EXPECT_EQ(tk.checked(s().demo_check), 0);
    EXPECT_TRUE(tk.timer_running(s().main_window, 1));
    s().respect = 3;
    EXPECT_TRUE(tick());
    expect_stopped();
    EXPECT_EQ(s().respect, 6000);
  });
}

TEST_F(DemoTest, UncheckingDemoShowsTheMessageAndANewGameBeforeTheStop) {
  start([&] {
    tk.then_message_box({.text = kDemoMessage});
    ASSERT_TRUE(tk.click(s().demo_check));
    ASSERT_TRUE(tick());
    s().number_of_tiles = 3;
    s().score = 77;
    tk.then_message_box({.text = kDemoMessage, .title = "Demo", .style = 48});
    ASSERT_TRUE(tk.click(s().demo_check));
    EXPECT_EQ(tk.checked(s().demo_check), 0);
    EXPECT_EQ(s().number_of_tiles, 5);
    EXPECT_EQ(s().score, 0);
    EXPECT_TRUE(s().undostack.empty());
    EXPECT_TRUE(tk.visible(s().demo_window));
    EXPECT_TRUE(tick());
    expect_stopped();
  });
  EXPECT_EQ(tk.message_boxes().size(), 2u);
}

// A long demonstration on a seeded board: rounds end, paychecks are logged, and the
// program neither ends nor fails. The pauses are counted, not waited. On the default
// board the demonstration starts afresh once six crates or fewer are left (137 of 144
// cleared is above 95 %), while with five or six kinds a round only ends on one crate
// left or on six or fewer of different kinds: one tick must go from seven crates or
// more to the end, which is rare (about one paycheck in 2,500 ticks). On 6 x 4 the
// fresh start needs an empty board, so rounds end often.
TEST_F(DemoTest, TwoThousandTicks) {
  write_file("crconfig.dat", "{6,4,5,\"\\\\ts_default\"}");
  int paydays = 0;
  start([&] {
    ASSERT_EQ(s().cell_count, 24);
    tk.then_message_box({.text = kDemoMessage});
    ASSERT_TRUE(tk.click(s().demo_check));
    for (int i = 0; i < 2000; ++i) {
      // Enough answers for the paychecks a tick may take.
      while (tk.steps_left() < 4) tk.then_message_box({.title = "Pay Day!"});
      ASSERT_TRUE(tick()) << "tick " << i;
      ASSERT_FALSE(tk.destroyed(s().main_window)) << "tick " << i;
      ASSERT_EQ(s().kinds.size(), 24u);
      for (int k : s().kinds) ASSERT_TRUE((k >= 1 && k <= s().number_of_tiles) || k == E);
    }
    paydays = static_cast<int>(tk.message_boxes().size()) - 1;
    EXPECT_FALSE(ended().has_value());
    // Leave by Quit; the answers not needed are never reached.
    EXPECT_TRUE(tk.click(s().quit_item));
  });
  EXPECT_EQ(exit_code(), 0);
  EXPECT_GT(paydays, 0);
  RecordProperty("paychecks", paydays);
  RecordProperty("seconds_slept", seconds_slept());
  const std::string log = read_file("crstats.dat");
  size_t entries = 0;
  for (size_t at = log.find("\r\nPlayer1 1.09.10.19|{"); at != std::string::npos;
       at = log.find("\r\nPlayer1 1.09.10.19|{", at + 1))
    ++entries;
  EXPECT_EQ(entries, static_cast<size_t>(paydays));
  EXPECT_GT(tk.pauses().size(), 100u);
}

}  // namespace
}  // namespace crateroo::game
