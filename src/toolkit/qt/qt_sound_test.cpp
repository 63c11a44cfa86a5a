// The sounds as a player hears them: the toolkit plays the theme's files into a sound
// server of the test's own (a null sink, recorded from its monitor), and the recording
// is held against the files and against the moments of the test's calls.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QApplication>
#include <QAudioDevice>
#include <QAudioSink>
#include <QFile>
#include <QLocalSocket>
#include <QMediaDevices>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime.h"
#include "toolkit/qt/qt_toolkit.h"

namespace crateroo::tk::qt {
namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The theme sounds are 16-bit mono at this rate; the null sink runs at it too, so
// what it mixes is the files' own samples, unchanged.
constexpr int kRate = 22050;

std::string asset(const std::string& name) {
  const char* build = std::getenv("CRATEROO_BINARY_DIR");
  return std::string(build ? build : ".") + "/assets/" + name;
}

// The samples of a 16-bit mono PCM WAV file, read on their own here so that the
// check does not lean on the player's reader.
std::vector<int16_t> samples_of(const std::string& path) {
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

// A PulseAudio server of the test's own: a fresh runtime folder, a null sink without
// rewinds (so its monitor hears exactly what was mixed, when it was mixed), and an
// anonymous socket in that folder. The user's own server is never asked anything.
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
    server_.setChildProcessModifier(end_with_the_test);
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

  // What the clients of this server need: the game's toolkit and the recorder.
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
    recorder_.setChildProcessModifier(end_with_the_test);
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

  // Ends the server, and the recording with it.
  void stop() {
    end(recorder_, SIGINT);
    end(server_, SIGTERM);
  }

  ~SoundServer() { stop(); }

 private:
  static constexpr const char* kSink = "crateroo_test";

  // A test program that is killed takes its server and recorder with it.
  static void end_with_the_test() { prctl(PR_SET_PDEATHSIG, SIGTERM); }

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

// One sound as the test asked for it: which file, when it was started, and when the
// test stopped it (or started the next one over it); both measured as the calls returned.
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
long audible_length(const std::vector<int16_t>& file) {
  long n = long(file.size());
  while (n > 0 && file[n - 1] == 0) --n;
  return n;
}

// Follows the file through the recording from at, sample by sample. Where the output
// ran dry for a moment (the processor busy elsewhere) the server puts in silence and
// the file goes on where it stopped after it: such a gap is counted, and followed.
heard follow(const std::vector<int16_t>& rec, long at, const std::vector<int16_t>& file) {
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
long find_opening(const std::vector<int16_t>& rec, const std::vector<int16_t>& file, long expected,
                  long window) {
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

double ms(long samples) { return 1000.0 * double(samples) / kRate; }
long samples_in(clock_type::duration d) {
  return long(std::chrono::duration<double>(d).count() * kRate + 0.5);
}

// Waits, handling events, until done() holds; false when it still does not at the limit.
bool wait_for(const std::function<bool()>& done, milliseconds limit) {
  for (auto until = clock_type::now() + limit; !done();) {
    if (clock_type::now() > until) return false;
    QTest::qWait(20);
  }
  return true;
}

// How often a thread of this process has gone to sleep or been put aside, by its name.
long context_switches(const std::string& thread) {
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

// What this process writes on its standard error while the capture lasts.
class StandardErrorCapture {
 public:
  StandardErrorCapture() {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    file_ = std::tmpfile();
    if (file_ != nullptr) ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~StandardErrorCapture() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    if (file_ != nullptr) std::fclose(file_);
  }
  std::string text() const {
    std::fflush(stderr);
    std::string out;
    if (file_ == nullptr) return "(not captured)";
    char buffer[4096];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(::fileno(file_), buffer, sizeof buffer, at);
      if (n <= 0) break;
      out.append(buffer, size_t(n));
      at += n;
    }
    return out;
  }

 private:
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

class SoundOnServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QStandardPaths::findExecutable("pulseaudio").isEmpty()) {
      skip_ = "the pulseaudio program is not installed; the recorded sound checks do not run";
      return;
    }
    server_ = new SoundServer;
    std::string why;
    if (!server_->start(why)) {
      failure_ = "cannot start a sound server: " + why;
      return;
    }
    server_->point_clients_here();
    tk_ = new QtToolkit;
  }
  static void TearDownTestSuite() {
    delete tk_;
    tk_ = nullptr;
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_TRUE(failure_.empty()) << failure_;
  }

  // Records the calls and holds the recording against them.
  std::vector<heard> record(const std::function<void()>& calls) {
    sounds_.clear();
    if (!server_->start_recording()) {
      ADD_FAILURE() << "the recorder did not start";
      return {};
    }
    calls();
    return listen();
  }

  void play(const std::string& name) {
    played p{samples_of(asset(name)), {}, {}, name};
    ASSERT_FALSE(p.file.empty()) << name;
    if (!sounds_.empty() && !sounds_.back().stopped) sounds_.back().stopped = clock_type::now();
    tk_->playSoundFile(asset(name));
    p.started = clock_type::now();
    sounds_.push_back(std::move(p));
  }
  // The toolkit's stop, or a file that is no sound, which ends the sound playing too.
  void stop(const std::string& not_a_sound = "") {
    if (not_a_sound.empty()) {
      tk_->playSoundFile(0);
    } else {
      tk_->playSoundFile(not_a_sound);
    }
    if (!sounds_.empty() && !sounds_.back().stopped) sounds_.back().stopped = clock_type::now();
  }
  // The game's own pause: the thread blocks, no event is handled.
  static void block(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
  // The game back in its event loop between moves.
  static void handle_events(int milliseconds) { QTest::qWait(milliseconds); }

  // Holds the recording against every sound played: each is found from its first
  // sample, aligned on the first one; what follows it is the file unchanged, without
  // a gap, up to its stop or its end, and silence after that.
  std::vector<heard> listen() {
    std::vector<int16_t> rec = server_->stop_recording();
    std::vector<heard> out;
    if (sounds_.empty()) return out;
    long first_sound = 0;
    while (first_sound < long(rec.size()) && rec[first_sound] == 0) ++first_sound;
    size_t lead = 0;
    while (lead < sounds_[0].file.size() && sounds_[0].file[lead] == 0) ++lead;
    long origin = find_opening(rec, sounds_[0].file, first_sound - long(lead), kRate / 50);
    EXPECT_GE(origin, 0) << "the first sound is not heard from its first sample";
    if (origin < 0) origin = first_sound - long(lead);

    long silent_from = 0;
    for (size_t k = 0; k < sounds_.size(); ++k) {
      const played& s = sounds_[k];
      heard h;
      const long expected = origin + samples_in(s.started - sounds_[0].started);
      h.start = find_opening(rec, s.file, expected, kRate / 5);
      // Nothing between the end of the last sound and this one.
      const long until = h.start >= 0 ? h.start : expected;
      for (long i = std::max(silent_from, 0L); i < until && i < long(rec.size()); ++i) {
        if (rec[i] != 0) {
          ADD_FAILURE() << "sound at " << ms(i - origin) << " ms before " << s.name << " started";
          break;
        }
      }
      if (h.start < 0) {
        ADD_FAILURE() << s.name << " (call " << k << ") is not heard from its first sample";
        out.push_back(h);
        silent_from = expected + kRate / 5;
        continue;
      }
      h = follow(rec, h.start, s.file);
      // The server fills in silence where the output ran dry.
      EXPECT_EQ(h.dropouts, 0) << s.name << " (call " << k << ")";
      h.start_error_ms = ms(h.start - expected);
      if (s.stopped) {
        h.end_error_ms = ms(h.end - (origin + samples_in(*s.stopped - sounds_[0].started)));
      }
      silent_from = h.end;
      out.push_back(h);
    }
    for (long i = silent_from; i < long(rec.size()); ++i) {
      if (rec[i] != 0) {
        ADD_FAILURE() << "sound at " << ms(i - origin) << " ms after the last sound ended";
        break;
      }
    }
    for (size_t k = 0; k < out.size(); ++k) {
      std::cout << "  " << sounds_[k].name << ": start " << out[k].start_error_ms
                << " ms from its call, heard " << ms(out[k].samples) << " of "
                << ms(long(sounds_[k].file.size())) << " ms";
      if (sounds_[k].stopped) std::cout << ", end " << out[k].end_error_ms << " ms from its stop";
      if (out[k].dropouts) std::cout << ", " << out[k].dropouts << " dropouts";
      std::cout << "\n";
    }
    return out;
  }

  static inline std::string skip_;
  static inline std::string failure_;
  static inline SoundServer* server_ = nullptr;
  static inline QtToolkit* tk_ = nullptr;
  std::vector<played> sounds_;
};

TEST_F(SoundOnServer, RemovalsAreHeardThroughThePauseAndStopAtOnce) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string broken = dir.filePath("broken.wav").toStdString();
  {
    QFile file(QString::fromStdString(broken));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("RIFF") == 4);
  }
  // The game's first sound is its splash tune, and the removals come after it: the
  // audio layer has opened a stream by then, which the first time takes longer.
  tk_->playSoundFile(asset("ts_default/nah.wav"));
  handle_events(100);
  tk_->playSoundFile(0);
  handle_events(200);
  std::vector<heard> h = record([&] {
    // A removal: the press plays the sound and pauses, the release stops it.
    play("ts_default/bbap.wav");
    block(100);
    stop();
    handle_events(250);
    // The next removal, of the same file: it starts from its own beginning.
    play("ts_default/bbap.wav");
    block(100);
    handle_events(120);
    stop();
    handle_events(250);
    // A click without a group, cut by the next press's sound while the game pauses.
    play("ts_default/nah.wav");
    block(100);
    handle_events(80);
    play("ts_default/bbap.wav");
    block(100);
    stop();
    handle_events(300);
    // A file that is no sound ends the one playing and plays nothing.
    play("ts_default/nah.wav");
    block(100);
    stop(broken);
    handle_events(300);
  });
  ASSERT_EQ(h.size(), sounds_.size());
  const std::vector<int> stopped_after = {100, 220, 180, 100, 100};
  for (size_t k = 0; k < h.size(); ++k) {
    SCOPED_TRACE("sound " + std::to_string(k) + ", " + sounds_[k].name);
    if (h[k].start < 0) continue;
    EXPECT_LE(std::abs(h[k].start_error_ms), 30);
    // At least the part before its stop, less the start's own leeway.
    EXPECT_GE(ms(h[k].samples), stopped_after[k] - 30.0);
    EXPECT_LE(std::abs(h[k].end_error_ms), 30);
  }
}

TEST_F(SoundOnServer, TheSplashTunePlaysToItsLastSample) {
  std::vector<heard> h = record([this] {
    play("WAVE3.wav");
    handle_events(4400 + 400);
  });
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].samples, audible_length(sounds_[0].file));
}

