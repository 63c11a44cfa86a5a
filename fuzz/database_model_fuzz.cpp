// Sequences of opens, tables, inserts, lookups and reopens on files the engine makes,
// each step checked against an ordered map per table that orders keys as the engine does
// (3 and 3.0 are one key). A sound file is never refused and never reports through the
// error hook; any difference from the model aborts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "database/database.h"
#include "fuzz_support.h"
#include "runtime/runtime.h"

namespace {

using crateroo::value;
namespace db = crateroo::database;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "database_model_fuzz: %s\n", what);
  std::abort();
}

// Orders keys by crateroo::compare, so the model's map holds one entry for any values that compare
// equal, such as 3 and 3.0, as the engine's search does.
struct ValueLess {
  bool operator()(const value& a, const value& b) const { return crateroo::compare(a, b) < 0; }
};
using Table = std::map<value, value, ValueLess>;

// Takes the input one byte at a time; past its end every byte is 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  // Past the end this yields 0 without advancing, so a step that needs more bytes than remain
  // still runs, with zeros.
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Few distinct keys, so that inserts meet present keys, and whole reals that are the
// same key as an integer.
value key_from(Input& in) {
  // Two bytes per key: kind picks the form and x its value. For example, kind 0 with x 131 gives
  // the integer 3, and kind 1 with the same x gives 3.0, which is the same key.
  uint8_t kind = in.byte();
  uint8_t x = in.byte();
  switch (kind % 7) {
    case 0:
      return value(static_cast<int>(x) - 128);
    case 1:
      return value(static_cast<double>(static_cast<int>(x) - 128));
    case 2:
      // Quarters, so whole results such as x 140 giving 3.0 also meet integer keys.
      return value((static_cast<int>(x) - 128) / 4.0);
    case 3:
      return value::text(std::string(1 + x % 3, static_cast<char>('a' + x % 5)));
    case 4:
      return value{value(x % 4), value::text(std::string(x % 3, 'q'))};
    case 5:
      // This spans from -1000000000 at x 0 to 1139094785 at x 255, within int.
      return value(static_cast<int>(x) * 8388607 - 1000000000);
    default:
      return value::empty_list();
  }
}

// One byte both picks the form and fills it. For example, x 3 gives -3e300.
value data_from(Input& in) {
  uint8_t x = in.byte();
  switch (x % 4) {
    case 0:
      return value(static_cast<int>(x) * 1000);
    case 1:
      return value::text(std::string(x % 40, 'd'));
    case 2:
      return value{value(x), value(0.5), value{value::text("n")}};
    default:
      return value(-1e300 * x);
  }
}

// The model holds "saved_game" and "Saved_game" as two tables, so the engine must not fold case.
const char* const TABLE_NAMES[] = {"saved_game", "a", "b", "Saved_game"};

class Session {
 public:
  explicit Session(std::string path) : path_(std::move(path)), engine_(db::engine()) {}

  // Removes any earlier file so that create starts empty, then empties the model to match it.
  void start() {
    std::remove(path_.c_str());
    check(engine_.create_database_file(path_) == db::RESULT_OK, "create failed");
    tables_.clear();
    current_ = nullptr;
    current_name_.clear();
  }
  void finish() { engine_.close_current_database(); }

  void add_table(const std::string& name) {
    int result = engine_.add_table(name);
    if (tables_.count(name)) {
      check(result == db::RESULT_EXISTS, "an existing table was not refused");
      return;
    }
    check(result == db::RESULT_OK, "a new table was refused");
    // A table the engine has just added becomes its current table, so the model's current one
    // follows.
    current_ = &tables_[name];
    current_name_ = name;
    check(engine_.record_pointer_cache().empty(), "a new table holds records");
  }

  void make_current(const std::string& name) {
    int result = engine_.make_table_current(name);
    auto found = tables_.find(name);
    if (found == tables_.end()) {
      check(result == db::RESULT_FAILED, "a missing table was made current");
      return;
    }
    check(result == db::RESULT_OK, "an existing table was refused");
    current_ = &found->second;
    current_name_ = name;
    // The record-pointer cache holds one entry per record, so its length must equal the model's
    // count.
    check(engine_.record_pointer_cache().size() == current_->size(), "cache length");
  }

