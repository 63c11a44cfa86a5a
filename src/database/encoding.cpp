// The byte form of values: small integers in one byte, larger ones in three to five,
// reals in five or nine, lists as a count and their elements.
#include <algorithm>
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

}  // namespace

void encode_list_head(size_t n, std::string& out) {
  if (n <= 255) {
    out.push_back(static_cast<char>(TAG_SHORT_LIST));
    out.push_back(static_cast<char>(n));
  } else {
    out.push_back(static_cast<char>(TAG_LONG_LIST));
    put_le(out, n, 4);
  }
}

void encode_integer_list(std::span<const int> numbers, std::string& out) {
  encode_list_head(numbers.size(), out);
  size_t i = 0;
  while (i < numbers.size()) {
    // A run of small integers, one byte each, is written in one go.
    size_t end = i;
    while (end < numbers.size() && numbers[end] >= -9 && numbers[end] <= 239) ++end;
    size_t at = out.size();
    out.resize(at + (end - i));
    for (; i < end; ++i) out[at++] = static_cast<char>(numbers[i] + 9);
    if (i < numbers.size()) encode_integer(numbers[i++], out);
  }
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
    encode_list_head(x.size(), out);
    for (const value& element : x.elements()) encode_into(element, out);
  }
}

std::string encode_object(const value& x) {
  std::string out;
  encode_into(x, out);
  return out;
}

namespace {

// The 4-byte number that starts at b, least significant byte first.
uint32_t le32(const unsigned char* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

}  // namespace

bool encoded_reader::list(size_t& n) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes_.data()) + at_;
  const size_t rest = bytes_.size() - at_;
  if (rest >= 2 && b[0] == TAG_SHORT_LIST) {
    n = b[1];
    at_ += 2;
    return true;
  }
  if (rest >= 5 && b[0] == TAG_LONG_LIST) {
    n = le32(b + 1);
    at_ += 5;
    return true;
  }
  return false;
}

bool encoded_reader::wider_number(double& x) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes_.data()) + at_;
  const size_t rest = bytes_.size() - at_;
  if (rest == 0) return false;
  size_t used = 0;
  switch (b[0]) {
    case TAG_TWO_BYTE_INT:
      if (rest < 3) return false;
      x = b[1] + 256 * b[2] + static_cast<int>(MIN_TWO_BYTE_INT);
      used = 3;
      break;
    case TAG_THREE_BYTE_INT:
      if (rest < 4) return false;
      x = b[1] + 256 * b[2] + 65536 * b[3] + static_cast<int>(MIN_THREE_BYTE_INT);
      used = 4;
      break;
    case TAG_FOUR_BYTE_INT:
      if (rest < 5) return false;
      x = static_cast<double>(static_cast<int64_t>(le32(b + 1)) + MIN_FOUR_BYTE_INT);
      used = 5;
      break;
    case TAG_FLOAT32: {
      if (rest < 5) return false;
      const uint32_t bits = le32(b + 1);
      float f;
      std::memcpy(&f, &bits, 4);
      x = static_cast<double>(f);
      used = 5;
      break;
    }
    case TAG_FLOAT64: {
      if (rest < 9) return false;
      const uint64_t bits = le32(b + 1) | static_cast<uint64_t>(le32(b + 5)) << 32;
      std::memcpy(&x, &bits, 8);
      used = 9;
      break;
    }
    default:
      return false;  // a list
  }
  at_ += used;
  return true;
}

bool encoded_reader::whole_numbers(int lo, int hi, std::span<int> out) {
  const size_t start = at_;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes_.data());
  for (int& x : out) {
    // A one-byte integer is taken without going through a double: a large game's load
    // is millions of them, and the round trip makes it half as slow again.
    if (at_ < bytes_.size() && b[at_] < TAG_TWO_BYTE_INT) {
      x = b[at_] - 9;
      if (x >= lo && x <= hi) {
        ++at_;
        continue;
      }
    } else {
      double d;
      if (number(d) && d >= lo && d <= hi && d == static_cast<int>(d)) {
        x = static_cast<int>(d);
        continue;
      }
    }
    at_ = start;
    return false;
  }
  return true;
}

