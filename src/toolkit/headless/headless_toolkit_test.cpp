/*
 * Tests of the headless toolkit: drawing records, scripted steps, message boxes and dialogs,
 * timers, sounds, creations, edit fields, and BMP loading from files. The fixture builds a main
 * window with a menu, a menu item and a picture control, and collects reported failures in a
 * vector instead of failing at once. Steps queued with then() and the then_* answers are consumed
 * in order, by WinMain or by the box or dialog they answer. File tests use TempDirectory, so
 * relative names land in a fresh folder. BMP bytes are assembled in memory by bmp() and le() and
 * written with write_file.
 */
#include "toolkit/headless/headless_toolkit.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace crateroo::tk {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A fresh folder made the current directory for the test, and the old one put back.
class TempDirectory {
 public:
  // previous_ is filled before the constructor body changes the current directory, so the
  // destructor can put back the directory the test started in.
  TempDirectory() : previous_(fs::current_path()) {
    // mkdtemp replaces the trailing six X characters in place, so it needs the writable buffer
    // that std::string::data() gives; the returned pointer names the created folder.
    std::string pattern = (fs::temp_directory_path() / "headless_XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    fs::current_path(path_);
  }
  // The old directory is restored before the removal, so the process is not left inside a folder
  // that no longer exists.
  ~TempDirectory() {
    fs::current_path(previous_);
    // The error_code overload of remove_all keeps a failed removal from throwing out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path previous_;
  fs::path path_;
};

// Binary mode writes the bytes untranslated, and the default open mode truncates, so rewriting a
// file replaces its whole content.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Gives the n low bytes of v, least significant first: le(0x00112233, 4) is 33 22 11 00. A
// negative width or height cast to uint32_t gives its two's complement bytes, so -2 becomes FE FF
// FF FF.
std::string le(uint32_t v, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// A BMP file with a 40-byte info header; rows as stored (bottom row first unless
// the height is negative), padding included.
std::string bmp(int width, int height, int bits, const std::string& palette,
                const std::string& rows, uint32_t compression = 0) {
  // Fields in order: header size 40, width, height, one plane, bit count, compression, image size
  // taken from rows, two zero resolutions, colours used as palette bytes over 4, and zero
  // important colours; 4+4+4+2+2+4×6 = 40 bytes.
  std::string info = le(40, 4) + le(static_cast<uint32_t>(width), 4) +
                     le(static_cast<uint32_t>(height), 4) + le(1, 2) + le(bits, 2) +
                     le(compression, 4) + le(static_cast<uint32_t>(rows.size()), 4) + le(0, 4) +
                     le(0, 4) + le(static_cast<uint32_t>(palette.size() / 4), 4) + le(0, 4);
  // Pixel data starts after the 14-byte file header, the 40-byte info header and the palette; with
  // the two-entry palette of eight.bmp that is 14 + 40 + 8 = 62.
  uint32_t offset = static_cast<uint32_t>(14 + info.size() + palette.size());
  // The file header is "BM", the total size (offset plus rows), four reserved zero bytes, then the
  // pixel offset.
  return "BM" + le(offset + static_cast<uint32_t>(rows.size()), 4) + le(0, 4) + le(offset, 4) +
         info + palette + rows;
}

class HeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Failures are gathered here, not turned into test failures, so tests can count them after a
    // mismatch.
    tk.set_failure_handler([this](const std::string& m) { failures.push_back(m); });
    // Main is created with parent 0, at 10,40 and 552 by 515; the client size checked in the paint
    // test comes from this size and these styles.
    main =
        tk.create(object_kind::WINDOW, "Main", 0, 10, 40, 552, 515, {WS_SYSMENU, WS_MINIMIZEBOX});
    menu = tk.create(object_kind::MENU, "File", main, 0, 0, 0, 0, {});
    save = tk.create(object_kind::MENUITEM, "Save", menu, 0, 0, 0, 0, {});
    // The only object made with createEx; CreationsKeepEveryArgument expects creation 3 to be
    // marked extended.
    tile = tk.createEx(object_kind::BITMAP, "", main, 5, 36, 45, 36, {}, 0);
  }

  HeadlessToolkit tk;
  std::vector<std::string> failures;
  std::vector<std::string> log;
  // All four ids stay 0 until SetUp creates the objects.
  id main = 0, menu = 0, save = 0, tile = 0;
};

// With the R2_NOT raster op a second draw over the same pixels removes the mark; the pen width
// decides which pixels a mark covers.
TEST_F(HeadlessTest, MarkDrawnTwiceWithNotCancelsAndCopyPenMarksStay) {
  tk.setDrawWidth(main, 5);
  tk.setDrawRasterOp(main, R2_NOT);
  tk.paintLine(main, 10, 40, 50, 60);
  tk.paintRectangle(main, 0, 40, 50, 60, 70);
  // Each mark keeps the width and raster op in force when it was drawn.
  ASSERT_EQ(tk.marks(main).size(), 2u);
  EXPECT_EQ(tk.marks(main)[0].attributes.width, 5);
  EXPECT_EQ(tk.marks(main)[0].attributes.raster_op, R2_NOT);

  tk.paintLine(main, 50, 60, 10, 40);          // the same pixels, drawn the other way
  tk.paintRectangle(main, 0, 60, 70, 40, 50);  // the same outline from the other corner
  EXPECT_TRUE(tk.marks(main).empty());
  // The history keeps all four draws even though the marks have cancelled out.
  EXPECT_EQ(tk.drawing_history(main).size(), 4u);

  tk.paintLine(main, 1, 2, 3, 4);
  tk.setDrawWidth(main, 1);
  // Width 5 and width 1 over the same endpoints cover different pixels, so neither cancels the
  // other and two marks remain.
  tk.paintLine(main, 1, 2, 3, 4);  // another width covers other pixels
  EXPECT_EQ(tk.marks(main).size(), 2u);

  // Under R2_COPYPEN a repeat adds a mark instead of cancelling: the two earlier marks plus two
  // more make 4.
  tk.setDrawRasterOp(main, R2_COPYPEN);
  tk.paintLine(main, 7, 7, 9, 9);
  tk.paintLine(main, 7, 7, 9, 9);
  EXPECT_EQ(tk.marks(main).size(), 4u);
}

// A Paint starts from a cleared window whichever way it was asked for; only an erase made during
// Paint keeps part of what was drawn.
TEST_F(HeadlessTest, PaintStartsFromACleanWindowAndAnEraseInsideItTakesWhatItCovers) {
  auto draw_on_main = [&] {
    tk.setDrawBackgroundMode(main, TRANSPARENT);
    tk.drawTextAt(main, 15, 5, "Score 10");
    tk.drawTextAt(main, 15, 300, "below");
    tk.drawTextAt(main, 0, 0, "corner outside, text inside");
    tk.drawTextAt(main, 371, 5, "right of it");
    tk.paintLine(main, 20, 2, 30, 10);   // inside the strip
    tk.paintLine(main, 20, 2, 30, 100);  // reaches out of it
    // A DSTINVERT blit from source 0 marks the window as inverted.
    tk.blitRegion(main, 0, 0, 0, 0, 0, 10, 10, DSTINVERT);
  };
  bool erase_in_paint = false;
  size_t texts_at_paint = 99, marks_at_paint = 99;
  // The counts are taken on entry to Paint, before the handler draws anything, so they show what
  // Paint starts from.
  tk.attachEventHandler(main, event::Paint, [&](id, event, const params&) {
    texts_at_paint = tk.texts(main).size();
    marks_at_paint = tk.marks(main).size();
    if (!erase_in_paint) return;
    draw_on_main();
    // Inside Paint this erases the area given by 10, 1, 370, 20 instead of starting a fresh Paint.
    tk.repaintRect(main, 10, 1, 370, 20);
  });
  // Outside the window's Paint, whether the program or the window system asks for it:
  // nothing drawn before stays.
  for (bool by_the_window_system : {false, true}) {
    // Each pass draws again first, since the pass before left the window cleared.
    SCOPED_TRACE(by_the_window_system);
    draw_on_main();
    ASSERT_EQ(tk.texts(main).size(), 4u);
    ASSERT_EQ(tk.marks(main).size(), 2u);
    ASSERT_TRUE(tk.inverted(main));
    if (by_the_window_system) {
      tk.expose(main, 0, 0, 10, 10);
    } else {
      tk.repaintRect(main, 10, 1, 370, 20);
    }
    // Zero counts at Paint entry show the clearing happens before the handler runs, not after it.
    EXPECT_EQ(texts_at_paint, 0u);
    EXPECT_EQ(marks_at_paint, 0u);
    EXPECT_TRUE(tk.texts(main).empty());
    EXPECT_TRUE(tk.marks(main).empty());
    EXPECT_FALSE(tk.inverted(main));
  }
  // Inside it, the erase takes the texts it touches and the marks wholly in the area.
  erase_in_paint = true;
  // This expose clears the window, then the handler draws and erases: "Score 10" goes, and so does
  // the text placed at 0,0 because it touches the area, while "below" and "right of it" stay in
  // drawing order.
  tk.expose(main, 0, 0, 10, 10);
  ASSERT_EQ(tk.texts(main).size(), 2u);
  EXPECT_EQ(tk.texts(main)[0].text, "below");
  EXPECT_EQ(tk.texts(main)[1].text, "right of it");
  // The line ending at y 100 reaches out of the erased area, so it survives; the line from 20,2 to
  // 30,10 lies wholly inside and is removed.
  ASSERT_EQ(tk.marks(main).size(), 1u);
  EXPECT_EQ(tk.marks(main)[0].y2, 100);
  EXPECT_EQ(tk.texts(main)[0].attributes.background_mode, TRANSPARENT);
}

// p[0] is the message (513 WM_LBUTTONDOWN, 514 WM_LBUTTONUP, 516 WM_RBUTTONDOWN, 522
// WM_MOUSEWHEEL), then x, y, the key state and the wheel delta.
TEST_F(HeadlessTest, PictureClickDeliversPressReleaseAndClick) {
  tk.attachEventHandler(tile, event::Mouse, [&](id, event, const params& p) {
    log.push_back("mouse " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " +
                  std::to_string(p[2]) + " " + std::to_string(p[3]) + " " + std::to_string(p[4]));
  });
  tk.attachEventHandler(tile, event::Click,
                        [&](id, event, const params&) { log.push_back("click"); });
  // Each step runs in turn inside WinMain; click sends a press with state 1, a release with state
  // 0, then Click, while the mouse call on the menu item returns false and logs nothing.
  tk.then([&] { EXPECT_TRUE(tk.click(tile, 3, 4)); })
      .then([&] { EXPECT_TRUE(tk.mouse(tile, WM_RBUTTONDOWN, 5, 6, 2)); })
      .then([&] { EXPECT_TRUE(tk.mouse(tile, WM_MOUSEWHEEL, 0, 0, 0, 120)); })
      .then([&] { EXPECT_FALSE(tk.mouse(save, WM_LBUTTONDOWN)); });
  // WinMain runs the queued steps in order; the checks below run once it has returned.
  tk.WinMain(main, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"mouse 513 3 4 1 0", "mouse 514 3 4 0 0", "click",
                                           "mouse 516 5 6 2 0", "mouse 522 0 0 0 120"}));
}

