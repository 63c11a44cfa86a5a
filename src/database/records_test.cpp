#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/database_testing.h"

namespace crateroo::database {
namespace {

using testing::ChildResult;
using testing::DatabaseTest;
using testing::file_bytes;
using testing::report_of;
using testing::run_in_child;
using testing::u32;

constexpr uint32_t HEADER = 23;  // the first table's header in a new file
constexpr uint32_t FIRST_BLOCK = 151;

class RecordsTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    ASSERT_EQ(db.create_database_file(path("records")), RESULT_OK);
    ASSERT_EQ(db.add_table("saved_game"), RESULT_OK);
  }
  std::vector<uint8_t> bytes() { return file_bytes(path("records.edb")); }
  std::vector<value> keys_in_order() {
    std::vector<value> keys;
    for (uint32_t p : db.record_pointer_cache()) keys.push_back(db.read_key_at(p));
    return keys;
  }
  // Keys 0, 10, ..., 480: 49 records, one full block short of a split.
  void add_tens() {
    for (int i = 0; i < 49; ++i) ASSERT_EQ(db.add_record(value(10 * i), value(i)), RESULT_OK);
  }
  // The slots of a record-pointer block as the file holds them.
  static std::vector<uint32_t> slots(const std::vector<uint8_t>& f, uint32_t block, int n) {
    std::vector<uint32_t> out;
    for (int i = 0; i < n; ++i) out.push_back(u32(f, block + 4 * i));
    return out;
  }
  std::vector<uint32_t> cache_part(size_t from, size_t to) {
    return std::vector<uint32_t>(db.record_pointer_cache().begin() + from,
                                 db.record_pointer_cache().begin() + to);
  }
};

TEST_F(RecordsTest, TheFirstRecordGoesIntoTheFirstSlot) {
  EXPECT_EQ(db.search_key(value::text("player")), -1);
  ASSERT_EQ(db.add_record(value::text("player"), value::text("Ann")), RESULT_OK);
  auto f = bytes();
  ASSERT_EQ(db.record_pointer_cache().size(), 1u);
  uint32_t record = db.record_pointer_cache()[0];
  // The value block (5 bytes: 254 3 'A' 'n' 'n') and then the record header at the end.
  EXPECT_EQ(u32(f, 450), 9u);
  EXPECT_EQ(f[454], 254);
  EXPECT_EQ(record, 463u);
  EXPECT_EQ(u32(f, record), 454u);
  EXPECT_EQ(u32(f, HEADER + 4), 1u);
  EXPECT_EQ(u32(f, FIRST_BLOCK), record);
  EXPECT_EQ(u32(f, 355), 1u);
  EXPECT_EQ(db.search_key(value::text("player")), 1);
  EXPECT_EQ(db.read_record_value(1), value::text("Ann"));
}

TEST_F(RecordsTest, SearchGivesWhereAMissingKeyWouldGo) {
  for (int k : {10, 20, 30}) ASSERT_EQ(db.add_record(value(k), value(0)), RESULT_OK);
  EXPECT_EQ(db.search_key(value(5)), -1);
  EXPECT_EQ(db.search_key(value(10)), 1);
  EXPECT_EQ(db.search_key(value(15)), -2);
  EXPECT_EQ(db.search_key(value(30.0)), 3);
  EXPECT_EQ(db.search_key(value(25.5)), -3);
  EXPECT_EQ(db.search_key(value(31)), -4);
  EXPECT_EQ(db.search_key(value::empty_list()), -4);  // lists after numbers
}