bool readable_encoding(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t end = bytes.size();
  size_t at = 0;
  // Elements still to come in each list the walk is inside of, innermost last; a list at
  // depth MAX_NESTING is where the decoder stops, so no more are ever held.
  uint32_t left[MAX_NESTING];
  int depth = 0;
  for (;;) {
    if (at == end) return false;
    const int t = b[at++];
    if (t >= TAG_SHORT_LIST) {
      const size_t count_width = t == TAG_SHORT_LIST ? 1 : 4;
      if (end - at < count_width || depth == MAX_NESTING) return false;
      left[depth++] = t == TAG_SHORT_LIST ? b[at] : le32(b + at);
      at += count_width;
    } else if (t >= TAG_TWO_BYTE_INT) {
      constexpr size_t kWidth[] = {2, 3, 4, 4, 8};  // after tags 249 to 253
      const size_t width = kWidth[t - TAG_TWO_BYTE_INT];
      if (end - at < width) return false;
      at += width;
    }
    // On to the next element of the innermost list that has one. A run of small integers,
    // most of what a record holds, is passed over as it lies.
    while (depth > 0) {
      uint32_t& n = left[depth - 1];
      while (n > 0 && at < end && b[at] < TAG_TWO_BYTE_INT) {
        ++at;
        --n;
      }
      if (n > 0) break;
      --depth;
    }
    if (depth == 0) return at == end;
    --left[depth - 1];
  }
}

namespace {
// Runs of the file a decode fetches: small at first, for the keys a search reads, and
// larger for long values.
constexpr int64_t FIRST_RUN = 256;
constexpr int64_t LONGEST_RUN = 64 * 1024;
}  // namespace

// The bytes of the current file from a position on, as a decode takes them, fetched a run
// at a time: one call into the file layer for every byte was most of what reading a long
// value cost. Nothing past `end` is fetched, and put_file_back leaves the file just after
// the last byte taken, where reading byte by byte would have left it.
//
// The budget: what a decode may still read is the bytes left before the end of the file,
// less one byte for each element that an enclosing list has yet to read. Every element
// takes at least one byte, so no list may claim more elements than that; this keeps what
// a damaged count can make us allocate within the size of the file.
struct Engine::Reader {
  Reader(int file, int64_t from, int64_t end)
      : file(file), position(from), end(end), left(end - from) {}

  // One byte 0..255, or -1 where the file ends. The budget is the caller's.
  int take() {
    if (at == run.size() && !fetch()) return -1;
    ++position;
    return static_cast<unsigned char>(run[at++]);
  }
  // The bytes fetched and not yet taken.
  const unsigned char* ready() const {
    return reinterpret_cast<const unsigned char*>(run.data()) + at;
  }
  size_t ready_count() const { return run.size() - at; }
  void pass(size_t n) {
    at += n;
    position += static_cast<int64_t>(n);
  }
  void put_file_back() { rt::seek(file, position); }

  int file;
  int64_t position;
  int64_t end;
  int64_t left;
  int64_t owed = 0;

 private:
  bool fetch() {
    const int64_t wanted = std::min(next_run, end - position);
    if (wanted <= 0) return false;
    run = rt::read_bytes(file, static_cast<size_t>(wanted));
    at = 0;
    next_run = std::min(2 * next_run, LONGEST_RUN);
    return !run.empty();
  }

  std::string run;
  size_t at = 0;
  int64_t next_run = FIRST_RUN;
};

void Engine::damaged_value(Reader& in) {
  in.put_file_back();
  raise_database_error("damaged value");
}

int Engine::next_byte(Reader& in) {
  if (in.left - in.owed <= 0) damaged_value(in);
  --in.left;
  int b = in.take();
  if (b < 0) damaged_value(in);
  return b;
}

