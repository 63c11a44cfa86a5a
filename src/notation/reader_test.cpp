// Reading from texts. Expected values are compared by their debug form, which tells an
// integer from a real of the same value and shows every bit of a real, so each row
// checks status, value and integer-or-real at once.
#include "notation/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "runtime/locale_testing.h"

namespace crateroo::notation {
namespace {

struct read_case {
  std::string input;
  int status;
  value expected;
};

void expect_reads(const read_case& c) {
  read_result r = read_object_from_text(value::text(c.input));
  EXPECT_EQ(r.status, c.status) << "input: " << c.input;
  EXPECT_EQ(debug_string(r.object), debug_string(c.expected)) << "input: " << c.input;
}

value real(double d) { return value(d); }
value list(std::initializer_list<value> elements) { return value(std::vector<value>(elements)); }
const value no_value = value(0);

TEST(ReaderTest, IntegerOrRealOfNumbers) {
  const read_case cases[] = {
      {"0", READ_OK, value(0)},
      {"16383", READ_OK, value(16383)},
      {"-16383", READ_OK, value(-16383)},
      {"16384", READ_OK, real(16384.0)},
      {"-16384", READ_OK, real(-16384.0)},
      {"+7", READ_OK, value(7)},
      {"-0", READ_OK, value(0)},
      {"1.00000", READ_OK, value(1)},
      {"1.000000", READ_OK, real(1.0)},
      {"1.5", READ_OK, real(1.5)},
      {"5.", READ_OK, value(5)},
      {".5", READ_OK, real(0.5)},
      {"-.5", READ_OK, real(-0.5)},
      {"0.15", READ_OK, real(0.15000000000000002)},
      {"0.1", READ_OK, real(0.1)},
      {"123456", READ_OK, real(123456.0)},
      {"1073741824", READ_OK, real(1073741824.0)},
      {"#FF", READ_OK, value(255)},
      {"-#FF", READ_OK, value(-255)},
      {"#3FFF", READ_OK, value(16383)},
      {"#4000", READ_OK, real(16384.0)},
      {"#1E5", READ_OK, value(0x1E5)},  // capital E is a hex digit, not an exponent
      {"#FFFFFFFF", READ_OK, real(4294967295.0)},
      {"#1.5", READ_OK, value(1)},
      {"#1e5", READ_OK, value(1)},
      {"5e3", READ_OK, value(5000)},
      {"5E4", READ_OK, value(50000)},
      {"5e0", READ_OK, value(5)},
      {"5e5", READ_OK, real(500000.0)},
      {"-32767e4", READ_OK, real(-327670000.0)},  // the sign step already made it real
      {"16383e4", READ_OK, value(163830000)},
      {"2e-1", READ_OK, real(0.2)},
      {"1.5e2", READ_OK, real(150.0)},
      {"5.e3", READ_OK, value(5000)},
      {"1e+2", READ_OK, value(100)},
      {"1e0004", READ_OK, value(10000)},
      {"1e309", READ_OK, real(std::numeric_limits<double>::infinity())},
      {"-1e309", READ_OK, real(-std::numeric_limits<double>::infinity())},
      {"1e-400", READ_OK, real(0.0)},
      {"0.01e309", READ_OK, real(1e307)},
      {"1e308", READ_OK, real(1e308)},
      {"1e99999999999", READ_OK, real(std::numeric_limits<double>::infinity())},
      {"1e-99999999999", READ_OK, real(0.0)},
      {"12abc", READ_OK, value(12)},
      {"0x10", READ_OK, value(0)},
      {"7 8", READ_OK, value(7)},
  };
  for (const auto& c : cases) expect_reads(c);
}

TEST(ReaderTest, FractionAddsEachDigitOnItsOwn) {
  // 0.1 + 0.02 + 0.003 summed share by share, not the double nearest to 0.123.
  double sum = 0.0 + 1 / 10.0;
  sum += 2 / 100.0;
  sum += 3 / 1000.0;
  expect_reads({"0.123", READ_OK, real(sum)});
  // From the sixth fraction digit on the divisor is a real, so even a zero share is real.
  expect_reads({"7.00000", READ_OK, value(7)});
  expect_reads({"7.000000", READ_OK, real(7.0)});
}

// A desktop locale with a decimal comma changes nothing: the same values, of the same
// kinds, and a comma still parts two elements.
TEST(ReaderTest, NumbersReadTheSameUnderADecimalCommaLocale) {
  const std::string input = "{12.9,0.6875,-2.5e-3,1.5E2,.5,16384}";
  const read_result in_c = read_object_from_text(value::text(input));
  ASSERT_EQ(in_c.status, READ_OK);

  const rt::testing::decimal_comma_locale comma;
  ASSERT_TRUE(comma.active());
  const read_result r = read_object_from_text(value::text(input));
  EXPECT_EQ(r.status, READ_OK);
  EXPECT_EQ(debug_string(r.object), debug_string(in_c.object));
  expect_reads({"{1,5}", READ_OK, list({value(1), value(5)})});
}

TEST(ReaderTest, MalformedNumbers) {
  const read_case cases[] = {
      {".", READ_MALFORMED, no_value},   {"-", READ_MALFORMED, no_value},
      {"+", READ_MALFORMED, no_value},   {"- 1", READ_MALFORMED, no_value},
      {"--1", READ_MALFORMED, no_value}, {"#", READ_MALFORMED, no_value},
      {"#ff", READ_MALFORMED, no_value}, {"#-1", READ_MALFORMED, no_value},
      {"-.", READ_MALFORMED, no_value},  {"1e", READ_MALFORMED, no_value},
      {"1e+", READ_MALFORMED, no_value}, {"1ex", READ_MALFORMED, no_value},
      {"1e-", READ_MALFORMED, no_value}, {"1e+-2", READ_MALFORMED, no_value},
      {".e5", READ_MALFORMED, no_value}, {"-- comment", READ_MALFORMED, no_value},
      {"{-}", READ_MALFORMED, no_value}, {"{1e}", READ_MALFORMED, no_value},
  };
  for (const auto& c : cases) expect_reads(c);
}

TEST(ReaderTest, Lists) {
  const read_case cases[] = {
      {"{}", READ_OK, value::empty_list()},
      {"{ \t\r\n }", READ_OK, value::empty_list()},
      {"{1,2,3}", READ_OK, list({1, 2, 3})},
      {" { 1 , 2 ,\n3 } ", READ_OK, list({1, 2, 3})},
      {"{{{}}}", READ_OK, list({list({value::empty_list()})})},
      {"{1.5,{\"ab\",'c'},#10}", READ_OK, list({real(1.5), list({value::text("ab"), 99}), 16})},
      {"{16384,1}", READ_OK, list({real(16384.0), 1})},
      {"{12,12,5,\"\\\\ts_default\"}", READ_OK, list({12, 12, 5, value::text("\\ts_default")})},
      {"{12,12,5,\"\\ts_default\"}", READ_OK, list({12, 12, 5, value::text("\ts_default")})},
      {"{1,2}x", READ_OK, list({1, 2})},
      {"{1,}", READ_MALFORMED, no_value},
      {"{,1}", READ_MALFORMED, no_value},
      {"{1,,2}", READ_MALFORMED, no_value},
      {"{1 2}", READ_MALFORMED, no_value},
      {"{12abc}", READ_MALFORMED, no_value},
      {"{1;2}", READ_MALFORMED, no_value},
      {"}", READ_MALFORMED, no_value},
      {"{1}}", READ_OK, list({1})},
      // The input ends where an element was to begin: after "{" or after ",".
      {"{", READ_END_OF_INPUT, no_value},
      {"{  \n", READ_END_OF_INPUT, no_value},
      {"{1,", READ_END_OF_INPUT, no_value},
      {"{1, ", READ_END_OF_INPUT, no_value},
      {"{{{1,", READ_END_OF_INPUT, no_value},
      // ...but right after an element it is malformed.
      {"{1", READ_MALFORMED, no_value},
      {"{1 ", READ_MALFORMED, no_value},
      {"{{1}", READ_MALFORMED, no_value},
      // A failing element gives its own status, and nothing read before it.
      {"{1,2,\"a\\q\"}", READ_MALFORMED, no_value},
      {"{{{\"\\q\"}}}", READ_MALFORMED, no_value},
  };
  for (const auto& c : cases) expect_reads(c);
}

TEST(ReaderTest, TextsAndCharacters) {
  const read_case cases[] = {
      {"\"\"", READ_OK, value::empty_list()},
      {"\"abc\"", READ_OK, value::text("abc")},
      {"\"a\\\\b\"", READ_OK, value::text("a\\b")},
      {"\"\\n\\t\\'\\\"\\\\\\r\"", READ_OK, value::text("\n\t'\"\\\r")},
      {"\"a\tb\rc\"", READ_OK, value::text("a\tb\rc")},
      {"\"\xE9\xFF\x01\"", READ_OK, list({233, 255, 1})},
      {"\"it's\"", READ_OK, value::text("it's")},
      {"\"a\\qb\"", READ_MALFORMED, no_value},
      {"\"a\\N\"", READ_MALFORMED, no_value},
      {"\"a\\", READ_MALFORMED, no_value},
      {"\"a\nb\"", READ_MALFORMED, no_value},
      {"\"abc", READ_MALFORMED, no_value},
      {"\"", READ_MALFORMED, no_value},
      {"'a'", READ_OK, value(97)},
      {"'\\''", READ_OK, value(39)},
      {"'\\n'", READ_OK, value(10)},
      {"'\n'", READ_OK, value(10)},
      {"'\"'", READ_OK, value(34)},
      {"'\xE9'", READ_OK, value(233)},
      {"''", READ_MALFORMED, no_value},
      {"'ab'", READ_MALFORMED, no_value},
      {"'a", READ_MALFORMED, no_value},
      {"'", READ_MALFORMED, no_value},
      {"'\\q'", READ_MALFORMED, no_value},
      {"'\\", READ_MALFORMED, no_value},
      {"'\\'", READ_MALFORMED, no_value},
  };
  for (const auto& c : cases) expect_reads(c);
}

TEST(ReaderTest, WhereNoValueBegins) {
  const read_case cases[] = {
      {"", READ_END_OF_INPUT, no_value},
      {" \t\r\n\n ", READ_END_OF_INPUT, no_value},
      {"\xEF\xBB\xBF{1}", READ_MALFORMED, no_value},  // a byte-order mark
      {"abc", READ_MALFORMED, no_value},
      {"\f1", READ_MALFORMED, no_value},   // form feed is not whitespace here
      {"\x1A", READ_MALFORMED, no_value},  // Ctrl-Z is an ordinary code in a text
      {std::string("\0", 1), READ_MALFORMED, no_value},
      {"  42", READ_OK, value(42)},
  };
  for (const auto& c : cases) expect_reads(c);
}

TEST(ReaderTest, TextElementsAreCodesAndRealsAreCutTowardZero) {
  auto read = [](std::vector<value> elements) {
    return read_object_from_text(value(std::move(elements)));
  };
  read_result r = read({value(34), value(65.7), value(66.2), value(34)});
  EXPECT_EQ(r.status, READ_OK);
  EXPECT_EQ(debug_string(r.object), debug_string(list({65, 66})));

  r = read({value(49.9), value(50.0)});
  EXPECT_EQ(r.status, READ_OK);
  EXPECT_EQ(debug_string(r.object), debug_string(value(12)));

  // A code above 255 inside a text is kept as it is; outside one it starts no form.
  r = read({value(34), value(1000), value(34)});
  EXPECT_EQ(r.status, READ_OK);
  EXPECT_EQ(debug_string(r.object), debug_string(list({1000})));
  EXPECT_EQ(read({value(1000)}).status, READ_MALFORMED);
  // -1 is the end of the input wherever it stands.
  EXPECT_EQ(read({value(123), value(-1), value(125)}).status, READ_END_OF_INPUT);

  // Elements that are no character code at all start nothing and end a number.
  EXPECT_EQ(read({value::empty_list()}).status, READ_MALFORMED);
  EXPECT_EQ(read({value(1e300)}).status, READ_MALFORMED);
  EXPECT_EQ(read({value(std::nan(""))}).status, READ_MALFORMED);
  r = read({value(55), value(list({48}))});
  EXPECT_EQ(r.status, READ_OK);
  EXPECT_EQ(debug_string(r.object), debug_string(value(7)));

  EXPECT_EQ(read({}).status, READ_END_OF_INPUT);
}

TEST(ReaderTest, EachTextReadStartsAfresh) {
  value first = value::text("{1,");
  EXPECT_EQ(read_object_from_text(first).status, READ_END_OF_INPUT);
  read_result r = read_object_from_text(value::text("9"));
  EXPECT_EQ(r.status, READ_OK);
  EXPECT_EQ(debug_string(r.object), "9");
}

std::string nested(int depth, const std::string& inside) {
  return std::string(depth, '{') + inside + std::string(depth, '}');
}

TEST(ReaderTest, NestingIsBounded) {
  read_result r = read_object_from_text(value::text(nested(MAX_NESTING_DEPTH, "7")));
  ASSERT_EQ(r.status, READ_OK);
  const value* v = &r.object;
  for (int level = 0; level < MAX_NESTING_DEPTH; ++level) {
    ASSERT_TRUE(v->is_list() && v->size() == 1) << "level " << level;
    v = &(*v)[0];
  }
  EXPECT_EQ(debug_string(*v), "7");

  EXPECT_EQ(read_object_from_text(value::text(nested(MAX_NESTING_DEPTH + 1, "7"))).status,
            READ_MALFORMED);
  // Far deeper input, even unclosed, fails without exhausting the stack.
  EXPECT_EQ(read_object_from_text(value::text(std::string(1000000, '{'))).status, READ_MALFORMED);
  // Depth counts open lists only: many lists side by side are fine.
  std::string wide = "{";
  for (int i = 0; i < 3 * MAX_NESTING_DEPTH; ++i) wide += "{{}},";
  wide += "1}";
  r = read_object_from_text(value::text(wide));
  ASSERT_EQ(r.status, READ_OK);
  EXPECT_EQ(r.object.size(), size_t{3 * MAX_NESTING_DEPTH + 1});
  // A failure deep inside leaves no depth behind for the next read.
  EXPECT_EQ(read_object_from_text(value::text(nested(MAX_NESTING_DEPTH, "\"\\q\""))).status,
            READ_MALFORMED);
  EXPECT_EQ(read_object_from_text(value::text(nested(MAX_NESTING_DEPTH, ""))).status, READ_OK);
}

}  // namespace
}  // namespace crateroo::notation