// Paints are delivered between steps, and only to windows still shown at that point.
TEST_F(HeadlessTest, WindowsShownGetAPaintOfTheirClientAreaBetweenSteps) {
  id popup = tk.create(object_kind::WINDOW, "demomode", main, 5, 5, 90, 80, {WS_POPUP, WS_BORDER});
  id splash = tk.create(object_kind::WINDOW, "splash", main, 5, 5, 90, 80, {WS_POPUP});
  auto paints = [&](id w) {
    return [&, w](id, event, const params& p) {
      log.push_back(std::to_string(w == main    ? 0
                                   : w == popup ? 1
                                                : 2) +
                    " paint " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " +
                    std::to_string(p[2]) + " " + std::to_string(p[3]));
    };
  };
  for (id w : {main, popup, splash}) tk.attachEventHandler(w, event::Paint, paints(w));
  // Activate arrives at the start of WinMain; main is hidden again before paints go out, so only
  // the splash is painted, over its whole 90 by 80.
  tk.attachEventHandler(main, event::Activate, [&](id, event, const params&) {
    log.push_back("activate");
    tk.openWindow(splash, -1);
    tk.setVisibility(main, false);  // hidden again before any paint came
  });
  // Main is shown, the splash closed and the popup opened in one step; only main and the popup are
  // painted, the splash being closed first.
  tk.then([&] {
      log.push_back("step");
      tk.setVisibility(main, true);
      tk.sendCloseRequest(splash);
      tk.openWindow(popup, 0);
    }).then([&] { log.push_back("last step"); });
  // Main's client area is 6 narrower and 44 shorter than its outer size; the popup loses one pixel
  // of border on each side, giving 88 by 78.
  tk.WinMain(main, 0);
  // 552 x 515 less the frame, caption and menu bar; the popup less its border.
  EXPECT_EQ(
      log, (std::vector<std::string>{"activate", "2 paint 0 0 90 80", "step", "0 paint 0 0 546 471",
                                     "1 paint 0 0 88 78", "last step"}));
}

