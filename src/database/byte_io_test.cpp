/*
 * Tests of the engine's byte layer: reading and writing 4-byte numbers, single bytes and
 * 0-terminated names, seeking, and the error hook. Each test opens a scratch file that starts with
 * the magic byte 77 and then its body, positioned at byte 1. Writes then go to the end, and the
 * test reads the whole file back. A report that ends the program runs in a forked child, and the
 * test checks its exit code and standard output.
 */
#include <gtest/gtest.h>

#include "database/database.h"
#include "database/database_testing.h"
#include "runtime/runtime.h"

namespace crateroo::database {
namespace {

using testing::ChildResult;
using testing::DatabaseTest;
using testing::report_of;
using testing::run_in_child;

class ByteIoTest : public DatabaseTest {};

TEST_F(ByteIoTest, ReadUint32TakesLeastSignificantByteFirst) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t expected;
  };
  const Case cases[] = {
      {{88, 0, 0, 0}, 88u},         {{255, 255, 255, 63}, 1073741823u},
      {{0, 0, 0, 64}, 1073741824u}, {{255, 255, 255, 255}, 4294967295u},
      {{1, 2, 3, 4}, 0x04030201u},
  };
  std::vector<uint8_t> body;
  // All cases are laid end to end, so each read starts where the previous one stopped.
  for (const Case& c : cases) body.insert(body.end(), c.bytes.begin(), c.bytes.end());
  open_with_body(body);
  for (const Case& c : cases) EXPECT_EQ(db.read_uint32(), c.expected);
  // 21 is the magic byte plus five 4-byte words.
  EXPECT_EQ(rt::where(db.current_file()), 21);
}

TEST_F(ByteIoTest, ReadUint32CountsMissingBytesAs255) {
  open_with_body({1, 2});
  // read_byte gives -1 for each of the last two bytes, and masking turns it into 255.
  EXPECT_EQ(db.read_uint32(), 1u + 256u * 2u + 65536u * 255u + 16777216u * 255u);
}

TEST_F(ByteIoTest, WriteUint32WritesLowThirtyTwoBits) {
  open_with_body({});
  // Seeking to -1 makes the writes append after the magic byte.
  db.seek_or_fail(-1);
  db.write_uint32(19);
  // This double converts to an int64 whose low 32 bits are all ones, so it writes the same bytes
  // as -1.
  db.write_uint32(static_cast<int64_t>(4294967295.0));
  db.write_uint32(-1);
  db.write_uint32(0x12345678);
  db.close_current_database();
  std::vector<uint8_t> expected{77,  19,  0,   0,   0,    255,  255,  255, 255,
                                255, 255, 255, 255, 0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(testing::file_bytes(path("raw.db")), expected);
}

TEST_F(ByteIoTest, WriteByteAndBytesWriteInOrder) {
  open_with_body({});
  db.seek_or_fail(-1);
  db.write_byte(300);  // low 8 bits: 44
  // -1 keeps its low 8 bits, 255.
  db.write_byte(-1);
  db.write_bytes(std::string("\x01\x00\x02", 3));
  db.close_current_database();
  EXPECT_EQ(testing::file_bytes(path("raw.db")), (std::vector<uint8_t>{77, 44, 255, 1, 0, 2}));
}

TEST_F(ByteIoTest, ReadZstringStopsAfterTheZero) {
  std::vector<uint8_t> body{'s', 'a', 'v', 'e', 'd', '_', 'g', 'a', 'm', 'e', 0, 0, 'x'};
  open_with_body(body);
  EXPECT_EQ(db.read_zstring(), "saved_game");
  // 12 counts the magic byte, the ten name bytes and the consumed 0.
  EXPECT_EQ(rt::where(db.current_file()), 12);
  // The second 0 ends an empty name at once.
  EXPECT_EQ(db.read_zstring(), "");
  EXPECT_EQ(rt::read_byte(db.current_file()), 'x');
}

TEST_F(ByteIoTest, ReadZstringReportsANameThatRunsToTheEnd) {
  open_with_body({'a', 'b'});
  // The name reaches the end of the file before any 0, so read_byte returns -1.
  ChildResult r = run_in_child([&] { db.read_zstring(); });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.standard_output, report_of("string is missing 0 terminator"));
}

TEST_F(ByteIoTest, SeekToMinusOneGoesToTheEnd) {
  open_with_body({1, 2, 3, 4, 5});
  db.seek_or_fail(-1);
  // The end lies past the magic byte and the five body bytes.
  EXPECT_EQ(rt::where(db.current_file()), 6);
  db.seek_or_fail(2);
  EXPECT_EQ(rt::read_byte(db.current_file()), 2);
}

TEST_F(ByteIoTest, FailedSeekIsReportedWithItsOwnLineFeed) {
  open_with_body({});
  ChildResult r = run_in_child([&] { db.seek_or_fail(-7); });
  EXPECT_EQ(r.exit_code, 1);
  // The message carries its own line feed and default_fatal adds another.
  EXPECT_EQ(r.standard_output, "Fatal Database Error: seek to position -7 failed!\n\n");
}

TEST_F(ByteIoTest, DefaultFatalWritesOneLineAndEndsWithTheRunTimeError) {
  ChildResult r = run_in_child([] { default_fatal("bad record number"); });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.standard_output, "Fatal Database Error: bad record number\n");
  // The crash file lands in the current directory, which is the test's scratch folder.
  std::ifstream crash(path("crateroo.err"));
  std::string crash_text((std::istreambuf_iterator<char>(crash)), {});
  EXPECT_NE(crash_text.find("divide by 0"), std::string::npos) << crash_text;
}

TEST_F(ByteIoTest, TheHookIsDefaultFatalFromSetUp) {
  // The test's engine and the program's single engine are both checked.
  EXPECT_EQ(db.error_hook_id(), &default_fatal);
  EXPECT_EQ(engine().error_hook_id(), &default_fatal);
  EXPECT_EQ(engine().current_file(), -1);
  EXPECT_EQ(engine().current_table_header(), -1);
}

TEST_F(ByteIoTest, RaiseDatabaseErrorHandsTheMessageToTheHook) {
  open_with_body({});
  ChildResult r = run_in_child([&] { db.raise_database_error("no table selected"); });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.standard_output, report_of("no table selected"));
}

}  // namespace
}  // namespace crateroo::database
