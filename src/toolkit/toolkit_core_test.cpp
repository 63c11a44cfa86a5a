// The rules both back ends share, exercised through the in-memory back end.
#include "toolkit/toolkit_core.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/locale_testing.h"
#include "toolkit/headless/headless_toolkit.h"
#include "toolkit/memory_limit_testing.h"

namespace crateroo::tk {
namespace {

// Each test gets a fresh in-memory toolkit. It holds a main window with a two-item menu, a
// bordered popup and a centred dialog with one button, all children of main. The log collects what
// handlers record, in the order they ran.
class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Any message the toolkit passes to its failure handler becomes a non-fatal test failure, so a
    // broken rule fails the test without stopping it.
    tk.set_failure_handler([](const std::string& m) { ADD_FAILURE() << m; });
    main =
        tk.create(object_kind::WINDOW, "Main", 0, 10, 40, 552, 515, {WS_SYSMENU, WS_MINIMIZEBOX});
    menu = tk.create(object_kind::MENU, "File", main, 0, 0, 0, 0, {});
    item1 = tk.create(object_kind::MENUITEM, "One", menu, 0, 0, 0, 0, {});
    item2 = tk.create(object_kind::MENUITEM, "Two", menu, 0, 0, 0, 0, {});
    popup = tk.create(object_kind::WINDOW, "popup", main, 5, 5, 90, 80, {WS_POPUP, WS_BORDER});
    // With CENTER the dialog lands on its parent: x = 10 + (552 - 440) / 2 = 66 and y = 40 + (515
    // - 100) / 2 = 247, as the CENTER test checks.
    dialog = tk.create(object_kind::WINDOW, "dialog", main, CENTER, CENTER, 440, 100,
                       {WS_SYSMENU, WS_MINIMIZEBOX});
    // The button lies inside the dialog, so while the dialog is modal a click on it still counts
    // as input to the modal window's own controls.
    ok = tk.create(object_kind::BUTTON, "OK", dialog, 395, 10, 30, 30, {});
  }

  // Builds a handler that records "name@id" followed by each parameter after a space. For example,
  // a Paint on the popup with 1,1,90,20 gives "popup paint@<id> 1 1 90 20". It captures this, so
  // it must not outlive the fixture.
  handler logger(std::string name) {
    return [this, name](id object, event, const params& p) {
      std::string entry = name + "@" + std::to_string(object);
      for (int v : p) entry += " " + std::to_string(v);
      log.push_back(entry);
    };
  }

  HeadlessToolkit tk;
  std::vector<std::string> log;
  id main = 0, menu = 0, item1 = 0, item2 = 0, popup = 0, dialog = 0, ok = 0;
};

TEST_F(CoreTest, InvokedHandlersRunNestedInOrderOfRegistration) {
  tk.attachEventHandler(item1, event::Click, [&](id, event, const params&) {
    log.push_back("outer start");
    // The inner invocation runs item2's handlers at once, inside this one, so their entries fall
    // between "outer start" and "outer end".
    tk.invokeEventHandlers(item2, event::Click, {});
    log.push_back("outer end");
  });
  tk.attachEventHandler(item2, event::Click, logger("first"));
  tk.attachEventHandler(item2, event::Click, logger("second"));
  // Handlers match on both object and event, so this Change handler must stay silent when Click is
  // invoked.
  tk.attachEventHandler(item2, event::Change, logger("wrong event"));

  tk.invokeEventHandlers(item1, event::Click, {});

  EXPECT_EQ(log, (std::vector<std::string>{"outer start", "first@" + std::to_string(item2),
                                           "second@" + std::to_string(item2), "outer end"}));
}

TEST_F(CoreTest, RegistrationForListsStandsForEveryPair) {
  // One registration stands for all four object-event pairs. The KeyDown on item1 and the Click on
  // popup fall outside them and log nothing.
  tk.attachEventHandler({item1, item2}, {event::Click, event::Timer}, logger("h"));
  tk.invokeEventHandlers(item1, event::Click, {});
  tk.invokeEventHandlers(item2, event::Timer, {1});
  tk.invokeEventHandlers(item2, event::Click, {});
  tk.invokeEventHandlers(item1, event::KeyDown, {27, 0});
  tk.invokeEventHandlers(popup, event::Click, {});
  std::string i1 = std::to_string(item1), i2 = std::to_string(item2);
  // The Timer invocation passes the parameter 1, which shows up in its entry.
  EXPECT_EQ(log, (std::vector<std::string>{"h@" + i1, "h@" + i2 + " 1", "h@" + i2}));
}