TEST_F(RecordsTest, TheTwelveSavedGameKeysComeBackInValueOrder) {
  const char* added[] = {"player",           "horizon",    "vert",      "number_of_tiles",
                         "Date_time_Played", "stack_size", "score",     "respect",
                         "percent",          "Tileset",    "undostack", "datanode"};
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(db.add_record(value::text(added[i]), value(i)), RESULT_OK) << added[i];
  }
  const char* ordered[] = {"Date_time_Played", "Tileset", "datanode", "horizon", "number_of_tiles",
                           "percent",          "player",  "respect",  "score",   "stack_size",
                           "undostack",        "vert"};
  auto check = [&] {
    std::vector<value> keys = keys_in_order();
    ASSERT_EQ(keys.size(), 12u);
    for (int i = 0; i < 12; ++i) {
      EXPECT_EQ(keys[i], value::text(ordered[i])) << i;
      int n = db.search_key(value::text(ordered[i]));
      EXPECT_EQ(n, i + 1);
      int added_at = static_cast<int>(
          std::find_if(std::begin(added), std::end(added),
                       [&](const char* a) { return std::string(a) == ordered[i]; }) -
          std::begin(added));
      EXPECT_EQ(db.read_record_value(n), value(added_at)) << ordered[i];
    }
  };
  check();
  db.close_current_database();
  ASSERT_EQ(db.open_database_file(path("records")), RESULT_OK);
  ASSERT_EQ(db.make_table_current("saved_game"), RESULT_OK);
  check();
}

TEST_F(RecordsTest, AKeySortingFirstMovesTheOthersUp) {
  ASSERT_EQ(db.add_record(value::text("b"), value(1)), RESULT_OK);
  ASSERT_EQ(db.add_record(value::text("a"), value(2)), RESULT_OK);
  EXPECT_EQ(db.search_key(value::text("b")), 2);
  EXPECT_EQ(db.read_record_value(2), value(1));
  EXPECT_EQ(u32(bytes(), FIRST_BLOCK + 4), db.record_pointer_cache()[1]);
}

TEST_F(RecordsTest, APresentKeyLeavesFileAndCacheAsTheyWere) {
  ASSERT_EQ(db.add_record(value(3), value::text("three")), RESULT_OK);
  ASSERT_EQ(db.add_record(value::text("x"), value(1)), RESULT_OK);
  auto before = bytes();
  auto cache = db.record_pointer_cache();
  EXPECT_EQ(db.add_record(value(3.0), value(99)), RESULT_EXISTS);
  EXPECT_EQ(db.add_record(value(3), value(99)), RESULT_EXISTS);
  EXPECT_EQ(db.add_record(value::text("x"), value(99)), RESULT_EXISTS);
  EXPECT_EQ(bytes(), before);
  EXPECT_EQ(db.record_pointer_cache(), cache);
  EXPECT_EQ(db.read_record_value(db.search_key(value(3.0))), value::text("three"));
}

TEST_F(RecordsTest, RecordNumbersAreCutTowardZero) {
  ASSERT_EQ(db.add_record(value(1), value::text("one")), RESULT_OK);
  ASSERT_EQ(db.add_record(value(2), value::text("two")), RESULT_OK);
  EXPECT_EQ(db.read_record_value(1.9), value::text("one"));
  EXPECT_EQ(db.read_record_value(2.999), value::text("two"));
}

TEST_F(RecordsTest, ABadRecordNumberIsReported) {
  ASSERT_EQ(db.add_record(value(1), value(1)), RESULT_OK);
  ASSERT_EQ(db.add_record(value(2), value(2)), RESULT_OK);
  for (double n : {0.0, -1.0, 3.0, 0.5, -0.5 - 1, 1e12}) {
    ChildResult r = run_in_child([&] { db.read_record_value(n); });
    EXPECT_EQ(r.exit_code, 1) << n;
    EXPECT_EQ(r.standard_output, report_of("bad record number")) << n;
  }
  // The result of a failed search, passed straight on.
  ChildResult r = run_in_child([&] { db.read_record_value(db.search_key(value(7))); });
  EXPECT_EQ(r.standard_output, report_of("bad record number"));
}