// Four bytes, least significant first; a byte the file does not hold counts as 255, as
// read_uint32 gives it.
uint32_t Engine::next_uint32(Reader& in) {
  uint32_t x = 0;
  for (int i = 0; i < 4; ++i) x |= static_cast<uint32_t>(in.take() & 0xFF) << (8 * i);
  return x;
}

int64_t Engine::list_count(int tag, Reader& in) {
  if (tag == TAG_SHORT_LIST) return next_byte(in);
  if (in.left - in.owed < 4) damaged_value(in);
  in.left -= 4;
  return next_uint32(in);
}

value Engine::decode_within(int first, Reader& in, int depth) {
  if (first == 0) {
    int t = next_byte(in);
    if (t < TAG_TWO_BYTE_INT) return value(t - 9);
    first = t;
  }
  int64_t n = 0;
  switch (first) {
    case TAG_TWO_BYTE_INT: {
      int b1 = next_byte(in);
      int b2 = next_byte(in);
      return value(static_cast<int>(b1 + 256 * b2 + MIN_TWO_BYTE_INT));
    }
    case TAG_THREE_BYTE_INT: {
      int b1 = next_byte(in);
      int b2 = next_byte(in);
      int b3 = next_byte(in);
      return value(static_cast<int>(b1 + 256 * b2 + 65536 * b3 + MIN_THREE_BYTE_INT));
    }
    case TAG_FOUR_BYTE_INT: {
      if (in.left - in.owed < 4) damaged_value(in);
      in.left -= 4;
      return value(static_cast<double>(static_cast<int64_t>(next_uint32(in)) + MIN_FOUR_BYTE_INT));
    }
    case TAG_FLOAT32: {
      uint32_t bits = 0;
      for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(next_byte(in)) << (8 * i);
      float f;
      std::memcpy(&f, &bits, 4);
      return value(static_cast<double>(f));
    }
    case TAG_FLOAT64: {
      uint64_t bits = 0;
      for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(next_byte(in)) << (8 * i);
      double d;
      std::memcpy(&d, &bits, 8);
      return value(d);
    }
    case TAG_SHORT_LIST:
    case TAG_LONG_LIST:
      n = list_count(first, in);
      break;
    default:
      // Only our own list decoding passes a tag; anything else is a caller's mistake.
      damaged_value(in);
  }
  if (depth >= MAX_NESTING || n > in.left - in.owed) damaged_value(in);
  std::vector<value> elements;
  elements.reserve(static_cast<size_t>(n));
  // The elements after the one being read are owed a byte each.
  in.owed += n;
  for (int64_t i = 0; i < n; ++i) {
    --in.owed;
    int t = next_byte(in);
    if (t < TAG_TWO_BYTE_INT) {
      elements.emplace_back(t - 9);
    } else {
      elements.push_back(decode_within(t, in, depth + 1));
    }
  }
  return value(std::move(elements));
}

value Engine::decode_object(int first) {
  Reader in(current_file_, rt::where(current_file_), file_length_);
  value v = decode_within(first, in, 0);
  in.put_file_back();
  return v;
}

value Engine::decode_at(int64_t position) {
  seek_or_fail(position);
  return decode_object(0);
}

