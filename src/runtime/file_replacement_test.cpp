#include "runtime/file_replacement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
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

  // Replaces the file with the bytes: what the commit says, or kept where no scratch folder
  // could be made.
  result replace_with(const std::string& name, std::string_view bytes) const {
    file_replacement r(path(name));
    if (!r.ready()) return result::kept;
    std::ofstream(r.scratch_file(), std::ios::binary) << bytes;
    return r.commit();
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
// another file left, not such a folder holding anything more (another user's: below), and
// not what only looks like a leftover of an earlier version's.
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
  fs::create_directory(path("game.edb.saving3"));
  spit("game.edb.saving4/game.edb", "the player's, not a save's");

  file_replacement running(path("game.edb"));
  ASSERT_TRUE(running.ready());
  const std::string running_folder = fs::path(running.scratch_file()).parent_path().filename();
  std::map<std::string, std::string> expected = entries();
  const std::vector<std::string> cleared = {empty, half, half + "/" + name_in(half), synced,
                                            synced + "/" + name_in(synced)};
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

// What a replacement cut short left belongs to whoever ran it: the next replacement by
// another user leaves it alone, as it leaves that user's files.
TEST_F(FileReplacementTest, ALeftoverOfAnotherUserStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  spit("game.edb", "the old game");
  const std::string foreign = cut_short("game.edb", [](file_replacement&) {});
  ASSERT_EQ(::chown(path(foreign).c_str(), testing::kNobody, testing::kNobody), 0);
  std::map<std::string, std::string> expected = entries();
  expected["game.edb"] = "the new game";
  ASSERT_EQ(replace_with("game.edb", "the new game"), result::stored);
  EXPECT_EQ(entries(), expected);
}

// A folder of the scratch pattern holding nothing but a file of the scratch file's name is
// what a replacement cut short leaves only while that file has no other name. One linked
// there from the player's file, or one whose only other name is in a second such folder,
// is the player's: clearing it would take a name the file needs, or the file itself.
TEST_F(FileReplacementTest, LookAlikesWhoseFileHasAnotherNameStay) {
  spit("game.edb", "the old game");
  spit("notes.txt", "the player's notes");
  // The names a replacement of the file gives its scratch folder and file.
  std::string start, scratch;
  {
    const file_replacement probe(path("game.edb"));
    ASSERT_TRUE(probe.ready());
    start = fs::path(probe.scratch_file()).parent_path().filename().string();
    start.resize(start.size() - 6);
    scratch = fs::path(probe.scratch_file()).filename().string();
  }
  fs::create_directory(path(start + "linked"));
  fs::create_hard_link(path("notes.txt"), path(start + "linked/" + scratch));
  spit(start + "first0/" + scratch, "a file of only these two names");
  fs::create_directory(path(start + "second"));
  fs::create_hard_link(path(start + "first0/" + scratch), path(start + "second/" + scratch));
  // And what a replacement cut short did leave, which goes.
  const std::string leftover = cut_short("game.edb", [](file_replacement& r) {
    std::ofstream(r.scratch_file(), std::ios::binary) << "half a game";
  });
  std::map<std::string, std::string> expected = entries();
  ASSERT_EQ(expected.erase(leftover), 1u);
  ASSERT_EQ(expected.erase(leftover + "/" + name_in(leftover)), 1u);
  expected["game.edb"] = "the new game";
  ASSERT_EQ(replace_with("game.edb", "the new game"), result::stored);
  EXPECT_EQ(entries(), expected);
  EXPECT_EQ(fs::hard_link_count(path("notes.txt")), 2u);
  EXPECT_EQ(fs::hard_link_count(path(start + "first0/" + scratch)), 2u);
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

// After the rename the old file is gone: a folder whose sync then fails says the new file
// is there but not confirmed.
TEST_F(FileReplacementTest, CommitSaysWhatTheFileHolds) {
  struct Case {
    const char* folder;
    result expected;
  };
  const Case cases[] = {{"synced", result::stored}, {"unsynced", result::unconfirmed}};
  std::map<std::string, std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = c.folder;
    spit(folder + "/game.edb", "the old game");
    testing::set_system_faults({.folder_sync_fails = folder == "unsynced"});
    {
      file_replacement r(path(folder + "/game.edb"));
      ASSERT_TRUE(r.ready());
      std::ofstream(r.scratch_file(), std::ios::binary) << "the new game";
      EXPECT_EQ(r.commit(), c.expected);
    }
    testing::set_system_faults({});
    expected[folder] = "/";
    expected[folder + "/game.edb"] = "the new game";
  }
  EXPECT_EQ(entries(), expected);
}

// Everything the commit needs is opened before the rename, so a failure there keeps the
// old file and says so: here a folder this user may write but not read (which root could
// read, so the replacement runs as another user).
TEST_F(FileReplacementTest, CommitInAFolderThatCannotBeReadKeepsTheFile) {
  spit("unreadable/game.edb", "the old game");
  // The other user finds its way to the folder.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(path("unreadable"), fs::perms::all & ~fs::perms::owner_read &
                                          ~fs::perms::group_read & ~fs::perms::others_read);
  {
    testing::not_root user;
    if (!user.failure().empty()) GTEST_SKIP() << user.failure();
    file_replacement r(path("unreadable/game.edb"));
    ASSERT_TRUE(r.ready());
    std::ofstream(r.scratch_file(), std::ios::binary) << "the new game";
    EXPECT_EQ(r.commit(), result::kept);
  }
  fs::permissions(path("unreadable"), fs::perms::owner_all);
  EXPECT_EQ(entries(), (std::map<std::string, std::string>{
                           {"unreadable", "/"}, {"unreadable/game.edb", "the old game"}}));
}

