#include "game/rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "game/board_testing.h"

namespace crateroo::game::rules {
namespace {

struct Board {
  int columns = 0;
  int rows = 0;
  std::vector<int> kinds;  // column-major
};

Board parse(const std::vector<std::string>& lines) {
  return {static_cast<int>(lines[0].size()), static_cast<int>(lines.size()),
          game::testing::kinds_from_rows(lines)};
}

std::vector<std::string> rows_of(const Board& b) {
  return game::testing::rows_from_kinds(b.kinds, b.columns, b.rows);
}

int cell_at(const Board& b, int column, int row) { return (column - 1) * b.rows + row - 1; }

std::pair<int, int> column_row(const Board& b, int cell) {
  return {cell / b.rows + 1, cell % b.rows + 1};
}

// One settle of the board as the game does it after every move.
void settle_once(Board& b, int& scan_column) {
  gravity(b.kinds, b.rows);
  shift_columns(b.kinds, b.columns, b.rows, scan_column);
  shift_columns(b.kinds, b.columns, b.rows, scan_column);
  scan_column = advanced_scan_column(b.kinds, b.columns, b.rows, scan_column);
}

// The 4 x 4 board with the L-shaped group of kind 1 around column 2, row 3.
const std::vector<std::string> kFourByFour = {"1123", "2134", "1114", "2214"};

TEST(RunListTest, FourByFourPressInTheGroupCollectsTheFourSweepsInOrder) {
  const Board b = parse(kFourByFour);
  const std::vector<int> run = run_list(b.kinds, b.columns, b.rows, cell_at(b, 2, 3));
  std::vector<std::pair<int, int>> cells;
  for (int k : run) cells.push_back(column_row(b, k));
  const std::vector<std::pair<int, int>> expected = {{2, 3}, {3, 3}, {2, 3}, {1, 3},
                                                     {2, 3}, {2, 3}, {2, 2}, {2, 1}};
  EXPECT_EQ(cells, expected);

  // Emptying the run takes five crates; the kind 1 crate at column 3, row 4 touches the
  // group but lies off the pressed cell's row and column, so it stays.
  Board after = b;
  for (int k : run) after.kinds[k] = 7;
  EXPECT_EQ(rows_of(after), (std::vector<std::string>{"1.23", "2.34", "...4", "2214"}));
}

TEST(RunListTest, FourByFourPairAndLoneCrate) {
  const Board b = parse(kFourByFour);
  EXPECT_EQ(run_list(b.kinds, b.columns, b.rows, cell_at(b, 1, 1)).size(), 5u);
  EXPECT_EQ(run_list(b.kinds, b.columns, b.rows, cell_at(b, 4, 1)).size(), 4u);
}

// Every shape of the scoring table, and the edges of the sweeps.
struct ShapeCase {
  const char* name;
  std::vector<std::string> board;
  int column, row;  // the pressed cell
  int n;            // length of the run list
  int removed;      // distinct cells in it
};
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class ShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ShapeTest, RunLengthAndRemovedCrates) {
  const ShapeCase& c = GetParam();
  const Board b = parse(c.board);
  const std::vector<int> run = run_list(b.kinds, b.columns, b.rows, cell_at(b, c.column, c.row));
  EXPECT_EQ(static_cast<int>(run.size()), c.n);
  std::vector<int> distinct = run;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  EXPECT_EQ(static_cast<int>(distinct.size()), c.removed);
  for (int k : run) EXPECT_EQ(b.kinds[k], b.kinds[cell_at(b, c.column, c.row)]);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ShapeTest,
    ::testing::Values(ShapeCase{"lone", {"232", "313", "232"}, 2, 2, 4, 1},
                      ShapeCase{"pair", {"2332", "1212"}, 2, 1, 5, 2},
                      ShapeCase{"three_at_end", {"1112", "2321"}, 1, 1, 6, 3},
                      ShapeCase{"three_in_middle", {"1112", "2321"}, 2, 1, 6, 3},
                      ShapeCase{"four_in_a_row", {"21111", "32323"}, 3, 1, 7, 4},
                      ShapeCase{"l_at_corner", {"2123", "2132", "2111"}, 2, 3, 8, 5},
                      ShapeCase{"l_at_far_end_of_upright", {"2123", "2132", "2111"}, 2, 1, 6, 3},
                      ShapeCase{"plus_at_centre", {"212", "111", "212"}, 2, 2, 8, 5},
                      ShapeCase{"pair_at_top_right_corner", {"2311", "3122"}, 4, 1, 5, 2},
                      ShapeCase{"gap_breaks_the_run", {"1.1", "232"}, 1, 1, 4, 1},
                      ShapeCase{"diagonal_is_no_neighbour", {"12", "21"}, 1, 1, 4, 1}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return info.param.name; });

TEST(ScoreTest, ScoreAndRespectForEveryKindCount) {
  struct Row {
    int n, score_per_kind, respect_per_kind;
  };
  // Per crate kind in play: a pair loses respect, three leave it, more earn it.
  const std::vector<Row> table = {{5, 500, -5}, {6, 600, 0}, {7, 700, 5}, {8, 800, 10}};
  for (int t = 1; t <= 6; ++t) {
    for (const Row& row : table) {
      SCOPED_TRACE(::testing::Message() << "T=" << t << " n=" << row.n);
      EXPECT_EQ(removal_score(row.n, t), row.score_per_kind * t);
      EXPECT_EQ(removal_respect_change(row.n, t), row.respect_per_kind * t);
    }
  }
  // With 5 kinds a pair adds 2500 and takes 25.
  EXPECT_EQ(removal_score(5, 5), 2500);
  EXPECT_EQ(removal_respect_change(5, 5), -25);
}

struct SettleCase {
  const char* name;
  std::vector<std::string> before;
  int scan_before;
  std::vector<std::string> after;
  int scan_after;
};
void PrintTo(const SettleCase& c, std::ostream* os) { *os << c.name; }

class SettleTest : public ::testing::TestWithParam<SettleCase> {};

TEST_P(SettleTest, OneSettle) {
  const SettleCase& c = GetParam();
  Board b = parse(c.before);
  int scan = c.scan_before;
  settle_once(b, scan);
  EXPECT_EQ(rows_of(b), c.after);
  EXPECT_EQ(scan, c.scan_after);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, SettleTest,
    ::testing::Values(
        SettleCase{"two_columns_slide_to_the_edge", {"12.."}, 2, {"..12"}, 2},
        SettleCase{"one_column_slides_and_boundary_advances", {"1..."}, 2, {"...1"}, 3},
        SettleCase{"gaps_between_columns_close", {"1.2.3."}, 2, {"...123"}, 3},
        SettleCase{"block_of_three_leaves_a_gap", {"123..."}, 2, {"..1.23"}, 2},
        SettleCase{"the_gap_closes_next_time", {"..1.23"}, 2, {"...123"}, 3},
        SettleCase{"second_pass_reaches_column_one", {".234.."}, 2, {"...234"}, 3},
        SettleCase{"second_pass_bounded_by_scan_column", {".234.."}, 5, {".2..34"}, 5},
        SettleCase{
            "gravity_then_shift", {"1..", "...", "2..", "..3"}, 2, {"...", "...", ".1.", ".23"}, 2},
        SettleCase{"single_crate_falls_all_rows",
                   {"1.", "..", "..", "..", "..", "..", "..", "..", "..", "..", "..", ".2"},
                   2,
                   {"..", "..", "..", "..", "..", "..", "..", "..", "..", "..", "..", "12"},
                   2},
        SettleCase{"nothing_crosses_into_the_next_column", {".1", "1."}, 2, {"..", "11"}, 2},
        SettleCase{"full_board_stays", {"123", "312"}, 2, {"123", "312"}, 2},
        SettleCase{"empty_board_stays_and_boundary_stops_at_the_edge",
                   {"...", "..."},
                   3,
                   {"...", "..."},
                   3},
        SettleCase{"one_column_never_moves", {"1", ".", "2"}, 2, {".", "1", "2"}, 2}),
    [](const ::testing::TestParamInfo<SettleCase>& info) { return info.param.name; });

TEST(SettleTest, BoundaryAdvancesByOneColumnPerSettleUpToTheLastColumn) {
  // Many empty columns at the left still raise it by one per settle only.
  Board b = parse({"......1"});
  int scan = 2;
  for (int expected = 3; expected <= 6; ++expected) {
    settle_once(b, scan);
    EXPECT_EQ(scan, expected);
  }
  settle_once(b, scan);  // column 7 holds the crate
  EXPECT_EQ(scan, 6);

  Board empty = parse({"....."});
  scan = 2;
  for (int expected : {3, 4, 5, 5, 5}) {
    settle_once(empty, scan);
    EXPECT_EQ(scan, expected);
  }
}

// The settle as it was first written, row by row, kept to hold the quicker one to it.
namespace row_by_row {

void gravity(std::vector<int>& kinds, int rows) {
  for (int pass = 0; pass < rows; ++pass) {
    for (int k = static_cast<int>(kinds.size()) - 1; k >= 0; --k) {
      if (k % rows != 0 && kinds[k] == EMPTY_CELL) {
        kinds[k] = kinds[k - 1];
        kinds[k - 1] = EMPTY_CELL;
      }
    }
  }
}

bool column_empty(const std::vector<int>& kinds, int column, int rows) {
  return kinds[column * rows - 1] == EMPTY_CELL;
}

void move_column(std::vector<int>& kinds, int j, int rows) {
  if (column_empty(kinds, j, rows) || !column_empty(kinds, j + 1, rows)) return;
  for (int i = 0; i < rows; ++i) kinds[j * rows + i] = kinds[(j - 1) * rows + i];
  for (int i = 0; i < rows; ++i) kinds[(j - 1) * rows + i] = EMPTY_CELL;
}

void shift_columns(std::vector<int>& kinds, int columns, int rows, int scan_column) {
  for (int j = 1; j <= columns - 1; ++j) move_column(kinds, j, rows);
  for (int j = columns - 1; j >= scan_column - 1; --j) move_column(kinds, j, rows);
}

void settle_once(Board& b, int& scan_column) {
  gravity(b.kinds, b.rows);
  shift_columns(b.kinds, b.columns, b.rows, scan_column);
  shift_columns(b.kinds, b.columns, b.rows, scan_column);
  if (scan_column < b.columns && column_empty(b.kinds, scan_column - 1, b.rows) &&
      column_empty(b.kinds, scan_column, b.rows) &&
      column_empty(b.kinds, scan_column + 1, b.rows)) {
    ++scan_column;
  }
}

}  // namespace row_by_row

// A board as play or a loaded file leaves it: each column drawn in its own manner, so
// that empty columns, full ones, lone crates up high and gaps anywhere all occur.
Board random_board(std::mt19937& random, int columns, int rows) {
  Board b{columns, rows, {}};
  std::uniform_int_distribution<int> kind(1, 6), manner(0, 4), percent(0, 99);
  for (int c = 0; c < columns; ++c) {
    const int how = manner(random);
    const int gaps = percent(random);
    for (int r = 0; r < rows; ++r) {
      int k = kind(random);
      if (how == 0) k = EMPTY_CELL;                            // empty column
      if (how == 2 && r > 0) k = EMPTY_CELL;                   // one crate in row 1
      if (how >= 3 && percent(random) < gaps) k = EMPTY_CELL;  // gaps
      b.kinds.push_back(k);
    }
  }
  return b;
}

TEST(SettleTest, OnePassPerColumnSettlesAsRowByRowPassesDo) {
  std::mt19937 random(20261214);
  std::uniform_int_distribution<int> small(1, 9), large(10, 40);
  for (int trial = 0; trial < 4000; ++trial) {
    const int columns = trial % 10 == 0 ? large(random) : small(random);
    const int rows = trial % 10 == 5 ? large(random) : small(random);
    Board board = random_board(random, columns, rows);
    // The second pass's bound may be anywhere a game or a load can leave it.
    int scan = std::uniform_int_distribution<int>(2, std::max(2, columns))(random);
    Board expected = board;
    int expected_scan = scan;
    // Settles in a row, as squeezes do: a gap left by one is closed by the next.
    for (int settle = 1; settle <= 3; ++settle) {
      SCOPED_TRACE(::testing::Message() << "trial " << trial << ", " << columns << " x " << rows
                                        << ", settle " << settle << ", scan column " << scan);
      const std::vector<std::string> before = rows_of(board);
      row_by_row::settle_once(expected, expected_scan);
      settle_once(board, scan);
      ASSERT_EQ(rows_of(board), rows_of(expected)) << "from " << ::testing::PrintToString(before);
      ASSERT_EQ(scan, expected_scan);
    }
  }
}

TEST(SettleTest, OnePassPerColumnOnTheWorkedExamples) {
  // Among them the block of three that one settle leaves with a gap, closed by the next.
  const std::vector<std::pair<std::vector<std::string>, int>> boards = {
      {{"123..."}, 2},
      {{".234.."}, 5},
      {{"1.2.3."}, 2},
      {{"1..", "...", "2..", "..3"}, 2},
      {{"1.", ".1", "1.", ".."}, 2}};
  for (const auto& [rows, start_scan] : boards) {
    Board board = parse(rows), expected = board;
    int scan = start_scan, expected_scan = start_scan;
    for (int settle = 1; settle <= 3; ++settle) {
      SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(rows) << ", settle " << settle);
      row_by_row::settle_once(expected, expected_scan);
      settle_once(board, scan);
      EXPECT_EQ(rows_of(board), rows_of(expected));
      EXPECT_EQ(scan, expected_scan);
    }
  }
}

