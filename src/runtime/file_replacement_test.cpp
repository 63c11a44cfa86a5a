#include "runtime/file_replacement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/child_process_testing.h"
#include "runtime/system_faults_testing.h"

namespace crateroo::rt {
namespace {

namespace fs = std::filesystem;
using result = file_replacement::result;

// Seconds a child process of a test is given; none takes more than a fraction of one.
constexpr int kChildSeconds = 120;

class FileReplacementTest : public ::testing::Test {
 protected:
  FileReplacementTest() {
    std::string pattern = (fs::temp_directory_path() / "crateroo_replace_XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  ~FileReplacementTest() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  void spit(const std::string& name, std::string_view bytes) const {
    fs::create_directories(fs::path(path(name)).parent_path());
    std::ofstream(path(name), std::ios::binary).write(bytes.data(), bytes.size());
  }

  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The name of the one entry in a folder below the test's.
  std::string name_in(const std::string& folder) const {
    const fs::directory_iterator first(path(folder));
    return first == fs::directory_iterator() ? "" : first->path().filename().string();
  }

  // Every entry below the folder: a file's bytes, a folder as "/".
  std::map<std::string, std::string> entries() const {
    std::map<std::string, std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      std::string bytes = "/";
      if (!e.is_directory()) bytes = read(e.path().lexically_relative(dir_).string());
      found[e.path().lexically_relative(dir_).string()] = bytes;
    }
    return found;
  }

  // A replacement of the file in a child process that ends without any clean-up, as a
  // killed program does, once it has done what `then` does; the name of the folder it
  // left.
  std::string cut_short(const std::string& name,
                        const std::function<void(file_replacement&)>& then) {
    const std::map<std::string, std::string> before = entries();
    const pid_t child = ::fork();
    if (child == 0) {
      file_replacement r(path(name));
      if (!r.ready()) ::_exit(1);
      then(r);
      ::_exit(0);
    }
    const int status = testing::wait_for_child(child, kChildSeconds);
    EXPECT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (const auto& [entry, bytes] : entries()) {
      if (bytes == "/" && !before.contains(entry)) return entry;
    }
    ADD_FAILURE() << "no folder was left";
    return "";
  }

  fs::path dir_;
};

// A replacement cut short leaves its scratch folder, empty, with a part of the new file in
// it, or with all of it once it was synced. The next replacement of that file clears these
// away, and nothing else: not a replacement still running, not what replacements of
// another file left, not such a folder holding anything more or belonging to another user,
// and not what only looks like a leftover of an earlier version's.
TEST_F(FileReplacementTest, LeftoversOfCutShortReplacementsGoAndNothingElse) {
  auto write = [](const std::string& file, const char* bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
  };
  spit("game.edb", "the old game");
  const std::string empty = cut_short("game.edb", [](file_replacement&) {});
  const std::string half =
      cut_short("game.edb", [&](file_replacement& r) { write(r.scratch_file(), "half a game"); });
  const std::string synced = cut_short("game.edb", [&](file_replacement& r) {
    write(r.scratch_file(), "a whole game");
    set_replacement_step_observer([](std::string_view step, const std::string&) {
      if (step == "sync file") ::_exit(0);
    });
    r.commit();
    ::_exit(3);
  });
  const std::string others = cut_short("other.edb", [](file_replacement&) {});
  const std::string more = cut_short("game.edb", [&](file_replacement& r) {
    write(r.scratch_file(), "half a game");
    write(fs::path(r.scratch_file()).replace_filename("mine.txt"), "put here since");
  });
  const std::string foreign = cut_short("game.edb", [](file_replacement&) {});
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(path(foreign).c_str(), testing::kNobody, testing::kNobody), 0);
  } else {
    std::cout << "Only root can give a folder to another user: the leftover " << foreign
              << " is this user's and goes with the others.\n";
  }
  fs::create_directory(path("game.edb.saving3"));
  spit("game.edb.saving4/game.edb", "the player's, not a save's");

  file_replacement running(path("game.edb"));
  ASSERT_TRUE(running.ready());
  const std::string running_folder = fs::path(running.scratch_file()).parent_path().filename();
  std::map<std::string, std::string> expected = entries();
  std::vector<std::string> cleared = {empty, half, half + "/" + name_in(half), synced,
                                      synced + "/" + name_in(synced)};
  if (::geteuid() != 0) cleared.push_back(foreign);
  for (const std::string& gone : cleared) ASSERT_EQ(expected.erase(gone), 1u) << gone;
  EXPECT_EQ(read(synced + "/" + name_in(synced)), "a whole game");
  expected["game.edb"] = "the new game";
  {
    file_replacement r(path("game.edb"));
    ASSERT_TRUE(r.ready());
    EXPECT_EQ(r.replaced(), path("game.edb"));
    write(r.scratch_file(), "the new game");
    ASSERT_EQ(r.commit(), result::stored);
  }
  EXPECT_EQ(entries(), expected);
  EXPECT_TRUE(expected.contains(others) && expected.contains(more + "/mine.txt") &&
              expected.contains(running_folder));
}