// ---- Who may use the file after a replacement -------------------------------------------

// The users and groups of a replacement's file, as a test run by root gives them: the
// player is the user root steps down to, in a group of their own and a shared one. Run by
// another user, the player is that user; only root can make another user's files.
enum class who { player, other };
enum class group { players, shared, foreign };
constexpr uid_t kOther = 12345;
constexpr gid_t kShared = 4242;

std::optional<uid_t> user_id(who w) {
  if (::geteuid() != 0) return w == who::player ? std::optional<uid_t>(::geteuid()) : std::nullopt;
  return w == who::player ? testing::kNobody : kOther;
}

std::optional<gid_t> group_id(group g) {
  if (::geteuid() == 0) {
    return g == group::players ? testing::kNobody : g == group::shared ? kShared : 0;
  }
  if (g == group::players) return ::getegid();
  if (g == group::foreign) return std::nullopt;
  std::vector<gid_t> groups(NGROUPS_MAX);
  groups.resize(std::max(0, ::getgroups(static_cast<int>(groups.size()), groups.data())));
  for (gid_t id : groups) {
    if (id != ::getegid()) return id;
  }
  return std::nullopt;
}

struct stat stat_of(const std::string& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info;
}

class ReplacedFileAccessTest : public FileReplacementTest {
 protected:
  // The folder the player saves in: theirs to write, and not sticky, so that another
  // user's file in it could be renamed over.
  void SetUp() override {
    fs::permissions(dir_, fs::perms::all);
    spit("game.edb", "the old game");
  }

  // Gives the file its owner and group, or skips the test where this user cannot.
  void give(const std::string& name, who owner, group g) {
    const auto uid = user_id(owner);
    const auto gid = group_id(g);
    if (!uid || !gid) GTEST_SKIP() << "only root can give a file to another user or group";
    ASSERT_EQ(::chown(path(name).c_str(), *uid, *gid), 0) << std::strerror(errno);
  }

