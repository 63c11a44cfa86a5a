#include "game/game.h"

namespace crateroo::game {

void Game::load_media() {}  // written next
void Game::select_media(id, tk::event, const tk::params&) {}  // written next
void Game::change_tileset(id, tk::event, const tk::params&) {}  // written next

}  // namespace crateroo::game
