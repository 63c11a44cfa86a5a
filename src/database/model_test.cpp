// Random inserts checked against an ordered model, across close and reopen, with enough
// records for many block splits and index growths.
#include <gtest/gtest.h>

#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>
#include <random>

#include "database/database.h"
#include "database/database_testing.h"

namespace crateroo::database {
namespace {

using testing::DatabaseTest;
using testing::file_bytes;
using testing::free_entries;
using testing::u32;

struct ValueLess {
  bool operator()(const value& a, const value& b) const { return compare(a, b) < 0; }
};
// An ordered map that also tells the rank of a key.
using Model = __gnu_pbds::tree<value, value, ValueLess, __gnu_pbds::rb_tree_tag,
                               __gnu_pbds::tree_order_statistics_node_update>;

class KeyMaker {
 public:
  explicit KeyMaker(uint32_t seed) : random_(seed) {}
  value key() {
    switch (pick(6)) {
      case 0:
        return value(static_cast<int>(pick(2000)) - 1000);  // collisions wanted
      case 1:
        return value(static_cast<int>(range(value::INTEGER_MIN, value::INTEGER_MAX)));
      case 2:
        // Whole reals collide with integer keys: 3.0 is the key 3.
        return pick(2) ? value(static_cast<double>(static_cast<int>(pick(2000)) - 1000))
                       : value(std::uniform_real_distribution<double>(-1e12, 1e12)(random_));
      case 3:
        return text(pick(3) == 0 ? 1 : 16);
      case 4:
        return text(static_cast<int>(pick(30)));
      default:
        return list(2);
    }
  }
  value data() { return pick(2) ? value(static_cast<int>(pick(100000))) : list(1); }

 private:
  uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random_); }
  int64_t range(int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(random_);
  }
  value text(int length) {
    std::string bytes;
    for (int i = 0; i < length; ++i)
      bytes.push_back(static_cast<char>(pick(pick(4) ? 26 : 256) + (pick(2) ? 'a' : 0)));
    return value::text(bytes);
  }
  value list(int depth) {
    std::vector<value> elements;
    int n = static_cast<int>(pick(4));
    for (int i = 0; i < n; ++i) {
      if (depth > 0 && pick(3) == 0) {
        elements.push_back(list(depth - 1));
      } else if (pick(2)) {
        elements.emplace_back(static_cast<int>(pick(300)));
      } else {
        elements.push_back(text(static_cast<int>(pick(4))));
      }
    }
    return value(std::move(elements));
  }
  std::mt19937 random_;
};

class ModelTest : public DatabaseTest {
 protected:
  void reopen() {
    db.close_current_database();
    ASSERT_EQ(db.open_database_file(path("model")), RESULT_OK);
    ASSERT_EQ(db.make_table_current("saved_game"), RESULT_OK);
  }
  void full_scan(const Model& model) {
    ASSERT_EQ(db.record_pointer_cache().size(), model.size());
    int n = 1;
    for (const auto& [key, data] : model) {
      ASSERT_EQ(db.read_key_at(db.record_pointer_cache()[n - 1]), key) << n;
      ASSERT_EQ(db.read_record_value(n), data) << n;
      ++n;
    }
  }
  // What the file must keep true: every block has room for one more record, the index for
  // one more entry, their counts add up, and free blocks are in order without overlap.
  void check_structure(size_t records) {
    auto f = file_bytes(path("model.edb"));
    uint32_t header = u32(f, 3) + 4;
    ASSERT_EQ(u32(f, header + 4), records);
    uint32_t blocks = u32(f, header + 8), index = u32(f, header + 12);
    EXPECT_LE(8 * blocks, u32(f, index - 4) - 4 - 8);
    uint64_t sum = 0;
    for (uint32_t e = 0; e < blocks; ++e) {
      uint32_t count = u32(f, index + 8 * e), block = u32(f, index + 8 * e + 4);
      EXPECT_GE(count, 1u);
      EXPECT_LE(4 * count, u32(f, block - 4) - 8);
      sum += count;
    }
    EXPECT_EQ(sum, records);
    uint64_t end = 0;
    for (auto [p, s] : free_entries(f)) {
      EXPECT_GE(p, end);
      end = p + s - 4;
      EXPECT_LE(end, f.size());
    }
  }
};

TEST_F(ModelTest, RandomInsertsMatchAnOrderedMapAcrossReopening) {
  ASSERT_EQ(db.create_database_file(path("model")), RESULT_OK);
  ASSERT_EQ(db.add_table("saved_game"), RESULT_OK);
  KeyMaker maker(20240601);
  Model model;
  const size_t target = 20000;
  int rejected = 0;
  while (model.size() < target) {
    value key = maker.key();
    value data = maker.data();
    int searched = db.search_key(key);
    auto present = model.find(key);
    if (present != model.end()) {
      ASSERT_EQ(searched, static_cast<int>(model.order_of_key(key)) + 1);
      ASSERT_EQ(db.add_record(key, data), RESULT_EXISTS);
      ++rejected;
      continue;
    }
    ASSERT_EQ(searched, -static_cast<int>(model.order_of_key(key) + 1)) << debug_string(key);
    ASSERT_EQ(db.add_record(key, data), RESULT_OK);
    model.insert({key, data});
    int found = db.search_key(key);
    ASSERT_EQ(found, -searched);
    ASSERT_EQ(db.read_record_value(found), data);
    if (model.size() % 2500 == 0) full_scan(model);
    if (model.size() % 6000 == 0) {
      reopen();
      full_scan(model);
    }
  }
  EXPECT_GT(rejected, 100);  // the generator does repeat keys, so that path is exercised
  check_structure(model.size());
  reopen();
  full_scan(model);
  // Many blocks, and an index that has grown more than once.
  auto f = file_bytes(path("model.edb"));
  EXPECT_GT(u32(f, u32(f, 3) + 4 + 8), 30u);
  EXPECT_GT(u32(f, u32(f, u32(f, 3) + 4 + 12) - 4), 200u);
}

}  // namespace
}  // namespace crateroo::database
