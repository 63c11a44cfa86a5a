// Tables: finding one by name, making one current (which loads the positions of its
// records into memory), and adding one.
#include <algorithm>

#include "database/database.h"
#include "runtime/runtime.h"

namespace crateroo::database {

namespace {
constexpr int64_t TABLE_LIST_AT = 3;
// The first block's contents start after the 15-byte file header and its size word.
constexpr int64_t FIRST_BLOCK_POSITION = 19;
constexpr int64_t HEADER_SIZE = 16;
// Contents of the list of a new file. The list only ever moves to a larger block; a
// smaller one could move to a block without room for the header that made it move.
constexpr int64_t FIRST_TABLE_LIST_CONTENTS = 84;
}  // namespace

void Engine::require_database() {
  // With no database open there is nothing a table could be selected in.
  if (current_file_ == -1) raise_database_error("no table selected");
}

bool Engine::within_file(int64_t position, int64_t width) const {
  return position >= FIRST_BLOCK_POSITION && width >= 0 && position + width <= file_length_;
}

int64_t Engine::locate_table_header(std::string_view name) {
  require_database();
  seek_or_fail(TABLE_LIST_AT);
  int64_t list = read_uint32();
  seek_or_fail(list);
  int64_t count = read_uint32();
  for (int64_t i = 0; i < count; ++i) {
    int64_t header = list + 4 + HEADER_SIZE * i;
    seek_or_fail(header);
    int64_t name_position = read_uint32();
    seek_or_fail(name_position);
    if (read_zstring() == name) return header;
  }
  return -1;
}

// The name search of make_table_current. A file may be damaged anywhere, so before it
// follows a position or reads a name it makes sure the file holds it; false refuses.
bool Engine::find_table_checked(std::string_view name, int64_t& header, std::vector<Extent>* used,
                                std::vector<std::string>* names, std::vector<int64_t>* headers) {
  file_length_ = measure_file_length();
  header = -1;
  if (file_length_ < FIRST_BLOCK_POSITION) return false;
  seek_or_fail(TABLE_LIST_AT);
  int64_t list = read_uint32();
  if (!within_file(list, 4)) return false;
  seek_or_fail(list);
  int64_t count = read_uint32();
  if (!within_file(list + 4, HEADER_SIZE * count)) return false;
  // A write adds a header only where the list has room for it.
  if (used &&
      !block_checked(list, std::max(FIRST_TABLE_LIST_CONTENTS, 4 + HEADER_SIZE * count), *used)) {
    return false;
  }
  for (int64_t i = 0; i < count; ++i) {
    int64_t at = list + 4 + HEADER_SIZE * i;
    seek_or_fail(at);
    int64_t name_position = read_uint32();
    if (!within_file(name_position, 1)) return false;
    // The name's 0 byte must come before the end of the file.
    std::string stored;
    seek_or_fail(name_position);
    for (;;) {
      std::string chunk = rt::read_bytes(current_file_, 64);
      size_t zero = chunk.find('\0');
      if (zero != std::string::npos) {
        stored.append(chunk, 0, zero);
        break;
      }
      if (chunk.size() < 64) return false;
      stored += chunk;
    }
    if (names) names->push_back(stored);
    if (headers) headers->push_back(at);
    // Adding a table reads every name, and no block it makes may cover one.
    if (used && !block_checked(name_position, static_cast<int64_t>(stored.size()) + 1, *used)) {
      return false;
    }
    // Only a plain search stops at its table; the others must see every name.
    if (!used && !names && !headers && stored == name) {
      header = at;
      return true;
    }
  }
  return true;
}

// Reads the table's record positions, refusing a table whose counts or positions the
// file cannot hold, or whose keys and values run past its end or nest too deep. What
// passes here can be searched and read without a report. With used given, every block
// of the table must also hold what it already holds, and with for_insert what an insert
// writes into it, so that a block made beside it cannot change a key or a value.
bool Engine::load_checked_table(int64_t header, std::deque<uint32_t>& cache,
                                std::vector<Extent>* used, bool for_insert) {
  const int64_t room = for_insert ? 1 : 0;
  seek_or_fail(header + 4);
  int64_t record_count = read_uint32();
  int64_t block_count = read_uint32();
  int64_t index = read_uint32();
  if (block_count < 1 || !within_file(index, 8 * block_count)) return false;
  if (4 * record_count > file_length_) return false;
  std::string entries = read_run(index, 8 * block_count);
  int64_t sum = 0;
  for (int64_t e = 0; e < block_count; ++e) {
    int64_t count = number_in(entries, 8 * e);
    int64_t block = number_in(entries, 8 * e + 4);
    sum += count;
    if (sum > record_count || !within_file(block, 4 * count)) return false;
    // An insert writes one slot past the count.
    if (used && !block_checked(block, 4 * (count + room), *used)) return false;
  }
  // A split writes one entry past the count.
  if (used && !block_checked(index, 8 * (block_count + room), *used)) return false;
  if (sum != record_count) return false;

  cache.clear();
  for (int64_t e = 0; e < block_count; ++e) {
    int64_t count = number_in(entries, 8 * e);
    std::string slots = read_run(number_in(entries, 8 * e + 4), 4 * count);
    for (int64_t k = 0; k < count; ++k)
      cache.push_back(static_cast<uint32_t>(number_in(slots, 4 * k)));
  }
  for (uint32_t record : cache) {
    if (!within_file(record, 5)) return false;
    seek_or_fail(record);
    int64_t value_block = read_uint32();
    if (!scan_at(record + 4)) return false;
    int64_t key_end = rt::where(current_file_);
    if (!within_file(value_block, 1) || !scan_at(value_block)) return false;
    int64_t value_end = rt::where(current_file_);
    if (used && (!block_checked(record, key_end - record, *used) ||
                 !block_checked(value_block, value_end - value_block, *used))) {
      return false;
    }
  }
  return true;
}

int Engine::make_table_current(std::string_view name) {
  require_database();
  int64_t header;
  if (!find_table_checked(name, header) || header == -1) return RESULT_FAILED;
  if (header == current_table_header_) return RESULT_OK;
  std::deque<uint32_t> cache;
  if (!load_checked_table(header, cache)) return RESULT_FAILED;
  current_table_header_ = header;
  record_pointer_cache_ = std::move(cache);
  // Nothing has yet checked this table for a write.
  if (write_trust_ == WriteTrust::file_and_table) write_trust_ = WriteTrust::file;
  return RESULT_OK;
}

std::optional<std::vector<std::string>> Engine::table_names() {
  if (current_file_ == -1) return std::nullopt;
  std::vector<std::string> names;
  int64_t ignored;
  if (!find_table_checked({}, ignored, nullptr, &names)) return std::nullopt;
  return names;
}

int Engine::add_table(std::string_view name) {
  require_database();
  if (!ready_to_write(false)) return RESULT_FAILED;
  if (locate_table_header(name) != -1) return RESULT_EXISTS;
  seek_or_fail(TABLE_LIST_AT);
  int64_t list = read_uint32();
  seek_or_fail(list - 4);
  int64_t size = read_uint32();
  int64_t count = read_uint32();
  if (HEADER_SIZE * (count + 1) + 8 <= size) {
    seek_or_fail(list);
    write_uint32(count + 1);
  } else {
    // Full: the list moves to a block half as large again.
    int64_t new_size = 3 * size / 2;
    int64_t moved = allocate_space(new_size);
    write_uint32(count + 1);
    std::string headers = read_run(list + 4, HEADER_SIZE * count);
    seek_or_fail(moved + 4);
    write_bytes(headers);
    write_bytes(std::string(
        static_cast<size_t>(std::max<int64_t>(0, new_size - 4 - HEADER_SIZE * count)), '\0'));
    release_space(list);
    seek_or_fail(TABLE_LIST_AT);
    write_uint32(moved);
    list = moved;
  }
  int64_t pointers = allocate_space(200);
  write_bytes(std::string(200, '\0'));
  int64_t index = allocate_space(80);
  write_uint32(0);
  write_uint32(pointers);
  write_bytes(std::string(72, '\0'));
  int64_t name_block = allocate_space(static_cast<int64_t>(name.size()) + 1);
  write_bytes(name);
  write_byte(0);
  seek_or_fail(list + 4 + HEADER_SIZE * count);
  write_uint32(name_block);
  write_uint32(0);
  write_uint32(1);
  write_uint32(index);
  if (make_table_current(name) == RESULT_OK) {
    // The file was sound and the new table's blocks came from free space or the end.
    write_trust_ = WriteTrust::file_and_table;
  } else {
    // Only a file damaged elsewhere gets here; leave no selection pointing into it.
    current_table_header_ = -1;
    record_pointer_cache_.clear();
    write_trust_ = WriteTrust::none;
  }
  return RESULT_OK;
}

}  // namespace crateroo::database
