// Date and time, random numbers, directory listing, list helpers, pauses and the ways
// the program ends, each with a seam that tests can replace.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/runtime.h"

namespace crateroo::rt {

namespace {

date_time_source& clock_seam() {
  static date_time_source source;
  return source;
}

rand_source& rand_seam() {
  static rand_source source;
  return source;
}

struct generator_state {
  std::mt19937_64 engine;
  bool seeded = false;
};

generator_state& generator() {
  static generator_state g;
  return g;
}

sleep_hook& sleep_seam() {
  static sleep_hook hook;
  return hook;
}

exit_hook& exit_seam() {
  static exit_hook hook;
  return hook;
}

struct end_steps {
  int last = 0;
  std::vector<std::pair<int, std::function<void()>>> steps;
};

// Never destroyed: exit() may end the process through the end steps after the static
// objects made since they were first used are gone.
end_steps& ending() {
  static end_steps& e = *new end_steps;
  return e;
}

// The last of either way out: the end steps, each once and the last added first, and
// then the process ends at once, its files already flushed. No library's own teardown
// runs after that: one whose threads still run while static objects are destroyed
// (Qt's audio layer, talking to the sound server) can bring the process down there.
[[noreturn]] void end_now(int exit_code) {
  // Moving the steps out and clearing the list first means a step that ends the program again
  // finds nothing left to run, so each step runs at most once. The clear is needed because a
  // moved-from vector is left in an unspecified state.
  auto steps = std::move(ending().steps);
  ending().steps.clear();
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) step->second();
  // Flushing every C stream here is needed because _Exit skips the normal exit-time flush.
  std::fflush(nullptr);
  std::_Exit(exit_code);
}

// Matches '?' and '*' with backtracking: on a mismatch it returns to the last '*' and lets it take
// one more character. For example, "ts_*" against "TS_x" matches the first three letters, the star
// takes "x", and the match succeeds.
bool wildcard_match(std::string_view pattern, std::string_view name) {
  // Names compare without regard to letter case.
  size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  };
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Builds a nine-element entry: the name, "d" for a folder or empty text otherwise, the size, then
// the local modification time as full year, month 1 to 12, day, hour, minute and second.
value dir_entry(const std::string& name, const struct stat& info) {
  std::tm local{};
  time_t modified = info.st_mtime;
  localtime_r(&modified, &local);
  return value{value::text(name),
               value::text(S_ISDIR(info.st_mode) ? "d" : ""),
               value::number(static_cast<double>(info.st_size)),
               value(local.tm_year + 1900),
               value(local.tm_mon + 1),
               value(local.tm_mday),
               value(local.tm_hour),
               value(local.tm_min),
               value(local.tm_sec)};
}

// Used only as the sort key, so that listings are ordered without regard to case.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Every entry of a folder whose name matches; "." and ".." only when asked for by name.
value list_folder(const std::string& folder, std::string_view pattern) {
  std::vector<std::pair<std::string, struct stat>> found;
  // An empty folder means the current directory.
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return value(-1);
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // Without this check, "*" would also list "." and "..".
    if ((name == "." || name == "..") && pattern != name) continue;
    if (!wildcard_match(pattern, name)) continue;
    struct stat info;
    std::string path = folder.empty() ? name : folder + "/" + name;
    // Entries that cannot be stat'ed, for example because they vanished after readdir, are left
    // out rather than failing the listing.
    if (::stat(path.c_str(), &info) != 0) continue;
    found.emplace_back(name, info);
  }
  ::closedir(d);
  // No match gives -1, the same value as a folder that cannot be opened, and never an empty list.
  if (found.empty()) return value(-1);
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return upper(a.first) < upper(b.first); });
  value entries = value::empty_list();
  for (const auto& [name, info] : found) entries.push_back(dir_entry(name, info));
  return entries;
}

}  // namespace

// Returns eight numbers: years since 1900 (not the full year, unlike dir entries), month 1 to 12,
// day, hour, minute, second, weekday with Sunday as 1, and day of year from 1. A seam's array is
// passed through unchanged.
value current_date_time() {
  std::array<int, 8> t{};
  if (clock_seam()) {
    t = clock_seam()();
  } else {
    time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    t = {local.tm_year, local.tm_mon + 1, local.tm_mday,     local.tm_hour,
         local.tm_min,  local.tm_sec,     local.tm_wday + 1, local.tm_yday + 1};
  }
  value out = value::empty_list();
  for (int x : t) out.push_back(value(x));
  return out;
}

void set_date_time_source(date_time_source source) { clock_seam() = std::move(source); }