TEST(ClearedShareTest, CountsAsTheFirstEmptyCellOfTheSortedKinds) {
  // The way it was first written: sort, then find the first empty cell.
  auto sorted_share = [](std::vector<int> kinds, int cells) {
    std::sort(kinds.begin(), kinds.end());
    const auto first = std::find(kinds.begin(), kinds.end(), EMPTY_CELL);
    const int p = first == kinds.end() ? 0 : static_cast<int>(first - kinds.begin()) + 1;
    if (cells - p == 0) return 0.0;
    if (cells - p == cells) return 1.0;
    return static_cast<double>(cells - p) / cells;
  };
  std::mt19937 random(144);
  for (int trial = 0; trial < 2000; ++trial) {
    const Board b = random_board(random, 1 + trial % 37, 1 + trial % 23);
    const int cells = static_cast<int>(b.kinds.size());
    const double share = percent_cleared(b.kinds, cells);
    // The same double, bit for bit: the status line and the pay are computed from it.
    ASSERT_EQ(share, sorted_share(b.kinds, cells)) << "trial " << trial;
  }
}

TEST(ClearedShareTest, DefaultBoard) {
  std::vector<int> kinds(144, 3);
  EXPECT_EQ(percent_cleared(kinds, 144), 1.0);  // nothing empty: wholly cleared
  kinds[10] = kinds[11] = EMPTY_CELL;
  EXPECT_EQ(percent_cleared(kinds, 144), 1.0 / 144);  // a pair removed counts one cell
  kinds.assign(144, EMPTY_CELL);
  EXPECT_EQ(percent_cleared(kinds, 144), 143.0 / 144);  // never quite all
  kinds[0] = 2;
  EXPECT_EQ(percent_cleared(kinds, 144), 142.0 / 144);
}