  // A replacement of game.edb with "the new game", by root or as the player (with the
  // shared group among their groups); skipped where root cannot step down.
  std::optional<result> replace(bool by_root) {
    if (by_root && ::geteuid() != 0) return std::nullopt;
    std::optional<testing::not_root> user;
    if (!by_root) user.emplace(std::vector<gid_t>{kShared});
    if (user && !user->failure().empty()) return std::nullopt;
    return replace_with("game.edb", "the new game");
  }
};

struct access_case {
  const char* name;
  bool by_root;
  who owner;
  group g;
  mode_t mode;
  // Whether the file is replaced, and then what the new file's owner, group and bits are.
  bool replaced;
  who new_owner = who::player;
  group new_group = group::players;
  mode_t new_mode = 0;
};

void PrintTo(const access_case& c, std::ostream* out) { *out << c.name; }

class ReplacementByAccessTest : public ReplacedFileAccessTest,
                                public ::testing::WithParamInterface<access_case> {};

// A file is replaced only where the saving user could write it in place: by the owner's
// bits for its owner, the group's for a member of its group, the others' for anyone else;
// by root where any bit lets someone write. The new file keeps the owner where the process
// may set it, and the group; a group it cannot keep gets nothing, its bits go to no other
// group. Set-user-id, set-group-id and sticky bits are not kept.
TEST_P(ReplacementByAccessTest, TheFileIsReplacedOnlyWhereItCouldBeWrittenInPlace) {
  const access_case& c = GetParam();
  ASSERT_EQ(::chmod(path("game.edb").c_str(), c.mode), 0);
  give("game.edb", c.owner, c.g);
  if (HasFatalFailure() || IsSkipped()) return;
  const struct stat before = stat_of(path("game.edb"));
  const auto done = replace(c.by_root);
  if (!done) GTEST_SKIP() << "this process cannot save as root and as another user both";
  const struct stat after = stat_of(path("game.edb"));
  // Its owner, not root, may need to allow itself to read it.
  if (::geteuid() == after.st_uid) ::chmod(path("game.edb").c_str(), after.st_mode | S_IRUSR);
  if (!c.replaced) {
    EXPECT_EQ(*done, result::kept);
    EXPECT_EQ(read("game.edb"), "the old game");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
  } else {
    EXPECT_EQ(*done, result::stored);
    EXPECT_EQ(read("game.edb"), "the new game");
    EXPECT_EQ(after.st_mode & 07777, c.new_mode);
    EXPECT_EQ(after.st_uid, user_id(c.new_owner));
    EXPECT_EQ(after.st_gid, group_id(c.new_group));
  }
  EXPECT_EQ(entries().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ReplacementByAccessTest,
    ::testing::Values(
        access_case{"own_0644", false, who::player, group::players, 0644, true, who::player,
                    group::players, 0644},
        access_case{"own_0600", false, who::player, group::players, 0600, true, who::player,
                    group::players, 0600},
        access_case{"own_0664", false, who::player, group::players, 0664, true, who::player,
                    group::players, 0664},
        access_case{"own_write_only_0200", false, who::player, group::players, 0200, true,
                    who::player, group::players, 0200},
        // The owner's bits are the owner's, whatever the group's and the others' allow.
        access_case{"own_0464", false, who::player, group::players, 0464, false},
        access_case{"own_0446", false, who::player, group::players, 0446, false},
        access_case{"own_0060", false, who::player, group::players, 0060, false},
        access_case{"own_set_ids_and_sticky", false, who::player, group::players, 07640, true,
                    who::player, group::players, 0640},
        // Another user's file in the player's folder.
        access_case{"others_0644", false, who::other, group::foreign, 0644, false},
        access_case{"others_0644_in_players_group", false, who::other, group::players, 0644, false},
        access_case{"others_0646", false, who::other, group::foreign, 0646, true, who::player,
                    group::players, 0606},
        // A member of the file's group, also by a group that is not the process's own.
        access_case{"shared_0660", false, who::other, group::shared, 0660, true, who::player,
                    group::shared, 0660},
        access_case{"shared_0606", false, who::other, group::shared, 0606, false},
        access_case{"own_in_shared_0660", false, who::player, group::shared, 0660, true,
                    who::player, group::shared, 0660},
        // A group the player is no member of keeps nothing it had.
        access_case{"own_in_foreign_0660", false, who::player, group::foreign, 0660, true,
                    who::player, group::players, 0600},
        access_case{"own_in_foreign_0664", false, who::player, group::foreign, 0664, true,
                    who::player, group::players, 0604},
        // Root keeps the owner and the group, and refuses only where no bit lets anyone write.
        access_case{"root_over_players_0600", true, who::player, group::players, 0600, true,
                    who::player, group::players, 0600},
        access_case{"root_over_others_0060", true, who::other, group::shared, 0060, true,
                    who::other, group::shared, 0060},
        access_case{"root_over_0444", true, who::player, group::shared, 0444, false}),
    [](const auto& info) { return std::string(info.param.name); });

// An access list as the system keeps it in "system.posix_acl_access": a version of 2, then
// an entry for each tag in the system's order, each a tag, permissions and an id (none for
// the file's owner, its group, the mask and the others), little-endian.
struct list_entry {
  uint16_t tag;
  uint16_t permissions;
  uint32_t id = 0xffffffff;
};
constexpr uint16_t kOwnerEntry = 0x01, kUserEntry = 0x02, kGroupEntry = 0x04, kMaskEntry = 0x10,
                   kOthersEntry = 0x20;

std::string access_list(std::initializer_list<list_entry> entries) {
  std::string bytes;
  auto put = [&bytes](uint32_t n, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(n >> (8 * i)));
  };
  put(2, 4);
  for (const list_entry& e : entries) {
    put(e.tag, 2);
    put(e.permissions, 2);
    put(e.id, 4);
  }
  return bytes;
}

