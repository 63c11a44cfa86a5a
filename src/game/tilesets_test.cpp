// Tileset themes: the default names, description files good and bad, and switching
// themes while playing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "game/game_testing.h"

namespace crateroo::game {
namespace {

using ::testing::ElementsAre;
using testing::GameTest;

const std::vector<std::string> DEFAULT_PICTURES{"tile1a.bmp", "tile2a.bmp", "tile3a.bmp",
                                                "tile4a.bmp", "tile5a.bmp", "tile6a.bmp",
                                                "tile7a.bmp"};
const std::vector<std::string> DEFAULT_SOUNDS{"bbap.wav", "nah.wav", "undo.wav", "zang.wav",
                                              "ringin.wav"};

std::vector<std::string> in_folder(const std::string& folder,
                                   const std::vector<std::string>& names) {
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back(folder + "\\" + name);
  return paths;
}

std::vector<std::string> loaded_pictures(const tk::HeadlessToolkit& tk, const GameState& s) {
  std::vector<std::string> paths;
  for (int handle : s.tile_bitmaps) paths.push_back(tk.bitmap_path(handle));
  return paths;
}

TEST_F(GameTest, FolderWithoutDescriptionUsesTheDefaultNames) {
  start();
  const std::string folder = dir() + "\\ts_default";
  EXPECT_EQ(loaded_pictures(tk, s()), in_folder(folder, DEFAULT_PICTURES));
  EXPECT_EQ(s().sound_files, in_folder(folder, DEFAULT_SOUNDS));
  for (int handle : s().tile_bitmaps) EXPECT_NE(handle, 0);
  EXPECT_TRUE(tk.warnings().empty());
}

// A theme folder "ts_test" holding the default files and copies of them named
// a1.bmp .. a8.bmp, chosen by the settings file; its description is the case's.
class DescriptionTest : public GameTest {
 protected:
  void SetUp() override {
    for (int k = 1; k <= 7; ++k) {
      const std::string picture = read_file("ts_default/tile" + std::to_string(k) + "a.bmp");
      write_file("ts_test/tile" + std::to_string(k) + "a.bmp", picture);
      write_file("ts_test/a" + std::to_string(k) + ".bmp", picture);
    }
    write_file("ts_test/a8.bmp", read_file("ts_default/tile1a.bmp"));
    write_file("crconfig.dat", "{12,12,5,\"\\\\ts_test\"}");
  }
  std::string folder() const { return dir() + "\\ts_test"; }
};

const char* const SEVEN =
    "{\"a1.bmp\",\"a2.bmp\",\"a3.bmp\",\"a4.bmp\",\"a5.bmp\",\"a6.bmp\",\"a7.bmp\"}";
const char* const FIVE = "{\"s1.wav\",\"s2.wav\",\"s3.wav\",\"s4.wav\",\"s5.wav\"}";
const std::vector<std::string> A_NAMES{"a1.bmp", "a2.bmp", "a3.bmp", "a4.bmp",
                                       "a5.bmp", "a6.bmp", "a7.bmp"};
const std::vector<std::string> S_NAMES{"s1.wav", "s2.wav", "s3.wav", "s4.wav", "s5.wav"};

struct description_case {
  const char* name;
  std::string text;
  std::vector<std::string> pictures;
  std::vector<std::string> sounds;
};

class GoodDescriptionTest : public DescriptionTest,
                            public ::testing::WithParamInterface<description_case> {};

TEST_P(GoodDescriptionTest, LoadsTheNamedMedia) {
  write_file("ts_test/media_config.dat", GetParam().text);
  ::testing::internal::CaptureStderr();
  start();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(loaded_pictures(tk, s()), in_folder(folder(), GetParam().pictures));
  EXPECT_EQ(s().sound_files, in_folder(folder(), GetParam().sounds));
  for (int handle : s().tile_bitmaps) EXPECT_NE(handle, 0);
  EXPECT_TRUE(tk.warnings().empty());
}

std::string two(const std::string& first, const std::string& second, const char* between = "\n") {
  return first + between + second + "\n";
}

std::vector<std::string> with(std::vector<std::string> names, std::vector<std::string> more) {
  names.insert(names.end(), more.begin(), more.end());
  return names;
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, GoodDescriptionTest,
    ::testing::Values(
        // Element 1 is never read, whatever it holds.
        description_case{"NumberFirst",
                         two(std::string("{1,") + SEVEN + "}", std::string("{2,") + FIVE + "}"),
                         A_NAMES, S_NAMES},
        description_case{"TextFirstAndExtraElement",
                         two(std::string("{\"pictures\",") + SEVEN + "}",
                             std::string("{\"sounds\",") + FIVE + ",\"more\"}"),
                         A_NAMES, S_NAMES},
        description_case{"EmptyListFirst",
                         two(std::string("{{},") + SEVEN + "}", std::string("{{},") + FIVE + "}"),
                         A_NAMES, S_NAMES},
        // Lines that end in carriage return and line feed, and one blank between.
        description_case{
            "CarriageReturns",
            two(std::string("{0,") + SEVEN + "}", std::string("{0,") + FIVE + "}", "\r\n"), A_NAMES,
            S_NAMES},
        description_case{
            "BlankBetween",
            two(std::string("{0,") + SEVEN + "}", std::string("{0,") + FIVE + "}", " "), A_NAMES,
            S_NAMES},
        // Every picture listed is loaded, also past the seventh.
        description_case{"EightPictures",
                         two("{0,{\"a1.bmp\",\"a2.bmp\",\"a3.bmp\",\"a4.bmp\",\"a5.bmp\","
                             "\"a6.bmp\",\"a7.bmp\",\"a8.bmp\"}}",
                             std::string("{0,") + FIVE + "}"),
                         with(A_NAMES, {"a8.bmp"}), S_NAMES},
        // Short lists get the default names of the missing entries.
        description_case{
            "ShortLists",
            two("{0,{\"a1.bmp\",\"a2.bmp\",\"a3.bmp\",\"a4.bmp\",\"a5.bmp\"}}",
                "{0,{\"s1.wav\",\"s2.wav\",\"s3.wav\"}}"),
            {"a1.bmp", "a2.bmp", "a3.bmp", "a4.bmp", "a5.bmp", "tile6a.bmp", "tile7a.bmp"},
            {"s1.wav", "s2.wav", "s3.wav", "zang.wav", "ringin.wav"}},
        description_case{"EmptyLists", two("{0,{}}", "{0,{}}"), DEFAULT_PICTURES, DEFAULT_SOUNDS}),
    [](const auto& info) { return std::string(info.param.name); });

class BadDescriptionTest : public DescriptionTest,
                           public ::testing::WithParamInterface<std::string> {};

// A description the game cannot use: the folder's default names, and one line that
// names the file.
TEST_P(BadDescriptionTest, FallsBackToTheDefaultNames) {
  write_file("ts_test/media_config.dat", GetParam());
  ::testing::internal::CaptureStderr();
  start();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(exit_code(), 0);
  EXPECT_EQ(loaded_pictures(tk, s()), in_folder(folder(), DEFAULT_PICTURES));
  EXPECT_EQ(s().sound_files, in_folder(folder(), DEFAULT_SOUNDS));
  EXPECT_EQ(err.rfind(folder() + "\\media_config.dat: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, BadDescriptionTest,
    ::testing::Values(
        "",                                                                    // empty file
        std::string("{0,") + SEVEN + "}",                                      // no sound value
        std::string("{0,") + SEVEN,                                            // unfinished
        two("5", std::string("{0,") + FIVE + "}"),                             // a number
        two(std::string("{") + SEVEN + "}", std::string("{0,") + FIVE + "}"),  // one element
        two("{0,\"a1.bmp\"}", std::string("{0,") + FIVE + "}"),                // names as one text
        two("{0,{\"a1.bmp\",3}}", std::string("{0,") + FIVE + "}"),            // a number as a name
        two(std::string("{0,") + SEVEN + "}", "{0,{{\"s1.wav\"}}}"),           // a nested name
        // With nothing between the values, the "{" of the second is lost and a
        // number is read in its place.
        two(std::string("{0,") + SEVEN + "}", std::string("{0,") + FIVE + "}", "")),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(DescriptionTest, DescriptionThatCannotBeRead) {
  // A folder of that name is listed as present but holds nothing to read.
  write_file("ts_test/media_config.dat/inside", "");
  ::testing::internal::CaptureStderr();
  start();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(loaded_pictures(tk, s()), in_folder(folder(), DEFAULT_PICTURES));
  EXPECT_EQ(s().sound_files, in_folder(folder(), DEFAULT_SOUNDS));
  EXPECT_EQ(err.rfind(folder() + "\\media_config.dat: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(GameTest, SwitchingThemesGivesEveryTileItsNewPicture) {
  start([&] {
    const std::vector<int> old_bitmaps = s().tile_bitmaps;
    EXPECT_TRUE(tk.click(s().select_theme_item));
    EXPECT_TRUE(tk.visible(s().theme_window));
    // Not modal: the board and the menus still take the player's mouse.
    EXPECT_FALSE(tk.is_modal(s().theme_window));
    EXPECT_TRUE(tk.mouse(tile(1, 1), tk::WM_MOUSEMOVE));
    EXPECT_TRUE(tk.click(s().mute_check));
    EXPECT_TRUE(tk.click(s().mute_check));
    EXPECT_TRUE(tk.visible(s().theme_window));
    EXPECT_TRUE(tk.choose_item(s().theme_list, "ts_cardboard"));
    EXPECT_FALSE(tk.visible(s().theme_window));

    const std::string folder = dir() + "\\ts_cardboard";
    EXPECT_EQ(s().Tileset, folder);
    EXPECT_EQ(loaded_pictures(tk, s()),
              in_folder(folder, {"box_red.bmp", "box_blue.bmp", "box_green.bmp", "box_yellow.bmp",
                                 "box_purple.bmp", "box_orange.bmp", "rack_empty.bmp"}));
    EXPECT_EQ(s().sound_files, in_folder(folder, {"box_drop.wav", "box_nope.wav", "box_back.wav",
                                                  "box_shuffle.wav", "box_squeeze.wav"}));
    for (size_t i = 0; i < s().tile_ids.size(); ++i) {
      const int shown = tk.picture(s().tile_ids[i]);
      EXPECT_EQ(shown, s().tile_bitmaps[s().kinds[i] - 1]) << "cell " << i + 1;
      EXPECT_NE(shown, old_bitmaps[s().kinds[i] - 1]) << "cell " << i + 1;
    }
    EXPECT_EQ(status_texts().size(), 4u);

    // Picking the same theme again loads its pictures again.
    EXPECT_TRUE(tk.click(s().select_theme_item));
    EXPECT_TRUE(tk.choose_item(s().theme_list, "ts_default"));
    EXPECT_EQ(loaded_pictures(tk, s()), in_folder(dir() + "\\ts_default", DEFAULT_PICTURES));
    EXPECT_NE(s().tile_bitmaps, old_bitmaps);
  });
  EXPECT_TRUE(tk.failures().empty());
}

// The theme folder is found from where the program stands when the theme is picked,
// not from where it started.
TEST_F(GameTest, ThemeIsLookedUpInTheCurrentDirectoryOfTheMoment) {
  namespace fs = std::filesystem;
  fs::create_directories(dir() + "/elsewhere");
  fs::copy(dir() + "/ts_cardboard", dir() + "/elsewhere/ts_cardboard", fs::copy_options::recursive);
  start([&] {
    fs::current_path(dir() + "/elsewhere");
    EXPECT_TRUE(tk.click(s().select_theme_item));
    EXPECT_TRUE(tk.choose_item(s().theme_list, "ts_cardboard"));
    fs::current_path(dir());
    const std::string folder = dir() + "/elsewhere\\ts_cardboard";
    EXPECT_EQ(s().Tileset, folder);
    EXPECT_EQ(tk.bitmap_path(s().tile_bitmaps[0]), folder + "\\box_red.bmp");
    for (int handle : s().tile_bitmaps) EXPECT_NE(handle, 0);
    EXPECT_TRUE(tk.warnings().empty());
  });
}

// The folder is looked up from the current directory at the moment of the change; a
// folder that is not there gives seven failed pictures and the tiles stay as they were.
TEST_F(GameTest, ThemeFolderGoneLeavesTheTilesAsTheyWere) {
  start([&] {
    const int shown = tk.picture(tile(1, 1));
    std::filesystem::remove_all(dir() + "/ts_cardboard");
    EXPECT_TRUE(tk.click(s().select_theme_item));
    EXPECT_TRUE(tk.choose_item(s().theme_list, "ts_cardboard"));
    EXPECT_EQ(s().tile_bitmaps, std::vector<int>(7, 0));
    EXPECT_EQ(tk.warnings().size(), 7u);
    EXPECT_EQ(tk.picture(tile(1, 1)), shown);
    EXPECT_EQ(s().sound_files, in_folder(dir() + "\\ts_cardboard", DEFAULT_SOUNDS));
  });
}

}  // namespace
}  // namespace crateroo::game
