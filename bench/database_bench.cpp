// The database engine beside SQLite on the same work: N records with distinct 16-byte
// text keys inserted in random order with 40-byte values, then every key looked up and
// its value read in another random order.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "database/database.h"
#include "process_memory.h"

namespace {

using crateroo::value;
namespace db = crateroo::database;

struct Workload {
  std::vector<std::string> keys;    // insert order
  std::vector<std::string> values;  // same order
  std::vector<size_t> lookups;      // another order
};

// Each distinct n is built once and kept in the static list, so later calls with the same n return
// the same workload without generating it again.
const Workload& workload(size_t n) {
  static std::vector<std::pair<size_t, Workload>> made;
  for (auto& [size, w] : made) {
    if (size == n) return w;
  }
  // The generator is seeded with n, so a given n yields the same keys, values and lookup order on
  // every run.
  std::mt19937_64 random(n);
  std::uniform_int_distribution<int> letter('a', 'z');
  Workload w;
  std::vector<std::string> keys;
  while (keys.size() < n) {
    std::string k(16, ' ');
    for (char& c : k) c = static_cast<char>(letter(random));
    keys.push_back(k);
  }
  // Sorting brings duplicate keys together so unique can drop them, and the shuffle then sets a
  // random insert order. After this the count can be below n, so every later loop uses keys.size()
  // and not n.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::shuffle(keys.begin(), keys.end(), random);
  for (size_t i = 0; i < keys.size(); ++i) {
    std::string v(40, ' ');
    for (char& c : v) c = static_cast<char>(letter(random));
    w.values.push_back(v);
  }
  w.keys = keys;
  // Lookups hold indices into keys and values, shuffled by the same generator into an order
  // unrelated to the insert order.
  for (size_t i = 0; i < keys.size(); ++i) w.lookups.push_back(i);
  std::shuffle(w.lookups.begin(), w.lookups.end(), random);
  made.emplace_back(n, std::move(w));
  return made.back().second;
}

std::string scratch(const char* name) {
  // The process id in the name keeps two benchmark processes running at once from sharing a file.
  return "/tmp/crateroo-bench-" + std::to_string(::getpid()) + "-" + name;
}

// ---- the engine ----

void engine_insert(const Workload& w, const std::string& path) {
  // Removing the file first means each timed call starts from nothing rather than adding to the
  // previous iteration's records.
  std::remove(path.c_str());
  db::Engine& e = db::engine();
  if (e.create_database_file(path) != db::RESULT_OK) std::abort();
  e.add_table("bench");
  for (size_t i = 0; i < w.keys.size(); ++i) {
    if (e.add_record(value::text(w.keys[i]), value::text(w.values[i])) != db::RESULT_OK) {
      std::abort();
    }
  }
  // Closing happens inside the timed call, so the insert figure includes whatever the engine does
  // on close.
  e.close_current_database();
}

void BM_EngineInsert(benchmark::State& state) {
  const Workload& w = workload(static_cast<size_t>(state.range(0)));
  std::string path = scratch("engine.edb");
  for (auto _ : state) engine_insert(w, path);
  std::remove(path.c_str());
  // Items are records, so 3 iterations over 10000 keys report 30000 items.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w.keys.size()));
}

void BM_EngineLookup(benchmark::State& state) {
  const Workload& w = workload(static_cast<size_t>(state.range(0)));
  std::string path = scratch("engine.edb");
  // The file is built once, outside the timed loop, and only the lookups are measured.
  engine_insert(w, path);
  db::Engine& e = db::engine();
  if (e.open_database_file(path) != db::RESULT_OK) std::abort();
  if (e.make_table_current("bench") != db::RESULT_OK) std::abort();
  for (auto _ : state) {
    for (size_t i : w.lookups) {
      int n = e.search_key(value::text(w.keys[i]));
      // Every looked-up key was inserted, so a result of zero or less stops the run instead of
      // reading a record that does not exist.
      if (n <= 0) std::abort();
      value v = e.read_record_value(n);
      benchmark::DoNotOptimize(v);
    }
  }
  e.close_current_database();
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w.keys.size()));
}

