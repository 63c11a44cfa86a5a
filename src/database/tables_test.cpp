/*
 * Tests for adding, finding and selecting tables and for listing their names. They build a file
 * through the engine and compare it byte by byte with a layout built by hand. They also follow the
 * table list as it moves to a larger block. Other tests damage one structure of a sound file at a
 * time and check that selecting or listing then fails, leaves no table selected and writes
 * nothing. Offsets in the checks come from the file layout: the list position at 3, the first list
 * block at 19, and 16-byte headers after the list's count.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/database_testing.h"

namespace crateroo::database {
namespace {

using testing::append;
using testing::ChildResult;
using testing::DatabaseTest;
using testing::file_bytes;
using testing::free_entries;
using testing::le32;
using testing::report_of;
using testing::run_in_child;
using testing::u32;

// The bytes add_table("saved_game") writes into a new file, 450 in all; each block's size word is
// four more than its contents. The list at 19 has size 88 and one header: name at 439, no records,
// one block, index at 355. Next come a 40-byte block at 107, which offset 11 points to, and the
// 200-byte pointer block at 151. The 80-byte index at 355 holds one entry, count 0 at block 151,
// and the name sits at 439.
std::vector<uint8_t> saved_game_file() {
  std::vector<uint8_t> b{77, 3, 0};
  for (uint32_t x : {19u, 0u, 107u, 88u, 1u, 439u, 0u, 1u, 355u}) append(b, le32(x));
  b.insert(b.end(), 64, 0);
  append(b, le32(44));
  b.insert(b.end(), 40, 0);
  append(b, le32(204));
  b.insert(b.end(), 200, 0);
  append(b, le32(84));
  append(b, le32(0));
  append(b, le32(151));
  b.insert(b.end(), 72, 0);
  append(b, le32(15));
  for (char c : std::string("saved_game")) b.push_back(static_cast<uint8_t>(c));
  b.push_back(0);
  return b;
}

class TablesTest : public DatabaseTest {
 protected:
  std::vector<uint8_t> bytes() { return file_bytes(path("tables.edb")); }
  void create() { ASSERT_EQ(db.create_database_file(path("tables")), RESULT_OK); }
};

TEST_F(TablesTest, AddingSavedGameToANewFileGivesThe450ByteLayout) {
  create();
  ASSERT_EQ(db.add_table("saved_game"), RESULT_OK);
  std::vector<uint8_t> expected = saved_game_file();
  ASSERT_EQ(expected.size(), 450u);
  EXPECT_EQ(bytes(), expected);
  // 23 is the first header: the list at 19 plus its 4-byte count.
  EXPECT_EQ(db.current_table_header(), 23);
  EXPECT_TRUE(db.record_pointer_cache().empty());
}

TEST_F(TablesTest, AnExistingNameIsRefusedAndNothingIsWritten) {
  create();
  ASSERT_EQ(db.add_table("saved_game"), RESULT_OK);
  EXPECT_EQ(db.add_table("saved_game"), RESULT_EXISTS);
  // locate_table_header gives RESULT_EXISTS before anything is written, so the file still matches
  // the one-table layout.
  EXPECT_EQ(bytes(), saved_game_file());
}

TEST_F(TablesTest, NamesMatchOnlyExactly) {
  create();
  EXPECT_EQ(db.locate_table_header("saved_game"), -1);
  EXPECT_EQ(db.make_table_current("saved_game"), RESULT_FAILED);
  EXPECT_EQ(db.current_table_header(), -1);
  ASSERT_EQ(db.add_table("saved_game"), RESULT_OK);
  // A change of case, a prefix, an extension and the empty name all fail to match, and each failed
  // selection leaves the current table as it was.
  for (const char* other : {"Saved_game", "saved_games", "saved_gam", ""}) {
    EXPECT_EQ(db.locate_table_header(other), -1) << other;
    EXPECT_EQ(db.make_table_current(other), RESULT_FAILED) << other;
    EXPECT_EQ(db.current_table_header(), 23);
  }
  EXPECT_EQ(db.locate_table_header("saved_game"), 23);
}

TEST_F(TablesTest, TheSixthTableMovesTheTableList) {
  create();
  const char* names[] = {"one", "two", "three", "four", "five", "six"};
  // Five headers fill the 88-byte list exactly: add_table keeps the list while 16 * (count + 1) +
  // 8 <= size, which gives 88 <= 88 for the fifth and 104 > 88 for the sixth.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(db.add_table(names[i]), RESULT_OK);
  auto before = bytes();
  ASSERT_EQ(u32(before, 15), 88u);
  int64_t end = static_cast<int64_t>(before.size());

  ASSERT_EQ(db.add_table("six"), RESULT_OK);
  auto f = bytes();
  // The new list: at the end of the file, 132 bytes of contents.
  uint32_t list = u32(f, 3);
  // Its size word is 136, that is 132 + 4, from new_size = 3 * 88 / 2.
  EXPECT_EQ(list, end + 4);
  EXPECT_EQ(u32(f, list - 4), 136u);
  EXPECT_EQ(u32(f, list), 6u);
  // The five old headers are copied unchanged, and past the sixth header at list + 84 the rest of
  // the block is zero.
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + list + 4, f.begin() + list + 84),
            std::vector<uint8_t>(before.begin() + 23, before.begin() + 103));
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + list + 100, f.begin() + list + 132),
            std::vector<uint8_t>(32, 0));
  // The record-pointer block did not fit the released {19, 88} and went to the end;
  // the block index took it whole.
  uint32_t sixth = list + 4 + 16 * 5;
  // The sixth table's index took the list block released at 19, so its count is at 19 and its
  // pointer-block position at 23.
  EXPECT_EQ(u32(f, sixth + 12), 19u);
  EXPECT_EQ(u32(f, 15), 88u);
  EXPECT_EQ(u32(f, 19), 0u);
  uint32_t pointers = u32(f, 23);
  EXPECT_EQ(pointers, list + 132 + 4);
  EXPECT_EQ(u32(f, pointers - 4), 204u);
  EXPECT_EQ(u32(f, 7), 0u);
  // The test expects no free entries once the released block has been taken.
  EXPECT_EQ(free_entries(f).size(), 0u);
  EXPECT_EQ(db.current_table_header(), sixth);

  for (int i = 0; i < 5; ++i) {
    // The old headers are found at their new places, and each old table still loads from them.
    EXPECT_EQ(db.locate_table_header(names[i]), list + 4 + 16 * i) << names[i];
    EXPECT_EQ(db.make_table_current(names[i]), RESULT_OK) << names[i];
  }
  EXPECT_EQ(db.make_table_current("six"), RESULT_OK);
  EXPECT_EQ(db.current_table_header(), sixth);
}

TEST_F(TablesTest, MakingTheCurrentTableCurrentAgainReadsNothing) {
  create();
  ASSERT_EQ(db.add_table("saved_game"), RESULT_OK);
  ASSERT_EQ(db.add_record(value::text("k"), value(1)), RESULT_OK);
  db.close_current_database();
  // Point the block index of the table somewhere absurd: a reload would refuse it.
  ASSERT_EQ(db.open_database_file(path("tables")), RESULT_OK);
  ASSERT_EQ(db.make_table_current("saved_game"), RESULT_OK);
  // Offset 35 is the first header's index word (23 + 12).
  db.seek_or_fail(23 + 12);
  db.write_uint32(0xFFFFFF00u);
  // This succeeds because make_table_current returns before load_checked_table when the header
  // found is already current, so the cache keeps its one record.
  EXPECT_EQ(db.make_table_current("saved_game"), RESULT_OK);
  EXPECT_EQ(db.record_pointer_cache().size(), 1u);
}

TEST_F(TablesTest, TableOperationsWithoutADatabaseReportNoTableSelected) {
  create();
  ASSERT_EQ(db.add_table("saved_game"), RESULT_OK);
  db.close_current_database();
  // Each call reaches require_database with no file open.
  testing::expect_each_reports({
                                   [&] { db.locate_table_header("saved_game"); },
                                   [&] { db.make_table_current("saved_game"); },
                                   [&] { db.add_table("other"); },
                               },
                               "no table selected");
}

TEST_F(TablesTest, AddTableOnANameWithoutItsZeroIsRefusedWithTheFileUntouched) {
  create();
  ASSERT_EQ(db.add_table("saved_game"), RESULT_OK);
  db.close_current_database();
  auto f = bytes();
  f.back() = 'x';  // the name block is the file's last block
  testing::write_file(path("tables.edb"), f);
  ASSERT_EQ(db.open_database_file(path("tables")), RESULT_OK);
  // The name's 0 byte was the file's last byte, so the name now runs to the end and
  // find_table_checked refuses it.
  EXPECT_EQ(db.make_table_current("saved_game"), RESULT_FAILED);
  // Runs in a child process, so a report that ended the process would show as an exit code other
  // than 0 instead of ending the test run; the child must also print nothing and write nothing.
  ChildResult r = run_in_child([&] { std::exit(db.add_table("other") == RESULT_FAILED ? 0 : 2); });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.standard_output, "");
  EXPECT_EQ(bytes(), f);
}

}  // namespace
}  // namespace crateroo::database

namespace crateroo::database {
namespace {

using testing::append;
using testing::DatabaseTest;
using testing::file_bytes;
using testing::le32;
using testing::put32;
using testing::u32;
using testing::write_file;

// Makes depth copies of 254 1, each read as a list of one element, followed by the byte 9; depth 2
// gives 254 1 254 1 9.
std::vector<uint8_t> nested_list(int depth) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < depth; ++i) append(bytes, {254, 1});
  bytes.push_back(9);
  return bytes;
}

// Each case damages one structure of the three-record file.
using DamagedTableTest = testing::ThreeRecordTest;

TEST_F(DamagedTableTest, TheUndamagedFileLoads) {
  ASSERT_EQ(db.open_database_file(path("good")), RESULT_OK);
  ASSERT_EQ(db.make_table_current("saved_game"), RESULT_OK);
  EXPECT_EQ(db.record_pointer_cache().size(), 3u);
  EXPECT_EQ(db.read_record_value(3), (value{value(1), value::text("c")}));
}

TEST_F(DamagedTableTest, ATableThatCannotBeRightIsRefusedBeforeAnythingIsFollowed) {
  struct Damage {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> apply;
  };
  const Damage cases[] = {
      {"table list past the end", [&](auto& f) { put32(f, 3, size()); }},
      {"table list in the file header", [&](auto& f) { put32(f, 3, 5); }},
      {"table count the list cannot hold", [&](auto& f) { put32(f, 19, 1000000); }},
      {"name position past the end", [&](auto& f) { put32(f, 23, size() + 10); }},
      {"name running to the end without its 0", [&](auto& f) { put32(f, 23, size() - 1); }},
      {"record count not the sum of the index", [&](auto& f) { put32(f, 27, 4); }},
      {"no blocks", [&](auto& f) { put32(f, 31, 0); }},
      {"more blocks than the file holds", [&](auto& f) { put32(f, 31, 1000000); }},
      {"block index past the end", [&](auto& f) { put32(f, 35, size() - 4); }},
      {"block position past the end", [&](auto& f) { put32(f, index() + 4, size()); }},
      {"index counts that need an empty slot",
       [&](auto& f) {
         // With four records in both the header and the first index entry, the sum agrees. The
         // load then reads a fourth slot beyond the three in use, and the check on that slot's
         // position refuses it.
         put32(f, 27, 4);
         put32(f, index(), 4);
       }},
      {"record header past the end", [&](auto& f) { put32(f, u32(f, index() + 4), size() - 2); }},
      {"value position past the end", [&](auto& f) { put32(f, record(0), size()); }},
      {"key running past the end",
       [&](auto& f) {
         // The last record header ends the file: 254 1 'c' becomes a list of two.
         f[size() - 2] = 2;
       }},
      {"value running past the end",
       [&](auto& f) {
         put32(f, record(0), size());
         // The value now points at a list claiming five elements with only one byte after it.
         append(f, {254, 5, 9});
       }},
      {"value nested too deep",
       [&](auto& f) {
         put32(f, record(1), size());
         append(f, nested_list(MAX_NESTING + 1));
       }},
      {"key nested too deep",
       [&](auto& f) {
         // The third slot of the first pointer block now points to a new record header at the end,
         // whose value word copies record(2)'s and whose key is nested too deep.
         put32(f, u32(f, index() + 4) + 8, size());
         append(f, le32(u32(f, record(2))));
         append(f, nested_list(MAX_NESTING + 1));
       }},
  };
  for (const Damage& d : cases) {
    // Each case starts from a fresh copy of the sound file, and opening still succeeds, so the
    // refusal must come from make_table_current.
    std::vector<uint8_t> f = good;
    d.apply(f);
    write_file(path("bad.db"), f);
    ASSERT_EQ(db.open_database_file(path("bad.db")), RESULT_OK) << d.what;
    EXPECT_EQ(db.make_table_current("saved_game"), RESULT_FAILED) << d.what;
    EXPECT_EQ(db.current_table_header(), -1) << d.what;
    db.close_current_database();
  }
}

TEST_F(DamagedTableTest, DeepButBoundedValuesLoadAndRead) {
  std::vector<uint8_t> f = good;
  put32(f, record(1), size());
  // Exactly MAX_NESTING levels is the deepest value that still loads; the value changed through
  // record(1) is the one read back with read_record_value(2).
  append(f, nested_list(MAX_NESTING));
  write_file(path("deep.db"), f);
  ASSERT_EQ(db.open_database_file(path("deep.db")), RESULT_OK);
  ASSERT_EQ(db.make_table_current("saved_game"), RESULT_OK);
  value v = db.read_record_value(2);
  EXPECT_TRUE(v.is_list());
}

TEST_F(TablesTest, TableNamesListsTheTablesInTheirOrderOrNothingForADamagedList) {
  using names = std::optional<std::vector<std::string>>;
  // With no database open the answer is nothing, unlike the empty list of a new file.
  EXPECT_EQ(db.table_names(), names{});
  create();
  EXPECT_EQ(db.table_names(), names{std::vector<std::string>{}});
  // Six tables: the list has moved once.
  for (const char* n : {"one", "two", "three", "four", "five", "six"}) {
    ASSERT_EQ(db.add_table(n), RESULT_OK);
  }
  ASSERT_EQ(db.make_table_current("two"), RESULT_OK);
  const int64_t current = db.current_table_header();
  EXPECT_EQ(db.table_names(), (names{{"one", "two", "three", "four", "five", "six"}}));
  // Reading the names leaves the selected table as it was.
  EXPECT_EQ(db.current_table_header(), current);
  db.close_current_database();

  const auto sound = bytes();
  struct {
    const char* damage;
    std::function<void(std::vector<uint8_t>&)> apply;
  } cases[] = {
      {"the last name without its 0 byte", [](auto& f) { f.back() = 'x'; }},
      {"the list past the end", [](auto& f) { testing::put32(f, 3, 0xFFFFFF00u); }},
      {"a count the file cannot hold", [](auto& f) { testing::put32(f, u32(f, 3), 0xFFFFFFFFu); }},
      {"a name past the end",
       [](auto& f) { testing::put32(f, u32(f, 3) + 4, static_cast<uint32_t>(f.size())); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    auto f = sound;
    c.apply(f);
    testing::write_file(path("tables.edb"), f);
    ASSERT_EQ(db.open_database_file(path("tables")), RESULT_OK);
    EXPECT_EQ(db.table_names(), names{});
    db.close_current_database();
    // The refusal writes nothing, so the file keeps the damaged bytes.
    EXPECT_EQ(bytes(), f);
  }
}

}  // namespace
}  // namespace crateroo::database
