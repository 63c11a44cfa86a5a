// The scratch folder of a replacement, how it is locked, synced and removed, and how the
// folders that replacements cut short left behind are told from everything else.
#include "runtime/file_replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

namespace crateroo::rt {

namespace {

// Links followed from the target before it counts as a loop, as the system counts them.
constexpr int kMostLinks = 40;
// Tries at making a scratch folder that a clearing replacement did not take away first.
constexpr int kMostAttempts = 8;
// Tries at a lock that a signal interrupts.
constexpr int kMostLockTries = 3;
// What mkdtemp puts in place of the "XXXXXX" of its pattern.
constexpr size_t kUniqueLength = 6;

replacement_step_observer& steps() {
  static replacement_step_observer observer;
  return observer;
}

void note_step(std::string_view step, const std::string& path) {
  if (steps()) steps()(step, path);
}

std::string folder_of(const std::string& path) {
  const std::filesystem::path p(path);
  return p.has_parent_path() ? p.parent_path().string() : ".";
}

std::string name_of(const std::string& path) { return std::filesystem::path(path).filename(); }

// The file a path names once every link on the last part of it is followed; a link's
// own file need not exist. Nothing for a loop of links.
std::optional<std::string> through_links(std::string path) {
  for (int hops = 0; hops <= kMostLinks; ++hops) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::error_code error;
    const std::filesystem::path to = std::filesystem::read_symlink(path, error);
    if (error) return path;
    path = to.is_absolute() ? to.string() : (std::filesystem::path(folder_of(path)) / to).string();
  }
  return std::nullopt;
}

// The scratch folders of a file are named "." + the start below + 6 characters of
// mkdtemp's. The start holds a hash of the file's name rather than the name itself, so a
// scratch name is short enough beside any name the folder takes, and a hidden name keeps
// a running save out of the player's way.
std::string scratch_start(std::string_view name) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a: the same in every build
  for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
  char start[40];
  std::snprintf(start, sizeof start, ".crateroo-%016llx-", static_cast<unsigned long long>(hash));
  return start;
}

bool digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool letters_and_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// Whether an entry's name is that of a scratch folder of the file: of this version, or of
// an earlier one, which added ".saving" and a number to the file's name.
bool scratch_name_of(std::string_view entry, std::string_view file, std::string_view start) {
  if (entry.starts_with(start)) {
    const std::string_view rest = entry.substr(start.size());
    return rest.size() == kUniqueLength && letters_and_digits(rest);
  }
  const std::string earlier = std::string(file) + ".saving";
  if (entry.size() > earlier.size() && entry.starts_with(earlier)) {
    return digits(entry.substr(earlier.size()));
  }
  return false;
}

