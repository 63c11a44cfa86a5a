// Files by number. The game and the database see small integers; behind each one is
// a file descriptor with a cache of 4 KB pages. The database seeks before every run
// of reads or writes, which would make a stdio stream drop its buffer each time, so
// the pages stay cached across seeks and dirty ones are written back on close, on
// flush_all_files and when the program ends. While one file is open on two handles,
// neither keeps anything cached between operations, so each sees the other's writes.
// Text mode: a carriage return is skipped on reading, Ctrl-Z reads as the end, and a
// line feed is written as 13 10, so the game's text files have the same bytes wherever
// they were written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/runtime.h"

namespace crateroo::rt {

namespace {

constexpr int FIRST_FILE_NUMBER = 3;
constexpr int MAX_FILE_NUMBER = 4096;
constexpr int CTRL_Z = 26;
constexpr int64_t PAGE_SIZE = 4096;
constexpr size_t MAX_CACHED_PAGES = 4096;  // 16 MB per file

// What the device still takes, for tests; negative: no limit.
int64_t write_room = -1;

struct page {
  int64_t index = 0;
  // The written part, [dirty_from, dirty_to): only it goes back to the file, so bytes
  // never read (a file opened only for writing) are never overwritten.
  int64_t dirty_from = PAGE_SIZE;
  int64_t dirty_to = 0;
  bool dirty() const { return dirty_from < dirty_to; }
  char bytes[PAGE_SIZE];  // past the end of the file: zeros, as a hole reads
};

// Device and inode: two handles on one file have the same.
using file_id = std::pair<dev_t, ino_t>;

file_id id_of(const struct stat& info) { return {info.st_dev, info.st_ino}; }

class paged_file {
 public:
  paged_file(int fd, const struct stat& info)
      : fd_(fd), size_(static_cast<int64_t>(info.st_size)), id_(id_of(info)) {}
  ~paged_file() { close(); }

  // Writes back what is cached and lets the file go. False when any write of this handle
  // failed, now or earlier (a page pushed out of the cache, say), or the system's close
  // did: then the file lacks bytes that were written to it.
  bool close() {
    if (fd_ < 0) return !failed_;
    flush();
    if (::close(fd_) != 0) failed_ = true;
    fd_ = -1;
    return !failed_;
  }

  const file_id& id() const { return id_; }

  // While another handle has the same file open, every operation starts from what the
  // file holds and leaves its writes in the file, so neither handle reads stale bytes
  // or later writes old ones back over the other's.
  void set_shared(bool shared) {
    flush();
    reload();
    shared_ = shared;
  }

  int read_byte() {
    if (shared_) reload();
    if (pos_ >= size_) return -1;
    int64_t offset = pos_ - current_start_;
    if (!current_ || offset < 0 || offset >= PAGE_SIZE) {
      page_at(pos_);
      offset = pos_ - current_start_;
    }
    ++pos_;
    return static_cast<unsigned char>(current_->bytes[offset]);
  }

  std::string read(size_t n) {
    if (shared_) reload();
    int64_t available = std::max<int64_t>(0, size_ - pos_);
    std::string out(static_cast<size_t>(std::min<int64_t>(available, static_cast<int64_t>(n))),
                    '\0');
    size_t done = 0;
    while (done < out.size()) {
      page& p = page_at(pos_);
      int64_t offset = pos_ - p.index * PAGE_SIZE;
      size_t chunk = std::min<size_t>(out.size() - done, static_cast<size_t>(PAGE_SIZE - offset));
      std::memcpy(out.data() + done, p.bytes + offset, chunk);
      done += chunk;
      pos_ += static_cast<int64_t>(chunk);
    }
    return out;
  }

