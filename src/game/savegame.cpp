// Saved games: one game per database file, in the table "saved_game".
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>

#include "database/database.h"
#include "game/game.h"
#include "runtime/file_replacement.h"
#include "runtime/runtime.h"

namespace crateroo::game {

namespace {

using database::RESULT_EXISTS;
using database::RESULT_OK;

const tk::params kNoParams;
constexpr char kTable[] = "saved_game";

// The engine adds ".edb" to a path without any "." in it; the file we replace is the
// one the engine would have made.
std::string with_edb_rule(const std::string& path) {
  return path.find('.') == std::string::npos ? path + ".edb" : path;
}

bool present(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

std::string name_of(const std::string& path) { return std::filesystem::path(path).filename(); }

// A number the game can hold as an integer, cut toward zero.
std::optional<int> whole_number(double number) {
  const double d = std::trunc(number);
  if (!std::isfinite(d) || d < value::INTEGER_MIN || d > value::INTEGER_MAX) return std::nullopt;
  return static_cast<int>(d);
}

// The reader's next value, when it is a number the game can hold as an integer.
std::optional<int> next_whole_number(database::encoded_reader& in) {
  double number;
  return in.number(number) ? whole_number(number) : std::nullopt;
}

// A board as its cells hold it: a list of exactly cells whole numbers 1..7, into kinds.
bool read_board(database::encoded_reader& in, int cells, std::vector<int>& kinds) {
  size_t n = 0;
  if (!in.list(n) || n != static_cast<size_t>(cells)) return false;
  kinds.resize(n);
  return in.whole_numbers(1, EMPTY_CELL, kinds);
}

// The undo stack from its encoded bytes, held to the same shape as a board: a list of
// entries {cells cell kinds, a whole score}. It is read from the bytes because as one
// value a large game's stack is millions of them. Without `to` it is only checked; with
// it, it becomes *to, each entry written over the one that was there, so that the old
// stack's room takes the new one and the two are never held together.
bool read_undostack(std::string_view bytes, int cells, std::vector<undo_entry>* to) {
  database::encoded_reader in(bytes);
  size_t entries = 0;
  if (!in.list(entries)) return false;
  if (to) to->resize(entries);
  std::vector<int> checked;
  for (size_t e = 0; e < entries; ++e) {
    size_t parts = 0;
    if (!in.list(parts) || parts != 2) return false;
    if (!read_board(in, cells, to ? (*to)[e].kinds : checked)) return false;
    const auto score = next_whole_number(in);
    if (!score) return false;
    if (to) (*to)[e].score = *score;
  }
  return in.at_end();
}

// The encoded bytes of one key's value in the current table; nothing when the key is
// absent, so that a file without it never reaches the engine's "bad record number". Every
// record is checked from these bytes, so no value is built before its shape is known: as
// a value, a record of a crafted file could take many times the file's size.
std::optional<std::string> read_key_bytes(database::Engine& db, const char* key) {
  const int record = db.search_key(value::text(key));
  if (record < 1) return std::nullopt;
  return db.read_record_bytes(record);
}

// A record that is one number and nothing more.
std::optional<double> read_number(database::Engine& db, const char* key) {
  const auto bytes = read_key_bytes(db, key);
  if (!bytes) return std::nullopt;
  database::encoded_reader in(*bytes);
  double number;
  if (!in.number(number) || !in.at_end()) return std::nullopt;
  return number;
}

std::optional<int> read_whole_number(database::Engine& db, const char* key) {
  const auto number = read_number(db, key);
  return number ? whole_number(*number) : std::nullopt;
}

// How many characters the name dialog's field counts in a name: the UTF-16 units of its
// UTF-8 bytes, a byte that is no part of a well-formed sequence counting as one.
size_t field_length(std::string_view name) {
  size_t units = 0;
  for (size_t i = 0; i < name.size();) {
    const auto lead = static_cast<unsigned char>(name[i]);
    const size_t n = lead < 0x80       ? 1
                     : lead >> 5 == 6  ? 2
                     : lead >> 4 == 14 ? 3
                     : lead >> 3 == 30 ? 4
                                       : 0;
    bool formed = n > 0 && i + n <= name.size();
    for (size_t k = 1; formed && k < n; ++k) formed = (name[i + k] & 0xC0) == 0x80;
    units += formed && n == 4 ? 2 : 1;
    i += formed ? n : 1;
  }
  return units;
}

// The player's name: a text the name dialog's field could have given. Its length is
// checked before its characters are taken: no character of the field takes more than
// three bytes.
std::optional<std::string> read_player(database::Engine& db) {
  const auto bytes = read_key_bytes(db, "player");
  if (!bytes) return std::nullopt;
  database::encoded_reader in(*bytes);
  size_t n = 0;
  if (!in.list(n) || n > 3 * PLAYER_NAME_LIMIT) return std::nullopt;
  std::vector<int> codes(n);
  if (!in.whole_numbers(0, 255, codes) || !in.at_end()) return std::nullopt;
  std::string name(codes.begin(), codes.end());
  if (field_length(name) > PLAYER_NAME_LIMIT) return std::nullopt;
  return name;
}

// What Load takes from a file, every value checked for the shape the game expects.
struct saved_game {
  std::string player;
  int horizon = 0, vert = 0, number_of_tiles = 0, score = 0, respect = 0, stack_size = 0;
  int date_time_played[4] = {};
  // Checked, and taken apart only when the game takes it over.
  std::string undostack_bytes;
  std::vector<int> kinds;
};

std::optional<saved_game> read_saved_game(database::Engine& db, int cells) {
  saved_game g;
  auto player = read_player(db);
  if (!player) return std::nullopt;
  g.player = std::move(*player);

  const struct {
    const char* key;
    int* to;
  } numbers[] = {{"horizon", &g.horizon},
                 {"vert", &g.vert},
                 {"number_of_tiles", &g.number_of_tiles},
                 {"score", &g.score},
                 {"stack_size", &g.stack_size},
                 {"respect", &g.respect}};
  for (const auto& n : numbers) {
    auto i = read_whole_number(db, n.key);
    if (!i) return std::nullopt;
    *n.to = *i;
  }
  if (g.number_of_tiles < 1 || g.number_of_tiles > 6) return std::nullopt;

  // A list of four whole numbers.
  const auto date = read_key_bytes(db, "Date_time_Played");
  if (!date) return std::nullopt;
  database::encoded_reader in(*date);
  size_t parts = 0;
  if (!in.list(parts) || parts != 4) return std::nullopt;
  for (int& part : g.date_time_played) {
    const auto i = next_whole_number(in);
    if (!i) return std::nullopt;
    part = *i;
  }
  if (!in.at_end()) return std::nullopt;

  auto stack = read_key_bytes(db, "undostack");
  if (!stack || !read_undostack(*stack, cells, nullptr)) return std::nullopt;
  g.undostack_bytes = std::move(*stack);

  const auto board = read_key_bytes(db, "datanode");
  if (!board) return std::nullopt;
  database::encoded_reader cells_in(*board);
  if (!read_board(cells_in, cells, g.kinds) || !cells_in.at_end()) return std::nullopt;
  return g;
}

// Writes the records beside the chosen file (a file system path, taken as it is) and puts
// them in place only once they are complete, read back and on the disk: the engine will
// not create over an existing file (which the player has agreed to replace), and a save
// that fails or is cut short must leave no half-written file under the chosen name.
rt::file_replacement::result write_saved_game(
    const std::string& path, const std::vector<std::pair<std::string, std::string>>& records) {
  database::Engine& db = database::engine();
  rt::file_replacement replacement(with_edb_rule(path));
  if (!replacement.ready()) return rt::file_replacement::result::kept;
  // The scratch file's path holds the chosen one's folders, "\" and all.
  const std::string written = rt::exact_path(replacement.scratch_file());
  if (db.create_database_file(written) != RESULT_OK) return rt::file_replacement::result::kept;
  db.add_table(kTable);
  for (const auto& [key, data] : records) db.add_encoded_record(value::text(key), data);
  db.close_current_database();

  // Every record must read back as the bytes written, and so as the value they encode.
  bool complete = db.open_database_file(written) == RESULT_OK;
  if (complete) {
    complete = db.make_table_current(kTable) == RESULT_OK;
    for (size_t i = 0; complete && i < records.size(); ++i) {
      const int record = db.search_key(value::text(records[i].first));
      complete = record >= 1 && db.record_value_is(record, records[i].second);
    }
    db.close_current_database();
  }
  return complete ? replacement.commit() : rt::file_replacement::result::kept;
}

std::string load_summary(const saved_game& g) {
  const auto& d = g.date_time_played;
  return " Player: " + g.player + rt::sprintf("\n Grid: %d", value(g.horizon)) +
         rt::sprintf(" by  %d", value(g.vert)) +
         rt::sprintf("\n #Tiles %d", value(g.number_of_tiles)) +
         rt::sprintf("\n Score %d", value(g.score)) +
         rt::sprintf("\n Stack %d", value(g.stack_size)) +
         rt::sprintf("\n Date:  %2d/%2d \n time: %2d:%2d", value{d[0], d[1], d[2], d[3]});
}

}  // namespace

// The records of a save, in the order they are written. The board and the undo stack are
// encoded straight from the cells: as one value, a large game's stack would be millions
// of them, built, encoded and compared only to be thrown away.
std::vector<std::pair<std::string, std::string>> Game::saved_game_records(const value& date) const {
  std::string stack;
  // Each entry: two list heads, a byte a cell, the score.
  stack.reserve(5 + s_.undostack.size() * (2 + 5 + static_cast<size_t>(s_.cell_count) + 5));
  database::encode_list_head(s_.undostack.size(), stack);
  for (const undo_entry& e : s_.undostack) {
    database::encode_list_head(2, stack);
    database::encode_integer_list(e.kinds, stack);
    database::encode_into(value(e.score), stack);
  }
  std::string datanode;
  database::encode_integer_list(s_.kinds, datanode);
  // Each record is moved into place: a list of pairs to copy from would hold the stack twice.
  std::vector<std::pair<std::string, std::string>> records;
  records.reserve(12);
  auto add = [&records](const char* key, std::string bytes) {
    records.emplace_back(key, std::move(bytes));
  };
  using database::encode_object;
  add("player", encode_object(value::text(s_.player)));
  add("horizon", encode_object(value(s_.horizon)));
  add("vert", encode_object(value(s_.vert)));
  add("number_of_tiles", encode_object(value(s_.number_of_tiles)));
  add("Date_time_Played", encode_object(value{date[1], date[2], date[3], date[4]}));
  add("stack_size", encode_object(value(static_cast<int>(s_.undostack.size()))));
  add("score", encode_object(value(s_.score)));
  add("respect", encode_object(value(s_.respect)));
  add("percent", encode_object(value::number(s_.percent)));
  add("Tileset", encode_object(value::text(s_.Tileset)));
  add("undostack", std::move(stack));
  add("datanode", std::move(datanode));
  return records;
}

void Game::savegame(id, tk::event, const tk::params&) {
  const std::string directory = tk_.queryCurrentDirectory();
  const value date = rt::current_date_time();
  const std::string proposed =
      s_.player + rt::sprintf("_%02d%02d_%02d%02d.edb", value{date[1], date[2], date[3], date[4]});
  const std::string path =
      tk_.askSaveFileName(s_.main_window, proposed, {{"crateroo games", "*.edb"}});
  if (path.empty()) {
    tk_.changeCurrentDirectory(directory);
    return;
  }
  // The dialog asked about the file it returned; when the ".edb" rule turns that into
  // another file that exists, the player has not yet agreed to lose it. The dialog's path
  // is the file system's: a "\" in it is part of a name.
  const std::string target = with_edb_rule(path);
  if (target != path && present(target) &&
      tk_.show_message_box(name_of(target) + " already exists.\nDo you want to replace it?",
                           "Save As", tk::MB_ICONQUESTION | tk::MB_OKCANCEL) != tk::IDOK) {
    tk_.changeCurrentDirectory(directory);
    return;
  }
  // Written before the directory is put back: a relative path is the dialog's.
  const auto saved = write_saved_game(path, saved_game_records(date));
  tk_.changeCurrentDirectory(directory);
  using result = rt::file_replacement::result;
  if (saved == result::kept) {
    tk_.show_message_box("The game was not saved. This file could not be written:\n " + path,
                         "Error", tk::MB_ICONEXCLAMATION);
    return;
  }
  // The file holds the new game either way; the caption says which file that is.
  tk_.setText(s_.main_window, "Crateroo - " + s_.player + " >" + path);
  if (saved == result::unconfirmed) {
    tk_.show_message_box(
        "The game was saved in this file, but the disk did not confirm that it is stored:\n " +
            path,
        "Error", tk::MB_ICONEXCLAMATION);
  }
}

void Game::loadgame(id, tk::event, const tk::params&) {
  database::Engine& db = database::engine();
  const std::string directory = tk_.queryCurrentDirectory();
  const std::string path =
      tk_.askOpenFileName(s_.main_window, "*.edb", {{"Crateroo games", "*.edb"}});
  if (path.empty()) {
    tk_.changeCurrentDirectory(directory);
    return;
  }
  // The dialog's path is the file system's, taken as it is.
  if (db.open_database_file(rt::exact_path(path)) != RESULT_OK) {
    tk_.show_message_box("Failed to open save game database file", "Error", tk::MB_ICONEXCLAMATION);
    tk_.changeCurrentDirectory(directory);
    return;
  }

  [&] {
    const std::string damaged = "This saved game is damaged and cannot be loaded:\n " + path;
    // The engine refuses a damaged table as it refuses a missing one; only a table list
    // that reads soundly and names no such table makes the file a foreign one.
    if (db.make_table_current(kTable) != RESULT_OK) {
      const auto names = db.table_names();
      const bool foreign = names && std::find(names->begin(), names->end(), kTable) == names->end();
      tk_.show_message_box(
          foreign ? "saved_game table not found in this file. Probally not a saved game" : damaged,
          "Error", tk::MB_ICONEXCLAMATION);
      return;
    }
    const auto horizon = read_number(db, "horizon");
    const auto vert = read_number(db, "vert");
    if (!horizon || !vert || !whole_number(*horizon) || !whole_number(*vert)) {
      tk_.show_message_box(damaged, "Error", tk::MB_ICONEXCLAMATION);
      return;
    }
    if (*horizon != s_.horizon || *vert != s_.vert) {
      tk_.show_message_box("Current Grid is not correct size \n This saved game is set to \n " +
                               rt::sprintf("%d", value::number(*horizon)) + " by " +
                               rt::sprintf("%d", value::number(*vert)),
                           "Error", tk::MB_ICONEXCLAMATION);
      return;
    }
    auto game = read_saved_game(db, s_.cell_count);
    if (!game) {
      tk_.show_message_box(damaged, "Error", tk::MB_ICONEXCLAMATION);
      return;
    }
    if (tk_.show_message_box(load_summary(*game), "Load this game?",
                             tk::MB_ICONQUESTION | tk::MB_OKCANCEL) != tk::IDOK) {
      return;
    }
    s_.number_of_tiles = game->number_of_tiles;
    // The bytes were checked above.
    read_undostack(game->undostack_bytes, s_.cell_count, &s_.undostack);
    s_.score = game->score;
    s_.respect = game->respect;
    s_.kinds = std::move(game->kinds);
    tk_.changeCurrentDirectory(directory);
    tk_.setText(s_.main_window, "Crateroo - " + s_.player + " >" + path);
    redraw(0, tk::event{}, kNoParams);
  }();

  db.close_current_database();
  tk_.changeCurrentDirectory(directory);
}

}  // namespace crateroo::game
