// For the benchmarks of the game on the real Qt toolkit: the game started as a player
// starts it, in a fresh folder holding a copy of its media, taken past the splash and the
// name dialog to the point where the benchmark's body runs; the main window is then
// closed and the folder removed.
#pragma once

#include <stdlib.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>

#include "game/game.h"
#include "runtime/runtime.h"
#include "toolkit/qt/qt_toolkit.h"

namespace crateroo::bench {

inline bool shown(tk::qt::QtToolkit& toolkit, tk::id object) {
  QWidget* w = toolkit.widget(object);
  return w != nullptr && w->isVisible();
}

inline void flush_paints() {
  for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
}

// What a benchmark asks of the start-up besides the common steps; every part may be left
// empty.
struct qt_game_run {
  // Runs in the folder, with the media copied and the exit hook set, just before the game
  // is made: the place for settings files, a seed, or a memory figure's starting point.
  std::function<void(const std::filesystem::path& folder)> prepare;
  // Runs when the program reaches its end, before it unwinds.
  std::function<void()> on_exit;
  // Whether message boxes met on the way (a paycheck, a round's end) are answered OK.
  bool accept_message_boxes = false;
  // Asked at each turn of the poll, before the splash and the name dialog are seen to;
  // the body waits until it says yes. Empty: no wait beyond a window left open.
  std::function<bool(tk::qt::QtToolkit&, game::Game&)> ready;
  // The benchmark itself, once no modal window is open.
  std::function<void(tk::qt::QtToolkit&, game::Game&)> body;
};

// Thrown by the exit hook, so that the program's end unwinds back here.
struct program_ended {};

inline void run_qt_game(const qt_game_run& run) {
  namespace fs = std::filesystem;
  const fs::path previous = fs::current_path();
  std::string pattern = (fs::temp_directory_path() / "crateroo-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  const fs::path folder = pattern;
  fs::copy(CRATEROO_ASSETS_DIR, folder, fs::copy_options::recursive);
  fs::current_path(folder);
  rt::set_exit_hook([on_exit = run.on_exit](int, const std::string&) {
    if (on_exit) on_exit();
    throw program_ended{};
  });
  if (run.prepare) run.prepare(folder);
  {
    tk::qt::QtToolkit toolkit;
    toolkit.set_pause_hook([](int) {});
    game::Game game(toolkit);
    const game::GameState& s = game.state();
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (run.accept_message_boxes) {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
          box->accept();
          return;
        }
      }
      const bool ready = !run.ready || run.ready(toolkit, game);
      if (shown(toolkit, s.splash_window)) {
        toolkit.invokeEventHandlers(s.splash_picture, tk::event::Click, {});
      } else if (shown(toolkit, s.name_window)) {
        toolkit.invokeEventHandlers(s.name_ok, tk::event::Click, {});
      } else if (ready && toolkit.modal_window() == 0) {
        poll.stop();
        if (run.body) run.body(toolkit, game);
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
}

}  // namespace crateroo::bench
