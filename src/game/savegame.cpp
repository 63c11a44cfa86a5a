#include "game/game.h"

namespace crateroo::game {

void Game::savegame(id, tk::event, const tk::params&) {}  // written next
void Game::loadgame(id, tk::event, const tk::params&) {}  // written next

}  // namespace crateroo::game
