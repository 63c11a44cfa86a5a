// Reading real files opened in text mode through the run-time file layer, one read
// after another, as the game reads its settings and tileset description files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "notation/reader.h"
#include "runtime/runtime.h"

namespace crateroo::notation {
namespace {

struct expected_read {
  int status;
  value object;
};

value list(std::initializer_list<value> elements) { return value(std::vector<value>(elements)); }
const value no_value = value(0);

class ReaderFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("notation_reader_file_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Writes the bytes as they are (no line-end translation), opens the file in text
  // mode and reads it once per expected result.
  void expect_reads(const std::string& bytes, const std::vector<expected_read>& expected) {
    std::string path = (folder_ / "input.dat").string();
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    int fn = rt::open(path, "r");
    ASSERT_GE(fn, 0) << path;
    for (size_t i = 0; i < expected.size(); ++i) {
      read_result r = read_object_from_file(fn);
      EXPECT_EQ(r.status, expected[i].status)
          << "read " << i + 1 << " of " << testing::PrintToString(bytes);
      EXPECT_EQ(debug_string(r.object), debug_string(expected[i].object))
          << "read " << i + 1 << " of " << testing::PrintToString(bytes);
    }
    rt::close_file(fn);
  }

  std::filesystem::path folder_;
};

TEST_F(ReaderFileTest, ValuesOneAfterAnother) {
  // Two lists on two lines, then nothing more.
  expect_reads("{1}\n{2}\n", {{READ_OK, list({1})},
                              {READ_OK, list({2})},
                              {READ_END_OF_INPUT, no_value},
                              {READ_END_OF_INPUT, no_value}});
  // Without a separator the second read has lost the brace and starts at the digit.
  expect_reads("{1}{2}",
               {{READ_OK, list({1})}, {READ_OK, value(2)}, {READ_END_OF_INPUT, no_value}});
  // Any single character separates; a second one starts the next value.
  expect_reads("{1};{2}", {{READ_OK, list({1})}, {READ_OK, list({2})}});
  expect_reads("{1};;{2}", {{READ_OK, list({1})}, {READ_MALFORMED, no_value}});
  // The end of the file ends a number.
  expect_reads("42", {{READ_OK, value(42)}, {READ_END_OF_INPUT, no_value}});
  expect_reads("42\n", {{READ_OK, value(42)}, {READ_END_OF_INPUT, no_value}});
}

TEST_F(ReaderFileTest, TheCharacterAfterAValueIsDropped) {
  expect_reads("12abc", {{READ_OK, value(12)}, {READ_MALFORMED, no_value}});
  expect_reads("12a3", {{READ_OK, value(12)}, {READ_OK, value(3)}});
  expect_reads("#1.5", {{READ_OK, value(1)}, {READ_OK, value(5)}});
  expect_reads("0x10", {{READ_OK, value(0)}, {READ_OK, value(10)}});
  expect_reads("#1e5", {{READ_OK, value(1)}, {READ_OK, value(5)}});
  expect_reads("\"a\"\"b\"", {{READ_OK, value::text("a")}, {READ_MALFORMED, no_value}});
  expect_reads("'a' 'b'", {{READ_OK, value(97)}, {READ_OK, value(98)}});
  // A failed read stops where the failure is and skips nothing: the next read drops the
  // "}" the first one stopped at and goes on from the 7.
  expect_reads("{1,}7", {{READ_MALFORMED, no_value}, {READ_OK, value(7)}});
}

TEST_F(ReaderFileTest, EmptyAndBlankFiles) {
  expect_reads("", {{READ_END_OF_INPUT, no_value}, {READ_END_OF_INPUT, no_value}});
  expect_reads(" \n\r\n\t\n", {{READ_END_OF_INPUT, no_value}});
  expect_reads("{1}\n", {{READ_OK, list({1})}, {READ_END_OF_INPUT, no_value}});
}

TEST_F(ReaderFileTest, CarriageReturnsNeverReachTheReader) {
  expect_reads("{1,\r\n2}\r\n{3}\r\n",
               {{READ_OK, list({1, 2})}, {READ_OK, list({3})}, {READ_END_OF_INPUT, no_value}});
  // A carriage return inside a text is skipped as well...
  expect_reads("\"a\rb\"", {{READ_OK, value::text("ab")}});
  // ...and so cannot serve as a separator: "{1}\r{2}" is "{1}{2}".
  expect_reads("{1}\r{2}", {{READ_OK, list({1})}, {READ_OK, value(2)}});
  expect_reads("1\r\r2", {{READ_OK, value(12)}});
}

TEST_F(ReaderFileTest, CtrlZEndsTheInput) {
  expect_reads("{1,2\x1A,3}\n", {{READ_MALFORMED, no_value}});
  expect_reads(
      "{1,\x1A"
      "2}\n",
      {{READ_END_OF_INPUT, no_value}});
  expect_reads("{\x1A}", {{READ_END_OF_INPUT, no_value}});
  expect_reads("\"ab\x1A\"", {{READ_MALFORMED, no_value}});
  expect_reads(
      "42\x1A"
      "7",
      {{READ_OK, value(42)}});
  expect_reads("\x1A{1}", {{READ_END_OF_INPUT, no_value}});
}

TEST_F(ReaderFileTest, SettingsAndTilesetFiles) {
  expect_reads("{12,12,5,\"\\\\ts_default\"}\r\n",
               {{READ_OK, list({12, 12, 5, value::text("\\ts_default")})}});
  expect_reads(
      "{1,{\"tile1a.bmp\",\"tile2a.bmp\",\"tile3a.bmp\",\"tile4a.bmp\",\"tile5a.bmp\","
      "\"tile6a.bmp\",\"tile7a.bmp\"}}\r\n"
      "{2,{\"bbap.wav\",\"nah.wav\",\"undo.wav\",\"zang.wav\",\"ringin.wav\"}}\r\n",
      {{READ_OK, list({1, list({value::text("tile1a.bmp"), value::text("tile2a.bmp"),
                                value::text("tile3a.bmp"), value::text("tile4a.bmp"),
                                value::text("tile5a.bmp"), value::text("tile6a.bmp"),
                                value::text("tile7a.bmp")})})},
       {READ_OK,
        list({2, list({value::text("bbap.wav"), value::text("nah.wav"), value::text("undo.wav"),
                       value::text("zang.wav"), value::text("ringin.wav")})})},
       {READ_END_OF_INPUT, no_value}});
}

TEST_F(ReaderFileTest, BytesAreCodesWithoutDecoding) {
  expect_reads("{\"caf\xC3\xA9\",'\xFF',\x0A\"\\r\"}",
               {{READ_OK, list({list({99, 97, 102, 195, 169}), 255, list({13})})}});
  expect_reads(std::string("{\"a\0b\"}", 7), {{READ_OK, list({list({97, 0, 98})})}});
}

TEST_F(ReaderFileTest, ATextReadInBetweenDoesNotDisturbAFileReadAfterIt) {
  std::string path = (folder_ / "two.dat").string();
  {
    std::ofstream out(path, std::ios::binary);
    out << "{1}\n{2}\n";
  }
  int fn = rt::open(path, "r");
  ASSERT_GE(fn, 0);
  EXPECT_EQ(read_object_from_file(fn).status, READ_OK);
  EXPECT_EQ(read_object_from_text(value::text("5")).status, READ_OK);
  read_result r = read_object_from_file(fn);
  EXPECT_EQ(r.status, READ_OK);
  EXPECT_EQ(debug_string(r.object), "{2}");
  rt::close_file(fn);
}

}  // namespace
}  // namespace crateroo::notation
