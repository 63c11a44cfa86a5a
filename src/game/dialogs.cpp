#include "game/game.h"

namespace crateroo::game {

void Game::splashin(id, tk::event, const tk::params&) {}  // written next
void Game::splashout(id, tk::event, const tk::params&) {}  // written next
void Game::newPlayer(id, tk::event, const tk::params&) {}  // written next
void Game::getnewPlayer(id, tk::event, const tk::params&) {}  // written next
void Game::AboutGame(id, tk::event, const tk::params&) {}  // written next
void Game::showHelpDocs(id, tk::event, const tk::params&) {}  // written next
void Game::byebye(id, tk::event, const tk::params&) {}  // written next

}  // namespace crateroo::game
