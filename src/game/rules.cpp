/*
 * Holds the board rules over a column-major list of crate kinds: the run a press collects, its
 * score and respect, falling crates, sliding columns, the scan-column bound and the cleared share.
 * The tests' settle calls gravity, then shift_columns twice, then advanced_scan_column. The column
 * helpers look only at each column's bottom cell, so they rely on gravity having run first.
 */
#include "game/rules.h"

#include <algorithm>
#include <cstddef>

#include "game/game.h"

namespace crateroo::game::rules {

namespace {

// The column is 1-based and the result is its bottom cell's 0-based index; column 2 with 4 rows
// gives 7.
int bottom_cell(int column, int rows) { return column * rows - 1; }

bool column_empty(const std::vector<int>& kinds, int column, int rows) {
  return kinds[bottom_cell(column, rows)] == EMPTY_CELL;
}

// Moves column j (1-based) onto column j + 1 when j holds crates and j + 1 is empty.
void move_column(std::vector<int>& kinds, int j, int rows) {
  if (column_empty(kinds, j, rows) || !column_empty(kinds, j + 1, rows)) return;
  const int from = (j - 1) * rows;
  const int to = j * rows;
  for (int i = 0; i < rows; ++i) kinds[to + i] = kinds[from + i];
  for (int i = 0; i < rows; ++i) kinds[from + i] = EMPTY_CELL;
}

}  // namespace

std::vector<int> run_list(const std::vector<int>& kinds, int columns, int rows, int cell) {
  const int p = cell / rows + 1;  // column
  const int q = cell % rows + 1;  // row
  const int kind = kinds[cell];
  std::vector<int> run;
  auto sweep = [&](int dx, int dy) {
    for (int x = p, y = q; x >= 1 && x <= columns && y >= 1 && y <= rows; x += dx, y += dy) {
      const int k = (x - 1) * rows + y - 1;
      if (kinds[k] != kind) break;
      run.push_back(k);
    }
  };
  sweep(1, 0);
  sweep(-1, 0);
  sweep(0, 1);
  sweep(0, -1);
  return run;
}

int removal_score(int n, int kinds_in_play) { return 100 * n * kinds_in_play; }

// Zero at n = 6, which is three distinct crates; a pair (n = 5) with 5 kinds gives -25.
int removal_respect_change(int n, int kinds_in_play) { return 5 * (n - 6) * kinds_in_play; }

void gravity(std::vector<int>& kinds, int rows) {
  // A one-row column has nothing to fall.
  if (rows <= 1) return;
  const size_t n = kinds.size();
  const size_t height = static_cast<size_t>(rows);
  for (size_t top = 0; top < n; top += height) {
    // From the bottom up, each crate goes to the lowest cell not yet taken.
    const size_t end = std::min(top + height, n);
    size_t free = end;
    for (size_t k = end; k-- > top;) {
      if (kinds[k] != EMPTY_CELL) kinds[--free] = kinds[k];
    }
    // Every cell above the last crate placed becomes empty; a column reading 1, empty, 2 from top
    // to bottom becomes empty, 1, 2.
    std::fill(kinds.begin() + static_cast<std::ptrdiff_t>(top),
              kinds.begin() + static_cast<std::ptrdiff_t>(free), EMPTY_CELL);
  }
}

void shift_columns(std::vector<int>& kinds, int columns, int rows, int scan_column) {
  // Column j + 1 is visited right after j, so a column that just moved can move again and crosses
  // a whole run of empty columns.
  for (int j = 1; j <= columns - 1; ++j) move_column(kinds, j, rows);
  const int lowest = scan_column - 1;
  for (int j = columns - 1; j >= lowest; --j) move_column(kinds, j, rows);
}

int advanced_scan_column(const std::vector<int>& kinds, int columns, int rows, int scan_column) {
  // The test against columns comes first, so scan_column + 1 is never read past the last column.
  if (scan_column < columns && column_empty(kinds, scan_column - 1, rows) &&
      column_empty(kinds, scan_column, rows) && column_empty(kinds, scan_column + 1, rows)) {
    return scan_column + 1;
  }
  return scan_column;
}

double percent_cleared(const std::vector<int>& kinds, int cells) {
  // The first empty cell of the sorted kinds comes right after every kind below it.
  int below = 0;
  bool any_empty = false;
  for (int k : kinds) {
    below += k < EMPTY_CELL;
    any_empty = any_empty || k == EMPTY_CELL;
  }
  // With 2 of 144 cells empty, below is 142, p is 143 and the share is 1/144; with no empty cell p
  // is 0 and the share is exactly 1.
  const int p = any_empty ? below + 1 : 0;
  return cells == p ? 0 : static_cast<double>(cells - p) / cells;
}

}  // namespace crateroo::game::rules
