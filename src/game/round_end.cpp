// The end of a round and the paycheck.
#include <cstdio>

#include "game/game.h"
#include "game/round_rules.h"
#include "runtime/runtime.h"

namespace crateroo::game {

namespace {
const tk::params kNoParams;
}

void Game::check_round() {
  // Each test reads the board afresh: a paycheck fired by an earlier test has already
  // started the next round, and the later tests look at that new board.
  if (board_cleared(s_.kinds)) {
    s_.respect += 1000;
    s_.score += 10000;
    congratulate();
  }
  if (only_last_cell_left(s_.kinds)) {
    s_.score += 5000;
    s_.respect += 500;
    tk_.invokeEventHandlers(s_.paycheck_item, tk::event::Click, kNoParams);
  }
  if (no_kind_twice(s_.kinds)) {
    s_.respect += 50 * s_.number_of_tiles;
    s_.score += 500 * s_.number_of_tiles;
    tk_.invokeEventHandlers(s_.paycheck_item, tk::event::Click, kNoParams);
  }
}

void Game::congratulate() {
  if (tk_.isChecked(s_.demo_check) == 1) return;
  if (auto c = congratulation_for(s_.number_of_tiles)) {
    tk_.show_message_box(c->text, "Good Job", c->style);
    s_.score += s_.respect + c->raise;
  }
  savegame(0, tk::event{}, kNoParams);
  tk_.invokeEventHandlers(s_.paycheck_item, tk::event::Click, kNoParams);
}

void Game::payout(id, tk::event, const tk::params&) {
  const value now = rt::current_date_time();
  const value date{now[0], now[1], now[2], now[3], now[4]};

  const int columns_bonus = empty_column_count(s_.kinds, s_.vert);
  s_.score += columns_bonus * 200 * s_.number_of_tiles;
  s_.respect += columns_bonus * 100 * s_.number_of_tiles;

  const int64_t pay = paycheck_pay(s_.score, s_.scan_column, s_.number_of_tiles, s_.percent,
                                   s_.respect, s_.undostack.size());

  // The log is a record for the player to keep; the paycheck does not depend on it, so a
  // log that cannot be opened is passed over with a word on standard error.
  s_.data_file_number = rt::open("crstats.dat", "a");
  if (s_.data_file_number < 0) {
    std::fputs("crateroo: cannot open crstats.dat for appending; this paycheck is not logged\n",
               stderr);
  } else {
    rt::seek(s_.data_file_number, -1);
    const int64_t before = rt::where(s_.data_file_number);
    rt::write_to_file(s_.data_file_number, paycheck_log_head(s_.player, s_.version_date));
    rt::print_object(
        s_.data_file_number,
        paycheck_log_record(date, pay, s_.horizon, s_.vert, s_.number_of_tiles, s_.undostack.size(),
                            cleared_share(s_.percent), s_.respect, s_.scan_column));
    // Writes are cached, so a full device shows only when they are flushed. The log then
    // goes back to its length before the entry, so that it only ever holds whole entries.
    bool logged = rt::flush_file(s_.data_file_number);
    const bool whole = logged || rt::cut_file(s_.data_file_number, before);
    logged = rt::close_file(s_.data_file_number) && logged;
    s_.data_file_number = -1;
    if (!logged) {
      std::fputs(whole ? "crateroo: cannot write crstats.dat; this paycheck is not logged\n"
                       : "crateroo: cannot write crstats.dat; its last entry is cut short\n",
                 stderr);
    }
  }

  const int phrase = phrase_index(s_.percent);
  redraw(0, tk::event{}, kNoParams);
  tk_.show_message_box(payday_text(pay, phrase), "Pay Day!", tk::MB_OK);

  // Fired: Quit closes the window, and the steps below then run against a closed
  // window, which the toolkit takes without complaint.
  if (s_.respect <= 0) byebye(0, tk::event{}, kNoParams);
  if (s_.number_of_tiles < 6) ++s_.number_of_tiles;
  newgame(0, tk::event{}, kNoParams);
}

}  // namespace crateroo::game
