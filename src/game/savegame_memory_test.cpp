// What Load holds in memory while it refuses a crafted file, counted by this program's own
// operator new and delete: the figure is the same in every build, the sanitizers' too. It
// has a test program of its own, so that the other tests keep the allocator's checks of
// new against delete.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "database/database.h"
#include "game/game_testing.h"

namespace {

std::atomic<size_t> live_bytes{0};
std::atomic<size_t> peak_bytes{0};

void* counted(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  const size_t size = malloc_usable_size(p);
  const size_t now = live_bytes.fetch_add(size) + size;
  size_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void uncounted(void* p) noexcept {
  if (!p) return;
  live_bytes.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(size_t n) { return counted(n); }
void* operator new[](size_t n) { return counted(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { uncounted(p); }

namespace crateroo::game {
namespace {

using testing::GameTest;
using records = std::vector<std::pair<std::string, std::string>>;

class LoadMemoryTest : public GameTest {
 protected:
  // A saved game of a 12 x 12 board, each value as its encoded bytes.
  static records good_records() {
    using database::encode_object;
    value board = value::empty_list();
    for (int k = 0; k < 144; ++k) board.push_back(value(1 + k % 4));
    return {
        {"player", encode_object(value::text("Somebody"))},
        {"horizon", encode_object(value(12))},
        {"vert", encode_object(value(12))},
        {"number_of_tiles", encode_object(value(4))},
        {"Date_time_Played", encode_object(value{1, 2, 3, 4})},
        {"stack_size", encode_object(value(0))},
        {"score", encode_object(value(1234))},
        {"respect", encode_object(value(777))},
        {"percent", encode_object(value(0.5))},
        {"Tileset", encode_object(value::text("\\ts_default"))},
        {"undostack", encode_object(value::empty_list())},
        {"datanode", encode_object(board)},
    };
  }

  void write_saved_game(const std::string& path, const records& rs) {
    database::Engine& db = database::engine();
    ASSERT_EQ(db.create_database_file(path), database::RESULT_OK);
    db.add_table("saved_game");
    for (const auto& [key, bytes] : rs) db.add_encoded_record(value::text(key), bytes);
    db.close_current_database();
  }

  // The most that running f adds to what the program holds at any moment.
  static size_t peak_over(const std::function<void()>& f) {
    const size_t before = live_bytes.load();
    peak_bytes = before;
    f();
    return peak_bytes.load() - before;
  }
};

// A list of twenty million elements where a number or the player's name belongs: the file
// is refused as damaged, and Load holds less than twice the file meanwhile.
TEST_F(LoadMemoryTest, AHugeListWhereANumberOrTheNameBelongsIsRefusedWithinTwiceTheFile) {
  constexpr size_t kElements = 20'000'000;
  start([&] {
    for (const char* key : {"horizon", "player"}) {
      SCOPED_TRACE(key);
      records rs = good_records();
      for (auto& [k, bytes] : rs) {
        if (k != key) continue;
        bytes.clear();
        database::encode_list_head(kElements, bytes);
        bytes.append(kElements, static_cast<char>(9 + 'a'));
      }
      const std::string path = dir() + "/huge.edb";
      write_saved_game(path, rs);
      rs.clear();
      const size_t file = std::filesystem::file_size(path);
      ASSERT_GT(file, kElements);

      const size_t peak = peak_over([&] {
        tk.then_open_dialog({.path = path})
            .then_message_box({.text = "This saved game is damaged and cannot be loaded:\n " + path,
                               .title = "Error"});
        EXPECT_TRUE(tk.click(s().load_item));
      });
      EXPECT_EQ(tk.steps_left(), 0u);
      EXPECT_LT(peak, 2 * file);
      RecordProperty(std::string(key) + "_file_bytes", std::to_string(file));
      RecordProperty(std::string(key) + "_peak_bytes", std::to_string(peak));
      std::filesystem::remove(path);
    }
  });
}

}  // namespace
}  // namespace crateroo::game
