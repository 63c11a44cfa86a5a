#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <new>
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

// Stored keys as the file holds them, in forms the encoder writes and in forms it never
// writes but the decoder reads, each alone in a table: a search for a probe gives 1 when
// the probe is the same key, -1 when it sorts before the stored key and -2 after it.
std::string tagged(int tag, uint64_t bits, int width) {
  std::string out(1, static_cast<char>(tag));
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>(bits >> (8 * i)));
  return out;
}
std::string float32_form(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return tagged(TAG_FLOAT32, bits, 4);
}
std::string float64_form(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return tagged(TAG_FLOAT64, bits, 8);
}
value zeros(int n, int last = 0) {
  value v(std::vector<value>(static_cast<size_t>(n), value(0)));
  if (n > 0) v.elements().back() = value(last);
  return v;
}
value nested(int depth) {
  value v = value::empty_list();
  for (int i = 0; i < depth; ++i) v = value{v};
  return v;
}

// How many lists deep the value goes.
int list_levels(const value& v) {
  int deepest = 0;
  if (v.is_list()) {
    for (const value& element : v.elements()) deepest = std::max(deepest, list_levels(element));
    ++deepest;
  }
  return deepest;
}

TEST_F(DatabaseTest, KeysAreTheSameOrOrderedAsTheyAlwaysWere) {
  constexpr int SAME = 1, BEFORE = -1, AFTER = -2;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string stored;  // the key's bytes in the file
    value probe;
    int found;
  };
  const auto key = [](const value& v) { return encode_object(v); };
  const Case cases[] = {
      // Texts: character codes in order, capitals first, a prefix first.
      {key(value::text("abc")), value::text("abc"), SAME},
      {key(value::text("abc")), value::text("abd"), AFTER},
      {key(value::text("abc")), value::text("ab"), BEFORE},
      {key(value::text("ab")), value::text("abc"), AFTER},
      {key(value::text("abc")), value::text("ABC"), BEFORE},
      {key(value::text("player")), value::text("percent"), BEFORE},
      {key(value::text("\xF0")), value::text("\xF0"), SAME},  // a code of three bytes
      {key(value::text("\xF0")), value::text("\xEF"), BEFORE},
      {key(value::text("a\xFF")), value::text("a\xF0z"), BEFORE},
      // Empty list and empty text are one key; numbers come before every list.
      {key(value::empty_list()), value::text(""), SAME},
      {key(value::empty_list()), value(0), BEFORE},
      {key(value::text("a")), value::empty_list(), BEFORE},
      {key(value(0)), value::empty_list(), AFTER},
      // A number and a text that read alike are different keys.
      {key(value::text("5")), value(5), BEFORE},
      {key(value(5)), value::text("5"), AFTER},
      {key(value(53)), value::text("5"), AFTER},
      {key(value::text("5")), value{53}, SAME},
      {key(value::text("5")), value{53.0}, SAME},
      {key(value::text("12")), value(12.0), BEFORE},
      // Numbers by value, whatever their kind and form.
      {key(value(3)), value(3.0), SAME},
      {key(value(3)), value(2.5), BEFORE},
      {key(value(3)), value(3.5), AFTER},
      {key(value(-10)), value(-10), SAME},
      {key(value(-10)), value(-9), AFTER},
      {key(value(-32769)), value(-32769.0), SAME},
      {key(value(8388608)), value(8388608), SAME},  // stored in four bytes, read as a real
      {key(value(1073741823)), value(1073741823.0), SAME},
      {key(value(-1073741824)), value(-1073741823), AFTER},
      {key(value(2147483648.0)), value(2147483648.0), SAME},
      {key(value(2147483648.0)), value(2147483647.0), BEFORE},
      {key(value(0.5)), value(0.5), SAME},
      {key(value(0.5)), value(0.25), BEFORE},
      {key(value(0.1)), value(0.1), SAME},
      {key(value(-1.5)), value(-1), AFTER},
      {float32_form(0.1f), value(0.1), BEFORE},  // 0.1f is a little more than 0.1
      {float32_form(0.1f), value(static_cast<double>(0.1f)), SAME},
      {float64_form(2.0), value(2), SAME},
      {float64_form(-0.0), value(0), SAME},
      {tagged(TAG_TWO_BYTE_INT, 0x8009, 2), value(9), SAME},  // 9 in three bytes
      {tagged(TAG_TWO_BYTE_INT, 0x8009, 2), value(10), AFTER},
      {tagged(TAG_FOUR_BYTE_INT, 0x80000007u, 4), value(7), SAME},
      {key(value(inf)), value(1e308), BEFORE},
      {key(value(inf)), value(inf), SAME},
      {key(value(-inf)), value(-1e308), AFTER},
      // Not a number is the same key as every number, and still comes before a list.
      {float64_form(nan), value(7), SAME},
      {float64_form(nan), value(-2.5), SAME},
      {key(value(7)), value(nan), SAME},
      {float64_form(nan), value::text("a"), AFTER},
      {key(value{1, nan}), value{1, 4}, SAME},
      // Lists element by element, at every depth.
      {key(value{1, value{2, 3}}), value{1, value{2, 3}}, SAME},
      {key(value{1, value{2, 3}}), value{1.0, value{2, 3.0}}, SAME},
      {key(value{1, value{2, 3}}), value{1, value{2}}, BEFORE},
      {key(value{1, value{2, 3}}), value{1, value{2, 3, 4}}, AFTER},
      {key(value{1, value{2, 3}}), value{1, value{2, 4}, 0}, AFTER},
      {key(value{1, value{2, 3}}), value{1, 2}, BEFORE},
      {key(value{1, value{2, 3}}), value{value{1}}, AFTER},
      {key(value{1, value{2, 3}}), value{1}, BEFORE},
      {key(nested(1)), value::empty_list(), BEFORE},
      {key(nested(1)), nested(1), SAME},
      {key(nested(1)), nested(2), AFTER},
      {key(nested(40)), nested(40), SAME},
      {key(nested(40)), nested(39), BEFORE},
      {key(nested(3)), nested(2000), AFTER},
      {key(value{value::text("ab"), 1}), value{value::text("ab"), 1}, SAME},
      {key(value{value::text("ab"), 1}), value{value::text("ab"), value::empty_list()}, AFTER},
      // Long lists, also one stored in the long form the encoder keeps for 256 and more.
      {key(zeros(256)), zeros(256), SAME},
      {key(zeros(256)), zeros(255), BEFORE},
      {key(zeros(256)), zeros(257), AFTER},
      {key(zeros(300, 1)), zeros(300), BEFORE},
      {key(zeros(300, 1)), zeros(300, 1), SAME},
      {key(zeros(300, 1)), zeros(300, 2), AFTER},
      {tagged(TAG_LONG_LIST, 3, 4) + "\x0A\x0B\x0C", value{1, 2, 3}, SAME},
      {tagged(TAG_LONG_LIST, 3, 4) + "\x0A\x0B\x0C", value{1, 2}, BEFORE},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "k" + std::to_string(n++);
    SCOPED_TRACE(name + " probe " + debug_string(c.probe));
    // A placeholder key of the same length is written, then the stored bytes over it.
    const int length = static_cast<int>(c.stored.size());
    ASSERT_TRUE(length <= 257 || length >= 261);
    const value placeholder =
        length == 1 ? value(0) : zeros(length <= 257 ? length - 2 : length - 5);
    ASSERT_EQ(encode_object(placeholder).size(), c.stored.size());
    ASSERT_EQ(db.create_database_file(path(name)), RESULT_OK);
    ASSERT_EQ(db.add_table("keys"), RESULT_OK);
    ASSERT_EQ(db.add_record(placeholder, value(1)), RESULT_OK);
    const uint32_t record = db.record_pointer_cache()[0];
    db.close_current_database();
    auto f = file_bytes(path(name + ".edb"));
    std::copy(c.stored.begin(), c.stored.end(), f.begin() + record + 4);
    testing::write_file(path(name + ".edb"), f);
    ASSERT_EQ(db.open_database_file(path(name)), RESULT_OK);
    ASSERT_EQ(db.make_table_current("keys"), RESULT_OK);
    EXPECT_EQ(db.search_key(c.probe), c.found);
    // However early the comparison stopped, the file is left after the stored key.
    EXPECT_EQ(rt::where(db.current_file()), record + 4 + length);
    // An absent key is added, unless it nests deeper than reading takes.
    const int added = c.found == SAME                      ? RESULT_EXISTS
                      : list_levels(c.probe) > MAX_NESTING ? RESULT_FAILED
                                                           : RESULT_OK;
    EXPECT_EQ(db.add_record(c.probe, value(2)), added);
    db.close_current_database();
  }
}

