// The board display: the cleared share, the tile pictures and the status line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "game/game_testing.h"

namespace crateroo::game {
namespace {

using ::testing::ElementsAre;
using testing::GameTest;

// Puts e empty cells at the start of the board, crates everywhere else, and `undo`
// entries on the undo stack.
void set_board(GameState& s, int empty, int undo) {
  for (int k = 0; k < s.cell_count; ++k) s.kinds[k] = k < empty ? EMPTY_CELL : 1 + k % 2;
  s.undostack.assign(undo, undo_entry{s.kinds, 0});
}

TEST_F(GameTest, StatusLineOfAFreshGame) {
  start([&] {
    EXPECT_EQ(s().percent, 0.0);
    EXPECT_THAT(status_texts(), ElementsAre("score :         0   %:00", "respect : 5000",
                                            "move stack :   0", "tiles : 5"));
    std::map<std::string, std::pair<int, int>> at;
    for (const tk::drawn_text& t : tk.texts(s().main_window)) at[t.text] = {t.x, t.y};
    EXPECT_EQ(at["score :         0   %:00"], std::make_pair(15, 5));
    EXPECT_EQ(at["respect : 5000"], std::make_pair(140, 5));
    EXPECT_EQ(at["move stack :   0"], std::make_pair(220, 5));
    EXPECT_EQ(at["tiles : 5"], std::make_pair(320, 5));
    for (const tk::drawn_text& t : tk.texts(s().main_window)) {
      EXPECT_EQ(t.attributes.color, tk::RED);
      EXPECT_EQ(t.attributes.background_mode, tk::TRANSPARENT);
    }
  });
}

struct share_case {
  const char* settings;  // nullptr: the default 12 x 12 board
  int empty;
  int undo;
  double percent;
  const char* score_text;
};

class ShareTest : public GameTest, public ::testing::WithParamInterface<share_case> {};

TEST_P(ShareTest, ClearedShareAndItsText) {
  const share_case& c = GetParam();
  if (c.settings) write_file("crconfig.dat", c.settings);
  start([&] {
    set_board(s(), c.empty, c.undo);
    game.redraw(0, tk::event::Paint, {});
    EXPECT_EQ(s().percent, c.percent);
    ASSERT_FALSE(status_texts().empty());
    EXPECT_EQ(status_texts()[0], c.score_text);
  });
}

INSTANTIATE_TEST_SUITE_P(Boards, ShareTest,
                         ::testing::Values(
                             // Nothing counts before the first move, whatever the board.
                             share_case{nullptr, 0, 0, 0.0, "score :         0   %:00"},
                             share_case{nullptr, 144, 0, 0.0, "score :         0   %:00"},
                             share_case{nullptr, 50, 0, 0.0, "score :         0   %:00"},
                             // One empty cell counts as none; a group of two shows 0.69... as 00.
                             share_case{nullptr, 1, 1, 0.0, "score :         0   %:00"},
                             share_case{nullptr, 2, 1, 1.0 / 144, "score :         0   %:00"},
                             // 42/144 x 100 = 29.16...: cut, not rounded.
                             share_case{nullptr, 43, 3, 42.0 / 144, "score :         0   %:29"},
                             // A cleared board counts one cell short of all.
                             share_case{nullptr, 144, 1, 143.0 / 144, "score :         0   %:99"},
                             // A full board after a squeeze counts as all cleared.
                             share_case{nullptr, 0, 1, 1.0, "score :         0   %:100"},
                             // 29/100 x 100 is 28.999999999999996 in double precision.
                             share_case{"{10,10,5,\"\\\\ts_default\"}", 30, 2, 0.29,
                                        "score :         0   %:28"}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// The strip under the status texts, and nothing else, is erased before they are written:
// the texts are drawn without a background, so the erase is what clears the old ones.
TEST_F(GameTest, StatusStripIsErasedBeforeTheTexts) {
  start([&] {
    const std::vector<tk::drawing_step>& history = tk.drawing_history(s().main_window);
    const size_t before = history.size();
    game.redraw(0, tk::event{}, {});
    bool erased = false;
    for (size_t i = before; i < history.size(); ++i) {
      const tk::drawing_step& step = history[i];
      if (step.kind == tk::drawing_step::what::erase) {
        EXPECT_EQ(std::make_tuple(step.x1, step.y1, step.x2, step.y2),
                  std::make_tuple(10, 1, 370, 20));
        erased = true;
      } else {
        EXPECT_TRUE(erased) << "\"" << step.text << "\" drawn before the strip was erased";
      }
    }
    EXPECT_TRUE(erased);
  });
}

TEST_F(GameTest, WideValuesAreWrittenInFull) {
  start([&] {
    s().score = 1234567890;
    s().respect = 123456;
    s().number_of_tiles = 6;
    s().undostack.assign(10000, undo_entry{});
    game.redraw(0, tk::event::Paint, {});
    EXPECT_THAT(status_texts(), ElementsAre("score :1234567890   %:100", "respect :123456",
                                            "move stack :10000", "tiles : 6"));
    s().score = -42;
    s().respect = -250;
    s().undostack.clear();
    game.redraw(0, tk::event::Paint, {});
    // The strip is erased first, so nothing of the longer texts is left.
    EXPECT_THAT(status_texts(), ElementsAre("score :       -42   %:00", "respect : -250",
                                            "move stack :   0", "tiles : 6"));
  });
}

TEST_F(GameTest, EveryTileShowsThePictureOfItsKind) {
  start([&] {
    s().kinds[0] = EMPTY_CELL;
    s().kinds[143] = 3;
    game.redraw(0, tk::event::Paint, {});
    for (size_t i = 0; i < s().tile_ids.size(); ++i) {
      EXPECT_EQ(tk.picture(s().tile_ids[i]), s().tile_bitmaps[s().kinds[i] - 1])
          << "cell " << i + 1;
    }
    EXPECT_EQ(tk.bitmap_path(tk.picture(tile(1, 1))), dir() + "\\ts_default\\tile7a.bmp");
    EXPECT_EQ(tk.bitmap_path(tk.picture(tile(12, 12))), dir() + "\\ts_default\\tile3a.bmp");

    // A picture that failed to load leaves the tile as it was.
    const int before = tk.picture(tile(1, 2));
    s().tile_bitmaps[EMPTY_CELL - 1] = 0;
    s().kinds[1] = EMPTY_CELL;
    game.redraw(0, tk::event::Paint, {});
    EXPECT_EQ(tk.picture(tile(1, 2)), before);
  });
}

}  // namespace
}  // namespace crateroo::game
