#include "game/game.h"
#include "game/rules.h"

namespace crateroo::game {

void Game::drop_crates() {
  rules::gravity(s_.kinds, s_.vert);
  shift_columns();
  shift_columns();
  s_.scan_column = rules::advanced_scan_column(s_.kinds, s_.horizon, s_.vert, s_.scan_column);
  redraw(0, tk::event{}, {});
  // The round-end tests may pay out and lay a whole new board; nothing may follow them.
  check_round();
}

void Game::shift_columns() { rules::shift_columns(s_.kinds, s_.horizon, s_.vert, s_.scan_column); }

}  // namespace crateroo::game
