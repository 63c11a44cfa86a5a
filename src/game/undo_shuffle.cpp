#include <algorithm>

#include "game/game.h"
#include "game/rules.h"
#include "runtime/runtime.h"

namespace crateroo::game {

void Game::oops(id, tk::event, const tk::params&) {
  if (s_.undostack.empty() || s_.respect <= 0) return;
  undo_entry top = std::move(s_.undostack.back());
  s_.undostack.pop_back();
  s_.kinds = std::move(top.kinds);
  s_.score = top.score;
  // Checked before the price is taken, so an undo may leave respect below zero.
  s_.respect -= 200 * (7 - s_.number_of_tiles);
  redraw(0, tk::event{}, {});
  if (!tk_.isChecked(s_.mute_check)) tk_.playSoundFile(s_.sound_files[2]);
}

void Game::newgame(id, tk::event, const tk::params&) {
  s_.kinds.clear();
  s_.coords.clear();
  s_.undostack.clear();
  s_.scan_column = 2;
  s_.score = 0;
  s_.respect = s_.number_of_tiles * 1000;
  for (int c = 1; c <= s_.horizon; ++c) {
    for (int r = 1; r <= s_.vert; ++r) {
      s_.kinds.push_back(rt::rand(s_.number_of_tiles));
      s_.coords.emplace_back(c, r);
    }
  }
  redraw(0, tk::event{}, {});
}

void Game::change_tiles(id control, tk::event, const tk::params&) {
  if (control == s_.tiles3_item) {
    s_.number_of_tiles = 3;
  } else if (control == s_.tiles4_item) {
    s_.number_of_tiles = 4;
  } else if (control == s_.tiles5_item) {
    s_.number_of_tiles = 5;
  } else if (control == s_.tiles6_item) {
    s_.number_of_tiles = 6;
  }
  newgame(0, tk::event{}, {});
}

void Game::compact_board() {
  s_.scan_column = 2;
  s_.undostack.push_back({s_.kinds, s_.score});
  // Each settle may fire a paycheck that lays a new board; the squeeze goes on with it.
  s_.kinds = transpose_board().kinds;
  drop_crates();
  s_.kinds = transpose_board().kinds;
  drop_crates();
  drop_crates();
  redraw(0, tk::event{}, {});
}

void Game::doMagicShuffle(id, tk::event, const tk::params&) {
  s_.scan_column = 2;
  s_.respect -= 400;
  std::reverse(s_.kinds.begin(), s_.kinds.end());
  if (!tk_.isChecked(s_.mute_check)) tk_.playSoundFile(s_.sound_files[3]);
  drop_crates();
  // The squeeze records the undo entry, so an undo brings back the turned board.
  compact_board();
}

transposed_board Game::transpose_board() const {
  return {rules::row_major(s_.kinds, s_.vert), rules::row_major(s_.coords, s_.vert)};
}

}  // namespace crateroo::game
