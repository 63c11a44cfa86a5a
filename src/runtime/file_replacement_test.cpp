#include "runtime/file_replacement.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace crateroo::rt {
namespace {

namespace fs = std::filesystem;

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

  // Every entry below the folder: a file's bytes, a folder as "/".
  std::map<std::string, std::string> entries() const {
    std::map<std::string, std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      std::string bytes = "/";
      if (!e.is_directory()) {
        std::ifstream in(e.path(), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
      }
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
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const auto& [entry, bytes] : entries()) {
      if (bytes == "/" && !before.contains(entry)) return entry;
    }
    ADD_FAILURE() << "no folder was left";
    return "";
  }

  fs::path dir_;
};

// A replacement cut short leaves its scratch folder, empty or with a part of the new file
// in it, and so did earlier versions under other names. The next replacement of that
// file clears these away, and nothing else: not a replacement still running, not what
// replacements of another file left, not such a folder holding anything more.
TEST_F(FileReplacementTest, LeftoversOfCutShortReplacementsGoAndNothingElse) {
  auto write = [](const std::string& file, const char* bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
  };
  spit("game.edb", "the old game");
  const std::string empty = cut_short("game.edb", [](file_replacement&) {});
  const std::string half =
      cut_short("game.edb", [&](file_replacement& r) { write(r.scratch_file(), "half a game"); });
  const std::string others = cut_short("other.edb", [](file_replacement&) {});
  const std::string more = cut_short("game.edb", [&](file_replacement& r) {
    write(r.scratch_file(), "half a game");
    write(fs::path(r.scratch_file()).replace_filename("mine.txt"), "put here since");
  });
  fs::create_directory(path("game.edb.saving3"));
  spit("game.edb.saving4/game.edb", "half a game of an earlier version");
  spit("game.edb.saving5/notes.txt", "the player's");
  spit("game.edb.saving6", "the player's");

  file_replacement running(path("game.edb"));
  ASSERT_TRUE(running.ready());
  const std::string running_folder = fs::path(running.scratch_file()).parent_path().filename();
  std::map<std::string, std::string> expected = entries();
  for (const std::string& cleared :
       {empty, half, half + "/game.edb", std::string("game.edb.saving3"),
        std::string("game.edb.saving4"), std::string("game.edb.saving4/game.edb")}) {
    ASSERT_EQ(expected.erase(cleared), 1u) << cleared;
  }
  expected["game.edb"] = "the new game";
  {
    file_replacement r(path("game.edb"));
    ASSERT_TRUE(r.ready());
    EXPECT_EQ(r.replaced(), path("game.edb"));
    write(r.scratch_file(), "the new game");
    ASSERT_TRUE(r.commit());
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
        if (!r.commit()) ::_exit(2);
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
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const std::map<std::string, std::string> left = entries();
  ASSERT_EQ(left.size(), 1u) << left.rbegin()->first;
  EXPECT_TRUE(whole(left.at("game.edb")));
}

}  // namespace
}  // namespace crateroo::rt