// Walks the stored key beside the caller's, element by element, and stops at the first
// difference: a search then costs no more than the bytes it reads, however long the keys
// it passes, and nothing of a stored key is built but one number at a time. Only the probe
// that ends a search reads on to the end of its key, so that the file is left where
// reading that key would have left it.
int Engine::compare_key_at(const value& key, int64_t position, last_probe last) {
  seek_or_fail(position);
  Reader in(current_file_, position, file_length_);
  // The lists the two keys are both inside of: the caller's, where it has got to in it,
  // and how many stored elements are left.
  struct level {
    const value* list;
    size_t next;
    int64_t stored_left;
  };
  std::vector<level> inside;
  // The result, after the rest of the stored key when it ends the search: what is left of
  // a number whose tag was read (its tag, else 0), then of every list around it.
  const auto result = [&](int c, int number_tag = 0) {
    if (c == 0 || (c < 0 && last.if_before) || (c > 0 && last.if_after)) {
      if (number_tag >= TAG_TWO_BYTE_INT && !scan_within(number_tag, in, 0)) damaged_value(in);
      for (size_t depth = inside.size(); depth-- > 0;) {
        for (int64_t i = 0; i < inside[depth].stored_left; ++i) {
          const int t = next_byte(in);
          if (t >= TAG_TWO_BYTE_INT && !scan_within(t, in, static_cast<int>(depth) + 1)) {
            damaged_value(in);
          }
        }
      }
      in.put_file_back();
    }
    return c;
  };
  const value* a = &key;
  for (;;) {
    const int t = next_byte(in);
    if (t < TAG_SHORT_LIST) {
      // Numbers compare as values do, an integer and a real of the same value alike.
      if (a->is_list()) return result(1, t);
      const int c = compare(*a, t < TAG_TWO_BYTE_INT ? value(t - 9) : decode_within(t, in, 0));
      if (c != 0) return result(c);
    } else {
      const int64_t n = list_count(t, in);
      inside.push_back({a, 0, n});
      if (a->is_number()) return result(-1);
    }
    // The next pair of elements; a list that ends first is a prefix and comes first.
    for (;;) {
      if (inside.empty()) return result(0);
      level& l = inside.back();
      const bool key_ends = l.next == l.list->size();
      const bool stored_ends = l.stored_left == 0;
      if (key_ends || stored_ends) {
        if (!key_ends) return result(1);
        if (!stored_ends) return result(-1);
        inside.pop_back();
        continue;
      }
      a = &(*l.list)[l.next++];
      --l.stored_left;
      break;
    }
  }
}

}  // namespace crateroo::database

namespace crateroo::database {

// Walks one encoded value by the decoder's own rules without building it; false where
// the decoder would report a damaged value.
bool Engine::scan_within(int first, Reader& in, int depth) {
  auto take = [&in](int64_t k) {
    if (in.left - in.owed < k) return false;
    in.left -= k;
    return true;
  };
  auto skip = [&](int64_t k) {
    if (!take(k)) return false;
    for (int64_t i = 0; i < k; ++i) {
      if (in.take() < 0) return false;
    }
    return true;
  };
  if (first == 0) {
    if (!take(1)) return false;
    int t = in.take();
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
      n = in.take();
      if (n < 0) return false;
      break;
    case TAG_LONG_LIST:
      if (!take(4)) return false;
      n = next_uint32(in);
      break;
    default:
      return false;
  }
  if (depth >= MAX_NESTING || n > in.left - in.owed) return false;
  in.owed += n;
  for (int64_t i = 0; i < n;) {
    // Small integers, most of what a saved game holds, are passed over as they lie in the
    // run. Each takes its one byte and the byte it was owed, and before each element the
    // budget still holds every element owed, so none of them can fail its check.
    const size_t most = static_cast<size_t>(std::min<int64_t>(n - i, in.ready_count()));
    const unsigned char* ready = in.ready();
    size_t small = 0;
    while (small < most && ready[small] < TAG_TWO_BYTE_INT) ++small;
    if (small > 0) {
      in.pass(small);
      in.left -= static_cast<int64_t>(small);
      in.owed -= static_cast<int64_t>(small);
      i += static_cast<int64_t>(small);
      continue;
    }
    --in.owed;
    if (!take(1)) return false;
    int t = in.take();
    if (t < 0) return false;
    if (t >= TAG_TWO_BYTE_INT && !scan_within(t, in, depth + 1)) return false;
    ++i;
  }
  return true;
}

bool Engine::scan_at(int64_t position) {
  if (position < 0 || position >= file_length_) return false;
  seek_or_fail(position);
  Reader in(current_file_, position, file_length_);
  const bool sound = scan_within(0, in, 0);
  in.put_file_back();
  return sound;
}

}  // namespace crateroo::database
