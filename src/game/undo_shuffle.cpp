#include "game/game.h"

namespace crateroo::game {

void Game::newgame(id, tk::event, const tk::params&) {}  // written next
void Game::change_tiles(id, tk::event, const tk::params&) {}  // written next
void Game::oops(id, tk::event, const tk::params&) {}  // written next
void Game::doMagicShuffle(id, tk::event, const tk::params&) {}  // written next
void Game::compact_board() {}  // written next
void Game::transpose_board() {}  // written next

}  // namespace crateroo::game
