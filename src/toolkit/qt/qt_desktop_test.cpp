// The Qt toolkit as a desktop user meets it: windows that show all they hold on small
// grids and stay on the screen, the theme list's buttons, message boxes wide enough
// for their titles, surfaces that stay readable under a dark theme, and pictures too
// large to hold. Real widgets on the offscreen platform, driven by real input events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <type_traits>

#include "toolkit/memory_limit_testing.h"
#include "toolkit/qt/qt_testing.h"
#include "toolkit/qt/qt_toolkit.h"

namespace crateroo::tk::qt {
namespace {

namespace fs = std::filesystem;
using testing::answer_next;
using testing::button_with_text;
using testing::choose_file;

// A picture file of a plain colour: a tile of the game is 45 x 36.
void write_picture(const char* name, int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(200, 150, 60));
  ASSERT_TRUE(image.save(name, "BMP"));
}

// The headers of an uncompressed BMP file of 1 bit per pixel; the rows follow.
std::string one_bit_bmp_header(int32_t width, int32_t height) {
  auto le = [](uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
  };
  const uint32_t offset = 14 + 40 + 8;
  const uint32_t data =
      static_cast<uint32_t>((width + 31) / 32 * 4) * static_cast<uint32_t>(height);
  return "BM" + le(offset + data, 4) + le(0, 4) + le(offset, 4) + le(40, 4) +
         le(static_cast<uint32_t>(width), 4) + le(static_cast<uint32_t>(height), 4) + le(1, 2) +
         le(1, 2) + le(0, 4) + le(data, 4) + le(2835, 4) + le(2835, 4) + le(2, 4) + le(0, 4) +
         le(0, 4) + le(0x00FFFFFF, 4);
}

void write_one_bit_bmp(const char* name, int32_t width, int32_t height) {
  std::ofstream out(name, std::ios::binary);
  out << one_bit_bmp_header(width, height);
  std::string row(static_cast<size_t>((width + 31) / 32 * 4), '\x55');
  for (int32_t y = 0; y < height; ++y) out << row;
}

// Relative luminance and contrast ratio as the web's accessibility guidelines define them.
double luminance(const QColor& c) {
  auto channel = [](double v) {
    v /= 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double contrast(const QColor& a, const QColor& b) {
  double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

class QtDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    old_dir_ = fs::current_path();
    fs::current_path(dir_.path().toStdString());
    tk_.set_pause_hook([](int) {});
  }
  void TearDown() override { fs::current_path(old_dir_); }

  // The game's main window for a grid, made as the game makes it: the outer size of
  // its formula, the two check boxes of the status strip, the four menus and one
  // picture control per cell, column by column.
  struct game_window {
    id main = 0;
    id demo = 0;
    id mute = 0;
    std::vector<id> menus;
    std::vector<id> tiles;  // column-major, as the game keeps them
  };
  static int formula_width(int columns) { return 46 * columns; }
  static int formula_height(int rows) { return static_cast<int>(40.5 * rows + 350.0 / rows); }
  game_window make_game_window(int columns, int rows, int x = 10, int y = 40,
                               bool check_boxes = true) {
    game_window g;
    g.main = tk_.create(object_kind::WINDOW, "Crateroo - Player1", 0, x, y, formula_width(columns),
                        formula_height(rows), {WS_SYSMENU, WS_MINIMIZEBOX});
    if (check_boxes) {
      g.demo = tk_.create(object_kind::CHECKBOX, "Demo", g.main, 370, 5, 50, 15, {});
      g.mute = tk_.create(object_kind::CHECKBOX, "mute", g.main, 440, 5, 50, 15, {});
    }
    for (const char* title : {"File", "Game", "Tile Options", "Help"}) {
      id menu = tk_.create(object_kind::MENU, title, g.main, 0, 0, 0, 0, {});
      tk_.create(object_kind::MENUITEM, "Item", menu, 0, 0, 0, 0, {});
      g.menus.push_back(menu);
    }
    for (int c = 1; c <= columns; ++c) {
      for (int r = 1; r <= rows; ++r) {
        g.tiles.push_back(tk_.createEx(object_kind::BITMAP, "", g.main, 45 * c - 40, 36 * r, 45 * c,
                                       36 * r, {}, 0));
      }
    }
    return g;
  }

  void show(id window) {
    tk_.openWindow(window, 0);
    ASSERT_TRUE(testing::wait_until_shown(tk_.widget(window)));
  }

  // The outer rectangle of a window on the screen.
  QRect outer(id window) {
    return dynamic_cast<WindowWidget*>(tk_.widget(window))->outer_geometry();
  }

  QTemporaryDir dir_;
  fs::path old_dir_;
  QtToolkit tk_;
};

// ---- Small grids ------------------------------------------------------------------

TEST_F(QtDesktopTest, SmallGridsShowTheWholeBoardStatusStripAndMenus) {
  struct grid {
    int columns, rows;
  };
  // 12 x 12 is the default, whose size must stay exactly the formula's; 10 x 8 and
  // 9 x 9 were a pixel short of the last row; 11 x 9 fits across but not down.
  const grid grids[] = {{12, 12}, {4, 3}, {10, 8}, {9, 9}, {11, 9}, {1, 1}, {13, 7}};
  write_picture("tile.bmp", 45, 36);
  const int tile_picture = tk_.loadBitmapFromFile("tile.bmp");
  ASSERT_NE(tile_picture, 0);
  for (const grid& g : grids) {
    SCOPED_TRACE(std::to_string(g.columns) + " x " + std::to_string(g.rows));
    game_window w = make_game_window(g.columns, g.rows);
    show(w.main);
    // The pictures come with the first redraw, once the window is up.
    for (id tile : w.tiles) tk_.assignImage(tile, tile_picture);
    QWidget* window = tk_.widget(w.main);
    ClientArea* client = tk_.client_area(w.main);

    const int formula_client_width = formula_width(g.columns) - 6;
    const int formula_client_height = formula_height(g.rows) - 44;
    const int board_width = 45 * g.columns + 5, board_height = 36 * g.rows + 36;
    EXPECT_EQ(client->width(), std::max({formula_client_width, board_width, 490}));
    EXPECT_EQ(client->height(), std::max(formula_client_height, board_height));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());  // still not resizable
    if (formula_client_width >= 490 && formula_client_width >= board_width &&
        formula_client_height >= board_height) {
      // The window system's frame makes it the formula's outer size, no larger.
      EXPECT_EQ(window->size(), QSize(formula_width(g.columns) - 6, formula_height(g.rows) - 25));
    }

    // What the player clicks is within reach: the last tile and the "mute" box.
    id last_tile = w.tiles.back();
    int mouse_messages = 0;
    tk_.attachEventHandler(last_tile, event::Mouse,
                           [&](id, event, const params&) { ++mouse_messages; });
    QPoint last_tile_centre = client->mapTo(window, QPoint(board_width - 25, board_height - 18));
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, last_tile_centre);
    EXPECT_GE(mouse_messages, 2) << "a press and a release on the last tile";
    QWidget* mute = tk_.widget(w.mute);
    EXPECT_TRUE(client->rect().contains(mute->geometry()));
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                      mute->mapTo(window, QPoint(8, mute->height() / 2)));
    EXPECT_EQ(tk_.isChecked(w.mute), 1);

