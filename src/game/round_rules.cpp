/*
 * Decides how a round ends and what it pays, as plain functions over the vector of cell kinds and
 * a few counts, with no window involved. The board tests and empty_column_count read cells through
 * all_empty, where kind 7 marks an empty cell. paycheck_pay turns the game's numbers into a whole
 * pay, and phrase_index, after_tax_phrase and payday_text turn the cleared share into the message
 * text. paycheck_log_head and paycheck_log_record build the two parts of one log entry: the head
 * first, then the printed list.
 */
#include "game/round_rules.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "runtime/runtime.h"

namespace crateroo::game {

namespace {

// The kind an empty cell holds; no_kind_twice counts only kinds 1 to 6, so it is left out there.
constexpr int kEmpty = 7;

bool all_empty(std::vector<int>::const_iterator first, std::vector<int>::const_iterator last) {
  return std::all_of(first, last, [](int k) { return k == kEmpty; });
}

// A count that the printed notation writes as an integer when it fits one.
value whole(int64_t n) { return value::number(static_cast<double>(n)); }

constexpr std::array<std::string_view, 14> kPhrases = {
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

}  // namespace

bool board_cleared(const std::vector<int>& kinds) {
  // The emptiness check comes first because all_of over no cells is true, so a board without cells
  // would otherwise count as cleared.
  return !kinds.empty() && all_empty(kinds.begin(), kinds.end());
}

bool only_last_cell_left(const std::vector<int>& kinds) {
  // Needed before end() - 1, which an empty vector cannot give. A one-cell board passes whatever
  // it holds, since the range before its last cell is empty.
  return !kinds.empty() && all_empty(kinds.begin(), kinds.end() - 1);
}

bool no_kind_twice(const std::vector<int>& kinds) {
  if (kinds.empty()) return false;
  // Indexed directly by kind. The range check keeps empty cells and any other value out of the
  // count, so an all-empty board returns true.
  std::array<int, 8> seen{};
  for (int k : kinds) {
    if (k >= 1 && k <= 6 && ++seen[k] == 2) return false;
  }
  return true;
}

int empty_column_count(const std::vector<int>& kinds, int vert) {
  // With a step of zero, h would never move past the end.
  if (vert < 1) return 0;
  int count = 0;
  for (size_t h = 0; h < kinds.size(); h += vert) {
    // Clips a last, shorter column when the cell count is not a multiple of vert; such a column
    // counts when all of its cells are empty.
    const size_t end = std::min(kinds.size(), h + static_cast<size_t>(vert));
    if (all_empty(kinds.begin() + h, kinds.begin() + end)) ++count;
  }
  return count;
}

std::optional<congratulation> congratulation_for(int number_of_tiles) {
  switch (number_of_tiles) {
    case 3:
      return congratulation{"What do you want? a medal?", 32, 1000};
    case 4:
      return congratulation{"Give yourself a cookie!", 48, 3000};
    case 5:
      return congratulation{"Wow! that was incredible.", 48, 6000};
    case 6:
      return congratulation{
          "Congradulations. \nYou will be assimulated into the workforce"
          "\nResistance is futile. Benefits are good",
          48, 9000};
    default:
      return std::nullopt;
  }
}

int64_t paycheck_pay(int score, int scan_column, int number_of_tiles, double percent, int respect,
                     size_t moves) {
  if (moves == 0) return 0;
  // Widened to 64 bits before the product, so scan_column times kinds cannot overflow int.
  const int64_t base = int64_t{scan_column} * number_of_tiles - 2;
  if (score % 50 == 0 && (percent == 0.0 || percent == 1.0)) {
    // Every term is whole: exact, and the division rounds toward minus infinity.
    const int64_t sum = score / 50 + base + (percent == 1.0 ? int64_t{respect} : 0);
    // Integer division truncates toward zero, so a negative sum is negated and rounded up: -15
    // gives -((15 + 9) / 10) = -2, the floor of -1.5.
    return sum >= 0 ? sum / 10 : -((-sum + 9) / 10);
  }
  // The terms are added in the formula's order, as the double arithmetic would.
  double sum = score / 50.0;
  sum = sum + static_cast<double>(int64_t{scan_column} * number_of_tiles);
  sum = sum - 2;
  sum = sum + percent * respect;
  return static_cast<int64_t>(std::floor(sum / 10));
}

int64_t cleared_share(double percent) { return static_cast<int64_t>(std::floor(percent * 100)); }

int phrase_index(double percent) {
  // For a share of 99/144, 140 x share = 96.25 and fmod 14 leaves 12.25, so the index is 13. A
  // share of 1.0 gives 140, fmod 0, index 1.
  return static_cast<int>(std::floor(std::fmod(140 * percent, 14.0))) + 1;
}

std::string_view after_tax_phrase(int index) {
  // An index outside 1..14 yields an empty phrase instead of reading past the table.
  if (index < 1 || index > static_cast<int>(kPhrases.size())) return {};
  return kPhrases[index - 1];
}

std::string payday_text(int64_t pay, int index) {
  return "Total Payout is $" + rt::sprintf("%d.00", whole(pay)) +
         ", and after taxes that leaves you " + std::string(after_tax_phrase(index));
}

value paycheck_log_record(const value& date, int64_t pay, int horizon, int vert,
                          int number_of_tiles, size_t moves, int64_t share, int respect,
                          int scan_column) {
  return value{date,
               whole(pay),
               value(horizon),
               value(vert),
               value(number_of_tiles),
               whole(static_cast<int64_t>(moves)),
               whole(share),
               value(respect),
               value(scan_column)};
}

std::string paycheck_log_head(std::string_view player, std::string_view version_date) {
  std::string head = "\n";
  head += player;
  head += ' ';
  head += version_date;
  head += '|';
  return head;
}

}  // namespace crateroo::game
