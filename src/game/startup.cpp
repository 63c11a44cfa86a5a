// Start-up: the first value of every game variable, the settings file, the main
// window with everything on it, the first board, and the event loop.
#include <cmath>
#include <cstdio>
#include <string>

#include "game/game.h"
#include "notation/reader.h"
#include "runtime/runtime.h"

namespace crateroo::game {

namespace {

using tk::object_kind;

// The largest grid the window arithmetic and the board lists are meant for.
constexpr int MAX_GRID_SIDE = 100;

struct settings {
  int horizon = 0;
  int vert = 0;
  int number_of_tiles = 0;
  std::string folder;
};

// A number of the settings file cut toward zero, or false when it is not a number
// or falls outside low..high once cut.
bool whole_in_range(const value& v, int low, int high, int& out) {
  if (!v.is_number()) return false;
  double cut = std::trunc(v.as_number());
  if (!(cut >= low && cut <= high)) return false;  // also refuses a NaN
  out = static_cast<int>(cut);
  return true;
}

// Checks the value read from "crconfig.dat". A file the program cannot make sense of
// must not give a board it cannot show, so it is refused as a whole; the reason goes
// into `why`.
bool read_settings(const notation::read_result& r, settings& out, const char*& why) {
  if (r.status != notation::READ_OK) {
    why = "the file does not read as a value";
    return false;
  }
  const value& v = r.object;
  if (!v.is_list() || v.size() < 4 || !v[0].is_number() || !v[1].is_number() || !v[2].is_number() ||
      !v[3].is_list() || !v[3].is_text()) {
    why = "the value is not a list {columns, rows, crate kinds, tileset folder}";
    return false;
  }
  if (!whole_in_range(v[0], 1, MAX_GRID_SIDE, out.horizon) ||
      !whole_in_range(v[1], 1, MAX_GRID_SIDE, out.vert)) {
    why = "columns and rows must be 1 to 100";
    return false;
  }
  if (!whole_in_range(v[2], 1, 6, out.number_of_tiles)) {
    why = "crate kinds must be 1 to 6";
    return false;
  }
  out.folder = v[3].to_bytes();
  if (out.folder.empty() || (out.folder[0] != '\\' && out.folder[0] != '/')) {
    why = "the tileset folder must begin with a backslash or a slash";
    return false;
  }
  return true;
}

}  // namespace

int Game::game_startup() {
  // Defaults.
  s_.demo_kind = 1;
  s_.number_of_tiles = 5;
  s_.scan_column = 2;
  s_.version_date = "1.09.10.19";
  s_.demo_misses = 0;
  s_.demo_offset = 0;
  s_.demo_shuffles = 0;
  s_.horizon = 12;
  s_.vert = 12;
  s_.Tileset = tk_.queryCurrentDirectory() + "\\ts_default";
  s_.tileset_themes.clear();
  s_.player = "Player1";
  s_.demo_cursor_x = 10;
  s_.demo_cursor_y = 40;

  s_.splash_bitmap = tk_.loadBitmapFromFile("crsplash.bmp");

  // Settings file: taken over only when all of it makes sense.
  s_.data_file_number = rt::open("crconfig.dat", "r");
  if (s_.data_file_number != -1) {
    notation::read_result r = notation::read_object_from_file(s_.data_file_number);
    rt::close_file(s_.data_file_number);
    s_.data_file_number = -1;
    settings read;
    const char* why = "";
    if (read_settings(r, read, why)) {
      s_.horizon = read.horizon;
      s_.vert = read.vert;
      s_.number_of_tiles = read.number_of_tiles;
      s_.Tileset = tk_.queryCurrentDirectory() + read.folder;
    } else {
      std::fprintf(stderr, "crconfig.dat: %s; the default settings are used\n", why);
    }
  }

  // Derived values and an empty round.
  s_.respect = s_.number_of_tiles * 1000;
  s_.cell_count = s_.horizon * s_.vert;
  s_.score = 0;
  s_.tile_ids.clear();
  s_.kinds.clear();
  s_.coords.clear();
  s_.undostack.clear();

  // Themes: every entry named "ts_*", file or folder, in the order listed.
  value entries = rt::dir("ts_*");
  if (entries.is_list()) {
    for (const value& entry : entries.elements()) s_.tileset_themes.push_back(entry[0].to_bytes());
  }

  // Main window: the height is cut to whole pixels only after the real arithmetic.
  const int width = 46 * s_.horizon;
  const int height = static_cast<int>(40.5 * s_.vert + 350.0 / s_.vert);
  s_.main_window = tk_.create(object_kind::WINDOW, "Crateroo - " + s_.player, 0, 10, 40, width,
                              height, {tk::WS_SYSMENU, tk::WS_MINIMIZEBOX});

  const tk::style popup{tk::WS_POPUP, tk::WS_BORDER};
  const id main = s_.main_window;
  const int C = tk::CENTER;
  s_.demo_check = tk_.create(object_kind::CHECKBOX, "Demo", main, 370, 5, 50, 15, {});
  s_.demo_window = tk_.create(object_kind::WINDOW, "demomode", main, 5, 5, 90, 80, popup);
  s_.demo_picture = tk_.create(object_kind::BITMAP, "", s_.demo_window, 20, 20, 45, 36, {});
  s_.theme_window =
      tk_.create(object_kind::WINDOW, "available tileset themes", main, C, C, 240, 200, popup);
  s_.theme_list = tk_.create(object_kind::SORTEDLIST, "", s_.theme_window, 10, 10, 190, 150, {});
  s_.mute_check = tk_.create(object_kind::CHECKBOX, "mute", main, 440, 5, 50, 15, {});
  s_.splash_window = tk_.create(object_kind::WINDOW, "demomode", main, C, C, 440, 270, popup);
  s_.splash_picture = tk_.create(object_kind::BITMAP, "", s_.splash_window, 10, 10, 430, 260, {});
  s_.name_window = tk_.create(object_kind::WINDOW, "New Player Name Entry", main, C, C, 440, 100,
                              {tk::WS_SYSMENU, tk::WS_MINIMIZEBOX});
  s_.name_edit = tk_.create(object_kind::EDITTEXT, s_.player, s_.name_window, 10, 10, 380, 30, {});
  s_.name_ok = tk_.create(object_kind::BUTTON, "OK", s_.name_window, 395, 10, 30, 30, {});

  auto menu = [&](std::string_view caption) {
    return tk_.create(object_kind::MENU, caption, main, 0, 0, 0, 0, {});
  };
  auto item = [&](id parent, std::string_view caption) {
    return tk_.create(object_kind::MENUITEM, caption, parent, 0, 0, 0, 0, {});
  };
  s_.file_menu = menu("File");
  s_.new_item = item(s_.file_menu, "New");
  s_.save_item = item(s_.file_menu, "Save");
  s_.load_item = item(s_.file_menu, "Load");
  s_.quit_item = item(s_.file_menu, "Quit");
  s_.game_menu = menu("Game");
  s_.change_name_item = item(s_.game_menu, "Change Name");
  s_.undo_item = item(s_.game_menu, "Undo");
  s_.magic_shuffle_item = item(s_.game_menu, "Magic Shuffle");
  s_.paycheck_item = item(s_.game_menu, "Get paycheck");
  s_.tile_options_menu = menu("Tile Options");
  s_.select_theme_item = item(s_.tile_options_menu, "Select tileset theme");
  s_.tiles3_item = item(s_.tile_options_menu, "3 tiles");
  s_.tiles4_item = item(s_.tile_options_menu, "4 tiles");
  s_.tiles5_item = item(s_.tile_options_menu, "5 tiles");
  s_.tiles6_item = item(s_.tile_options_menu, "6 tiles");
  s_.help_menu = menu("Help");
  s_.documentation_item = item(s_.help_menu, "Documentation");
  s_.about_item = item(s_.help_menu, "About");

  // The status line and the demonstration marks draw with these.
  tk_.setDrawWidth(main, 5);
  tk_.setDrawColor(main, tk::RED);
  tk_.setDrawBackgroundMode(main, tk::TRANSPARENT);
  tk_.setDrawRasterOp(main, tk::R2_NOT);

  // Tiles and the first board, column by column. A picture control takes the size of
  // its picture, so the growing sizes given here do not matter.
  const int columns = s_.horizon;
  for (int c = 1; c <= columns; ++c) {
    for (int r = 1; r <= s_.vert; ++r) {
      s_.tile_ids.push_back(
          tk_.createEx(object_kind::BITMAP, "", main, 45 * c - 40, 36 * r, 45 * c, 36 * r, {}, 0));
      s_.kinds.push_back(rt::rand(s_.number_of_tiles));
      s_.coords.emplace_back(c, r);
    }
  }

  tk_.appendListItem(s_.theme_list, s_.tileset_themes);
  load_media();

  tk_.assignIcon(main, tk_.extractIconFromFile("crateroo.exe", 1));
  tk_.assignIcon(s_.name_window, tk_.extractIconFromFile("crateroo.exe", 1));

  // Handlers, in this order: the order decides which runs first where two share an
  // object and event.
  using method = void (Game::*)(id, tk::event, const tk::params&);
  auto attach = [this](const std::vector<id>& objects, const std::vector<tk::event>& events,
                       method m) {
    tk_.attachEventHandler(objects, events, [this, m](id c, tk::event e, const tk::params& p) {
      (this->*m)(c, e, p);
    });
  };
  using tk::event;
  attach(s_.tile_ids, {event::Mouse}, &Game::Action);
  attach({s_.new_item}, {event::Click}, &Game::newgame);
  attach({main}, {event::Activate}, &Game::splashin);
  attach({s_.tiles3_item, s_.tiles4_item, s_.tiles5_item, s_.tiles6_item}, {event::Click},
         &Game::change_tiles);
  attach({s_.paycheck_item}, {event::Click}, &Game::payout);
  attach({s_.change_name_item}, {event::Click}, &Game::newPlayer);
  attach({s_.name_ok}, {event::Click}, &Game::getnewPlayer);
  attach({s_.save_item}, {event::Click}, &Game::savegame);
  attach({s_.load_item}, {event::Click}, &Game::loadgame);
  attach({s_.undo_item}, {event::Click}, &Game::oops);
  attach({s_.about_item}, {event::Click}, &Game::AboutGame);
  attach({s_.quit_item}, {event::Click}, &Game::byebye);
  attach({s_.demo_check}, {event::Click}, &Game::setDemotimer);
  attach({main}, {event::Timer}, &Game::self_gratify);
  attach({s_.select_theme_item}, {event::Click}, &Game::select_media);
  attach({s_.theme_list}, {event::Change}, &Game::change_tileset);
  attach({s_.magic_shuffle_item}, {event::Click}, &Game::doMagicShuffle);
  attach({s_.splash_window, s_.splash_picture}, {event::Click, event::Timer}, &Game::splashout);
  attach({main, s_.demo_window}, {event::KeyDown}, &Game::killDemoTimer);
  attach({s_.documentation_item}, {event::Click}, &Game::showHelpDocs);
  attach({main}, {event::Paint}, &Game::redraw);

  tk_.WinMain(main, 0);
  rt::end_program(0);
}

}  // namespace crateroo::game
