// The board display and the status line. Every call brings everything up to date:
// the cleared share, every tile picture and the four status texts.
#include <string>
#include <vector>

#include "game/game.h"
#include "game/rules.h"
#include "runtime/runtime.h"

namespace crateroo::game {

void Game::redraw(id, tk::event, const tk::params&) {
  // The cleared share only means something once a move has been made.
  s_.percent = s_.undostack.empty() ? 0 : rules::percent_cleared(s_.kinds, s_.cell_count);

  // Every tile gets its picture again, changed or not.
  for (size_t i = 0; i < s_.tile_ids.size(); ++i) {
    tk_.assignImage(s_.tile_ids[i], s_.tile_bitmaps[s_.kinds[i] - 1]);
  }

  // The texts are drawn without a background, so the strip is erased first.
  const id main = s_.main_window;
  tk_.repaintRect(main, 10, 1, 370, 20);
  tk_.drawTextAt(
      main, 15, 5,
      rt::sprintf("score :%10d   %%:%02d", value{value(s_.score), value(s_.percent * 100)}));
  tk_.drawTextAt(main, 140, 5, rt::sprintf("respect :%5d", value{value(s_.respect)}));
  tk_.drawTextAt(
      main, 220, 5,
      rt::sprintf("move stack :%4d", value{value(static_cast<int>(s_.undostack.size()))}));
  tk_.drawTextAt(main, 320, 5, rt::sprintf("tiles :%2d", value{value(s_.number_of_tiles)}));
}

}  // namespace crateroo::game
