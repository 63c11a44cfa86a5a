// Load on the real Qt toolkit (offscreen platform): the time from the Open dialog's answer
// to the "Load this game?" summary on screen, for saved games whose player's name is short,
// long, and as long as the name dialog's field takes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/qt/qt_bench_game.h"
#include "database/database.h"
#include "game/game.h"
#include "toolkit/qt/qt_toolkit.h"

namespace {

namespace fs = std::filesystem;
using namespace crateroo;
using clock_type = std::chrono::steady_clock;

// Set by the body in main before any benchmark runs; saved_game_with_name and BM_LoadSummary
// dereference both, so they may only be called from inside that body.
tk::qt::QtToolkit* g_toolkit = nullptr;
game::Game* g_game = nullptr;

// A saved game of the running 12 x 12 board whose player has a name of that many letters.
std::string saved_game_with_name(size_t letters) {
  // The file sits in the current folder, which run_qt_game has made a fresh one, and is named by
  // the letter count, so each name length gets its own file.
  const std::string path = (fs::current_path() / ("name" + std::to_string(letters) + ".edb"));
  fs::remove(path);
  const game::GameState& s = g_game->state();
  value board = value::empty_list();
  // The saved board is the running game's cells as they stand, so only the player's name differs
  // between the files.
  for (int kind : s.kinds) board.push_back(value(kind));
  database::Engine& db = database::engine();
  db.create_database_file(path);
  db.add_table("saved_game");
  const std::pair<const char*, value> records[] = {
      {"player", value::text(std::string(letters, 'n'))},
      {"horizon", value(s.horizon)},
      {"vert", value(s.vert)},
      {"number_of_tiles", value(s.number_of_tiles)},
      {"Date_time_Played", value{10, 19, 14, 5}},
      {"stack_size", value(0)},
      {"score", value(0)},
      {"respect", value(s.respect)},
      {"percent", value(0.0)},
      {"Tileset", value::text(s.Tileset)},
      {"undostack", value::empty_list()},
      {"datanode", board}};
  // The records are added in the array's order, and the database is closed before the path is
  // returned.
  for (const auto& [key, v] : records) db.add_record(value::text(key), v);
  db.close_current_database();
  return path;
}

void BM_LoadSummary(benchmark::State& state) {
  // The saved game is written once per argument, outside the timed loop.
  const std::string path = saved_game_with_name(static_cast<size_t>(state.range(0)));
  auto* load = qobject_cast<QAction*>(g_toolkit->qt_object(g_game->state().load_item));
  for (auto _ : state) {
    clock_type::time_point start, shown;
    bool summary_seen = false;
    // With an interval of 0, the timer fires on each turn of the event loop while load->trigger()
    // holds its modal dialogs. The file dialog gets the path and a Return, which starts the clock.
    // The visible message box stops the clock, has its title checked, and is cancelled, so no game
    // is loaded.
    QTimer player;
    player.setInterval(0);
    QObject::connect(&player, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        name->setText(QString::fromStdString(path));
        start = clock_type::now();
        QTest::keyClick(name, Qt::Key_Return);
      } else if (auto* box = qobject_cast<QMessageBox*>(modal); box && box->isVisible()) {
        shown = clock_type::now();
        summary_seen = box->windowTitle() == "Load this game?";
        box->button(QMessageBox::Cancel)->click();
      }
    });
    player.start();
    load->trigger();
    player.stop();
    if (!summary_seen) {
      state.SkipWithError("no summary was shown");
      return;
    }
    // With manual time, each iteration counts only the span from the Return to the box seen.
    state.SetIterationTime(std::chrono::duration<double>(shown - start).count());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The final 0 keeps a platform already set in the environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  QApplication app(argc, argv);
  // There are three name lengths: 8, 1000 and the name field's limit. Each gets 10 repetitions of
  // 5 iterations, and only the aggregates are reported.
  for (int letters : {8, 1000, static_cast<int>(game::PLAYER_NAME_LIMIT)}) {
    benchmark::RegisterBenchmark("BM_LoadSummary", BM_LoadSummary)
        ->Arg(letters)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5)
        ->Repetitions(10)
        ->ReportAggregatesOnly(true);
  }

  bench::qt_game_run run;
  // The benchmarks run once the splash and the name dialog are past and no modal window is open.
  run.body = [](tk::qt::QtToolkit& toolkit, game::Game& game) {
    g_toolkit = &toolkit;
    g_game = &game;
    benchmark::RunSpecifiedBenchmarks();
  };
  bench::run_qt_game(run);
  benchmark::Shutdown();
  return 0;
}
