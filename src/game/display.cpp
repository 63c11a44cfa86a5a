#include "game/game.h"

namespace crateroo::game {

void Game::redraw(id, tk::event, const tk::params&) {}  // written next

}  // namespace crateroo::game
