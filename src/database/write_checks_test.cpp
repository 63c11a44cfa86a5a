// Writes into damaged files: each kind of damage that once crashed, hung or swelled the
// engine is refused, with the file's bytes and every read as they were before.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "database/database.h"
#include "database/database_testing.h"

namespace crateroo::database {
namespace {

using testing::DatabaseTest;
using testing::file_bytes;
using testing::put32;
using testing::run_in_child;
using testing::u32;
using testing::write_file;

// One free-list entry {position, size} in the list of a new file.
void free_entry(std::vector<uint8_t>& f, uint32_t position, uint32_t size) {
  put32(f, 7, 1);
  put32(f, 107, position);
  put32(f, 111, size);
}

constexpr uint32_t TABLE_LIST = 19;
constexpr uint32_t FREE_LIST = 107;
constexpr uint32_t FIRST_BLOCK = 151;  // the table's record-pointer block
constexpr uint32_t INDEX = 355;        // its block index

// What every read of the current table gives: each record's key and value, and each
// search.
std::vector<value> table_reads(Engine& db) {
  std::vector<value> out;
  int n = static_cast<int>(db.record_pointer_cache().size());
  for (int i = 1; i <= n; ++i) {
    value key = db.read_key_at(db.record_pointer_cache()[i - 1]);
    out.push_back(key);
    out.push_back(db.read_record_value(i));
    out.emplace_back(db.search_key(key));
  }
  out.emplace_back(db.search_key(value::text("d")));
  return out;
}

// Writes the damaged bytes f to path, opens them and runs body in a child, which exits
// 0 when every write it tries is refused and every read is as before. A refusal is a
// result code, so nothing may come through the error hook, and the file keeps its bytes.
void expect_refused(Engine& db, const std::string& path, const std::vector<uint8_t>& f,
                    const char* what, const std::function<void()>& body) {
  write_file(path, f);
  ASSERT_EQ(db.open_database_file(path), RESULT_OK) << what;
  testing::ChildResult r = run_in_child(body);
  EXPECT_EQ(r.exit_code, 0) << what;
  EXPECT_EQ(r.standard_output, "") << what;
  EXPECT_EQ(file_bytes(path), f) << what;
  db.close_current_database();
}

// The three-record file, with nothing free.
class WriteChecksTest : public testing::ThreeRecordTest {
 protected:
  void SetUp() override {
    ThreeRecordTest::SetUp();
    ASSERT_EQ(index(), INDEX);
    ASSERT_EQ(first_block(), FIRST_BLOCK);
  }
  std::vector<value> reads() { return table_reads(db); }
};

// A value that takes a whole free block of 84 bytes, the size of the block index.
value long_value() { return value::text(std::string(70, 'x')); }

TEST_F(WriteChecksTest, TheUndamagedFileTakesARecordAndATable) {
  ASSERT_EQ(db.open_database_file(path("good")), RESULT_OK);
  ASSERT_EQ(db.make_table_current("saved_game"), RESULT_OK);
  EXPECT_EQ(db.add_record(value::text("d"), long_value()), RESULT_OK);
  EXPECT_EQ(db.read_record_value(4), long_value());
  EXPECT_EQ(db.add_table("other"), RESULT_OK);
}

TEST_F(WriteChecksTest, DamageAWriteWouldFollowIsRefusedWithTheFileUntouched) {
  struct Damage {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> apply;
    bool table_loads;  // whether add_record can be tried: the read checks pass the table
    // Whether add_table is refused too. It writes nothing into the current table, so it
    // minds only what that table holds, not its room for one more record.
    bool table_write_follows = true;
  };
  const Damage cases[] = {
      // Reads past the end of the record list: a value written over the block index
      // would give it counts the records do not have.
      {"free block on the block index", [](auto& f) { free_entry(f, INDEX, 84); }, true},
      {"free block on the record-pointer block", [](auto& f) { free_entry(f, FIRST_BLOCK, 204); },
       true},
      {"free block on a record", [&](auto& f) { free_entry(f, record(1), 9); }, true},
      {"free block on the table list", [](auto& f) { free_entry(f, TABLE_LIST + 8, 40); }, true},
      {"free block over the file header", [](auto& f) { free_entry(f, 7, 40); }, true},
      // Growth far past the end: writes at positions taken from free-list entries.
      {"free block past the end", [](auto& f) { free_entry(f, 0x7FFFFFF0, 256); }, true},
      {"free block running past the end", [&](auto& f) { free_entry(f, size() - 20, 4000); }, true},
      // Loops of 2^32 steps and runs sized by the free count.
      {"free count of 2^32 - 1", [](auto& f) { put32(f, 7, 0xFFFFFFFF); }, true},
      {"free count beyond the list's room", [](auto& f) { put32(f, 7, 6); }, true},
      // Recursion: a list without room moves again and again as it takes its old block.
      {"free list without room", [](auto& f) { put32(f, FREE_LIST - 4, 0); }, true},
      {"free list smaller than a new file's", [](auto& f) { put32(f, FREE_LIST - 4, 20); }, true},
      {"free list past the end", [&](auto& f) { put32(f, 11, size() + 8); }, true},
      {"free entries out of order",
       [&](auto& f) {
         put32(f, 7, 2);
         put32(f, 107, size() + 24);
         put32(f, 111, 8);
         put32(f, 115, size() + 8);
         put32(f, 119, 8);
         f.insert(f.end(), 40, 0);
       },
       true},
      {"free entries overlapping",
       [&](auto& f) {
         put32(f, 7, 2);
         put32(f, 107, size() + 4);
         put32(f, 111, 24);
         put32(f, 115, size() + 20);
         put32(f, 119, 24);
         f.insert(f.end(), 60, 0);
       },
       true},
      // The table list: a count of 2^32 - 1, and no room for the count it holds.
      {"table count of 2^32 - 1", [](auto& f) { put32(f, TABLE_LIST, 0xFFFFFFFF); }, false},
      {"table list without room for its header", [](auto& f) { put32(f, TABLE_LIST - 4, 20); },
       true},
      {"table list past the end", [&](auto& f) { put32(f, 3, size()); }, false},
      // An empty list so small that moving it gives no room for the new header.
      {"table list smaller than a new file's",
       [](auto& f) {
         put32(f, TABLE_LIST - 4, 12);
         put32(f, TABLE_LIST, 0);
       },
       false},
      // The current table's blocks: too small for what an insert writes into them.
      {"record-pointer block without room for one more",
       [](auto& f) { put32(f, FIRST_BLOCK - 4, 16); }, true, false},
      {"block index without room for one more", [](auto& f) { put32(f, INDEX - 4, 16); }, true,
       false},
      {"block index running past the end", [&](auto& f) { put32(f, INDEX - 4, size()); }, true},
      {"key running past its block into the next", [&](auto& f) { put32(f, record(0) - 4, 6); },
       true},
  };
  for (const Damage& d : cases) {
    std::vector<uint8_t> f = good;
    d.apply(f);
    expect_refused(db, path("bad.db"), f, d.what, [&] {
      bool loads = db.make_table_current("saved_game") == RESULT_OK;
      if (loads != d.table_loads) std::exit(3);
      if (loads) {
        std::vector<value> before = reads();
        if (db.add_record(value::text("d"), long_value()) != RESULT_FAILED) std::exit(4);
        if (reads() != before) std::exit(5);
      }
      if (d.table_write_follows && db.add_table("other") != RESULT_FAILED) std::exit(6);
      if (loads && db.current_table_header() == -1) std::exit(7);
      std::exit(0);
    });
  }
}

// A sound file that the engine did not just make: its first write checks it, and it
// keeps every byte the engine would have written into the file it made.
TEST_F(WriteChecksTest, AReopenedSoundFileIsWrittenAsIfItHadStayedOpen) {
  std::vector<uint8_t> reopened, kept;
  for (bool reopen : {true, false}) {
    std::string name = reopen ? "reopened" : "kept";
    ASSERT_EQ(db.create_database_file(path(name)), RESULT_OK);
    for (const char* t : {"one", "two", "three", "four", "five"}) {
      ASSERT_EQ(db.add_table(t), RESULT_OK);
    }
    for (int i = 0; i < 60; ++i) ASSERT_EQ(db.add_record(value(i), value(i)), RESULT_OK);
    if (reopen) {
      db.close_current_database();
      ASSERT_EQ(db.open_database_file(path(name)), RESULT_OK);
    }
    // The sixth table moves the table list and leaves free space behind.
    ASSERT_EQ(db.add_table("six"), RESULT_OK);
    ASSERT_EQ(db.make_table_current("five"), RESULT_OK);
    for (int i = 60; i < 120; ++i) ASSERT_EQ(db.add_record(value(i), value(i)), RESULT_OK);
    db.close_current_database();
    (reopen ? reopened : kept) = file_bytes(path(name + ".edb"));
  }
  EXPECT_EQ(reopened, kept);
}

// A list holding a list ... levels deep, around the number 0.
value lists_around(int levels) {
  value v(0);
  for (int i = 0; i < levels; ++i) v = value{v};
  return v;
}

// A record that reading would take for damage is refused as damage is: nothing written,
// and the table still reads and takes the next record.
TEST_F(WriteChecksTest, ARecordThatWouldNotReadBackIsRefusedWithTheFileUntouched) {
  const value too_deep = lists_around(MAX_NESTING + 1);
  const std::string three = encode_object(value::text("xyz"));
  struct Case {
    const char* what;
    value key;
    std::string encoded;        // what add_encoded_record is given
    std::optional<value> data;  // what add_record is given, when a value can say it
  };
  const Case cases[] = {
      {"key one level too deep", too_deep, encode_object(value(1)), value(1)},
      {"key too deep beside a text", value{value::text("d"), too_deep}, three, value::text("xyz")},
      {"value one level too deep", value::text("d"), encode_object(too_deep), too_deep},
      {"value too deep after a long list", value::text("d"),
       encode_object(value{value::text(std::string(300, 'x')), too_deep}),
       value{value::text(std::string(300, 'x')), too_deep}},
      {"value cut short", value::text("d"), three.substr(0, 4), std::nullopt},
      {"value with a byte after it", value::text("d"), three + '\x09', std::nullopt},
      {"no value at all", value::text("d"), "", std::nullopt},
  };
  for (const Case& c : cases) {
    for (bool encoded : {true, false}) {
      if (!encoded && !c.data) continue;
      SCOPED_TRACE(std::string(c.what) + (encoded ? ", given encoded" : ", given as a value"));
      testing::write_file(path("good.edb"), good);
      ASSERT_EQ(db.open_database_file(path("good")), RESULT_OK);
      ASSERT_EQ(db.make_table_current("saved_game"), RESULT_OK);
      const std::vector<value> before = reads();
      EXPECT_EQ(encoded ? db.add_encoded_record(c.key, c.encoded) : db.add_record(c.key, *c.data),
                RESULT_FAILED);
      EXPECT_EQ(file_bytes(path("good.edb")), good);
      EXPECT_EQ(reads(), before);
      // The file still takes a record, which reads back after a reopen.
      EXPECT_EQ(db.add_record(value::text("d"), long_value()), RESULT_OK);
      db.close_current_database();
      ASSERT_EQ(db.open_database_file(path("good")), RESULT_OK);
      ASSERT_EQ(db.make_table_current("saved_game"), RESULT_OK);
      EXPECT_EQ(db.read_record_value(db.search_key(value::text("d"))), long_value());
      EXPECT_EQ(db.add_table("other"), RESULT_OK);
      db.close_current_database();
    }
  }
}

TEST_F(WriteChecksTest, ARecordNestedToTheBoundIsStoredAndReadBackAfterAReopen) {
  const value deepest = lists_around(MAX_NESTING);
  ASSERT_EQ(db.open_database_file(path("good")), RESULT_OK);
  ASSERT_EQ(db.make_table_current("saved_game"), RESULT_OK);
  ASSERT_EQ(db.add_record(deepest, value(5)), RESULT_OK);
  ASSERT_EQ(db.add_encoded_record(value::text("d"), encode_object(deepest)), RESULT_OK);
  db.close_current_database();
  ASSERT_EQ(db.open_database_file(path("good")), RESULT_OK);
  ASSERT_EQ(db.make_table_current("saved_game"), RESULT_OK);
  const int deep_key = db.search_key(deepest);
  ASSERT_EQ(deep_key, 5);  // a list of lists comes after every text
  EXPECT_EQ(db.read_key_at(db.record_pointer_cache()[deep_key - 1]), deepest);
  EXPECT_EQ(db.read_record_value(deep_key), value(5));
  EXPECT_EQ(db.read_record_value(db.search_key(value::text("d"))), deepest);
  EXPECT_EQ(db.add_record(value::text("e"), value(6)), RESULT_OK);
}

// Two tables: "A" with one record, then "B" with one record whose value is a text of 100
// characters, and nothing free.
class TwoTableTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    ASSERT_EQ(db.create_database_file(path("two")), RESULT_OK);
    ASSERT_EQ(db.add_table("A"), RESULT_OK);
    ASSERT_EQ(db.add_record(value::text("a"), value(1)), RESULT_OK);
    ASSERT_EQ(db.add_table("B"), RESULT_OK);
    ASSERT_EQ(db.add_record(value::text("b"), value::text(std::string(100, 'y'))), RESULT_OK);
    db.close_current_database();
    good = file_bytes(path("two.edb"));
    ASSERT_EQ(u32(good, 7), 0u);
  }
  // Positions of B's structures in the good file.
  static constexpr uint32_t B_HEADER = TABLE_LIST + 4 + 16;
  uint32_t b_index() const { return u32(good, B_HEADER + 12); }
  uint32_t b_block() const { return u32(good, b_index() + 4); }
  uint32_t b_record() const { return u32(good, b_block()); }
  uint32_t b_value() const { return u32(good, b_record()); }
  uint32_t size_word(uint32_t position) const { return u32(good, position - 4); }
  std::vector<uint8_t> good;
};