// The press handler asks the main window to close, so the release and Click never arrive and the
// log holds only 513.
TEST_F(HeadlessTest, PressThatQuitsEndsTheClickThere) {
  tk.attachEventHandler(tile, event::Mouse, [&](id, event, const params& p) {
    log.push_back("mouse " + std::to_string(p[0]));
    tk.requestMainWindowClose();
  });
  tk.attachEventHandler(tile, event::Click,
                        [&](id, event, const params&) { log.push_back("click"); });
  tk.then([&] { tk.click(tile); });
  tk.WinMain(main, 0);
  EXPECT_EQ(log, std::vector<std::string>{"mouse 513"});
}

// The box opened by the Click waits for its scripted answer while the following steps run: the
// timer still fires, and a second click on save is refused and recorded.
TEST_F(HeadlessTest, MessageBoxIsAnsweredFromTheScriptWhileTimersGoOn) {
  tk.startWindowTimer(main, 1, 800);
  tk.attachEventHandler(main, event::Timer, [&](id, event, const params& p) {
    log.push_back("tick " + std::to_string(p[0]));
  });
  tk.attachEventHandler(save, event::Click, [&](id, event, const params&) {
    int button = tk.show_message_box("Load this game?", "Question", MB_ICONQUESTION | MB_OKCANCEL);
    log.push_back("answer " + std::to_string(button));
  });
  tk.then([&] { tk.click(save); })
      .then([&] { EXPECT_TRUE(tk.fire_timer(main)); })
      .then([&] { EXPECT_FALSE(tk.click(save)); })  // the box is in the way
      .then_message_box(
          {.text = "Load this game?", .title = "Question", .style = 33, .button = IDCANCEL});
  tk.WinMain(main, 0);
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(log, (std::vector<std::string>{"tick 1", "answer 2"}));
  ASSERT_EQ(tk.message_boxes().size(), 1u);
  EXPECT_EQ(tk.message_boxes()[0].button, IDCANCEL);
  EXPECT_EQ(tk.refused().size(), 1u);
}

