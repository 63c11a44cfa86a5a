// Opens arbitrary bytes as a database and writes into it as a user of the engine would: a
// session of two to four writes, records into the current table or into another one made
// current, and new tables, with no close in between. Around each write every table of the
// file is read afresh through a second engine, so what the writing engine trusts from its
// earlier checks is left as it is. Any report through the error hook ends the process,
// which the fuzzer counts as a failure, and so does a write that is refused but changed
// the file or a read, a write that changes what another table read just before it, a record
// added that does not read back where its search put it, or a file that grows far beyond
// what was asked to be written.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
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

// What each named table reads in the file as it stands, through an engine of its own;
// nothing for a name that finds no table, or a table that does not read.
using Tables = std::map<std::string, std::optional<Records>>;

Tables tables_in(const std::string& path, const std::set<std::string>& names) {
  static db::Engine reader;
  rt::flush_all_files();
  Tables out;
  check(reader.open_database_file(path) == db::RESULT_OK, "the written file no longer opens");
  for (const std::string& name : names) {
    out[name] = reader.make_table_current(name) == db::RESULT_OK
                    ? std::optional<Records>(records_of(reader))
                    : std::nullopt;
  }
  reader.close_current_database();
  return out;
}

// Keys and values of every encoded form, chosen by a byte of the input.
value make_key(uint32_t i, uint8_t pick) {
  int n = static_cast<int>(i);
  switch (pick % 7) {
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
    case 5:
      return value::text(std::string(150, static_cast<char>('k' + n % 8)));
    default:
      return value(n * 65537 - 1000000);
  }
}

value make_data(uint32_t i, uint8_t pick) {
  switch (pick % 5) {
    case 0:
      return value(static_cast<int>(i));
    case 1:
      return value::text(std::string(pick % 97, 'v'));
    case 2:
      return value{value(1.25), value::text("abc"), value::empty_list()};
    case 3:
      return value::text(std::string(300, 'w'));
    default:
      return value(2147483647.0 + i);
  }
}

// A write that is refused leaves the file's bytes and what the current table reads
// unchanged.
template <typename Write>
int refused_changes_nothing(db::Engine& engine, const std::string& path, Write write) {
  const bool table_current = engine.current_table_header() != -1;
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

  // The last bytes steer the session: how many writes, and for each its kind, its table,
  // its key and its value.
  auto steer = [&](size_t back) { return size > back ? bytes[size - 1 - back] : uint8_t{0}; };
  const int64_t start_size = static_cast<int64_t>(size);
  int64_t asked = 0;  // bytes of names, keys and values asked to be written
  const std::vector<std::string> candidates = crateroo::fuzz::candidate_names(bytes, size);
  std::set<std::string> names(candidates.begin(), candidates.end());
  std::string current;  // the name that made the current table current, if any
  if (engine.make_table_current(candidates[steer(1) % candidates.size()]) == db::RESULT_OK) {
    current = candidates[steer(1) % candidates.size()];
  }

  const int writes = 2 + steer(0) % 3;
  for (int w = 0; w < writes; ++w) {
    const uint8_t kind = steer(2 + 3 * w);
    const uint8_t pick = steer(3 + 3 * w);
    const uint8_t pick2 = steer(4 + 3 * w);
    if (kind % 4 == 1) {
      // Another table first, as a user switching tables between writes would.
      const std::string& name = candidates[pick % candidates.size()];
      if (engine.make_table_current(name) == db::RESULT_OK) current = name;
    }
    const bool adds_table = kind % 4 == 3;
    if (!adds_table && engine.current_table_header() == -1) continue;
    const Tables before = tables_in(path, names);
    // The table a record is added to, if any (a name may be empty), and where and what it is.
    std::optional<std::string> written;
    size_t added_at = 0;
    std::pair<value, value> added;
    int result;
    if (adds_table) {
      std::string name =
          pick % 3 == 0 ? candidates[pick2 % candidates.size()] : "table" + std::to_string(w);
      asked += static_cast<int64_t>(name.size()) + 1;
      result = refused_changes_nothing(engine, path, [&] { return engine.add_table(name); });
      names.insert(name);
      if (result == db::RESULT_OK) {
        current = name;
        check(engine.record_pointer_cache().empty(), "a new table holds records");
      }
    } else {
      const value key = make_key(w + pick, pick2);
      const value data_value = make_data(w, static_cast<uint8_t>(pick + pick2));
      asked += static_cast<int64_t>(db::encode_object(key).size() +
                                    db::encode_object(data_value).size());
      // The insert finds its place by this same search.
      const int place = engine.search_key(key);
      result =
          refused_changes_nothing(engine, path, [&] { return engine.add_record(key, data_value); });
      if (result == db::RESULT_OK) {
        check(place < 0, "a key that was present was added");
        written = current;
        added_at = static_cast<size_t>(-place) - 1;
        added = {engine.read_key_at(engine.record_pointer_cache()[added_at]),
                 engine.read_record_value(static_cast<double>(added_at + 1))};
        check(db::encode_object(added.first) == db::encode_object(key) &&
                  db::encode_object(added.second) == db::encode_object(data_value),
              "an added record reads otherwise");
      }
    }
    if (engine.current_table_header() != -1) read_table(engine);
    if (result != db::RESULT_OK) continue;

    // Every table that read just before the write reads the same after it, the one written
    // into with its new record where its search put it; a table that did not read may read
    // now, and from here on it is held to what it reads.
    const Tables after = tables_in(path, names);
    for (const auto& [name, reads] : before) {
      if (!reads) continue;
      const std::optional<Records>& now = after.at(name);
      check(now.has_value(), "a write made another table unreadable");
      if (name != written) {  // also when no record was added
        check(*now == *reads, "a write changed another table");
      } else {
        Records expected = *reads;
        expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(added_at), added);
        check(*now == expected, "the table written into reads otherwise");
      }
    }
  }

  // Everything read back once more, each table loaded afresh from the file.
  engine.close_current_database();
  const std::string now = whole_file(path);
  for (const std::string& name :
       crateroo::fuzz::candidate_names(reinterpret_cast<const uint8_t*>(now.data()), now.size())) {
    names.insert(name);
  }
  check(engine.open_database_file(path) == db::RESULT_OK, "the written file no longer opens");
  for (const std::string& name : names) {
    if (engine.make_table_current(name) == db::RESULT_OK) read_table(engine);
  }
  engine.close_current_database();

  // Each write may take what it asks for, a size word and room to split or move a list;
  // none may reach far past the file's end.
  check(file_size(path) <= start_size + 2 * asked + 65536, "the file swelled");
  return 0;
}