TEST_F(RecordsTest, WithoutATableRecordOperationsReportNoTableSelected) {
  db.close_current_database();
  ASSERT_EQ(db.open_database_file(path("records")), RESULT_OK);  // no table selected
  auto before = bytes();
  testing::expect_each_reports({
                                   [&] { db.add_record(value(1), value(1)); },
                                   [&] { db.search_key(value(1)); },
                                   [&] { db.read_record_value(1); },
                               },
                               "no table selected");
  EXPECT_EQ(bytes(), before);
}

TEST_F(RecordsTest, AfterCloseTheLeftOverSelectionTouchesNoFile) {
  ASSERT_EQ(db.add_record(value(1), value(1)), RESULT_OK);
  db.close_current_database();
  EXPECT_EQ(db.current_table_header(), HEADER);  // left in place by close
  testing::expect_each_reports({
                                   [&] { db.add_record(value(2), value(2)); },
                                   [&] { db.search_key(value(1)); },
                                   [&] { db.read_record_value(1); },
                                   [&] { db.read_key_at(463); },
                               },
                               "no table selected");
}

// Records as a saved game holds them; the stack spans many pages of the file.
std::vector<std::pair<value, value>> game_like_records() {
  std::vector<value> stack;
  for (int e = 0; e < 300; ++e) {
    std::vector<value> cells;
    for (int c = 0; c < 144; ++c) cells.emplace_back(1 + (c * e) % 7);
    stack.push_back(value{value(std::move(cells)), value(250 * e - 40000)});
  }
  return {{value::text("player"), value::text("Somebody")},
          {value::text("percent"), value(0.1)},
          {value::text("undostack"), value(std::move(stack))},
          {value::text("score"), value(9000000)},
          {value::text("Date_time_Played"), value{1, 2, 3, 4}}};
}

TEST_F(RecordsTest, AValueGivenEncodedWritesTheSameFile) {
  const auto records = game_like_records();
  for (const auto& [key, data] : records) ASSERT_EQ(db.add_record(key, data), RESULT_OK);
  db.close_current_database();
  ASSERT_EQ(db.create_database_file(path("encoded")), RESULT_OK);
  ASSERT_EQ(db.add_table("saved_game"), RESULT_OK);
  for (const auto& [key, data] : records) {
    ASSERT_EQ(db.add_encoded_record(key, encode_object(data)), RESULT_OK);
  }
  const auto encoded = file_bytes(path("encoded.edb"));
  EXPECT_EQ(encoded, bytes());
  // A key already there: nothing is written.
  EXPECT_EQ(db.add_encoded_record(value::text("score"), encode_object(value(1))), RESULT_EXISTS);
  EXPECT_EQ(file_bytes(path("encoded.edb")), encoded);
}

TEST_F(RecordsTest, ARecordReadsBackAsTheBytesOfItsValue) {
  const auto records = game_like_records();
  for (const auto& [key, data] : records) ASSERT_EQ(db.add_record(key, data), RESULT_OK);
  auto check = [&] {
    for (const auto& [key, data] : records) {
      const int record = db.search_key(key);
      const std::string encoded = encode_object(data);
      EXPECT_EQ(db.read_record_bytes(record), encoded) << debug_string(key);
      EXPECT_TRUE(db.record_value_is(record + 0.5, encoded)) << debug_string(key);
      std::string changed = encoded;
      changed.back() = static_cast<char>(changed.back() ^ 1);
      EXPECT_FALSE(db.record_value_is(record, changed)) << debug_string(key);
    }
    const std::string stack = encode_object(records[2].second);
    EXPECT_FALSE(db.record_value_is(db.search_key(value::text("score")), stack));
    EXPECT_FALSE(db.record_value_is(db.search_key(value::text("player")),
                                    encode_object(value::text("Somebodx"))));
  };
  check();
  db.close_current_database();
  ASSERT_EQ(db.open_database_file(path("records")), RESULT_OK);
  ASSERT_EQ(db.make_table_current("saved_game"), RESULT_OK);
  check();
}