// Mismatches are reported through the failure handler and also kept in failures().
TEST_F(HeadlessTest, UnexpectedOrMismatchedBoxesFailClearly) {
  // No answer left: the box fails at once instead of waiting.
  EXPECT_EQ(tk.show_message_box("Surprise", "Oops", MB_OK), IDCANCEL);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("\"Surprise\""), std::string::npos);

  tk.then_message_box({.text = "Right text", .style = 16}).then([] {});
  // The wrong text and the wrong style give one failure each, 1 + 2 = 3, and the empty step queued
  // after the answer is discarded.
  EXPECT_EQ(tk.show_message_box("Wrong text", "Foreman", 48), IDOK);
  EXPECT_EQ(failures.size(), 3u);  // text and style
  EXPECT_EQ(tk.steps_left(), 0u);  // the rest of the script is dropped

  // A queued save-dialog answer cannot answer a message box: one more failure, and IDCANCEL comes
  // back.
  tk.then_save_dialog({.path = "x.edb"});
  EXPECT_EQ(tk.show_message_box("Hi", "There", 0), IDCANCEL);
  EXPECT_EQ(failures.size(), 4u);

  tk.then_message_box({});
  // WinMain reaches a message-box answer with no box open and reports it, bringing both lists to
  // 5.
  tk.WinMain(main, 0);  // an answer with no box open
  EXPECT_EQ(failures.size(), 5u);
  EXPECT_EQ(tk.failures().size(), 5u);
}