TEST_F(CoreTest, RepaintRunsPaintInsideTheCallButNeverInsideAPaintOfTheSameWindow) {
  int depth = 0, deepest = 0;
  tk.attachEventHandler(main, event::Paint, [&](id, event, const params& p) {
    ++depth;
    deepest = std::max(deepest, depth);
    log.push_back("main paint " + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," +
                  std::to_string(p[2]) + "," + std::to_string(p[3]));
    // This is a repaint of the same window during its own Paint. Paint is not entered again, but
    // the area is still erased.
    tk.repaintRect(main, 10, 1, 370, 20);  // the status line does this inside its Paint
    // A different window is not guarded, so the popup's Paint runs nested right here, with its
    // rectangle as parameters.
    tk.repaintRect(popup, 1, 1, 90, 20);   // another window is painted at once
    log.push_back("main paint end");
    --depth;
  });
  tk.attachEventHandler(popup, event::Paint, logger("popup paint"));

  tk.repaintRect(main, 0, 0, 100, 50);
  log.push_back("returned");

  // A depth of 1 proves the main Paint handler never ran inside itself.
  EXPECT_EQ(deepest, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"main paint 0,0,100,50",
                                           "popup paint@" + std::to_string(popup) + " 1 1 90 20",
                                           "main paint end", "returned"}));
  // The inner repaint still erased its strip: the status line relies on that.
  int erases = 0;
  // Two erase steps are expected: one for the outer repaint and one for the suppressed inner one.
  for (const drawing_step& s : tk.drawing_history(main)) {
    erases += s.kind == drawing_step::what::erase;
  }
  EXPECT_EQ(erases, 2);
  // The Paint guard of main is cleared once the outer repaint has returned.
  EXPECT_FALSE(tk.painting(main));
}

// The Paint guard must be released even when a handler throws out of repaintRect. Otherwise the
// second repaint would be suppressed and paints would stay at 1.
TEST_F(CoreTest, PaintRunsAgainAfterAHandlerEndedTheProgramByUnwinding) {
  struct program_ended {};
  int paints = 0;
  tk.attachEventHandler(main, event::Paint, [&](id, event, const params&) {
    if (++paints == 1) throw program_ended{};
  });
  EXPECT_THROW(tk.repaintRect(main, 0, 0, 10, 10), program_ended);
  tk.repaintRect(main, 0, 0, 10, 10);
  EXPECT_EQ(paints, 2);
}

TEST_F(CoreTest, ModalWindowRefusesOtherCloseRequestsUntilItIsClosed) {
  tk.attachEventHandler(dialog, event::Activate, logger("activate"));
  tk.openWindow(main, 0);
  tk.openWindow(popup, 0);
  // Mode -1 opens the dialog as a modal window. Activate has already run by the time the call
  // returns.
  tk.openWindow(dialog, -1);
  // openWindow returned at once, after Activate ran.
  EXPECT_EQ(log, std::vector<std::string>{"activate@" + std::to_string(dialog)});
  EXPECT_EQ(tk.modal_window(), dialog);

  // While the dialog is modal, both close requests are refused and each is recorded, giving two
  // refusals. Main is neither hidden nor destroyed.
  tk.sendCloseRequest(popup);
  EXPECT_TRUE(tk.visible(popup));
  EXPECT_FALSE(tk.close_window(main));
  EXPECT_TRUE(tk.visible(main));
  EXPECT_FALSE(tk.destroyed(main));
  EXPECT_EQ(tk.refused().size(), 2u);
  // Input to other windows goes nowhere while the dialog is modal.
  EXPECT_FALSE(tk.click(item1));
  // The OK button belongs to the modal window itself, so its click is delivered, while the click
  // on item1 is not.
  EXPECT_TRUE(tk.click(ok));

  // Closing the modal dialog hides it rather than destroying it, and the modal stack becomes
  // empty.
  tk.sendCloseRequest(dialog);
  EXPECT_FALSE(tk.visible(dialog));
  EXPECT_EQ(tk.modal_window(), 0);
  EXPECT_FALSE(tk.destroyed(dialog));

  // With no modal window left, the popup's close request is accepted and the popup is hidden.
  tk.sendCloseRequest(popup);
  EXPECT_FALSE(tk.visible(popup));

  // A closed window opens again, and Activate comes with openWindow only.
  tk.setVisibility(dialog, true);
  // setVisibility shows the dialog without Activate. openWindow fires Activate again, bringing the
  // log to 2, and mode 0 leaves the dialog not modal.
  tk.openWindow(dialog, 0);
  EXPECT_EQ(log.size(), 2u);
  EXPECT_FALSE(tk.is_modal(dialog));
}

