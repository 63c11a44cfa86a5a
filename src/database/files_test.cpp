/*
 * Checks the engine's file handling through db: the exact 147 bytes a new database holds and the
 * rule that adds .edb only to a path with no dot. It also checks that create refuses an existing
 * file and open refuses a file whose first byte is not 77. It traces how the registry of open
 * files and the current file change on create, open, failure and close. next_file_number spots a
 * leaked file number by opening and closing a scratch file before and after an operation.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "database/database.h"
#include "database/database_testing.h"
#include "runtime/runtime.h"

namespace crateroo::database {
namespace {

using testing::DatabaseTest;
using testing::file_bytes;
using testing::le32;
using testing::write_file;

// Builds the expected new file apart from the engine's writes: three header bytes, five
// little-endian words, the 80-byte table area, the free list's size word and its 40 bytes.
std::vector<uint8_t> new_file_bytes() {
  std::vector<uint8_t> b{77, 3, 0};
  for (uint32_t x : {19u, 0u, 107u, 88u, 0u}) {
    auto w = le32(x);
    b.insert(b.end(), w.begin(), w.end());
  }
  b.insert(b.end(), 80, 0);
  auto w = le32(44);
  b.insert(b.end(), w.begin(), w.end());
  b.insert(b.end(), 40, 0);
  return b;
}

// The lowest free file number: equal before and after means no file was left open.
int next_file_number(const std::string& any_path) {
  // The probe file is made empty if absent, so the read-only open succeeds and yields a number.
  if (!std::filesystem::exists(any_path)) write_file(any_path, {});
  int f = rt::open(any_path, "rb");
  rt::close_file(f);
  return f;
}

class FilesTest : public DatabaseTest {};

TEST_F(FilesTest, NewDatabaseIsThe147BytesOfAnEmptyFile) {
  ASSERT_EQ(db.create_database_file(path("game1")), RESULT_OK);
  EXPECT_NE(db.current_file(), -1);
  EXPECT_EQ(db.current_table_header(), -1);
  // The registered path carries the added .edb.
  EXPECT_EQ(db.open_database_paths(), std::vector<std::string>{path("game1.edb")});
  EXPECT_EQ(db.open_database_files(), std::vector<int>{db.current_file()});
  EXPECT_EQ(db.open_database_lock_modes(), std::vector<int>{0});
  std::vector<uint8_t> expected = new_file_bytes();
  ASSERT_EQ(expected.size(), 147u);
  // The bytes are in the file when create returns, before any close.
  EXPECT_EQ(file_bytes(path("game1.edb")), expected);
  db.close_current_database();
  EXPECT_EQ(file_bytes(path("game1.edb")), expected);
}

TEST_F(FilesTest, EdbIsAddedOnlyToAPathWithoutAnyDot) {
  std::filesystem::create_directory(path("my.saves"));
  struct Case {
    std::string given;
    std::string made;
    std::string registered;
  };
  // For game4 the registered path keeps the backslash as given, while the file lands where
  // path("game4.edb") points.
  const Case cases[] = {
      {path("game1"), path("game1.edb"), path("game1.edb")},
      {path("game2.dat"), path("game2.dat"), path("game2.dat")},
      {path("my.saves/game3"), path("my.saves/game3"), path("my.saves/game3")},
      {dir_ + "\\game4", path("game4.edb"), dir_ + "\\game4.edb"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(db.create_database_file(c.given), RESULT_OK) << c.given;
    EXPECT_TRUE(std::filesystem::exists(c.made)) << c.given;
    EXPECT_EQ(db.open_database_paths().back(), c.registered);
    db.close_current_database();
    // Opening applies the same rule.
    ASSERT_EQ(db.open_database_file(c.given), RESULT_OK) << c.given;
    db.close_current_database();
  }
  // The dot in a folder name counts, so neither of these got .edb.
  EXPECT_FALSE(std::filesystem::exists(path("game2.dat.edb")));
  EXPECT_FALSE(std::filesystem::exists(path("my.saves/game3.edb")));
}

TEST_F(FilesTest, CreateOnAnExistingFileLeavesItAlone) {
  write_file(path("taken.edb"), {1, 2, 3});
  ASSERT_EQ(db.create_database_file(path("other")), RESULT_OK);
  int other = db.current_file();
  // taken.edb holds three arbitrary bytes and must keep them; the earlier database stays current
  // and alone in the registry.
  EXPECT_EQ(db.create_database_file(path("taken")), RESULT_EXISTS);
  EXPECT_EQ(file_bytes(path("taken.edb")), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(db.current_file(), other);
  EXPECT_EQ(db.open_database_files().size(), 1u);
}

TEST_F(FilesTest, CreateInAMissingFolderFails) {
  int before = next_file_number(path("probe"));
  EXPECT_EQ(db.create_database_file(path("nowhere/game")), RESULT_FAILED);
  EXPECT_EQ(db.current_file(), -1);
  EXPECT_TRUE(db.open_database_paths().empty());
  // The same probe number before and after shows the failed create left no file open.
  EXPECT_EQ(next_file_number(path("probe")), before);
}

TEST_F(FilesTest, OpenAcceptsAnyFileThatStartsWithM) {
  // Only the first byte, 77, is checked, so files of two bytes and of one byte both open.
  write_file(path("m.db"), {77, 0xEE});
  ASSERT_EQ(db.open_database_file(path("m.db")), RESULT_OK);
  EXPECT_EQ(db.current_table_header(), -1);
  EXPECT_EQ(db.open_database_paths(), std::vector<std::string>{path("m.db")});
  write_file(path("just_m.db"), {77});
  EXPECT_EQ(db.open_database_file(path("just_m.db")), RESULT_OK);
}

TEST_F(FilesTest, OpenRefusesEmptyForeignAndMissingFilesLeavingNothingOpen) {
  write_file(path("empty.db"), {});
  write_file(path("foreign.db"), {78, 3, 0});
  int before = next_file_number(path("empty.db"));
  // missing gets .edb added and fails just as missing.db does.
  for (const char* name : {"empty.db", "foreign.db", "missing.db", "missing"}) {
    EXPECT_EQ(db.open_database_file(path(name)), RESULT_FAILED) << name;
    EXPECT_EQ(db.current_file(), -1) << name;
    EXPECT_TRUE(db.open_database_files().empty()) << name;
    EXPECT_EQ(next_file_number(path("empty.db")), before) << name;
  }
}

TEST_F(FilesTest, FailedOpenKeepsTheCurrentDatabase) {
  ASSERT_EQ(db.create_database_file(path("a")), RESULT_OK);
  int a = db.current_file();
  EXPECT_EQ(db.open_database_file(path("missing")), RESULT_FAILED);
  EXPECT_EQ(db.current_file(), a);
}

TEST_F(FilesTest, ClosingAfterOpeningTwoClosesOnlyTheSecond) {
  ASSERT_EQ(db.create_database_file(path("a")), RESULT_OK);
  int a = db.current_file();
  ASSERT_EQ(db.create_database_file(path("b")), RESULT_OK);
  int b = db.current_file();
  EXPECT_NE(a, b);
  // Closing b leaves no current file rather than going back to a.
  db.close_current_database();
  EXPECT_EQ(db.current_file(), -1);
  EXPECT_EQ(db.open_database_files(), std::vector<int>{a});
  EXPECT_EQ(db.open_database_paths(), std::vector<std::string>{path("a.edb")});
  EXPECT_EQ(db.open_database_lock_modes(), std::vector<int>{0});
  // The second close has nothing to close.
  db.close_current_database();
  EXPECT_EQ(db.open_database_files(), std::vector<int>{a});
  // b's number is free again, a's is not.
  EXPECT_EQ(next_file_number(path("a.edb")), b);
}

TEST_F(FilesTest, CreateOrOpenDropsTheCurrentTableSelection) {
  // Before any table exists the selection is none; a fresh open keeps it so.
  ASSERT_EQ(db.create_database_file(path("a")), RESULT_OK);
  db.close_current_database();
  ASSERT_EQ(db.open_database_file(path("a")), RESULT_OK);
  EXPECT_EQ(db.current_table_header(), -1);
  // Opening reads but writes nothing, so the file still holds the new-file bytes.
  EXPECT_EQ(file_bytes(path("a.edb")), new_file_bytes());
}

}  // namespace
}  // namespace crateroo::database
