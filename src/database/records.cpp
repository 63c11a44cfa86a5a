// Records of the current table: binary search over the positions held in memory,
// insertion in key order, and reading a value by record number.
#include <algorithm>
#include <cmath>

#include "database/database.h"
#include "runtime/runtime.h"

namespace crateroo::database {

value Engine::read_key_at(int64_t position) {
  require_database();
  return decode_at(position + 4);
}

int Engine::search_key(const value& key) {
  if (current_file_ == -1 || current_table_header_ == -1) {
    raise_database_error("no table selected");
  }
  int lo = 1;
  int hi = static_cast<int>(record_pointer_cache_.size());
  int mid = 1;
  int d = 0;
  while (lo <= hi) {
    mid = (lo + hi) / 2;
    // A key before this one leaves nothing to search when mid is lo, one after it when
    // mid is hi.
    d = compare_key_at(key, static_cast<int64_t>(record_pointer_cache_[mid - 1]) + 4,
                       {mid == lo, mid == hi});
    if (d < 0) {
      hi = mid - 1;
    } else if (d > 0) {
      lo = mid + 1;
    } else {
      return mid;
    }
  }
  return d > 0 ? -(mid + 1) : -mid;
}

namespace {
// floor(sqrt(x)) for x >= 0, exact: the largest whole number whose square is at most x.
int64_t whole_square_root(double x) {
  auto r = static_cast<int64_t>(std::sqrt(x));
  while (static_cast<double>(r + 1) * static_cast<double>(r + 1) <= x) ++r;
  while (r > 0 && static_cast<double>(r) * static_cast<double>(r) > x) --r;
  return r;
}
}  // namespace

int Engine::add_record(const value& key, const value& data) {
  return add_encoded_record(key, encode_object(data));
}

int Engine::add_encoded_record(const value& key, std::string_view encoded_value) {
  int p = search_key(key);
  if (p > 0) return RESULT_EXISTS;
  // Reading refuses a key or a value beyond its limits as damage, and with it the whole
  // table and every later write into the file: such a record is refused here instead.
  std::string encoded_key = encode_object(key);
  if (!readable_encoding(encoded_key) || !readable_encoding(encoded_value)) return RESULT_FAILED;
  if (!ready_to_write(true)) return RESULT_FAILED;
  int64_t k = -static_cast<int64_t>(p);

  int64_t value_block = allocate_space(static_cast<int64_t>(encoded_value.size()));
  write_bytes(encoded_value);
  int64_t record = allocate_space(4 + static_cast<int64_t>(encoded_key.size()));
  write_uint32(value_block);
  write_bytes(encoded_key);

  const int64_t header = current_table_header_;
  seek_or_fail(header + 4);
  int64_t record_count = read_uint32();
  int64_t block_count = read_uint32();
  seek_or_fail(header + 4);
  write_uint32(record_count + 1);
  const int64_t total = record_count + 1;

  record_pointer_cache_.insert(record_pointer_cache_.begin() + (k - 1),
                               static_cast<uint32_t>(record));

  // The block that takes the record: the first whose records reach record k - 1. A
  // record just past the end of a block goes to that block's end.
  seek_or_fail(header + 12);
  int64_t index = read_uint32();
  // The index is read as one run and taken apart here; a byte the file does not hold
  // counts as 255, as a 4-byte read at the end of the file gives.
  std::string entries = read_run(index, 8 * block_count);
  auto entry_number = [&entries](int64_t at) {
    uint32_t x = 0;
    for (int b = 3; b >= 0; --b) {
      size_t i = static_cast<size_t>(at + b);
      x = (x << 8) | (i < entries.size() ? static_cast<unsigned char>(entries[i]) : 0xFFu);
    }
    return static_cast<int64_t>(x);
  };
  int64_t r = 0, q = 0, block = 0, entry = index;
  for (int64_t e = 0; e < block_count; ++e) {
    entry = index + 8 * e;
    q = entry_number(8 * e);
    block = entry_number(8 * e + 4);
    r += q;
    if (r + 1 >= k) break;
  }
  int64_t slot = k - (r - q);

  std::string positions;
  positions.reserve(static_cast<size_t>(4 * (r + 2 - k)));
  for (int64_t i = k; i <= r + 1; ++i) {
    uint32_t x = record_pointer_cache_[i - 1];
    for (int b = 0; b < 4; ++b) positions.push_back(static_cast<char>((x >> (8 * b)) & 0xFF));
  }
  seek_or_fail(block + 4 * (slot - 1));
  write_bytes(positions);
  q += 1;
  seek_or_fail(entry);
  write_uint32(q);

  seek_or_fail(block - 4);
  int64_t block_size = read_uint32();
  if (4 * q <= block_size - 8) return RESULT_OK;

  // Split: the last m positions move to a new block sized by the table's record count.
  int64_t root = whole_square_root(1.5 * static_cast<double>(total));
  int64_t new_size = 8 * (root + 20);
  int64_t m = std::min(root + 20, q / 2);
  std::string moved = read_run(block + 4 * (q - m), 4 * m);
  int64_t new_block = allocate_space(new_size);
  write_bytes(moved);
  write_bytes(std::string(static_cast<size_t>(new_size - 4 * m), '\0'));
  seek_or_fail(entry);
  write_uint32(q - m);
  std::string later = read_run(entry + 8, index + 8 * block_count - (entry + 8));
  seek_or_fail(entry + 8);
  write_uint32(m);
  write_uint32(new_block);
  write_bytes(later);
  block_count += 1;
  seek_or_fail(header + 8);
  write_uint32(block_count);

  seek_or_fail(index - 4);
  int64_t usable = static_cast<int64_t>(read_uint32()) - 4;
  if (8 * block_count > usable - 8) {
    // The block index grows by half.
    std::string entries = read_run(index, 8 * block_count);
    int64_t grown_size = 3 * usable / 2;
    int64_t grown = allocate_space(grown_size);
    write_bytes(entries);
    write_bytes(
        std::string(static_cast<size_t>(std::max<int64_t>(0, grown_size - 8 * block_count)), '\0'));
    release_space(index);
    seek_or_fail(header + 12);
    write_uint32(grown);
  }
  return RESULT_OK;
}

int64_t Engine::record_value_position(double record_number) {
  double n = std::trunc(record_number);
  if (current_file_ == -1 || current_table_header_ == -1) {
    raise_database_error("no table selected");
  }
  if (!(n >= 1 && n <= static_cast<double>(record_pointer_cache_.size()))) {
    raise_database_error("bad record number");
  }
  seek_or_fail(record_pointer_cache_[static_cast<size_t>(n) - 1]);
  return read_uint32();
}

value Engine::read_record_value(double record_number) {
  return decode_at(record_value_position(record_number));
}

std::string Engine::read_record_bytes(double record_number) {
  const int64_t position = record_value_position(record_number);
  if (!scan_at(position)) raise_database_error("damaged value");
  return read_run(position, rt::where(current_file_) - position);
}

bool Engine::record_value_is(double record_number, std::string_view encoded_value) {
  const int64_t position = record_value_position(record_number);
  if (position + static_cast<int64_t>(encoded_value.size()) > file_length_) return false;
  seek_or_fail(position);
  // A run at a time, so that a long value is never held twice.
  constexpr size_t kRun = 64 * 1024;
  for (size_t done = 0; done < encoded_value.size();) {
    const std::string run =
        rt::read_bytes(current_file_, std::min(kRun, encoded_value.size() - done));
    if (run.empty() || encoded_value.substr(done, run.size()) != run) return false;
    done += run.size();
  }
  return true;
}

}  // namespace crateroo::database