    // Every menu has its place in the bar; none hides behind the overflow arrow.
    auto* bar = window->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    auto* arrow = bar->findChild<QToolButton*>("qt_menubar_ext_button");
    EXPECT_TRUE(arrow == nullptr || !arrow->isVisible());
    for (id menu : w.menus) {
      QRect place = bar->actionGeometry(qobject_cast<QMenu*>(tk_.qt_object(menu))->menuAction());
      EXPECT_FALSE(place.isEmpty());
      EXPECT_TRUE(bar->rect().contains(place)) << place.x() << "+" << place.width();
    }
    // The last menu opens where the player clicks it.
    auto* help = qobject_cast<QMenu*>(tk_.qt_object(w.menus.back()));
    QRect help_place = bar->actionGeometry(help->menuAction());
    if (bar->rect().contains(help_place)) {
      QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                        bar->mapTo(window, help_place.center()));
      EXPECT_TRUE(QTest::qWaitFor([&] { return help->isVisible(); }, 1000));
      help->close();
    }
    tk_.destroy(w.main);
  }
}

TEST_F(QtDesktopTest, MenusAloneWidenANarrowWindowJustEnough) {
  game_window w = make_game_window(2, 3, 10, 40, /*check_boxes=*/false);
  show(w.main);
  QWidget* window = tk_.widget(w.main);
  auto* bar = window->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_GT(window->width(), formula_width(2) - 6);
  auto* arrow = bar->findChild<QToolButton*>("qt_menubar_ext_button");
  EXPECT_TRUE(arrow == nullptr || !arrow->isVisible());
  QRect last =
      bar->actionGeometry(qobject_cast<QMenu*>(tk_.qt_object(w.menus.back()))->menuAction());
  EXPECT_TRUE(bar->rect().contains(last));
  // Just enough: the bar ends a few pixels after its last menu, not at 490.
  EXPECT_LT(window->width() - (last.x() + last.width()), 20);
}

