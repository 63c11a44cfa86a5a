// What tileset pictures cost in memory on the headless game, started with the game's own
// theme, or with a theme of seven 4096 x 4096 pictures (generated here) and then taken ten
// times through the theme window to the default theme and back. Reported in MB: the peak
// of the process up to the board shown and what is resident then; after the round trips,
// what is resident, the peak on the way, and the growth per switch.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "bench/game_bench.h"
#include "bench/theme_memory.h"

namespace {

using crateroo::bench::headless_game;
namespace bench = crateroo::bench;

void BM_ThemeMemory(benchmark::State& state) {
  const bool big = state.range(0) != 0;
  const char* theme = big ? "ts_huge" : "ts_default";
  // Ten round trips from the large theme to the default one and back.
  const int round_trips = big ? 10 : 0;
  for (auto _ : state) {
    malloc_trim(0);
    bench::reset_peak_memory();
    headless_game g(12, 12, 5, 20261214);
    bench::write_big_theme(std::filesystem::path(g.folder()) / "ts_huge");
    std::ofstream(std::filesystem::path(g.folder()) / "crconfig.dat")
        << "{12,12,5,\"\\\\" << theme << "\"}";
    bench::theme_memory m;
    bool switched = true;
    g.play([&] {
      m.peak_at_start = bench::peak_resident_bytes();
      malloc_trim(0);
      m.at_start = bench::resident_bytes();
      for (int i = 0; i < round_trips; ++i) {
        for (const char* to : {"ts_default", "ts_huge"}) {
          switched = switched && g.tk.click(g.s().select_theme_item) &&
                     g.tk.choose_item(g.s().theme_list, to);
        }
      }
      m.peak = bench::peak_resident_bytes();
      malloc_trim(0);
      m.after = bench::resident_bytes();
    });
    if (!switched || g.s().tile_bitmaps.size() != 7) {
      state.SkipWithError("the themes did not switch");
      return;
    }
    bench::report(state, m, 2 * round_trips);
  }
}

BENCHMARK(BM_ThemeMemory)->ArgName("big")->Arg(0)->Arg(1)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
