#include "game/game.h"

namespace crateroo::game {

void Game::check_round() {}  // written next
void Game::congratulate() {}  // written next
void Game::payout(id, tk::event, const tk::params&) {}  // written next

}  // namespace crateroo::game
