// Start-up as the player meets it: the settings file, the main window and everything
// on it, the first board, the theme list, and the way the program ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "game/game_testing.h"
#include "runtime/runtime.h"

namespace crateroo::game {
namespace {

using ::testing::ElementsAre;
using testing::GameTest;
using tk::object_kind;

// Walks the toolkit's creation log in order and returns the first record whose made id equals
// object, or nullptr when the object was never created; callers assert non-null before use, and
// the pointer stays valid only while the log is unchanged.
const tk::creation_record* creation_of(const tk::HeadlessToolkit& tk, id object) {
  for (const tk::creation_record& c : tk.creations()) {
    if (c.made == object) return &c;
  }
  return nullptr;
}

// No crconfig.dat is written here, so every value below is a built-in default; the lambda given to
// start sees the main window shown and the name dialog hidden.
TEST_F(GameTest, DefaultGameWithoutSettingsFile) {
  // Snapshot of the test folder, so the comparison after the program ends proves that ending wrote
  // no settings or other file.
  const std::vector<std::string> before = files();
  start([&] {
    EXPECT_TRUE(tk.visible(s().main_window));
    EXPECT_FALSE(tk.visible(s().name_window));
  });
  EXPECT_EQ(exit_code(), 0);
  EXPECT_TRUE(tk.loop_ended());
  EXPECT_EQ(files(), before) << "nothing is written at the end";

  EXPECT_EQ(s().horizon, 12);
  EXPECT_EQ(s().vert, 12);
  // 12 columns times 12 rows.
  EXPECT_EQ(s().cell_count, 144);
  EXPECT_EQ(s().number_of_tiles, 5);
  // Respect is 1000 per tile kind, as the settings cases check: 5 kinds give 5000.
  EXPECT_EQ(s().respect, 5000);
  EXPECT_EQ(s().score, 0);
  EXPECT_TRUE(s().undostack.empty());
  EXPECT_EQ(s().scan_column, 2);
  EXPECT_EQ(s().player, "Player1");
  EXPECT_EQ(s().version_date, "1.09.10.19");
  // The folder is joined to dir() with a backslash, whatever separator dir() itself uses.
  EXPECT_EQ(s().Tileset, dir() + "\\ts_default");
  EXPECT_EQ(s().kinds.size(), 144u);
  EXPECT_EQ(s().coords.size(), 144u);
  EXPECT_EQ(s().tile_ids.size(), 144u);
  EXPECT_NE(s().splash_bitmap, 0);
  // The demo cursor starts at the main window's own corner, 10,40.
  EXPECT_EQ(s().demo_cursor_x, 10);
  EXPECT_EQ(s().demo_cursor_y, 40);

  EXPECT_EQ(tk.caption(s().main_window), "Crateroo - Player1");
  const tk::creation_record* main = creation_of(tk, s().main_window);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->x, 10);
  EXPECT_EQ(main->y, 40);
  // Width is 46 per column (12 x 46 = 552); height follows the row count as worked out in the
  // settings cases.
  EXPECT_EQ(main->width, 552);
  EXPECT_EQ(main->height, 515);
  EXPECT_EQ(main->styles, (tk::style{tk::WS_SYSMENU, tk::WS_MINIMIZEBOX}));
}

// One settings file and what it should produce: the columns, rows and kinds read, the main
// window's size, and the folder text that is appended to dir().
struct settings_case {
  const char* file;
  int horizon, vert, kinds;
  int width, height;
  const char* folder;
};

class SettingsTest : public GameTest, public ::testing::WithParamInterface<settings_case> {};

TEST_P(SettingsTest, TakenOverFromTheFile) {
  const settings_case& c = GetParam();
  write_file("crconfig.dat", c.file);
  ::testing::internal::CaptureStderr();
  start();
  // A file that is read without trouble writes nothing to stderr, unlike the single line the bad
  // files produce.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(exit_code(), 0);
  EXPECT_EQ(s().horizon, c.horizon);
  EXPECT_EQ(s().vert, c.vert);
  EXPECT_EQ(s().number_of_tiles, c.kinds);
  EXPECT_EQ(s().respect, c.kinds * 1000);
  EXPECT_EQ(s().cell_count, c.horizon * c.vert);
  EXPECT_EQ(s().tile_ids.size(), static_cast<size_t>(c.horizon * c.vert));
  EXPECT_EQ(s().Tileset, dir() + c.folder);
  const tk::creation_record* main = creation_of(tk, s().main_window);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->width, c.width);
  EXPECT_EQ(main->height, c.height);
}