// True while the descriptor still stands for the entry name in the folder: a clearing
// replacement may have removed it, and anything may have been renamed to its name since.
bool still_named(int fd, int folder_fd, const std::string& name) {
  struct stat held, named;
  return ::fstat(fd, &held) == 0 &&
         ::fstatat(folder_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool still_named(int fd, const std::string& path) { return still_named(fd, AT_FDCWD, path); }

// Sends what the system holds of the entry name of the folder (AT_FDCWD: of the current
// directory) to the disk. A file system that keeps no data of its own for a folder says
// EINVAL there, and then there is nothing to send.
bool sync_to_disk(int folder_fd, const char* name, int flags) {
  const int fd = ::openat(folder_fd, name, O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0 || ((flags & O_DIRECTORY) && errno == EINVAL);
  return ::close(fd) == 0 && synced;
}

// The names in the folder, but for "." and "..".
std::vector<std::string> names_in(int folder_fd) {
  std::vector<std::string> names;
  const int listing = ::dup(folder_fd);
  if (listing < 0) return names;
  DIR* d = ::fdopendir(listing);
  if (!d) {
    ::close(listing);
    return names;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

// A lock on the scratch folder, held until the replacement is done, tells a clearing
// replacement that the folder is in use. Where the file system refuses a lock on a folder
// (an exclusive flock on NFS needs a descriptor open for writing, which a folder cannot
// have) or keeps failing it, the replacement goes on without: a clearing replacement
// that cannot lock the folder either leaves it alone, and one that can and clears it
// away makes this replacement fail, which leaves the replaced file as it was.
void lock_folder(int fd) {
  for (int tries = 0; tries < kMostLockTries; ++tries) {
    if (::flock(fd, LOCK_EX) == 0 || errno != EINTR) return;
  }
}

// True when the folder holds nothing, or nothing but a regular file of this name: all
// that a replacement cut short leaves in its scratch folder.
bool holds_at_most(int fd, const std::string& scratch_file) {
  for (const std::string& name : names_in(fd)) {
    struct stat info;
    if (name != scratch_file || ::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      return false;
    }
  }
  return true;
}

// Removes the entry name of the folder when it is a scratch folder a replacement left:
// a folder that no running replacement holds locked, holding at most the scratch file.
// It is emptied through the descriptor held locked, so that nothing renamed to its name
// meanwhile is emptied in its place; the last step removes the name only if it is an
// empty folder.
void clear_leftover(int folder_fd, const std::string& name, const std::string& scratch_file) {
  const int fd = ::openat(folder_fd, name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_named(fd, folder_fd, name) &&
      holds_at_most(fd, scratch_file)) {
    ::unlinkat(fd, scratch_file.c_str(), 0);
    ::unlinkat(folder_fd, name.c_str(), AT_REMOVEDIR);
  }
  ::close(fd);
}

}  // namespace

void set_replacement_step_observer(replacement_step_observer observer) {
  steps() = std::move(observer);
}

file_replacement::file_replacement(std::string_view target) {
  const auto replaced = through_links(std::string(target));
  if (!replaced) return;
  replaced_ = *replaced;
  folder_ = folder_of(replaced_);
  scratch_name_ = name_of(replaced_);
  if (scratch_name_.empty() || scratch_name_ == "." || scratch_name_ == "..") return;
  for (int attempt = 0; attempt < kMostAttempts; ++attempt) {
    std::string path =
        folder_ + "/" + scratch_start(scratch_name_) + std::string(kUniqueLength, 'X');
    if (!::mkdtemp(path.data())) return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // Gone already: a clearing replacement found it empty before it was locked.
      if (errno == ENOENT) continue;
      ::rmdir(path.c_str());
      return;
    }
    lock_folder(fd);
    if (!still_named(fd, path)) {
      // Cleared away while the lock was awaited; the name may be another's by now.
      ::close(fd);
      continue;
    }
    scratch_folder_ = std::move(path);
    scratch_file_ = scratch_folder_ + "/" + scratch_name_;
    folder_fd_ = fd;
    return;
  }
}

file_replacement::~file_replacement() {
  if (folder_fd_ < 0) return;
  ::unlinkat(folder_fd_, scratch_name_.c_str(), 0);
  if (still_named(folder_fd_, scratch_folder_)) ::rmdir(scratch_folder_.c_str());
  ::close(folder_fd_);
}

// The file reaches the disk before it takes the name, and the name before the replacement
// counts as done, so a crash leaves the old file or the new one, never a part.
bool file_replacement::commit() {
  if (!ready() || !sync_to_disk(folder_fd_, scratch_name_.c_str(), O_NOFOLLOW)) return false;
  note_step("sync file", scratch_file_);
  if (::renameat(folder_fd_, scratch_name_.c_str(), AT_FDCWD, replaced_.c_str()) != 0) {
    return false;
  }
  note_step("rename", scratch_file_);
  if (!sync_to_disk(AT_FDCWD, folder_.c_str(), O_DIRECTORY)) return false;
  note_step("sync folder", folder_);

  // What earlier replacements of the file left: never a reason to fail this one.
  const int folder_fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return true;
  const std::string start = scratch_start(scratch_name_);
  const std::string own = name_of(scratch_folder_);
  for (const std::string& name : names_in(folder_fd)) {
    if (name != own && scratch_name_of(name, scratch_name_, start)) {
      clear_leftover(folder_fd, name, scratch_name_);
    }
  }
  ::close(folder_fd);
  return true;
}

}  // namespace crateroo::rt
