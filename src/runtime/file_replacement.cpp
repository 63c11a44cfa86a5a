// The scratch folder of a replacement, how it is locked, synced and removed, and how the
// folders that replacements cut short left behind are told from everything else.
#include "runtime/file_replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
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
// The scratch file's name in its folder. It is the program's own and never the replaced
// file's, so that a folder of the scratch pattern holding a file of another name (a saved
// game among them) is known to be the player's.
constexpr char kScratchName[] = ".crateroo-scratch";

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

bool letters_and_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// Whether an entry's name is that of a scratch folder of the file.
bool scratch_name_of(std::string_view entry, std::string_view start) {
  if (!entry.starts_with(start)) return false;
  const std::string_view rest = entry.substr(start.size());
  return rest.size() == kUniqueLength && letters_and_digits(rest);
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

// A descriptor closed when it goes out of scope.
struct descriptor {
  explicit descriptor(int fd) : fd(fd) {}
  ~descriptor() {
    if (fd >= 0) ::close(fd);
  }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  const int fd;
};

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

// The extended attribute that holds a file's access list.
constexpr char kAccessList[] = "system.posix_acl_access";
// The entry of an access list for the file's own group, and the size of an entry after the
// list's 4-byte version: a 2-byte tag, 2 bytes of permissions and a 4-byte id, little-endian.
constexpr uint16_t kGroupEntry = 0x04;
constexpr size_t kEntrySize = 8;

bool unsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

bool member_of(gid_t group) {
  if (::getegid() == group) return true;
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(n);
  const int got = ::getgroups(n, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

// A path to the file a descriptor of it was opened for, to read its attributes through
// (the system offers no call that reads them by a folder and a name): the process's own
// entry for the descriptor where the system shows one, else the file's path.
std::string attribute_path(int fd, const std::string& folder, const std::string& name) {
  const std::string own = "/proc/self/fd/" + std::to_string(fd);
  struct stat through, held;
  if (::stat(own.c_str(), &through) == 0 && ::fstat(fd, &held) == 0 &&
      through.st_dev == held.st_dev && through.st_ino == held.st_ino) {
    return own;
  }
  return folder + "/" + name;
}

// What a call of the getxattr kind gives, into `to`: `call(buffer, size)` is asked for
// the size first (a null buffer), then to fill it. 0, or the error number.
template <typename Call>
int read_sized(std::string& to, Call call) {
  for (int tries = 0; tries < kMostAttempts; ++tries) {
    const ssize_t size = call(nullptr, 0);
    if (size < 0) return errno;
    to.resize(size);
    const ssize_t got = call(to.data(), to.size());
    if (got >= 0) {
      to.resize(got);
      return 0;
    }
    // ERANGE: what is read grew between the two calls.
    if (errno != ERANGE) return errno;
  }
  return ERANGE;
}

// The attribute's value into `to`: 0, or the error number (ENODATA: the file has none).
int read_attribute(const std::string& path, const char* name, std::string& to) {
  return read_sized(
      to, [&](char* buffer, size_t size) { return ::getxattr(path.c_str(), name, buffer, size); });
}

// Copies the file's extended attributes, but for its access list, to the scratch file.
// The player's own ("user.") attributes must come along, or the file is kept; security
// labels and the system's other attributes are the system's to set on a new file, and
// are carried over where it allows.
bool copy_attributes(const std::string& from, int to_fd) {
  std::string names;
  const int listed = read_sized(
      names, [&](char* buffer, size_t size) { return ::listxattr(from.c_str(), buffer, size); });
  if (listed != 0) return unsupported(listed);
  for (size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    if (name.empty() || name == kAccessList) continue;
    const bool players = name.starts_with("user.");
    std::string bytes;
    const int error = read_attribute(from, name.c_str(), bytes);
    // Gone since it was listed: nothing to carry.
    if (error == ENODATA) continue;
    const bool set =
        error == 0 && ::fsetxattr(to_fd, name.c_str(), bytes.data(), bytes.size(), 0) == 0;
    // Any other attribute is the system's to refuse.
    if (players && !set) return false;
  }
  return true;
}

// Empties the entry of the file's own group in an access list; false for a list that is
// not one.
bool without_group_access(std::string& list) {
  if (list.size() < 4 || (list.size() - 4) % kEntrySize != 0) return false;
  for (size_t at = 4; at < list.size(); at += kEntrySize) {
    const uint16_t tag = static_cast<uint8_t>(list[at]) |
                         static_cast<uint16_t>(static_cast<uint8_t>(list[at + 1]) << 8);
    if (tag == kGroupEntry) list[at + 2] = list[at + 3] = 0;
  }
  return true;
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

// True when the folder holds nothing, or nothing but a regular file of the scratch file's
// name that has no other name: all that a replacement cut short leaves in its scratch
// folder. A scratch file with another name is a file someone linked there, and removing
// this name could take the last name it has left that is not in such a folder.
bool holds_at_most_scratch(int fd) {
  for (const std::string& name : names_in(fd)) {
    struct stat info;
    if (name != kScratchName || ::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || info.st_nlink != 1) {
      return false;
    }
  }
  return true;
}

// Removes the entry name of the folder when it is a scratch folder a replacement left:
// a folder of this user that no running replacement holds locked, holding at most the
// scratch file. It is emptied through the descriptor held locked, so that nothing renamed
// to its name meanwhile is emptied in its place; the last step removes the name only if it
// is an empty folder.
void clear_leftover(int folder_fd, const std::string& name) {
  const descriptor leftover(::openat(folder_fd, name.c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (leftover.fd < 0) return;
  struct stat info;
  if (::fstat(leftover.fd, &info) == 0 && info.st_uid == ::geteuid() &&
      ::flock(leftover.fd, LOCK_EX | LOCK_NB) == 0 && still_named(leftover.fd, folder_fd, name) &&
      holds_at_most_scratch(leftover.fd)) {
    ::unlinkat(leftover.fd, kScratchName, 0);
    ::unlinkat(folder_fd, name.c_str(), AT_REMOVEDIR);
  }
}

// Whether the saving user could write the file in place: the bits that apply to them are
// the owner's for its owner, the group's for a member of its group and the others' for
// anyone else, and an access list may narrow them further, which the system's own check
// sees. Root could write over any bits, but a file that no bits let anyone write is one
// its player meant to keep as it is.
bool writable_in_place(const struct stat& old, int folder_fd, const std::string& name) {
  const uid_t user = ::geteuid();
  if (user == 0) return (old.st_mode & 0222) != 0;
  mode_t bit = S_IWOTH;
  if (old.st_uid == user) {
    bit = S_IWUSR;
  } else if (member_of(old.st_gid)) {
    bit = S_IWGRP;
  }
  return (old.st_mode & bit) != 0 &&
         ::faccessat(folder_fd, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

// Gives the scratch file what decides who may use the file it is to replace, so that
// nobody gains or loses access by a save: its owner and group where this process may set
// them, its permission bits, its access list and its extended attributes; or says that it
// must not replace it. A name that is no regular file (a pipe, a socket, a device, a
// folder) is not a saved file to replace, nor is a file the saving user could not write in
// place. Where the group cannot be kept, the file gives its group nothing rather than hand
// the group's access to the saving user's group; where the access list or the player's own
// attributes cannot be carried over, the file is kept. Set-user-id, set-group-id and
// sticky bits are not carried over. A file that is new keeps what the umask gave it.
bool takes_place_of(int scratch_fd, int folder_fd, const std::string& folder,
                    const std::string& name) {
  const descriptor old_fd(::openat(folder_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (old_fd.fd < 0) return errno == ENOENT;
  struct stat old;
  if (::fstat(old_fd.fd, &old) != 0 || !S_ISREG(old.st_mode) ||
      !writable_in_place(old, folder_fd, name)) {
    return false;
  }
  const std::string old_path = attribute_path(old_fd.fd, folder, name);
  // The attributes go first, while the scratch file is still the saving user's to change.
  if (::fchmod(scratch_fd, S_IRUSR | S_IWUSR) != 0 || !copy_attributes(old_path, scratch_fd)) {
    return false;
  }
  // Only root may give the file to its owner; others may give it a group of their own. A
  // file system that keeps no owners (or maps root's away) may refuse the owner to root
  // too, and the group may still be kept.
  // Whether the group was kept is read back below.
  const bool root = ::geteuid() == 0;
  if (::fchown(scratch_fd, root ? old.st_uid : static_cast<uid_t>(-1), old.st_gid) != 0 && root) {
    ::fchown(scratch_fd, -1, old.st_gid);
  }
  struct stat made;
  if (::fstat(scratch_fd, &made) != 0) return false;
  const bool group_kept = made.st_gid == old.st_gid;
  std::string access_list;
  const int listed = read_attribute(old_path, kAccessList, access_list);
  if (listed != 0 && listed != ENODATA && !unsupported(listed)) return false;
  if (listed == 0) {
    // The list holds the bits of the owner, the group (or its mask) and the others, so it
    // is set last; the mask keeps the named users' and groups' access, the group's own
    // entry is emptied when the group is another.
    return ::fchmod(scratch_fd, old.st_mode & 0777) == 0 &&
           (group_kept || without_group_access(access_list)) &&
           ::fsetxattr(scratch_fd, kAccessList, access_list.data(), access_list.size(), 0) == 0;
  }
  // A list the scratch file took from its folder's default one is not the file's.
  if (::fremovexattr(scratch_fd, kAccessList) != 0 && errno != ENODATA && !unsupported(errno)) {
    return false;
  }
  return ::fchmod(scratch_fd, old.st_mode & (group_kept ? 0777 : 0707)) == 0;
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
  name_ = name_of(replaced_);
  if (name_.empty() || name_ == "." || name_ == "..") return;
  for (int attempt = 0; attempt < kMostAttempts; ++attempt) {
    std::string path = folder_ + "/" + scratch_start(name_) + std::string(kUniqueLength, 'X');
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
    scratch_file_ = scratch_folder_ + "/" + kScratchName;
    folder_fd_ = fd;
    return;
  }
}

file_replacement::~file_replacement() {
  if (folder_fd_ < 0) return;
  ::unlinkat(folder_fd_, kScratchName, 0);
  if (still_named(folder_fd_, scratch_folder_)) ::rmdir(scratch_folder_.c_str());
  ::close(folder_fd_);
}

// The file reaches the disk before it takes the name, and the name before the replacement
// counts as done, so a crash leaves the old file or the new one, never a part. Whatever
// the steps need is opened and checked before the rename: up to it a failure keeps the
// old file, after it the old file is gone whatever fails.
file_replacement::result file_replacement::commit() {
  if (!ready()) return result::kept;
  const descriptor folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const descriptor scratch(::openat(folder_fd_, kScratchName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.fd < 0 || scratch.fd < 0 || !takes_place_of(scratch.fd, folder.fd, folder_, name_) ||
      ::fsync(scratch.fd) != 0) {
    return result::kept;
  }
  note_step("sync file", scratch_file_);
  if (::renameat(folder_fd_, kScratchName, folder.fd, name_.c_str()) != 0) return result::kept;
  note_step("rename", scratch_file_);
  // A file system that keeps no data of its own for a folder says EINVAL, and then there
  // is nothing to send.
  if (::fsync(folder.fd) != 0 && errno != EINVAL) return result::unconfirmed;
  note_step("sync folder", folder_);

  // What earlier replacements of the file left: never a reason to fail this one.
  const std::string start = scratch_start(name_);
  const std::string own = name_of(scratch_folder_);
  for (const std::string& name : names_in(folder.fd)) {
    if (name != own && scratch_name_of(name, start)) clear_leftover(folder.fd, name);
  }
  return result::stored;
}

}  // namespace crateroo::rt
