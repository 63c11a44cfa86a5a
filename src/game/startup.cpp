#include "game/game.h"

namespace crateroo::game {

int Game::game_startup() { return 0; }

}  // namespace crateroo::game