int rand(int n) {
  if (n < 1) fatal_error("argument to rand must be >= 1");
  // The range is checked before the seam is used, but whatever the seam returns is passed through
  // unchecked.
  if (rand_seam()) return rand_seam()(n);
  generator_state& g = generator();
  if (!g.seeded) {
    // The engine is seeded from the clock only on the first call, unless seed_rand has already
    // seeded it.
    g.engine.seed(static_cast<uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count()));
    g.seeded = true;
  }
  // Rejection keeps every result equally likely.
  const uint64_t range = static_cast<uint64_t>(n);
  // limit is the largest multiple of range that fits. Draws at or above it are redrawn, so every
  // remainder is equally likely. For n = 6, UINT64_MAX % 6 is 3, and the top three values are
  // rejected.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % range;
  uint64_t x;
  do {
    x = g.engine();
  } while (x >= limit);
  return static_cast<int>(x % range) + 1;
}

// Setting seeded stops rand from reseeding from the clock, so the same seed replays the same
// sequence.
void seed_rand(uint64_t seed) {
  generator().engine.seed(seed);
  generator().seeded = true;
}

void set_rand_source(rand_source source) { rand_seam() = std::move(source); }

value dir(std::string_view pattern) {
  std::string path = native_path(pattern);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  // A slash at position 0 keeps "/" as the folder, so "/ts_*" lists the root. With no slash at
  // all, the current directory is listed.
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash == 0 ? 1 : slash);
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  // Wildcards are expanded only in the last path part; a folder part is used as written.
  if (last.find_first_of("*?") != std::string::npos) return list_folder(folder, last);

  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return value(-1);
  // A named folder lists all of its contents; a named file gives a list holding just its own
  // entry.
  if (S_ISDIR(info.st_mode)) return list_folder(path, "*");
  return value{dir_entry(last, info)};
}

value sort_list(const value& list) {
  value out = list;
  // The stable sort keeps elements that compare equal in their original order.
  std::stable_sort(out.elements().begin(), out.elements().end(),
                   [](const value& a, const value& b) { return compare(a, b) < 0; });
  return out;
}

value reverse_list(const value& list) {
  value out = list;
  std::reverse(out.elements().begin(), out.elements().end());
  return out;
}

// Returns a 1-based position, or 0 when no element equals x.
int find(const value& x, const value& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == x) return static_cast<int>(i + 1);
  }
  return 0;
}

// Returns the 1-based start of the first contiguous run equal to sub. For "ts" in "ants_ts", the
// run starting at index 2 matches, giving 3. An empty sub gives 0.
int match(const value& sub, const value& list) {
  if (sub.size() == 0 || sub.size() > list.size()) return 0;
  for (size_t start = 0; start + sub.size() <= list.size(); ++start) {
    size_t k = 0;
    while (k < sub.size() && list[start + k] == sub[k]) ++k;
    if (k == sub.size()) return static_cast<int>(start + 1);
  }
  return 0;
}

void sleep_one_second() {
  if (sleep_seam()) {
    sleep_seam()();
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
}

void set_sleep_hook(sleep_hook hook) { sleep_seam() = std::move(hook); }

void end_program(int exit_code) {
  flush_all_files();
  // A hook that returns still leads to end_now; only a hook that throws keeps the process alive,
  // as the tests do.
  if (exit_seam()) exit_seam()(exit_code, "");
  end_now(exit_code);
}

void fatal_error(std::string_view message) {
  flush_all_files();
  std::string report = "Fatal run-time error:\n" + std::string(message) + "\n";
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  // The report file is written in the current directory and replaced each time. If it cannot be
  // opened, nothing further happens.
  if (FILE* crash = std::fopen("crateroo.err", "wb")) {
    std::fwrite(report.data(), 1, report.size(), crash);
    std::fclose(crash);
  }
  // The pause is skipped under a hook or when standard input is not a terminal, so test and piped
  // runs never block. Input is read up to a newline or end of input.
  if (!exit_seam() && ::isatty(STDIN_FILENO)) {
    std::fputs("\nPress Enter\n", stderr);
    int c;
    while ((c = std::getchar()) != '\n' && c != EOF) {
    }
  }
  if (exit_seam()) exit_seam()(1, std::string(message));
  end_now(1);
}

void set_exit_hook(exit_hook hook) { exit_seam() = std::move(hook); }

namespace {

// Receives exit()'s status. Because end_now never returns, handlers registered before this one and
// all static destructors are skipped, while handlers registered after it have already run.
void end_at_exit(int status, void*) {
#if defined(__SANITIZE_ADDRESS__)
  // The leak check would have come after the teardown that this way out skips.
  __lsan_do_leak_check();
#endif
  flush_all_files();
  end_now(status);
}

}  // namespace

void end_exit_as_end_program() { ::on_exit(end_at_exit, nullptr); }

int add_end_step(std::function<void()> step) {
  // Ids start at 1 and only grow, so removing an old id never hits a later step.
  ending().steps.emplace_back(++ending().last, std::move(step));
  return ending().last;
}

void remove_end_step(int step) {
  // An id that is unknown or already removed changes nothing.
  std::erase_if(ending().steps, [step](const auto& s) { return s.first == step; });
}

}  // namespace crateroo::rt