constexpr char kAccessList[] = "system.posix_acl_access";
constexpr char kDefaultList[] = "system.posix_acl_default";

// The attribute's value; nothing where the file has none.
std::optional<std::string> attribute(const std::string& path, const char* name) {
  std::string value(4096, '\0');
  const ssize_t size = ::lgetxattr(path.c_str(), name, value.data(), value.size());
  if (size < 0) return std::nullopt;
  value.resize(size);
  return value;
}

void set_attribute(const std::string& path, const char* name, const std::string& value) {
  ASSERT_EQ(::lsetxattr(path.c_str(), name, value.data(), value.size(), 0), 0)
      << name << ": " << std::strerror(errno);
}

// The player's game: user 12345 may read and write it, the owner too, its group read; and
// the player's note.
const std::string kPlayersList = access_list({{kOwnerEntry, 6},
                                              {kUserEntry, 6, kOther},
                                              {kGroupEntry, 4},
                                              {kMaskEntry, 6},
                                              {kOthersEntry, 0}});
// The same, but that its group may do nothing.
const std::string kListWithoutGroup = access_list({{kOwnerEntry, 6},
                                                   {kUserEntry, 6, kOther},
                                                   {kGroupEntry, 0},
                                                   {kMaskEntry, 6},
                                                   {kOthersEntry, 0}});
// What a folder may give the files and folders made in it: all to its owner and user 12345.
const std::string kFoldersDefault = access_list({{kOwnerEntry, 7},
                                                 {kUserEntry, 7, kOther},
                                                 {kGroupEntry, 5},
                                                 {kMaskEntry, 7},
                                                 {kOthersEntry, 0}});
constexpr char kNote[] = "the player's note";

struct attributes_case {
  const char* name;
  bool by_root;
  group g;
  // The file's access list (empty: the file has none) ...
  std::string list;
  // ... and the list the folder gives the files made in it (empty: none).
  std::string folder_default;
  // Setting attributes whose names start with this fails.
  std::string fails;
  // The file also holds an attribute of the system's that only root may set.
  bool trusted;
  bool replaced;
  // The new file's access list (empty: none).
  std::string new_list;
};