// Each dialog takes the next scripted answer and compares the call's owner, initial name and
// filters with those written in the answer.
TEST_F(HeadlessTest, FileDialogsAreAnsweredAndChecked) {
  std::vector<file_filter> games = {{"crateroo games", "*.edb"}};
  tk.then_save_dialog(
        {.path = "/tmp/a.edb", .owner = main, .initial = "Player1_1", .filters = games})
      .then_open_dialog({.path = "", .filters = std::vector<file_filter>{{"Other", "*.edb"}}});
  EXPECT_EQ(tk.askSaveFileName(main, "Player1_1", games), "/tmp/a.edb");
  EXPECT_TRUE(failures.empty());
  // The expected filters ("Other") differ from those passed, so one failure is reported; the
  // returned path is the answer's empty path.
  EXPECT_EQ(tk.askOpenFileName(main, "*.edb", games), "");
  EXPECT_EQ(failures.size(), 1u);
  ASSERT_EQ(tk.file_dialogs().size(), 2u);
  EXPECT_EQ(tk.file_dialogs()[0].kind, dialog_kind::save);
  EXPECT_EQ(tk.file_dialogs()[0].answer, "/tmp/a.edb");

  tk.then_open_dialog({.path = "x"});
  // An Open answer met by a Save dialog is a failure and gives an empty name.
  EXPECT_EQ(tk.askSaveFileName(main, "p", games), "");  // an Open answer for a Save dialog
  EXPECT_EQ(failures.size(), 2u);
}

// No timer is running yet, so fire_timer has nothing to fire and returns false.
TEST_F(HeadlessTest, TimersSoundsPausesAndTheShellAreRecorded) {
  EXPECT_FALSE(tk.fire_timer(main));
  tk.startWindowTimer(main, 1, 800);
  tk.attachEventHandler(main, event::Timer,
                        [&](id, event, const params&) { tk.stopWindowTimer(main, 1); });
  // The handler stops the timer, so the next fire finds none; timer_starts keeps the one start
  // with its interval in the third element.
  EXPECT_TRUE(tk.fire_timer(main));
  EXPECT_FALSE(tk.fire_timer(main));
  EXPECT_EQ(tk.timer_starts().size(), 1u);
  EXPECT_EQ(std::get<2>(tk.timer_starts()[0]), 800);

  tk.playSoundFile("C:\\x\\ts_default\\bbap.wav");
  // Passing 0 records a stop entry, after which no sound is playing.
  tk.playSoundFile(0);
  tk.pauseMilliseconds(100);
  tk.shellOpenDocument("open", "crateroo.htm");
  ASSERT_EQ(tk.sounds().size(), 2u);
  EXPECT_EQ(tk.sounds()[0].file, "C:\\x\\ts_default\\bbap.wav");
  EXPECT_TRUE(tk.sounds()[1].stop);
  EXPECT_EQ(tk.playing_sound(), "");
  EXPECT_EQ(tk.pauses(), std::vector<int>{100});
  ASSERT_EQ(tk.shell_opened().size(), 1u);
  EXPECT_EQ(tk.shell_opened()[0].first, "open");
}

// The four creations come from SetUp in order, so index 3 is the picture control made with
// createEx.
TEST_F(HeadlessTest, CreationsKeepEveryArgument) {
  ASSERT_EQ(tk.creations().size(), 4u);
  const creation_record& w = tk.creations()[0];
  EXPECT_EQ(w.kind, object_kind::WINDOW);
  EXPECT_EQ(w.caption, "Main");
  EXPECT_EQ(w.x, 10);
  EXPECT_EQ(w.height, 515);
  EXPECT_EQ(w.styles, (style{WS_SYSMENU, WS_MINIMIZEBOX}));
  const creation_record& t = tk.creations()[3];
  EXPECT_TRUE(t.extended);
  EXPECT_EQ(t.parent, main);
  EXPECT_FALSE(tk.creations()[1].extended);
}

// Typing reaches an edit field only while its window is shown.
TEST_F(HeadlessTest, EditFieldTakesTypedTextOnlyWhenItsWindowIsUp) {
  id dialog = tk.create(object_kind::WINDOW, "Name", main, CENTER, CENTER, 440, 100, {});
  id edit = tk.create(object_kind::EDITTEXT, "Player1", dialog, 10, 10, 380, 30, {});
  EXPECT_FALSE(tk.type_text(edit, "early"));  // the dialog is hidden
  tk.openWindow(main, 0);
  tk.openWindow(dialog, -1);
  EXPECT_TRUE(tk.type_text(edit, "Ann"));
  EXPECT_EQ(tk.getControlText(edit), "Ann");
  // close_window refuses main here but closes the dialog and hides it.
  EXPECT_FALSE(tk.close_window(main));
  EXPECT_TRUE(tk.close_window(dialog));
  EXPECT_FALSE(tk.visible(dialog));
}

