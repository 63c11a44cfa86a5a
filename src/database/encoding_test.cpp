/*
 * Pins down the database's value encoding from both sides. A table of values with their exact
 * bytes checks encode_object. The same bytes, laid end to end in an opened file, check that
 * db.decode_object gives each value back with its kind of number and leaves the file position just
 * after it. Further tests cover the decoder taking a tag already read, forms the encoder never
 * writes, the nesting bound, and damaged input that must end the process with a report. Others
 * cover readable_encoding's accept-or-refuse judgement, the pieces that build lists, and
 * encoded_reader, which takes numbers and list heads off a string and consumes nothing when it
 * refuses.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/database_testing.h"
#include "runtime/runtime.h"

namespace crateroo::database {
namespace {

using testing::ChildResult;
using testing::DatabaseTest;
using testing::report_of;
using testing::run_in_child;

// Same value and, at every depth, the same kind of number.
bool same_kinds(const value& a, const value& b) {
  // Checked apart from ==, so that the kind of every number is compared at each depth and not only
  // its value.
  if (a.type() != b.type()) return false;
  if (!a.is_list()) return true;
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!same_kinds(a[i], b[i])) return false;
  }
  return true;
}

// A list of n integer zeros; each zero encodes as the single byte 9.
value zeros(int n) { return value(std::vector<value>(static_cast<size_t>(n), value(0))); }

// head is taken by value, so the caller's vector is untouched and count copies of byte are
// appended to the copy.
std::vector<uint8_t> concat(std::vector<uint8_t> head, size_t count, uint8_t byte) {
  head.insert(head.end(), count, byte);
  return head;
}

// what names the case in failure messages; given is encoded to bytes, and decoding bytes must give
// decoded, which differs in kind from given where a form changes it, e.g. 8388608 comes back as a
// real and 5.0 as an integer.
struct Row {
  const char* what;
  value given;
  std::vector<uint8_t> bytes;
  value decoded;
};

std::vector<Row> rows() {
  return {
      {"0", value(0), {9}, value(0)},
      {"-9", value(-9), {0}, value(-9)},
      {"239", value(239), {248}, value(239)},
      {"240", value(240), {249, 240, 128}, value(240)},
      {"-10", value(-10), {249, 246, 127}, value(-10)},
      {"32767", value(32767), {249, 255, 255}, value(32767)},
      {"-32768", value(-32768), {249, 0, 0}, value(-32768)},
      {"32768", value(32768), {250, 0, 128, 128}, value(32768)},
      {"-32769", value(-32769), {250, 255, 127, 127}, value(-32769)},
      {"8388607", value(8388607), {250, 255, 255, 255}, value(8388607)},
      {"8388608", value(8388608), {251, 0, 0, 128, 128}, value(8388608.0)},
      {"1073741823", value(1073741823), {251, 255, 255, 255, 191}, value(1073741823.0)},
      {"-1073741824", value(-1073741824), {251, 0, 0, 0, 64}, value(-1073741824.0)},
      {"5.0", value(5.0), {14}, value(5)},
      {"-0.0", value(-0.0), {9}, value(0)},
      {"0.5", value(0.5), {252, 0, 0, 0, 63}, value(0.5)},
      {"-1.5", value(-1.5), {252, 0, 0, 192, 191}, value(-1.5)},
      {"2147483648.0", value(2147483648.0), {252, 0, 0, 0, 79}, value(2147483648.0)},
      {"0.1", value(0.1), {253, 154, 153, 153, 153, 153, 153, 185, 63}, value(0.1)},
      {"1e300", value(1e300), {253, 156, 117, 0, 136, 60, 228, 55, 126}, value(1e300)},
      {"empty list", value::empty_list(), {254, 0}, value::empty_list()},
      {"abc", value::text("abc"), {254, 3, 106, 107, 108}, value::text("abc")},
      {"code 240", value::text("\xF0"), {254, 1, 249, 240, 128}, value::text("\xF0")},
      {"{1,{2}}",
       value{value(1), value{value(2)}},
       {254, 2, 10, 254, 1, 11},
       value{value(1), value{value(2)}}},
      {"255 zeros", zeros(255), concat({254, 255}, 255, 9), zeros(255)},
      {"256 zeros", zeros(256), concat({255, 0, 1, 0, 0}, 256, 9), zeros(256)},
  };
}

class EncodingTest : public DatabaseTest {};

TEST_F(EncodingTest, EveryFormEncodesToItsBytes) {
  for (const Row& row : rows()) {
    std::string encoded = encode_object(row.given);
    EXPECT_EQ(std::vector<uint8_t>(encoded.begin(), encoded.end()), row.bytes) << row.what;
  }
}

TEST_F(EncodingTest, EveryFormDecodesBackWithItsKindOfNumber) {
  std::vector<uint8_t> body;
  // All rows go into one body, so each decode must stop exactly where the next row begins.
  for (const Row& row : rows()) body.insert(body.end(), row.bytes.begin(), row.bytes.end());
  open_with_body(body);
  // Values written one after the other come back one after the other.
  int64_t expected_position = 1;
  // The position starts at 1 and must move by exactly each row's byte count, so an over- or
  // under-read shows up at the row where it happens.
  for (const Row& row : rows()) {
    // Tag 0 here makes the decoder read the tag from the file itself, unlike the next test, which
    // passes in a tag already read.
    value got = db.decode_object(0);
    EXPECT_TRUE(got == row.decoded) << row.what << ": " << debug_string(got);
    EXPECT_TRUE(same_kinds(got, row.decoded)) << row.what << ": " << debug_string(got);
    expected_position += static_cast<int64_t>(row.bytes.size());
    EXPECT_EQ(rt::where(db.current_file()), expected_position) << row.what;
  }
}

TEST_F(EncodingTest, DecodeTakesATagAlreadyRead) {
  open_with_body({2, 1, 254, 1, 9});
  // 249 is the two-byte tag, taken as already read, so only 2 and 1 are read: 2+256*1-32768 =
  // -32510.
  EXPECT_EQ(db.decode_object(249), value(2 + 256 * 1 - 32768));
  // The decoder stopped after its two bytes, so the next byte is the list tag, which is then
  // handed in so that only the count 1 and the element 9 are read.
  EXPECT_EQ(rt::read_byte(db.current_file()), 254);
  EXPECT_EQ(db.decode_object(254), value{value(0)});
}

TEST_F(EncodingTest, DecoderReadsFormsTheEncoderNeverWrites) {
  // 249 9 128 is 9 in the two-byte form and 250 9 0 128 is 9 in the three-byte form; both must
  // come back as the integer 9, which the encoder itself writes as the single byte 18.
  open_with_body({249, 9, 128, 250, 9, 0, 128});
  value a = db.decode_object(0);
  value b = db.decode_object(0);
  EXPECT_TRUE(a.is_integer());
  EXPECT_EQ(a.as_integer(), 9);
  EXPECT_EQ(b.as_integer(), 9);
}

TEST_F(EncodingTest, RoundTripOfMixedValues) {
  value mixed{value(-1073741824),
              value(1073741823),
              value(3.25),
              value(-7),
              value::text("Date_time_Played"),
              value{value{value::empty_list()}, value(1e-300)},
              value(std::nan("")),
              value(INFINITY)};
  std::string encoded = encode_object(mixed);
  open_with_body(std::vector<uint8_t>(encoded.begin(), encoded.end()));
  value back = db.decode_object(0);
  ASSERT_EQ(back.size(), mixed.size());
  // The last two, NaN and infinity, are checked apart, since NaN never compares equal to itself.
  for (size_t i = 0; i + 2 < mixed.size(); ++i) EXPECT_EQ(back[i], mixed[i]) << i;
  EXPECT_TRUE(std::isnan(back[6].as_real()));
  EXPECT_EQ(back[7].as_real(), INFINITY);
}

// depth list heads of count 1 around a single zero, e.g. depth 2 gives 254 1 254 1 9.
std::vector<uint8_t> nested(int depth) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < depth; ++i) {
    bytes.push_back(254);
    bytes.push_back(1);
  }
  bytes.push_back(9);
  return bytes;
}

TEST_F(EncodingTest, NestingUpToTheBoundIsRead) {
  open_with_body(nested(MAX_NESTING));
  value v = db.decode_object(0);
  int depth = 0;
  const value* at = &v;
  // Follows first elements down, counting one level per list, until the zero at the bottom.
  while (at->is_list()) {
    ++depth;
    at = &(*at)[0];
  }
  EXPECT_EQ(depth, MAX_NESTING);
  EXPECT_EQ(*at, value(0));
}

TEST_F(EncodingTest, DamagedValuesAreReportedWithoutReadingPastTheEnd) {
  // A damaged value must end the process with exit code 1 and the damaged value report, so each
  // decode runs in a child; closing afterwards lets the next case open its own body.
  struct Damaged {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // The long count 255 255 255 255 is 4294967295 elements; in the sibling case the inner list
  // takes both 9s and the outer list finds nothing for its second element.
  const Damaged cases[] = {
      {"value at the end of the file", {}},
      {"two-byte integer cut short", {249, 1}},
      {"four-byte integer cut short", {251, 1, 2}},
      {"real cut short", {253, 1, 2, 3}},
      {"short list with more elements than bytes", {254, 3, 9, 9}},
      {"long list of four thousand million elements", {255, 255, 255, 255, 255, 9, 9}},
      {"long list count cut short", {255, 1, 0}},
      {"inner list eating its sibling's byte", {254, 2, 254, 2, 9, 9}},
      {"nested one level too deep", nested(MAX_NESTING + 1)},
  };
  for (const Damaged& c : cases) {
    open_with_body(c.bytes);
    ChildResult r = run_in_child([&] { db.decode_object(0); });
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(r.standard_output, report_of("damaged value")) << c.what;
    db.close_current_database();
  }
}

// A value as a saved game's undo stack has it, large enough to span many of the runs in
// which a decode fetches the file, with every form somewhere in it.
value long_mixed_value() {
  // 40 entries, each a pair of a 3000-cell list and the integer 100*e-50; cells hold 1 to 7, with
  // four positions per entry overwritten by a larger integer, a fractional real, a whole real of
  // at least 9000000 and a short list of -10 and text.
  std::vector<value> entries;
  for (int e = 0; e < 40; ++e) {
    std::vector<value> cells;
    for (int c = 0; c < 3000; ++c) cells.emplace_back(1 + (c + e) % 7);
    // Wider forms scattered through the cells, so that some straddle a run's end.
    cells[static_cast<size_t>(37 * e) % cells.size()] = value(40000 + e);
    cells[static_cast<size_t>(101 * e + 7) % cells.size()] = value(0.1 * e + 0.05);
    cells[static_cast<size_t>(211 * e + 3) % cells.size()] = value(9000000.0 + e);
    cells[static_cast<size_t>(53 * e + 1) % cells.size()] = value{value(-10), value::text("x")};
    entries.push_back(value{value(std::move(cells)), value(100 * e - 50)});
  }
  return value(std::move(entries));
}

// What a write lets through must be what the decoder takes back: every form whole, and
// nothing cut short, left over or nested beyond the bound.
TEST(ReadableEncodingTest, TakesWhatTheDecoderReadsAndNothingElse) {
  // Turns a byte vector into the string form that readable_encoding and encode_object use.
  const auto text = [](const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); };
  // Accepted inputs: the deepest allowed nesting, the long value, every table row and the two
  // built below.
  std::vector<std::string> whole{text(nested(MAX_NESTING)), encode_object(long_mixed_value())};
  for (const Row& row : rows()) whole.push_back(text(row.bytes));
  // Lists that close before a sibling at the full depth, and one long form of a short list.
  whole.push_back("\xFE\x02" + text(nested(MAX_NESTING - 1)) + text(nested(MAX_NESTING - 1)));
  // 255 with count bytes 2 0 0 0 is a long head for two elements, an empty list (254 0) and 1
  // (byte 10); the length 8 keeps the zero bytes inside the string.
  whole.push_back(std::string("\xFF\x02\x00\x00\x00\xFE\x00\x0A", 8));
  for (const std::string& bytes : whole) {
    // Short inputs are shown as bytes in failure traces, longer ones only by their size.
    SCOPED_TRACE(bytes.size() > 24 ? std::to_string(bytes.size()) + " bytes" : bytes);
    EXPECT_TRUE(readable_encoding(bytes));
    // Every prefix among the first 300 must be refused; longer values get only the one-byte-short
    // prefix below for their longer cuts.
    for (size_t cut = 0; cut < std::min<size_t>(bytes.size(), 300); ++cut) {
      EXPECT_FALSE(readable_encoding(bytes.substr(0, cut))) << "cut at " << cut;
    }
    EXPECT_FALSE(readable_encoding(bytes.substr(0, bytes.size() - 1)));
    // A trailing byte is refused too, so an accepted string is exactly one value.
    EXPECT_FALSE(readable_encoding(bytes + '\x09'));
  }
  const std::vector<uint8_t> refused[] = {
      nested(MAX_NESTING + 1),
      {254, 2, 254, 2, 9, 9},
      {255, 255, 255, 255, 255, 9, 9},
      concat({254, 1}, 1, 254),  // a list inside that never gets its count
  };
  // The size in the message tells the refused cases apart.
  for (const auto& bytes : refused) EXPECT_FALSE(readable_encoding(text(bytes))) << bytes.size();
}

TEST_F(EncodingTest, LongValuesDecodeAcrossRunsAndLeaveTheFileAfterThem) {
  const value big = long_mixed_value();
  const std::string encoded = encode_object(big);
  // The size check ensures the value is long enough to cross many of the fetch runs.
  ASSERT_GT(encoded.size(), 100000u);
  std::vector<uint8_t> body(encoded.begin(), encoded.end());
  body.insert(body.end(), encoded.begin(), encoded.end());
  // Two copies and then a 9: each decode must stop at its copy's end, and the final 9 must still
  // read as 0.
  body.push_back(9);
  open_with_body(body);
  for (int copy = 1; copy <= 2; ++copy) {
    value got = db.decode_object(0);
    EXPECT_TRUE(got == big) << "copy " << copy;
    EXPECT_TRUE(same_kinds(got, big)) << "copy " << copy;
    EXPECT_EQ(rt::where(db.current_file()), 1 + copy * static_cast<int64_t>(encoded.size()));
  }
  EXPECT_EQ(db.decode_object(0), value(0));
}

TEST_F(EncodingTest, ListsPutTogetherFromPartsEncodeAsTheWholeValue) {
  // 0 and 1 use the short head, 255 is the largest short count, 256 the first long one, and 70000
  // needs more than two count bytes.
  for (size_t n : {size_t{0}, size_t{1}, size_t{255}, size_t{256}, size_t{70000}}) {
    std::vector<int> numbers;
    std::vector<value> elements;
    // Every integer form, and runs of small ones between them.
    const int samples[] = {-10,
                           -9,
                           0,
                           7,
                           239,
                           240,
                           -32768,
                           32768,
                           -8388609,
                           8388608,
                           value::INTEGER_MAX,
                           value::INTEGER_MIN,
                           1,
                           2,
                           3};
    for (size_t i = 0; i < n; ++i) {
      // (i*i + i/3) mod 15 scatters the samples, so forms of different widths sit next to each
      // other in changing order.
      const int x = samples[(i * i + i / 3) % std::size(samples)];
      numbers.push_back(x);
      elements.emplace_back(x);
    }
    const value list{std::move(elements)};
    std::string made = "prefix";
    // Both builders append to a string that already holds text, which must stay untouched in front
    // of the encoding.
    encode_integer_list(numbers, made);
    EXPECT_EQ(made, "prefix" + encode_object(list)) << n << " integers";

    std::string by_parts = "prefix";
    encode_list_head(list.size(), by_parts);
    for (const value& x : list.elements()) encode_into(x, by_parts);
    EXPECT_EQ(by_parts, "prefix" + encode_object(list)) << n << " elements";
  }
}

TEST_F(EncodingTest, TheReaderTakesEveryFormApartAsTheDecoderDoes) {
  // For a list the reader takes the head with list() and then each element; {1,{2}} is the only
  // row with a list among its elements.
  for (const Row& row : rows()) {
    const std::string bytes(row.bytes.begin(), row.bytes.end());
    encoded_reader in(bytes);
    if (row.decoded.is_list()) {
      size_t n = 0;
      ASSERT_TRUE(in.list(n)) << row.what;
      EXPECT_EQ(n, row.decoded.size()) << row.what;
      for (const value& element : row.decoded.elements()) {
        if (element.is_list()) {
          size_t inner = 0;
          ASSERT_TRUE(in.list(inner)) << row.what;
          ASSERT_EQ(inner, 1u);  // {1, {2}}
          double x = 0;
          ASSERT_TRUE(in.number(x));
          EXPECT_EQ(x, 2);
        } else {
          double x = 0;
          ASSERT_TRUE(in.number(x)) << row.what;
          EXPECT_EQ(x, element.as_number()) << row.what;
        }
      }
    } else {
      double x = 0;
      ASSERT_TRUE(in.number(x)) << row.what;
      EXPECT_EQ(x, row.decoded.as_number()) << row.what;
      size_t n = 0;
      // A fresh reader over a number's bytes must refuse list().
      EXPECT_FALSE(encoded_reader(bytes).list(n)) << row.what;
    }
    // Every row must be read to its last byte.
    EXPECT_TRUE(in.at_end()) << row.what;
  }
  // A form the encoder never writes reads as the decoder reads it.
  double nine = 0;
  EXPECT_TRUE(encoded_reader(std::string("\xF9\x09\x80", 3)).number(nine));
  EXPECT_EQ(nine, 9);
}

TEST_F(EncodingTest, TheReaderRefusesAnotherFormOrTooFewBytesAndTakesNothing) {
  for (const Row& row : rows()) {
    const std::string bytes(row.bytes.begin(), row.bytes.end());
    // The bytes a read needs before it can succeed: five for a long list head (tag and four count
    // bytes), two for a short one, and all of them for a number.
    const size_t head = bytes[0] == '\xFF' ? 5 : bytes[0] == '\xFE' ? 2 : bytes.size();
    for (size_t cut = 0; cut < head; ++cut) {
      const std::string prefix = bytes.substr(0, cut);
      encoded_reader in(prefix);
      double x;
      size_t n;
      EXPECT_FALSE(in.number(x)) << row.what << " cut to " << cut;
      EXPECT_FALSE(in.list(n)) << row.what << " cut to " << cut;
      // Only the empty prefix is at its end, so a refused read left the bytes it saw unread.
      EXPECT_EQ(in.at_end(), cut == 0) << row.what << " cut to " << cut;
    }
    encoded_reader in(bytes);
    double x;
    size_t n;
    // Asking for the wrong kind fails, and the right call then still finds the value whole.
    if (row.decoded.is_list()) {
      EXPECT_FALSE(in.number(x)) << row.what;
      EXPECT_TRUE(in.list(n)) << row.what << ": the refusal took nothing";
    } else {
      EXPECT_FALSE(in.list(n)) << row.what;
      EXPECT_TRUE(in.number(x)) << row.what << ": the refusal took nothing";
    }
  }
}

TEST_F(EncodingTest, TheReaderTakesARunOfWholeNumbersInARange) {
  using namespace std::string_literals;
  // 1..7 in every form that can hold a whole number: one byte, two, three, four, a
  // binary32 and a binary64 number.
  const std::string good = "\x0A\x10"s + "\xF9\x05\x80"s + "\xFA\x03\x00\x80"s +
                           "\xFB\x04\x00\x00\x80"s + "\xFC\x00\x00\xC0\x40"s +
                           "\xFD\x00\x00\x00\x00\x00\x00\x00\x40"s;
  std::vector<int> out(7);
  encoded_reader in(good);
  // whole_numbers fills every slot of out, each with a whole number from 1 to 7 in whatever form
  // it is written.
  ASSERT_TRUE(in.whole_numbers(1, 7, out));
  EXPECT_EQ(out, (std::vector<int>{1, 7, 5, 3, 4, 6, 2}));
  EXPECT_TRUE(in.at_end());

  struct Bad {
    const char* what;
    std::string bytes;
  };
  const Bad bad[] = {
      {"0, below the range", "\x0A\x09"s},
      {"8, above it", "\x0A\x11"s},
      {"8 in two bytes", "\x0A\xF9\x08\x80"s},
      {"2.5", "\x0A\xFC\x00\x00\x20\x40"s},
      {"a list", "\x0A\xFE\x00"s},
      {"too few", "\x0A"s},
      {"cut short", "\x0A\xF9\x02"s},
  };
  for (const Bad& b : bad) {
    // Two slots: the first number, 1, is always good and the second is the bad one, so a refusal
    // must also give back the number it already took.
    std::vector<int> two(2);
    encoded_reader r(b.bytes);
    EXPECT_FALSE(r.whole_numbers(1, 7, two)) << b.what;
    // Nothing was taken: the first number is still there.
    double first = 0;
    EXPECT_TRUE(r.number(first)) << b.what;
    EXPECT_EQ(first, 1) << b.what;
  }
}

}  // namespace
}  // namespace crateroo::database