TEST_F(RecordsTest, AValueNearTheEndOfTheFileIsReadToItsLastByte) {
  // Runs of small integers between wider ones, then a list whose elements use up nearly
  // all that is left of the file: only the record header comes after it.
  value data = value::empty_list();
  for (int i = 0; i < 20; ++i) {
    data.push_back(value(i));
    data.push_back(value(240 + i));
  }
  data.push_back(value{1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_EQ(db.add_record(value::text("k"), data), RESULT_OK);
  db.close_current_database();
  ASSERT_EQ(db.open_database_file(path("records")), RESULT_OK);
  ASSERT_EQ(db.make_table_current("saved_game"), RESULT_OK);
  EXPECT_EQ(db.read_record_bytes(1), encode_object(data));
  EXPECT_EQ(db.read_record_value(1), data);
}

TEST_F(RecordsTest, ReadingBytesReportsAsReadingValuesDoes) {
  ASSERT_EQ(db.add_record(value(1), value(1)), RESULT_OK);
  ASSERT_EQ(db.add_record(value(2), value(2)), RESULT_OK);
  for (double n : {0.0, -1.0, 3.0, 1e12}) {
    for (const std::function<void()>& read : std::vector<std::function<void()>>{
             [&] { db.read_record_bytes(n); }, [&] { db.record_value_is(n, "\x0A"); }}) {
      ChildResult r = run_in_child(read);
      EXPECT_EQ(r.exit_code, 1) << n;
      EXPECT_EQ(r.standard_output, report_of("bad record number")) << n;
    }
  }
  db.close_current_database();
  ASSERT_EQ(db.open_database_file(path("records")), RESULT_OK);  // no table selected
  auto before = bytes();
  testing::expect_each_reports({
                                   [&] { db.add_encoded_record(value(3), "\x0C"); },
                                   [&] { db.read_record_bytes(1); },
                                   [&] { db.record_value_is(1, "\x0A"); },
                               },
                               "no table selected");
  EXPECT_EQ(bytes(), before);
}

TEST_F(RecordsTest, TheFiftiethRecordSplitsTheBlock) {
  add_tens();
  auto f = bytes();
  EXPECT_EQ(u32(f, 355), 49u);
  EXPECT_EQ(db.search_key(value(95)), -11);
  ASSERT_EQ(db.add_record(value(95), value(-1)), RESULT_OK);
  f = bytes();
  EXPECT_EQ(u32(f, HEADER + 4), 50u);
  EXPECT_EQ(u32(f, HEADER + 8), 2u);
  EXPECT_EQ(u32(f, HEADER + 12), 355u);  // the index did not move
  EXPECT_EQ(db.search_key(value(95)), 11);
  ASSERT_EQ(db.record_pointer_cache().size(), 50u);
  uint32_t inserted = db.record_pointer_cache()[10];
  EXPECT_EQ(f[inserted + 4], 95 + 9);  // the key, after the value-block position
  // The first block keeps records 1 to 25, and its slots past 25 still hold the moved
  // positions; the new block holds 26 to 50 and then zeros.
  EXPECT_EQ(slots(f, FIRST_BLOCK, 25), cache_part(0, 25));
  EXPECT_EQ(slots(f, FIRST_BLOCK + 100, 25), cache_part(25, 50));
  EXPECT_EQ(u32(f, 355), 25u);
  EXPECT_EQ(u32(f, 355 + 8), 25u);
  uint32_t new_block = u32(f, 355 + 12);
  EXPECT_EQ(u32(f, new_block - 4), 228u);  // 224 bytes of contents
  EXPECT_EQ(slots(f, new_block, 25), cache_part(25, 50));
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + new_block + 100, f.begin() + new_block + 224),
            std::vector<uint8_t>(124, 0));
  EXPECT_EQ(u32(f, 355 - 4), 84u);
  EXPECT_EQ(u32(f, 355 + 16), 0u);  // the rest of the index is still empty
}

