// The game: all of its state in one GameState, and its routines as members of Game,
// which reaches windows, drawing, sounds and dialogs only through the Toolkit
// interface. The routines are spread over files by concern.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/toolkit.h"
#include "value/value.h"

namespace crateroo::game {

using tk::id;

inline constexpr int EMPTY_CELL = 7;

// {a copy of kinds before the move, score before the move}
struct undo_entry {
  std::vector<int> kinds;
  int score = 0;
};

// The board read row by row: {kinds, coords}, row 1 from left to right, then row 2 ...
struct transposed_board {
  std::vector<int> kinds;
  std::vector<std::pair<int, int>> coords;
};

// The most characters the name dialog's one-line edit field takes, as such a field takes
// by default, and so the longest player name a saved game can hold.
inline constexpr size_t PLAYER_NAME_LIMIT = 32767;

struct GameState {
  // Grid and board. Cells are numbered 1..cell_count in column-major order; the
  // vectors below are 0-based, so cell k is element k - 1.
  int horizon = 12;
  int vert = 12;
  int cell_count = 144;
  int number_of_tiles = 5;
  std::vector<int> kinds;                   // 1..6 a crate kind, 7 an empty cell
  std::vector<std::pair<int, int>> coords;  // {column, row}
  std::vector<id> tile_ids;

  // Score and round.
  int score = 0;
  int respect = 5000;
  double percent = 0.0;
  int scan_column = 2;
  std::vector<undo_entry> undostack;

  // Player and tileset. Texts are bytes.
  std::string player = "Player1";
  std::string version_date = "1.09.10.19";
  std::string Tileset;
  std::vector<std::string> tileset_themes;
  std::vector<int> tile_bitmaps;         // 7 handles: kinds 1..6, then the empty cell
  std::vector<std::string> sound_files;  // 5 paths: removal, no group, undo, shuffle, squeeze
  int splash_bitmap = 0;

  // Demonstration player.
  int demo_kind = 1;
  int demo_offset = 0;
  int demo_misses = 0;
  int demo_shuffles = 0;
  int demo_cursor_x = 10;
  int demo_cursor_y = 40;

  // Windows, controls and menu items.
  id main_window = 0, demo_check = 0, demo_window = 0, demo_picture = 0, theme_window = 0,
     theme_list = 0, mute_check = 0, splash_window = 0, splash_picture = 0, name_window = 0,
     name_edit = 0, name_ok = 0;
  id file_menu = 0, new_item = 0, save_item = 0, load_item = 0, quit_item = 0;
  id game_menu = 0, change_name_item = 0, undo_item = 0, magic_shuffle_item = 0, paycheck_item = 0;
  id tile_options_menu = 0, select_theme_item = 0, tiles3_item = 0, tiles4_item = 0,
     tiles5_item = 0, tiles6_item = 0;
  id help_menu = 0, documentation_item = 0, about_item = 0;

  // The one plain file the game has open at a time, -1 when none.
  int data_file_number = -1;
};

class Game {
 public:
  explicit Game(tk::Toolkit& toolkit) : tk_(toolkit) {}

  // The whole program: start-up, the event loop, and the exit code (0).
  int game_startup();

  GameState& state() { return s_; }
  const GameState& state() const { return s_; }

  // ---- Event handlers (control id, event, parameter list) ----
  void Action(id control, tk::event ev, const tk::params& p);
  void newgame(id, tk::event, const tk::params&);
  void splashin(id, tk::event, const tk::params&);
  void change_tiles(id control, tk::event, const tk::params&);
  void payout(id, tk::event, const tk::params&);
  void newPlayer(id, tk::event, const tk::params&);
  void getnewPlayer(id, tk::event, const tk::params&);
  void savegame(id, tk::event, const tk::params&);
  void loadgame(id, tk::event, const tk::params&);
  void oops(id, tk::event, const tk::params&);
  void AboutGame(id, tk::event, const tk::params&);
  void byebye(id, tk::event, const tk::params&);
  void setDemotimer(id, tk::event, const tk::params&);
  void self_gratify(id, tk::event, const tk::params&);
  void select_media(id, tk::event, const tk::params&);
  void change_tileset(id, tk::event, const tk::params&);
  void doMagicShuffle(id, tk::event, const tk::params&);
  void splashout(id, tk::event, const tk::params&);
  void killDemoTimer(id, tk::event, const tk::params&);
  void showHelpDocs(id, tk::event, const tk::params&);
  void redraw(id, tk::event, const tk::params&);

  // ---- Routines the handlers share ----
  void load_media();
  void drop_crates();
  void shift_columns();
  void compact_board();
  transposed_board transpose_board() const;
  void check_round();
  void congratulate();

 private:
  // Saved games: the records of a save, in writing order, each value as its encoded
  // bytes.
  std::vector<std::pair<std::string, std::string>> saved_game_records(const value& date) const;
  // The demonstration: one move of a tick; false when the tick ends on a new game.
  bool demo_move();

  tk::Toolkit& tk_;
  GameState s_;
};

}  // namespace crateroo::game
