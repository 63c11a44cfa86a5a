// The lowest layer: single bytes, 4-byte numbers and names of the current database,
// and the error hook. Nothing here keeps a copy of the file; the file layer buffers.
#include <cstdlib>
#include <string>

#include "database/database.h"
#include "runtime/runtime.h"

namespace crateroo::database {

void default_fatal(std::string_view message) {
  std::string report = "Fatal Database Error: ";
  report.append(message);
  report.push_back('\n');
  rt::write_to_file(1, report);
  rt::fatal_error("divide by 0");
}

void Engine::raise_database_error(std::string_view message) {
  error_hook_id_(message);
  // A hook never returns; should one ever do so, stopping here beats going on with
  // a database that is known to be wrong.
  std::abort();
}

uint32_t Engine::read_uint32() {
  for (uint8_t& byte : word_buffer_) {
    // The end of the file (-1) leaves 255, its low 8 bits.
    byte = static_cast<uint8_t>(rt::read_byte(current_file_) & 0xFF);
  }
  return static_cast<uint32_t>(word_buffer_[0]) | static_cast<uint32_t>(word_buffer_[1]) << 8 |
         static_cast<uint32_t>(word_buffer_[2]) << 16 |
         static_cast<uint32_t>(word_buffer_[3]) << 24;
}

int64_t Engine::number_in(std::string_view bytes, int64_t at) {
  uint32_t x = 0;
  for (int b = 3; b >= 0; --b) {
    x = (x << 8) | static_cast<uint8_t>(bytes[static_cast<size_t>(at + b)]);
  }
  return x;
}

void Engine::write_uint32(int64_t x) {
  uint32_t bits = static_cast<uint32_t>(x);
  for (int i = 0; i < 4; ++i) word_buffer_[i] = static_cast<uint8_t>(bits >> (8 * i));
  rt::write_to_file(current_file_,
                    std::string_view(reinterpret_cast<const char*>(word_buffer_), 4));
}

std::string Engine::read_zstring() {
  std::string text;
  for (;;) {
    int b = rt::read_byte(current_file_);
    if (b < 0) raise_database_error("string is missing 0 terminator");
    if (b == 0) return text;
    text.push_back(static_cast<char>(b));
  }
}

void Engine::write_byte(int b) {
  char byte = static_cast<char>(b & 0xFF);
  rt::write_to_file(current_file_, std::string_view(&byte, 1));
}

void Engine::write_bytes(std::string_view bytes) { rt::write_to_file(current_file_, bytes); }

void Engine::seek_or_fail(int64_t position) {
  if (!rt::seek(current_file_, position)) {
    raise_database_error("seek to position " + std::to_string(position) + " failed!\n");
  }
}

}  // namespace crateroo::database
