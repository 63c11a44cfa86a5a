// How close the Qt toolkit's sounds come to the calls that play and stop them, and
// what the player costs in wakeups: the sounds are played into a PulseAudio server of
// the benchmark's own and recorded from its monitor, as the sound tests do, and the
// recording is held against the moments of the calls. The figures are counters:
//   start_ms / start_max_ms  how far a sound's first sample is heard from its call
//                            (mean and largest, in absolute value), against the first
//                            sound of the recording, whose own start sets the clock
//   stop_ms / stop_max_ms    how far its end is heard from the call that stopped it
//   dropouts                 gaps where the output ran dry, per run
//   faults                   what the recording shows that should not be (should be 0)
//   wakeups_playing/_idle    the player's thread's context switches a second while
//                            the splash tune plays, and while nothing plays
// Run it beside a load (busy processes) to see what a busy machine does to them.
#include <benchmark/benchmark.h>

#include <QStandardPaths>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/qt/qt_sound_testing.h"
#include "toolkit/qt/qt_toolkit.h"

namespace {

using namespace crateroo::tk::qt::sound_testing;
using crateroo::tk::qt::QtToolkit;

// Far enough that a late sound is still found and measured.
constexpr milliseconds kSearch{1000};

std::string asset(std::string name) { return std::string(CRATEROO_ASSETS_DIR) + "/" + name; }

// One server, one toolkit and one first sound for the whole program, as in the game,
// where the splash tune has opened the audio layer before the first removal.
struct bench_sound {
  SoundServer server;
  std::unique_ptr<QtToolkit> tk;
  std::string failure;

  bench_sound() {
    if (QStandardPaths::findExecutable("pulseaudio").isEmpty()) {
      failure = "the pulseaudio program is not installed";
      return;
    }
    if (!server.start(failure)) return;
    server.point_clients_here();
    tk = std::make_unique<QtToolkit>();
    tk->playSoundFile(asset("ts_default/nah.wav"));
    SoundSession::handle_events(100);
    tk->playSoundFile(0);
    SoundSession::handle_events(200);
  }
};

bench_sound& sound() {
  static bench_sound s;
  return s;
}

struct figures {
  std::vector<double> starts, stops;
  double dropouts = 0, faults = 0;

  void add(const SoundSession& session, const SoundSession::result& r) {
    faults += double(r.faults.size());
    for (const std::string& fault : r.faults) std::fprintf(stderr, "  %s\n", fault.c_str());
    for (size_t k = 0; k < r.sounds.size(); ++k) {
      const heard& h = r.sounds[k];
      if (h.start < 0) continue;
      starts.push_back(std::abs(h.start_error_ms));
      if (session.sounds()[k].stopped) stops.push_back(std::abs(h.end_error_ms));
      dropouts += h.dropouts;
    }
  }

  void report(benchmark::State& state, int runs) const {
    auto mean = [](const std::vector<double>& v) {
      double sum = 0;
      for (double x : v) sum += x;
      return v.empty() ? 0.0 : sum / double(v.size());
    };
    auto most = [](const std::vector<double>& v) {
      return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
    };
    if (!starts.empty()) {
      state.counters["start_ms"] = mean(starts);
      state.counters["start_max_ms"] = most(starts);
    }
    if (!stops.empty()) {
      state.counters["stop_ms"] = mean(stops);
      state.counters["stop_max_ms"] = most(stops);
    }
    state.counters["dropouts"] = dropouts / runs;
    state.counters["faults"] = faults / runs;
  }
};

// The removals of a game: each sound played as the press comes, through the game's
// 100 ms pause, and stopped by the release at once or cut by the next press's sound.
// A sound that the machine could not start before its stop is a fault here.
void BM_RemovalSounds(benchmark::State& state) {
  bench_sound& b = sound();
  if (!b.failure.empty()) return state.SkipWithError(b.failure.c_str());
  figures f;
  int runs = 0;
  for (auto _ : state) {
    SoundSession s(b.server, *b.tk, asset);
    SoundSession::result r = s.record(
        [&] {
          s.play_removals(0);
          s.handle_events(400);
        },
        kSearch);
    f.add(s, r);
    ++runs;
  }
  f.report(state, runs);
}
BENCHMARK(BM_RemovalSounds)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// The splash tune played whole: its start, its dropouts, and the player's wakeups while
// it plays and once it has ended.
void BM_SplashTune(benchmark::State& state) {
  bench_sound& b = sound();
  if (!b.failure.empty()) return state.SkipWithError(b.failure.c_str());
  figures f;
  int runs = 0;
  double playing = 0, idle = 0;
  for (auto _ : state) {
    SoundSession s(b.server, *b.tk, asset);
    SoundSession::result r = s.record(
        [&] {
          s.play("WAVE3.wav");
          s.handle_events(300);
          const long before = context_switches("sound output");
          s.handle_events(3000);
          playing += double(context_switches("sound output") - before) / 3.0;
          s.handle_events(1100 + 1500);  // the rest of the tune, and the stream closed
          const long quiet = context_switches("sound output");
          s.handle_events(1000);
          idle += double(context_switches("sound output") - quiet);
        },
        kSearch);
    f.add(s, r);
    if (r.sounds.size() == 1 && r.sounds[0].samples != audible_length(s.sounds()[0].file)) {
      f.faults += 1;
    }
    ++runs;
  }
  f.starts.clear();  // a recording's only sound is its own clock
  f.report(state, runs);
  state.counters["wakeups_playing"] = playing / runs;
  state.counters["wakeups_idle"] = idle / runs;
}
BENCHMARK(BM_SplashTune)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
