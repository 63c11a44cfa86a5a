// For tests of what the toolkit does when memory runs out: a piece of work run in a
// child process whose address space may grow by a given number of bytes only.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <functional>
#include <new>
#include <string>

#include "runtime/child_process_testing.h"

namespace crateroo::tk::testing {

// AddressSanitizer reserves terabytes of shadow memory, so a limit on the address
// space cannot be set under it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool address_space_limit_works = false;
#elif defined(__has_feature)
inline constexpr bool address_space_limit_works = !__has_feature(address_sanitizer);
#else
inline constexpr bool address_space_limit_works = true;
#endif

// What became of the work: "" when it returned true, else what went wrong. A child that
// is still at work after the tests' time for a child is ended, and its test fails.
inline std::string run_with_room(size_t room_bytes, const std::function<bool()>& work) {
  const rt::testing::child_result child = rt::testing::run_in_child([&] {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                   static_cast<rlim_t>(room_bytes);
    rlimit space{limit, limit};
    if (setrlimit(RLIMIT_AS, &space) != 0) return 3;
    try {
      return work() ? 0 : 2;
    } catch (const std::bad_alloc&) {
      return 4;
    }
  });
  if (!child.ended) {
    return "the child did not end within " + std::to_string(rt::testing::kChildSeconds) +
           " seconds";
  }
  if (WIFSIGNALED(child.status)) {
    return "the child died of signal " + std::to_string(WTERMSIG(child.status));
  }
  switch (child.exit_code()) {
    case 0:
      return "";
    case 2:
      return "the work went wrong";
    case 3:
      return "the limit could not be set";
    case 4:
      return "out of memory";
    default:
      return "the child ended with " + std::to_string(child.exit_code());
  }
}

}  // namespace crateroo::tk::testing
