/*
 * Runs test code in a forked child and waits for it against one deadline. With output captured,
 * the parent first drains the child's pipe with poll, whose timeout shrinks toward that deadline;
 * reap then polls waitpid until the same deadline and kills and reaps the child past it. Both
 * waits share the one deadline, so together they take at most the seconds given.
 */
#include "runtime/child_process_testing.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace crateroo::rt::testing {
namespace {

using clock = std::chrono::steady_clock;

int milliseconds_until(clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
  // A passed deadline gives 0, never a negative count, because poll waits forever on a negative
  // timeout.
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits for the child until the deadline; kills and reaps it after that.
int reap(pid_t child, clock::time_point deadline, bool& ended) {
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) {
      ended = true;
      return status;
    }
    // Any failure but EINTR (for instance ECHILD, when the pid is no child of this process) ends
    // the waiting and goes on to the kill.
    if (done < 0 && errno != EINTR) break;
    if (clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ended = false;
  ::kill(child, SIGKILL);
  // A blocking wait after SIGKILL reaps the child, so no zombie is left behind.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return -1;
}

}  // namespace

int wait_for_child(pid_t child, int seconds) {
  bool ended = false;
  const int status = reap(child, clock::now() + std::chrono::seconds(seconds), ended);
  return ended ? status : -1;
}

int child_result::exit_code() const {
  if (!ended) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // For example, a child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

child_result run_in_child(const std::function<int()>& body, bool capture_output, int seconds) {
  child_result result;
  int pipe_ends[2] = {-1, -1};
  // A pipe that cannot be made returns the default result, whose ended is false, so exit_code
  // gives -1.
  if (capture_output && ::pipe2(pipe_ends, O_CLOEXEC) != 0) return result;
  std::fflush(nullptr);  // nothing buffered before the fork is written twice
  const pid_t child = ::fork();
  if (child < 0) {
    if (capture_output) {
      ::close(pipe_ends[0]);
      ::close(pipe_ends[1]);
    }
    return result;
  }
  if (child == 0) {
    const int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in >= 0) ::dup2(null_in, 0);
    if (capture_output) ::dup2(pipe_ends[1], 1);
    const int code = body();
    std::fflush(nullptr);
    ::_exit(code);
  }
  // Taken after the fork and shared by the pipe reading and reap, so output capture cannot extend
  // the total wait.
  const auto deadline = clock::now() + std::chrono::seconds(seconds);
  if (capture_output) {
    ::close(pipe_ends[1]);
    char buffer[4096];
    for (;;) {
      pollfd ready{pipe_ends[0], POLLIN, 0};
      const int wait = milliseconds_until(deadline);
      const int n = ::poll(&ready, 1, wait);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the time is up (or poll failed): the child is killed below
      const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;  // every writer has closed its end
      result.output.append(buffer, static_cast<size_t>(got));
    }
    ::close(pipe_ends[0]);
  }
  result.status = reap(child, deadline, result.ended);
  return result;
}

}  // namespace crateroo::rt::testing
