// For tests and benchmarks that run the game as a player would: the game's generated
// media (the real pictures, sounds and help page) copied into a temporary folder of the
// test's own, and the date the game sees.
#pragma once

#include <stdlib.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace crateroo::game::testing {

// The date and time the game sees: 14 December 2026, 15:30:45, a Monday.
inline constexpr std::array<int, 8> FIXED_DATE_TIME{126, 12, 14, 15, 30, 45, 2, 348};

// The media folder of the build: below CRATEROO_BINARY_DIR, or, when the test runs
// without it, in the build folder the test program itself lies in.
inline std::filesystem::path media_folder() {
  namespace fs = std::filesystem;
  if (const char* binary_dir = std::getenv("CRATEROO_BINARY_DIR"); binary_dir && *binary_dir) {
    return fs::path(binary_dir) / "assets";
  }
  std::error_code error;
  fs::path program = fs::read_symlink("/proc/self/exe", error);
  for (fs::path folder = program.parent_path(); !error && !folder.empty();
       folder = folder.parent_path()) {
    if (fs::exists(folder / "assets" / "ts_default")) return folder / "assets";
    if (folder == folder.root_path()) break;
  }
  return "assets";
}

// A new temporary folder holding a copy of the media. Empty when it could not be
// made; a folder without "ts_default" when the media are missing.
inline std::string folder_with_media(const std::string& name_prefix) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / (name_prefix + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return "";
  std::error_code error;
  fs::copy(media_folder(), pattern, fs::copy_options::recursive, error);
  return pattern;
}

}  // namespace crateroo::game::testing