TEST_F(RecordsTest, AKeyAtTheEndOfABlockStaysInThatBlock) {
  add_tens();
  ASSERT_EQ(db.add_record(value(95), value(-1)), RESULT_OK);
  // Records 25 and 26 are the keys 230 and 240.
  ASSERT_EQ(db.search_key(value(230)), 25);
  ASSERT_EQ(db.search_key(value(240)), 26);
  uint32_t second = u32(bytes(), 355 + 12);
  ASSERT_EQ(db.add_record(value(235), value(0)), RESULT_OK);
  auto f = bytes();
  EXPECT_EQ(u32(f, 355), 26u);
  EXPECT_EQ(u32(f, 355 + 8), 25u);
  EXPECT_EQ(u32(f, FIRST_BLOCK + 4 * 25), db.record_pointer_cache()[25]);
  EXPECT_EQ(db.read_key_at(u32(f, FIRST_BLOCK + 4 * 25)), value(235));
  EXPECT_EQ(u32(f, second), db.record_pointer_cache()[26]);
}

TEST_F(RecordsTest, AKeyAfterTheFirstOfABlockGoesToItsSecondSlot) {
  add_tens();
  ASSERT_EQ(db.add_record(value(95), value(-1)), RESULT_OK);
  uint32_t second = u32(bytes(), 355 + 12);
  ASSERT_EQ(db.add_record(value(245), value(0)), RESULT_OK);  // between records 26 and 27
  auto f = bytes();
  EXPECT_EQ(u32(f, 355), 25u);
  EXPECT_EQ(u32(f, 355 + 8), 26u);
  EXPECT_EQ(db.read_key_at(u32(f, second)), value(240));
  EXPECT_EQ(db.read_key_at(u32(f, second + 4)), value(245));
  EXPECT_EQ(slots(f, second, 26), cache_part(25, 51));
}

TEST_F(RecordsTest, TheTenthBlockGrowsTheBlockIndexByHalf) {
  int key = 0;
  auto block_count = [&] { return u32(bytes(), HEADER + 8); };
  while (block_count() < 9) ASSERT_EQ(db.add_record(value(key++), value(0)), RESULT_OK);
  auto before = bytes();
  EXPECT_EQ(u32(before, HEADER + 12), 355u);
  while (block_count() < 10) {
    before = bytes();
    ASSERT_EQ(db.add_record(value(key++), value(0)), RESULT_OK);
  }
  auto f = bytes();
  uint32_t index = u32(f, HEADER + 12);
  EXPECT_NE(index, 355u);
  EXPECT_EQ(u32(f, index - 4), 124u);  // 120 bytes of contents
  // 80 bytes of entries: the nine as they stood after the split, and the tenth.
  uint32_t total = 0;
  for (int e = 0; e < 10; ++e) total += u32(f, index + 8 * e);
  EXPECT_EQ(total, u32(f, HEADER + 4));
  EXPECT_EQ(total, db.record_pointer_cache().size());
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + index + 80, f.begin() + index + 120),
            std::vector<uint8_t>(40, 0));
  // The old index is free.
  bool freed = false;
  for (auto [p, s] : testing::free_entries(f)) freed |= p <= 355 && 355 + 84 <= p + s;
  EXPECT_TRUE(freed);
  // Every record is still found after a reload from the file.
  db.close_current_database();
  ASSERT_EQ(db.open_database_file(path("records")), RESULT_OK);
  ASSERT_EQ(db.make_table_current("saved_game"), RESULT_OK);
  ASSERT_EQ(db.record_pointer_cache().size(), static_cast<size_t>(key));
  for (int k = 0; k < key; ++k) EXPECT_EQ(db.search_key(value(k)), k + 1);
}

}  // namespace
}  // namespace crateroo::database
