/*
 * Reads the current database's table names straight from its file, with no engine calls.
 * list_reader bounds every read by a file length it measures once. read_names follows the list
 * position at offset 3 to the count, the 16-byte headers and each header's name. table_names saves
 * the file position first and restores it after. Any read past the file, or a name with no 0 byte,
 * yields nothing rather than part of a list.
 */
#include "database/table_list.h"

#include <cstdint>

#include "runtime/runtime.h"

namespace crateroo::database {

namespace {

constexpr int64_t TABLE_LIST_AT = 3;
// Every block's contents lie after the 15-byte file header and a size word.
constexpr int64_t FIRST_BLOCK_POSITION = 19;
constexpr int64_t HEADER_SIZE = 16;
constexpr size_t NAME_CHUNK = 64;

// Reads the file without the engine, so that nothing it holds changes and no report
// ends the program.
class list_reader {
 public:
  explicit list_reader(int file) : file_(file) {
    // length_ is the position rt::where reports after seek(file_, -1); holds and word_at measure
    // every read against it.
    rt::seek(file_, -1);
    length_ = rt::where(file_);
  }

  bool holds(int64_t position, int64_t width) const {
    return position >= FIRST_BLOCK_POSITION && width >= 0 && position + width <= length_;
  }

  std::optional<int64_t> word_at(int64_t position) const {
    if (position + 4 > length_ || !rt::seek(file_, position)) return std::nullopt;
    const std::string b = rt::read_bytes(file_, 4);
    if (b.size() != 4) return std::nullopt;
    uint32_t w = 0;
    // Little-endian: the first byte read is the lowest, so bytes 19 0 0 0 give 19.
    for (int i = 3; i >= 0; --i) w = w << 8 | static_cast<uint8_t>(b[i]);
    return w;
  }

  std::optional<std::string> name_at(int64_t position) const {
    if (!holds(position, 1) || !rt::seek(file_, position)) return std::nullopt;
    std::string name;
    for (;;) {
      const std::string chunk = rt::read_bytes(file_, NAME_CHUNK);
      const size_t zero = chunk.find('\0');
      if (zero != std::string::npos) return name + chunk.substr(0, zero);
      // A short chunk with no 0 byte means the file ended inside the name.
      if (chunk.size() < NAME_CHUNK) return std::nullopt;
      name += chunk;
    }
  }

 private:
  int file_;
  int64_t length_ = 0;
};

std::optional<std::vector<std::string>> read_names(const list_reader& r) {
  const auto list = r.word_at(TABLE_LIST_AT);
  if (!list || !r.holds(*list, 4)) return std::nullopt;
  const auto count = r.word_at(*list);
  // count is at most 0xFFFFFFFF, so HEADER_SIZE * count fits in int64_t and a huge count fails
  // here before any header is read.
  if (!count || !r.holds(*list + 4, HEADER_SIZE * *count)) return std::nullopt;
  std::vector<std::string> names;
  for (int64_t i = 0; i < *count; ++i) {
    const auto at = r.word_at(*list + 4 + HEADER_SIZE * i);
    if (!at) return std::nullopt;
    auto name = r.name_at(*at);
    if (!name) return std::nullopt;
    names.push_back(std::move(*name));
  }
  return names;
}

}  // namespace

std::optional<std::vector<std::string>> table_names(const Engine& db) {
  const int file = db.current_file();
  if (file == -1) return std::nullopt;
  const int64_t was_at = rt::where(file);
  auto names = read_names(list_reader(file));
  // Restored whether or not the read succeeded, because list_reader moves the file position the
  // engine uses.
  rt::seek(file, was_at);
  return names;
}

}  // namespace crateroo::database