TEST_F(CoreTest, RequestMainWindowCloseDestroysAllAndEndsTheLoopAfterTheHandler) {
  tk.attachEventHandler(item1, event::Click, [&](id, event, const params&) {
    tk.requestMainWindowClose();
    // Gone before the call returned; the handler itself runs to its end.
    log.push_back(tk.destroyed(main) && tk.destroyed(ok) && tk.destroyed(item2) ? "gone"
                                                                                : "still there");
  });
  // item2 is destroyed with main, so this handler must never run.
  tk.attachEventHandler(item2, event::Click, logger("never"));
  // Two steps are queued. Only the first runs, since one step is left afterwards, so "next step"
  // is never logged.
  tk.then([&] { tk.click(item1); }).then([&] { log.push_back("next step"); });

  tk.WinMain(main, 0);

  EXPECT_TRUE(tk.loop_ended());
  EXPECT_EQ(log, std::vector<std::string>{"gone"});
  EXPECT_EQ(tk.steps_left(), 1u);
  EXPECT_TRUE(tk.main_window_gone());
}

TEST_F(CoreTest, ClosingTheMainWindowFromItsTitleBarRunsNoHandler) {
  tk.attachEventHandler(main, event::Activate, logger("activate"));
  // Several events are registered on main so that any handler run during the title-bar close would
  // grow the log past its size before the close.
  for (event ev : {event::Click, event::Paint, event::Timer, event::KeyDown}) {
    tk.attachEventHandler(main, ev, logger("handler"));
  }
  size_t before_close = 0;
  tk.then([&] {
      before_close = log.size();
      EXPECT_TRUE(tk.close_window(main));
    }).then([&] { log.push_back("after"); });
  tk.WinMain(main, 0);
  EXPECT_EQ(log.size(), before_close);
  // Activate was logged when WinMain showed main, before the close happened.
  EXPECT_EQ(log.front(), "activate@" + std::to_string(main));
  EXPECT_TRUE(tk.destroyed(main));
  // The popup, a child of main, is destroyed along with it.
  EXPECT_TRUE(tk.destroyed(popup));
}

