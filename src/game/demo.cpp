#include "game/game.h"

namespace crateroo::game {

void Game::setDemotimer(id, tk::event, const tk::params&) {}  // written next
void Game::self_gratify(id, tk::event, const tk::params&) {}  // written next
void Game::killDemoTimer(id, tk::event, const tk::params&) {}  // written next

}  // namespace crateroo::game
