// Save and Load of a game with 1,000 undo entries, through the File menu of the headless
// game with the dialogs answered, each command from its click to its return. Beside the
// time: the size of the saved file and what the command adds to resident memory at its
// peak over the larger of the figures before and after it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <vector>

#include "bench/game_bench.h"

namespace {

using crateroo::bench::headless_game;
using crateroo::bench::peak_memory_over;
namespace game = crateroo::game;
namespace tk = crateroo::tk;

constexpr int kUndoEntries = 1000;

// A game in play: a fixed-seed board and an undo stack of boards with ever more cells
// emptied, as a long game leaves it.
void fill_game(game::GameState& s) {
  std::mt19937 random(20261214);
  std::vector<int> kinds = s.kinds;
  std::uniform_int_distribution<int> cell(0, s.cell_count - 1);
  s.undostack.clear();
  for (int i = 0; i < kUndoEntries; ++i) {
    s.undostack.push_back({kinds, 100 * i});
    for (int k = 0; k < 3; ++k) kinds[cell(random)] = game::EMPTY_CELL;
  }
  s.kinds = kinds;
  s.score = 100 * kUndoEntries;
}

double seconds_of(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

enum class command { save, load };

void BM_SavedGame(benchmark::State& state, command which) {
  const int side = static_cast<int>(state.range(0));
  headless_game g(side, side, 5, 20261214);
  g.play([&] {
    fill_game(g.s());
    const std::string path = g.folder() + "/bench.edb";
    std::function<void()> save = [&] {
      g.tk.then_save_dialog({.path = path});
      g.tk.click(g.s().save_item);
    };
    std::function<void()> load = [&] {
      g.tk.then_open_dialog({.path = path}).then_message_box({.button = tk::IDOK});
      g.tk.click(g.s().load_item);
    };
    save();
    const double file_bytes = static_cast<double>(std::filesystem::file_size(path));
    double peak_extra = 0;
    const auto& f = which == command::save ? save : load;
    for (auto _ : state) {
      state.SetIterationTime(seconds_of(f));
      // Again with the memory watched, apart from the timed run.
      peak_extra = std::max(peak_extra, static_cast<double>(peak_memory_over(f)));
    }
    if (g.s().undostack.size() != kUndoEntries) state.SkipWithError("the game was not loaded");
    state.counters["file_MB"] = file_bytes / 1e6;
    state.counters["peak_extra_MB"] = peak_extra / 1e6;
    state.counters["peak_per_file"] = peak_extra / file_bytes;
  });
}

BENCHMARK_CAPTURE(BM_SavedGame, save, command::save)
    ->Apply(crateroo::bench::twenty_timed_runs)
    ->Iterations(1)
    ->Args({12})
    ->Args({100});
BENCHMARK_CAPTURE(BM_SavedGame, load, command::load)
    ->Apply(crateroo::bench::twenty_timed_runs)
    ->Iterations(1)
    ->Args({12})
    ->Args({100});

}  // namespace

BENCHMARK_MAIN();
