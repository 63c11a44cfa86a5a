// Opens arbitrary bytes as a database and writes into it as a user of the engine would:
// each table is made current, read, given records, and new tables are added; then
// everything is read back. Any report through the error hook ends the process, which the
// fuzzer counts as a failure, and so does a write that is refused but changed the file or
// a read, a table that read soundly before the writes and reads otherwise after them
// (apart from the records added to it), or a file that grows far beyond what was asked to
// be written.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "database/database.h"
#include "fuzz_support.h"
#include "runtime/runtime.h"

namespace {

using crateroo::value;
namespace db = crateroo::database;
namespace rt = crateroo::rt;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "database_write_fuzz: %s\n", what);
  std::abort();
}

std::string whole_file(const std::string& path) {
  rt::flush_all_files();
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int64_t file_size(const std::string& path) {
  rt::flush_all_files();
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// The keys and values of the current table, in record order.
using Records = std::vector<std::pair<value, value>>;

Records records_of(db::Engine& engine) {
  Records out;
  const auto& cache = engine.record_pointer_cache();
  for (size_t i = 0; i < cache.size(); ++i) {
    out.emplace_back(engine.read_key_at(cache[i]), engine.read_record_value(i + 1));
  }
  return out;
}

// Everything a read of the current table gives: each record's key, value and search.
std::vector<value> read_table(db::Engine& engine) {
  std::vector<value> seen;
  const Records records = records_of(engine);
  const int n = static_cast<int>(records.size());
  for (const auto& [key, data] : records) {
    int found = engine.search_key(key);
    check(found != 0 && found <= n && found >= -(n + 1), "search result out of range");
    seen.push_back(key);
    seen.push_back(data);
    seen.emplace_back(found);
  }
  return seen;
}

// Keys and values of every encoded form, chosen by a byte of the input.
value make_key(uint32_t i, uint8_t pick) {
  int n = static_cast<int>(i);
  switch (pick % 6) {
    case 0:
      return value(n * 7 - 40);
    case 1:
      return value(static_cast<double>(n * 7 - 40));  // the same key as the integer
    case 2:
      return value(n * 100003 + 0.5);
    case 3:
      return value::text("k" + std::to_string(n));
    case 4:
      return value{value(n), value::text("x")};
    default:
      return value(n * 65537 - 1000000);
  }
}

value make_data(uint32_t i, uint8_t pick) {
  switch (pick % 4) {
    case 0:
      return value(static_cast<int>(i));
    case 1:
      return value::text(std::string(pick % 97, 'v'));
    case 2:
      return value{value(1.25), value::text("abc"), value::empty_list()};
    default:
      return value(2147483647.0 + i);
  }
}

struct Budget {
  int64_t start_size;
  int64_t asked = 0;  // bytes of names, keys and values asked to be written
};

// A write that is refused leaves the file's bytes and what the table reads unchanged.
template <typename Write>
int refused_changes_nothing(db::Engine& engine, const std::string& path, Write write,
                            bool table_current) {
  std::string before = whole_file(path);
  std::vector<value> reads_before;
  if (table_current) reads_before = read_table(engine);
  int64_t header = engine.current_table_header();
  int result = write();
  if (result == db::RESULT_FAILED) {
    check(whole_file(path) == before, "a refused write changed the file");
    check(engine.current_table_header() == header, "a refused write changed the table");
    if (table_current) check(read_table(engine) == reads_before, "a refused write changed a read");
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static const std::string path = crateroo::fuzz::scratch_path("database-write-fuzz");
  const std::string data(reinterpret_cast<const char*>(bytes), size);
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  } else {
    return 0;
  }
  db::Engine& engine = db::engine();
  if (engine.open_database_file(path) != db::RESULT_OK) return 0;

  // The last bytes steer how much is written, so that a seed near a split reaches it.
  const uint8_t steer = size > 0 ? bytes[size - 1] : 0;
  const uint8_t steer2 = size > 1 ? bytes[size - 2] : 0;
  Budget budget{static_cast<int64_t>(size)};
  std::vector<std::string> names = crateroo::fuzz::candidate_names(bytes, size);

  // Every table that reads soundly before the writes, by the name that finds it, with
  // what it must read after them: its records and the ones added here.
  std::map<std::string, Records> sound;
  for (const std::string& name : names) {
    if (engine.make_table_current(name) == db::RESULT_OK) sound[name] = records_of(engine);
  }

  for (size_t t = 0; t < names.size(); ++t) {
    if (engine.make_table_current(names[t]) != db::RESULT_OK) continue;
    read_table(engine);
    // A table that did not read before may read now that the file has grown; it is
    // held to nothing.
    auto was_sound = sound.find(names[t]);
    uint32_t records = 1 + (steer + t) % 24;
    for (uint32_t i = 0; i < records; ++i) {
      value key = make_key(i + steer2, static_cast<uint8_t>(steer + i));
      value data_value = make_data(i, static_cast<uint8_t>(steer2 + 3 * i));
      budget.asked += static_cast<int64_t>(db::encode_object(key).size() +
                                           db::encode_object(data_value).size());
      // The insert finds its place by this same search.
      const int place = engine.search_key(key);
      int result = refused_changes_nothing(
          engine, path, [&] { return engine.add_record(key, data_value); }, true);
      if (result == db::RESULT_OK) {
        check(place < 0, "a key that was present was added");
        const size_t k = static_cast<size_t>(-place);
        value stored_key = engine.read_key_at(engine.record_pointer_cache()[k - 1]);
        value stored = engine.read_record_value(static_cast<double>(k));
        check(db::encode_object(stored_key) == db::encode_object(key) &&
                  db::encode_object(stored) == db::encode_object(data_value),
              "an added record reads otherwise");
        if (was_sound != sound.end()) {
          Records& expected = was_sound->second;
          expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(k - 1),
                          {std::move(stored_key), std::move(stored)});
        }
      }
    }
    read_table(engine);
  }

  for (int t = 0; t < 1 + steer % 8; ++t) {
    std::string name = t == 0 && !names.empty() ? names.back() : "table" + std::to_string(t);
    budget.asked += static_cast<int64_t>(name.size()) + 1;
    bool table_current = engine.current_table_header() != -1;
    int result = refused_changes_nothing(
        engine, path, [&] { return engine.add_table(name); }, table_current);
    if (result == db::RESULT_OK) {
      value key = make_key(t, steer2);
      budget.asked += static_cast<int64_t>(db::encode_object(key).size() + 1);
      if (engine.current_table_header() != -1) {
        refused_changes_nothing(
            engine, path, [&] { return engine.add_record(key, value(t)); }, true);
      }
    }
  }

  // Everything read back, each table loaded afresh from the file.
  std::string now = whole_file(path);
  engine.close_current_database();
  check(engine.open_database_file(path) == db::RESULT_OK, "the written file no longer opens");
  for (const auto& [name, expected] : sound) {
    check(engine.make_table_current(name) == db::RESULT_OK, "a sound table no longer opens");
    check(records_of(engine) == expected, "a sound table reads otherwise");
  }
  for (const std::string& name :
       crateroo::fuzz::candidate_names(reinterpret_cast<const uint8_t*>(now.data()), now.size())) {
    if (engine.make_table_current(name) == db::RESULT_OK) read_table(engine);
  }
  engine.close_current_database();

  // Each write may take what it asks for, a size word and room to split or move a list;
  // none may reach far past the file's end.
  check(file_size(path) <= budget.start_size + 2 * budget.asked + 65536, "the file swelled");
  return 0;
}