// A search leaves the file where reading the last key it compared would, just after that
// key, however early the comparison stopped in it: a caller that reads on from there finds
// what follows the key.
TEST_F(RecordsTest, ASearchLeavesTheFileAfterTheLastKeyItCompared) {
  const std::string tail(300, 'x');
  const auto key = [&](int i, const std::string& text) { return value{i, value::text(text)}; };
  for (int i = 0; i <= 200; i += 10) ASSERT_EQ(db.add_record(key(i, tail), value(i)), RESULT_OK);
  const int n = static_cast<int>(db.record_pointer_cache().size());
  std::vector<int64_t> key_end{-1};  // by record number
  for (int r = 1; r <= n; ++r) {
    db.read_key_at(db.record_pointer_cache()[r - 1]);
    key_end.push_back(rt::where(db.current_file()));
  }
  std::vector<value> probes;
  for (int i = -5; i <= 205; ++i) probes.push_back(key(i, tail));
  // Differences at every depth, and keys that end before the stored one or after it.
  std::string early = tail;
  early[0] = 'w';
  for (const value& v : {key(50, early), key(50, tail.substr(1)), key(50, tail + "y"), value{50},
                         value(50), value{50, value::text(tail), 1}, value{value::empty_list()}}) {
    probes.push_back(v);
  }
  for (const value& probe : probes) {
    SCOPED_TRACE(debug_string(probe).substr(0, 20));
    const int found = db.search_key(probe);
    const int64_t at = rt::where(db.current_file());
    if (found > 0) {
      EXPECT_EQ(at, key_end[found]);
    } else {
      // The last key compared is one of the two the probe would go between.
      const int next = -found;
      EXPECT_TRUE((next > 1 && at == key_end[next - 1]) || (next <= n && at == key_end[next]))
          << "search gave " << found << ", file at " << at;
    }
  }
}

