// The game on the real Qt toolkit (offscreen platform): one move, and each of the
// commands new game, undo, squeeze, Magic Shuffle, theme switch and quit, from the click
// to the posted paints done; start-up to the board shown, and resident memory with the
// board up; on fixed-seed boards of several sizes. Start-up and memory are measured in a
// fresh process each time, which this program starts as a copy of itself. The toolkit
// paints only what lies on the screen (800 x 800 offscreen unless a configuration file
// gives another, e.g. QT_QPA_PLATFORM=offscreen:configfile=screen.json with
// {"screens": [{"name": "s", "x": 0, "y": 0, "width": 1920, "height": 1080}]}).
//
//   board_qt_bench                      the benchmarks
//   board_qt_bench --grab DIR [C R]     writes DIR/board.png, DIR/moved.png and
//                                       DIR/flash.png: the client area as shown on a
//                                       fixed board, after three moves, and during the
//                                       flash of the fourth (default 12 x 12); what
//                                       lies off the screen is not painted there
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/process_memory.h"
#include "bench/qt/qt_bench_game.h"
#include "game/game.h"
#include "game/rules.h"
#include "runtime/runtime.h"
#include "toolkit/qt/qt_toolkit.h"

namespace {

namespace fs = std::filesystem;
using namespace crateroo;
using clock_type = std::chrono::steady_clock;

constexpr uint64_t kSeed = 20261214;
const int kSizes[] = {12, 24, 40, 100};
// The boards the commands other than a move are measured on.
const int kCommandSizes[] = {12, 40, 100};

// When the program last reached its end.
clock_type::time_point g_program_ended;

using bench::flush_paints;
using bench::shown;

// Runs the real game on a board of that size, past the splash and the name dialog, and
// calls body once the board takes clicks; the program then closes its main window.
// on_board_shown, when given, runs as soon as every tile shows its picture.
void run_game(int columns, int rows,
              const std::function<void(tk::qt::QtToolkit&, game::Game&)>& body,
              const std::function<void(tk::qt::QtToolkit&, game::Game&)>& on_board_shown = {}) {
  bool board_seen = false;
  bench::qt_game_run run;
  run.prepare = [&](const fs::path& folder) {
    std::ofstream(folder / "crconfig.dat")
        << "{" << columns << "," << rows << ",5,\"\\\\ts_default\"}";
    rt::seed_rand(kSeed);
  };
  run.on_exit = [] { g_program_ended = clock_type::now(); };
  run.accept_message_boxes = true;  // a paycheck or a round's end on the way
  run.ready = [&](tk::qt::QtToolkit& toolkit, game::Game& game) {
    const game::GameState& s = game.state();
    if (!board_seen && shown(toolkit, s.main_window) && !s.tile_ids.empty() &&
        toolkit.live(s.tile_ids.back())->picture != 0) {
      board_seen = true;
      flush_paints();
      if (on_board_shown) on_board_shown(toolkit, game);
    }
    return board_seen;
  };
  run.body = [&](tk::qt::QtToolkit& toolkit, game::Game& game) {
    flush_paints();
    body(toolkit, game);
  };
  bench::run_qt_game(run);
}

// The fixed click sequence: from a point that a fixed generator moves over the board,
// the first crate in cell order with a neighbour of its kind; -1 when there is none.
class click_sequence {
 public:
  int next(const game::GameState& s) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    const int n = s.cell_count;
    const int from = static_cast<int>((state_ >> 33) % static_cast<uint64_t>(n));
    for (int i = 0; i < n; ++i) {
      int cell = (from + i) % n;
      if (s.kinds[cell] == game::EMPTY_CELL) continue;
      if (game::rules::run_list(s.kinds, s.horizon, s.vert, cell).size() > 4) return cell;
    }
    return -1;
  }

 private:
  uint64_t state_ = kSeed;
};

// A left click on the tile of that cell, with real mouse events on whatever widget is
// under that point of the main window's client area.
void click_cell(tk::qt::QtToolkit& toolkit, const game::GameState& s, int cell) {
  const auto [column, row] = s.coords[cell];
  QWidget* client = toolkit.client_area(s.main_window);
  const QPoint at(45 * column - 40 + 20, 36 * row + 18);
  QWidget* target = client->childAt(at);
  if (target == nullptr) target = client;
  const QPoint local = target->mapFrom(client, at);
  QTest::mousePress(target, Qt::LeftButton, {}, local);
  QTest::mouseRelease(target, Qt::LeftButton, {}, local);
}

// ---- One move ----

tk::qt::QtToolkit* g_toolkit = nullptr;
game::Game* g_game = nullptr;
click_sequence g_clicks;
int g_moves_on_board = 0;

