// What tileset pictures cost in memory in the game on the real Qt toolkit (offscreen
// platform), started with the game's own theme, or with a theme of seven 4096 x 4096
// pictures (generated here, never kept) and then taken ten times through the theme window
// to the default theme and back. Reported in MB: the peak of the process up to the board
// shown and what is resident then; after the round trips, what is resident, the peak on
// the way, and the growth per switch.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QListWidget>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/process_memory.h"
#include "bench/qt/qt_bench_game.h"
#include "bench/theme_memory.h"
#include "game/game.h"
#include "toolkit/qt/qt_toolkit.h"

namespace {

namespace fs = std::filesystem;
using namespace crateroo;

using bench::flush_paints;
using bench::shown;

// Chooses a theme as the player does: the menu item opens the theme window, then the
// theme's row is chosen in its list.
bool switch_theme(tk::qt::QtToolkit& toolkit, const game::GameState& s, const char* theme) {
  toolkit.invokeEventHandlers(s.select_theme_item, tk::event::Click, {});
  auto* list = qobject_cast<QListWidget*>(toolkit.widget(s.theme_list));
  if (list == nullptr) return false;
  const auto found = list->findItems(QString::fromUtf8(theme), Qt::MatchExactly);
  if (found.isEmpty()) return false;
  list->clearSelection();
  list->setCurrentItem(found.first());
  flush_paints();
  return !shown(toolkit, s.theme_window);
}

void BM_ThemeMemory(benchmark::State& state) {
  const bool big = state.range(0) != 0;
  // Ten round trips from the large theme to the default one and back.
  const int round_trips = big ? 10 : 0;
  for (auto _ : state) {
    bench::theme_memory m;
    bool switched = true;
    bench::qt_game_run run;
    run.prepare = [&](const fs::path& folder) {
      bench::write_big_theme(folder / "ts_huge");
      std::ofstream(folder / "crconfig.dat")
          << "{12,12,5,\"\\\\" << (big ? "ts_huge" : "ts_default") << "\"}";
      malloc_trim(0);
      bench::reset_peak_memory();  // the peak starts from here
    };
    run.accept_message_boxes = true;
    run.ready = [](tk::qt::QtToolkit& toolkit, game::Game& game) {
      return shown(toolkit, game.state().main_window);
    };
    run.body = [&](tk::qt::QtToolkit& toolkit, game::Game& game) {
      const game::GameState& s = game.state();
      flush_paints();
      m.peak_at_start = bench::peak_resident_bytes();
      malloc_trim(0);
      m.at_start = bench::resident_bytes();
      for (int i = 0; i < round_trips; ++i) {
        switched = switched && switch_theme(toolkit, s, "ts_default") &&
                   switch_theme(toolkit, s, "ts_huge");
      }
      m.peak = bench::peak_resident_bytes();
      malloc_trim(0);
      m.after = bench::resident_bytes();
    };
    bench::run_qt_game(run);
    if (!switched) {
      state.SkipWithError("the themes did not switch");
      return;
    }
    bench::report(state, m, 2 * round_trips);
  }
}

BENCHMARK(BM_ThemeMemory)->ArgName("big")->Arg(0)->Arg(1)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
