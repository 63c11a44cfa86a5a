// Test support for running code in a child process: the one way tests wait for a child,
// always with a time limit, so that a child that hangs fails its own test instead of
// holding the whole test run.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace crateroo::rt::testing {

// How long a test waits for a child by default: far beyond what any child of the tests
// takes on a loaded machine, well below the test runner's own limit.
inline constexpr int kChildSeconds = 120;

// Waits for a child process for at most the given seconds, then kills it and reaps it;
// its wait status, or -1 when it had to be killed or could not be waited for.
int wait_for_child(pid_t child, int seconds = kChildSeconds);

struct child_result {
  // False when the child still ran after the time given and was killed.
  bool ended = false;
  // The wait status, when it ended.
  int status = 0;
  // What it wrote to standard output, when that was captured.
  std::string output;
  // Its exit code; 128 plus the signal that ended it; -1 when it was killed for its time.
  int exit_code() const;
};

// Runs `body` in a forked child whose standard input is /dev/null; the child ends with the
// code body returns (standard output and stdio's buffers flushed first). With
// capture_output, the child's standard output goes into a pipe that is read while the
// child runs, so a child that writes much cannot stall, and one that hangs with the pipe
// open cannot hold the parent beyond the time given.
child_result run_in_child(const std::function<int()>& body, bool capture_output = false,
                          int seconds = kChildSeconds);

}  // namespace crateroo::rt::testing
