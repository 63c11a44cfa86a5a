// The one data type that moves between the game, the notation reader and the
// database: a 31-bit integer, a double, or a list of values. A text is a list
// of character codes 0..255.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace crateroo {

class value {
 public:
  static constexpr int32_t INTEGER_MIN = -1073741824;
  static constexpr int32_t INTEGER_MAX = 1073741823;

  enum class kind : uint8_t { integer, real, list };

  value() = default;  // the integer 0
  value(int i) : kind_(kind::integer), integer_(i) {}
  value(double r) : kind_(kind::real), real_(r) {}
  value(std::initializer_list<value> elements) : kind_(kind::list), list_(elements) {}
  explicit value(std::vector<value> elements) : kind_(kind::list), list_(std::move(elements)) {}

  // A whole double inside the integer range becomes an integer; anything else stays a real.
  static value number(double d);
  // True when d is whole and inside the integer range.
  static bool fits_integer(double d);
  static value empty_list() { return value(std::vector<value>{}); }
  // Each byte becomes one character code 0..255.
  static value text(std::string_view bytes);

  kind type() const { return kind_; }
  bool is_integer() const { return kind_ == kind::integer; }
  bool is_real() const { return kind_ == kind::real; }
  bool is_number() const { return kind_ != kind::list; }
  bool is_list() const { return kind_ == kind::list; }
  // A list whose elements are all integers 0..255.
  bool is_text() const;

  int32_t as_integer() const { return integer_; }
  double as_real() const { return real_; }
  // The number as a double, for integers and reals alike.
  double as_number() const { return kind_ == kind::integer ? integer_ : real_; }

  const std::vector<value>& elements() const { return list_; }
  std::vector<value>& elements() { return list_; }
  size_t size() const { return list_.size(); }
  // 0-based element access; callers translate the 1-based positions of the game.
  const value& operator[](size_t i) const { return list_[i]; }
  value& operator[](size_t i) { return list_[i]; }
  void push_back(value v) { list_.push_back(std::move(v)); }

  // The bytes of a text; elements are taken modulo 256.
  std::string to_bytes() const;

 private:
  kind kind_ = kind::integer;
  int32_t integer_ = 0;
  double real_ = 0.0;
  std::vector<value> list_;
};

// Value order: numbers before lists, numbers by value (3 equals 3.0), lists element
// by element with a prefix first. Returns -1, 0 or 1.
int compare(const value& a, const value& b);

inline bool operator==(const value& a, const value& b) { return compare(a, b) == 0; }
inline bool operator<(const value& a, const value& b) { return compare(a, b) < 0; }

// Debug form for test failure messages.
std::string debug_string(const value& v);
inline void PrintTo(const value& v, std::ostream* os);

}  // namespace crateroo

#include <ostream>
inline void crateroo::PrintTo(const value& v, std::ostream* os) { *os << debug_string(v); }
