// What tileset pictures cost in memory in the game on the real Qt toolkit (offscreen
// platform), started with the game's own theme, or with a theme of seven 4096 x 4096
// pictures (generated here, never kept) and then taken ten times through the theme window
// to the default theme and back. Reported in MB: the peak of the process up to the board
// shown and what is resident then; after the round trips, what is resident, the peak on
// the way, and the growth per switch.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "bench/theme_memory.h"
#include "game/game.h"
#include "runtime/runtime.h"
#include "toolkit/qt/qt_toolkit.h"

namespace {

namespace fs = std::filesystem;
using namespace crateroo;

struct program_ended {};

// A figure of /proc/self/status, in bytes.
int64_t status_bytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string name = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(name, 0) == 0) return std::stoll(line.substr(name.size())) * 1024;
  }
  return -1;
}

bool shown(tk::qt::QtToolkit& toolkit, tk::id object) {
  QWidget* w = toolkit.widget(object);
  return w != nullptr && w->isVisible();
}

void flush_paints() {
  for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
}

// Chooses a theme as the player does: the menu item opens the theme window, then the
// theme's row is chosen in its list.
bool switch_theme(tk::qt::QtToolkit& toolkit, const game::GameState& s, const char* theme) {
  toolkit.invokeEventHandlers(s.select_theme_item, tk::event::Click, {});
  auto* list = qobject_cast<QListWidget*>(toolkit.widget(s.theme_list));
  if (list == nullptr) return false;
  const auto found = list->findItems(QString::fromUtf8(theme), Qt::MatchExactly);
  if (found.isEmpty()) return false;
  list->clearSelection();
  list->setCurrentItem(found.first());
  flush_paints();
  return !shown(toolkit, s.theme_window);
}

void BM_ThemeMemory(benchmark::State& state) {
  const bool big = state.range(0) != 0;
  // Ten round trips from the large theme to the default one and back.
  const int round_trips = big ? 10 : 0;
  for (auto _ : state) {
    const fs::path previous = fs::current_path();
    std::string pattern = (fs::temp_directory_path() / "crateroo-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    const fs::path folder = pattern;
    fs::copy(CRATEROO_ASSETS_DIR, folder, fs::copy_options::recursive);
    bench::write_big_theme(folder / "ts_huge");
    std::ofstream(folder / "crconfig.dat")
        << "{12,12,5,\"\\\\" << (big ? "ts_huge" : "ts_default") << "\"}";
    fs::current_path(folder);
    rt::set_exit_hook([](int, const std::string&) { throw program_ended{}; });
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts from here
    bench::theme_memory m;
    bool switched = true;
    {
      tk::qt::QtToolkit toolkit;
      toolkit.set_pause_hook([](int) {});
      game::Game game(toolkit);
      const game::GameState& s = game.state();
      QTimer poll;
      poll.setInterval(0);
      QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
          box->accept();
          return;
        }
        if (shown(toolkit, s.splash_window)) {
          toolkit.invokeEventHandlers(s.splash_picture, tk::event::Click, {});
        } else if (shown(toolkit, s.name_window)) {
          toolkit.invokeEventHandlers(s.name_ok, tk::event::Click, {});
        } else if (shown(toolkit, s.main_window) && toolkit.modal_window() == 0) {
          poll.stop();
          flush_paints();
          m.peak_at_start = status_bytes("VmHWM");
          malloc_trim(0);
          m.at_start = status_bytes("VmRSS");
          for (int i = 0; i < round_trips; ++i) {
            switched = switched && switch_theme(toolkit, s, "ts_default") &&
                       switch_theme(toolkit, s, "ts_huge");
          }
          m.peak = status_bytes("VmHWM");
          malloc_trim(0);
          m.after = status_bytes("VmRSS");
          toolkit.requestMainWindowClose();
        }
      });
      poll.start();
      try {
        game.game_startup();
      } catch (const program_ended&) {
      }
    }
    rt::set_exit_hook({});
    fs::current_path(previous);
    fs::remove_all(folder);
    if (!switched) {
      state.SkipWithError("the themes did not switch");
      return;
    }
    bench::report(state, m, 2 * round_trips);
  }
}

BENCHMARK(BM_ThemeMemory)->ArgName("big")->Arg(0)->Arg(1)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
