// Support shared by the database tests: a scratch folder whose path holds no "." (so
// the ".edb" rule is seen as it is), whole-file reads, and running code whose report
// ends the program in a child process.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "database/database.h"
#include "runtime/child_process_testing.h"
#include "runtime/runtime.h"

namespace crateroo::database::testing {

inline std::vector<uint8_t> file_bytes(const std::string& path) {
  rt::flush_all_files();
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> le32(uint32_t x) {
  return {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x >> 16),
          static_cast<uint8_t>(x >> 24)};
}

inline uint32_t u32(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint32_t>(bytes.at(at)) | static_cast<uint32_t>(bytes.at(at + 1)) << 8 |
         static_cast<uint32_t>(bytes.at(at + 2)) << 16 |
         static_cast<uint32_t>(bytes.at(at + 3)) << 24;
}

inline void put32(std::vector<uint8_t>& f, size_t at, uint32_t x) {
  auto w = le32(x);
  std::copy(w.begin(), w.end(), f.begin() + static_cast<std::ptrdiff_t>(at));
}

inline void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

// Free-list entries {position, size} as the file holds them.
inline std::vector<std::pair<uint32_t, uint32_t>> free_entries(const std::vector<uint8_t>& f) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  uint32_t count = u32(f, 7), list = u32(f, 11);
  for (uint32_t i = 0; i < count; ++i)
    out.emplace_back(u32(f, list + 8 * i), u32(f, list + 8 * i + 4));
  return out;
}

struct ChildResult {
  // -1 when the child was still running after the tests' time for a child and was ended.
  int exit_code = -1;
  std::string standard_output;
};

// Runs body in a forked child with standard input from /dev/null and standard output
// captured; a body that returns ends the child with 99.
inline ChildResult run_in_child(const std::function<void()>& body) {
  const rt::testing::child_result child = rt::testing::run_in_child(
      [&] {
        body();
        return 99;
      },
      true);
  return {child.exit_code(), child.output};
}

inline std::string report_of(std::string_view message) {
  return "Fatal Database Error: " + std::string(message) + "\n";
}

// Each call, run in its own child, ends the program with exactly this report.
inline void expect_each_reports(const std::vector<std::function<void()>>& calls,
                                std::string_view message) {
  for (size_t i = 0; i < calls.size(); ++i) {
    ChildResult r = run_in_child(calls[i]);
    EXPECT_EQ(r.exit_code, 1) << "call " << i;
    EXPECT_EQ(r.standard_output, report_of(message)) << "call " << i;
  }
}

// Each test works in its own scratch folder (also the current directory, where a fatal
// error leaves its crash file) with its own engine.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/crdbXXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    db.close_current_database();
    for (int file : db.open_database_files()) rt::close_file(file);
    std::filesystem::current_path(old_dir_);
    std::filesystem::remove_all(dir_);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // A database file made of the magic byte and then the given bytes, opened.
  void open_with_body(const std::vector<uint8_t>& body) {
    std::vector<uint8_t> bytes{77};
    bytes.insert(bytes.end(), body.begin(), body.end());
    write_file(path("raw.db"), bytes);
    ASSERT_EQ(db.open_database_file(path("raw.db")), RESULT_OK);
    db.seek_or_fail(1);
  }

  Engine db;
  std::string dir_;
  std::filesystem::path old_dir_;
};

// The bytes of a closed file with the table "saved_game" holding the keys "a", "b" and
// "c", for tests that damage it.
class ThreeRecordTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    ASSERT_EQ(db.create_database_file(path("good")), RESULT_OK);
    ASSERT_EQ(db.add_table("saved_game"), RESULT_OK);
    for (const char* k : {"a", "b", "c"}) {
      ASSERT_EQ(db.add_record(value::text(k), value{value(1), value::text(k)}), RESULT_OK);
    }
    db.close_current_database();
    good = file_bytes(path("good.edb"));
  }
  // Positions in the good file.
  uint32_t index() const { return u32(good, 23 + 12); }
  uint32_t first_block() const { return u32(good, index() + 4); }
  uint32_t record(int i) const { return u32(good, first_block() + 4 * i); }
  uint32_t size() const { return static_cast<uint32_t>(good.size()); }
  std::vector<uint8_t> good;
};

}  // namespace crateroo::database::testing
