// Reads a 1 MB file of nested lists, numbers and texts through the notation reader, and
// the same file byte by byte through the run-time file layer, so the reader's cost can
// be set against the cost of the file layer it sits on.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "notation/reader.h"
#include "runtime/runtime.h"

namespace {

namespace notation = crateroo::notation;
namespace rt = crateroo::rt;

constexpr size_t FILE_SIZE = 1 << 20;

// One list of records in the manner of the game's files: texts with escapes, integers,
// reals, hex numbers, characters and a few levels of nesting, on CR LF lines.
std::string make_contents() {
  std::string s = "{\r\n";
  for (int i = 0; s.size() < FILE_SIZE - 200; ++i) {
    s += " {" + std::to_string(i % 16384) + ",-" + std::to_string(i) + ".25,1.5e" +
         std::to_string(i % 7) + ",#" + "3FF" + ",'x',\"tile" + std::to_string(i % 7) +
         "a.bmp\",{\"\\\\ts_default\",{" + std::to_string(i % 100) + ",{\"a\\tb\",{}}}}},\r\n";
  }
  s += " 0\r\n}\r\n";
  return s;
}

const std::string& bench_file() {
  static const std::string path = [] {
    std::string p = "/tmp/notation_bench_" + std::to_string(::getpid()) + ".dat";
    std::string contents = make_contents();
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(contents.data(), 1, contents.size(), f);
    std::fclose(f);
    return p;
  }();
  return path;
}

size_t bench_file_size() {
  static const size_t size = make_contents().size();
  return size;
}

// The value read from the file takes some tens of times the file's size in memory. With
// argument 0 the allocator works as it comes: freeing one iteration's value hands the
// memory back to the system and the next read faults it in again, page by page. With
// argument 1 freed memory stays with the process, as in a program that keeps running,
// which leaves the reader's own work.
void BM_ReadObjectFromFile(benchmark::State& state) {
  const std::string& path = bench_file();
  const bool keep_freed_memory = state.range(0) == 1;
  if (keep_freed_memory) {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 25);
  }
  for (auto _ : state) {
    int fn = rt::open(path, "r");
    notation::read_result r = notation::read_object_from_file(fn);
    rt::close_file(fn);
    if (r.status != notation::READ_OK) {
      state.SkipWithError("the file did not read as one value");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bench_file_size()));
  if (keep_freed_memory) {
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  }
}
BENCHMARK(BM_ReadObjectFromFile)
    ->ArgName("keep_freed_memory")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

void BM_PlainByteRead(benchmark::State& state) {
  const std::string& path = bench_file();
  for (auto _ : state) {
    int fn = rt::open(path, "r");
    int64_t sum = 0;
    for (int ch = rt::read_byte(fn); ch != -1; ch = rt::read_byte(fn)) sum += ch;
    rt::close_file(fn);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bench_file_size()));
}
BENCHMARK(BM_PlainByteRead)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(bench_file().c_str());
  return 0;
}
