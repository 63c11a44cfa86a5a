/*
 * Checks the order and equality of values across numbers and lists, the integer range boundaries
 * of value::number, and a byte round trip of texts.
 */
#include "value/value.h"

#include <gtest/gtest.h>

namespace crateroo {
namespace {

struct OrderCase {
  const char* name;
  value a, b;
  // expected is compare(a, b), and compare(b, a) must give its negation.
  int expected;
};

TEST(ValueTest, OrderAndEquality) {
  const OrderCase cases[] = {
      {"integer equals real of same value", value(3), value(3.0), 0},
      {"numbers by value", value(2), value(2.5), -1},
      {"negative before positive", value(-7.5), value(-7), -1},
      {"number before any list", value(1e300), value::empty_list(), -1},
      {"list after number", value{value(1)}, value(5), 1},
      {"prefix first", value{1, 2}, value{1, 2, 0}, -1},
      {"first difference decides", value{1, 9, 9}, value{2}, -1},
      {"nested lists compare deep", value{value{1, 2}}, value{value{1, 3}}, -1},
      {"equal texts", value::text("abc"), value{97, 98, 99}, 0},
      {"empty list equals empty list", value::empty_list(), value::empty_list(), 0},
      {"integer range ends", value(value::INTEGER_MIN), value(value::INTEGER_MAX), -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare(c.a, c.b), c.expected) << c.name;
    // Running every case reversed checks that the order is antisymmetric.
    EXPECT_EQ(compare(c.b, c.a), -c.expected) << c.name << " (reversed)";
    EXPECT_EQ(c.a == c.b, c.expected == 0) << c.name;
  }
}

TEST(ValueTest, NumberKeepsWholeValuesInRangeAsIntegers) {
  EXPECT_TRUE(value::number(5.0).is_integer());
  EXPECT_TRUE(value::number(1073741823.0).is_integer());
  // One past INTEGER_MAX; the next check is the lower end, where -1073741824 is exactly
  // INTEGER_MIN.
  EXPECT_TRUE(value::number(1073741824.0).is_real());
  EXPECT_TRUE(value::number(-1073741824.0).is_integer());
  EXPECT_TRUE(value::number(-1073741825.0).is_real());
  EXPECT_TRUE(value::number(0.5).is_real());
}

TEST(ValueTest, TextRoundTripsEveryByte) {
  std::string all;
  // Covers NUL and every byte above 127.
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  value t = value::text(all);
  ASSERT_EQ(t.size(), 256u);
  EXPECT_EQ(t[200].as_integer(), 200);
  EXPECT_TRUE(t.is_text());
  EXPECT_EQ(t.to_bytes(), all);
  // 256 is outside the byte range, 2.0 is a real rather than an integer, and a bare number is not
  // a list.
  EXPECT_FALSE((value{1, 256}).is_text());
  EXPECT_FALSE((value{1, value(2.0)}).is_text());
  EXPECT_FALSE(value(3).is_text());
}

}  // namespace
}  // namespace crateroo