// The toolkit works on the process's own current directory and takes backslash-separated names.
TEST(HeadlessFilesTest, CurrentDirectoryIsTheProcesses) {
  TempDirectory temp;
  HeadlessToolkit tk;
  fs::create_directory(temp.path() / "ts_default");
  EXPECT_EQ(fs::path(tk.queryCurrentDirectory()), fs::current_path());
  tk.changeCurrentDirectory(tk.queryCurrentDirectory() + "\\ts_default");
  // Compared with the canonical form, since the current directory is reported with symbolic links
  // resolved.
  EXPECT_EQ(fs::current_path(), fs::canonical(temp.path() / "ts_default"));
  tk.changeCurrentDirectory(temp.path().string());
  EXPECT_EQ(fs::current_path(), fs::canonical(temp.path()));
}

TEST(HeadlessFilesTest, LoadsBmpPicturesOfEveryDepth) {
  TempDirectory temp;
  fs::create_directory("ts_default");
  // 24 bits, 3 x 2, bottom row first, rows padded to 12 bytes.
  std::string rows24 = std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9) + "\0\0\0"s +
                       std::string("\x0A\x0B\x0C\x0D\x0E\x0F\x10\x11\x12", 9) + "\0\0\0"s;
  // Stored bytes are blue, green, red: the first stored row 01 02 03 becomes 0xFF030201 in the
  // bottom row, and 0A 0B 0C becomes 0xFF0C0B0A at the top left.
  write_file("ts_default/tile1a.bmp", bmp(3, 2, 24, "", rows24));
  // 8 bits with a palette of two, top row first (negative height).
  std::string palette = le(0x00112233, 4) + le(0x00AABBCC, 4);
  // Indices 0,1 in the first stored row are the top row (height -2); palette bytes 33 22 11 00
  // read as blue, green, red, reserved give 0xFF112233.
  write_file("eight.bmp", bmp(2, -2, 8, palette, std::string("\x00\x01\0\0\x01\x01\0\0", 8)));
  // 32 bits.
  write_file("thirty-two.bmp", bmp(1, 1, 32, "", le(0x00405060, 4)));
  // 1 bit, 9 pixels wide: the ninth pixel sits in the second byte.
  write_file("one.bmp", bmp(9, 1, 1, le(0, 4) + le(0x00FFFFFF, 4), std::string("\xAA\x80\0\0", 4)));

  HeadlessToolkit tk;
  tk.set_failure_handler([](const std::string& m) { ADD_FAILURE() << m; });
  // The name uses a backslash and a subfolder, and bitmap_path gives it back exactly as passed.
  int h24 = tk.loadBitmapFromFile("ts_default\\tile1a.bmp");
  ASSERT_NE(h24, 0);
  const bitmap* b = tk.find_bitmap(h24);
  EXPECT_EQ(b->width, 3);
  EXPECT_EQ(b->height, 2);
  // Pixels come opaque, 0xFFRRGGBB.
  EXPECT_EQ(*b->pixels, (picture_pixels{0xFF0C0B0A, 0xFF0F0E0D, 0xFF121110,  // top row
                                        0xFF030201, 0xFF060504, 0xFF090807}));
  EXPECT_EQ(tk.bitmap_path(h24), "ts_default\\tile1a.bmp");

  const bitmap* b8 = tk.find_bitmap(tk.loadBitmapFromFile("eight.bmp"));
  ASSERT_NE(b8, nullptr);
  EXPECT_EQ(*b8->pixels, (picture_pixels{0xFF112233, 0xFFAABBCC, 0xFFAABBCC, 0xFFAABBCC}));
  const bitmap* b32 = tk.find_bitmap(tk.loadBitmapFromFile("thirty-two.bmp"));
  ASSERT_NE(b32, nullptr);
  // The stored bytes 60 50 40 00 give red 40, green 50, blue 60, and the fourth byte comes out as
  // FF.
  EXPECT_EQ(*b32->pixels, picture_pixels{0xFF405060});
  const bitmap* b1 = tk.find_bitmap(tk.loadBitmapFromFile("one.bmp"));
  ASSERT_NE(b1, nullptr);
  constexpr uint32_t W = 0xFFFFFFFF, K = 0xFF000000;
  // Bits are read from the top: 0xAA is 10101010 and gives W K W K W K W K through the palette (0
  // black, 1 white); the ninth pixel is the top bit of 0x80, which is 1, so W.
  EXPECT_EQ(*b1->pixels, (picture_pixels{W, K, W, K, W, K, W, K, W}));
  EXPECT_TRUE(tk.warnings().empty());

  // The picture control takes the picture's size; a DSTINVERT blit shows until
  // the next picture is assigned.
  id main = tk.create(object_kind::WINDOW, "Main", 0, 0, 0, 100, 100, {});
  id tile = tk.createEx(object_kind::BITMAP, "", main, 5, 36, 45, 36, {}, 0);
  tk.assignImage(tile, h24);
  // The control takes the picture's width of 3 instead of its created width of 45.
  EXPECT_EQ(tk.live(tile)->width, 3);
  tk.blitRegion(tile, 0, 0, h24, 0, 0, 45, 36, DSTINVERT);
  EXPECT_TRUE(tk.inverted(tile));
  // Each DSTINVERT blit toggles the inversion, so after three it is on again, and blits() records
  // all three.
  tk.blitRegion(tile, 0, 0, h24, 0, 0, 45, 36, DSTINVERT);
  tk.blitRegion(tile, 0, 0, h24, 0, 0, 45, 36, DSTINVERT);
  EXPECT_TRUE(tk.inverted(tile));
  EXPECT_EQ(tk.blits().size(), 3u);
  tk.assignImage(tile, 0);  // changes nothing
  EXPECT_TRUE(tk.inverted(tile));
  // Assigning the picture again clears the inversion, which assigning 0 left alone.
  tk.assignImage(tile, h24);
  EXPECT_FALSE(tk.inverted(tile));
  EXPECT_EQ(tk.picture(tile), h24);
}

