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

// What became of the work: "" when it returned true, else what went wrong.
inline std::string run_with_room(size_t room_bytes, const std::function<bool()>& work) {
  pid_t child = fork();
  if (child == -1) return "no child process";
  if (child == 0) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                   static_cast<rlim_t>(room_bytes);
    rlimit space{limit, limit};
    if (setrlimit(RLIMIT_AS, &space) != 0) _exit(3);
    try {
      _exit(work() ? 0 : 2);
    } catch (const std::bad_alloc&) {
      _exit(4);
    }
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return "the child was lost";
  if (WIFSIGNALED(status)) return "the child died of signal " + std::to_string(WTERMSIG(status));
  switch (WEXITSTATUS(status)) {
    case 0:
      return "";
    case 2:
      return "the work went wrong";
    case 3:
      return "the limit could not be set";
    case 4:
      return "out of memory";
    default:
      return "the child ended with " + std::to_string(WEXITSTATUS(status));
  }
}

}  // namespace crateroo::tk::testing