void BM_Move(benchmark::State& state) {
  tk::qt::QtToolkit& toolkit = *g_toolkit;
  game::Game& game = *g_game;
  const game::GameState& s = game.state();
  click_sequence& clicks = g_clicks;
  int& moves_on_board = g_moves_on_board;
  for (auto _ : state) {
    int cell = clicks.next(s);
    // A board that has run low starts afresh, outside the time measured.
    if (cell < 0 || moves_on_board >= s.cell_count / 8) {
      toolkit.invokeEventHandlers(s.new_item, tk::event::Click, {});
      flush_paints();
      moves_on_board = 0;
      cell = clicks.next(s);
    }
    const auto start = clock_type::now();
    click_cell(toolkit, s, cell);
    flush_paints();
    const auto end = clock_type::now();
    ++moves_on_board;
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

// ---- Commands other than a move ----

// Chooses a menu item as the player does.
void choose(tk::qt::QtToolkit& toolkit, tk::id item) {
  qobject_cast<QAction*>(toolkit.qt_object(item))->trigger();
}

// A right click on the first tile: the squeeze.
void right_click_first_tile(tk::qt::QtToolkit& toolkit, const game::GameState& s) {
  tk::qt::ClientArea* client = toolkit.client_area(s.main_window);
  const QPoint at = toolkit.picture_control(s.tile_ids.front())->geometry.center();
  QTest::mousePress(client, Qt::RightButton, {}, at);
  QTest::mouseRelease(client, Qt::RightButton, {}, at);
}

// A left click on the theme in the open popup's list that is not the current one.
void click_other_theme(tk::qt::QtToolkit& toolkit, const game::GameState& s) {
  auto* list = qobject_cast<QListWidget*>(toolkit.widget(s.theme_list));
  const int row = toolkit.live(s.theme_list)->selected == 0 ? 1 : 0;
  const QPoint at = list->visualItemRect(list->item(row)).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
}

// What a command needs before it, outside the time measured, and the command itself.
struct command {
  const char* name;
  std::function<void(tk::qt::QtToolkit&, game::GameState&)> prepare;
  std::function<void(tk::qt::QtToolkit&, game::GameState&)> run;
};

const command kCommands[] = {
    {"NewGame", {}, [](auto& toolkit, auto& s) { choose(toolkit, s.new_item); }},
    {"Undo",
     [](auto& toolkit, auto& s) {
       // A move to take back.
       int cell = g_clicks.next(s);
       if (cell < 0) {
         choose(toolkit, s.new_item);
         flush_paints();
         cell = g_clicks.next(s);
       }
       click_cell(toolkit, s, cell);
     },
     [](auto& toolkit, auto& s) { choose(toolkit, s.undo_item); }},
    {"Squeeze", {}, [](auto& toolkit, auto& s) { right_click_first_tile(toolkit, s); }},
    {"MagicShuffle", {}, [](auto& toolkit, auto& s) { choose(toolkit, s.magic_shuffle_item); }},
    {"ThemeSwitch", [](auto& toolkit, auto& s) { choose(toolkit, s.select_theme_item); },
     [](auto& toolkit, auto& s) { click_other_theme(toolkit, s); }},
};

void BM_Command(benchmark::State& state, const command* c) {
  tk::qt::QtToolkit& toolkit = *g_toolkit;
  game::GameState& s = g_game->state();
  for (auto _ : state) {
    // Undo, the squeeze and the shuffle cost respect, which must not run out.
    s.respect = 5000;
    if (c->prepare) c->prepare(toolkit, s);
    flush_paints();
    const auto start = clock_type::now();
    c->run(toolkit, s);
    flush_paints();
    const auto end = clock_type::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

// Quit, from the menu item chosen to the program's end, in a game of its own each time.
void BM_Quit(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  for (auto _ : state) {
    clock_type::time_point start;
    run_game(size, size, [&](tk::qt::QtToolkit& toolkit, game::Game& game) {
      start = clock_type::now();
      choose(toolkit, game.state().quit_item);
    });
    state.SetIterationTime(std::chrono::duration<double>(g_program_ended - start).count());
  }
}

// ---- Start-up and memory, each in a fresh process ----

// The child: prints "<milliseconds to the board shown> <resident kB with the board up>".
int child_main(int columns, int rows) {
  const auto start = clock_type::now();
  double startup_ms = -1;
  long rss = -1;
  {
    int argc = 1;
    char name[] = "board_qt_bench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    run_game(
        columns, rows,
        [&](tk::qt::QtToolkit&, game::Game&) {
          QCoreApplication::processEvents();
          flush_paints();
          rss = static_cast<long>(bench::resident_bytes() / 1024);
        },
        [&](tk::qt::QtToolkit&, game::Game&) {
          startup_ms = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
        });
  }
  std::printf("%f %ld\n", startup_ms, rss);
  std::fflush(stdout);
  return 0;
}

std::string self_path;

// Runs one child and reads its two figures.
std::pair<double, long> run_child(int columns, int rows) {
  std::string command = self_path + " --child " + std::to_string(columns) + " " +
                        std::to_string(rows) + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  double ms = -1;
  long kb = -1;
  if (pipe != nullptr) {
    if (std::fscanf(pipe, "%lf %ld", &ms, &kb) != 2) ms = -1;
    pclose(pipe);
  }
  return {ms, kb};
}

void BM_StartUp(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto [ms, kb] = run_child(size, size);
    if (ms < 0) {
      state.SkipWithError("the child did not report");
      break;
    }
    state.SetIterationTime(ms / 1000);
    state.counters["rss_MB"] = static_cast<double>(kb) / 1024;
  }
}

// ---- Grabs of the client area ----

void save_client_area(tk::qt::QtToolkit& toolkit, const game::GameState& s, const fs::path& file) {
  flush_paints();
  QWidget* window = toolkit.widget(s.main_window);
  QWidget* client = toolkit.client_area(s.main_window);
  const QPoint at = client->mapTo(window, QPoint(0, 0));
  QPixmap shown = window->screen()->grabWindow(window->winId(), at.x(), at.y(), client->width(),
                                               client->height());
  if (!shown.save(QString::fromStdString(file.string()), "PNG")) std::abort();
}

int grab_main(const fs::path& out, int columns, int rows) {
  int argc = 1;
  char name[] = "board_qt_bench";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  fs::create_directories(out);
  const fs::path where = fs::absolute(out);
  run_game(columns, rows, [&](tk::qt::QtToolkit& toolkit, game::Game& game) {
    const game::GameState& s = game.state();
    save_client_area(toolkit, s, where / "board.png");
    click_sequence clicks;
    for (int i = 0; i < 3; ++i) click_cell(toolkit, s, clicks.next(s));
    save_client_area(toolkit, s, where / "moved.png");
    bool grabbed = false;
    toolkit.set_pause_hook([&](int) {
      if (!grabbed) save_client_area(toolkit, s, where / "flash.png");
      grabbed = true;
    });
    click_cell(toolkit, s, clicks.next(s));
    toolkit.set_pause_hook([](int) {});
  });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  self_path = fs::read_symlink("/proc/self/exe").string();
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
    return child_main(std::atoi(argv[2]), std::atoi(argv[3]));
  }
  if (argc >= 3 && std::strcmp(argv[1], "--grab") == 0) {
    int columns = argc >= 5 ? std::atoi(argv[3]) : 12;
    int rows = argc >= 5 ? std::atoi(argv[4]) : 12;
    return grab_main(argv[2], columns, rows);
  }

  // --sizes=12,100 runs the move and command benchmarks of those boards alone, for a
  // profile.
  std::vector<int> sizes(std::begin(kSizes), std::end(kSizes));
  bool moves_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--sizes=", 8) != 0) continue;
    sizes.clear();
    moves_only = true;
    std::stringstream list(argv[i] + 8);
    for (std::string size; std::getline(list, size, ',');) sizes.push_back(std::stoi(size));
    std::copy(argv + i + 1, argv + argc + 1, argv + i);
    --argc;
    break;
  }
  benchmark::Initialize(&argc, argv);
  QApplication app(argc, argv);
  auto spread = [](const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end());
  };
  for (int size : sizes) {
    // Each repetition is a few moves on the same running game; the median of 25 of them
    // is the figure, the range from the fastest to the slowest its spread.
    benchmark::RegisterBenchmark(
        ("BM_Move/" + std::to_string(size) + "x" + std::to_string(size)).c_str(), BM_Move)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(size >= 100 ? 4 : 10)
        ->Repetitions(25)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("range", spread);
  }
  for (int size : kCommandSizes) {
    if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) continue;
    const std::string board = std::to_string(size) + "x" + std::to_string(size);
    for (const command& c : kCommands) {
      const std::string name = std::string("BM_") + c.name + '/' + board;
      benchmark::RegisterBenchmark(name.c_str(), BM_Command, &c)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(size >= 100 ? 2 : 5)
          ->Repetitions(15)
          ->ReportAggregatesOnly(true)
          ->ComputeStatistics("range", spread);
    }
    benchmark::RegisterBenchmark("BM_Quit", BM_Quit)
        ->Arg(size)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(size >= 100 ? 7 : 15)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("range", spread);
  }
  for (int size : {12, 100}) {
    benchmark::RegisterBenchmark("BM_StartUp", BM_StartUp)
        ->Arg(size)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(21)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("range", spread);
  }
  // The move and command benchmarks run inside a game of their size; quit and start-up
  // on their own. One reporter prints them all.
  benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_None);
  for (int size : sizes) {
    const std::string name =
        "^BM_[A-Za-z]+/" + std::to_string(size) + "x" + std::to_string(size) + "/";
    run_game(size, size, [&](tk::qt::QtToolkit& toolkit, game::Game& game) {
      g_toolkit = &toolkit;
      g_game = &game;
      g_clicks = click_sequence();
      g_moves_on_board = 0;
      benchmark::RunSpecifiedBenchmarks(&reporter, name);
      g_toolkit = nullptr;
      g_game = nullptr;
    });
  }
  benchmark::RunSpecifiedBenchmarks(&reporter, "^BM_Quit/");
  if (!moves_only) benchmark::RunSpecifiedBenchmarks(&reporter, "^BM_StartUp/");
  benchmark::Shutdown();
  return 0;
}