// Loads of one unchanged file share a single decoded pixel buffer, while each load still gets its
// own handle and name.
TEST(HeadlessFilesTest, PictureLoadedAgainFromTheSameUnchangedFileSharesItsPixels) {
  TempDirectory temp;
  // One-pixel pictures of one length, told apart by their colour.
  auto picture = [](uint32_t rgb) { return bmp(1, 1, 24, "", le(rgb, 3) + "\0"s); };
  // Each picture row is three colour bytes plus one padding byte; 0x0000FF stored as FF 00 00
  // reads as blue FF, giving 0xFF0000FF.
  fs::create_directory("ts_other");
  write_file("ts_other/tile.bmp", picture(0x0000FF));
  write_file("tile.bmp", picture(0x112233));
  HeadlessToolkit tk;
  tk.set_failure_handler([](const std::string& m) { ADD_FAILURE() << m; });
  std::vector<int> handles;
  std::vector<size_t> origin;  // by step: the step that decoded its pixels
  // Each step names the file to load, an optional rewrite of tile.bmp, the expected pixel and the
  // step it should share pixels with.
  struct {
    const char* name;
    std::string rewrite;  // written to tile.bmp first, unless empty
    uint32_t shows;
    int shares_with;  // a step whose pixels it shares, -1 for pixels of its own
  } steps[] = {
      {"tile.bmp", "", 0xFF112233, -1},
      {"tile.bmp", "", 0xFF112233, 0},
      {"ts_other\\..\\tile.bmp", "", 0xFF112233, 0},  // another name of the same file
      {"ts_other\\tile.bmp", "", 0xFF0000FF, -1},     // the same name elsewhere
      // Rewritten at once, as fast as the file system's clock may not tell.
      {"tile.bmp", picture(0x445566), 0xFF445566, -1},
      {"tile.bmp", "", 0xFF445566, 4},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    // The rewrite keeps the length and possibly the timestamp, yet the step expects fresh pixels
    // (0xFF445566) in a buffer of its own.
    if (!steps[i].rewrite.empty()) write_file("tile.bmp", steps[i].rewrite);
    const int handle = tk.loadBitmapFromFile(steps[i].name);
    ASSERT_NE(handle, 0);
    // Every load gives a handle of its own, with the name it was given.
    EXPECT_EQ(std::count(handles.begin(), handles.end(), handle), 0);
    EXPECT_EQ(tk.bitmap_path(handle), steps[i].name);
    handles.push_back(handle);
    const bitmap* b = tk.find_bitmap(handle);
    EXPECT_EQ(*b->pixels, picture_pixels{steps[i].shows});
    // Pixels are shared exactly within the steps that read one unchanged file.
    origin.push_back(steps[i].shares_with < 0 ? i : origin[steps[i].shares_with]);
    // Buffers are compared as pointers: steps 0, 1 and 2 trace back to origin 0, step 3 to 3, and
    // steps 4 and 5 to 4, so pointers must be equal exactly when the origins match.
    for (size_t j = 0; j < i; ++j) {
      EXPECT_EQ(tk.find_bitmap(handles[j])->pixels == b->pixels, origin[j] == origin[i])
          << "with step " << j;
    }
  }
  // A picture loaded before the file changed still shows what it showed.
  EXPECT_EQ(*tk.find_bitmap(handles[0])->pixels, picture_pixels{0xFF112233});
}