TEST_F(CoreTest, OperationsOnDestroyedAndUnknownIdsDoNothing) {
  tk.attachEventHandler(main, event::Paint, logger("paint"));
  tk.attachEventHandler(item1, event::Click, logger("click"));
  // This timer must vanish when main is destroyed.
  tk.startWindowTimer(main, 1, 800);
  tk.destroy(main);
  EXPECT_TRUE(tk.timers().empty());

  // main, item1 and ok are destroyed (item1 and ok as descendants of main), and 0 and 999 were
  // never made. Every call below must leave the state untouched.
  for (id gone : {main, item1, ok, 0, 999}) {
    tk.setText(gone, "x");
    tk.setDrawColor(gone, RED);
    tk.drawTextAt(gone, 15, 5, "text");
    tk.drawObjectTextAt(gone, value{1, 2});
    tk.repaintRect(gone, 10, 1, 370, 20);
    tk.paintLine(gone, 0, 0, 10, 10);
    tk.paintRectangle(gone, 0, 0, 0, 10, 10);
    tk.blitRegion(gone, 0, 0, 0, 0, 0, 45, 36, DSTINVERT);
    tk.startWindowTimer(gone, 1, 800);
    tk.openWindow(gone, -1);
    tk.setVisibility(gone, true);
    tk.sendCloseRequest(gone);
    tk.invokeEventHandlers(gone, event::Click, {});
    // Attaching to a dead id registers nothing, so the following invocation logs nothing.
    tk.attachEventHandler(gone, event::Click, logger("late"));
    tk.invokeEventHandlers(gone, event::Click, {});
    tk.setCheckState(gone, 1);
    tk.appendListItem(gone, {"a"});
    EXPECT_EQ(tk.getControlText(gone), "");
    EXPECT_EQ(tk.getItem(gone, 0), "");
    EXPECT_EQ(tk.isChecked(gone), 0);
  }
  // Closing or destroying again after main is gone does nothing.
  tk.requestMainWindowClose();
  tk.destroy(main);

  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(tk.texts(main).empty());
  EXPECT_TRUE(tk.marks(main).empty());
  EXPECT_TRUE(tk.drawing_history(main).empty());
  EXPECT_TRUE(tk.blits().empty());
  EXPECT_TRUE(tk.timers().empty());
  EXPECT_EQ(tk.modal_window(), 0);
  // The record of a destroyed object stays readable, and its caption is still "Main" because
  // setText was ignored.
  EXPECT_EQ(tk.caption(main), "Main");
}

TEST_F(CoreTest, DestroyTakesChildrenHandlersAndTimersButLeavesTheRest) {
  id picture = tk.create(object_kind::BITMAP, "", popup, 20, 20, 45, 36, {});
  tk.attachEventHandler(picture, event::Click, logger("picture"));
  tk.attachEventHandler(item1, event::Click, logger("item"));
  tk.startWindowTimer(popup, 1, 7000);
  tk.startWindowTimer(main, 1, 800);
  // The popup is modal when it is destroyed, so destruction also ends its modality.
  tk.openWindow(popup, -1);
  tk.destroy(popup);
  EXPECT_TRUE(tk.destroyed(picture));
  EXPECT_EQ(tk.modal_window(), 0);
  EXPECT_FALSE(tk.timer_running(popup, 1));
  EXPECT_TRUE(tk.timer_running(main, 1));
  tk.invokeEventHandlers(picture, event::Click, {});
  tk.invokeEventHandlers(item1, event::Click, {});
  EXPECT_EQ(log, std::vector<std::string>{"item@" + std::to_string(item1)});
  // main keeps its other live children in creation order, with only the popup removed.
  EXPECT_EQ(tk.live(main)->children, (std::vector<id>{menu, dialog}));
}

TEST_F(CoreTest, HandlerDestroyingItsObjectStopsTheRemainingHandlers) {
  tk.attachEventHandler(item1, event::Click, [&](id, event, const params&) {
    log.push_back("first");
    // Destroying its own object in the first handler keeps the second from running.
    tk.destroy(item1);
  });
  tk.attachEventHandler(item1, event::Click, logger("second"));
  tk.invokeEventHandlers(item1, event::Click, {});
  EXPECT_EQ(log, std::vector<std::string>{"first"});
}

TEST_F(CoreTest, CenterPlacesWindowsOnTheirParentAndControlsInIt) {
  const object_record* d = tk.live(dialog);
  EXPECT_EQ(d->x, 10 + (552 - 440) / 2);
  EXPECT_EQ(d->y, 40 + (515 - 100) / 2);
  EXPECT_EQ(d->requested_x, CENTER);
  id list = tk.create(object_kind::SORTEDLIST, "", dialog, CENTER, 10, 100, 50, {});
  // The list is centred in the dialog's coordinates using the dialog's width: (440 - 100) / 2 =
  // 170.
  EXPECT_EQ(tk.live(list)->x, (440 - 100) / 2);
  EXPECT_EQ(tk.live(list)->y, 10);
  EXPECT_EQ(tk.main_window(), main);
}

