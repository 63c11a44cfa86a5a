// Presses on the board as the player makes them: removals, presses without a group,
// the squeeze on a right press, mere mouse moves, and the foreman's last word.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "game/board_testing.h"

namespace crateroo::game {
namespace {

using testing::BoardTest;
using testing::kinds_from_rows;

// Kind 1 forms an L through column 2, row 3; kind 1 at column 3, row 4 touches it.
const std::vector<std::string> kFourByFour = {"1123", "2134", "1114", "2214"};

TEST_F(BoardTest, PressWithoutGroupPlaysItsSoundAndStillSettlesAndRedraws) {
  grid(4, 4, 4);
  start([&] {
    // A hole under the top crate of column 2: the settle after the press fills it.
    lay({"1123", "2.34", "1114", "2214"});
    const mark m = now();
    ASSERT_TRUE(tk.mouse(tile(4, 1), tk::WM_LBUTTONDOWN));
    EXPECT_EQ(board(), (std::vector<std::string>{"1.23", "2134", "1114", "2214"}));
    EXPECT_EQ(s().score, 0);
    EXPECT_EQ(s().respect, 4000);
    EXPECT_TRUE(s().undostack.empty());
    EXPECT_EQ(sounds_since(m), (std::vector<std::string>{"stop", s().sound_files[1]}));
    EXPECT_EQ(pauses_since(m), std::vector<int>{100});
    EXPECT_TRUE(blits_since(m).empty());
    expect_tiles_show_the_board();
  });
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(BoardTest, RemovalScoresFlashesEmptiesAndSettles) {
  grid(4, 4, 4);
  start([&] {
    lay(kFourByFour);
    s().score = 150;
    const std::vector<int> before = s().kinds;
    const mark m = now();
    ASSERT_TRUE(tk.mouse(tile(2, 3), tk::WM_LBUTTONDOWN));

    // Five crates went; the kind 1 crate at column 3, row 4 stayed, and the rest fell.
    EXPECT_EQ(board(), (std::vector<std::string>{"...3", "1.24", "2.34", "2214"}));
    ASSERT_EQ(s().undostack.size(), 1u);
    EXPECT_EQ(s().undostack[0].kinds, before);
    EXPECT_EQ(s().undostack[0].score, 150);
    // n = 8 with 4 kinds: 100 * 8 * 4 and 5 * (8 - 6) * 4.
    EXPECT_EQ(s().score, 150 + 3200);
    EXPECT_EQ(s().respect, 4040);
    EXPECT_EQ(sounds_since(m), (std::vector<std::string>{"stop", s().sound_files[0]}));
    EXPECT_EQ(pauses_since(m), std::vector<int>{100});

    // The pressed tile is inverted first and then once per sweep; the others once.
    const std::vector<tk::blit_record> blits = blits_since(m);
    ASSERT_EQ(blits.size(), 9u);
    EXPECT_EQ(blits[0].destination, tile(2, 3));
    std::map<id, int> inversions;
    for (const tk::blit_record& b : blits) {
      ++inversions[b.destination];
      EXPECT_EQ(b.rop, tk::DSTINVERT);
      EXPECT_EQ(b.source, s().tile_bitmaps[0]);
      EXPECT_EQ(b.dx, 0);
      EXPECT_EQ(b.dy, 0);
      EXPECT_EQ(b.width, 45);
      EXPECT_EQ(b.height, 36);
    }
    EXPECT_EQ(
        inversions,
        (std::map<id, int>{
            {tile(2, 3), 5}, {tile(3, 3), 1}, {tile(1, 3), 1}, {tile(2, 2), 1}, {tile(2, 1), 1}}));
    expect_tiles_show_the_board();

    // The undo entry gives back the board and the score from before the press.
    ASSERT_TRUE(tk.click(s().undo_item));
    EXPECT_EQ(board(), kFourByFour);
    EXPECT_EQ(s().score, 150);
    EXPECT_EQ(s().respect, 4040 - 600);
    expect_tiles_show_the_board();
  });
  EXPECT_EQ(exit_code(), 0);
}

// What the player could see each time the main window was painted while a press ran.
struct paint_moment {
  size_t sounds, pauses, blits, boxes;
  std::vector<int> kinds;
  int score;
};

// Records a paint_moment at every Paint of the main window from now on.
void watch_paints(tk::HeadlessToolkit& tk, const Game& game, std::vector<paint_moment>& paints) {
  tk.attachEventHandler(
      game.state().main_window, tk::event::Paint,
      [&tk, &game, &paints](id, tk::event, const tk::params&) {
        const GameState& s = game.state();
        paints.push_back({tk.sounds().size(), tk.pauses().size(), tk.blits().size(),
                          tk.message_boxes().size(), s.kinds, s.score});
      });
}

// The flash and the pause come before the settle, and the board shows settled.
TEST_F(BoardTest, RemovalPausesOnTheFlashBeforeTheBoardSettlesAndShows) {
  grid(4, 4, 4);
  start([&] {
    lay(kFourByFour);
    std::vector<paint_moment> paints;
    watch_paints(tk, game, paints);
    const mark m = now();
    ASSERT_TRUE(tk.mouse(tile(2, 3), tk::WM_LBUTTONDOWN));
    ASSERT_FALSE(paints.empty());
    const std::vector<int> settled = kinds_from_rows({"...3", "1.24", "2.34", "2214"});
    for (const paint_moment& p : paints) {
      EXPECT_EQ(p.sounds, m.sounds + 2);
      EXPECT_EQ(p.pauses, m.pauses + 1);
      EXPECT_EQ(p.blits, m.blits + 9);
      EXPECT_EQ(p.kinds, settled);
      EXPECT_EQ(p.score, 3200);
    }
  });
}

// A press on a lone crate still settles, shows the board and then runs the end-of-round
// tests: here every kind is left once, so the paycheck follows the redraw.
TEST_F(BoardTest, PressWithoutGroupShowsTheBoardThenEndsTheRound) {
  grid(4, 4, 4);
  const std::vector<std::string> lone = {"....", "....", "2...", "1.34"};
  past_splash_and_name();
  std::vector<paint_moment> paints;
  tk.then([&] {
      lay(lone);
      watch_paints(tk, game, paints);
      const mark m = now();
      ASSERT_TRUE(tk.mouse(tile(4, 4), tk::WM_LBUTTONDOWN));
      ASSERT_FALSE(paints.empty());
      // The first paint shows the settled board, before any bonus or paycheck.
      EXPECT_EQ(paints[0].kinds, kinds_from_rows({"....", "....", ".2..", ".134"}));
      EXPECT_EQ(paints[0].score, 0);
      EXPECT_EQ(paints[0].pauses, m.pauses + 1);
      EXPECT_EQ(paints[0].sounds, m.sounds + 2);
      EXPECT_EQ(paints[0].boxes, 0u);
      ASSERT_EQ(tk.message_boxes().size(), 1u);
      EXPECT_EQ(tk.message_boxes()[0].title, "Pay Day!");
      // The paycheck started the next round, with one kind more.
      EXPECT_EQ(s().number_of_tiles, 5);
      EXPECT_TRUE(s().undostack.empty());
      expect_tiles_show_the_board();
    }).then_message_box({.title = "Pay Day!", .button = tk::IDOK});
  run();
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(BoardTest, PairCostsRespect) {
  start([&] {
    // Default 12 x 12 board with 5 kinds: a pair in the top right corner.
    for (int c = 1; c <= 12; ++c) {
      for (int r = 1; r <= 12; ++r) {
        s().kinds[(c - 1) * 12 + r - 1] = (c + 2 * r) % 5 + 1;  // no two neighbours alike
      }
    }
    s().kinds[11 * 12] = s().kinds[10 * 12] = 5;  // columns 11 and 12, row 1
    s().kinds[11 * 12 + 1] = 1;
    s().kinds[10 * 12 + 1] = 2;
    s().kinds[9 * 12] = 3;
    ASSERT_TRUE(tk.mouse(tile(12, 1), tk::WM_LBUTTONDOWN));
    EXPECT_EQ(s().score, 2500);
    EXPECT_EQ(s().respect, 5000 - 25);
    EXPECT_EQ(s().kinds[11 * 12], 7);
    EXPECT_EQ(s().kinds[10 * 12], 7);
    EXPECT_EQ(s().undostack.size(), 1u);
  });
}

// The check boxes decide which sounds a press, Undo, Magic Shuffle and the squeeze
// play; every mouse message on a tile stops the sound that is playing.
struct sound_case {
  const char* name;
  bool demo, mute;
  std::vector<std::string> no_group, removal, undo, shuffle, squeeze;  // "1".."5": a sound
};
void PrintTo(const sound_case& c, std::ostream* os) { *os << c.name; }

class SoundTest : public BoardTest, public ::testing::WithParamInterface<sound_case> {
 protected:
  std::vector<std::string> named(const std::vector<std::string>& expected) {
    std::vector<std::string> out;
    for (const std::string& e : expected) {
      out.push_back(e == "stop" ? e : s().sound_files[std::stoi(e) - 1]);
    }
    return out;
  }
};

TEST_P(SoundTest, SoundsOfEachCommand) {
  const sound_case& c = GetParam();
  grid(4, 4, 4);
  past_splash_and_name();
  if (c.demo) {
    tk.then([&] {
        ASSERT_TRUE(tk.click(s().demo_check));
      }).then_message_box({.title = "Demo", .button = tk::IDOK});
  }
  if (c.mute) tk.then([&] { ASSERT_TRUE(tk.click(s().mute_check)); });
  tk.then([&] {
    ASSERT_EQ(tk.checked(s().demo_check), c.demo ? 1 : 0);
    lay(kFourByFour);
    mark m = now();
    tk.mouse(tile(4, 1), tk::WM_LBUTTONDOWN);
    EXPECT_EQ(sounds_since(m), named(c.no_group)) << "no group";
    m = now();
    tk.mouse(tile(2, 3), tk::WM_LBUTTONDOWN);
    EXPECT_EQ(sounds_since(m), named(c.removal)) << "removal";
    ASSERT_EQ(s().undostack.size(), 1u);
    m = now();
    tk.click(s().undo_item);
    EXPECT_EQ(sounds_since(m), named(c.undo)) << "undo";
    ASSERT_EQ(board(), kFourByFour);
    m = now();
    tk.click(s().magic_shuffle_item);
    EXPECT_EQ(sounds_since(m), named(c.shuffle)) << "Magic Shuffle";
    m = now();
    tk.mouse(tile(1, 1), tk::WM_RBUTTONDOWN);
    EXPECT_EQ(sounds_since(m), named(c.squeeze)) << "squeeze";
    EXPECT_EQ(tk.checked(s().demo_check), 0);
  });
  run();
  EXPECT_EQ(exit_code(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    CheckBoxes, SoundTest,
    ::testing::Values(
        sound_case{
            "plain", false, false, {"stop", "2"}, {"stop", "1"}, {"3"}, {"4"}, {"5", "stop"}},
        sound_case{"demo", true, false, {"stop"}, {"stop", "1"}, {"3"}, {"4"}, {"5", "stop"}},
        sound_case{"mute", false, true, {"stop"}, {"stop"}, {}, {}, {"stop"}},
        sound_case{"demo_and_mute", true, true, {"stop"}, {"stop"}, {}, {}, {"stop"}}),
    [](const ::testing::TestParamInfo<sound_case>& info) { return info.param.name; });

TEST_F(BoardTest, RightPressOnAnEmptyCellSqueezesAndUnchecksDemo) {
  grid(4, 4, 4);
  const std::vector<std::string> gapped = {"....", "....", "1...", "12.2"};
  past_splash_and_name();
  tk.then([&] { ASSERT_TRUE(tk.click(s().demo_check)); })
      .then_message_box({.title = "Demo", .button = tk::IDOK})
      .then([&] {
        ASSERT_EQ(tk.checked(s().demo_check), 1);
        lay(gapped);
        s().score = 700;
        s().scan_column = 3;
        const mark m = now();
        ASSERT_TRUE(tk.mouse(tile(3, 4), tk::WM_RBUTTONDOWN));
        EXPECT_EQ(tk.checked(s().demo_check), 0);
        // Mirrored, settled, mirrored back and settled twice.
        EXPECT_EQ(board(), (std::vector<std::string>{"....", "....", "...1", ".122"}));
        EXPECT_EQ(s().scan_column, 2);
        ASSERT_EQ(s().undostack.size(), 1u);
        EXPECT_EQ(rows_of(s().undostack[0].kinds), gapped);
        EXPECT_EQ(s().undostack[0].score, 700);
        EXPECT_EQ(sounds_since(m), (std::vector<std::string>{s().sound_files[4], "stop"}));
        EXPECT_TRUE(blits_since(m).empty());
        EXPECT_TRUE(pauses_since(m).empty());
        expect_tiles_show_the_board();

        // Undo brings back the board and score from before the squeeze, not the
        // boundary column.
        ASSERT_TRUE(tk.click(s().undo_item));
        EXPECT_EQ(board(), gapped);
        EXPECT_EQ(s().score, 700);
        EXPECT_EQ(s().scan_column, 2);
        EXPECT_EQ(s().respect, 5000 - 400);  // the demonstration plays with 5 kinds
        EXPECT_TRUE(s().undostack.empty());
      });
  run();
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(BoardTest, OtherMouseMessagesOnlyStopTheSound) {
  grid(4, 4, 4);
  start([&] {
    lay(kFourByFour);
    for (int message : {tk::WM_MOUSEMOVE, tk::WM_LBUTTONUP, tk::WM_LBUTTONDBLCLK, tk::WM_RBUTTONUP,
                        tk::WM_RBUTTONDBLCLK, tk::WM_MOUSEWHEEL}) {
      SCOPED_TRACE(message);
      const mark m = now();
      ASSERT_TRUE(tk.mouse(tile(2, 3), message));
      EXPECT_EQ(board(), kFourByFour);
      EXPECT_EQ(s().score, 0);
      EXPECT_EQ(s().respect, 4000);
      EXPECT_TRUE(s().undostack.empty());
      EXPECT_EQ(sounds_since(m), std::vector<std::string>{"stop"});
      EXPECT_TRUE(pauses_since(m).empty());
      EXPECT_TRUE(blits_since(m).empty());
    }
    // A left press on an empty cell is no removal either.
    s().kinds[0] = 7;
    const mark m = now();
    ASSERT_TRUE(tk.mouse(tile(1, 1), tk::WM_LBUTTONDOWN));
    EXPECT_EQ(sounds_since(m), std::vector<std::string>{"stop"});
    EXPECT_TRUE(pauses_since(m).empty());
    EXPECT_TRUE(s().undostack.empty());
  });
}

TEST_F(BoardTest, RespectZeroPassesAndBelowZeroTheForemanQuits) {
  grid(4, 4, 4);
  const std::vector<std::string> before = files();
  past_splash_and_name();
  tk.then([&] {
      lay(kFourByFour);
      s().respect = 0;
      ASSERT_TRUE(tk.mouse(tile(1, 1), tk::WM_MOUSEMOVE));
      EXPECT_TRUE(tk.message_boxes().empty());
      EXPECT_TRUE(tk.visible(s().main_window));

      s().respect = -1;
      ASSERT_TRUE(tk.mouse(tile(1, 1), tk::WM_MOUSEMOVE));
    })
      .then([&] {
        // While the box is up the game is still there: Quit comes after it.
        EXPECT_FALSE(tk.destroyed(s().main_window));
        EXPECT_EQ(s().kinds.size(), 16u);
      })
      .then_message_box(
          {.text = "The boss has lost all respect for you. Your fired, now get outta here!",
           .title = "Foreman",
           .style = tk::MB_ICONHAND,
           .button = tk::IDOK})
      .then([&] { ADD_FAILURE() << "the program went on after the Foreman"; });
  run();
  EXPECT_EQ(tk.message_boxes().size(), 1u);
  EXPECT_TRUE(tk.destroyed(s().main_window));
  EXPECT_TRUE(s().kinds.empty());
  EXPECT_TRUE(s().tile_ids.empty());
  EXPECT_TRUE(s().undostack.empty());
  EXPECT_EQ(exit_code(), 0);
  EXPECT_EQ(files(), before);
}

}  // namespace
}  // namespace crateroo::game