TEST(HeadlessFilesTest, PicturesThatDoNotDecodeGiveZeroAfterTheWarning) {
  TempDirectory temp;
  // A 24-bit 1 by 1 picture whose single row is 01 02 03 plus one padding byte; the cases below
  // are built from it.
  std::string good = bmp(1, 1, 24, "", std::string("\x01\x02\x03\0", 4));
  // Dropping the last two bytes leaves less pixel data than the headers call for.
  std::string truncated = good.substr(0, good.size() - 2);
  // The first two bytes no longer read "BM".
  std::string not_bmp = "PK" + good.substr(2);
  // Compression 1 is set in the info header.
  std::string compressed = bmp(1, 1, 8, le(0, 4), std::string("\0\0\0\0", 4), 1);
  std::string zero_width = bmp(0, 1, 24, "", std::string("\0\0\0\0", 4));
  std::string sixteen = bmp(1, 1, 16, "", std::string("\0\0\0\0", 4));
  // Bytes 10 to 13 of the file header hold the pixel offset, here set far past the end of the
  // file.
  std::string huge_offset = good;
  huge_offset.replace(10, 4, le(0xFFFFFFF0u, 4));
  // A 1-bit picture can index two colours, but this palette holds three.
  std::string palette_too_big =
      bmp(1, 1, 1, le(0, 4) + le(0, 4) + le(0, 4), std::string("\0\0\0\0", 4));
  struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"truncated.bmp", truncated},     {"zip.bmp", not_bmp},
               {"rle.bmp", compressed},          {"zero.bmp", zero_width},
               {"sixteen.bmp", sixteen},         {"offset.bmp", huge_offset},
               {"palette.bmp", palette_too_big}, {"empty.bmp", ""}};
  HeadlessToolkit tk;
  for (const auto& c : cases) {
    write_file(c.name, c.bytes);
    // Each case yields handle 0 and adds one warning.
    EXPECT_EQ(tk.loadBitmapFromFile(c.name), 0) << c.name;
  }
  EXPECT_EQ(tk.loadBitmapFromFile("missing.bmp"), 0);
  // One warning per case, plus one for the missing file.
  ASSERT_EQ(tk.warnings().size(), std::size(cases) + 1);
  EXPECT_NE(tk.warnings().back().find("missing.bmp"), std::string::npos);

  // Going on without further warnings silences the rest.
  tk.set_warning_choice(warning_choice::go_on_and_stop_warning);
  // The choice takes effect at this warning, so it is still counted, and the next load adds none.
  EXPECT_EQ(tk.loadBitmapFromFile("missing.bmp"), 0);
  EXPECT_EQ(tk.loadBitmapFromFile("missing.bmp"), 0);
  EXPECT_EQ(tk.warnings().size(), std::size(cases) + 2);
  write_file("good.bmp", good);
  // A good picture still loads after warnings have been silenced.
  EXPECT_NE(tk.loadBitmapFromFile("good.bmp"), 0);
}

TEST(HeadlessFilesTest, IconsComeFromReadablePicturesOnly) {
  TempDirectory temp;
  HeadlessToolkit tk;
  // With no such file there is no icon.
  EXPECT_EQ(tk.extractIconFromFile("crateroo.exe", 1), 0);
  write_file("crateroo.exe", bmp(1, 1, 24, "", std::string("\x01\x02\x03\0", 4)));
  // The file holds BMP bytes under an .exe name, and extracting from it gives a nonzero icon
  // without a warning.
  int icon = tk.extractIconFromFile("crateroo.exe", 1);
  EXPECT_NE(icon, 0);
  id main = tk.create(object_kind::WINDOW, "Main", 0, 0, 0, 100, 100, {});
  tk.assignIcon(main, icon);
  EXPECT_EQ(tk.icon(main), icon);
  EXPECT_TRUE(tk.warnings().empty());
}

}  // namespace
}  // namespace crateroo::tk
