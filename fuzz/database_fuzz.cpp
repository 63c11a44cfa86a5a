// Opens arbitrary bytes as a database, makes each table current and reads every record.
// A table that make_table_current accepts must read without a single report: any report
// ends the process, which the fuzzer counts as a failure.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "database/database.h"
#include "fuzz_support.h"
#include "runtime/runtime.h"

namespace {

using crateroo::value;
namespace db = crateroo::database;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = crateroo::fuzz::scratch_path("database-fuzz");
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

  for (const std::string& name : crateroo::fuzz::candidate_names(data, size)) {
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
