/*
 * Builds and inspects the value type: a whole number inside the integer range is stored as an
 * integer, and a text is a list of byte codes. compare gives a single order over numbers and
 * lists, and operator== and operator< are defined through it. debug_string renders a value for
 * test messages.
 */
#include "value/value.h"

#include <cmath>
#include <cstdio>

namespace crateroo {

// NaN and infinities fail the range test, so they stay reals; the floor test rejects fractions.
bool value::fits_integer(double d) {
  return d >= INTEGER_MIN && d <= INTEGER_MAX && std::floor(d) == d;
}

value value::number(double d) {
  // For example, 5.0 becomes the integer 5, while 1073741824.0 is one past INTEGER_MAX and stays a
  // real.
  if (fits_integer(d)) return value(static_cast<int>(d));
  return value(d);
}

value value::text(std::string_view bytes) {
  std::vector<value> codes;
  codes.reserve(bytes.size());
  // Iterating as unsigned char makes bytes above 127 come out as 128..255 instead of negative
  // codes.
  for (unsigned char c : bytes) codes.emplace_back(static_cast<int>(c));
  return value(std::move(codes));
}

bool value::is_text() const {
  if (!is_list()) return false;
  for (const value& e : list_) {
    // A real such as 2.0 fails this test even though it is whole.
    if (!e.is_integer() || e.integer_ < 0 || e.integer_ > 255) return false;
  }
  return true;
}

std::string value::to_bytes() const {
  std::string out;
  out.reserve(list_.size());
  for (const value& e : list_) {
    // A real that has no whole form counts as 0 rather than being cast, which would be
    // undefined.
    double r = e.as_number();
    long long code =
        e.is_integer()
            ? e.integer_
            : (std::isfinite(r) && std::fabs(r) < 9.0e18 ? static_cast<long long>(r) : 0);
    // Masking keeps the low byte, so -1 gives 255 and 256 gives 0.
    out.push_back(static_cast<char>(code & 0xFF));
  }
  return out;
}

namespace {
int compare_numbers(const value& a, const value& b) {
  if (a.is_integer() && b.is_integer()) {
    return a.as_integer() < b.as_integer() ? -1 : (a.as_integer() > b.as_integer() ? 1 : 0);
  }
  double x = a.as_number(), y = b.as_number();
  return x < y ? -1 : (x > y ? 1 : 0);
}
}  // namespace

int compare(const value& a, const value& b) {
  // A mixed integer and real pair is compared as doubles, so 3 equals 3.0.
  if (a.is_number()) return b.is_number() ? compare_numbers(a, b) : -1;
  if (b.is_number()) return 1;
  const auto& x = a.elements();
  const auto& y = b.elements();
  size_t n = x.size() < y.size() ? x.size() : y.size();
  for (size_t i = 0; i < n; ++i) {
    int c = compare(x[i], y[i]);
    if (c != 0) return c;
  }
  // When one list is a prefix of the other, the shorter comes first, so {1,2} sorts before
  // {1,2,0}.
  return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
}

std::string debug_string(const value& v) {
  if (v.is_integer()) return std::to_string(v.as_integer());
  if (v.is_real()) {
    char buf[40];
    // The 17 significant digits distinguish any two doubles, and the suffix keeps 3.0 apart from
    // the integer 3.
    std::snprintf(buf, sizeof buf, "%.17g(real)", v.as_real());
    return buf;
  }
  std::string out = "{";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ",";
    out += debug_string(v[i]);
  }
  return out + "}";
}

}  // namespace crateroo