  // Gives the 1-based rank of key if it is present, else minus the rank it would take. With keys
  // {1, 5, 9}, key 5 gives 2, key 6 gives -3, and an empty table gives -1.
  int expected_search(const value& key) const {
    auto at = current_->lower_bound(key);
    int rank = static_cast<int>(std::distance(current_->begin(), at)) + 1;
    return at != current_->end() && crateroo::compare(at->first, key) == 0 ? rank : -rank;
  }

  void insert(const value& key, const value& data) {
    // With no current table nothing is asked of the engine, so the model stays in step.
    if (!current_) return;
    int expected = expected_search(key);
    int result = engine_.add_record(key, data);
    if (expected > 0) {
      check(result == db::RESULT_EXISTS, "a present key was not refused");
    } else {
      check(result == db::RESULT_OK, "a new key was refused");
      current_->emplace(key, data);
    }
    check(engine_.record_pointer_cache().size() == current_->size(), "cache length");
  }

  void look_up(const value& key) {
    if (!current_) return;
    int expected = expected_search(key);
    check(engine_.search_key(key) == expected, "search differs from the model");
    if (expected > 0) {
      // A positive search result is also the record number that read_record_value takes.
      check(engine_.read_record_value(expected) == current_->find(key)->second,
            "value differs from the model");
    }
  }

  void read_all() {
    if (!current_) return;
    int i = 1;
    for (const auto& [key, data] : *current_) {
      // The cache is 0-based while record numbers are 1-based, so each entry i-1 must hold the key
      // of record i in model order.
      check(engine_.read_key_at(engine_.record_pointer_cache()[i - 1]) == key, "key order");
      check(engine_.read_record_value(i) == data, "value differs from the model");
      ++i;
    }
  }

  // The model is kept as it is, so all that was written must survive the close. current_ still
  // points at the same table, so that table is made current again.
  void reopen() {
    engine_.close_current_database();
    check(engine_.open_database_file(path_) == db::RESULT_OK, "reopen failed");
    if (!current_name_.empty()) {
      check(engine_.make_table_current(current_name_) == db::RESULT_OK, "reopened table refused");
    }
  }

 private:
  std::string path_;
  db::Engine& engine_;
  // std::map never moves its elements, so current_ stays valid as tables are added.
  std::map<std::string, Table> tables_;
  Table* current_ = nullptr;
  std::string current_name_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Computed once per process, so every input reuses the same scratch file.
  static const std::string path = crateroo::fuzz::scratch_path("database-model-fuzz");
  Session session(path);
  session.start();
  Input in(data, size);
  while (!in.done()) {
    uint8_t op = in.byte();
    switch (op % 10) {
      case 0:
        session.add_table(TABLE_NAMES[in.byte() % 4]);
        break;
      case 1:
        session.make_current(TABLE_NAMES[in.byte() % 4]);
        break;
      case 2:
      case 3: {
        value key = key_from(in);
        session.insert(key, data_from(in));
        break;
      }
      case 4: {
        // A run of keys, enough to split record-pointer blocks and grow the block index.
        int base = static_cast<int>(in.byte()) * 64;
        // op is 4, 14, ... 254 here, so n runs from 1 to 101 keys spaced 3 apart.
        int n = 1 + op / 10 * 4;
        for (int i = 0; i < n; ++i) session.insert(value(base + i * 3), value(i));
        break;
      }
      case 5:
      case 6:
        session.look_up(key_from(in));
        break;
      case 7:
        session.reopen();
        break;
      case 8:
        session.read_all();
        break;
      // Ops ending in 9 drop the file and start again with an empty model.
      default:
        session.finish();
        session.start();
        break;
    }
  }
  // Last of all, reads everything, then checks that a reopen leaves it unchanged.
  session.read_all();
  session.reopen();
  session.read_all();
  session.finish();
  return 0;
}