// A write into "A" takes its blocks from free space first; when the free list lies over
// "B", neither a record nor a table may be written, or "B" would read otherwise.
TEST_F(TwoTableTest, AFreeBlockOverAnotherTableRefusesEveryWrite) {
  struct Case {
    const char* what;
    uint32_t position;
    uint32_t size;
  };
  const Case cases[] = {
      // B's header lies in the table list; its 16 bytes taken as a free block.
      {"B's header", B_HEADER + 4, 16},
      {"B's record-pointer block", b_block(), size_word(b_block())},
      {"B's block index", b_index(), size_word(b_index())},
      {"B's key", b_record(), size_word(b_record())},
      {"B's value", b_value(), size_word(b_value())},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> f = good;
    free_entry(f, c.position, c.size);
    expect_refused(db, path("bad.db"), f, c.what, [&] {
      if (db.make_table_current("B") != RESULT_OK) std::exit(2);
      std::vector<value> b_before = table_reads(db);
      if (db.make_table_current("A") != RESULT_OK) std::exit(2);
      std::vector<value> a_before = table_reads(db);
      const int64_t header = db.current_table_header();
      const std::deque<uint32_t> cache = db.record_pointer_cache();
      if (db.add_record(value::text("d"), value::text(std::string(50, 'x'))) != RESULT_FAILED) {
        std::exit(3);
      }
      if (db.add_table("other") != RESULT_FAILED) std::exit(4);
      if (db.current_table_header() != header || db.record_pointer_cache() != cache) std::exit(5);
      if (table_reads(db) != a_before) std::exit(6);
      if (db.make_table_current("B") != RESULT_OK || table_reads(db) != b_before) std::exit(7);
      std::exit(0);
    });
  }
}