// AddressSanitizer reserves terabytes of shadow memory, so a limit on the address space
// cannot be set under it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_space_limit_works = false;
#elif defined(__has_feature)
constexpr bool address_space_limit_works = !__has_feature(address_sanitizer);
#else
constexpr bool address_space_limit_works = true;
#endif

// A saved game with one more record whose key is a list of five million small numbers: the
// searches a Load makes pass it within twice the file, in a child whose address space may
// grow by no more than that. So can a search for a key as long, equal or not.
TEST_F(RecordsTest, ALongStoredKeyIsSearchedWithinTwiceTheFile) {
  if (!address_space_limit_works) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  constexpr size_t kElements = 5'000'000;
  const char* keys[] = {"player",           "horizon",    "vert",      "number_of_tiles",
                        "Date_time_Played", "stack_size", "score",     "respect",
                        "percent",          "Tileset",    "undostack", "datanode"};
  for (const char* k : keys) ASSERT_EQ(db.add_record(value::text(k), value(1)), RESULT_OK);
  value long_key(std::vector<value>(kElements, value(7)));
  ASSERT_EQ(db.add_record(long_key, value(2)), RESULT_OK);
  db.close_current_database();
  const auto file = static_cast<int64_t>(std::filesystem::file_size(path("records.edb")));
  ASSERT_GT(file, static_cast<int64_t>(kElements));
  ChildResult r = run_in_child([&] {
    // What the heap kept of the file's writing is given back first, so that the limit
    // counts what the searches take.
    ::malloc_trim(0);
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                         static_cast<rlim_t>(2 * file + (4 << 20));
    const rlimit space{limit, limit};
    if (::setrlimit(RLIMIT_AS, &space) != 0) ::_exit(3);
    try {
      if (db.open_database_file(path("records")) != RESULT_OK ||
          db.make_table_current("saved_game") != RESULT_OK) {
        ::_exit(4);
      }
      for (const char* k : keys) {
        if (db.read_record_value(db.search_key(value::text(k))) != value(1)) ::_exit(5);
      }
      // Its first element, 7, puts the long key before every text.
      if (db.search_key(long_key) != 1) ::_exit(6);
      long_key.elements().back() = value(8);
      if (db.search_key(long_key) != -2) ::_exit(7);
      long_key.elements().back() = value(6);
      if (db.search_key(long_key) != -1) ::_exit(8);
    } catch (const std::bad_alloc&) {
      ::_exit(9);  // out of room
    }
    ::_exit(0);
  });
  EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
}  // namespace crateroo::database
