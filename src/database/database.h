// The single-file database in which games are saved. One database file holds named
// tables; each table holds records (a key and a value, both `value`s) in key order.
//
// File layout (every number is 4 bytes, least significant byte first):
//   0  magic 77, major version 3, minor version 0
//   3  table-list position, 7 free count, 11 free-list position
//   15 on: blocks laid end to end, each a size word (its own 4 bytes included) and
//      its contents; "position" always means the first byte after the size word.
//   table_list        table count, then 16-byte headers {name pos, record count,
//                     block count, block-index pos}
//   name block        the name's bytes and a 0
//   block_index       8-byte entries {records held, record-pointer block pos}
//   record-pointer    4-byte record positions, in key order
//   record header     value-block position, then the key's encoded bytes
//   value block       the value's encoded bytes
//   free_list         8-byte entries {block pos, block size}, ascending by position
//
// The engine keeps one current database and at most one current table. Errors that
// are not result codes go through one hook, which ends the program.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "value/value.h"

namespace crateroo::database {

inline constexpr int RESULT_OK = 0;
inline constexpr int RESULT_FAILED = -1;
inline constexpr int RESULT_EXISTS = -2;

// First bytes of the encoded forms; 0..248 is a small integer (byte - 9).
inline constexpr int TAG_TWO_BYTE_INT = 249;
inline constexpr int TAG_THREE_BYTE_INT = 250;
inline constexpr int TAG_FOUR_BYTE_INT = 251;
inline constexpr int TAG_FLOAT32 = 252;
inline constexpr int TAG_FLOAT64 = 253;
inline constexpr int TAG_SHORT_LIST = 254;
inline constexpr int TAG_LONG_LIST = 255;

// Lower bounds of the two-, three- and four-byte integer forms.
inline constexpr int64_t MIN_TWO_BYTE_INT = -32768;
inline constexpr int64_t MIN_THREE_BYTE_INT = -8388608;
inline constexpr int64_t MIN_FOUR_BYTE_INT = -2147483648LL;

// Deepest list nesting a stored value may have. Anything deeper is taken for a damaged
// file, so that no file can exhaust the stack while a value is built, compared or freed.
inline constexpr int MAX_NESTING = 1000;

// An error hook takes the message and never returns.
using error_hook = void (*)(std::string_view message);

// The engine's one error hook: "Fatal Database Error: " and the message on standard
// output, then the fatal run-time error "divide by 0".
[[noreturn]] void default_fatal(std::string_view message);

// The encoded bytes of x. Pure: reads and writes nothing.
std::string encode_object(const value& x);
// The encoded bytes of x appended to out.
void encode_into(const value& x, std::string& out);
// What the encoding of a list of n elements holds before its elements' own bytes,
// appended to out; with each element's encoding after it, this is the list's encoding,
// made from data that is not held as one value.
void encode_list_head(size_t n, std::string& out);
// The encoding of the list of these integers appended to out: a board's cells, say.
void encode_integer_list(std::span<const int> numbers, std::string& out);
// True when bytes are one whole encoded value, nothing missing and nothing after it, with
// no list nested deeper than MAX_NESTING: what reading takes back from a file as it was
// written. Pure, and it builds nothing.
bool readable_encoding(std::string_view bytes);

// Takes an encoded value apart in memory, one element at a time, so that a long list of
// numbers is read without a value being built of it. A step that finds another form
// there, or not enough bytes, returns false and takes nothing. The bytes are not copied.
class encoded_reader {
 public:
  explicit encoded_reader(std::string_view bytes) : bytes_(bytes) {}
  // A list's head: its number of elements, which come next.
  bool list(size_t& n);
  // A number, with the value decode_object gives it.
  bool number(double& x) {
    // Small integers, most of what a saved game holds, take the short way.
    if (at_ < bytes_.size() && static_cast<unsigned char>(bytes_[at_]) < TAG_TWO_BYTE_INT) {
      x = static_cast<unsigned char>(bytes_[at_++]) - 9;
      return true;
    }
    return wider_number(x);
  }
  // As many numbers as out holds, each a whole number from lo to hi, into out: the cells
  // of a board, say.
  bool whole_numbers(int lo, int hi, std::span<int> out);
  bool at_end() const { return at_ == bytes_.size(); }

 private:
  bool wider_number(double& x);

  std::string_view bytes_;
  size_t at_ = 0;
};

class Engine {
 public:
  Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Puts every piece of state to its start value. Call with no database open.
  void database_engine_setup();

  // ---- Bytes of the current database, at its current position ----
  uint32_t read_uint32();
  // Writes the low 32 bits of x (two's complement for a negative x).
  void write_uint32(int64_t x);
  // The bytes up to the next 0 byte, which is consumed.
  std::string read_zstring();
  void write_byte(int b);
  void write_bytes(std::string_view bytes);
  // Moves to the position, or to the end of the file for -1.
  void seek_or_fail(int64_t position);
  [[noreturn]] void raise_database_error(std::string_view message);

  // One encoded value from the current position. first is 0, or a tag 249..255 that the
  // caller has already read. A value that runs past the end of the file, holds a count
  // that the rest of the file cannot meet or nests deeper than MAX_NESTING is reported
  // as "damaged value".
  value decode_object(int first);

  // ---- Database files ----
  // Both append ".edb" to a path that holds no "." anywhere.
  int create_database_file(std::string_view path);
  int open_database_file(std::string_view path);
  void close_current_database();

  // ---- Space inside the file ----
  // A block with room for at least n bytes; the file is left at its position.
  int64_t allocate_space(int64_t n);
  void release_space(int64_t p);