// The sound server stops answering in the middle of a sound, and later goes away in
// the middle of one and comes back. The run says once that the sound output stopped,
// the player's thread sleeps while nothing plays, and the next sound after each plays
// whole once the server is back (after it went away, once Qt's audio layer, which
// tries again by itself a few seconds later, has found it).
TEST_F(SoundOnServer, AServerThatStopsAnsweringOrGoesAway) {
  const std::string said = "crateroo: the sound output stopped; the next sounds try it again\n";
  StandardErrorCapture err;
  auto thread_sleeps = [] {
    const long before = context_switches("sound output");
    handle_events(500);
    return before >= 0 && context_switches("sound output") == before;
  };
  auto next_sound_plays_whole = [this] {
    std::vector<heard> h = record([this] {
      play("ts_default/bbap.wav");
      handle_events(800);
    });
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].samples, audible_length(sounds_[0].file));
  };

  tk_->playSoundFile(asset("WAVE3.wav"));
  handle_events(300);
  server_->pause(true);
  EXPECT_TRUE(wait_for([&] { return err.text() == said; }, milliseconds(10'000))) << err.text();
  EXPECT_TRUE(thread_sleeps()) << "the sound thread woke while nothing played";
  server_->pause(false);
  {
    SCOPED_TRACE("after the server answers again");
    next_sound_plays_whole();
  }

  tk_->playSoundFile(asset("WAVE3.wav"));
  handle_events(300);
  server_->stop();
  std::string why;
  ASSERT_TRUE(server_->start(why)) << why;
  EXPECT_TRUE(wait_for(thread_sleeps, milliseconds(10'000)))
      << "the sound thread woke while nothing played";
  auto layer_is_back = [] {
    QAudioFormat format;
    format.setSampleRate(kRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    QAudioSink probe(QMediaDevices::defaultAudioOutput(), format);
    const bool open = probe.start() != nullptr && probe.error() == QAudio::NoError;
    probe.stop();
    return open;
  };
  ASSERT_TRUE(wait_for(layer_is_back, milliseconds(20'000)));
  {
    SCOPED_TRACE("after the server came back");
    next_sound_plays_whole();
  }
  EXPECT_EQ(err.text(), said);
}

// The program ends while a sound plays, by any of its ways out, at any moment of the
// sound: the sound thread ends first, so the process ends with its code and says
// nothing but its own words. Each run is a child process of this test program.
TEST(SoundAtTheEnd, TheProgramEndsCleanlyInTheMiddleOfASound) {
  if (const char* how = std::getenv("CRATEROO_SOUND_END")) {
    // "<milliseconds> end", "<milliseconds> fatal" or "<milliseconds> main"
    {
      QtToolkit tk;
      tk.playSoundFile(asset("WAVE3.wav"));
      std::this_thread::sleep_for(milliseconds(std::atoi(how)));
      if (std::strstr(how, "fatal") != nullptr) rt::fatal_error("the test ends here");
      if (std::strstr(how, "end") != nullptr) rt::end_program(1);
    }
    // The way out of main: the toolkit goes, then the static objects as the process ends.
    std::exit(1);
  }
  if (QStandardPaths::findExecutable("pulseaudio").isEmpty()) {
    GTEST_SKIP() << "the pulseaudio program is not installed";
  }
  SoundServer server;
  std::string why;
  ASSERT_TRUE(server.start(why)) << why;
  server.point_clients_here();
  // The children's own folders: a fatal error leaves its report in the current one.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_RUNTIME_DIR", dir.path());

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay(20, 110);
  constexpr int kRuns = 100, kAtOnce = 4;
  for (int first = 0; first < kRuns; first += kAtOnce) {
    std::vector<std::unique_ptr<QProcess>> children;
    std::vector<std::string> hows;
    for (int run = first; run < first + kAtOnce && run < kRuns; ++run) {
      const char* ways[] = {" end", " fatal", " main"};
      hows.push_back(std::to_string(delay(random)) + ways[run % 3]);
      env.insert("CRATEROO_SOUND_END", QString::fromStdString(hows.back()));
      auto child = std::make_unique<QProcess>();
      child->setProcessEnvironment(env);
      child->setWorkingDirectory(dir.path());
      child->start(QFile::symLinkTarget("/proc/self/exe"),
                   {"--gtest_filter=SoundAtTheEnd.TheProgramEndsCleanlyInTheMiddleOfASound"});
      children.push_back(std::move(child));
    }
    for (size_t k = 0; k < children.size(); ++k) {
      QProcess& child = *children[k];
      SCOPED_TRACE("run " + std::to_string(first + int(k)) + ": " + hows[k]);
      ASSERT_TRUE(child.waitForFinished(120'000));
      EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
      EXPECT_EQ(child.exitCode(), 1);
      const bool fatal = hows[k].find("fatal") != std::string::npos;
      EXPECT_EQ(child.readAllStandardError().toStdString(),
                fatal ? "Fatal run-time error:\nthe test ends here\n" : "");
    }
  }
}

// ---- Reading the files ----------------------------------------------------------

std::string le(uint32_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::string chunk(const std::string& id, const std::string& body) {
  return id + le(uint32_t(body.size()), 4) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

std::string fmt(int tag, int channels, int rate, int frame, int bits) {
  return chunk("fmt ", le(tag, 2) + le(channels, 2) + le(rate, 4) + le(rate * frame, 4) +
                           le(frame, 2) + le(bits, 2));
}

// The extensible layout: the real format is the first field of the sub-format.
std::string fmt_extensible(int tag, int channels, int rate, int frame, int bits) {
  std::string guid =
      le(tag, 2) + std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  return chunk("fmt ", le(0xFFFE, 2) + le(channels, 2) + le(rate, 4) + le(rate * frame, 4) +
                           le(frame, 2) + le(bits, 2) + le(22, 2) + le(bits, 2) + le(0, 4) + guid);
}

std::string riff(const std::string& chunks) {
  return "RIFF" + le(uint32_t(4 + chunks.size()), 4) + "WAVE" + chunks;
}

QByteArray bytes(const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); }

struct wav_case {
  const char* what;
  std::string file;
  QAudioFormat::SampleFormat format;
  int channels;
  int rate;
  std::string frames;  // as handed to the server
};

TEST(DecodeWav, ReadsPcmAndFloatFiles) {
  const std::string two16 = le(0x1234, 2) + le(0xFEDC, 2);
  double d[2] = {0.5, -0.25};
  float f[2] = {0.5f, -0.25f};
  const std::string doubles(reinterpret_cast<const char*>(d), 16);
  const std::string floats(reinterpret_cast<const char*>(f), 8);
  const std::vector<wav_case> cases = {
      {"16-bit mono", riff(fmt(1, 1, 22050, 2, 16) + chunk("data", two16)), QAudioFormat::Int16, 1,
       22050, two16},
      {"8-bit, unsigned", riff(fmt(1, 1, 8000, 1, 8) + chunk("data", "\x80\xFF\x7F")),
       QAudioFormat::UInt8, 1, 8000, "\x80\xFF\x7F"},
      {"16-bit stereo, half a frame at the end",
       riff(fmt(1, 2, 44100, 4, 16) + chunk("data", two16 + "\x01\x02")), QAudioFormat::Int16, 2,
       44100, two16},
      {"24-bit, widened to 32",
       riff(fmt(1, 1, 48000, 3, 24) + chunk("data", "\x01\x02\x03\xFF\xFF\xFF")),
       QAudioFormat::Int32, 1, 48000, std::string("\x00\x01\x02\x03\x00\xFF\xFF\xFF", 8)},
      {"32-bit float", riff(fmt(3, 1, 22050, 4, 32) + chunk("data", floats)), QAudioFormat::Float,
       1, 22050, floats},
      {"64-bit float, narrowed", riff(fmt(3, 1, 22050, 8, 64) + chunk("data", doubles)),
       QAudioFormat::Float, 1, 22050, floats},
      {"extensible 16-bit", riff(fmt_extensible(1, 1, 22050, 2, 16) + chunk("data", two16)),
       QAudioFormat::Int16, 1, 22050, two16},
      {"other chunks first, one of odd length",
       riff(chunk("LIST", "abc") + fmt(1, 1, 22050, 2, 16) + chunk("fact", "1234") +
            chunk("data", two16)),
       QAudioFormat::Int16, 1, 22050, two16},
      {"data longer than the file", riff(fmt(1, 1, 22050, 2, 16) + "data" + le(1000, 4) + two16),
       QAudioFormat::Int16, 1, 22050, two16},
      {"no samples", riff(fmt(1, 1, 22050, 2, 16) + chunk("data", "")), QAudioFormat::Int16, 1,
       22050, ""},
  };
  for (const wav_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<sound_clip> clip = decode_wav(bytes(c.file));
    ASSERT_TRUE(clip.has_value());
    EXPECT_EQ(clip->format.sampleFormat(), c.format);
    EXPECT_EQ(clip->format.channelCount(), c.channels);
    EXPECT_EQ(clip->format.sampleRate(), c.rate);
    EXPECT_EQ(clip->frames, bytes(c.frames));
  }
}

TEST(DecodeWav, RefusesWhatItCannotPlay) {
  const std::string data = chunk("data", le(0x1234, 2));
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"not RIFF", "RIFX" + riff(fmt(1, 1, 22050, 2, 16) + data).substr(4)},
      {"not WAVE", riff(fmt(1, 1, 22050, 2, 16) + data).replace(8, 4, "AVI ")},
      {"no format", riff(data)},
      {"no data", riff(fmt(1, 1, 22050, 2, 16))},
      {"format chunk too short", riff(chunk("fmt ", le(1, 2) + le(1, 2) + le(22050, 4)) + data)},
      {"compressed (ADPCM)", riff(fmt(2, 1, 22050, 2, 16) + data)},
      {"no channels", riff(fmt(1, 0, 22050, 2, 16) + data)},
      {"no rate", riff(fmt(1, 1, 0, 2, 16) + data)},
      {"frame smaller than its samples", riff(fmt(1, 1, 22050, 1, 16) + data)},
      {"frame not whole samples", riff(fmt(1, 2, 22050, 3, 8) + data)},
      {"extensible, compressed", riff(fmt_extensible(2, 1, 22050, 2, 16) + data)},
      {"cut in the header", riff(fmt(1, 1, 22050, 2, 16)).substr(0, 30)},
  };
  for (const auto& [what, file] : cases) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(decode_wav(bytes(file)).has_value());
  }
}

// Without a sound server the game plays on in silence: no call waits for a server (the
// bound is far above a call's own work, which a busy machine may stretch, and far below
// a wait for a server) and the run says once, on standard error, that there is no
// sound. The run is a child process of this test program, which no server can be
// found for.
TEST(SoundWithoutServer, PlaysSilentlyAndSaysSoOnce) {
  if (std::getenv("CRATEROO_SOUND_CHILD") != nullptr) {
    QtToolkit tk;
    for (int i = 0; i < 6; ++i) {
      auto before = clock_type::now();
      tk.playSoundFile(asset(i % 2 ? "ts_default/nah.wav" : "ts_default/bbap.wav"));
      EXPECT_LT(clock_type::now() - before, milliseconds(500));
      QTest::qWait(50);
      tk.playSoundFile(0);
    }
    QTest::qWait(200);
    return;
  }
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile conf(dir.path() + "/client.conf");
  ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
  conf.write("autospawn = no\n");
  conf.close();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("CRATEROO_SOUND_CHILD", "1");
  env.insert("XDG_RUNTIME_DIR", dir.path());
  env.insert("PULSE_SERVER", "unix:" + dir.path() + "/no-server-here");
  env.insert("PULSE_CLIENTCONFIG", dir.path() + "/client.conf");
  QProcess child;
  child.setProcessEnvironment(env);
  child.start(QFile::symLinkTarget("/proc/self/exe"),
              {"--gtest_filter=SoundWithoutServer.PlaysSilentlyAndSaysSoOnce"});
  ASSERT_TRUE(child.waitForFinished(30000));
  EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
  EXPECT_EQ(child.readAllStandardError().toStdString(),
            "crateroo: no sound output device; the game plays without sound\n");
}

}  // namespace
}  // namespace crateroo::tk::qt
