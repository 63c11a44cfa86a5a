// The engine state and the database files: create, open, close.
#include <algorithm>

#include "database/database.h"
#include "runtime/runtime.h"

namespace crateroo::database {

// One engine, made on the first call and kept for the program's life; every caller shares its
// state.
Engine& engine() {
  static Engine the_engine;
  return the_engine;
}

Engine::Engine() { database_engine_setup(); }

// Brings the engine to its no-database state: no current file or table (-1), no open files
// registered, the default fatal error hook, a zeroed word buffer, length 0 and no write trust.
void Engine::database_engine_setup() {
  current_file_ = -1;
  current_table_header_ = -1;
  record_pointer_cache_.clear();
  open_database_paths_.clear();
  open_database_files_.clear();
  open_database_lock_modes_.clear();
  error_hook_id_ = default_fatal;
  std::fill(std::begin(word_buffer_), std::end(word_buffer_), 0);
  file_length_ = 0;
  write_trust_ = WriteTrust::none;
}

namespace {

// A path with no "." anywhere, folder names included, gets ".edb".
std::string with_extension_rule(std::string_view path) {
  std::string full(path);
  if (full.find('.') == std::string::npos) full += ".edb";
  return full;
}

}  // namespace

// The three open_database_ vectors are parallel, one entry per open file at the same index; the
// newest file becomes current with lock mode 0, dropping the previous file's table selection and
// write trust.
void Engine::register_current(std::string path, int file_number) {
  current_file_ = file_number;
  current_table_header_ = -1;
  write_trust_ = WriteTrust::none;
  open_database_paths_.push_back(std::move(path));
  open_database_lock_modes_.push_back(0);
  open_database_files_.push_back(file_number);
}

// seek_or_fail(-1) moves to the end so that where() reads the length, then the earlier position is
// restored so reads carry on where they were.
int64_t Engine::measure_file_length() {
  int64_t here = rt::where(current_file_);
  seek_or_fail(-1);
  int64_t length = rt::where(current_file_);
  seek_or_fail(here);
  return length;
}

int Engine::create_database_file(std::string_view given_path) {
  std::string path = with_extension_rule(given_path);
  // A file that opens for reading already exists; it is closed untouched and nothing is
  // registered.
  int file = rt::open(path, "rb");
  if (file != -1) {
    rt::close_file(file);
    return RESULT_EXISTS;
  }
  // wb creates the empty file, which is then reopened with ub, the mode open_database_file also
  // uses.
  file = rt::open(path, "wb");
  if (file == -1) return RESULT_FAILED;
  rt::close_file(file);
  file = rt::open(path, "ub");
  if (file == -1) return RESULT_FAILED;
  register_current(std::move(path), file);

  // Each list is preceded by a size word counting its whole block including that word: 88 covers
  // bytes 15 to 102 (word, table count, 80 zeros) and 44 covers bytes 103 to 146, with the free
  // list itself at 107.
  write_byte(77);
  write_byte(3);
  write_byte(0);
  write_uint32(19);   // table list
  write_uint32(0);    // free count
  write_uint32(107);  // free list
  write_uint32(88);   // size word of the table list
  write_uint32(0);    // no tables yet
  write_bytes(std::string(80, '\0'));
  write_uint32(44);  // size word of the free list
  write_bytes(std::string(40, '\0'));
  // Taken from the layout just written rather than measured: 3 + 5*4 + 80 + 4 + 40 = 147.
  file_length_ = 147;
  return RESULT_OK;
}

int Engine::open_database_file(std::string_view given_path) {
  std::string path = with_extension_rule(given_path);
  int file = rt::open(path, "ub");
  // A file that fails to open in ub mode returns RESULT_FAILED with the current database left as
  // it was.
  if (file == -1) return RESULT_FAILED;
  // Only the first byte is checked, and an empty file fails it too; the file is closed so no
  // number stays held.
  if (rt::read_byte(file) != 77) {
    rt::close_file(file);
    return RESULT_FAILED;
  }
  register_current(std::move(path), file);
  // The marker byte has been read, so measuring starts from position 1 and restores it.
  file_length_ = measure_file_length();
  return RESULT_OK;
}

void Engine::close_current_database() {
  // With nothing current, a second close does nothing.
  if (current_file_ == -1) return;
  rt::close_file(current_file_);
  // The current file's entry is found by number and removed from all three vectors at the same
  // index; the other open files stay registered, but none becomes current.
  auto found = std::find(open_database_files_.begin(), open_database_files_.end(), current_file_);
  if (found != open_database_files_.end()) {
    size_t index = static_cast<size_t>(found - open_database_files_.begin());
    open_database_paths_.erase(open_database_paths_.begin() + index);
    open_database_files_.erase(open_database_files_.begin() + index);
    open_database_lock_modes_.erase(open_database_lock_modes_.begin() + index);
  }
  current_file_ = -1;
}

}  // namespace crateroo::database
