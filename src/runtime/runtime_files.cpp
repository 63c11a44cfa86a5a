// Files by number. The game and the database see small integers; behind each one is
// a buffered stdio stream opened in binary mode, and the text-mode rules of the
// original platform (carriage returns skipped, Ctrl-Z as the end, line feeds written
// as 13 10) are applied here so files are byte for byte those of that platform.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/runtime.h"

namespace crateroo::rt {

namespace {

constexpr int FIRST_FILE_NUMBER = 3;
constexpr int MAX_FILE_NUMBER = 4096;
constexpr int CTRL_Z = 26;

enum class last_op { none, read, write };

struct open_file {
  FILE* stream = nullptr;
  bool text = false;
  bool readable = false;
  bool writable = false;
  bool ended = false;  // a Ctrl-Z was read in text mode: every later read is the end too
  last_op last = last_op::none;
};

std::vector<open_file>& file_table() {
  static std::vector<open_file> table(FIRST_FILE_NUMBER);
  return table;
}

enum class access { read, write, any };

open_file& checked_file(int file_number, access need) {
  auto& table = file_table();
  if (file_number < 0 || file_number >= MAX_FILE_NUMBER) {
    fatal_error(sprintf("bad file number (%d)", value(file_number)));
  }
  if (file_number < FIRST_FILE_NUMBER) {
    static open_file standard[FIRST_FILE_NUMBER];
    open_file& f = standard[file_number];
    if (!f.stream) {
      f.stream = file_number == 0 ? stdin : (file_number == 1 ? stdout : stderr);
      f.readable = file_number == 0;
      f.writable = file_number != 0;
    }
    if ((need == access::read && !f.readable) || (need == access::write && !f.writable)) {
      fatal_error("wrong file mode for attempted operation");
    }
    return f;
  }
  if (static_cast<size_t>(file_number) >= table.size() || !table[file_number].stream) {
    fatal_error(sprintf("file number %d is not open", value(file_number)));
  }
  open_file& f = table[file_number];
  if ((need == access::read && !f.readable) || (need == access::write && !f.writable)) {
    fatal_error("wrong file mode for attempted operation");
  }
  return f;
}

// stdio needs a positioning call between a read and a write on an update stream.
void switch_to(open_file& f, last_op op) {
  if (f.last != op && f.last != last_op::none && f.readable && f.writable) {
    std::fseek(f.stream, 0, SEEK_CUR);
  }
  f.last = op;
}

}  // namespace

std::string native_path(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

int open(std::string_view name, std::string_view mode) {
  open_file f;
  const char* stdio_mode = nullptr;
  if (mode == "r" || mode == "rb") {
    stdio_mode = "rb";
    f.readable = true;
  } else if (mode == "w" || mode == "wb") {
    stdio_mode = "wb";
    f.writable = true;
  } else if (mode == "a" || mode == "ab") {
    stdio_mode = "ab";
    f.writable = true;
  } else if (mode == "ub") {
    stdio_mode = "r+b";
    f.readable = f.writable = true;
  } else {
    return -1;
  }
  f.text = mode.size() == 1;
  std::string path = native_path(name);
  struct stat info;
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return -1;
  f.stream = std::fopen(path.c_str(), stdio_mode);
  if (!f.stream) return -1;

  auto& table = file_table();
  for (size_t n = FIRST_FILE_NUMBER; n < table.size(); ++n) {
    if (!table[n].stream) {
      table[n] = f;
      return static_cast<int>(n);
    }
  }
  if (table.size() >= MAX_FILE_NUMBER) {
    std::fclose(f.stream);
    return -1;
  }
  table.push_back(f);
  return static_cast<int>(table.size() - 1);
}

void close_file(int file_number) {
  auto& table = file_table();
  if (file_number >= FIRST_FILE_NUMBER && static_cast<size_t>(file_number) < table.size() &&
      table[file_number].stream) {
    std::fclose(table[file_number].stream);
    table[file_number] = open_file{};
    return;
  }
  if (file_number >= 0 && file_number < FIRST_FILE_NUMBER) return;
  checked_file(file_number, access::any);  // reports the bad or closed number
}

int read_byte(int file_number) {
  open_file& f = checked_file(file_number, access::read);
  if (f.ended) return -1;
  switch_to(f, last_op::read);
  int c = getc_unlocked(f.stream);
  if (!f.text) return c == EOF ? -1 : c;
  while (c == '\r') c = getc_unlocked(f.stream);
  if (c == EOF) return -1;
  if (c == CTRL_Z) {
    f.ended = true;
    return -1;
  }
  return c;
}

std::string read_bytes(int file_number, size_t n) {
  open_file& f = checked_file(file_number, access::read);
  std::string out;
  if (f.text) {
    for (size_t i = 0; i < n; ++i) {
      int c = read_byte(file_number);
      if (c < 0) break;
      out.push_back(static_cast<char>(c));
    }
    return out;
  }
  switch_to(f, last_op::read);
  out.resize(n);
  size_t got = n ? std::fread(out.data(), 1, n, f.stream) : 0;
  out.resize(got);
  return out;
}

void write_to_file(int file_number, std::string_view bytes) {
  open_file& f = checked_file(file_number, access::write);
  switch_to(f, last_op::write);
  if (!f.text) {
    std::fwrite(bytes.data(), 1, bytes.size(), f.stream);
    return;
  }
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      std::fwrite(bytes.data() + start, 1, i - start, f.stream);
      std::fwrite("\r\n", 1, 2, f.stream);
      start = i + 1;
    }
  }
  std::fwrite(bytes.data() + start, 1, bytes.size() - start, f.stream);
}

bool seek(int file_number, int64_t position) {
  open_file& f = checked_file(file_number, access::any);
  f.ended = false;
  f.last = last_op::none;
  if (position == -1) return std::fseek(f.stream, 0, SEEK_END) == 0;
  if (position < 0) return false;
  return fseeko(f.stream, static_cast<off_t>(position), SEEK_SET) == 0;
}

int64_t where(int file_number) {
  auto& table = file_table();
  if (file_number >= FIRST_FILE_NUMBER && static_cast<size_t>(file_number) < table.size() &&
      table[file_number].stream) {
    return ftello(table[file_number].stream);
  }
  checked_file(file_number, access::any);
  return -1;
}

void flush_all_files() {
  for (auto& f : file_table()) {
    if (f.stream && f.writable) std::fflush(f.stream);
  }
  std::fflush(stdout);
  std::fflush(stderr);
}

}  // namespace crateroo::rt
