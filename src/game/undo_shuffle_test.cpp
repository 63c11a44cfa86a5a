// Undo, the crate-kind items, the squeeze and Magic Shuffle as the player uses them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "game/board_testing.h"
#include "runtime/runtime.h"

namespace crateroo::game {
namespace {

using testing::BoardTest;

// Kind 1 makes a group of five at column 2, row 3.
const std::vector<std::string> kFourByFour = {"1123", "2134", "1114", "2214"};
const std::vector<std::string> kAfterRemoval = {"...3", "1.24", "2.34", "2214"};
// The same board with three kinds.
const std::vector<std::string> kThreeKinds = {"1123", "2132", "1113", "2213"};

// Undo returns at once while respect is zero or below, so the board, the score, the one stack
// entry and the sounds all stay as they were.
TEST_F(BoardTest, UndoWithRespectZeroDoesNothing) {
  grid(4, 4, 4);
  start([&] {
    lay(kFourByFour);
    ASSERT_TRUE(tk.mouse(tile(2, 3), tk::WM_LBUTTONDOWN));
    ASSERT_EQ(board(), kAfterRemoval);
    s().respect = 0;
    const int score = s().score;
    const mark m = now();
    ASSERT_TRUE(tk.click(s().undo_item));
    EXPECT_EQ(board(), kAfterRemoval);
    EXPECT_EQ(s().score, score);
    EXPECT_EQ(s().respect, 0);
    EXPECT_EQ(s().undostack.size(), 1u);
    EXPECT_TRUE(sounds_since(m).empty());
  });
  EXPECT_EQ(exit_code(), 0);
}

// Any respect above zero is enough to pass the check. With three kinds the price is 200 * (7 - 3)
// = 800, so 1 - 800 leaves -799. The entry taken by the removal brings back the laid board and its
// score of 0.
TEST_F(BoardTest, UndoWithRespectOneAndThreeKindsCostsEightHundred) {
  grid(4, 4, 3);
  start([&] {
    lay(kThreeKinds);
    ASSERT_TRUE(tk.mouse(tile(2, 3), tk::WM_LBUTTONDOWN));
    ASSERT_EQ(s().undostack.size(), 1u);
    s().respect = 1;
    const mark m = now();
    ASSERT_TRUE(tk.click(s().undo_item));
    EXPECT_EQ(board(), kThreeKinds);
    EXPECT_EQ(s().score, 0);
    EXPECT_EQ(s().respect, -799);
    EXPECT_TRUE(s().undostack.empty());
    EXPECT_EQ(sounds_since(m), std::vector<std::string>{s().sound_files[2]});
    expect_tiles_show_the_board();
  });
}

TEST_F(BoardTest, UndoOnAOneEntryStackEmptiesItAndTheNextDoesNothing) {
  grid(4, 4, 4);
  start([&] {
    lay(kFourByFour);
    // The removal pushes the only entry onto the undo stack.
    ASSERT_TRUE(tk.mouse(tile(2, 3), tk::WM_LBUTTONDOWN));
    ASSERT_TRUE(tk.click(s().undo_item));
    EXPECT_TRUE(s().undostack.empty());
    // 4040 is the respect after the removal, and the undo with four kinds costs 200 * (7 - 4) =
    // 600.
    EXPECT_EQ(s().respect, 4040 - 600);

    const mark m = now();
    // The stack is now empty, so this second undo returns before it charges or plays a sound.
    ASSERT_TRUE(tk.click(s().undo_item));
    EXPECT_EQ(board(), kFourByFour);
    EXPECT_EQ(s().respect, 4040 - 600);
    EXPECT_TRUE(sounds_since(m).empty());
  });
}

TEST_F(BoardTest, SixTilesMidRoundStartsANewRound) {
  grid(4, 4, 4);
  std::vector<int> asked;
  int next = 0;
  start([&] {
    lay(kFourByFour);
    ASSERT_TRUE(tk.mouse(tile(2, 3), tk::WM_LBUTTONDOWN));
    ASSERT_GT(s().score, 0);
    s().scan_column = 3;
    const std::vector<id> tiles = s().tile_ids;
    // The stub hands out 1, 2, 3, 4, 5, 6, 1 and so on in call order and records each bound it is
    // asked for.
    rt::set_rand_source([&](int n) {
      asked.push_back(n);
      return next++ % n + 1;
    });
    // The item sets six kinds and then starts a new round. That round resets the respect to 6 *
    // 1000, the score to 0, the undo stack and the scan column to 2, whatever the round in play
    // held.
    ASSERT_TRUE(tk.click(s().tiles6_item));
    EXPECT_EQ(s().number_of_tiles, 6);
    EXPECT_EQ(s().respect, 6000);
    EXPECT_EQ(s().score, 0);
    EXPECT_TRUE(s().undostack.empty());
    EXPECT_EQ(s().scan_column, 2);
    // A crate in every cell, drawn column by column.
    EXPECT_EQ(board(), (std::vector<std::string>{"1531", "2642", "3153", "4264"}));
    ASSERT_EQ(s().coords.size(), 16u);
    // Cells are pushed with the column in the outer loop, four rows each, so index 5 is column 2,
    // row 2, and index 15 is column 4, row 4.
    EXPECT_EQ(s().coords[5], (std::pair<int, int>{2, 2}));
    EXPECT_EQ(s().coords[15], (std::pair<int, int>{4, 4}));
    EXPECT_EQ(s().tile_ids, tiles);
    EXPECT_EQ(s().percent, 0.0);
    expect_tiles_show_the_board();
  });
  // One draw per cell of the 4 by 4 grid, each with the new kind count as bound.
  EXPECT_EQ(asked, std::vector<int>(16, 6));
}

TEST_F(BoardTest, EachCrateKindItemStartsANewRoundWithItsCount) {
  grid(4, 4, 6);
  start([&] {
    const std::pair<id, int> items[] = {
        {s().tiles3_item, 3}, {s().tiles4_item, 4}, {s().tiles5_item, 5}, {s().tiles6_item, 6}};
    for (const auto& [item, count] : items) {
      SCOPED_TRACE(count);
      lay(kFourByFour);
      ASSERT_TRUE(tk.mouse(tile(2, 3), tk::WM_LBUTTONDOWN));
      ASSERT_EQ(s().undostack.size(), 1u);
      // Each item clears the removal's entry, and the respect becomes its count times 1000.
      ASSERT_TRUE(tk.click(item));
      EXPECT_EQ(s().number_of_tiles, count);
      EXPECT_EQ(s().respect, count * 1000);
      EXPECT_EQ(s().score, 0);
      EXPECT_TRUE(s().undostack.empty());
      EXPECT_EQ(board(), (std::vector<std::string>{"1111", "1111", "1111", "1111"}));
      EXPECT_EQ(status_texts().back(), "tiles : " + std::to_string(count));
    }
  });
}

TEST_F(BoardTest, SqueezeSettlesThreeTimesAndUndoKeepsTheScanColumn) {
  start([&] {
    // Four crates in columns 8 and 12; columns 1 to 10 stay empty through the squeeze.
    std::vector<int> before(144, EMPTY_CELL);
    // The index is column times 12 plus row, counted from 0, on the 12 by 12 board the fixture
    // uses by default.
    before[7 * 12 + 10] = 1;
    before[7 * 12 + 11] = 2;
    before[11 * 12 + 10] = 3;
    before[11 * 12 + 11] = 1;
    s().kinds = before;
    s().score = 700;
    s().scan_column = 4;
    // A right button press on any tile runs the squeeze, which pushes the undo entry before
    // anything moves.
    ASSERT_TRUE(tk.mouse(tile(1, 1), tk::WM_RBUTTONDOWN));
    // Mirrored, the crates fall to the bottom of columns 11 and 12; mirrored back they
    // form a square there.
    std::vector<int> after(144, EMPTY_CELL);
    after[10 * 12 + 10] = 1;
    after[10 * 12 + 11] = 2;
    after[11 * 12 + 10] = 3;
    after[11 * 12 + 11] = 1;
    EXPECT_EQ(s().kinds, after);
    // Set back to 2, then one column further in each of the three settles.
    EXPECT_EQ(s().scan_column, 5);
    ASSERT_EQ(s().undostack.size(), 1u);

    ASSERT_TRUE(tk.click(s().undo_item));
    EXPECT_EQ(s().kinds, before);
    EXPECT_EQ(s().score, 700);
    // The fixture's five kinds give a starting respect of 5000, and the undo price is 200 * (7 -
    // 5) = 400.
    EXPECT_EQ(s().respect, 5000 - 400);
    // Undo restores only the kinds and the score, so the scan column keeps the value the squeeze
    // left.
    EXPECT_EQ(s().scan_column, 5);
    EXPECT_TRUE(s().undostack.empty());
  });
}

TEST_F(BoardTest, MagicShuffleSettlesFromScanColumnTwo) {
  grid(6, 2, 4);
  start([&] {
    lay({"......", "..322."});
    // A scan column left high by the round would keep the settle from closing the gap
    // at the left.
    s().scan_column = 5;
    ASSERT_TRUE(tk.click(s().magic_shuffle_item));
    ASSERT_EQ(s().undostack.size(), 1u);
    // The entry holds the board after the shuffle has reversed it and let it settle once from
    // column 2.
    EXPECT_EQ(rows_of(s().undostack[0].kinds), (std::vector<std::string>{"......", "...223"}));
  });
}

TEST_F(BoardTest, SqueezeOfAFullSquareBoardChangesNothingButTheShare) {
  start([&] {
    std::vector<int> full(144);
    // Every cell gets a kind from 1 to 5, so no cell is empty and nothing can fall or move.
    for (int k = 0; k < 144; ++k) full[k] = k * 7 % 5 + 1;
    s().kinds = full;
    s().score = 300;
    const mark m = now();
    ASSERT_TRUE(tk.mouse(tile(5, 7), tk::WM_RBUTTONDOWN));
    EXPECT_EQ(s().kinds, full);
    ASSERT_EQ(s().undostack.size(), 1u);
    // The entry is pushed before the transposes and settles, so it holds the board as laid, with
    // its score of 300.
    EXPECT_EQ(s().undostack[0].kinds, full);
    EXPECT_EQ(s().undostack[0].score, 300);
    EXPECT_EQ(s().percent, 1.0);
    EXPECT_EQ(sounds_since(m), (std::vector<std::string>{s().sound_files[4], "stop"}));
  });
}

TEST_F(BoardTest, MagicShuffleOfAFullSquareBoardTurnsItHalfRound) {
  start([&] {
    std::vector<int> full(144);
    for (int k = 0; k < 144; ++k) full[k] = k * 7 % 5 + 1;
    s().kinds = full;
    s().scan_column = 4;
    const mark m = now();
    ASSERT_TRUE(tk.click(s().magic_shuffle_item));
    // Reversing the row-major vector sends index k to 143 - k, which turns the board half round.
    std::vector<int> turned(full.rbegin(), full.rend());
    EXPECT_EQ(s().kinds, turned);
    // Column 1, row 1 went to column 12, row 12.
    EXPECT_EQ(s().kinds[143], full[0]);
    // Magic Shuffle charges a flat 400, whatever the number of kinds.
    EXPECT_EQ(s().respect, 5000 - 400);
    EXPECT_EQ(s().scan_column, 2);
    ASSERT_EQ(s().undostack.size(), 1u);
    EXPECT_EQ(s().undostack[0].kinds, turned) << "the entry is taken after the turn";
    EXPECT_EQ(sounds_since(m), std::vector<std::string>{s().sound_files[3]});
    expect_tiles_show_the_board();
  });
}

TEST_F(BoardTest, UndoAfterMagicShuffleBringsBackTheTurnedSettledBoard) {
  grid(4, 4, 4);
  start([&] {
    lay({"....", "....", "..12", ".312"});
    // The respect is set to 1000 so that both charges stay visible. The shuffle takes 400 of it,
    // which leaves 600 for the undo check.
    s().respect = 1000;
    ASSERT_TRUE(tk.click(s().magic_shuffle_item));
    EXPECT_EQ(s().respect, 600);
    // Turned half round the crates hang from the top; they fall and the columns move
    // right, and only then is the squeeze's entry taken.
    ASSERT_EQ(s().undostack.size(), 1u);
    EXPECT_EQ(rows_of(s().undostack[0].kinds),
              (std::vector<std::string>{"....", "....", ".21.", ".213"}));
    ASSERT_TRUE(tk.click(s().undo_item));
    EXPECT_EQ(board(), (std::vector<std::string>{"....", "....", ".21.", ".213"}));
    // Undo with four kinds costs 600, which takes the remaining 600 down to exactly 0.
    EXPECT_EQ(s().respect, 600 - 600);
  });
}

}  // namespace
}  // namespace crateroo::game