// The first record written after an open, into one of several tables that share the
// records: what the checks before a write into a file the engine did not just make cost.
void BM_EngineFirstWriteAfterOpen(benchmark::State& state) {
  const int tables = static_cast<int>(state.range(0));
  const Workload& w = workload(static_cast<size_t>(state.range(1)));
  std::string path = scratch("first-write.edb");
  std::remove(path.c_str());
  db::Engine& e = db::engine();
  if (e.create_database_file(path) != db::RESULT_OK) std::abort();
  // Each table in turn takes its share of the records.
  std::vector<std::string> names;
  for (size_t i = 0; i < w.keys.size(); ++i) {
    // A new table starts whenever the record's share index moves past the tables made so far. With
    // 7 tables and 100000 keys, i = 0 makes t1 and i = 14286 gives 100002 / 100000 = 1, making t2.
    // The names run t1 to t7.
    if (i * tables / w.keys.size() == names.size()) {
      names.emplace_back(1, 't');
      names.back() += std::to_string(names.size());
      if (e.add_table(names.back()) != db::RESULT_OK) std::abort();
    }
    if (e.add_record(value::text(w.keys[i]), value::text(w.values[i])) != db::RESULT_OK) {
      std::abort();
    }
  }
  e.close_current_database();
  // The counter gives each iteration a distinct key, so records pile up in the file across
  // iterations and no write meets a key already present.
  int written = 0;
  for (auto _ : state) {
    // The open and the table switch are untimed, as is the close below, so only the single
    // add_record is measured.
    state.PauseTiming();
    if (e.open_database_file(path) != db::RESULT_OK ||
        e.make_table_current(names[0]) != db::RESULT_OK) {
      std::abort();
    }
    // Past every key of the workload, which has only small letters.
    std::string past(1, '~');
    past += std::to_string(written++);
    value key = value::text(past);
    state.ResumeTiming();
    if (e.add_record(key, value::text(w.values[0])) != db::RESULT_OK) std::abort();
    state.PauseTiming();
    e.close_current_database();
    state.ResumeTiming();
  }
  std::remove(path.c_str());
}

// What Load asks of the engine (open, the table made current, each of a saved game's keys
// searched and its value read) in a saved game with one more record whose key is a list of
// n small numbers, as the engine's own add_record writes it. Beside the time: the file's
// size and what the work adds to resident memory at its peak.
void BM_EngineLoadPastALongKey(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const char* keys[] = {"player",           "horizon",    "vert",      "number_of_tiles",
                        "Date_time_Played", "stack_size", "score",     "respect",
                        "percent",          "Tileset",    "undostack", "datanode"};
  std::string path = scratch("long-key.edb");
  std::remove(path.c_str());
  db::Engine& e = db::engine();
  if (e.create_database_file(path) != db::RESULT_OK) std::abort();
  e.add_table("saved_game");
  // Twelve short text keys, each with value 1, give the table a saved game's shape before the long
  // key is added.
  for (const char* k : keys) e.add_record(value::text(k), value(1));
  {
    // The inner scope destroys the n-element list once it is written, and malloc_trim then returns
    // that memory to the system. This keeps the resident figure taken before each iteration from
    // including it.
    value long_key(std::vector<value>(n, value(7)));
    if (e.add_record(long_key, value(2)) != db::RESULT_OK) std::abort();
  }
  e.close_current_database();
  malloc_trim(0);
  int64_t peak = 0;
  for (auto _ : state) {
    const int64_t before = crateroo::bench::resident_bytes();
    // Writing 5 to clear_refs resets the kernel's high-water mark, so the peak read afterwards
    // covers only this iteration's work.
    crateroo::bench::reset_peak_memory();
    if (e.open_database_file(path) != db::RESULT_OK ||
        e.make_table_current("saved_game") != db::RESULT_OK) {
      std::abort();
    }
    for (const char* k : keys)
      benchmark::DoNotOptimize(e.read_record_value(e.search_key(value::text(k))));
    e.close_current_database();
    // Only the largest rise over the starting resident size across all iterations is kept.
    peak = std::max(peak, crateroo::bench::peak_resident_bytes() - before);
  }
  // Both counters are in decimal megabytes, so 2500000 bytes reports as 2.5.
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  state.counters["peak_extra_MB"] = static_cast<double>(peak) / 1e6;
  std::remove(path.c_str());
}

