// What the tests of file replacement use to meet what a local disk run as root never
// shows: system calls that fail on demand, and a user who is not root.
//
// The flock, fsync and fsetxattr definitions stand in front of the C library's for the whole test
// program, as a preloaded library would, so the code under test makes its usual calls;
// unarmed, each call goes straight to the C library.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace crateroo::rt::testing {

struct system_faults {
  // Every flock fails with this error number (0: flock works) ...
  int flock_error = 0;
  // ... this many times, after which flock works again, so that a replacement that retried
  // without end would still come back to the test and be seen to have tried too often.
  int flock_failures = 0;
  // fsync of a folder fails with EIO.
  bool folder_sync_fails = false;
  // fsetxattr of an attribute whose name starts with this fails with EOPNOTSUPP, as on a
  // file system that does not take it (null or empty: none fails).
  const char* attribute_set_fails = nullptr;
};

// Arms the faults until the next call; system_faults{} disarms them.
void set_system_faults(const system_faults& faults);
// The flock calls made since the faults were last set.
int flock_calls();

// While it lives, the process's file accesses are checked as those of a user who is not
// root: a process run as root takes the ids of the user "nobody" (65534) as its effective
// ones, with the supplementary groups given (none by default), and gets its own back at
// the end. A process not run as root stays as it is.
class not_root {
 public:
  explicit not_root(const std::vector<gid_t>& groups = {});
  ~not_root();
  not_root(const not_root&) = delete;
  not_root& operator=(const not_root&) = delete;
  // Empty when the process is not root now; else why root could not step down.
  const std::string& failure() const { return failure_; }

 private:
  bool stepped_down_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::vector<gid_t> groups_;
  std::string failure_;
};

// The user id not_root takes; a file given to it belongs to another user.
constexpr uid_t kNobody = 65534;

}  // namespace crateroo::rt::testing
