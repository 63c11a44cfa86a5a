// Quit on the headless game: the menu command from its click until the main window and
// every tile on it are gone. Each run starts a fresh game of that size (not timed), since
// a quit ends it.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/game_bench.h"

namespace {

using crateroo::bench::headless_game;
namespace tk = crateroo::tk;

void BM_Quit(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  for (auto _ : state) {
    headless_game g(side, side, 5, 20261214);
    double seconds = -1;
    g.play([&] {
      const auto start = std::chrono::steady_clock::now();
      g.tk.click(g.s().quit_item);
      const auto end = std::chrono::steady_clock::now();
      seconds = std::chrono::duration<double>(end - start).count();
    });
    if (seconds < 0 || !g.tk.main_window_gone()) {
      state.SkipWithError("the game did not quit");
      return;
    }
    state.SetIterationTime(seconds);
  }
}

// Each run starts a game, so a few runs per repetition keep the whole within a minute.
BENCHMARK(BM_Quit)
    ->Apply(crateroo::bench::twenty_timed_runs)
    ->Iterations(3)
    ->Args({12})
    ->Args({40})
    ->Args({70})
    ->Args({100});

}  // namespace

BENCHMARK_MAIN();
