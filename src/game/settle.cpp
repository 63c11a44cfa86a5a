#include "game/game.h"

namespace crateroo::game {

void Game::drop_crates() {}  // written next
void Game::shift_columns() {}  // written next

}  // namespace crateroo::game