TEST_F(QtDesktopTest, PopupsKeepTheirSizeAndWindowsWithACaptionGrowForTheirPictures) {
  id main = make_game_window(12, 12).main;
  id splash = tk_.create(object_kind::WINDOW, "demomode", main, CENTER, CENTER, 440, 270,
                         {WS_POPUP, WS_BORDER});
  id picture = tk_.create(object_kind::BITMAP, "", splash, 10, 10, 430, 260, {});
  write_picture("splash.bmp", 430, 260);
  const int splash_picture = tk_.loadBitmapFromFile("splash.bmp");
  tk_.assignImage(picture, splash_picture);
  EXPECT_EQ(tk_.widget(splash)->size(), QSize(440, 270));

  // A control made at its picture's own size counts once it shows the picture.
  id name = tk_.create(object_kind::WINDOW, "New Player Name Entry", main, CENTER, CENTER, 440, 100,
                       {WS_SYSMENU, WS_MINIMIZEBOX});
  id wide = tk_.create(object_kind::BITMAP, "", name, 10, 10, 430, 260, {});
  EXPECT_EQ(tk_.client_area(name)->size(), QSize(434, 75));
  tk_.assignImage(wide, splash_picture);
  EXPECT_EQ(tk_.client_area(name)->size(), QSize(440, 270));
}

// ---- Windows that come up over the main window ---------------------------------------

