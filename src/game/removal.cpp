#include "game/game.h"

namespace crateroo::game {

void Game::Action(id, tk::event, const tk::params&) {}  // written next

}  // namespace crateroo::game
