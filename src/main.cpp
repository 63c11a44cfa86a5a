// The program: the database engine made ready for the Save and Load commands, the
// real toolkit on Qt, and the game, which runs until its main window is gone and
// then ends the process with exit code 0. The notation reader needs no setting up:
// it keeps nothing between files.
#include "database/database.h"
#include "game/game.h"
#include "toolkit/qt/qt_toolkit.h"

int main() {
  crateroo::database::engine().database_engine_setup();
  crateroo::tk::qt::QtToolkit toolkit;
  crateroo::game::Game game(toolkit);
  return game.game_startup();
}