void PrintTo(const attributes_case& c, std::ostream* out) { *out << c.name; }

class ReplacementAttributesTest : public ReplacedFileAccessTest,
                                  public ::testing::WithParamInterface<attributes_case> {};

// The new file takes the access list and the player's own attributes of the one it
// replaces, and where it cannot take either, the file is kept, so that nobody gains or
// loses access to it; a list that the folder gives to new files is not the replaced
// file's. The system's attributes are carried where it allows, and not carrying one
// refuses nothing.
TEST_P(ReplacementAttributesTest, NobodyGainsOrLosesAccess) {
  const attributes_case& c = GetParam();
  ASSERT_EQ(::chmod(path("game.edb").c_str(), 0640), 0);
  give("game.edb", who::player, c.g);
  if (HasFatalFailure() || IsSkipped()) return;
  if (c.trusted && ::geteuid() != 0) GTEST_SKIP() << "only root may set a trusted attribute";
  set_attribute(path("game.edb"), "user.note", kNote);
  if (!c.list.empty()) set_attribute(path("game.edb"), kAccessList, c.list);
  if (c.trusted) set_attribute(path("game.edb"), "trusted.mark", "the system's");
  if (!c.folder_default.empty()) set_attribute(dir_.string(), kDefaultList, c.folder_default);
  if (HasFatalFailure()) return;
  const struct stat before = stat_of(path("game.edb"));

  testing::set_system_faults({.attribute_set_fails = c.fails.c_str()});
  const auto done = replace(c.by_root);
  testing::set_system_faults({});
  if (!done) GTEST_SKIP() << "this process cannot save as root and as another user both";
  const struct stat after = stat_of(path("game.edb"));
  EXPECT_EQ(attribute(path("game.edb"), "user.note"), kNote);
  if (!c.replaced) {
    EXPECT_EQ(*done, result::kept);
    EXPECT_EQ(read("game.edb"), "the old game");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(attribute(path("game.edb"), kAccessList).value_or(""), c.list);
    EXPECT_EQ(after.st_mode, before.st_mode);
  } else {
    EXPECT_EQ(*done, result::stored);
    EXPECT_EQ(read("game.edb"), "the new game");
    EXPECT_EQ(attribute(path("game.edb"), kAccessList).value_or(""), c.new_list);
    // The list holds the bits: the mask stands in the group's place.
    EXPECT_EQ(after.st_mode & 07777, c.list.empty() ? 0640 : 0660);
    EXPECT_EQ(after.st_uid, user_id(who::player));
  }
  EXPECT_EQ(entries().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ReplacementAttributesTest,
    ::testing::Values(attributes_case{"players_list_and_note", false, group::players, kPlayersList,
                                      "", "", false, true, kPlayersList},
                      attributes_case{"root_keeps_them", true, group::players, kPlayersList, "", "",
                                      false, true, kPlayersList},
                      attributes_case{"a_group_not_kept_has_nothing", false, group::foreign,
                                      kPlayersList, "", "", false, true, kListWithoutGroup},
                      attributes_case{"the_folders_default_is_not_the_files", false, group::players,
                                      "", kFoldersDefault, "", false, true, ""},
                      attributes_case{"a_list_that_cannot_be_set_keeps_the_file", false,
                                      group::players, kPlayersList, "", kAccessList, false, false,
                                      ""},
                      attributes_case{"a_note_that_cannot_be_set_keeps_the_file", false,
                                      group::players, kPlayersList, "", "user.", false, false, ""},
                      attributes_case{"a_system_attribute_not_carried_refuses_nothing", true,
                                      group::players, kPlayersList, "", "trusted.", true, true,
                                      kPlayersList}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace crateroo::rt
