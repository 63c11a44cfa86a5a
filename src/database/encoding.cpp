// The byte form of values: small integers in one byte, larger ones in three to five,
// reals in five or nine, lists as a count and their elements.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "database/database.h"
#include "runtime/runtime.h"

namespace crateroo::database {

namespace {

void put_le(std::string& out, uint64_t bits, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

void encode_integer(int64_t x, std::string& out) {
  if (x >= -9 && x <= 239) {
    out.push_back(static_cast<char>(x + 9));
  } else if (x >= MIN_TWO_BYTE_INT && x <= -MIN_TWO_BYTE_INT - 1) {
    out.push_back(static_cast<char>(TAG_TWO_BYTE_INT));
    put_le(out, static_cast<uint64_t>(x - MIN_TWO_BYTE_INT), 2);
  } else if (x >= MIN_THREE_BYTE_INT && x <= -MIN_THREE_BYTE_INT - 1) {
    out.push_back(static_cast<char>(TAG_THREE_BYTE_INT));
    put_le(out, static_cast<uint64_t>(x - MIN_THREE_BYTE_INT), 3);
  } else {
    out.push_back(static_cast<char>(TAG_FOUR_BYTE_INT));
    put_le(out, static_cast<uint64_t>(x - MIN_FOUR_BYTE_INT), 4);
  }
}

void encode_real(double x, std::string& out) {
  // Converting a finite double beyond the float range is undefined, and such a number
  // cannot survive the trip through binary32 anyway.
  bool fits_float = !(std::isfinite(x) && std::fabs(x) > FLT_MAX);
  if (fits_float) {
    float f = static_cast<float>(x);
    if (static_cast<double>(f) == x) {
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      out.push_back(static_cast<char>(TAG_FLOAT32));
      put_le(out, bits, 4);
      return;
    }
  }
  uint64_t bits;
  std::memcpy(&bits, &x, 8);
  out.push_back(static_cast<char>(TAG_FLOAT64));
  put_le(out, bits, 8);
}

void encode_into(const value& x, std::string& out) {
  if (x.is_integer()) {
    encode_integer(x.as_integer(), out);
  } else if (x.is_real()) {
    double r = x.as_real();
    if (value::fits_integer(r)) {
      encode_integer(static_cast<int64_t>(r), out);
    } else {
      encode_real(r, out);
    }
  } else {
    size_t n = x.size();
    if (n <= 255) {
      out.push_back(static_cast<char>(TAG_SHORT_LIST));
      out.push_back(static_cast<char>(n));
    } else {
      out.push_back(static_cast<char>(TAG_LONG_LIST));
      put_le(out, n, 4);
    }
    for (const value& element : x.elements()) encode_into(element, out);
  }
}

}  // namespace

std::string encode_object(const value& x) {
  std::string out;
  encode_into(x, out);
  return out;
}

// What a decode may still read: the bytes left before the end of the file, less one
// byte for each element that an enclosing list has yet to read. Every element takes at
// least one byte, so no list may claim more elements than that; this keeps what a
// damaged count can make us allocate within the size of the file.
struct Engine::Budget {
  int64_t left;
  int64_t owed = 0;
};

int Engine::next_byte(Budget& budget) {
  if (budget.left - budget.owed <= 0) raise_database_error("damaged value");
  --budget.left;
  int b = rt::read_byte(current_file_);
  if (b < 0) raise_database_error("damaged value");
  return b;
}

value Engine::decode_within(int first, Budget& budget, int depth) {
  if (first == 0) {
    int t = next_byte(budget);
    if (t < TAG_TWO_BYTE_INT) return value(t - 9);
    first = t;
  }
  int64_t n = 0;
  switch (first) {
    case TAG_TWO_BYTE_INT: {
      int b1 = next_byte(budget);
      int b2 = next_byte(budget);
      return value(static_cast<int>(b1 + 256 * b2 + MIN_TWO_BYTE_INT));
    }
    case TAG_THREE_BYTE_INT: {
      int b1 = next_byte(budget);
      int b2 = next_byte(budget);
      int b3 = next_byte(budget);
      return value(static_cast<int>(b1 + 256 * b2 + 65536 * b3 + MIN_THREE_BYTE_INT));
    }
    case TAG_FOUR_BYTE_INT: {
      if (budget.left - budget.owed < 4) raise_database_error("damaged value");
      budget.left -= 4;
      return value(static_cast<double>(static_cast<int64_t>(read_uint32()) + MIN_FOUR_BYTE_INT));
    }
    case TAG_FLOAT32: {
      uint32_t bits = 0;
      for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(next_byte(budget)) << (8 * i);
      float f;
      std::memcpy(&f, &bits, 4);
      return value(static_cast<double>(f));
    }
    case TAG_FLOAT64: {
      uint64_t bits = 0;
      for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(next_byte(budget)) << (8 * i);
      double d;
      std::memcpy(&d, &bits, 8);
      return value(d);
    }
    case TAG_SHORT_LIST:
      n = next_byte(budget);
      break;
    case TAG_LONG_LIST:
      if (budget.left - budget.owed < 4) raise_database_error("damaged value");
      budget.left -= 4;
      n = read_uint32();
      break;
    default:
      // Only our own list decoding passes a tag; anything else is a caller's mistake.
      raise_database_error("damaged value");
  }
  if (depth >= MAX_NESTING || n > budget.left - budget.owed) raise_database_error("damaged value");
  std::vector<value> elements;
  elements.reserve(static_cast<size_t>(n));
  // The elements after the one being read are owed a byte each.
  budget.owed += n;
  for (int64_t i = 0; i < n; ++i) {
    --budget.owed;
    int t = next_byte(budget);
    if (t < TAG_TWO_BYTE_INT) {
      elements.emplace_back(t - 9);
    } else {
      elements.push_back(decode_within(t, budget, depth + 1));
    }
  }
  return value(std::move(elements));
}

value Engine::decode_object(int first) {
  Budget budget{file_length_ - rt::where(current_file_)};
  return decode_within(first, budget, 0);
}

value Engine::decode_at(int64_t position) {
  seek_or_fail(position);
  Budget budget{file_length_ - position};
  return decode_within(0, budget, 0);
}

}  // namespace crateroo::database

namespace crateroo::database {

// Walks one encoded value by the decoder's own rules without building it; false where
// the decoder would report a damaged value.
bool Engine::scan_within(int first, Budget& budget, int depth) {
  auto take = [&budget](int64_t k) {
    if (budget.left - budget.owed < k) return false;
    budget.left -= k;
    return true;
  };
  auto skip = [&](int64_t k) {
    return take(k) &&
           rt::read_bytes(current_file_, static_cast<size_t>(k)).size() == static_cast<size_t>(k);
  };
  if (first == 0) {
    if (!take(1)) return false;
    int t = rt::read_byte(current_file_);
    if (t < 0) return false;
    if (t < TAG_TWO_BYTE_INT) return true;
    first = t;
  }
  int64_t n = 0;
  switch (first) {
    case TAG_TWO_BYTE_INT:
      return skip(2);
    case TAG_THREE_BYTE_INT:
      return skip(3);
    case TAG_FOUR_BYTE_INT:
    case TAG_FLOAT32:
      return skip(4);
    case TAG_FLOAT64:
      return skip(8);
    case TAG_SHORT_LIST:
      if (!take(1)) return false;
      n = rt::read_byte(current_file_);
      if (n < 0) return false;
      break;
    case TAG_LONG_LIST:
      if (!take(4)) return false;
      n = read_uint32();
      break;
    default:
      return false;
  }
  if (depth >= MAX_NESTING || n > budget.left - budget.owed) return false;
  budget.owed += n;
  for (int64_t i = 0; i < n; ++i) {
    --budget.owed;
    if (!take(1)) return false;
    int t = rt::read_byte(current_file_);
    if (t < 0) return false;
    if (t >= TAG_TWO_BYTE_INT && !scan_within(t, budget, depth + 1)) return false;
  }
  return true;
}

bool Engine::scan_at(int64_t position) {
  if (position < 0 || position >= file_length_) return false;
  seek_or_fail(position);
  Budget budget{file_length_ - position};
  return scan_within(0, budget, 0);
}

}  // namespace crateroo::database