  void write(std::string_view bytes) {
    if (shared_) reload();
    size_t done = 0;
    while (done < bytes.size()) {
      page& p = page_at(pos_);
      int64_t offset = pos_ - p.index * PAGE_SIZE;
      size_t chunk = std::min<size_t>(bytes.size() - done, static_cast<size_t>(PAGE_SIZE - offset));
      std::memcpy(p.bytes + offset, bytes.data() + done, chunk);
      p.dirty_from = std::min(p.dirty_from, offset);
      p.dirty_to = std::max(p.dirty_to, offset + static_cast<int64_t>(chunk));
      done += chunk;
      pos_ += static_cast<int64_t>(chunk);
      size_ = std::max(size_, pos_);
    }
    if (shared_) flush();
  }

  // Writes back what is cached; false when any write of this handle failed, now or
  // earlier.
  bool flush_all() { return flush() && !failed_; }

  // Drops every cached byte from length on, then the file's own.
  bool cut(int64_t length) {
    for (auto p = pages_.begin(); p != pages_.end();) {
      const int64_t kept = length - p->index * PAGE_SIZE;
      if (kept <= 0) {
        if (current_ == &*p) current_ = nullptr;
        by_index_.erase(p->index);
        p = pages_.erase(p);
        continue;
      }
      if (kept < PAGE_SIZE) {
        std::memset(p->bytes + kept, 0, static_cast<size_t>(PAGE_SIZE - kept));
        p->dirty_to = std::min(p->dirty_to, kept);
        if (!p->dirty()) {
          p->dirty_from = PAGE_SIZE;
          p->dirty_to = 0;
        }
      }
      ++p;
    }
    // A device that cannot be cut (/dev/full, say) holds nothing past length either.
    struct stat info;
    if (::ftruncate(fd_, length) != 0 && (::fstat(fd_, &info) != 0 || info.st_size > length)) {
      return false;
    }
    size_ = length;
    return true;
  }

  void seek(int64_t position) { pos_ = position; }
  void seek_end() {
    if (shared_) reload();
    pos_ = size_;
  }
  int64_t where() const { return pos_; }

  // Writes every dirty page; pages are written in file order so the file only grows.
  bool flush() {
    std::vector<page*> dirty;
    for (page& p : pages_) {
      if (p.dirty()) dirty.push_back(&p);
    }
    std::sort(dirty.begin(), dirty.end(), [](page* a, page* b) { return a->index < b->index; });
    bool ok = true;
    for (page* p : dirty) ok = write_back(*p) && ok;
    return ok;
  }

 private:
  // Forgets the cached pages, which hold nothing unwritten, and takes the file's size.
  void reload() {
    pages_.clear();
    by_index_.clear();
    current_ = nullptr;
    struct stat info;
    if (::fstat(fd_, &info) == 0) size_ = static_cast<int64_t>(info.st_size);
  }

  page& page_at(int64_t position) {
    int64_t index = position / PAGE_SIZE;
    if (current_ && current_->index == index) return *current_;
    auto found = by_index_.find(index);
    if (found != by_index_.end()) {
      pages_.splice(pages_.begin(), pages_, found->second);
    } else {
      if (pages_.size() >= MAX_CACHED_PAGES) evict_oldest();
      pages_.emplace_front();
      page& p = pages_.front();
      p.index = index;
      std::memset(p.bytes, 0, sizeof p.bytes);
      ssize_t got = 0;
      int64_t start = index * PAGE_SIZE;
      while (got < PAGE_SIZE) {
        ssize_t r = ::pread(fd_, p.bytes + got, static_cast<size_t>(PAGE_SIZE - got), start + got);
        if (r <= 0) break;
        got += r;
      }
      by_index_[index] = pages_.begin();
    }
    current_ = &pages_.front();
    current_start_ = index * PAGE_SIZE;
    return *current_;
  }

  void evict_oldest() {
    page& victim = pages_.back();
    if (victim.dirty()) write_back(victim);
    by_index_.erase(victim.index);
    if (current_ == &victim) current_ = nullptr;
    pages_.pop_back();
  }