TEST_F(QtDesktopTest, SplashNameDialogAndThemeWindowComeFullyOnTheScreen) {
  const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
  struct placement {
    const char* where;
    int columns, rows, x, y;
    bool check_boxes;
  };
  // The game's own place for a 4 x 3 grid, and windows near the edges; without its
  // check boxes the window is narrower than the dialogs centred on it.
  const placement placements[] = {
      {"the game's place", 4, 3, 10, 40, true},
      {"near the right edge", 4, 3, room.right() - 300, 40, true},
      {"near the bottom", 12, 2, 10, room.bottom() - 200, true},
      {"at the left edge, narrow", 1, 1, room.left(), room.top(), false}};
  for (const placement& p : placements) {
    SCOPED_TRACE(p.where);
    game_window g = make_game_window(p.columns, p.rows, p.x, p.y, p.check_boxes);
    id theme = tk_.create(object_kind::WINDOW, "available tileset themes", g.main, CENTER, CENTER,
                          240, 200, {WS_POPUP, WS_BORDER});
    id splash = tk_.create(object_kind::WINDOW, "demomode", g.main, CENTER, CENTER, 440, 270,
                           {WS_POPUP, WS_BORDER});
    id name = tk_.create(object_kind::WINDOW, "New Player Name Entry", g.main, CENTER, CENTER, 440,
                         100, {WS_SYSMENU, WS_MINIMIZEBOX});
    id edit = tk_.create(object_kind::EDITTEXT, "Player1", name, 10, 10, 380, 30, {});
    show(g.main);
    EXPECT_TRUE(room.contains(outer(g.main))) << "the main window itself";

    // The splash, modal while the main window is hidden, as the game opens it.
    tk_.setVisibility(g.main, false);
    tk_.openWindow(splash, -1);
    ASSERT_TRUE(testing::wait_until_shown(tk_.widget(splash)));
    EXPECT_TRUE(room.contains(outer(splash)));
    tk_.setVisibility(g.main, true);
    tk_.sendCloseRequest(splash);

    // The name dialog: the typed name is on the screen.
    tk_.openWindow(name, -1);
    ASSERT_TRUE(testing::wait_until_shown(tk_.widget(name)));
    EXPECT_TRUE(room.contains(outer(name)));
    QWidget* field = tk_.widget(edit);
    EXPECT_TRUE(room.contains(QRect(field->mapToGlobal(QPoint(0, 0)), field->size())));
    tk_.sendCloseRequest(name);

    tk_.openWindow(theme, 0);
    ASSERT_TRUE(testing::wait_until_shown(tk_.widget(theme)));
    EXPECT_TRUE(room.contains(outer(theme)));
    if (p.x == 10 && p.y == 40) {
      // Where it fits, a window stays centred on the main window as it is shown.
      QPoint middle = outer(g.main).center();
      EXPECT_LE(std::abs(outer(theme).center().x() - middle.x()), 1);
      EXPECT_LE(std::abs(outer(theme).center().y() - middle.y()), 1);
    }
    tk_.sendCloseRequest(theme);
    tk_.destroy(g.main);
  }
}

// The popups and the name dialog are owned by the main window: the window system keeps
// each above it, also when the player clicks the main window. Such a window is a dialog
// transient for its owner (a plain window with a parent gets no transient-for hint).
TEST_F(QtDesktopTest, PopupsAndTheNameDialogAreTransientForTheMainWindow) {
  game_window g = make_game_window(12, 12);
  const style popup{WS_POPUP, WS_BORDER};
  struct owned {
    const char* what;
    id window;
    bool owner_hidden;  // opened while the main window is hidden, as the splash is
  };
  // The splash first: the game opens it before the main window was ever on screen.
  const owned windows[] = {
      {"splash",
       tk_.create(object_kind::WINDOW, "demomode", g.main, CENTER, CENTER, 440, 270, popup), true},
      {"theme popup",
       tk_.create(object_kind::WINDOW, "available tileset themes", g.main, CENTER, CENTER, 240, 200,
                  popup),
       false},
      {"demonstration popup",
       tk_.create(object_kind::WINDOW, "demomode", g.main, 5, 5, 90, 80, popup), false},
      {"name dialog",
       tk_.create(object_kind::WINDOW, "New Player Name Entry", g.main, CENTER, CENTER, 440, 100,
                  {WS_SYSMENU, WS_MINIMIZEBOX}),
       false},
  };
  for (const owned& w : windows) {
    SCOPED_TRACE(w.what);
    tk_.setVisibility(g.main, !w.owner_hidden);
    tk_.openWindow(w.window, 0);
    ASSERT_TRUE(testing::wait_until_shown(tk_.widget(w.window)));
    const QWindow* shown = tk_.widget(w.window)->windowHandle();
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(tk_.widget(g.main)->windowHandle(), nullptr);
    EXPECT_EQ(shown->transientParent(), tk_.widget(g.main)->windowHandle());
    EXPECT_EQ(shown->type(), Qt::Dialog);
    tk_.sendCloseRequest(w.window);
  }
  // The main window itself is owned by nobody.
  EXPECT_EQ(tk_.widget(g.main)->windowHandle()->transientParent(), nullptr);
  EXPECT_EQ(tk_.widget(g.main)->windowHandle()->type(), Qt::Window);
}

// ---- The theme list ------------------------------------------------------------------