// Every expected width is 46 x columns, and every height fits 40.5 x rows + 350 / rows cut to a
// whole number: 8 rows give 324 + 43.75 = 367.75, so 367, and 1 row gives 390.5, so 390. Numbers
// are cut before use, so 9.99 rows count as 9 and 3.5 kinds as 3. The folder may start with a
// forward slash, a trailing newline is accepted, and 100 by 100 is the largest board in these
// cases.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsTest,
    ::testing::Values(
        settings_case{"{12,12,5,\"\\\\ts_default\"}", 12, 12, 5, 552, 515, "\\ts_default"},
        settings_case{"{10,8,6,\"\\\\ts_default\"}", 10, 8, 6, 460, 367, "\\ts_default"},
        // The fraction of a number is cut off, never rounded.
        settings_case{"{12.9,12,5,\"\\\\ts_default\"}", 12, 12, 5, 552, 515, "\\ts_default"},
        settings_case{"{4,9.99,3.5,\"\\\\ts_default\"}", 4, 9, 3, 184, 403, "\\ts_default"},
        // 350 / 7 is exact; only 40.5 x 7 leaves a fraction: 333.5 gives 333.
        settings_case{"{12,7,5,\"\\\\ts_default\"}", 12, 7, 5, 552, 333, "\\ts_default"},
        settings_case{"{12,10,5,\"\\\\ts_default\"}", 12, 10, 5, 552, 440, "\\ts_default"},
        // Elements after the fourth are ignored.
        settings_case{"{10,8,6,\"\\\\ts_cardboard\",99,{1,2}}", 10, 8, 6, 460, 367,
                      "\\ts_cardboard"},
        settings_case{"{1,1,1,\"/ts_cardboard\"}\n", 1, 1, 1, 46, 390, "/ts_cardboard"},
        settings_case{"{100,100,6,\"\\\\ts_default\"}", 100, 100, 6, 4600, 4053, "\\ts_default"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

class BadSettingsTest : public GameTest, public ::testing::WithParamInterface<const char*> {};

// A file the game cannot make sense of leaves every default in place and says why
// in one line.
TEST_P(BadSettingsTest, DefaultsStandAsAWhole) {
  // Each parameter is the whole content of the settings file.
  write_file("crconfig.dat", GetParam());
  ::testing::internal::CaptureStderr();
  start();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(exit_code(), 0);
  EXPECT_EQ(s().horizon, 12);
  EXPECT_EQ(s().vert, 12);
  EXPECT_EQ(s().number_of_tiles, 5);
  EXPECT_EQ(s().respect, 5000);
  EXPECT_EQ(s().Tileset, dir() + "\\ts_default");
  EXPECT_EQ(s().tile_ids.size(), 144u);
  // rfind with position 0 can only match at the start, so this checks that the message begins with
  // the file name.
  EXPECT_EQ(err.rfind("crconfig.dat: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.back(), '\n');
}

// The rejected values mark the bounds: columns from 1 to 100, rows at least 1 after cutting, and
// kinds from 1 to 6. The folder must be non-empty text that starts with a separator, and a partly
// usable file still leaves all four defaults.
INSTANTIATE_TEST_SUITE_P(Files, BadSettingsTest,
                         ::testing::Values("",                                 // no value at all
                                           "{10,8,6,\"\\\\ts_default\"",       // unfinished
                                           "7",                                // not a list
                                           "\"\\\\ts_default\"",               // a text alone
                                           "{10,8,6}",                         // no folder
                                           "{10,8,\"6\",\"\\\\ts_default\"}",  // kinds a text
                                           "{10,8,6,5}",                       // folder a number
                                           "{10,8,6,{\"\\\\ts_default\"}}",    // folder nested
                                           "{0,8,6,\"\\\\ts_default\"}",       // no column
                                           "{10,0.9,6,\"\\\\ts_default\"}",    // cut to 0 rows
                                           "{101,8,6,\"\\\\ts_default\"}",     // too wide
                                           "{10,-3,6,\"\\\\ts_default\"}",     // negative rows
                                           "{10,8,7,\"\\\\ts_default\"}",      // kind 7 is empty
                                           "{10,8,0,\"\\\\ts_default\"}",      // no kind
                                           "{10,8,6,\"ts_default\"}",          // no separator
                                           "{10,8,6,\"\"}"),                   // empty folder
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(GameTest, TilesColumnByColumnDescribeOneCellEach) {
  // A grid that is not square shows a mix-up of columns and rows.
  write_file("crconfig.dat", "{10,8,6,\"\\\\ts_default\"}");
  // Records the bound of each rand call and returns 1, 2, 3 and so on, wrapping at the bound, so
  // the kinds become predictable: with bound 6, cell k gets (k - 1) % 6 + 1, and cell 7 gets kind
  // 1 again.
  std::vector<int> rand_bounds;
  int drawn = 0;
  rt::set_rand_source([&](int n) {
    rand_bounds.push_back(n);
    return drawn++ % n + 1;
  });
  start();
  ASSERT_EQ(s().tile_ids.size(), 80u);
  // 80 calls, each with bound 6, means one draw per cell and none for anything else at start-up.
  EXPECT_EQ(rand_bounds, std::vector<int>(80, 6)) << "one rand(number_of_tiles) per cell";
  for (int k = 1; k <= 80; ++k) {
    SCOPED_TRACE("cell " + std::to_string(k));
    // Cells run down each column of 8 rows first: cell 9 is column 2, row 1.
    const int column = (k - 1) / 8 + 1, row = (k - 1) % 8 + 1;
    EXPECT_EQ(s().coords[k - 1], std::make_pair(column, row));
    EXPECT_EQ(s().kinds[k - 1], (k - 1) % 6 + 1);
    const tk::creation_record* t = creation_of(tk, s().tile_ids[k - 1]);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->kind, object_kind::BITMAP);
    EXPECT_TRUE(t->extended);
    EXPECT_EQ(t->ex_style, 0);
    EXPECT_EQ(t->parent, s().main_window);
    EXPECT_EQ(t->caption, "");
    // The expected geometry grows with the position, for example column 3, row 2 gives x 95, y 72,
    // width 135 and height 72.
    EXPECT_EQ(t->x, 45 * column - 40);
    EXPECT_EQ(t->y, 36 * row);
    EXPECT_EQ(t->width, 45 * column);
    EXPECT_EQ(t->height, 36 * row);
    // Shown after the splash: the picture of the cell's own kind.
    EXPECT_EQ(tk.picture(s().tile_ids[k - 1]), s().tile_bitmaps[s().kinds[k - 1] - 1]);
  }
  // The tiles are made one after the other, in cell order.
  for (size_t k = 1; k < s().tile_ids.size(); ++k) {
    // Ids that rise in cell order show the tiles were created in that order.
    EXPECT_LT(s().tile_ids[k - 1], s().tile_ids[k]);
  }
}

// Cell 12 is column 1, row 12, so y = 36 x 12 = 432; cell 13 starts column 2 at x = 45 x 2 - 40 =
// 50; cell 144 is at x = 45 x 12 - 40 = 500.
TEST_F(GameTest, CornerTilesOfTheDefaultBoard) {
  start();
  auto at = [&](int cell) {
    const tk::creation_record* t = creation_of(tk, s().tile_ids[cell - 1]);
    return t ? std::make_pair(t->x, t->y) : std::make_pair(-1, -1);
  };
  EXPECT_EQ(at(1), std::make_pair(5, 36));
  EXPECT_EQ(at(12), std::make_pair(5, 432));
  EXPECT_EQ(at(13), std::make_pair(50, 36));
  EXPECT_EQ(at(144), std::make_pair(500, 432));
  // With the real random source, each kind must lie in 1 to number_of_tiles.
  for (int kind : s().kinds) {
    EXPECT_GE(kind, 1);
    EXPECT_LE(kind, 5);
  }
}

// The member pointers name the GameState field that holds each object's id, so one table can check
// both the creation log and the state; a null parent pointer means the expected parent id is 0.
struct expected_object {
  id GameState::*variable;
  object_kind kind;
  const char* caption;
  id GameState::*parent;  // nullptr: no parent
  int x, y, width, height;
  tk::style styles;
};

TEST_F(GameTest, ObjectsCreatedInOrderWithTheirCaptions) {
  start();
  using G = GameState;
  const tk::style popup{tk::WS_POPUP, tk::WS_BORDER};
  const tk::style titled{tk::WS_SYSMENU, tk::WS_MINIMIZEBOX};
  // CENTER stands in the x and y columns for windows that are centred instead of placed.
  const int C = tk::CENTER;
  const object_kind W = object_kind::WINDOW, B = object_kind::BITMAP, M = object_kind::MENU,
                    I = object_kind::MENUITEM;
  const std::vector<expected_object> table{
      {&G::main_window, W, "Crateroo - Player1", nullptr, 10, 40, 552, 515, titled},
      {&G::demo_check, object_kind::CHECKBOX, "Demo", &G::main_window, 370, 5, 50, 15, {}},
      {&G::demo_window, W, "demomode", &G::main_window, 5, 5, 90, 80, popup},
      {&G::demo_picture, B, "", &G::demo_window, 20, 20, 45, 36, {}},
      {&G::theme_window, W, "available tileset themes", &G::main_window, C, C, 240, 200, popup},
      {&G::theme_list, object_kind::SORTEDLIST, "", &G::theme_window, 10, 10, 190, 150, {}},
      {&G::mute_check, object_kind::CHECKBOX, "mute", &G::main_window, 440, 5, 50, 15, {}},
      {&G::splash_window, W, "demomode", &G::main_window, C, C, 440, 270, popup},
      {&G::splash_picture, B, "", &G::splash_window, 10, 10, 430, 260, {}},
      {&G::name_window, W, "New Player Name Entry", &G::main_window, C, C, 440, 100, titled},
      {&G::name_edit, object_kind::EDITTEXT, "Player1", &G::name_window, 10, 10, 380, 30, {}},
      {&G::name_ok, object_kind::BUTTON, "OK", &G::name_window, 395, 10, 30, 30, {}},
      {&G::file_menu, M, "File", &G::main_window, 0, 0, 0, 0, {}},
      {&G::new_item, I, "New", &G::file_menu, 0, 0, 0, 0, {}},
      {&G::save_item, I, "Save", &G::file_menu, 0, 0, 0, 0, {}},
      {&G::load_item, I, "Load", &G::file_menu, 0, 0, 0, 0, {}},
      {&G::quit_item, I, "Quit", &G::file_menu, 0, 0, 0, 0, {}},
      {&G::game_menu, M, "Game", &G::main_window, 0, 0, 0, 0, {}},
      {&G::change_name_item, I, "Change Name", &G::game_menu, 0, 0, 0, 0, {}},
      {&G::undo_item, I, "Undo", &G::game_menu, 0, 0, 0, 0, {}},
      {&G::magic_shuffle_item, I, "Magic Shuffle", &G::game_menu, 0, 0, 0, 0, {}},
      {&G::paycheck_item, I, "Get paycheck", &G::game_menu, 0, 0, 0, 0, {}},
      {&G::tile_options_menu, M, "Tile Options", &G::main_window, 0, 0, 0, 0, {}},
      {&G::select_theme_item, I, "Select tileset theme", &G::tile_options_menu, 0, 0, 0, 0, {}},
      {&G::tiles3_item, I, "3 tiles", &G::tile_options_menu, 0, 0, 0, 0, {}},
      {&G::tiles4_item, I, "4 tiles", &G::tile_options_menu, 0, 0, 0, 0, {}},
      {&G::tiles5_item, I, "5 tiles", &G::tile_options_menu, 0, 0, 0, 0, {}},
      {&G::tiles6_item, I, "6 tiles", &G::tile_options_menu, 0, 0, 0, 0, {}},
      {&G::help_menu, M, "Help", &G::main_window, 0, 0, 0, 0, {}},
      {&G::documentation_item, I, "Documentation", &G::help_menu, 0, 0, 0, 0, {}},
      {&G::about_item, I, "About", &G::help_menu, 0, 0, 0, 0, {}},
  };
  const std::vector<tk::creation_record>& made = tk.creations();
  // The table has 31 rows, so 175 objects in all, with the 144 tiles of the default board last.
  ASSERT_EQ(made.size(), table.size() + 144) << "the objects of the table, then one per cell";
  for (size_t i = 0; i < table.size(); ++i) {
    const expected_object& e = table[i];
    const tk::creation_record& c = made[i];
    SCOPED_TRACE("object " + std::to_string(i + 1) + " \"" + e.caption + "\"");
    // Reads the id held in the field that the member pointer names.
    EXPECT_EQ(c.made, s().*e.variable);
    EXPECT_EQ(c.kind, e.kind);
    EXPECT_EQ(c.caption, e.caption);
    EXPECT_EQ(c.parent, e.parent ? s().*e.parent : 0);
    EXPECT_EQ(c.x, e.x);
    EXPECT_EQ(c.y, e.y);
    EXPECT_EQ(c.width, e.width);
    EXPECT_EQ(c.height, e.height);
    EXPECT_EQ(c.styles, e.styles);
    // Only the tiles are made with the extended call.
    EXPECT_FALSE(c.extended);
  }
  // Everything after the table must be the tiles, in cell order.
  for (size_t i = table.size(); i < made.size(); ++i)
    EXPECT_EQ(made[i].made, s().tile_ids[i - table.size()]);
}

TEST_F(GameTest, MenuBarReadsFileGameTileOptionsHelp) {
  start();
  auto captions_of = [&](const std::vector<id>& ids, object_kind kind) {
    std::vector<std::string> out;
    for (id child : ids) {
      // live gives a record only for objects that still exist, and the kind filter keeps
      // checkboxes and popup windows out of the menu lists.
      const tk::object_record* r = tk.live(child);
      if (r && r->kind == kind) out.push_back(r->caption);
    }
    return out;
  };
  const tk::object_record* main = tk.live(s().main_window);
  ASSERT_NE(main, nullptr);
  EXPECT_THAT(captions_of(main->children, object_kind::MENU),
              ElementsAre("File", "Game", "Tile Options", "Help"));
  auto items = [&](id menu) { return captions_of(tk.live(menu)->children, object_kind::MENUITEM); };
  EXPECT_THAT(items(s().file_menu), ElementsAre("New", "Save", "Load", "Quit"));
  EXPECT_THAT(items(s().game_menu),
              ElementsAre("Change Name", "Undo", "Magic Shuffle", "Get paycheck"));
  EXPECT_THAT(items(s().tile_options_menu),
              ElementsAre("Select tileset theme", "3 tiles", "4 tiles", "5 tiles", "6 tiles"));
  EXPECT_THAT(items(s().help_menu), ElementsAre("Documentation", "About"));
}

TEST_F(GameTest, DrawingAttributesOfTheMainWindow) {
  start();
  const tk::object_record* main = tk.find(s().main_window);
  ASSERT_NE(main, nullptr);
  // These drawing settings are the main window's state after start-up.
  EXPECT_EQ(main->draw.width, 5);
  EXPECT_EQ(main->draw.color, tk::RED);
  EXPECT_EQ(main->draw.background_mode, tk::TRANSPARENT);
  EXPECT_EQ(main->draw.raster_op, tk::R2_NOT);
}

TEST_F(GameTest, PopupsAndDialogStartHidden) {
  // The queued check runs while the splash is up; the lambda given to start runs later, once the
  // splash is gone.
  tk.then([&] {
    // The splash is up and modal; the rest of the program's windows wait.
    EXPECT_TRUE(tk.visible(s().splash_window));
    EXPECT_FALSE(tk.visible(s().main_window));
    EXPECT_FALSE(tk.visible(s().demo_window));
    EXPECT_FALSE(tk.visible(s().theme_window));
    EXPECT_FALSE(tk.visible(s().name_window));
    EXPECT_EQ(tk.picture(s().splash_picture), s().splash_bitmap);
    // No tile has a picture before the first redraw.
    EXPECT_EQ(tk.picture(s().tile_ids[0]), 0);
  });
  // The name field is filled with the current player name even though its dialog is hidden.
  start([&] { EXPECT_EQ(tk.caption(s().name_edit), "Player1"); });
}

// Theme names come from the directory by name alone; the list shows them sorted.
TEST_F(GameTest, ThemesListedByNameAndShownSorted) {
  // A plain file named ts_x still counts as a theme, while tsb_not_a_theme does not; ts_cardboard
  // and ts_default come with the test folder.
  write_file("ts_x", "a plain file");
  write_file("ts_zeta", "");
  write_file("ts_Apple/readme", "a folder");
  write_file("tsb_not_a_theme", "");
  start();
  // The stored order is not checked, only the set, so a sorted copy is compared.
  std::vector<std::string> themes = s().tileset_themes;
  std::sort(themes.begin(), themes.end());
  EXPECT_THAT(themes, ElementsAre("ts_Apple", "ts_cardboard", "ts_default", "ts_x", "ts_zeta"));
  // The sorted list orders by byte value, so the capital in ts_Apple puts it first.
  EXPECT_THAT(tk.items(s().theme_list),
              ElementsAre("ts_Apple", "ts_cardboard", "ts_default", "ts_x", "ts_zeta"));
}

TEST_F(GameTest, NoThemesLeavesTheListEmpty) {
  // Media from elsewhere: the board still starts, just without themes to pick.
  write_file("crconfig.dat", "{12,12,5,\"\\\\media\"}");
  // After this no entry starting with ts_ is left, while the settings file still points at the
  // renamed media.
  std::filesystem::rename(dir() + "/ts_default", dir() + "/media");
  std::filesystem::remove_all(dir() + "/ts_cardboard");
  start();
  EXPECT_TRUE(s().tileset_themes.empty());
  EXPECT_TRUE(tk.items(s().theme_list).empty());
  EXPECT_EQ(s().Tileset, dir() + "\\media");
  // No warnings means every picture loaded from the media folder.
  EXPECT_TRUE(tk.warnings().empty());
}

TEST_F(GameTest, ProgramIconOnMainWindowAndNameDialog) {
  start();
  // With no crateroo.exe in the folder, neither window gets an icon.
  EXPECT_EQ(tk.icon(s().main_window), 0) << "no crateroo.exe here";
  EXPECT_EQ(tk.icon(s().name_window), 0);
}

TEST_F(GameTest, ProgramIconFromTheProgramFile) {
  // The program file is given a tile picture's bytes; with it present, both windows get an icon.
  write_file("crateroo.exe", read_file("ts_default/tile1a.bmp"));
  start();
  EXPECT_NE(tk.icon(s().main_window), 0);
  EXPECT_NE(tk.icon(s().name_window), 0);
}

TEST_F(GameTest, ClosingTheMainWindowEndsWithExitCodeZero) {
  const std::vector<std::string> before = files();
  tk.then([&] {
    // While the splash is modal the close request returns false and the game keeps running.
    EXPECT_FALSE(tk.close_window(s().main_window)) << "refused while the splash is modal";
  });
  start([&] { EXPECT_TRUE(tk.close_window(s().main_window)); });
  EXPECT_TRUE(tk.main_window_gone());
  EXPECT_EQ(exit_code(), 0);
  // A normal close carries no fatal message.
  EXPECT_EQ(ended()->fatal_message, "");
  // Closing writes no file, just like ending in the default test.
  EXPECT_EQ(files(), before);
}

// The main window's Paint handler is the display: an exposed window gets its status
// line drawn once, with no Paint nested in it.
TEST_F(GameTest, PaintOfTheMainWindowRedraws) {
  start([&] {
    auto texts_drawn = [&] {
      // Counts only text steps, so lines or pictures drawn on a Paint do not affect the
      // difference.
      const auto& history = tk.drawing_history(s().main_window);
      return std::count_if(history.begin(), history.end(), [](const tk::drawing_step& step) {
        return step.kind == tk::drawing_step::what::text;
      });
    };
    const auto before = texts_drawn();
    // Exposes the whole 552 by 515 client area of the default window.
    EXPECT_TRUE(tk.expose(s().main_window, 0, 0, 552, 515));
    // One status line is four texts; a Paint nested inside this one would have drawn them twice,
    // giving 8.
    EXPECT_EQ(texts_drawn() - before, 4);
    EXPECT_EQ(status_texts().size(), 4u);
  });
}

}  // namespace
}  // namespace crateroo::game
