// What the sound checks and the sound benchmark share: a PulseAudio server of their own
// whose output is recorded, and the recording held against the sound files and the
// moments of the calls that played them, as a player would hear them.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/qt/qt_toolkit.h"

namespace crateroo::tk::qt::sound_testing {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The theme sounds are 16-bit mono at this rate; the null sink runs at it too, so
// what it mixes is the files' own samples, unchanged.
constexpr int kRate = 22050;

// The samples of a 16-bit mono PCM WAV file, read on their own here so that the
// check does not lean on the player's reader.
inline std::vector<int16_t> samples_of(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray bytes = file.readAll();
  int at = bytes.indexOf("data");
  if (at < 0 || bytes.mid(20, 2) != QByteArray("\x01\x00", 2) || bytes[22] != 1 ||
      bytes[34] != 16) {
    return {};
  }
  std::vector<int16_t> out((bytes.size() - at - 8) / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    auto lo = static_cast<uint8_t>(bytes[at + 8 + 2 * i]);
    auto hi = static_cast<uint8_t>(bytes[at + 9 + 2 * i]);
    out[i] = static_cast<int16_t>(lo | (hi << 8));
  }
  return out;
}

// A PulseAudio server of our own: a fresh runtime folder, a null sink without
// rewinds (so its monitor hears exactly what was mixed, when it was mixed), and an
// anonymous socket in that folder. The user's own server is
// never asked anything.
class SoundServer {
 public:
  bool start(std::string& why) {
    if (!dir_.isValid()) {
      why = "no temporary folder";
      return false;
    }
    const QString root = dir_.path();
    socket_ = root + "/native";
    QFile conf(root + "/client.conf");
    if (!conf.open(QIODevice::WriteOnly) || conf.write("autospawn = no\n") < 0) {
      why = "cannot write the client configuration";
      return false;
    }
    conf.close();
    QFile cookie(root + "/cookie");
    if (!cookie.open(QIODevice::WriteOnly) || cookie.write(QByteArray(256, '\0')) != 256) {
      why = "cannot write the cookie";
      return false;
    }
    cookie.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"PULSE_SERVER", "PULSE_SINK", "PULSE_SOURCE",
                             "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"}) {
      env.remove(name);
    }
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                             "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH"}) {
      env.insert(name, root);
    }
    env.insert("PULSE_CLIENTCONFIG", root + "/client.conf");
    env.insert("PULSE_COOKIE", root + "/cookie");
    server_.setProcessEnvironment(env);
    server_.setChildProcessModifier(end_with_this_program);
    server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server_.setStandardOutputFile(QProcess::nullDevice());
    // As root it warns that it is meant to run as a user, and goes on.
    server_.start(
        "pulseaudio",
        {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
         "--realtime=no", "--high-priority=no", "--log-level=error", "--log-target=stderr", "-L",
         QString("module-null-sink sink_name=%1 rate=%2 channels=1 format=s16le "
                 "norewinds=1")
             .arg(kSink)
             .arg(kRate),
         "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket_});
    if (!server_.waitForStarted(5000)) {
      why = "pulseaudio did not start";
      return false;
    }
    for (auto until = clock_type::now() + std::chrono::seconds(10); clock_type::now() < until;) {
      QLocalSocket probe;
      probe.connectToServer(socket_);
      if (probe.waitForConnected(100)) return true;
      if (server_.state() == QProcess::NotRunning) break;
      std::this_thread::sleep_for(milliseconds(20));
    }
    why = "pulseaudio did not open its socket";
    return false;
  }

  // What the clients of this server need: the game's toolkit and the recorder, in this
  // process and in the processes it starts.
  void point_clients_here() const {
    setenv("PULSE_SERVER", ("unix:" + socket_).toLocal8Bit().constData(), 1);
    setenv("PULSE_CLIENTCONFIG", (dir_.path() + "/client.conf").toLocal8Bit().constData(), 1);
    setenv("PULSE_COOKIE", (dir_.path() + "/cookie").toLocal8Bit().constData(), 1);
    unsetenv("PULSE_SINK");
  }

  // Records the sink's monitor into a file until stop_recording.
  bool start_recording() {
    recording_ = dir_.path() + "/recording.raw";
    recorder_.setStandardOutputFile(recording_);
    recorder_.setChildProcessModifier(end_with_this_program);
    recorder_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    recorder_.start(
        "pacat", {"--record", "--device=" + QString(kSink) + ".monitor", "--raw", "--format=s16le",
                  "--channels=1", "--rate=" + QString::number(kRate), "--latency-msec=5"});
    if (!recorder_.waitForStarted(5000)) return false;
    // The sounds start only once silence is coming in.
    for (auto until = clock_type::now() + std::chrono::seconds(10); clock_type::now() < until;) {
      if (QFile(recording_).size() >= kRate / 5) return true;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
  }

  std::vector<int16_t> stop_recording() {
    end(recorder_, SIGINT);
    QFile file(recording_);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray bytes = file.readAll();
    std::vector<int16_t> out(bytes.size() / 2);
    memcpy(out.data(), bytes.constData(), out.size() * 2);
    return out;
  }

  // Stops the server where it is (it answers nothing), or lets it go on.
  void pause(bool paused) {
    ::kill(static_cast<pid_t>(server_.processId()), paused ? SIGSTOP : SIGCONT);
  }
  QString socket() const { return socket_; }

  // Ends the server, and the recording with it.
  void stop() {
    end(recorder_, SIGINT);
    pause(false);
    end(server_, SIGTERM);
  }

  ~SoundServer() { stop(); }

 private:
  static constexpr const char* kSink = "crateroo_test";

  // A program of ours that is killed takes its server and recorder with it.
  static void end_with_this_program() { prctl(PR_SET_PDEATHSIG, SIGTERM); }

  // Ends a process of ours by its id.
  static void end(QProcess& process, int signal) {
    if (process.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(process.processId()), signal);
    if (!process.waitForFinished(5000)) {
      ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
      process.waitForFinished(5000);
    }
  }

  QTemporaryDir dir_;
  QString socket_;
  QString recording_;
  QProcess server_;
  QProcess recorder_;
};

// One sound as it was asked for: which file, when it was started, and when it was
// stopped (or the next one started over it); both measured as the calls returned.
struct played {
  std::vector<int16_t> file;
  clock_type::time_point started;
  std::optional<clock_type::time_point> stopped;
  std::string name;
};

// What the recording shows of one sound.
struct heard {
  long start = -1;            // sample of the recording where the file's first sample is heard
  long samples = 0;           // how many of the file's samples follow it unchanged
  long end = 0;               // sample of the recording after the last one heard
  int dropouts = 0;           // gaps of silence put in when the output ran dry
  double start_error_ms = 0;  // against the moment of the call, after aligning the first
  double end_error_ms = 0;    // end of what is heard against the stop call
};

// The file without the zeros at its end, which silence cannot be told from.
inline long audible_length(const std::vector<int16_t>& file) {
  long n = long(file.size());
  while (n > 0 && file[n - 1] == 0) --n;
  return n;
}

// Follows the file through the recording from at, sample by sample. Where the output
// ran dry for a moment (the processor busy elsewhere) the server puts in silence and
// the file goes on where it stopped after it: such a gap is counted, and followed.
inline heard follow(const std::vector<int16_t>& rec, long at, const std::vector<int16_t>& file) {
  heard h;
  h.start = at;
  long n = 0, pos = at;
  const long size = long(file.size()), recorded = long(rec.size()), probe = kRate / 100;
  auto resumes = [&](long from) {
    if (n + probe > size || from + probe > recorded) return false;
    bool sound = false;
    for (long i = 0; i < probe; ++i) {
      if (rec[from + i] != file[n + i]) return false;
      sound = sound || file[n + i] != 0;
    }
    return sound;
  };
  while (n < size && pos < recorded) {
    if (rec[pos] == file[n]) {
      ++n;
      ++pos;
      continue;
    }
    if (rec[pos] != 0) break;
    long gap = 1;
    while (gap < kRate / 5 && pos + gap < recorded && !resumes(pos + gap) && rec[pos + gap] == 0)
      ++gap;
    if (!resumes(pos + gap)) break;
    pos += gap;
    ++h.dropouts;
  }
  // A cut lands where the file itself may be at zero for a few samples.
  while (n > 0 && file[n - 1] == 0) {
    --n;
    --pos;
  }
  h.samples = n;
  h.end = pos;
  return h;
}

// Where the file's first sample is heard, looked for around the expected place: its
// opening up to its first sound lands there exactly, and the file follows from it.
inline long find_opening(const std::vector<int16_t>& rec, const std::vector<int16_t>& file,
                         long expected, long window) {
  long first = 0;
  while (first < long(file.size()) && file[first] == 0) ++first;
  const long enough = std::min(audible_length(file), long(kRate / 100));
  for (long at = std::max(0L, expected - window); at <= expected + window; ++at) {
    if (first >= long(file.size()) || at + first >= long(rec.size())) break;
    if (rec[at + first] != file[first] || (at + first > 0 && rec[at + first - 1] != 0)) continue;
    if (follow(rec, at, file).samples >= enough) return at;
  }
  return -1;
}

inline double ms(long samples) { return 1000.0 * double(samples) / kRate; }
inline long samples_in(clock_type::duration d) {
  return long(std::chrono::duration<double>(d).count() * kRate + 0.5);
}

// How often a thread of this process has gone to sleep or been put aside, by its name.
inline long context_switches(const std::string& thread) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name != thread) continue;
    std::ifstream status(task.path() / "status");
    long switches = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") != std::string::npos) {
        switches += std::stol(line.substr(line.find(':') + 1));
      }
    }
    return switches;
  }
  return -1;
}

