// The splash, the name dialog, About, the help page and Quit, as the player meets them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "game/game_testing.h"

namespace crateroo::game {
namespace {

using ::testing::ElementsAre;
using testing::GameTest;

// True if any recorded timer start matches this window, timer number and interval exactly; the
// timer need not still be running.
bool timer_started(const tk::HeadlessToolkit& tk, id window, int timer, int ms) {
  for (const auto& t : tk.timer_starts()) {
    if (t == std::make_tuple(window, timer, ms)) return true;
  }
  return false;
}

// The whole About text, with name_line placed between the header lines and the disclaimer; callers
// pass the name-and-grid sentence with its two line breaks.
std::string about_text(const std::string& name_line) {
  return "Crateroo - Version/date: 1.09.10.19\n"
         "Made for Linux by the Crateroo developers\n"
         "Using C++20, Qt 6 Widgets and Qt Multimedia \n\n" +
         name_line +
         "Disclaimer: The Acme Novelty company assumes no liabilty\n"
         ", expressed or implied, for any injuries sustained while\n"
         " operating Acme Novelty warehouse equipment, or caused by\n"
         " falling crates. Acme acknowledges in part that some crates\n"
         " of plastic spiders may in fact contain actual deadly spiders\n"
         " ,but fully denies any liability for said product.\n\n"
         "Stack them, match them, clear the floor.\n"
         "Mind the foreman, and thanks for playing!\n";
}

// While the splash is up, the main window is hidden and nothing else takes a click.
void expect_splash_up(const GameState& s, tk::HeadlessToolkit& tk) {
  EXPECT_FALSE(tk.visible(s.main_window));
  EXPECT_TRUE(tk.visible(s.splash_window));
  // A loaded bitmap has a nonzero handle, and that same handle is the splash picture's.
  EXPECT_NE(s.splash_bitmap, 0);
  EXPECT_EQ(tk.picture(s.splash_picture), s.splash_bitmap);
  // ASSERT so that sounds()[0] is never read from an empty list.
  ASSERT_FALSE(tk.sounds().empty());
  EXPECT_EQ(tk.sounds()[0].file, "WAVE3.wav");
  EXPECT_TRUE(timer_started(tk, s.splash_window, 1, 7000));
  // Both refusals show the splash is modal: neither a menu click nor a close of the main window
  // gets through.
  EXPECT_FALSE(tk.click(s.about_item)) << "the splash is modal";
  EXPECT_FALSE(tk.close_window(s.main_window)) << "the splash is modal";
}

// Once the splash has gone the board shows and the name dialog waits, modal.
void expect_splash_gone(const GameState& s, tk::HeadlessToolkit& tk) {
  EXPECT_TRUE(tk.destroyed(s.splash_window));
  EXPECT_TRUE(tk.destroyed(s.splash_picture));
  EXPECT_TRUE(tk.visible(s.main_window));
  EXPECT_TRUE(tk.visible(s.name_window));
  // Tile 0 showing the picture of its kind proves the redraw ran; kinds are 1-based, hence the
  // minus one.
  EXPECT_EQ(tk.picture(s.tile_ids[0]), s.tile_bitmaps[s.kinds[0] - 1]) << "the board is drawn";
  // Destroying the splash took its timer and click handlers with it, so both are refused.
  EXPECT_FALSE(tk.fire_timer(s.splash_window, 1)) << "the splash timer must not fire again";
  EXPECT_FALSE(tk.click(s.splash_picture));
  EXPECT_FALSE(tk.click(s.about_item)) << "the name dialog is modal";
  // The name field comes up with the default name.
  EXPECT_EQ(tk.getControlText(s.name_edit), "Player1");
}

TEST_F(GameTest, SplashClosesAtOnceOnAClick) {
  tk.then([&] {
      expect_splash_up(s(), tk);
      ASSERT_TRUE(tk.click(s().splash_picture));
    }).then([&] {
    expect_splash_gone(s(), tk);
    // "OK" with an empty name.
    ASSERT_TRUE(tk.type_text(s().name_edit, ""));
    ASSERT_TRUE(tk.click(s().name_ok));
    EXPECT_FALSE(tk.visible(s().name_window));
    EXPECT_EQ(s().player, "");
    EXPECT_EQ(tk.caption(s().main_window), "Crateroo - ");
  });
  run();
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(GameTest, SplashClosesAfterItsTimer) {
  tk.then([&] {
      expect_splash_up(s(), tk);
      // Firing timer 1 takes the same path as the click and leaves the same state.
      ASSERT_TRUE(tk.fire_timer(s().splash_window, 1));
    }).then([&] { expect_splash_gone(s(), tk); });
  run();
  EXPECT_EQ(exit_code(), 0);
}

// Without its picture the splash warns once, shows nothing, and start-up goes on.
TEST_F(GameTest, StartUpWithoutTheSplashPicture) {
  // Without the file the bitmap handle stays 0, yet the splash window still opens and still takes
  // the click.
  remove_file("crsplash.bmp");
  tk.then([&] {
      EXPECT_THAT(tk.warnings(), ElementsAre("Cannot load the picture \"crsplash.bmp\"."));
      EXPECT_EQ(s().splash_bitmap, 0);
      EXPECT_TRUE(tk.visible(s().splash_window));
      EXPECT_EQ(tk.picture(s().splash_picture), 0);
      ASSERT_TRUE(tk.click(s().splash_picture));
    }).then([&] {
    expect_splash_gone(s(), tk);
    ASSERT_TRUE(tk.click(s().name_ok));
    EXPECT_EQ(tk.caption(s().main_window), "Crateroo - Player1");
    // Still one warning: closing the splash and naming the player add none.
    EXPECT_EQ(tk.warnings().size(), 1u);
  });
  run();
  // Every queued step ran, so no step was skipped by an early end.
  EXPECT_EQ(tk.steps_left(), 0u);
  EXPECT_EQ(exit_code(), 0);
}

// What the main window's paints saw while the splash closed and while a name was taken.
struct window_moment {
  // One snapshot per paint of the main window, taken inside its Paint handler.
  bool main_visible, splash_visible, splash_destroyed, splash_timer, name_visible;
  std::string caption;
};

TEST_F(GameTest, BoardIsDrawnOnceTheSplashIsClosedAndBeforeTheNameDialog) {
  std::vector<window_moment> paints;
  auto watch = [&] {
    // Attached inside the first step, after start-up, so only paints from the click on are
    // recorded.
    tk.attachEventHandler(s().main_window, tk::event::Paint, [&](id, tk::event, const tk::params&) {
      paints.push_back({tk.visible(s().main_window), tk.visible(s().splash_window),
                        tk.destroyed(s().splash_window), tk.timer_running(s().splash_window, 1),
                        tk.visible(s().name_window), tk.caption(s().main_window)});
    });
  };
  tk.then([&] {
      watch();
      ASSERT_TRUE(tk.click(s().splash_picture));
      // Every paint during the splash's close must see the main window shown, the splash hidden
      // but not destroyed, its timer stopped and the name dialog not yet open.
      ASSERT_FALSE(paints.empty());
      for (const window_moment& p : paints) {
        EXPECT_TRUE(p.main_visible);
        EXPECT_FALSE(p.splash_visible);
        EXPECT_FALSE(p.splash_destroyed);
        EXPECT_FALSE(p.splash_timer);
        EXPECT_FALSE(p.name_visible);
      }
    }).then([&] {
    paints.clear();  // the window system's own paint of the window that reappeared
    ASSERT_TRUE(tk.type_text(s().name_edit, "Ann"));
    ASSERT_TRUE(tk.click(s().name_ok));
    ASSERT_FALSE(paints.empty());
    // The caption is set before the redraw, and the dialog goes after it.
    EXPECT_EQ(paints[0].caption, "Crateroo - Ann");
    EXPECT_TRUE(paints[0].name_visible);
  });
  run();
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(GameTest, NameWithPercentStandsUnchangedInCaptionAndAbout) {
  // Each % sequence here would be taken as a conversion if the name were passed as a format.
  const std::string name = "100%s %d%%";
  tk.then([&] { ASSERT_TRUE(tk.click(s().splash_picture)); })
      .then([&] {
        ASSERT_TRUE(tk.type_text(s().name_edit, name));
        ASSERT_TRUE(tk.click(s().name_ok));
        EXPECT_EQ(s().player, name);
        EXPECT_EQ(tk.caption(s().main_window), "Crateroo - " + name);
        ASSERT_TRUE(tk.click(s().about_item));
      })
      .then_message_box({.text = about_text(name + " is now playing a 12x12x5 game\n\n"),
                         .title = "About",
                         .style = tk::MB_ICONQUESTION,
                         .button = tk::IDOK});
  run();
  EXPECT_EQ(tk.message_boxes().size(), 1u);
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(GameTest, AboutTellsTheGrid) {
  // Settings of 10 by 8 with 6 kinds, which About writes back as 10x8x6.
  write_file("crconfig.dat", R"({10,8,6,"\\ts_default"})");
  past_splash_and_name();
  tk.then([&] { ASSERT_TRUE(tk.click(s().about_item)); })
      .then_message_box({.text = about_text("Player1 is now playing a 10x8x6 game\n\n"),
                         .title = "About",
                         .style = tk::MB_ICONQUESTION,
                         .button = tk::IDOK});
  run();
  EXPECT_EQ(tk.message_boxes().size(), 1u);
}

TEST_F(GameTest, ClosingTheNameDialogKeepsTheNameAndChangeNameShowsTheLastText) {
  tk.then([&] { ASSERT_TRUE(tk.click(s().splash_picture)); }).then([&] {
    ASSERT_TRUE(tk.type_text(s().name_edit, "Bob"));
    // Closing the dialog by its frame does not take the typed text, so Bob is not accepted.
    ASSERT_TRUE(tk.close_window(s().name_window));
    EXPECT_FALSE(tk.visible(s().name_window));
    EXPECT_EQ(s().player, "Player1");
    EXPECT_EQ(tk.caption(s().main_window), "Crateroo - Player1");

    ASSERT_TRUE(tk.click(s().change_name_item));
    EXPECT_TRUE(tk.visible(s().name_window));
    // The edit field keeps the last text typed, even though it was never accepted.
    EXPECT_EQ(tk.getControlText(s().name_edit), "Bob");
    EXPECT_FALSE(tk.click(s().about_item)) << "the name dialog is modal";
    ASSERT_TRUE(tk.click(s().name_ok));
    EXPECT_EQ(s().player, "Bob");
    EXPECT_EQ(tk.caption(s().main_window), "Crateroo - Bob");
  });
  run();
}

TEST_F(GameTest, DocumentationOpensTheHelpPage) {
  start([&] {
    ASSERT_TRUE(tk.click(s().documentation_item));
    ASSERT_EQ(tk.shell_opened().size(), 1u);
    EXPECT_EQ(tk.shell_opened()[0].first, "open");
    const std::string& file = tk.shell_opened()[0].second;
    // Only the part after the last slash is compared, so the directory of the page does not
    // matter.
    EXPECT_EQ(file.substr(file.rfind('/') + 1), "crateroo.htm");
  });
}

TEST_F(GameTest, QuitEmptiesTheListsClosesTheWindowAndWritesNothing) {
  const std::vector<std::string> before = files();
  start([&] {
    // A right-click on a tile puts an entry on the undo stack, so the check below shows that Quit
    // empties it.
    ASSERT_TRUE(tk.mouse(tile(1, 1), tk::WM_RBUTTONDOWN));  // something on the undo stack
    ASSERT_FALSE(s().undostack.empty());
    ASSERT_TRUE(tk.click(s().quit_item));
    EXPECT_TRUE(s().kinds.empty());
    EXPECT_TRUE(s().coords.empty());
    EXPECT_TRUE(s().tile_ids.empty());
    EXPECT_TRUE(s().undostack.empty());
    EXPECT_TRUE(tk.destroyed(s().main_window));
  });
  EXPECT_TRUE(tk.loop_ended());
  EXPECT_EQ(exit_code(), 0);
  // The files in the directory are the same before and after: Quit writes nothing.
  EXPECT_EQ(files(), before);
}

}  // namespace
}  // namespace crateroo::game
