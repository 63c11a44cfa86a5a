/*
 * Checks the round-end rules one function at a time on small hand-made boards and numbers, with no
 * toolkit. It covers the three end tests, the empty-column count, the congratulation table, the
 * pay formula on both its exact and double paths, the share and phrase index, and the text and log
 * entry they produce. Most tests walk a table of cases under SCOPED_TRACE so that a failure names
 * its case.
 */
#include "game/round_rules.h"

#include <gtest/gtest.h>

#include "runtime/runtime.h"

namespace crateroo::game {
namespace {

constexpr int E = 7;  // an empty cell

TEST(RoundRulesTest, RoundEndTestsReadTheBoardAsItIs) {
  struct Case {
    const char* name;
    std::vector<int> kinds;
    bool cleared, last_left, no_twice;
  };
  // Each row gives the expected answer of all three tests. The all-empty board passes all three,
  // while an empty vector fails all three even though it holds no crate.
  const Case cases[] = {
      {"empty board", {E, E, E, E, E, E}, true, true, true},
      {"one crate in the last cell", {E, E, E, E, E, 3}, false, true, true},
      {"one crate elsewhere", {E, E, 3, E, E, E}, false, false, true},
      {"three kinds once each", {E, E, E, 1, 2, 3}, false, false, true},
      {"a kind twice, apart", {2, E, E, 1, 3, 2}, false, false, false},
      {"a pair of sixes", {E, E, E, E, 6, 6}, false, false, false},
      {"full board", {1, 2, 1, 2, 1, 2}, false, false, false},
      {"single cell holding a crate", {4}, false, true, true},
      {"no board at all", {}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(board_cleared(c.kinds), c.cleared);
    EXPECT_EQ(only_last_cell_left(c.kinds), c.last_left);
    EXPECT_EQ(no_kind_twice(c.kinds), c.no_twice);
  }
}

TEST(RoundRulesTest, EmptyColumnsAreCountedWholeColumnAtATime) {
  // Three columns of two rows.
  EXPECT_EQ(empty_column_count({E, E, 1, E, E, E}, 2), 2);
  EXPECT_EQ(empty_column_count({E, 1, E, 1, E, 1}, 2), 0);  // empty tops do not count
  EXPECT_EQ(empty_column_count({E, E, E, E, E, E}, 2), 3);
  // With columns of three, the six empty cells make two columns, so the count follows vert and not
  // the board's height.
  EXPECT_EQ(empty_column_count({E, E, E, E, E, E}, 3), 2);
  std::vector<int> board(144, 1);
  // Four whole columns of the 12 x 12 board are emptied and the others stay full.
  for (int column : {0, 3, 7, 11})
    for (int row = 0; row < 12; ++row) board[column * 12 + row] = E;
  EXPECT_EQ(empty_column_count(board, 12), 4);
}

TEST(RoundRulesTest, CongratulationsByNumberOfKinds) {
  struct Case {
    int kinds;
    const char* text;
    int style, raise;
  };
  const Case cases[] = {
      {3, "What do you want? a medal?", 32, 1000},
      {4, "Give yourself a cookie!", 48, 3000},
      {5, "Wow! that was incredible.", 48, 6000},
      {6,
       "Congradulations. \nYou will be assimulated into the workforce\nResistance is futile. "
       "Benefits are good",
       48, 9000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kinds);
    auto got = congratulation_for(c.kinds);
    // An ASSERT and not an EXPECT, since the lines below dereference got.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->text, c.text);
    EXPECT_EQ(got->style, c.style);
    EXPECT_EQ(got->raise, c.raise);
  }
  // Kind counts outside 3 to 6, negative ones included, get no message.
  for (int kinds : {0, 1, 2, 7, -3}) EXPECT_FALSE(congratulation_for(kinds).has_value()) << kinds;
}

TEST(RoundRulesTest, PayFormula) {
  struct Case {
    const char* name;
    int score, scan_column, kinds;
    double percent;
    int respect;
    size_t moves;
    int64_t pay;
  };
  // Cases with percent 0.0 or 1.0 and a score that is a multiple of 50 take the exact path, and
  // the others take the double one. The negative cases check the floor on both paths, and -20
  // checks that a whole tenth stays -2.
  const Case cases[] = {
      // (19 + 35 - 2 + 550) / 10 = 60.2
      {"worked example", 950, 7, 5, 99.0 / 144, 800, 37, 60},
      {"no move, no pay", 950, 7, 5, 99.0 / 144, 800, 0, 0},
      // (0 + 10 - 2 + 5000) / 10 = 500.8
      {"squeezed full board", 0, 2, 5, 1.0, 5000, 1, 500},
      {"share 0 leaves out respect", 500, 2, 5, 0.0, 5000, 3, 1},
      // 975 / 50 = 19.5: not whole, so doubles: (19.5 + 8 - 2 + 0) / 10 = 2.55
      {"score not a multiple of 50", 975, 2, 5, 0.0, 5000, 2, 2},
      // (0 + 2 - 2 - 15) / 10 = -1.5: floor goes down, not toward zero
      {"negative sum, exact", 0, 2, 1, 1.0, -15, 1, -2},
      {"negative sum, doubles", 0, 2, 1, 0.5, -30, 1, -2},
      {"negative whole tenth", 0, 2, 1, 1.0, -20, 1, -2},
      // Cleared 12 x 12 board with 5 kinds after the bonuses.
      // (800 + 60 - 2 + 12909.72...) / 10 = 1376.77...
      {"cleared board", 40000, 12, 5, 143.0 / 144, 13000, 20, 1376},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(paycheck_pay(c.score, c.scan_column, c.kinds, c.percent, c.respect, c.moves), c.pay);
  }
}

TEST(RoundRulesTest, ShareAndPhrase) {
  struct Case {
    double percent;
    int64_t share;
    int phrase;
    const char* text;
  };
  // For 1.0, 140 fmod 14 is 0, so a fully cleared share wraps back to the first phrase even though
  // the share it logs is 100.
  const Case cases[] = {
      {0.0, 0, 1, "mo diddly"},
      {1.0, 100, 1, "mo diddly"},
      {99.0 / 144, 68, 13, "going to disneyland"},  // fmod(96.25, 14) = 12.25
      {143.0 / 144, 99, 14, "in a higher tax bracket"},
      {0.1, 10, 1, "mo diddly"},  // 140 x 0.1 rounds to 14 exactly
      {0.05, 5, 8, "a little gas money and a hungryman dinner"},
      {29.0 / 100, 28, 13, "going to disneyland"},  // 28.999999999999996, cut down
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    EXPECT_EQ(cleared_share(c.percent), c.share);
    EXPECT_EQ(phrase_index(c.percent), c.phrase);
    EXPECT_EQ(after_tax_phrase(c.phrase), c.text);
  }
}

// Every phrase, reached by a share in the middle of its step: the steps are 1/140 wide.
TEST(RoundRulesTest, EachAfterTaxPhrase) {
  const char* const phrases[] = {
      "mo diddly",
      "diddlysquat",
      "diddly",
      "squat",
      "a cup of coffe. Regular coffe. Mabye creamer.",
      "Tea for two",
      "a soy latte and hazzlenut biscotti",
      "a little gas money and a hungryman dinner",
      "Dinner and a rental",
      "not having to substitue the in-store samples for dinner this week",
      "well off for the week",
      "woo hoo!",
      "going to disneyland",
      "in a higher tax bracket",
  };
  for (int index = 1; index <= 14; ++index) {
    SCOPED_TRACE(index);
    // 140 x percent is index - 0.5, which floors to index - 1 before the + 1. Adding 0.1 adds 14
    // to it, one full cycle of phrases.
    const double percent = (index - 0.5) / 140;
    EXPECT_EQ(phrase_index(percent), index);
    EXPECT_EQ(phrase_index(percent + 0.1), index) << "the phrases run through again";
    EXPECT_EQ(after_tax_phrase(index), phrases[index - 1]);
  }
}

TEST(RoundRulesTest, PaydayText) {
  EXPECT_EQ(payday_text(60, 13),
            "Total Payout is $60.00, and after taxes that leaves you going to disneyland");
  EXPECT_EQ(payday_text(0, 1), "Total Payout is $0.00, and after taxes that leaves you mo diddly");
  // A negative pay prints with its sign after the dollar sign.
  EXPECT_EQ(payday_text(-2, 1),
            "Total Payout is $-2.00, and after taxes that leaves you mo diddly");
}

TEST(RoundRulesTest, LogEntryOfTheWorkedExample) {
  const value date{111, 3, 3, 9, 30};
  EXPECT_EQ(paycheck_log_head("Player1", "1.09.10.19"), "\nPlayer1 1.09.10.19|");
  EXPECT_EQ(rt::print_object(paycheck_log_record(date, 60, 12, 12, 5, 37, 68, 800, 7)),
            "{{111,3,3,9,30},60,12,12,5,37,68,800,7}");
  // Negative pay and respect print with their minus sign, and a move count of zero prints as 0.
  EXPECT_EQ(rt::print_object(paycheck_log_record(date, -2, 8, 10, 6, 0, 0, -150, 2)),
            "{{111,3,3,9,30},-2,8,10,6,0,0,-150,2}");
  // A name is written as it is, "%" included.
  EXPECT_EQ(paycheck_log_head("100% me", "1.09.10.19"), "\n100% me 1.09.10.19|");
}

}  // namespace
}  // namespace crateroo::game
