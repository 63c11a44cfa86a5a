// Space inside the file: first-fit over the free list, whole or split, else a new block
// at the end; released blocks merge with the free blocks they touch. Nothing is kept in
// memory between calls: the free list is read from the file each time.
#include <algorithm>

#include "database/database.h"
#include "runtime/runtime.h"

namespace crateroo::database {

namespace {
constexpr int64_t FREE_COUNT_AT = 7;
constexpr int64_t FREE_LIST_AT = 11;
// Room of the list of a new file. The list only ever moves to a larger block, and with
// at least this much room one move always leaves room for the entry that forced it and
// for its own old block.
constexpr int64_t FIRST_FREE_LIST_ROOM = 40;
// The smallest block: a size word alone.
constexpr int64_t SIZE_WORD = 4;
}  // namespace

// The free list, as allocate_space and release_space follow it: a block in the file with
// room for its entries, and entries for blocks in the file, ascending and apart.
bool Engine::free_list_checked(std::vector<Extent>& used, std::vector<Extent>& free) {
  seek_or_fail(FREE_COUNT_AT);
  int64_t count = read_uint32();
  int64_t list = read_uint32();
  if (!block_checked(list, std::max(FIRST_FREE_LIST_ROOM, 8 * count), used)) return false;
  std::string entries = read_run(list, 8 * count);
  int64_t end_of_previous = 0;
  for (int64_t i = 0; i < count; ++i) {
    int64_t position = number_in(entries, 8 * i), size = number_in(entries, 8 * i + 4);
    if (!within_file(position, size - SIZE_WORD)) return false;
    Extent block{position - SIZE_WORD, position - SIZE_WORD + size};
    if (block.from < end_of_previous) return false;
    free.push_back(block);
    end_of_previous = block.to;
  }
  return true;
}

std::string Engine::read_run(int64_t position, int64_t n) {
  seek_or_fail(position);
  // Nothing lies past the end of the file, so a count that a damaged file inflates
  // never turns into a buffer larger than the file.
  int64_t available = std::clamp<int64_t>(file_length_ - position, 0, std::max<int64_t>(n, 0));
  return rt::read_bytes(current_file_, static_cast<size_t>(available));
}

void Engine::note_block(int64_t position, int64_t n) {
  // The caller writes the n bytes next, so the file reaches at least this far.
  file_length_ = std::max(file_length_, position + n);
}

int64_t Engine::allocate_space(int64_t n) {
  seek_or_fail(FREE_COUNT_AT);
  int64_t count = read_uint32();
  if (count > 0) {
    seek_or_fail(FREE_LIST_AT);
    int64_t list = read_uint32();
    seek_or_fail(list);
    for (int64_t i = 1; i <= count; ++i) {
      int64_t a = read_uint32();
      int64_t s = read_uint32();
      if (s < n + 4) continue;
      if (s >= n + 16) {
        // The free block keeps its head; the tail is handed out.
        int64_t rest = s - n - 4;
        seek_or_fail(a - 4);
        write_uint32(rest);
        seek_or_fail(list + 8 * (i - 1) + 4);
        write_uint32(rest);
        seek_or_fail(a + s - n - 8);
        write_uint32(n + 4);
        note_block(a + s - n - 4, n);
        return a + s - n - 4;
      }
      // Whole: the entries after this one move one slot lower.
      std::string later = read_run(list + 8 * i, 8 * (count - i));
      seek_or_fail(list + 8 * (i - 1));
      write_bytes(later);
      seek_or_fail(FREE_COUNT_AT);
      write_uint32(count - 1);
      seek_or_fail(a - 4);
      write_uint32(s);
      note_block(a, n);
      return a;
    }
  }
  seek_or_fail(-1);
  int64_t end = rt::where(current_file_);
  write_uint32(n + 4);
  note_block(end + 4, n);
  return end + 4;
}

void Engine::release_space(int64_t p) {
  // A moved list ends by releasing its old block the same way; a loop, not a call, so
  // that no file decides how deep the stack goes.
  for (;;) {
    p = release_one(p);
    if (p < 0) return;
  }
}

int64_t Engine::release_one(int64_t p) {
  seek_or_fail(p - 4);
  int64_t psize = read_uint32();
  seek_or_fail(FREE_COUNT_AT);
  int64_t count = read_uint32();
  int64_t list = read_uint32();
  seek_or_fail(list - 4);
  int64_t room = static_cast<int64_t>(read_uint32()) - 4;

  bool moved = false;
  int64_t old_list = list;
  if (room < 8 * (count + 1)) {
    // Full: move the list to a block half as large again before anything else.
    int64_t new_size = 3 * room / 2;
    list = allocate_space(new_size);
    seek_or_fail(FREE_COUNT_AT);
    count = read_uint32();
    seek_or_fail(FREE_LIST_AT);
    write_uint32(list);
    std::string entries = read_run(old_list, 8 * count);
    seek_or_fail(list);
    write_bytes(entries);
    write_bytes(std::string(static_cast<size_t>(std::max<int64_t>(0, new_size - 8 * count)), '\0'));
    moved = true;
  }

  // Find the first entry beyond p; prev is the one before it.
  seek_or_fail(list);
  int64_t next = count + 1;  // 1-based slot of the first entry beyond p; count + 1 if none
  int64_t prev_pos = 0, prev_size = 0, next_pos = 0, next_size = 0;
  for (int64_t i = 1; i <= count; ++i) {
    int64_t a = read_uint32();
    int64_t s = read_uint32();
    if (a > p) {
      next = i;
      next_pos = a;
      next_size = s;
      break;
    }
    prev_pos = a;
    prev_size = s;
  }
  bool has_prev = next > 1;
  bool has_next = next <= count;
  bool prev_touches = has_prev && prev_pos + prev_size == p;
  bool next_touches = has_next && p + psize == next_pos;
  int64_t prev_slot = list + 8 * (next - 2);
  int64_t next_slot = list + 8 * (next - 1);

  if (prev_touches && next_touches) {
    seek_or_fail(prev_slot + 4);
    write_uint32(prev_size + psize + next_size);
    std::string later = read_run(next_slot + 8, 8 * (count - next));
    seek_or_fail(next_slot);
    write_bytes(later);
    seek_or_fail(FREE_COUNT_AT);
    write_uint32(count - 1);
  } else if (prev_touches) {
    seek_or_fail(prev_slot + 4);
    write_uint32(prev_size + psize);
  } else if (next_touches) {
    seek_or_fail(next_slot);
    write_uint32(p);
    write_uint32(psize + next_size);
  } else {
    std::string later = read_run(next_slot, 8 * (count - next + 1));
    seek_or_fail(next_slot);
    write_uint32(p);
    write_uint32(psize);
    write_bytes(later);
    seek_or_fail(FREE_COUNT_AT);
    write_uint32(count + 1);
  }

  return moved ? old_list : -1;
}

}  // namespace crateroo::database