TEST_F(CoreTest, SortedListIgnoresCaseKeepsSelectionAndFiresChangeOnChoice) {
  id list = tk.create(object_kind::SORTEDLIST, "", popup, 10, 10, 190, 150, {});
  tk.openWindow(main, 0);
  tk.openWindow(popup, 0);
  // Sorting ignores letter case, which gives beach, Default, winter.
  tk.appendListItem(list, {"ts_winter", "TS_Default", "ts_beach"});
  EXPECT_EQ(tk.items(list), (std::vector<std::string>{"ts_beach", "TS_Default", "ts_winter"}));
  // With no selection, getItem with index 0 returns "". Index 0 reads the selected item and 1
  // onwards the items counting from 1: further down, index 2 gives "Ts_alpine", which is items[1].
  EXPECT_EQ(tk.getItem(list, 0), "");

  std::string seen;
  tk.attachEventHandler(list, event::Change,
                        [&](id, event, const params&) { seen = tk.getItem(list, 0); });
  // choose_item finds the item by its text. Change fires and its handler already reads the new
  // selection.
  ASSERT_TRUE(tk.choose_item(list, "TS_Default"));
  EXPECT_EQ(seen, "TS_Default");
  // Items added before the selection do not change which item is selected.
  tk.appendListItem(list, {"Ts_alpine", "ts_zoo", "a"});
  EXPECT_EQ(tk.items(list), (std::vector<std::string>{"a", "Ts_alpine", "ts_beach", "TS_Default",
                                                      "ts_winter", "ts_zoo"}));
  EXPECT_EQ(tk.getItem(list, 0), "TS_Default");
  EXPECT_EQ(tk.getItem(list, 2), "Ts_alpine");
  // No item has that text, so nothing is chosen and the call gives false.
  EXPECT_FALSE(tk.choose_item(list, "ts_missing"));
}

TEST_F(CoreTest, CheckBoxClickSeesTheNewStateAndSetCheckStateFiresNothing) {
  id box = tk.create(object_kind::CHECKBOX, "Demo", main, 370, 5, 50, 15, {});
  tk.attachEventHandler(box, event::Click, [&](id, event, const params&) {
    log.push_back("click sees " + std::to_string(tk.isChecked(box)));
  });
  tk.openWindow(main, 0);
  // Three clicks toggle the mark 0 → 1 → 0 → 1. Each Click handler sees the state after its
  // toggle.
  tk.click(box);
  tk.click(box);
  tk.click(box);
  // setCheckState changes the mark without firing Click, so the log keeps exactly three entries.
  tk.setCheckState(box, 0);
  EXPECT_EQ(tk.isChecked(box), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"click sees 1", "click sees 0", "click sees 1"}));
}

TEST(ObjectTextTest, WritesListsWholeNumbersAndOtherNumbers) {
  struct {
    value v;
    std::string text;
  } cases[] = {
      {value(7), "7"},
      {value(-12), "-12"},
      {value(3.0), "3"},
      {value(2.5), "2.500000"},
      {value(-0.125), "-0.125000"},
      {value(1.0 / 3), "0.333333"},
      {value(1e12), "1000000000000"},
      {value::empty_list(), "{}"},
      {value{1, 2.5, value{3, value::empty_list()}}, "{1,2.500000,{3,{}}}"},
      {value::text("ab"), "{97,98}"},
  };
  for (const auto& c : cases) EXPECT_EQ(object_text(c.v), c.text) << debug_string(c.v);
  // Under a locale whose decimal sign is a comma, the point must still be used, or list elements
  // would be ambiguous.
  rt::testing::decimal_comma_locale comma;
  EXPECT_EQ(object_text(value{2.5, -0.125}), "{2.500000,-0.125000}");
}

TEST_F(CoreTest, DrawObjectTextWritesAtTheCurrentTextPosition) {
  tk.setDrawColor(popup, RED);
  tk.drawObjectTextAt(popup, value{3, 5, 7, 0, 1});
  ASSERT_EQ(tk.texts(popup).size(), 1u);
  EXPECT_EQ(tk.texts(popup)[0].text, "{3,5,7,0,1}");
  // The text goes to the current text position, which starts at 0,0.
  EXPECT_EQ(tk.texts(popup)[0].x, 0);
  EXPECT_EQ(tk.texts(popup)[0].y, 0);
  // The colour set beforehand is stored with the drawn text.
  EXPECT_EQ(tk.texts(popup)[0].attributes.color, RED);
}