  // ---- Tables ----
  int64_t locate_table_header(std::string_view name);
  int make_table_current(std::string_view name);
  // The table names of the current database, in the order its list holds them; nothing
  // when no database is open or the list does not read soundly (a position outside the
  // file, a count the file cannot hold, a name without its 0 byte). Reports nothing and
  // leaves the current table and its records as they are, so a caller can tell a file
  // without a table from one whose list is damaged.
  std::optional<std::vector<std::string>> table_names();
  // RESULT_FAILED, with the file untouched, when a structure the write would follow
  // cannot be right or a table of the file does not read.
  int add_table(std::string_view name);

  // ---- Records of the current table ----
  value read_key_at(int64_t position);
  // Leaves the file where read_key_at of the last key it compared with would: after that
  // key.
  int search_key(const value& key);
  // RESULT_FAILED, with the file untouched, when a structure the write would follow
  // cannot be right or a table of the file does not read, and when the key or the value
  // would not read back (readable_encoding): a record written beyond what reading takes
  // would make its whole table unreadable, and the file would take no further write.
  int add_record(const value& key, const value& data);
  // add_record with the value given as its encoded bytes (encode_object, or encode_into
  // and encode_list_head): the same results and the same file.
  int add_encoded_record(const value& key, std::string_view encoded_value);
  value read_record_value(double record_number);
  // The encoded bytes of the record's value, with the reports of read_record_value,
  // without the value being built.
  std::string read_record_bytes(double record_number);
  // True when the record's value is stored as exactly these encoded bytes, and so reads
  // back as the value they encode. The reports of read_record_value.
  bool record_value_is(double record_number, std::string_view encoded_value);

  // ---- State, for the game's tests and our own ----
  int current_file() const { return current_file_; }
  int64_t current_table_header() const { return current_table_header_; }
  const std::deque<uint32_t>& record_pointer_cache() const { return record_pointer_cache_; }
  const std::vector<std::string>& open_database_paths() const { return open_database_paths_; }
  const std::vector<int>& open_database_files() const { return open_database_files_; }
  const std::vector<int>& open_database_lock_modes() const { return open_database_lock_modes_; }
  error_hook error_hook_id() const { return error_hook_id_; }

 private:
  struct Reader;
  value decode_within(int first, Reader& in, int depth);
  [[noreturn]] void damaged_value(Reader& in);
  int next_byte(Reader& in);
  uint32_t next_uint32(Reader& in);
  value decode_at(int64_t position);
  // The element count of a list whose tag has been read.
  int64_t list_count(int tag, Reader& in);
  // Which results of a key comparison end a search: a key found always does.
  struct last_probe {
    bool if_before;
    bool if_after;
  };
  // The three-way comparison of key with the encoded key at position, in value order. A
  // result that ends the search leaves the file just after the stored key.
  int compare_key_at(const value& key, int64_t position, last_probe last);
  bool scan_within(int first, Reader& in, int depth);
  bool scan_at(int64_t position);
  // Where the value of a record lies, after the checks and reports of read_record_value.
  int64_t record_value_position(double record_number);
  // The bytes [from, to) of the file that one structure takes.
  struct Extent {
    int64_t from;
    int64_t to;
  };
  // How much of the file the checks before a write have found sound, kept until a
  // structure they did not cover is about to be followed: since then only this engine
  // has written, and its writes keep a sound file sound. They find a file sound only when
  // every table in it reads.
  enum class WriteTrust { none, file, file_and_table };
  // With used given, the table list and every name must also be fit to write beside:
  // each takes its block, which is added to used.
  // With names or headers given, every name, or the position of every table header, is
  // read and collected there.
  bool find_table_checked(std::string_view name, int64_t& header,
                          std::vector<Extent>* used = nullptr,
                          std::vector<std::string>* names = nullptr,
                          std::vector<int64_t>* headers = nullptr);
  bool load_checked_table(int64_t header, std::deque<uint32_t>& cache,
                          std::vector<Extent>* used = nullptr, bool for_insert = true);
  bool free_list_checked(std::vector<Extent>& used, std::vector<Extent>& free);
  // Adds the block at position to used when its size word holds contents bytes and the
  // block lies in the file.
  bool block_checked(int64_t position, int64_t contents, std::vector<Extent>& used);
  // True when every structure that a write of a table (or, with_table, of a record of
  // the current table) follows is sound. Reads only.
  bool ready_to_write(bool with_table);
  // Releases one block; when the free list had to move, the old list's position, which
  // is to be released next, else -1.
  int64_t release_one(int64_t p);
  void require_database();
  // True when position and the width bytes after it lie in the file's blocks.
  bool within_file(int64_t position, int64_t width) const;
  void register_current(std::string path, int file_number);
  int64_t measure_file_length();
  void note_block(int64_t position, int64_t n);
  // The 4-byte number at offset at of bytes read from the file.
  static int64_t number_in(std::string_view bytes, int64_t at);
  // Up to n bytes from position, never more than the file holds there.
  std::string read_run(int64_t position, int64_t n);

  int current_file_ = -1;
  int64_t current_table_header_ = -1;
  // Positions of the current table's record headers, in key order. Inserts move the
  // shorter side, which a deque does.
  std::deque<uint32_t> record_pointer_cache_;
  std::vector<std::string> open_database_paths_;
  std::vector<int> open_database_files_;
  std::vector<int> open_database_lock_modes_;
  error_hook error_hook_id_ = nullptr;
  uint8_t word_buffer_[4] = {0, 0, 0, 0};
  // Length of the current file as far as this engine has made it; bounds every decode.
  int64_t file_length_ = 0;
  WriteTrust write_trust_ = WriteTrust::none;
};

// The one engine the program uses.
Engine& engine();

}  // namespace crateroo::database