TEST_F(QtDesktopTest, ThemeListChoosesOnTheLeftButtonAndTheKeyboardOnly) {
  id main = make_game_window(12, 12).main;
  id theme = tk_.create(object_kind::WINDOW, "available tileset themes", main, CENTER, CENTER, 240,
                        200, {WS_POPUP, WS_BORDER});
  id list = tk_.create(object_kind::SORTEDLIST, "", theme, 10, 10, 190, 150, {});
  tk_.appendListItem(list, {"ts_mono", "ts_default", "ts_Wood"});
  int changes = 0;
  tk_.attachEventHandler(list, event::Change, [&](id, event, const params&) { ++changes; });
  show(theme);
  auto* view = dynamic_cast<QListWidget*>(tk_.widget(list));
  ASSERT_NE(view, nullptr);
  auto row_centre = [&](int row) { return view->visualItemRect(view->item(row)).center(); };

  for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
    SCOPED_TRACE(button == Qt::RightButton ? "right button" : "middle button");
    QTest::mouseClick(view->viewport(), button, {}, row_centre(1));
    QTest::mouseDClick(view->viewport(), button, {}, row_centre(2));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(tk_.live(list)->selected, -1);
    EXPECT_TRUE(view->selectedItems().isEmpty());
  }

  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row_centre(1));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(tk_.getItem(list, 0), "ts_mono");
  // A right click on another item leaves the choice as it was.
  QTest::mouseClick(view->viewport(), Qt::RightButton, {}, row_centre(2));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(tk_.getItem(list, 0), "ts_mono");
  QTest::keyClick(view, Qt::Key_Down);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(tk_.getItem(list, 0), "ts_Wood");
}

// ---- Message boxes and the Save dialog --------------------------------------------------

TEST_F(QtDesktopTest, MessageBoxIsAsWideAsItsTitleAndTheTitleBarButtons) {
  QFont title_font = QApplication::font("QMdiSubWindowTitleBar");
  title_font.setBold(true);
  struct box_case {
    const char* text;
    const char* title;
    int style;
  };
  const box_case cases[] = {
      {" Player: P\n Grid: 4 by  3\n #Tiles 5\n Score 0\n Stack 0\n Date:  1/ 2 \n time: 3: 4",
       "Load this game?", MB_ICONQUESTION | MB_OKCANCEL},
      {"x", "A title a good deal longer than the text below it", MB_OK},
      {"Pay", "Pay Day!", MB_ICONEXCLAMATION},
  };
  id main = make_game_window(4, 3).main;
  show(main);
  for (const box_case& c : cases) {
    SCOPED_TRACE(c.title);
    int width = 0;
    answer_next([&](QWidget* box) {
      width = box->width();
      QTest::keyClick(box, Qt::Key_Escape);
    });
    tk_.show_message_box(c.text, c.title, c.style);
    EXPECT_GE(width, QFontMetrics(title_font).horizontalAdvance(c.title) + 100);
  }
}

// A saved game's player may have a name as long as the name field takes. The box asking
// about it stays on the screen, its buttons within reach, and shows the whole text.
TEST_F(QtDesktopTest, MessageBoxWithANameAsLongAsTheNameFieldTakesFitsTheScreen) {
  const std::string text =
      " Player: " + std::string(QLineEdit().maxLength(), 'n') + "\n Grid: 12 by  12\n #Tiles 6";
  struct answer_case {
    const char* how;
    int expected;
  };
  const answer_case cases[] = {{"Return", IDOK}, {"Escape", IDCANCEL}, {"click OK", IDOK}};
  id main = make_game_window(4, 3).main;
  show(main);
  for (const answer_case& c : cases) {
    SCOPED_TRACE(c.how);
    answer_next([&](QWidget* box) {
      const QSize screen = box->screen()->availableGeometry().size();
      EXPECT_LE(box->frameGeometry().width(), screen.width());
      EXPECT_LE(box->frameGeometry().height(), screen.height());
      QStringList shown;
      for (auto* label : box->findChildren<QLabel*>()) {
        if (label->isVisible()) shown << label->text();
      }
      for (auto* view : box->findChildren<QPlainTextEdit*>()) {
        if (view->isVisible()) shown << view->toPlainText();
      }
      EXPECT_TRUE(shown.contains(QString::fromStdString(text)));
      QAbstractButton* ok = qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok);
      ASSERT_NE(ok, nullptr);
      EXPECT_TRUE(box->rect().contains(QRect(ok->mapTo(box, QPoint(0, 0)), ok->size())));
      if (std::string(c.how) == "click OK") {
        QTest::mouseClick(ok, Qt::LeftButton);
      } else {
        QTest::keyClick(box, c.expected == IDOK ? Qt::Key_Return : Qt::Key_Escape);
      }
    });
    EXPECT_EQ(tk_.show_message_box(text, "Load this game?", MB_ICONQUESTION | MB_OKCANCEL),
              c.expected);
  }
}

