#include "runtime/runtime.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "runtime/child_process_testing.h"
#include "runtime/locale_testing.h"

namespace crateroo::rt {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "crateroo_rt_XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(path_); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
}

std::string read_all(int fn) {
  std::string out;
  for (int c; (c = read_byte(fn)) != -1;) out.push_back(static_cast<char>(c));
  return out;
}

TEST(FilesTest, TextModeSkipsCarriageReturnsAndEndsAtCtrlZ) {
  TempFolder tmp;
  struct Case {
    std::string bytes, text_read, binary_read;
  } cases[] = {
      {"{1,2}\r\n{3}\r\n", "{1,2}\n{3}\n", "{1,2}\r\n{3}\r\n"},
      {"ab\x1a"
       "cd",
       "ab",
       "ab\x1a"
       "cd"},
      {"a\r\r\rb", "ab", "a\r\r\rb"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    spit(tmp.file("f"), c.bytes);
    int fn = open(tmp.file("f"), "r");
    ASSERT_GE(fn, 3);
    EXPECT_EQ(read_all(fn), c.text_read);
    EXPECT_EQ(read_byte(fn), -1) << "the end stays the end";
    close_file(fn);
    fn = open(tmp.file("f"), "rb");
    EXPECT_EQ(read_all(fn), c.binary_read);
    close_file(fn);
  }
}

TEST(FilesTest, TextModeWritesLineFeedAsCrLfAndAppends) {
  TempFolder tmp;
  int fn = open(tmp.file("log"), "a");
  ASSERT_GE(fn, 3);
  write_to_file(fn, "\nPlayer1 1.09|");
  print_object(fn, value{1, 2});
  close_file(fn);
  fn = open(tmp.file("log"), "a");
  write_to_file(fn, "\nx\n");
  close_file(fn);
  EXPECT_EQ(slurp(tmp.file("log")), "\r\nPlayer1 1.09|{1,2}\r\nx\r\n");

  fn = open(tmp.file("bin"), "wb");
  write_to_file(fn, std::string("a\nb\0c", 5));
  close_file(fn);
  EXPECT_EQ(slurp(tmp.file("bin")), std::string("a\nb\0c", 5));
}

TEST(FilesTest, UpdateModeNeedsAnExistingFileAndMixesReadsAndWrites) {
  TempFolder tmp;
  EXPECT_EQ(open(tmp.file("missing"), "ub"), -1);
  EXPECT_EQ(open(tmp.file("missing"), "r"), -1);
  EXPECT_EQ(open(tmp.path().string(), "r"), -1) << "a folder is not a file";
  spit(tmp.file("db"), "0123456789");
  int fn = open(tmp.file("db"), "ub");
  ASSERT_GE(fn, 3);
  ASSERT_TRUE(seek(fn, 4));
  EXPECT_EQ(read_byte(fn), '4');
  write_to_file(fn, "XY");
  EXPECT_EQ(where(fn), 7);
  EXPECT_EQ(read_bytes(fn, 10), "789");
  EXPECT_EQ(read_bytes(fn, 0), "");
  ASSERT_TRUE(seek(fn, -1));
  EXPECT_EQ(where(fn), 10);
  write_to_file(fn, "!");
  close_file(fn);
  EXPECT_EQ(slurp(tmp.file("db")), "01234XY789!");
}

// Random seeks, reads and writes across page edges, checked against a string that
// plays the file, before and after the file is closed. The file is larger than the
// page cache, so dirty pages are also written back early and read in again.
TEST(FilesTest, SeeksReadsAndWritesMatchAPlainModel) {
  TempFolder tmp;
  std::string model(18 * 1024 * 1024, 'a');
  for (size_t i = 0; i < model.size(); i += 4099) model[i] = static_cast<char>(i % 251);
  spit(tmp.file("db"), model);
  int fn = open(tmp.file("db"), "ub");
  ASSERT_GE(fn, 3);
  seed_rand(7);
  for (int step = 0; step < 6000; ++step) {
    int64_t pos = rand(static_cast<int>(model.size()) + 9000) - 1;
    if (step % 1000 == 999) pos = static_cast<int64_t>(model.size()) + 5000;  // leaves a hole
    ASSERT_TRUE(seek(fn, pos));
    if (step % 3 == 0 && pos < static_cast<int64_t>(model.size())) {
      size_t n = rand(9000);
      ASSERT_EQ(read_bytes(fn, n), model.substr(pos, n)) << "step " << step;
    } else {
      std::string bytes(rand(9000), static_cast<char>('A' + step % 26));
      write_to_file(fn, bytes);
      ASSERT_EQ(where(fn), pos + static_cast<int64_t>(bytes.size()));
      if (model.size() < pos + bytes.size()) model.resize(pos + bytes.size(), '\0');
      model.replace(pos, bytes.size(), bytes);
    }
  }
  ASSERT_TRUE(seek(fn, -1));
  EXPECT_EQ(where(fn), static_cast<int64_t>(model.size()));
  EXPECT_EQ(read_byte(fn), -1);
  close_file(fn);
  EXPECT_TRUE(slurp(tmp.file("db")) == model);
}

TEST(FilesTest, ReadingPastTheEndGivesNothingAndWritingThereLeavesZeros) {
  TempFolder tmp;
  spit(tmp.file("db"), "abc");
  int fn = open(tmp.file("db"), "ub");
  ASSERT_GE(fn, 3);
  ASSERT_TRUE(seek(fn, 5000));
  EXPECT_EQ(read_byte(fn), -1);
  EXPECT_EQ(read_bytes(fn, 10), "");
  EXPECT_EQ(where(fn), 5000);
  write_to_file(fn, "z");
  ASSERT_TRUE(seek(fn, 2));
  EXPECT_EQ(read_bytes(fn, 5000), "c" + std::string(4997, '\0') + "z");
  close_file(fn);
  EXPECT_EQ(slurp(tmp.file("db")), "abc" + std::string(4997, '\0') + "z");
}

// One file open twice: each handle reads what the other wrote, past the end it knew
// too, and nothing a handle held back is written over the other's bytes later.
TEST(FilesTest, TwoHandlesOnOneFileSeeEachOthersWrites) {
  TempFolder tmp;
  std::string path = tmp.file("db");
  spit(path, "0123456789");
  int a = open(path, "ub");
  int b = open(path, "rb");
  ASSERT_GE(b, 3);
  EXPECT_EQ(read_byte(b), '0');
  ASSERT_TRUE(seek(a, 2));
  write_to_file(a, "AB");
  ASSERT_TRUE(seek(b, 0));
  EXPECT_EQ(read_bytes(b, 20), "01AB456789");
  ASSERT_TRUE(seek(a, -1));
  write_to_file(a, "xyz");
  EXPECT_EQ(read_bytes(b, 20), "xyz");
  ASSERT_TRUE(seek(b, -1));
  EXPECT_EQ(where(b), 13);
  close_file(b);

  // "w" empties the file while a still holds a change of its own.
  ASSERT_TRUE(seek(a, 0));
  write_to_file(a, "Q");
  int w = open(path, "w");
  write_to_file(w, "new\n");
  close_file(w);
  ASSERT_TRUE(seek(a, 0));
  EXPECT_EQ(read_bytes(a, 20), "new\r\n");
  ASSERT_TRUE(seek(a, -1));
  EXPECT_EQ(where(a), 5);
  close_file(a);
  EXPECT_EQ(slurp(path), "new\r\n");

  // Two appending handles take turns at the real end.
  int log = open(tmp.file("log"), "a");
  write_to_file(log, "1");
  int other = open(tmp.file("log"), "ab");
  write_to_file(other, "2");
  write_to_file(log, "3");
  close_file(log);
  write_to_file(other, "4");
  close_file(other);
  EXPECT_EQ(slurp(tmp.file("log")), "1234");
}

// Writes are cached, so a device that takes no more bytes shows only at the close.
TEST(FilesTest, CloseTellsWhetherTheWritesReachedTheFile) {
  ASSERT_TRUE(fs::exists("/dev/full")) << "this test needs /dev/full";
  TempFolder tmp;
  fs::create_symlink("/dev/full", tmp.file("full"));
  for (const char* mode : {"a", "wb"}) {
    int full = open(tmp.file("full"), mode);
    ASSERT_GE(full, 3) << mode;
    write_to_file(full, "lost");
    EXPECT_FALSE(close_file(full)) << mode;
  }
  int fine = open(tmp.file("fine"), "a");
  write_to_file(fine, "kept");
  EXPECT_TRUE(close_file(fine));
  EXPECT_EQ(slurp(tmp.file("fine")), "kept");
}

// A device that fills up takes a write in part; cut back, the file holds what it held
// before, whether the dropped bytes reached it or were still cached, and takes later
// writes from there.
TEST(FilesTest, CutDropsWhatLiesPastTheLengthWrittenOrCached) {
  TempFolder tmp;
  const std::string before(5000, 'a');
  spit(tmp.file("log"), before);
  for (const int64_t room : {int64_t{0}, int64_t{3000}, int64_t{-1}}) {
    SCOPED_TRACE(room);
    int log = open(tmp.file("log"), "ab");
    ASSERT_GE(log, 3);
    write_to_file(log, std::string(6000, 'b'));
    set_write_room(room);
    EXPECT_EQ(flush_file(log), room < 0);
    set_write_room(-1);
    EXPECT_TRUE(cut_file(log, 5000));
    write_to_file(log, "c");
    close_file(log);
    EXPECT_EQ(slurp(tmp.file("log")), before + "c");
    spit(tmp.file("log"), before);
  }
}

TEST(FilesTest, BackslashesWorkAsFolderSeparators) {
  TempFolder tmp;
  fs::create_directory(tmp.path() / "ts_a");
  spit(tmp.file("ts_a/media_config.dat"), "{}");
  int fn = open(tmp.path().string() + "\\ts_a\\media_config.dat", "r");
  ASSERT_GE(fn, 3);
  EXPECT_EQ(read_all(fn), "{}");
  close_file(fn);
  value found = dir(tmp.path().string() + "\\ts_a\\media_config.dat");
  ASSERT_TRUE(found.is_list());
  EXPECT_EQ(found[0][0].to_bytes(), "media_config.dat");
}

// A path marked as exact reaches the file system as it is: "sub\game.edb" is one name in
// its folder, written and read beside a real "sub/game.edb" that stays as it was, while the
// same path unmarked still means the file in "sub".
TEST(FilesTest, AnExactPathKeepsItsBackslashes) {
  TempFolder tmp;
  fs::create_directory(tmp.path() / "sub");
  spit(tmp.file("sub/game.edb"), "the game in sub");
  const std::string chosen = tmp.path().string() + "/sub\\game.edb";
  EXPECT_EQ(native_path(exact_path(chosen)), chosen);
  EXPECT_EQ(native_path(chosen), tmp.file("sub/game.edb"));
  for (const char* mode : {"wb", "ub"}) {
    SCOPED_TRACE(mode);
    int fn = open(exact_path(chosen), mode);
    ASSERT_GE(fn, 3);
    write_to_file(fn, "the game named with a backslash");
    ASSERT_TRUE(close_file(fn));
  }
  EXPECT_EQ(slurp(tmp.file("sub\\game.edb")), "the game named with a backslash");
  EXPECT_EQ(slurp(tmp.file("sub/game.edb")), "the game in sub");
  int fn = open(exact_path(chosen), "rb");
  ASSERT_GE(fn, 3);
  EXPECT_EQ(read_all(fn), "the game named with a backslash");
  close_file(fn);
  fn = open(chosen, "rb");
  ASSERT_GE(fn, 3);
  EXPECT_EQ(read_all(fn), "the game in sub");
  close_file(fn);
}

TEST(TextTest, PrintObject) {
  struct Case {
    value v;
    const char* printed;
  } cases[] = {
      {value{value{111, 3, 3, 9, 30}, 60, 12, 12, 5, 37, 68, 800, 7},
       "{{111,3,3,9,30},60,12,12,5,37,68,800,7}"},
      {value(0.1), "0.1"},
      {value(2.0), "2"},
      {value(1.0 / 3.0), "0.3333333333"},
      {value(1e20), "1e+20"},
      {value(-7), "-7"},
      {value::text("Hi"), "{72,105}"},
      {value::empty_list(), "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(print_object(c.v), c.printed);
}

TEST(TextTest, SprintfFormatsTheGameUses) {
  struct Case {
    const char* format;
    value values;
    const char* expected;
  } cases[] = {
      {"score :%10d   %%:%02d", value{0, 0}, "score :         0   %:00"},
      {"score :%10d   %%:%02d", value{value(1234), value(28.999999999999996)},
       "score :      1234   %:28"},
      {"_%02d%02d_%02d%02d.edb", value{10, 19, 14, 5}, "_1019_1405.edb"},
      {"%d.00", value(60), "60.00"},
      {"%d.00", value(-2.5), "-2.00"},
      {"\n Date:  %2d/%2d \n time: %2d:%2d", value{3, 9, 7, 5}, "\n Date:   3/ 9 \n time:  7: 5"},
      {"%d %d", value(4), "4 4"},
      {"%s!", value{value::text("crates")}, "crates!"},
      {"[%5s|%-4s]", value{value::text("ab"), value::text("c")}, "[   ab|c   ]"},
      {"%x %c %.2f %e %g", value{value(255), value(65), value(3.14159), value(1500.0), value(0.5)},
       "ff A 3.14 1.500000e+03 0.5"},
      {"100%%", value::empty_list(), "100%"},
      // Numbers with no whole form are pinned, never cast.
      {"%x|%c|%d|%x", value{value(std::nan("")), value(65.9), value(1e30), value(-1e300)},
       "0|A|1000000000000000019884624838656|831993af1d7c0000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sprintf(c.format, c.values), c.expected) << c.format;
  }
}

// Under a desktop locale with a decimal comma, numbers are written as everywhere else.
TEST(TextTest, NumbersAreTheSameUnderADecimalCommaLocale) {
  const testing::decimal_comma_locale comma;
  ASSERT_TRUE(comma.active());
  EXPECT_EQ(sprintf("%f|%e|%g|%.3f|%E|%G|%10.2f|%-8g|",
                    value{value(0.6875), value(1500.25), value(0.5), value(-2.0), value(1e-7),
                          value(2.5e20), value(3.14159), value(1.5)}),
            "0.687500|1.500250e+03|0.5|-2.000|1.000000E-07|2.5E+20|      3.14|1.5     |");
  EXPECT_EQ(print_object(value{value(0.6875), value(1.0 / 3.0), value(1e-5), value(2.5e10)}),
            "{0.6875,0.3333333333,1e-05,2.5e+10}");
}

TEST(SystemTest, DirMatchesFilesAndFoldersIgnoringCase) {
  TempFolder tmp;
  fs::create_directory(tmp.path() / "ts_default");
  spit(tmp.file("TS_x"), "plain file");
  spit(tmp.file("other"), "");
  value found = dir(tmp.path().string() + "/ts_*");
  ASSERT_TRUE(found.is_list());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0][0].to_bytes(), "ts_default");
  EXPECT_EQ(found[0][1].to_bytes(), "d");
  EXPECT_EQ(found[1][0].to_bytes(), "TS_x");
  EXPECT_EQ(found[1][1].to_bytes(), "");
  EXPECT_EQ(found[1][2], value(10));
  EXPECT_EQ(found[1].size(), 9u);

  EXPECT_EQ(dir(tmp.path().string() + "/zz_*"), value(-1));
  EXPECT_EQ(dir(tmp.file("nothing_here")), value(-1));
}

TEST(SystemTest, ListHelpers) {
  value list{3, value(1.5), value{1}, 2};
  EXPECT_EQ(sort_list(list), (value{value(1.5), 2, 3, value{1}}));
  EXPECT_EQ(reverse_list(list), (value{2, value{1}, value(1.5), 3}));
  EXPECT_EQ(find(value(3.0), list), 1);
  EXPECT_EQ(find(value(9), list), 0);
  EXPECT_EQ(match(value::text("ts"), value::text("ants_ts")), 3);
  EXPECT_EQ(match(value::text("zz"), value::text("ants")), 0);
}

TEST(SystemTest, RandStaysInRangeAndReplaysFromASeed) {
  seed_rand(42);
  std::vector<int> first;
  std::set<int> seen;
  for (int i = 0; i < 600; ++i) {
    int r = rand(6);
    ASSERT_GE(r, 1);
    ASSERT_LE(r, 6);
    first.push_back(r);
    seen.insert(r);
  }
  EXPECT_EQ(seen.size(), 6u);
  seed_rand(42);
  for (int expected : first) ASSERT_EQ(rand(6), expected);

  set_rand_source([](int n) { return n; });
  EXPECT_EQ(rand(5), 5);
  set_rand_source(nullptr);
}

TEST(SystemTest, DateTimeSeam) {
  set_date_time_source([] { return std::array<int, 8>{126, 12, 14, 15, 30, 0, 2, 348}; });
  EXPECT_EQ(current_date_time(), (value{126, 12, 14, 15, 30, 0, 2, 348}));
  set_date_time_source(nullptr);
}

// The real clock, read in UTC and checked against the calendar worked out from the
// seconds since 1970 (a Thursday), so that every field is checked on its own.
TEST(SystemTest, DateTimeOfTheRealClock) {
  const char* tz = std::getenv("TZ");
  const std::string previous_tz = tz ? tz : "";
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  value now;
  time_t before, after;
  do {
    before = std::time(nullptr);
    now = current_date_time();
    after = std::time(nullptr);
  } while (before != after);
  if (tz) {
    ::setenv("TZ", previous_tz.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();

  using namespace std::chrono;
  const sys_days day{days{before / 86400}};
  const year_month_day date{day};
  const int seconds_of_day = static_cast<int>(before % 86400);
  const value expected{static_cast<int>(date.year()) - 1900,
                       static_cast<int>(static_cast<unsigned>(date.month())),
                       static_cast<int>(static_cast<unsigned>(date.day())),
                       seconds_of_day / 3600,
                       seconds_of_day / 60 % 60,
                       seconds_of_day % 60,
                       static_cast<int>((before / 86400 + 4) % 7) + 1,
                       static_cast<int>((day - sys_days{date.year() / January / 1}).count()) + 1};
  EXPECT_EQ(now, expected);
}

// Runs body in a child whose standard input is /dev/null and whose current directory
// is folder; returns the exit code (-1 for a child that ran past its time) and what it
// wrote to standard error.
struct ChildResult {
  int exit_code;
  std::string err;
};

ChildResult run_child(const TempFolder& folder, void (*body)()) {
  const std::string err_file = folder.file("stderr.txt");
  const testing::child_result ended = testing::run_in_child([&] {
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    if (chdir(folder.path().c_str()) != 0) return 99;
    body();
    return 42;
  });
  return {ended.exit_code(), slurp(err_file)};
}

TEST(SystemTest, FatalErrorWritesCrashFileAndExitsWithOne) {
  TempFolder tmp;
  ChildResult r = run_child(tmp, [] { fatal_error("divide by 0"); });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Fatal run-time error:\ndivide by 0\n");
  EXPECT_EQ(slurp(tmp.file("crateroo.err")), "Fatal run-time error:\ndivide by 0\n");
}

TEST(SystemTest, BadFileNumbersEndTheProgram) {
  struct Case {
    void (*body)();
    const char* message;
  } cases[] = {
      {[] { read_byte(-3); }, "bad file number (-3)"},
      {[] { read_byte(77); }, "file number 77 is not open"},
      {[] {
         int fn = open("x.txt", "w");
         read_byte(fn);
       },
       "wrong file mode for attempted operation"},
      {[] {
         int fn = open("x.txt", "w");
         close_file(fn);
         write_to_file(fn, "late");
       },
       "is not open"},
  };
  for (const auto& c : cases) {
    TempFolder tmp;
    ChildResult r = run_child(tmp, c.body);
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST(SystemTest, EndProgramFlushesFilesAndUsesTheExitCode) {
  TempFolder tmp;
  ChildResult r = run_child(tmp, [] {
    int fn = open("out.txt", "w");
    write_to_file(fn, "kept\n");
    end_program(3);
  });
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(slurp(tmp.file("out.txt")), "kept\r\n");
}

// Three steps, the second taken back; each says its name on standard error.
void add_three_end_steps() {
  add_end_step([] { std::fputs("first\n", stderr); });
  const int taken_back = add_end_step([] { std::fputs("taken back\n", stderr); });
  add_end_step([] { std::fputs("last\n", stderr); });
  remove_end_step(taken_back);
}

// A thread that uses what the process tears down as it ends is stopped first, on
// either way out: the steps still added run, the last added first, at the end.
TEST(SystemTest, EndStepsRunLastAddedFirstAsTheProgramEnds) {
  struct way {
    const char* name;
    void (*body)();
    int exit_code;
    const char* err;
  };
  const way ways[] = {
      {"end_program",
       [] {
         add_three_end_steps();
         end_program(4);
       },
       4, "last\nfirst\n"},
      {"fatal_error",
       [] {
         add_three_end_steps();
         fatal_error("stop");
       },
       1, "Fatal run-time error:\nstop\nlast\nfirst\n"},
  };
  for (const way& w : ways) {
    SCOPED_TRACE(w.name);
    TempFolder tmp;
    ChildResult r = run_child(tmp, w.body);
    EXPECT_EQ(r.exit_code, w.exit_code);
    EXPECT_EQ(r.err, w.err);
  }
}

// A library whose teardown must not run asks that exit() end as end_program does. The
// files opened before still get what was written to them, though their own exit-time
// flush was registered earlier and so would come after this way out.
TEST(SystemTest, ExitEndsAsEndProgramOnceAsked) {
  TempFolder tmp;
  ChildResult r = run_child(tmp, [] {
    const int fn = open("out.bin", "wb");
    static const struct made_before {
      ~made_before() { std::fputs("torn down\n", stderr); }
    } library_state{};
    end_exit_as_end_program();
    std::atexit([] { std::fputs("added later\n", stderr); });
    add_end_step([] { std::fputs("end step\n", stderr); });
    write_to_file(fn, "eighteen bytes!!\r\n");
    std::exit(6);
  });
  EXPECT_EQ(r.exit_code, 6);
  EXPECT_EQ(r.err, "added later\nend step\n");
  EXPECT_EQ(slurp(tmp.file("out.bin")), "eighteen bytes!!\r\n");
}

TEST(SystemTest, ExitHookSeesTheEndWithoutEndingTheTests) {
  struct ended {
    int code;
    std::string message;
  };
  set_exit_hook([](int code, const std::string& message) { throw ended{code, message}; });
  try {
    end_program(0);
    FAIL() << "end_program returned";
  } catch (const ended& e) {
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.message, "");
  }
  set_exit_hook(nullptr);
}

TEST(SystemTest, SleepSeamRecordsInsteadOfWaiting) {
  int slept = 0;
  set_sleep_hook([&] { ++slept; });
  sleep_one_second();
  sleep_one_second();
  set_sleep_hook(nullptr);
  EXPECT_EQ(slept, 2);
}

}  // namespace
}  // namespace crateroo::rt