// A replacement given up before its commit takes its scratch folder and file with it and
// leaves the file as it was.
TEST_F(FileReplacementTest, ReplacementGivenUpLeavesTheFileAsItWas) {
  spit("game.edb", "the old game");
  const std::map<std::string, std::string> before = entries();
  {
    file_replacement r(path("game.edb"));
    ASSERT_TRUE(r.ready());
    std::ofstream(r.scratch_file(), std::ios::binary) << "half a game";
  }
  EXPECT_EQ(entries(), before);
}

// Processes replacing one file at the same time: each replacement succeeds, the file is
// always one of them whole, and nothing of any is left once all are done.
TEST_F(FileReplacementTest, ConcurrentReplacementsLeaveOneWholeFileAndNothingElse) {
  constexpr int kProcesses = 4;
  constexpr int kEach = 20;
  constexpr size_t kSize = 20000;
  spit("game.edb", std::string(kSize, '0'));
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0; i < kEach; ++i) {
        file_replacement r(path("game.edb"));
        if (!r.ready()) ::_exit(1);
        std::ofstream(r.scratch_file(), std::ios::binary) << std::string(kSize, 'a' + p);
        if (r.commit() != result::stored) ::_exit(2);
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  auto whole = [](const std::string& bytes) {
    return bytes.size() == kSize && bytes.find_first_not_of(bytes[0]) == std::string::npos;
  };
  // Read while they run, as another program would.
  for (int read = 0; read < 200; ++read) {
    std::ifstream in(path("game.edb"), std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    ASSERT_TRUE(whole(bytes)) << "a part of a file, " << bytes.size() << " bytes";
  }
  for (const pid_t child : children) {
    const int status = testing::wait_for_child(child, kChildSeconds);
    EXPECT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const std::map<std::string, std::string> left = entries();
  ASSERT_EQ(left.size(), 1u) << left.rbegin()->first;
  EXPECT_TRUE(whole(left.at("game.edb")));
}

// On file systems that refuse to lock a folder (an exclusive flock needs a descriptor open
// for writing on NFS) or fail the lock for a while, a replacement still ends: the new file
// in place and no folder of it left behind.
TEST_F(FileReplacementTest, ReplacementEndsWhereFoldersCannotBeLocked) {
  struct Case {
    int error;
    const char* name;
  };
  const Case cases[] = {{EBADF, "EBADF"}, {ENOLCK, "ENOLCK"}, {EINTR, "EINTR"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spit("game.edb", "the old game");
    // Should the replacement never give up, flock works again after so many failures, so
    // that the test sees how often it tried instead of waiting for ever.
    testing::set_system_faults({.flock_error = c.error, .flock_failures = 5000});
    result done = result::kept;
    {
      file_replacement r(path("game.edb"));
      if (r.ready()) {
        std::ofstream(r.scratch_file(), std::ios::binary) << "the new game";
        done = r.commit();
      }
    }
    const int calls = testing::flock_calls();
    testing::set_system_faults({});
    EXPECT_EQ(done, result::stored);
    EXPECT_LE(calls, 20);
    EXPECT_EQ(entries(), (std::map<std::string, std::string>{{"game.edb", "the new game"}}));
  }
}

// Everything the commit needs is opened before the rename, so a failure there keeps the
// old file and says so: here a folder this user may write but not read (which root could
// read, so the replacement runs as another user). After the rename the old file is gone;
// a folder whose sync then fails says the new file is there but not confirmed.
TEST_F(FileReplacementTest, CommitSaysWhatTheFileHolds) {
  struct Case {
    const char* folder;
    result expected;
    const char* holds;
  };
  const Case cases[] = {
      {"synced", result::stored, "the new game"},
      {"unsynced", result::unconfirmed, "the new game"},
      {"unreadable", result::kept, "the old game"},
  };
  for (const Case& c : cases) spit(std::string(c.folder) + "/game.edb", "the old game");
  // The other user finds its way to the folder.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(path("unreadable"), fs::perms::all & ~fs::perms::owner_read &
                                          ~fs::perms::group_read & ~fs::perms::others_read);
  std::map<std::string, std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = c.folder;
    const bool unreadable = folder == "unreadable";
    std::optional<testing::not_root> user;
    if (unreadable) user.emplace();
    if (user && !user->failure().empty()) {
      std::cout << "The unreadable folder is not tried: " << user->failure() << "\n";
      expected[folder + "/game.edb"] = "the old game";
      continue;
    }
    testing::set_system_faults({.folder_sync_fails = folder == "unsynced"});
    {
      file_replacement r(path(folder + "/game.edb"));
      ASSERT_TRUE(r.ready());
      std::ofstream(r.scratch_file(), std::ios::binary) << "the new game";
      EXPECT_EQ(r.commit(), c.expected);
    }
    testing::set_system_faults({});
    user.reset();
    expected[folder + "/game.edb"] = c.holds;
  }
  fs::permissions(path("unreadable"), fs::perms::owner_all);
  for (const Case& c : cases) expected[c.folder] = "/";
  EXPECT_EQ(entries(), expected);
}

}  // namespace
}  // namespace crateroo::rt
