// The rules of a round's end and of the paycheck, as plain functions over the cell
// kinds and the numbers of the game, so that they are checked without any window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "value/value.h"

namespace crateroo::game {

// The three ways a round ends, each read from the board as it is now. A board without
// cells (the game has quit) ends no round.
bool board_cleared(const std::vector<int>& kinds);        // every cell is empty
bool only_last_cell_left(const std::vector<int>& kinds);  // every cell but the last is empty
bool no_kind_twice(const std::vector<int>& kinds);        // no crate kind occurs twice or more

// Number of columns whose cells are all empty (columns of vert cells, in order).
int empty_column_count(const std::vector<int>& kinds, int vert);

// The "Good Job" message for a number of crate kinds, and what it adds to the score
// on top of the respect; none for a count outside 3..6.
struct congratulation {
  std::string_view text;
  int style;
  int raise;
};
std::optional<congratulation> congratulation_for(int number_of_tiles);

// The pay: floor((score / 50 + scan_column * number_of_tiles - 2 + percent * respect) / 10),
// or 0 without any move. Whole-number arithmetic while every term is whole, double
// precision otherwise; the floor rounds toward minus infinity.
int64_t paycheck_pay(int score, int scan_column, int number_of_tiles, double percent, int respect,
                     size_t moves);

// floor(percent * 100), the share written to the log.
int64_t cleared_share(double percent);

// 1..14: which after-tax phrase the pay earns; the phrases run through ten times as the
// cleared share goes from 0 to 1.
int phrase_index(double percent);
std::string_view after_tax_phrase(int index);  // index 1..14

// The "Pay Day!" text for a pay and a phrase index.
std::string payday_text(int64_t pay, int index);

// The list printed into the paycheck log after "|": {date, pay, columns, rows, kinds,
// moves, share, respect, scan column}, date being {years since 1900, month, day, hour,
// minute}.
value paycheck_log_record(const value& date, int64_t pay, int horizon, int vert,
                          int number_of_tiles, size_t moves, int64_t share, int respect,
                          int scan_column);

// What opens every log entry: a line feed, the player, a blank, the version and "|".
std::string paycheck_log_head(std::string_view player, std::string_view version_date);

}  // namespace crateroo::game
