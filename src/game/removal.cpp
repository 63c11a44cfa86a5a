#include <algorithm>
#include <string>

#include "game/game.h"
#include "game/rules.h"

namespace crateroo::game {

void Game::Action(id control, tk::event, const tk::params& p) {
  const int message = p.empty() ? 0 : p[0];

  if (message == tk::WM_RBUTTONDOWN) {
    tk_.setCheckState(s_.demo_check, 0);
    if (!tk_.isChecked(s_.mute_check)) tk_.playSoundFile(s_.sound_files[4]);
    compact_board();
  }

  // Any mouse message over a tile, a mere move included, cuts the sound short.
  tk_.playSoundFile(0);

  const auto found = std::find(s_.tile_ids.begin(), s_.tile_ids.end(), control);
  const int cell = found == s_.tile_ids.end() ? -1 : static_cast<int>(found - s_.tile_ids.begin());

  if (message == tk::WM_LBUTTONDOWN && cell >= 0 && s_.kinds[cell] != EMPTY_CELL) {
    const std::vector<int> run = rules::run_list(s_.kinds, s_.horizon, s_.vert, cell);
    const int n = static_cast<int>(run.size());
    if (n <= 4) {
      if (!tk_.isChecked(s_.demo_check) && !tk_.isChecked(s_.mute_check)) {
        tk_.playSoundFile(s_.sound_files[1]);
      }
    } else {
      s_.undostack.push_back({s_.kinds, s_.score});
      if (!tk_.isChecked(s_.mute_check)) tk_.playSoundFile(s_.sound_files[0]);
      s_.score += rules::removal_score(n, s_.number_of_tiles);
      s_.respect += rules::removal_respect_change(n, s_.number_of_tiles);
      // The pressed cell heads all four sweeps, so together with this first flash it is
      // inverted five times and ends inverted like every other removed tile.
      const int flash_source = s_.tile_bitmaps[s_.kinds[cell] - 1];
      auto flash = [&](int k) {
        tk_.blitRegion(s_.tile_ids[k], 0, 0, flash_source, 0, 0, 45, 36, tk::DSTINVERT);
      };
      flash(cell);
      for (int e : run) {
        s_.kinds[e] = EMPTY_CELL;
        flash(e);
      }
    }
    tk_.pauseMilliseconds(100);
    drop_crates();
    redraw(0, tk::event{}, {});
  }

  if (s_.respect < 0) {
    tk_.show_message_box(
        std::string("The boss has lost all respect for you.") + " Your fired, now get outta here!",
        "Foreman", tk::MB_ICONHAND);
    tk_.invokeEventHandlers(s_.quit_item, tk::event::Click, {});
  }
}

}  // namespace crateroo::game