TEST(TransposeTest, ThreeByTwoBoardAndTheSqueezeLayingItBack) {
  const std::vector<int> kinds = {1, 2, 3, 4, 5, 6};  // columns {1,2}, {3,4}, {5,6}
  std::vector<std::pair<int, int>> coords;
  for (int c = 1; c <= 3; ++c) {
    for (int r = 1; r <= 2; ++r) coords.emplace_back(c, r);
  }
  const std::vector<int> read = row_major(kinds, 2);
  EXPECT_EQ(read, (std::vector<int>{1, 3, 5, 2, 4, 6}));
  EXPECT_EQ(row_major(coords, 2),
            (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}}));
  // Laid back into the cells column by column, two cells per column.
  Board laid{3, 2, read};
  EXPECT_EQ(rows_of(laid), (std::vector<std::string>{"154", "326"}));
}

TEST(TransposeTest, SquareBoardIsMirroredAndTwiceIsUnchanged) {
  const Board b = parse({"123", "456", "123"});
  Board once{3, 3, row_major(b.kinds, 3)};
  EXPECT_EQ(rows_of(once), (std::vector<std::string>{"141", "252", "363"}));
  EXPECT_EQ(row_major(once.kinds, 3), b.kinds);
}

}  // namespace
}  // namespace crateroo::game::rules
