// System calls that fail on demand, for the tests of saving on file systems that refuse
// what a local disk allows. The definitions stand in front of the C library's for the
// whole test program, as a preloaded library would, so the code under test makes its
// usual calls; unarmed, each call goes straight to the C library.
#pragma once

namespace crateroo::game::testing {

struct system_faults {
  // Every flock fails with this error number (0: flock works) ...
  int flock_error = 0;
  // ... this many times, after which flock works again, so that a save that retried
  // without end would still come back to the test and be seen to have tried too often.
  int flock_failures = 0;
  // fsync of a folder fails with EIO.
  bool folder_sync_fails = false;
};

// Arms the faults until the next call; system_faults{} disarms them.
void set_system_faults(const system_faults& faults);
// The flock calls made since the faults were last set.
int flock_calls();

}  // namespace crateroo::game::testing
