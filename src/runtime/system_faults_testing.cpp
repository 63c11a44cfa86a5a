/*
 * Puts failing versions of flock, fsync and fsetxattr in front of the C library's for the whole
 * test program, and lets a root process act with another user's ids. Each replacement finds the
 * next definition of its own name once, through dlsym(RTLD_NEXT), and forwards to it unless
 * set_system_faults has armed a fault. The armed state is kept in file-scope variables that
 * set_system_faults, flock_calls and the three replacements share. not_root saves root's ids and
 * groups, then changes groups, gid and uid in that order; its destructor restores them in reverse.
 */
#include "runtime/system_faults_testing.h"

#include <dlfcn.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace crateroo::rt::testing {
namespace {

std::atomic<int> flock_error{0};
std::atomic<int> flock_failures_left{0};
std::atomic<int> flock_count{0};
std::atomic<bool> folder_sync_fails{false};
// Set while no replacement runs: a test arms the faults before the calls it watches.
std::string attribute_set_fails;

template <typename F>
F next_definition(const char* name) {
  // RTLD_NEXT finds the definition that comes after this one in lookup order, so a replacement
  // reaches the C library's function and not itself.
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

void set_system_faults(const system_faults& faults) {
  flock_error = faults.flock_error;
  flock_failures_left = faults.flock_failures;
  folder_sync_fails = faults.folder_sync_fails;
  // A null pointer is stored as an empty string, which disarms the attribute fault.
  attribute_set_fails = faults.attribute_set_fails ? faults.attribute_set_fails : "";
  // The counter restarts at each set, so flock_calls counts only the calls made under these
  // faults.
  flock_count = 0;
}

int flock_calls() { return flock_count; }

not_root::not_root(const std::vector<gid_t>& groups) : uid_(::geteuid()), gid_(::getegid()) {
  if (uid_ != 0) return;
  // getgroups fills at most NGROUPS_MAX entries; the vector is then cut to the count it returns,
  // or emptied on error.
  groups_.resize(NGROUPS_MAX);
  const int n = ::getgroups(static_cast<int>(groups_.size()), groups_.data());
  groups_.resize(n < 0 ? 0 : n);
  // The groups first, while the process may still change them.
  if (n < 0 || ::setgroups(groups.size(), groups.data()) != 0 || ::setegid(kNobody) != 0 ||
      ::seteuid(kNobody) != 0) {
    failure_ = std::string("root could not take another user's ids: ") + std::strerror(errno);
    // seteuid is the last step, so the effective uid is still root here, which lets gid and groups
    // be put back; if that fails the process aborts rather than go on with mixed ids.
    if (::setegid(gid_) != 0 || ::setgroups(groups_.size(), groups_.data()) != 0) ::abort();
    return;
  }
  stepped_down_ = true;
}

not_root::~not_root() {
  // The uid goes back first, because only root may then change the gid and groups.
  if (stepped_down_ && (::seteuid(uid_) != 0 || ::setegid(gid_) != 0 ||
                        ::setgroups(groups_.size(), groups_.data()) != 0)) {
    ::abort();
  }
}

}  // namespace crateroo::rt::testing

using namespace crateroo::rt::testing;

extern "C" int flock(int fd, int operation) __THROW {
  static const auto real = next_definition<int (*)(int, int)>("flock");
  if (flock_error != 0) {
    ++flock_count;
    // fetch_sub returns the old count: with flock_failures 2, the first two calls see 2 and 1 and
    // fail, and the third sees 0 and goes through. flock_count counts every call while an error is
    // armed.
    if (flock_failures_left.fetch_sub(1) > 0) {
      errno = flock_error;
      return -1;
    }
  }
  return real(fd, operation);
}

extern "C" int fsync(int fd) {
  static const auto real = next_definition<int (*)(int)>("fsync");
  struct stat info;
  // fstat picks out folders, so the fsync of an ordinary file still reaches the C library.
  if (folder_sync_fails && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size,
                         int flags) __THROW {
  static const auto real =
      next_definition<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
  // The match is on the start of the name, so one prefix can fail a whole family of attributes.
  if (!attribute_set_fails.empty() && std::string_view(name).starts_with(attribute_set_fails)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return real(fd, name, value, size, flags);
}
