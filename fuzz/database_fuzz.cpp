// Opens arbitrary bytes as a database, makes each table current and reads every record.
// A table that make_table_current accepts must read without a single report: any report
// ends the process, which the fuzzer counts as a failure.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "database/database.h"
#include "runtime/runtime.h"

namespace {

using crateroo::value;
namespace db = crateroo::database;

uint32_t u32_at(const uint8_t* data, size_t size, uint64_t at, bool& ok) {
  if (at + 4 > size) {
    ok = false;
    return 0;
  }
  return static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
         static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
}

// The names the table list seems to hold, read with every bound checked here, so that
// the engine is asked about names that are really in the file.
std::vector<std::string> candidate_names(const uint8_t* data, size_t size) {
  std::vector<std::string> names{"saved_game"};
  bool ok = true;
  uint64_t list = u32_at(data, size, 3, ok);
  uint64_t count = u32_at(data, size, list, ok);
  for (uint64_t i = 0; ok && i < count && i < 32; ++i) {
    uint64_t at = u32_at(data, size, list + 4 + 16 * i, ok);
    if (!ok || at >= size) break;
    std::string name;
    while (at < size && data[at] != 0 && name.size() < 256)
      name.push_back(static_cast<char>(data[at++]));
    names.push_back(name);
  }
  return names;
}

std::string scratch_path() {
  // A file in memory where there is one: each input is written out again.
  std::string folder = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return folder + "/crateroo-database-fuzz-" + std::to_string(::getpid()) + ".db";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = scratch_path();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  db::Engine& engine = db::engine();
  int opened = engine.open_database_file(path);
  if ((size > 0 && data[0] == 77) != (opened == db::RESULT_OK)) std::abort();
  if (opened != db::RESULT_OK) return 0;

  for (const std::string& name : candidate_names(data, size)) {
    if (engine.make_table_current(name) != db::RESULT_OK) continue;
    const auto cache = engine.record_pointer_cache();
    int n = static_cast<int>(cache.size());
    for (int i = 1; i <= n; ++i) {
      value v = engine.read_record_value(i);
      value key = engine.read_key_at(cache[i - 1]);
      int found = engine.search_key(key);
      if (found == 0 || found > n || found < -(n + 1)) std::abort();
    }
    engine.search_key(value::text(name));
  }
  engine.close_current_database();
  return 0;
}
