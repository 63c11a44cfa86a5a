// The real game on the headless toolkit for the game's benchmarks: start-up in a
// temporary folder of its own that holds the game's media, a grid set through the
// settings file, a fixed random seed and clock, and no real sleeping.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/process_memory.h"
#include "database/database.h"
#include "game/game.h"
#include "game/media_testing.h"
#include "runtime/runtime.h"
#include "toolkit/headless/headless_toolkit.h"

namespace crateroo::bench {

class headless_game {
 public:
  headless_game(int columns, int rows, int kinds, uint64_t seed) {
    namespace fs = std::filesystem;
    folder_ = game::testing::folder_with_media("crateroo-bench");
    if (folder_.empty() || !fs::exists(fs::path(folder_) / "ts_default")) {
      std::fprintf(stderr, "the game's media are missing (build the assets target)\n");
      std::abort();
    }
    previous_ = fs::current_path();
    fs::current_path(folder_);
    std::ofstream(fs::path(folder_) / "crconfig.dat")
        << "{" << columns << "," << rows << "," << kinds << ",\"\\\\ts_default\"}";
    rt::seed_rand(seed);
    rt::set_date_time_source([] { return game::testing::FIXED_DATE_TIME; });
    rt::set_sleep_hook([] {});
    rt::set_exit_hook([](int, const std::string&) { throw ended{}; });
    database::engine().database_engine_setup();
  }

  ~headless_game() {
    rt::set_exit_hook({});
    rt::set_sleep_hook({});
    rt::set_date_time_source({});
    std::error_code error;
    std::filesystem::current_path(previous_, error);
    std::filesystem::remove_all(folder_, error);
  }

  headless_game(const headless_game&) = delete;
  headless_game& operator=(const headless_game&) = delete;

  // The whole start-up, past the splash and the name dialog; then body plays as the user
  // while the board is up.
  void play(std::function<void()> body) {
    tk.then([this] { tk.click(s().splash_picture); })
        .then([this] { tk.click(s().name_ok); })
        .then(std::move(body));
    try {
      game.game_startup();
    } catch (const ended&) {
    }
  }

  game::GameState& s() { return game.state(); }
  const std::string& folder() const { return folder_; }

  tk::HeadlessToolkit tk;
  game::Game game{tk};

 private:
  struct ended {};
  std::string folder_;
  std::filesystem::path previous_;
};

// What running f adds to resident memory at its peak over the larger of the figures
// before and after it. The allocator gives its free pages back first on both sides, so
// that memory a command freed is not counted as what it kept. The peak is the larger of
// the kernel's high-water mark and what a second thread sees polling the resident size
// while f runs, since the kernel brings its mark up to date only at some events.
inline int64_t peak_memory_over(const std::function<void()>& f) {
  malloc_trim(0);
  const int64_t before = resident_bytes();
  reset_peak_memory();
  std::atomic<bool> done{false};
  int64_t seen = before;
  std::thread watcher([&] {
    while (!done.load(std::memory_order_relaxed)) seen = std::max(seen, resident_bytes());
  });
  f();
  done = true;
  watcher.join();
  const int64_t peak = std::max(peak_resident_bytes(), seen);
  malloc_trim(0);
  const int64_t after = resident_bytes();
  return peak - std::max(before, after);
}

// The spread of the repetitions, beside the mean, median and standard deviation.
inline double smallest(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}
inline double largest(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// Every figure is the median of twenty timed runs, reported with its spread.
inline void twenty_timed_runs(benchmark::internal::Benchmark* b) {
  b->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(20)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("min", smallest)
      ->ComputeStatistics("max", largest);
}

}  // namespace crateroo::bench
