// What the engine makes sure of before it writes into a file it did not make itself. The
// format has no redundancy, so a damaged file is told from a sound one by what a sound
// file always keeps: every structure in the file, with room for what a write adds, and
// no two structures, used or free, sharing a byte. That takes in the tables a write does
// not touch, since a block it makes from free space could lie over one of them, and a file
// with any table that does not read takes no write at all. Each structure is checked where
// it is read; this file only gathers them.
#include <algorithm>

#include "database/database.h"
#include "runtime/runtime.h"

namespace crateroo::database {

namespace {
constexpr int64_t FILE_HEADER_SIZE = 15;
constexpr int64_t SIZE_WORD = 4;
}  // namespace

bool Engine::block_checked(int64_t position, int64_t contents, std::vector<Extent>& used) {
  if (!within_file(position, contents)) return false;
  seek_or_fail(position - SIZE_WORD);
  int64_t size = read_uint32();
  if (size < contents + SIZE_WORD || position - SIZE_WORD + size > file_length_) return false;
  used.push_back({position - SIZE_WORD, position - SIZE_WORD + size});
  return true;
}

bool Engine::ready_to_write(bool with_table) {
  WriteTrust needed = with_table ? WriteTrust::file_and_table : WriteTrust::file;
  if (write_trust_ >= needed) return true;
  std::vector<Extent> used{{0, FILE_HEADER_SIZE}};
  std::vector<Extent> free;
  std::vector<int64_t> headers;
  int64_t ignored;
  if (!find_table_checked({}, ignored, &used, nullptr, &headers) ||
      !free_list_checked(used, free)) {
    return false;
  }
  if (with_table) {
    std::deque<uint32_t> cache;
    if (!load_checked_table(current_table_header_, cache, &used) ||
        cache != record_pointer_cache_) {
      return false;
    }
  }
  // Every other table's blocks count as used too: a block handed out over one of them
  // would change what that table reads. A table that does not read stops every write, not
  // only the ones that follow it: a write could make it read, by growing the file under a
  // position past its end or by writing into a block it shares, and the trust kept after
  // this check would let the next write change it unchecked.
  for (int64_t header : headers) {
    if (with_table && header == current_table_header_) continue;
    std::deque<uint32_t> cache;
    if (!load_checked_table(header, cache, &used, false)) return false;
  }
  // A block handed out from free space must not cover anything in use, and nothing in
  // use may lie on top of anything else.
  used.insert(used.end(), free.begin(), free.end());
  std::sort(used.begin(), used.end(),
            [](const Extent& a, const Extent& b) { return a.from < b.from; });
  for (size_t i = 1; i < used.size(); ++i) {
    if (used[i].from < used[i - 1].to) return false;
  }
  write_trust_ = needed;
  return true;
}

}  // namespace crateroo::database
