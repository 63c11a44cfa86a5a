// What the database targets share: a scratch file per process and the table names an
// input's table list seems to hold.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace crateroo::fuzz {

// A file in memory where there is one: each input is written out again.
inline std::string scratch_path(const std::string& target) {
  std::string folder = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return folder + "/crateroo-" + target + "-" + std::to_string(::getpid()) + ".db";
}

inline uint32_t u32_at(const uint8_t* data, size_t size, uint64_t at, bool& ok) {
  if (at + 4 > size) {
    ok = false;
    return 0;
  }
  return static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
         static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
}

// The names the table list seems to hold, read with every bound checked here, so that
// the engine is asked about names that are really in the file.
inline std::vector<std::string> candidate_names(const uint8_t* data, size_t size) {
  std::vector<std::string> names{"saved_game"};
  bool ok = true;
  uint64_t list = u32_at(data, size, 3, ok);
  uint64_t count = u32_at(data, size, list, ok);
  for (uint64_t i = 0; ok && i < count && i < 32; ++i) {
    uint64_t at = u32_at(data, size, list + 4 + 16 * i, ok);
    if (!ok || at >= size) break;
    std::string name;
    while (at < size && data[at] != 0 && name.size() < 256)
      name.push_back(static_cast<char>(data[at++]));
    names.push_back(name);
  }
  return names;
}

}  // namespace crateroo::fuzz
