#include "notation/reader.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>

#include "runtime/runtime.h"

namespace crateroo::notation {
namespace {

// ---- Character sets -----------------------------------------------------------
// They never change, so they are built at compile time rather than at start-up.

constexpr std::string_view whitespace_chars = " \t\n\r";
constexpr std::string_view decimal_digits = "0123456789";
// A hex digit is worth its position here; small a..f are deliberately not digits.
constexpr std::string_view hex_digits = "0123456789ABCDEF";
constexpr std::string_view number_starters = "0123456789-+.#";
// Parallel lists: the i-th letter after a backslash stands for the i-th character.
constexpr std::string_view escape_letters = "nt'\"\\r";
constexpr std::string_view escape_chars = "\n\t'\"\\\r";

constexpr uint8_t WHITESPACE = 1;
constexpr uint8_t DECIMAL_DIGIT = 2;
constexpr uint8_t HEX_DIGIT = 4;
constexpr uint8_t NUMBER_STARTER = 8;

struct char_table {
  std::array<uint8_t, 256> classes{};
  std::array<int8_t, 256> hex_worth{};
};

constexpr char_table make_char_table() {
  char_table t;
  for (char c : whitespace_chars) t.classes[static_cast<uint8_t>(c)] |= WHITESPACE;
  for (char c : decimal_digits) t.classes[static_cast<uint8_t>(c)] |= DECIMAL_DIGIT;
  for (size_t i = 0; i < hex_digits.size(); ++i) {
    t.classes[static_cast<uint8_t>(hex_digits[i])] |= HEX_DIGIT;
    t.hex_worth[static_cast<uint8_t>(hex_digits[i])] = static_cast<int8_t>(i);
  }
  for (char c : number_starters) t.classes[static_cast<uint8_t>(c)] |= NUMBER_STARTER;
  return t;
}

constexpr char_table char_sets = make_char_table();

// ch may be -1 (end of the input) or, from a text, any integer.
inline bool in_set(int ch, uint8_t set) {
  return ch >= 0 && ch <= 255 && (char_sets.classes[ch] & set) != 0;
}

// ---- Reader state -------------------------------------------------------------

int lookahead_char = -1;     // current character, -1 at the end of the input
value source_text;           // meaningful while reading_text
bool reading_text = false;   // false: source_text is none and source_file is read
size_t source_text_pos = 1;  // 1-based index of the next element to deliver
int source_file = -1;        // read while source_text is none
int nesting_depth = 0;       // lists open in the current read

// Elements of the lists being read, innermost last. Each finished list takes its
// elements off the top in one allocation of the exact size, which makes reading a large
// file faster, and its value smaller, than growing every list in place.
std::vector<value> pending_elements;
// Codes of the text being read; texts do not nest, so one buffer serves.
std::vector<int> pending_codes;

value take_pending_from(size_t first) {
  std::vector<value> elements;
  elements.reserve(pending_elements.size() - first);
  for (size_t i = first; i < pending_elements.size(); ++i) {
    elements.push_back(std::move(pending_elements[i]));
  }
  pending_elements.resize(first);
  return value(std::move(elements));
}

// Drops the elements of a list that failed.
read_result drop_pending_from(size_t first, read_result r) {
  pending_elements.resize(first);
  return r;
}

// Stands for an element of a text that is no character code at all (a list, NaN, a
// real beyond the integer range): it starts no form and ends every number.
constexpr int NOT_A_CHARACTER = value::INTEGER_MIN;

int character_code(const value& element) {
  if (element.is_integer()) return element.as_integer();
  if (element.is_real()) {
    double cut = std::trunc(element.as_real());
    if (cut >= value::INTEGER_MIN && cut <= value::INTEGER_MAX) return static_cast<int>(cut);
  }
  return NOT_A_CHARACTER;
}

void advance_char() {
  if (reading_text) {
    const std::vector<value>& elements = source_text.elements();
    if (source_text_pos > elements.size()) {
      lookahead_char = -1;
    } else {
      lookahead_char = character_code(elements[source_text_pos - 1]);
      ++source_text_pos;
    }
  } else {
    lookahead_char = rt::read_byte(source_file);
  }
}

void skip_whitespace() {
  while (in_set(lookahead_char, WHITESPACE)) advance_char();
}

// The character an escape letter stands for, or 1, which no escape stands for.
int translate_escape(int ch) {
  for (size_t i = 0; i < escape_letters.size(); ++i) {
    if (ch == static_cast<unsigned char>(escape_letters[i])) {
      return static_cast<unsigned char>(escape_chars[i]);
    }
  }
  return 1;
}

read_result malformed() { return {READ_MALFORMED, value()}; }

// ---- Numbers ------------------------------------------------------------------
// A number is built step by step, each step on integers while the operands are small
// enough and as one double operation otherwise; once real, a quantity stays real.
// Which steps stay whole decides whether the value is an integer or a real, and the
// settings files of existing installations depend on that, so the steps are kept
// exactly, including a fraction added digit by digit.

struct quantity {
  bool whole = true;
  int32_t integer = 0;
  double real = 0.0;

