// For the benchmarks of what tileset pictures cost in memory: a theme of seven 4096 x 4096
// one-bit pictures, the largest the toolkit loads, written by the benchmark into its own
// folder (it is never kept), and the figures each benchmark reports.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/little_endian.h"

namespace crateroo::bench {

inline constexpr int BIG_PICTURE_SIDE = 4096;

// A one-bit picture, black and white, in a pattern of its own for each seed.
inline std::string big_one_bit_bmp(int seed) {
  const uint32_t side = BIG_PICTURE_SIDE;
  const uint32_t stride = side / 8;
  const uint32_t offset = 14 + 40 + 8;
  const uint32_t data = stride * side;
  std::string file = "BM";
  put32(file, offset + data);
  put32(file, 0);
  put32(file, offset);
  put32(file, 40);
  put32(file, side);
  put32(file, side);
  put16(file, 1);
  put16(file, 1);
  put32(file, 0);
  put32(file, data);
  put32(file, 2835);
  put32(file, 2835);
  put32(file, 2);
  put32(file, 0);
  put32(file, 0x00000000);
  put32(file, 0x00FFFFFF);
  file.reserve(offset + data);
  for (uint32_t row = 0; row < side; ++row) {
    for (uint32_t column = 0; column < stride; ++column) {
      file += static_cast<char>((row * 7 + column * 13 + static_cast<uint32_t>(seed) * 31) & 0xFF);
    }
  }
  return file;
}

// The theme's folder, below the game's folder, with the default picture names.
inline void write_big_theme(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  for (int k = 1; k <= 7; ++k) {
    std::ofstream(folder / ("tile" + std::to_string(k) + "a.bmp"), std::ios::binary)
        << big_one_bit_bmp(k);
  }
}

// Resident memory, in bytes: the peak up to the board shown and what is resident then,
// what is resident after the theme switches and the peak on the way.
struct theme_memory {
  int64_t peak_at_start = 0;
  int64_t at_start = 0;
  int64_t after = 0;
  int64_t peak = 0;
};

inline void report(benchmark::State& state, const theme_memory& m, int switches) {
  auto megabytes = [](int64_t bytes) { return static_cast<double>(bytes) / (1 << 20); };
  state.counters["peak_at_start_MB"] = megabytes(m.peak_at_start);
  state.counters["resident_at_start_MB"] = megabytes(m.at_start);
  if (switches == 0) return;
  state.counters["resident_after_MB"] = megabytes(m.after);
  state.counters["peak_MB"] = megabytes(m.peak);
  state.counters["growth_per_switch_MB"] = megabytes(m.after - m.at_start) / switches;
}

}  // namespace crateroo::bench
