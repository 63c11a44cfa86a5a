// Boards for the game's tests, written as their rows from the top with one character
// per column: a digit is a crate kind, "." an empty cell.
#pragma once

#include <string>
#include <vector>

#include "game/game_testing.h"
#include "runtime/runtime.h"

namespace crateroo::game::testing {

// The cell kinds in the game's column-major order.
inline std::vector<int> kinds_from_rows(const std::vector<std::string>& rows) {
  std::vector<int> kinds;
  const size_t columns = rows.empty() ? 0 : rows[0].size();
  for (size_t c = 0; c < columns; ++c) {
    for (const std::string& row : rows) kinds.push_back(row[c] == '.' ? 7 : row[c] - '0');
  }
  return kinds;
}

inline std::vector<std::string> rows_from_kinds(const std::vector<int>& kinds, int columns,
                                                int rows) {
  std::vector<std::string> lines(rows, std::string(columns, '?'));
  if (static_cast<int>(kinds.size()) != columns * rows)
    return {"size " + std::to_string(kinds.size())};
  for (int c = 0; c < columns; ++c) {
    for (int r = 0; r < rows; ++r) {
      const int k = kinds[c * rows + r];
      lines[r][c] = k == 7 ? '.' : static_cast<char>('0' + k);
    }
  }
  return lines;
}

// The shared fixture with boards laid by hand. The first board is all of kind 1, so a
// laid board shows on the tiles only once the game redraws.
class BoardTest : public GameTest {
 protected:
  BoardTest() {
    rt::set_rand_source([](int) { return 1; });
  }

  // A grid other than the default one, through the settings file.
  void grid(int columns, int rows, int kinds) {
    write_file("crconfig.dat", "{" + std::to_string(columns) + "," + std::to_string(rows) + "," +
                                   std::to_string(kinds) + ",\"\\\\ts_default\"}");
  }
  void lay(const std::vector<std::string>& rows) { s().kinds = kinds_from_rows(rows); }
  std::vector<std::string> board() { return rows_from_kinds(s().kinds, s().horizon, s().vert); }
  std::vector<std::string> rows_of(const std::vector<int>& kinds) {
    return rows_from_kinds(kinds, s().horizon, s().vert);
  }

  // Where the records of sounds, pauses and flashes stood at some moment.
  struct mark {
    size_t sounds, pauses, blits;
  };
  mark now() const { return {tk.sounds().size(), tk.pauses().size(), tk.blits().size()}; }
  // The sounds since the mark: a file as the game gave it, or "stop".
  std::vector<std::string> sounds_since(const mark& m) const {
    std::vector<std::string> out;
    for (size_t i = m.sounds; i < tk.sounds().size(); ++i) {
      out.push_back(tk.sounds()[i].stop ? "stop" : tk.sounds()[i].file);
    }
    return out;
  }
  std::vector<int> pauses_since(const mark& m) const {
    return {tk.pauses().begin() + static_cast<long>(m.pauses), tk.pauses().end()};
  }
  std::vector<tk::blit_record> blits_since(const mark& m) const {
    return {tk.blits().begin() + static_cast<long>(m.blits), tk.blits().end()};
  }
  // Every tile shows the picture of its cell's kind, not inverted.
  void expect_tiles_show_the_board() {
    for (size_t k = 0; k < s().tile_ids.size(); ++k) {
      EXPECT_EQ(tk.picture(s().tile_ids[k]), s().tile_bitmaps[s().kinds[k] - 1])
          << "cell " << k + 1;
      EXPECT_FALSE(tk.inverted(s().tile_ids[k])) << "cell " << k + 1;
    }
  }
};

}  // namespace crateroo::game::testing