// A BMP file of a blank picture: the headers, a palette for depths up to 8 bits and
// rows of zero bytes. A negative height stores the rows top down.
std::string blank_bmp(int32_t width, int32_t height, int bits) {
  // Writes the low bytes of v, least significant first.
  auto le = [](uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
  };
  // Depths up to 8 bits get a two-colour palette of black and white; deeper pictures get none.
  uint32_t colours = bits <= 8 ? 2 : 0;
  // The pixels start after the 14-byte file header, the 40-byte info header and 4 bytes per
  // palette colour.
  uint32_t offset = 14 + 40 + 4 * colours;
  // Rows are padded to whole 4-byte words. For a 45-pixel row at 24 bits: (1080 + 31) / 32 = 34
  // words, which is 136 bytes.
  size_t stride = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
  size_t data = stride * static_cast<size_t>(height < 0 ? -height : height);
  std::string file = "BM" + le(static_cast<uint32_t>(offset + data), 4) + le(0, 4) + le(offset, 4);
  // The info header holds its size, width, height (a negative height written as its two's
  // complement), 1 plane, the depth, compression 0, the data size, a resolution of 2835 per metre,
  // the palette count and 0 important colours.
  file += le(40, 4) + le(static_cast<uint32_t>(width), 4) + le(static_cast<uint32_t>(height), 4) +
          le(1, 2) + le(bits, 2) + le(0, 4) + le(static_cast<uint32_t>(data), 4) + le(2835, 4) +
          le(2835, 4) + le(colours, 4) + le(0, 4);
  for (uint32_t i = 0; i < colours; ++i) file += le(i == 0 ? 0 : 0x00FFFFFF, 4);
  file.append(data, '\0');
  return file;
}

TEST(PictureLimitTest, PicturesBeyondTheLimitAreRefusedWhateverTheirShape) {
  struct {
    int32_t width, height;
    int bits;
    bool decoded;
  } cases[] = {
      {45, 36, 24, true},        // a tile
      {430, 260, 24, true},      // the splash
      {4096, 4096, 1, true},     // the limit itself
      {4097, 4096, 1, false},    // one column more
      {4096, -4097, 1, false},   // one row more, stored top down
      {16384, 1025, 1, false},   // as wide as the decoder goes, one row too tall
      {16384, 16384, 1, false},  // 32 MB of file, a gigabyte of pixels
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    bitmap b;
    ASSERT_EQ(decode_bmp(blank_bmp(c.width, c.height, c.bits), b), c.decoded);
    if (c.decoded) {
      EXPECT_EQ(b.width, c.width);
      EXPECT_EQ(b.height, c.height < 0 ? -c.height : c.height);
      // Each pixel is one 32-bit value, so the count must equal width times height.
      EXPECT_EQ(b.pixels->size(), static_cast<size_t>(b.width) * b.height);
    }
  }
}

TEST(PictureLimitTest, HugePictureGivesZeroWithTheWarningBeforeAnyPixelIsMade) {
  if (!testing::address_space_limit_works) {
    GTEST_SKIP() << "the sanitizer's shadow memory leaves no room for an address-space limit";
  }
  namespace fs = std::filesystem;
  // The process id in the directory name keeps parallel runs from sharing the file.
  const fs::path dir = fs::temp_directory_path() / ("crateroo-huge-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string file = (dir / "huge.bmp").string();
  std::ofstream(file, std::ios::binary) << blank_bmp(16384, 16384, 1);
  // The file and its copy fit in the room; the gigabyte of pixels that such a picture
  // would make does not.
  std::string outcome = testing::run_with_room(size_t{256} << 20, [&] {
    HeadlessToolkit tk;
    // A failed load gives handle 0, and the warning names the path exactly as it was given.
    return tk.loadBitmapFromFile(file) == 0 &&
           tk.warnings() == std::vector<std::string>{"Cannot load the picture \"" + file + "\"."};
  });
  // The directory is removed before the outcome is checked, so it goes even when the expectation
  // fails.
  fs::remove_all(dir);
  EXPECT_EQ(outcome, "");
}

}  // namespace
}  // namespace crateroo::tk