// ---- SQLite ----

void check(int rc, sqlite3* handle) {
  // sqlite3_step reports success as SQLITE_DONE or SQLITE_ROW, so check accepts those alongside
  // SQLITE_OK.
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(handle));
    std::abort();
  }
}

sqlite3* sqlite_open(const std::string& path) {
  sqlite3* handle = nullptr;
  check(sqlite3_open(path.c_str(), &handle), handle);
  // With synchronous and journal_mode off, SQLite skips syncing to disk and keeps no rollback
  // journal.
  check(sqlite3_exec(handle, "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF;", nullptr, nullptr,
                     nullptr),
        handle);
  return handle;
}

void sqlite_insert(const Workload& w, const std::string& path) {
  std::remove(path.c_str());
  sqlite3* handle = sqlite_open(path);
  // WITHOUT ROWID stores rows in the primary-key b-tree on k. BEGIN opens one transaction that
  // holds every insert until the COMMIT below.
  check(sqlite3_exec(handle, "CREATE TABLE t(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID; BEGIN;",
                     nullptr, nullptr, nullptr),
        handle);
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(handle, "INSERT INTO t(k, v) VALUES(?, ?)", -1, &insert, nullptr),
        handle);
  for (size_t i = 0; i < w.keys.size(); ++i) {
    // The lengths 16 and 40 match the key and value sizes the workload builds. SQLITE_STATIC tells
    // SQLite the buffers stay valid, which holds because the workload lives in static storage.
    sqlite3_bind_blob(insert, 1, w.keys[i].data(), 16, SQLITE_STATIC);
    sqlite3_bind_blob(insert, 2, w.values[i].data(), 40, SQLITE_STATIC);
    check(sqlite3_step(insert), handle);
    // Reset lets the same prepared statement run again; the next pass rebinds both parameters.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  check(sqlite3_exec(handle, "COMMIT;", nullptr, nullptr, nullptr), handle);
  sqlite3_close(handle);
}

void BM_SqliteInsert(benchmark::State& state) {
  const Workload& w = workload(static_cast<size_t>(state.range(0)));
  std::string path = scratch("sqlite.db");
  for (auto _ : state) sqlite_insert(w, path);
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w.keys.size()));
}

void BM_SqliteLookup(benchmark::State& state) {
  const Workload& w = workload(static_cast<size_t>(state.range(0)));
  std::string path = scratch("sqlite.db");
  sqlite_insert(w, path);
  sqlite3* handle = sqlite_open(path);
  sqlite3_stmt* select = nullptr;
  check(sqlite3_prepare_v2(handle, "SELECT v FROM t WHERE k = ?", -1, &select, nullptr), handle);
  for (auto _ : state) {
    // Each full pass of lookups runs inside one read transaction.
    check(sqlite3_exec(handle, "BEGIN;", nullptr, nullptr, nullptr), handle);
    for (size_t i : w.lookups) {
      sqlite3_bind_blob(select, 1, w.keys[i].data(), 16, SQLITE_STATIC);
      if (sqlite3_step(select) != SQLITE_ROW) std::abort();
      // The blob pointer stays valid only until the statement is reset or stepped, so the value is
      // copied out first.
      std::string v(static_cast<const char*>(sqlite3_column_blob(select, 0)),
                    static_cast<size_t>(sqlite3_column_bytes(select, 0)));
      benchmark::DoNotOptimize(v);
      sqlite3_reset(select);
    }
    check(sqlite3_exec(handle, "COMMIT;", nullptr, nullptr, nullptr), handle);
  }
  sqlite3_finalize(select);
  sqlite3_close(handle);
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w.keys.size()));
}

}  // namespace

// Each Arg is N, the number of records asked of workload.
BENCHMARK(BM_EngineInsert)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteInsert)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineLookup)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineFirstWriteAfterOpen)
    ->Args({1, 100000})
    ->Args({7, 100000})
    ->Unit(benchmark::kMillisecond);
// The argument is the element count of the long key, five and twenty million here.
BENCHMARK(BM_EngineLoadPastALongKey)
    ->Arg(5'000'000)
    ->Arg(20'000'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteLookup)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