  bool write_back(page& p) {
    int64_t start = p.index * PAGE_SIZE;
    int64_t written = p.dirty_from;
    while (written < p.dirty_to) {
      int64_t n = p.dirty_to - written;
      if (write_room >= 0) n = std::min(n, write_room);
      ssize_t w =
          n > 0 ? ::pwrite(fd_, p.bytes + written, static_cast<size_t>(n), start + written) : -1;
      if (w <= 0) {
        failed_ = true;
        return false;
      }
      if (write_room >= 0) write_room -= w;
      written += w;
    }
    p.dirty_from = PAGE_SIZE;
    p.dirty_to = 0;
    return true;
  }

  int fd_;
  int64_t size_;
  file_id id_;
  bool shared_ = false;
  bool failed_ = false;
  int64_t pos_ = 0;
  std::list<page> pages_;  // most recently used first
  std::unordered_map<int64_t, std::list<page>::iterator> by_index_;
  page* current_ = nullptr;  // the page used last, checked before any lookup
  int64_t current_start_ = 0;
};

struct open_file {
  std::unique_ptr<paged_file> file;
  FILE* standard = nullptr;  // standard input, output or error
  bool text = false;
  bool append = false;
  bool readable = false;
  bool writable = false;
  bool ended = false;  // a Ctrl-Z was read in text mode: every later read is the end too
  bool is_open() const { return file || standard; }
};

// Never destroyed: the exit-time flush may run after static destructors would have.
std::vector<open_file>& file_table() {
  static std::vector<open_file>& table = *[] {
    auto* t = new std::vector<open_file>(FIRST_FILE_NUMBER);
    std::vector<open_file>& tt = *t;
    tt[0].standard = stdin;
    tt[0].readable = true;
    tt[1].standard = stdout;
    tt[1].writable = true;
    tt[2].standard = stderr;
    tt[2].writable = true;
    // Whatever way the program ends, cached writes reach the files.
    std::atexit(flush_all_files);
    return t;
  }();
  return table;
}

enum class access { read, write, any };

inline open_file& checked_file(int file_number, access need) {
  auto& table = file_table();
  if (file_number >= FIRST_FILE_NUMBER && static_cast<size_t>(file_number) < table.size()) {
    open_file& f = table[file_number];
    if (f.file && (need == access::any || (need == access::read ? f.readable : f.writable))) {
      return f;
    }
  }
  if (file_number < 0 || file_number >= MAX_FILE_NUMBER) {
    fatal_error(sprintf("bad file number (%d)", value(file_number)));
  }
  if (static_cast<size_t>(file_number) >= table.size() || !table[file_number].is_open()) {
    fatal_error(sprintf("file number %d is not open", value(file_number)));
  }
  open_file& f = table[file_number];
  if ((need == access::read && !f.readable) || (need == access::write && !f.writable)) {
    fatal_error("wrong file mode for attempted operation");
  }
  return f;
}

std::vector<paged_file*> handles_of(const file_id& id) {
  std::vector<paged_file*> found;
  for (open_file& f : file_table()) {
    if (f.file && f.file->id() == id) found.push_back(f.file.get());
  }
  return found;
}

int raw_read_byte(open_file& f) {
  if (f.standard) {
    int c = std::getc(f.standard);
    return c == EOF ? -1 : c;
  }
  return f.file->read_byte();
}

void raw_write(open_file& f, std::string_view bytes) {
  if (f.standard) {
    std::fwrite(bytes.data(), 1, bytes.size(), f.standard);
    return;
  }
  if (f.append) f.file->seek_end();
  f.file->write(bytes);
}

// What exact_path puts before a path: no name on any file system holds it.
constexpr char kExactMark = '\0';

}  // namespace

std::string exact_path(std::string_view path) { return kExactMark + std::string(path); }

std::string native_path(std::string_view path) {
  if (path.starts_with(kExactMark)) return std::string(path.substr(1));
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

int open(std::string_view name, std::string_view mode) {
  open_file f;
  int flags = 0;
  if (mode == "r" || mode == "rb") {
    flags = O_RDONLY;
    f.readable = true;
  } else if (mode == "w" || mode == "wb") {
    flags = O_WRONLY | O_CREAT | O_TRUNC;
    f.writable = true;
  } else if (mode == "a" || mode == "ab") {
    flags = O_WRONLY | O_CREAT;
    f.writable = f.append = true;
  } else if (mode == "ub") {
    flags = O_RDWR;
    f.readable = f.writable = true;
  } else {
    return -1;
  }
  f.text = mode.size() == 1;

  auto& table = file_table();
  size_t slot = FIRST_FILE_NUMBER;
  while (slot < table.size() && table[slot].is_open()) ++slot;
  if (slot >= MAX_FILE_NUMBER) return -1;

  std::string path = native_path(name);
  // What other handles hold back of this file goes in before "w" can empty it.
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) {
    for (paged_file* other : handles_of(id_of(info))) other->flush();
  }
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  f.file = std::make_unique<paged_file>(fd, info);
  std::vector<paged_file*> others = handles_of(id_of(info));
  for (paged_file* other : others) other->set_shared(true);
  if (!others.empty()) f.file->set_shared(true);
  if (slot == table.size()) table.emplace_back();
  table[slot] = std::move(f);
  return static_cast<int>(slot);
}

bool close_file(int file_number) {
  open_file& f = checked_file(file_number, access::any);
  if (f.standard) return true;
  file_id id = f.file->id();
  const bool kept = f.file->close();
  f = open_file{};
  // A handle left alone on its file may cache again.
  std::vector<paged_file*> left = handles_of(id);
  if (left.size() == 1) left.front()->set_shared(false);
  return kept;
}

int read_byte(int file_number) {
  open_file& f = checked_file(file_number, access::read);
  if (f.ended) return -1;
  int c = raw_read_byte(f);
  if (!f.text) return c;
  while (c == '\r') c = raw_read_byte(f);
  if (c == CTRL_Z) {
    f.ended = true;
    return -1;
  }
  return c;
}

std::string read_bytes(int file_number, size_t n) {
  open_file& f = checked_file(file_number, access::read);
  if (!f.text && f.file) return f.file->read(n);
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    int c = read_byte(file_number);
    if (c < 0) break;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

void write_to_file(int file_number, std::string_view bytes) {
  open_file& f = checked_file(file_number, access::write);
  if (!f.text) {
    raw_write(f, bytes);
    return;
  }
  std::string translated;
  translated.reserve(bytes.size() + 8);
  for (char c : bytes) {
    if (c == '\n') translated.push_back('\r');
    translated.push_back(c);
  }
  raw_write(f, translated);
}

bool seek(int file_number, int64_t position) {
  open_file& f = checked_file(file_number, access::any);
  if (f.standard) return false;
  if (position < -1) return false;
  f.ended = false;
  if (position == -1) {
    f.file->seek_end();
  } else {
    f.file->seek(position);
  }
  return true;
}

int64_t where(int file_number) {
  open_file& f = checked_file(file_number, access::any);
  return f.standard ? -1 : f.file->where();
}

bool flush_file(int file_number) {
  open_file& f = checked_file(file_number, access::any);
  if (f.standard) return std::fflush(f.standard) == 0;
  return f.file->flush_all();
}

bool cut_file(int file_number, int64_t length) {
  open_file& f = checked_file(file_number, access::write);
  if (f.standard || length < 0) return false;
  return f.file->cut(length);
}

void set_write_room(int64_t bytes) { write_room = bytes; }

void flush_all_files() {
  for (auto& f : file_table()) {
    if (f.file && f.writable) f.file->flush();
  }
  std::fflush(stdout);
  std::fflush(stderr);
}

}  // namespace crateroo::rt