  static quantity of_integer(int32_t i) { return {true, i, 0.0}; }
  static quantity of_real(double r) { return {false, 0, r}; }
  double as_double() const { return whole ? integer : real; }
};

quantity times(const quantity& q, int factor) {  // factor is 10 or 16
  if (q.whole && q.integer >= -32768 && q.integer <= 32767) {
    return quantity::of_integer(q.integer * factor);
  }
  return quantity::of_real(q.as_double() * factor);
}

quantity plus(const quantity& a, const quantity& b) {
  if (a.whole && b.whole) {
    int64_t sum = int64_t{a.integer} + b.integer;
    if (sum < 1073741824) return quantity::of_integer(static_cast<int32_t>(sum));
  }
  return quantity::of_real(a.as_double() + b.as_double());
}

// Digits of the decimal integer part or of an exponent: q := q * 10 + d.
quantity take_decimal_digits(quantity q, bool& any_digit) {
  while (in_set(lookahead_char, DECIMAL_DIGIT)) {
    q = plus(times(q, 10), quantity::of_integer(lookahead_char - '0'));
    any_digit = true;
    advance_char();
  }
  return q;
}

read_result read_number() {
  int sign = 1;
  if (lookahead_char == '-' || lookahead_char == '+') {
    if (lookahead_char == '-') sign = -1;
    advance_char();
  }

  quantity m;
  bool decimal_form = lookahead_char != '#';
  if (!decimal_form) {
    advance_char();
    bool any_digit = false;
    while (in_set(lookahead_char, HEX_DIGIT)) {
      m = plus(times(m, 16), quantity::of_integer(char_sets.hex_worth[lookahead_char]));
      any_digit = true;
      advance_char();
    }
    if (!any_digit) return malformed();
  } else {
    bool any_digit = false;
    m = take_decimal_digits(m, any_digit);
    if (lookahead_char == '.') {
      advance_char();
      quantity divisor = quantity::of_integer(10);
      while (in_set(lookahead_char, DECIMAL_DIGIT)) {
        int d = lookahead_char - '0';
        quantity share = (divisor.whole && d == 0) ? quantity::of_integer(0)
                                                   : quantity::of_real(d / divisor.as_double());
        m = plus(m, share);
        divisor = times(divisor, 10);
        any_digit = true;
        advance_char();
      }
    }
    if (!any_digit) return malformed();
  }

  quantity u;
  if (m.whole && m.integer >= -16383 && m.integer <= 16383) {
    u = quantity::of_integer(sign * m.integer);
  } else {
    u = quantity::of_real(sign * m.as_double());
  }

  // Only the decimal form has an exponent: after #1 a small e is a character of its own.
  if (decimal_form && (lookahead_char == 'e' || lookahead_char == 'E')) {
    advance_char();
    bool negative = false;
    if (lookahead_char == '-' || lookahead_char == '+') {
      negative = lookahead_char == '-';
      advance_char();
    }
    if (!in_set(lookahead_char, DECIMAL_DIGIT)) return malformed();
    bool any_digit = false;
    quantity k = take_decimal_digits(quantity(), any_digit);
    double exponent = k.as_double();
    if (negative) exponent = -exponent;

    static constexpr int exact_powers[] = {1, 10, 100, 1000, 10000};
    if (exponent <= 308) {
      bool small_k = k.whole && exponent >= 0 && exponent <= 4;
      if (small_k && u.whole && u.integer >= -32768 && u.integer <= 32767) {
        u = quantity::of_integer(u.integer * exact_powers[static_cast<int>(exponent)]);
      } else {
        double power =
            small_k ? exact_powers[static_cast<int>(exponent)] : std::pow(10.0, exponent);
        u = quantity::of_real(u.as_double() * power);
      }
    } else {
      // Beyond the power function's range the rest is applied one factor of ten at a
      // time, so a small mantissa can still carry the exponent (0.01e309 is 1e307).
      double r = u.as_double() * std::pow(10.0, 308);
      if (exponent > 1000) exponent = 1000;
      for (int n = static_cast<int>(exponent) - 308; n > 0; --n) r *= 10;
      u = quantity::of_real(r);
    }
  }

  return {READ_OK, u.whole ? value(static_cast<int>(u.integer)) : value(u.real)};
}

// ---- Texts and characters -------------------------------------------------------

read_result read_quoted_text() {
  pending_codes.clear();
  for (;;) {
    advance_char();
    if (lookahead_char == -1 || lookahead_char == '\n') return malformed();
    if (lookahead_char == '"') {
      advance_char();
      std::vector<value> text;
      text.reserve(pending_codes.size());
      for (int code : pending_codes) text.emplace_back(code);
      return {READ_OK, value(std::move(text))};
    }
    if (lookahead_char == '\\') {
      advance_char();
      lookahead_char = translate_escape(lookahead_char);
      if (lookahead_char == 1) return malformed();
    }
    pending_codes.push_back(lookahead_char);
  }
}

read_result read_quoted_char() {
  advance_char();
  int x = lookahead_char;
  if (x == '\\') {
    advance_char();
    x = translate_escape(lookahead_char);
    if (x == 1) return malformed();
  } else if (x == '\'') {
    return malformed();
  }
  advance_char();
  if (lookahead_char != '\'') return malformed();
  advance_char();
  return {READ_OK, value(x)};
}

// ---- Values and lists -------------------------------------------------------------

read_result read_object();

read_result read_list() {
  if (nesting_depth >= MAX_NESTING_DEPTH) return malformed();
  ++nesting_depth;
  struct leave_level {
    ~leave_level() { --nesting_depth; }
  } leave;

  const size_t first = pending_elements.size();
  advance_char();
  skip_whitespace();
  if (lookahead_char == '}') {
    advance_char();
    return {READ_OK, value::empty_list()};
  }
  for (;;) {
    read_result r = read_object();
    if (r.status != READ_OK) return drop_pending_from(first, std::move(r));
    pending_elements.push_back(std::move(r.object));
    skip_whitespace();
    if (lookahead_char == '}') {
      advance_char();
      return {READ_OK, take_pending_from(first)};
    }
    if (lookahead_char != ',') return drop_pending_from(first, malformed());
    advance_char();
  }
}

read_result read_object() {
  skip_whitespace();
  if (in_set(lookahead_char, NUMBER_STARTER)) return read_number();
  switch (lookahead_char) {
    case '{':
      return read_list();
    case '"':
      return read_quoted_text();
    case '\'':
      return read_quoted_char();
    case -1:
      return {READ_END_OF_INPUT, value()};
    default:
      return malformed();
  }
}

read_result read_whole_object() {
  nesting_depth = 0;
  pending_elements.clear();
  read_result r = read_object();
  // Keep the scratch space of a small read for the next one, not that of a huge one.
  if (pending_elements.capacity() > 65536) std::vector<value>().swap(pending_elements);
  if (pending_codes.capacity() > 65536) std::vector<int>().swap(pending_codes);
  return r;
}

}  // namespace

read_result read_object_from_file(int file_number) {
  source_file = file_number;
  reading_text = false;
  source_text = value();
  advance_char();
  return read_whole_object();
}

read_result read_object_from_text(const value& text) {
  // A copy: the text stays the source after the call, whatever the caller does with it.
  source_text = text;
  reading_text = true;
  source_text_pos = 1;
  advance_char();
  return read_whole_object();
}

}  // namespace crateroo::notation