TEST_F(QtDesktopTest, SaveDialogAsksBeforeReplacingTheFileItReturns) {
  id main = make_game_window(12, 12).main;
  show(main);
  const std::vector<file_filter> filters{{"crateroo games", "*.edb"}};
  std::ofstream("kept.edb") << "a saved game";
  std::ofstream("game.edb") << "another";

  struct answer_case {
    const char* typed;
    const char* answer;  // to the question, "" when none may come
    const char* returned;
  };
  const answer_case cases[] = {
      {"kept.edb", "Yes", "kept.edb"},
      // No: the dialog stays for another name.
      {"kept.edb", "No", "new.edb"},
      // Without a dot the dialog knows only "game"; the game asks about "game.edb".
      {"game", "", "game"},
  };
  for (const answer_case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + " " + c.answer);
    QString question;
    // Waits for the question from the moment the dialog is up; a question that should
    // not come is answered Yes, and recorded.
    QPointer<QTimer> asking;
    answer_next([&](QWidget* dialog) {
      asking = answer_next<QMessageBox>([&](QMessageBox* box) {
        question = box->text();
        const QString answer = *c.answer ? c.answer : "Yes";
        QTest::mouseClick(button_with_text(box, answer), Qt::LeftButton);
        if (answer == "No") {
          answer_next<QFileDialog>([](QFileDialog* again) { choose_file(again, "new.edb"); });
        }
      });
      choose_file(dialog, c.typed);
    });
    std::string chosen = tk_.askSaveFileName(main, "Player1_0102_0304.edb", filters);
    delete asking;  // still waiting when no question came
    EXPECT_EQ(fs::path(chosen), fs::current_path() / c.returned);
    if (*c.answer != '\0') {
      EXPECT_EQ(question, "kept.edb already exists.\nDo you want to replace it?");
    } else {
      EXPECT_TRUE(question.isEmpty());
    }
  }
  std::string kept;
  std::getline(std::ifstream("kept.edb"), kept);
  EXPECT_EQ(kept, "a saved game") << "the dialog only chooses; it writes nothing";
}

// ---- A dark desktop theme ----------------------------------------------------------------

