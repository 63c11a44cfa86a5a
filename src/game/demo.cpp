// The demonstration player: while "Demo" is checked, a timer tick picks a crate next to
// one of its kind and clicks it through the board's own mouse handler.
#include "game/game.h"
#include "runtime/runtime.h"

namespace crateroo::game {

namespace {

const tk::params kNoParams;
constexpr int kDemoTimer = 1;

// 1-based position of the first pair {kind, kind} in cells[from..], counted from 1 at
// element from; 0 when there is none.
size_t first_pair(const std::vector<int>& cells, size_t from, int kind) {
  for (size_t i = from; i + 1 < cells.size(); ++i) {
    if (cells[i] == kind && cells[i + 1] == kind) return i - from + 1;
  }
  return 0;
}

}  // namespace

void Game::setDemotimer(id, tk::event, const tk::params&) {
  tk_.show_message_box("right click or press a key to disable the demonstration mode", "Demo",
                       tk::MB_ICONEXCLAMATION);
  s_.number_of_tiles = 5;
  newgame(0, tk::event{}, kNoParams);
  tk_.startWindowTimer(s_.main_window, kDemoTimer, 800);
  tk_.openWindow(s_.demo_window, 0);
}

void Game::killDemoTimer(id, tk::event, const tk::params&) {
  tk_.stopWindowTimer(s_.main_window, kDemoTimer);
  tk_.sendCloseRequest(s_.demo_window);
  tk_.setCheckState(s_.demo_check, 0);
}

void Game::self_gratify(id, tk::event, const tk::params&) {
  s_.respect = 6000;
  if (tk_.isChecked(s_.demo_check) != 1) {
    tk_.stopWindowTimer(s_.main_window, kDemoTimer);
    tk_.sendCloseRequest(s_.demo_window);
  } else if (!demo_move()) {
    return;  // the tick ended on a new game
  }
  if (s_.demo_shuffles == 3) doMagicShuffle(0, tk::event{}, kNoParams);
}

// One move of a running demonstration; false when the tick ends without its closing step.
bool Game::demo_move() {
  if (s_.percent * 100 > 95) newgame(0, tk::event{}, kNoParams);
  const size_t moves_before = s_.undostack.size();
  const auto kind = static_cast<size_t>(s_.demo_kind);
  if (kind >= 1 && kind <= s_.tile_bitmaps.size()) {
    tk_.assignImage(s_.demo_picture, s_.tile_bitmaps[kind - 1]);
  }

  // A run of two along a row first, then down the columns from demo_offset on.
  size_t target = 0;
  const transposed_board rows = transpose_board();
  if (size_t p = first_pair(rows.kinds, 0, s_.demo_kind); p > 0) {
    for (size_t k = 0; k < s_.coords.size(); ++k) {
      if (s_.coords[k] == rows.coords[p - 1]) {
        target = k + 1;
        break;
      }
    }
    s_.demo_offset = 0;
  }
  if (target == 0 && s_.demo_offset >= 0) {
    target = first_pair(s_.kinds, static_cast<size_t>(s_.demo_offset), s_.demo_kind);
  }

  if (target == 0) {
    if (++s_.demo_kind > s_.number_of_tiles) {
      s_.demo_kind = 1;
      s_.demo_offset = 1;
      ++s_.demo_misses;
      compact_board();
    }
    if (s_.demo_misses > 1) {
      doMagicShuffle(0, tk::event{}, kNoParams);
      ++s_.demo_kind;
      ++s_.demo_shuffles;
      s_.demo_misses = 0;
    }
    if (s_.demo_shuffles > 2) {
      newgame(0, tk::event{}, kNoParams);
      s_.demo_shuffles = 0;
      return false;
    }
    return true;
  }

  const size_t chosen = s_.demo_offset + target;  // 1-based cell number
  const auto [col, row] = s_.coords[chosen - 1];
  tk_.repaintRect(s_.demo_window, 1, 1, 90, 20);
  tk_.drawObjectTextAt(s_.demo_window,
                       value{value(static_cast<int>(target)), value(col), value(row),
                             value(s_.demo_misses), value(s_.demo_shuffles)});
  const int x = 44 * col, y = 36 * row;
  tk_.paintLine(s_.main_window, s_.demo_cursor_x, s_.demo_cursor_y, x, y);
  tk_.paintRectangle(s_.main_window, 0, x - 10, y - 10, x + 10, y + 10);
  s_.demo_cursor_x = x;
  s_.demo_cursor_y = y;
  if (chosen - 1 < s_.tile_ids.size()) {
    Action(s_.tile_ids[chosen - 1], tk::event{}, {tk::WM_LBUTTONDOWN, x, y});
  }

  if (s_.undostack.size() == moves_before) {
    ++s_.demo_misses;
    s_.demo_offset += static_cast<int>(target);
    ++s_.demo_shuffles;
    compact_board();
    if (s_.demo_misses == 3) {
      ++s_.demo_kind;
      doMagicShuffle(0, tk::event{}, kNoParams);
      ++s_.demo_shuffles;
    }
    if (s_.demo_misses > 3) {
      ++s_.demo_kind;
      s_.demo_misses = 0;
    }
  } else {
    s_.demo_offset = 1;
    s_.demo_shuffles = 0;
    s_.demo_misses = 0;
  }

  if (s_.demo_offset > s_.cell_count - 1) {
    s_.demo_kind = 1;
    s_.demo_offset = 1;
  }
  if (s_.demo_shuffles > 3) {
    newgame(0, tk::event{}, kNoParams);
    s_.demo_shuffles = 0;
  }
  if (s_.demo_kind > s_.number_of_tiles) {
    s_.demo_kind = 1;
    doMagicShuffle(0, tk::event{}, kNoParams);
    rt::sleep_one_second();
    s_.demo_offset = s_.scan_column * s_.vert;
  }
  return true;
}

}  // namespace crateroo::game