// Plays sounds through a toolkit into the server while it records, as the game does,
// and holds the recording against them: each sound is looked for from its first
// sample, within `leeway` of where its call puts it; what follows is the file, through
// any gap where the output ran dry, up to its stop or its end; silence is around it.
class SoundSession {
 public:
  SoundSession(SoundServer& server, QtToolkit& tk, std::function<std::string(std::string)> path)
      : server_(server), tk_(tk), path_(std::move(path)) {}

  struct result {
    std::vector<heard> sounds;        // one for each sound played, in order
    std::vector<std::string> faults;  // what the recording shows that should not be
  };

  // Records the calls, then holds the recording against them.
  result record(const std::function<void()>& calls, milliseconds leeway) {
    sounds_.clear();
    if (!server_.start_recording()) return {{}, {"the recorder did not start"}};
    calls();
    return listen(samples_in(leeway));
  }

  void play(const std::string& name) {
    played p{samples_of(path_(name)), {}, {}, name};
    if (!sounds_.empty() && !sounds_.back().stopped) sounds_.back().stopped = clock_type::now();
    tk_.playSoundFile(path_(name));
    p.started = clock_type::now();
    sounds_.push_back(std::move(p));
  }
  // The toolkit's stop, or a file that is no sound, which ends the sound playing too.
  void stop(const std::string& not_a_sound = "") {
    if (not_a_sound.empty()) {
      tk_.playSoundFile(0);
    } else {
      tk_.playSoundFile(not_a_sound);
    }
    if (!sounds_.empty() && !sounds_.back().stopped) sounds_.back().stopped = clock_type::now();
  }
  // The game's own pause: the thread blocks, no event is handled.
  static void block(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
  // The game back in its event loop between moves.
  static void handle_events(int milliseconds) { QTest::qWait(milliseconds); }

  // The sounds of a game's moves, as the game plays and stops them; the player holds
  // each button `hold` milliseconds beyond the game's pause.
  void play_removals(int hold) {
    // A removal: the press plays the sound and pauses, the release stops it.
    play("ts_default/bbap.wav");
    block(100);
    handle_events(hold);
    stop();
    handle_events(250);
    // The next removal, of the same file: it starts from its own beginning.
    play("ts_default/bbap.wav");
    block(100);
    handle_events(120 + hold);
    stop();
    handle_events(250);
    // A click without a group, cut by the next press's sound (its own lasts 400 ms):
    // the next sound is heard from its first sample only if the first one ended.
    play("ts_default/nah.wav");
    block(100);
    handle_events(80 + std::min(hold, 120));
    play("ts_default/bbap.wav");
    block(100);
    handle_events(hold);
    stop();
    handle_events(300);
  }

  const std::vector<played>& sounds() const { return sounds_; }

 private:
  result listen(long leeway) {
    std::vector<int16_t> rec = server_.stop_recording();
    result out;
    if (sounds_.empty()) return out;
    auto fault = [&](const std::string& what) { out.faults.push_back(what); };
    for (const played& s : sounds_) {
      if (s.file.empty()) fault(s.name + " cannot be read");
    }
    if (!out.faults.empty()) return out;
    // The recording's clock starts at the first sound heard.
    long first_sound = 0;
    while (first_sound < long(rec.size()) && rec[first_sound] == 0) ++first_sound;
    size_t lead = 0;
    while (lead < sounds_[0].file.size() && sounds_[0].file[lead] == 0) ++lead;
    long origin = find_opening(rec, sounds_[0].file, first_sound - long(lead), kRate / 50);
    if (origin < 0) {
      fault(sounds_[0].name + " (call 0) is not heard from its first sample");
      origin = first_sound - long(lead);
    }

    long silent_from = 0;
    for (size_t k = 0; k < sounds_.size(); ++k) {
      const played& s = sounds_[k];
      const std::string which = s.name + " (call " + std::to_string(k) + ")";
      const long expected = origin + samples_in(s.started - sounds_[0].started);
      // Not before the end of the sound before it.
      const long from = std::max(silent_from, expected - leeway);
      long start = -1;
      if (from <= expected + leeway) {
        start = find_opening(rec, s.file, (from + expected + leeway) / 2,
                             (expected + leeway - from) / 2);
      }
      // Nothing between the end of the last sound and this one.
      const long until = start >= 0 ? start : expected;
      for (long i = std::max(silent_from, 0L); i < until && i < long(rec.size()); ++i) {
        if (rec[i] != 0) {
          fault("sound at " + std::to_string(ms(i - origin)) + " ms before " + which + " started");
          break;
        }
      }
      if (start < 0) {
        fault(which + " is not heard from its first sample");
        out.sounds.push_back(heard{});
        silent_from = expected + leeway;
        continue;
      }
      heard h = follow(rec, start, s.file);
      h.start_error_ms = ms(h.start - expected);
      if (s.stopped) {
        h.end_error_ms = ms(h.end - (origin + samples_in(*s.stopped - sounds_[0].started)));
      }
      silent_from = h.end;
      out.sounds.push_back(h);
    }
    for (long i = silent_from; i < long(rec.size()); ++i) {
      if (rec[i] != 0) {
        fault("sound at " + std::to_string(ms(i - origin)) + " ms after the last sound ended");
        break;
      }
    }
    return out;
  }

  SoundServer& server_;
  QtToolkit& tk_;
  std::function<std::string(std::string)> path_;
  std::vector<played> sounds_;
};

}  // namespace crateroo::tk::qt::sound_testing