TEST_F(QtDesktopTest, DarkDesktopThemeLeavesTheStatusStripAndCheckBoxesReadable) {
  // A dark theme as a desktop gives it: grey #323232 windows, white text.
  const QPalette desktop = QApplication::palette();
  QPalette dark(Qt::white, QColor(0x32, 0x32, 0x32), QColor(0x50, 0x50, 0x50),
                QColor(0x20, 0x20, 0x20), QColor(0x28, 0x28, 0x28), Qt::white, Qt::white,
                QColor(0x2D, 0x2D, 0x2D), QColor(0x32, 0x32, 0x32));
  QApplication::setPalette(dark);
  struct restore {
    QPalette p;
    ~restore() { QApplication::setPalette(p); }
  } restore_desktop{desktop};

  game_window g = make_game_window(12, 12);
  tk_.setDrawColor(g.main, RED);
  tk_.setDrawBackgroundMode(g.main, TRANSPARENT);
  tk_.attachEventHandler(g.main, event::Paint, [&](id, event, const params&) {
    tk_.drawTextAt(g.main, 15, 5, "score :         0   %:00");
    tk_.drawTextAt(g.main, 140, 5, "respect : 5000");
  });
  show(g.main);
  tk_.repaintRect(g.main, 10, 1, 370, 20);
  QWidget* window = tk_.widget(g.main);
  ClientArea* client = tk_.client_area(g.main);
  const QImage shot = window->grab().toImage();
  auto at = [&](QPoint client_point) {
    return shot.pixelColor(client->mapTo(window, client_point));
  };

  // The status strip: its background, and the darkest pixel of its texts.
  const QColor strip = at(QPoint(12, 2));
  QColor text = strip;
  for (int y = 5; y < 20; ++y) {
    for (int x = 15; x < 200; ++x) {
      if (luminance(at(QPoint(x, y))) < luminance(text)) text = at(QPoint(x, y));
    }
  }
  EXPECT_GT(luminance(strip), 0.5) << strip.name().toStdString();
  EXPECT_GE(contrast(QColor(128, 0, 0), strip), 4.5) << strip.name().toStdString();
  EXPECT_GE(contrast(text, strip), 4.5) << text.name().toStdString();
  // The board's empty places show the same light background.
  EXPECT_EQ(at(QPoint(client->width() - 1, 25)), strip);

  // Each label: dark text on the light strip.
  for (id box : {g.demo, g.mute}) {
    QWidget* check = tk_.widget(box);
    auto* label = qobject_cast<QCheckBox*>(check);
    SCOPED_TRACE(label->text().toStdString());
    const QColor behind = at(check->geometry().topRight());
    QColor darkest = behind;
    for (int y = 0; y < check->height(); ++y) {
      for (int x = 17; x < check->width(); ++x) {
        QColor c = at(check->geometry().topLeft() + QPoint(x, y));
        if (luminance(c) < luminance(darkest)) darkest = c;
      }
    }
    EXPECT_GT(luminance(behind), 0.5) << behind.name().toStdString();
    EXPECT_GE(contrast(darkest, behind), 4.5) << darkest.name().toStdString();
    EXPECT_GE(contrast(check->palette().color(QPalette::WindowText), behind), 4.5);
  }
}

// ---- Pictures too large to hold ----------------------------------------------------------

TEST_F(QtDesktopTest, HugePictureFailsToLoadWithTheWarning) {
  write_one_bit_bmp("huge.bmp", 16384, 16384);
  QString warning;
  answer_next([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    warning = box->text();
    QTest::mouseClick(button_with_text(box, "Continue"), Qt::LeftButton);
  });
  EXPECT_EQ(tk_.loadBitmapFromFile("huge.bmp"), 0);
  EXPECT_EQ(warning, "Cannot load the picture \"huge.bmp\".");
}

// The toolkit with its warnings written down instead of shown.
class QuietToolkit : public QtToolkit {
 public:
  std::vector<std::string> warnings;

 protected:
  warning_choice on_warning(const std::string& message) override {
    warnings.push_back(message);
    return warning_choice::go_on;
  }
};

TEST_F(QtDesktopTest, LargestPictureLoadsWithRoomForItsPixelsOnce) {
  if (!testing::address_space_limit_works) {
    GTEST_SKIP() << "the sanitizer's shadow memory leaves no room for an address-space limit";
  }
  // The largest picture decoded: 64 MB of pixels, which the Qt image shows as they are.
  write_one_bit_bmp("large.bmp", 4096, 4096);
  QuietToolkit quiet;
  // Room for the file and the decoded pixels, not for a second copy of them.
  EXPECT_EQ(testing::run_with_room(size_t{100} << 20,
                                   [&] {
                                     return quiet.loadBitmapFromFile("large.bmp") != 0 &&
                                            quiet.loadBitmapFromFile("large.bmp") != 0 &&
                                            quiet.warnings.empty();
                                   }),
            "");
}

}  // namespace
}  // namespace crateroo::tk::qt
