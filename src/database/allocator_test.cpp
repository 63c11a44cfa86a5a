#include <gtest/gtest.h>

#include "database/database.h"
#include "database/database_testing.h"

namespace crateroo::database {
namespace {

using testing::DatabaseTest;
using testing::file_bytes;
using testing::free_entries;
using testing::u32;
using Entries = std::vector<std::pair<uint32_t, uint32_t>>;

// A new database with the table "saved_game": blocks in use at 151 (size 204), 355 (84)
// and 439 (15), 450 bytes, empty free list at 107.
class AllocatorTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    ASSERT_EQ(db.create_database_file(path("alloc")), RESULT_OK);
    ASSERT_EQ(db.add_table("saved_game"), RESULT_OK);
    ASSERT_EQ(bytes().size(), 450u);
  }
  std::vector<uint8_t> bytes() { return file_bytes(path("alloc.edb")); }
  int64_t allocate_and_fill(int64_t n) {
    int64_t p = db.allocate_space(n);
    db.write_bytes(std::string(static_cast<size_t>(n), '\xAB'));
    return p;
  }
};

TEST_F(AllocatorTest, ReleasingNeighboursMergesThem) {
  db.release_space(355);
  EXPECT_EQ(free_entries(bytes()), (Entries{{355, 84}}));
  db.release_space(151);
  auto f = bytes();
  EXPECT_EQ(free_entries(f), (Entries{{151, 288}}));
  // Only entries change: size words stay as they were.
  EXPECT_EQ(u32(f, 147), 204u);
  EXPECT_EQ(u32(f, 351), 84u);
}

TEST_F(AllocatorTest, ABlockTouchingBothNeighboursJoinsThemIntoOne) {
  db.release_space(151);
  db.release_space(439);
  EXPECT_EQ(free_entries(bytes()), (Entries{{151, 204}, {439, 15}}));
  db.release_space(355);
  EXPECT_EQ(free_entries(bytes()), (Entries{{151, 303}}));
}

TEST_F(AllocatorTest, AFullFreeListMovesAndTakesItsOldBlock) {
  std::vector<int64_t> blocks;
  for (int i = 0; i < 12; ++i) blocks.push_back(allocate_and_fill(10));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(blocks[i], 454 + 14 * i);
  auto f = bytes();
  ASSERT_EQ(f.size(), 618u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(u32(f, 450 + 14 * i), 14u);

  for (int64_t p : {454, 482, 510, 538, 566}) db.release_space(p);
  EXPECT_EQ(free_entries(bytes()).size(), 5u);
  EXPECT_EQ(u32(bytes(), 11), 107u);

  db.release_space(594);
  f = bytes();
  EXPECT_EQ(f.size(), 682u);
  EXPECT_EQ(u32(f, 618), 64u);
  EXPECT_EQ(u32(f, 11), 622u);
  EXPECT_EQ(free_entries(f),
            (Entries{{107, 44}, {454, 14}, {482, 14}, {510, 14}, {538, 14}, {566, 14}, {594, 14}}));
  // The moved list's unused room was written as zeros.
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 622 + 56, f.end()), std::vector<uint8_t>(4, 0));

  // First fit splits the first entry and hands out its tail.
  EXPECT_EQ(db.allocate_space(10), 137);
  db.write_bytes(std::string(10, 'x'));
  f = bytes();
  EXPECT_EQ(u32(f, 103), 30u);
  EXPECT_EQ(u32(f, 133), 14u);
  EXPECT_EQ(free_entries(f).front(), (std::pair<uint32_t, uint32_t>{107, 30}));

  // 30 is at least 20 + 4 and less than 20 + 16: the whole block goes.
  EXPECT_EQ(db.allocate_space(20), 107);
  f = bytes();
  EXPECT_EQ(u32(f, 7), 6u);
  EXPECT_EQ(u32(f, 103), 30u);
  EXPECT_EQ(free_entries(f),
            (Entries{{454, 14}, {482, 14}, {510, 14}, {538, 14}, {566, 14}, {594, 14}}));
  EXPECT_EQ(f.size(), 682u);
}

TEST_F(AllocatorTest, SplitAtNPlus16WholeAtNPlus15) {
  db.release_space(355);  // {355, 84}
  EXPECT_EQ(db.allocate_space(68), 367);
  db.write_bytes(std::string(68, 'x'));
  auto f = bytes();
  EXPECT_EQ(free_entries(f), (Entries{{355, 12}}));
  EXPECT_EQ(u32(f, 351), 12u);
  EXPECT_EQ(u32(f, 363), 72u);
  EXPECT_EQ(f.size(), 450u);
}

TEST_F(AllocatorTest, WholeBlockUpToElevenBytesLarger) {
  db.release_space(355);  // {355, 84}
  EXPECT_EQ(db.allocate_space(69), 355);
  auto f = bytes();
  EXPECT_EQ(free_entries(f), Entries{});
  EXPECT_EQ(u32(f, 351), 84u);
}

TEST_F(AllocatorTest, TooSmallBlocksAreSkippedForTheFirstThatFits) {
  db.release_space(439);  // {439, 15}: too small for 20
  db.release_space(151);  // {151, 204}
  EXPECT_EQ(free_entries(bytes()), (Entries{{151, 204}, {439, 15}}));
  // 439 comes later in position order, but 151 is the first that fits.
  EXPECT_EQ(db.allocate_space(5), 151 + 204 - 5 - 4);
  db.write_bytes("12345");
  EXPECT_EQ(free_entries(bytes()), (Entries{{151, 195}, {439, 15}}));
  // Nothing fits 300: a new block at the end.
  EXPECT_EQ(db.allocate_space(300), 454);
}

}  // namespace
}  // namespace crateroo::database