// A table that does not read stops every write into its file, however sound the table
// written into. A first write could mend it, by growing the file under a position past its
// end or by putting a record into a block it shares, and the next write would then change
// it; so each write of the session is refused as a write into a damaged file is, and the
// file keeps its bytes.
TEST_F(DatabaseTest, ATableThatDoesNotReadStopsEveryWriteOfTheSession) {
  using Records = std::vector<std::pair<value, value>>;
  // A new file holding these tables with their records, closed, and its bytes.
  auto made = [&](const std::vector<std::pair<std::string, Records>>& tables) {
    EXPECT_EQ(db.create_database_file(path("made")), RESULT_OK);
    for (const auto& [name, records] : tables) {
      EXPECT_EQ(db.add_table(name), RESULT_OK);
      for (const auto& [key, data] : records) EXPECT_EQ(db.add_record(key, data), RESULT_OK);
    }
    db.close_current_database();
    std::vector<uint8_t> f = file_bytes(path("made.edb"));
    std::filesystem::remove(path("made.edb"));
    return f;
  };
  // Positions in a file of a few tables: the header of table t (from 0), and the record
  // header of its record r (from 0), the first block holding every record.
  auto header = [](int t) { return TABLE_LIST + 4 + 16 * t; };
  auto record = [&](const std::vector<uint8_t>& f, int t, int r) {
    return u32(f, u32(f, u32(f, header(t) + 12) + 4) + 4 * r);
  };
  const auto end = [](const std::vector<uint8_t>& f) { return static_cast<uint32_t>(f.size()); };

  struct Write {
    std::string table;  // added; none for a record of the current table
    value key;
    value data;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    const char* current;
    std::vector<Write> writes;
  };
  std::vector<Case> cases;
  {
    // A shares B's block index but counts two records: a record added to B makes A read.
    auto f = made({{"A", {{value::text("a1"), value(1)}, {value::text("a2"), value(2)}}},
                   {"B", {{value::text("b"), value(3)}}}});
    put32(f, header(0) + 12, u32(f, header(1) + 12));
    cases.push_back(
        {"a table sharing another's block index",
         f,
         "B",
         {{"", value::text("b2"), value(4)}, {"", value::text("b3"), value(5)}, {"N", {}, {}}}});
  }
  {
    // C's second value lies past the end, where the first long record's value will be, and
    // a free block lies over its first value, where the next record's value would go.
    auto f = made({{"A", {{value::text("a"), value(1)}}},
                   {"B", {{value::text("b"), value(2)}}},
                   {"C",
                    {{value::text("c1"), value::text(std::string(20, 'y'))},
                     {value::text("c2"), value::text(std::string(20, 'z'))}}}});
    const uint32_t first_value = u32(f, record(f, 2, 0));
    put32(f, record(f, 2, 1), end(f) + 100);
    free_entry(f, first_value, u32(f, first_value - 4));
    cases.push_back({"a table whose value lies past the end and under a free block",
                     f,
                     "A",
                     {{"", value::text(std::string(148, 'k')), value::text(std::string(298, 'v'))},
                      {"", value::text("k2"), value(5)}}});
  }
  {
    // A value of "saved_game" lies where a new table's first record position will go.
    auto f = made({{"saved_game", {{value::text("a"), value(1)}, {value::text("b"), value(2)}}},
                   {"other", {{value::text("o"), value(3)}}}});
    put32(f, record(f, 0, 1), end(f) + 4);
    cases.push_back({"a table whose value lies past the end",
                     f,
                     "other",
                     {{"N", {}, {}}, {"", value::text("n"), value(4)}, {"M", {}, {}}}});
  }
  {
    // B's value claims more elements than the file holds; no write is needed to mend it.
    auto f = made({{"A", {{value::text("a"), value(1)}}},
                   {"B", {{value::text("b"), value::text(std::string(100, 'y'))}}}});
    const uint32_t b_value = u32(f, record(f, 1, 0));
    f[b_value] = TAG_SHORT_LIST;
    f[b_value + 1] = 255;
    cases.push_back({"a table whose value runs past the end",
                     f,
                     "A",
                     {{"", value::text("d"), value(4)}, {"C", {}, {}}}});
  }
  for (const Case& c : cases) {
    expect_refused(db, path("bad.db"), c.file, c.what, [&] {
      if (db.make_table_current(c.current) != RESULT_OK) std::exit(2);
      const std::vector<value> before = table_reads(db);
      const int64_t current = db.current_table_header();
      for (size_t i = 0; i < c.writes.size(); ++i) {
        const Write& w = c.writes[i];
        const int result = w.table.empty() ? db.add_record(w.key, w.data) : db.add_table(w.table);
        if (result != RESULT_FAILED) std::exit(10 + static_cast<int>(i));
        if (db.current_table_header() != current || table_reads(db) != before) std::exit(20);
      }
      std::exit(0);
    });
  }
}

}  // namespace
}  // namespace crateroo::database
