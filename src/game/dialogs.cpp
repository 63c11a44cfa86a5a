/*
 * Handlers for the start-up splash, the player-name dialog, About, the help page and Quit, all
 * working on the shared game state s_ through the toolkit tk_. splashin hides the main window
 * behind the splash and arms its timer. A click on the splash or that timer brings about
 * splashout, which shows the board and opens the name dialog; that dialog's OK runs getnewPlayer.
 */
#include <string>

#include "game/game.h"
#include "runtime/runtime.h"

namespace crateroo::game {

void Game::splashin(id, tk::event, const tk::params&) {
  tk_.setVisibility(s_.main_window, false);
  tk_.assignImage(s_.splash_picture, s_.splash_bitmap);
  tk_.playSoundFile("WAVE3.wav");
  tk_.openWindow(s_.splash_window, -1);
  tk_.startWindowTimer(s_.splash_window, 1, 7000);
}

void Game::splashout(id, tk::event, const tk::params&) {
  // The timer is stopped before anything else, so it cannot fire again during the teardown.
  tk_.stopWindowTimer(s_.splash_window, 1);
  tk_.setVisibility(s_.main_window, true);
  // The close request comes before the redraw, so the board is painted with the splash hidden but
  // not yet destroyed, and before the name dialog opens.
  tk_.sendCloseRequest(s_.splash_window);
  redraw(0, tk::event{}, {});
  newPlayer(0, tk::event{}, {});
  // Destroying the splash takes its Click and Timer handlers with it, so it runs once.
  tk_.destroy(s_.splash_picture);
  tk_.destroy(s_.splash_window);
}

void Game::newPlayer(id, tk::event, const tk::params&) { tk_.openWindow(s_.name_window, -1); }

void Game::getnewPlayer(id, tk::event, const tk::params&) {
  // Taken as typed, an empty name included; the caption is set before the redraw, and the dialog
  // closes after it.
  s_.player = tk_.getControlText(s_.name_edit);
  tk_.setText(s_.main_window, "Crateroo - " + s_.player);
  redraw(0, tk::event{}, {});
  tk_.sendCloseRequest(s_.name_window);
}

void Game::AboutGame(id, tk::event, const tk::params&) {
  std::string text = "Crateroo - Version/date: " + s_.version_date + "\n";
  text += "Made for Linux by the Crateroo developers\n";
  text += "Using C++20, Qt 6 Widgets and Qt Multimedia \n\n";
  // The name goes in as it is: a "%" typed into it must not act as a conversion.
  text +=
      s_.player + rt::sprintf(" is now playing a %dx%dx%d game\n\n",
                              value{value(s_.horizon), value(s_.vert), value(s_.number_of_tiles)});
  text += "Disclaimer: The Acme Novelty company assumes no liabilty\n";
  text += ", expressed or implied, for any injuries sustained while\n";
  text += " operating Acme Novelty warehouse equipment, or caused by\n";
  text += " falling crates. Acme acknowledges in part that some crates\n";
  text += " of plastic spiders may in fact contain actual deadly spiders\n";
  text += " ,but fully denies any liability for said product.\n\n";
  text += "Stack them, match them, clear the floor.\n";
  text += "Mind the foreman, and thanks for playing!\n";
  tk_.show_message_box(text, "About", tk::MB_ICONQUESTION);
}

void Game::showHelpDocs(id, tk::event, const tk::params&) {
  tk_.shellOpenDocument("open", "crateroo.htm");
}

void Game::byebye(id, tk::event, const tk::params&) {
  // Only the in-memory lists are emptied; nothing is written to disk before the window closes.
  s_.kinds.clear();
  s_.coords.clear();
  s_.tile_ids.clear();
  s_.undostack.clear();
  tk_.requestMainWindowClose();
}

}  // namespace crateroo::game
