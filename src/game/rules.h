// The board rules that need no window. A board is the list of its cells' crate kinds
// in column-major order (column 1 at the left, row 1 at the top); kind 7 is an empty
// cell. Cell indexes here are 0-based: the cell in column c and row r (both 1-based)
// is (c - 1) * rows + r - 1.
#pragma once

#include <vector>

namespace crateroo::game::rules {

// The cells a left press on `cell` collects: four straight sweeps through the pressed
// cell (right along its row, left, down its column, up), each starting on the pressed
// cell itself and stopping at the first cell of another kind or at the edge. The
// pressed cell is therefore in the list four times, and the crate has a neighbour of
// its kind exactly when the list is longer than 4.
std::vector<int> run_list(const std::vector<int>& kinds, int columns, int rows, int cell);

// What removing a run list of length n earns with `kinds_in_play` crate kinds.
int removal_score(int n, int kinds_in_play);
int removal_respect_change(int n, int kinds_in_play);

// Crates fall: in every column the crates close up on the bottom row in the order they
// had, with the empty cells above them. Nothing crosses into another column.
void gravity(std::vector<int>& kinds, int rows);

// One call of the column shift: a first pass left to right in which a crate column
// slides right across any run of empty columns, then a second pass right to left,
// down to column scan_column - 1, that moves each crate column at most one column.
void shift_columns(std::vector<int>& kinds, int columns, int rows, int scan_column);

// scan_column, raised by one when it is below `columns` and the columns
// scan_column - 1, scan_column and scan_column + 1 are empty at the bottom.
int advanced_scan_column(const std::vector<int>& kinds, int columns, int rows, int scan_column);

// The share of the board cleared, 0..1, for a board of `cells` cells: with p the 1-based
// position of the first empty cell once the kinds are sorted (0 when no cell is empty),
// (cells - p) / cells, an exact 0 or 1 at either end. So e >= 1 empty cells count e - 1
// of them, and a board without an empty cell counts as wholly cleared.
double percent_cleared(const std::vector<int>& kinds, int cells);

// The board read row by row: row 1 from the left column to the right one, then row 2,
// and so on. Works for the kinds and for the coordinates alike.
template <class Cell>
std::vector<Cell> row_major(const std::vector<Cell>& cells, int rows) {
  std::vector<Cell> out;
  out.reserve(cells.size());
  const int n = static_cast<int>(cells.size());
  for (int r = 0; r < rows; ++r) {
    for (int f = 0; f <= n - rows; f += rows) out.push_back(cells[r + f]);
  }
  return out;
}

}  // namespace crateroo::game::rules
