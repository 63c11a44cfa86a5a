// One move of the headless game: a left press on a crate that has a neighbour of its
// kind, from the press to the board settled and redrawn. The board is laid by a fixed
// seed; the presses go, in turn, to eight fixed cells spread over it, each on the same
// board, undo stack, score and respect as the first. The 100 ms flash pause is recorded
// by the headless toolkit, not waited.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench/game_bench.h"
#include "game/rules.h"

namespace {

using crateroo::bench::headless_game;
namespace game = crateroo::game;
namespace tk = crateroo::tk;

// Eight cells, one from each eighth of the board: the first from there on whose press
// removes a group.
std::vector<int> press_sequence(const game::GameState& s) {
  const int n = s.cell_count;
  std::vector<int> cells;
  for (int part = 0; part < 8; ++part) {
    for (int i = 0; i < n; ++i) {
      const int cell = (part * n / 8 + i) % n;
      if (s.kinds[cell] != game::EMPTY_CELL &&
          game::rules::run_list(s.kinds, s.horizon, s.vert, cell).size() > 4) {
        cells.push_back(cell);
        break;
      }
    }
  }
  return cells;
}

void BM_Move(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  headless_game g(side, side, 5, 20261214);
  g.play([&] {
    game::GameState& s = g.s();
    const std::vector<int> board = s.kinds;
    const int score = s.score, respect = s.respect, scan_column = s.scan_column;
    const std::vector<int> presses = press_sequence(s);
    if (presses.empty()) {
      state.SkipWithError("no group on the board");
      return;
    }
    size_t next = 0;
    for (auto _ : state) {
      s.kinds = board;
      s.undostack.clear();
      s.score = score;
      s.respect = respect;
      s.scan_column = scan_column;
      const tk::id tile = s.tile_ids[presses[next++ % presses.size()]];
      const auto start = std::chrono::steady_clock::now();
      g.tk.mouse(tile, tk::WM_LBUTTONDOWN);
      const auto end = std::chrono::steady_clock::now();
      state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
  });
}

// Fixed counts keep what the headless toolkit records of every move within bounds.
BENCHMARK(BM_Move)
    ->Apply(crateroo::bench::twenty_timed_runs)
    ->Args({12})
    ->Iterations(100)
    ->Args({24})
    ->Args({40})
    ->Args({100});

}  // namespace

BENCHMARK_MAIN();
