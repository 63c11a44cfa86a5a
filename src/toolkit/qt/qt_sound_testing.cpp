#include "toolkit/qt/qt_sound_testing.h"

#include <signal.h>
#include <sys/prctl.h>

#include <QFile>
#include <QLocalSocket>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace crateroo::tk::qt::sound_testing {

namespace {

constexpr const char* kSink = "crateroo_test";

// A program of ours that is killed takes its server and recorder with it.
void end_with_this_program() { prctl(PR_SET_PDEATHSIG, SIGTERM); }

// The id of a process of ours that runs; 0 for one that has ended, which must never be
// signalled: kill(0, ...) would signal the whole process group, the test run with it.
pid_t running(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return 0;
  // Qt learns of an end only when asked: a process that has ended is reaped here.
  if (process.waitForFinished(0) || process.state() == QProcess::NotRunning) return 0;
  const auto id = static_cast<pid_t>(process.processId());
  return id > 0 ? id : 0;
}

// Ends a process of ours by its id.
void end(QProcess& process, int signal) {
  const pid_t id = running(process);
  if (id == 0) return;
  ::kill(id, signal);
  if (!process.waitForFinished(5000)) {
    if (const pid_t still = running(process)) ::kill(still, SIGKILL);
    process.waitForFinished(5000);
  }
}

}  // namespace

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

SoundServer::~SoundServer() { stop(); }

int SoundServer::samples_per_file_sample() const { return format_ == sink_format::desktop ? 2 : 1; }

bool SoundServer::start(std::string& why) {
  if (!dir_.isValid()) {
    why = "no temporary folder";
    return false;
  }
  const QString root = dir_.path();
  socket_ = root + "/native";
  log_ = root + "/server.log";
  QFile::remove(log_);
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
  for (const char* name : {"PULSE_SERVER", "PULSE_SINK", "PULSE_SOURCE", "DBUS_SESSION_BUS_ADDRESS",
                           "DISPLAY", "WAYLAND_DISPLAY"}) {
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
  const QString sink =
      format_ == sink_format::desktop
          ? QString("module-null-sink sink_name=%1 rate=44100 channels=2 format=s16le").arg(kSink)
          : QString("module-null-sink sink_name=%1 rate=%2 channels=1 format=s16le norewinds=1")
                .arg(kSink)
                .arg(kRate);
  // As root it warns that it is meant to run as a user, and goes on. What it says of the
  // streams goes to its log, where they are counted.
  server_.start("pulseaudio",
                {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                 "--disable-shm=yes", "--realtime=no", "--high-priority=no",
                 "--resample-method=trivial", "--log-level=info", "--log-target=file:" + log_, "-L",
                 sink, "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket_});
  if (!server_.waitForStarted(5000)) {
    why = "pulseaudio did not start";
    return false;
  }
  for (auto until = clock_type::now() + std::chrono::seconds(10); clock_type::now() < until;) {
    QLocalSocket probe;
    probe.connectToServer(socket_);
    if (probe.waitForConnected(100)) return true;
    if (running(server_) == 0) break;
    std::this_thread::sleep_for(milliseconds(20));
  }
  why = "pulseaudio did not open its socket";
  return false;
}

QProcessEnvironment SoundServer::client_environment(QProcessEnvironment env) const {
  const QString address = "unix:" + socket_;
  env.insert("PULSE_SERVER", address);
  // The test programs point every other sound client at no server at all; this one is
  // the tests' own.
  env.insert("CRATEROO_TEST_SOUND_SERVER", address);
  env.insert("PULSE_CLIENTCONFIG", dir_.path() + "/client.conf");
  env.insert("PULSE_COOKIE", dir_.path() + "/cookie");
  env.remove("PULSE_SINK");
  return env;
}

void SoundServer::point_clients_here() const {
  const QProcessEnvironment env = client_environment(QProcessEnvironment());
  for (const QString& name : env.keys()) {
    setenv(name.toLocal8Bit().constData(), env.value(name).toLocal8Bit().constData(), 1);
  }
  unsetenv("PULSE_SINK");
}

bool SoundServer::start_recording() {
  recording_ = dir_.path() + "/recording.raw";
  recorder_.setStandardOutputFile(recording_);
  recorder_.setChildProcessModifier(end_with_this_program);
  recorder_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  const int rate = kRate * samples_per_file_sample();
  const int channels = format_ == sink_format::desktop ? 2 : 1;
  recorder_.start("pacat", {"--record", "--device=" + QString(kSink) + ".monitor", "--raw",
                            "--format=s16le", "--channels=" + QString::number(channels),
                            "--rate=" + QString::number(rate), "--latency-msec=5"});
  if (!recorder_.waitForStarted(5000)) return false;
  if (format_ == sink_format::desktop) {
    // A sink that rewinds sends its monitor nothing while it is idle: the recorder is
    // given a moment to connect.
    std::this_thread::sleep_for(milliseconds(500));
    return true;
  }
  // The sounds start only once silence is coming in.
  for (auto until = clock_type::now() + std::chrono::seconds(10); clock_type::now() < until;) {
    if (QFile(recording_).size() >= rate * channels * 2 / 10) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

std::vector<int16_t> SoundServer::stop_recording() {
  end(recorder_, SIGINT);
  QFile file(recording_);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray bytes = file.readAll();
  const size_t channels = format_ == sink_format::desktop ? 2 : 1;
  std::vector<int16_t> out(bytes.size() / 2 / channels);
  for (size_t i = 0; i < out.size(); ++i) {
    std::memcpy(&out[i], bytes.constData() + i * 2 * channels, 2);
  }
  return out;
}

void SoundServer::pause(bool paused) {
  if (const pid_t id = running(server_)) ::kill(id, paused ? SIGSTOP : SIGCONT);
}

int SoundServer::streams_played() {
  QFile log(log_);
  if (!log.open(QIODevice::ReadOnly)) return 0;
  return int(log.readAll().count("sink-input.c: Created input"));
}

void SoundServer::stop() {
  end(recorder_, SIGINT);
  pause(false);
  end(server_, SIGTERM);
}

long audible_length(const std::vector<int16_t>& file) {
  long n = long(file.size());
  while (n > 0 && file[n - 1] == 0) --n;
  return n;
}

double ms(long samples) { return 1000.0 * double(samples) / kRate; }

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

namespace {

// The recording against one sound file, both at the recording's rate: the file's
// samples each repeated as the server repeats them.
struct listening {
  const std::vector<int16_t>& rec;
  int per;    // recording samples per file sample
  long rate;  // of the recording

  std::vector<int16_t> at_rate(const std::vector<int16_t>& file) const {
    std::vector<int16_t> out;
    out.reserve(file.size() * per);
    for (int16_t s : file) out.insert(out.end(), per, s);
    return out;
  }
  double ms(long samples) const { return 1000.0 * double(samples) / double(rate); }
  long samples_in(clock_type::duration d) const {
    return long(std::chrono::duration<double>(d).count() * double(rate) + 0.5);
  }

  // Follows the file through the recording from at, sample by sample. Where the output
  // ran dry for a moment (the processor busy elsewhere) the server puts in silence and
  // the file goes on where it stopped after it: such a gap is counted, and followed.
  heard follow(long at, const std::vector<int16_t>& file) const {
    heard h;
    h.start = at;
    long n = 0, pos = at;
    const long size = long(file.size()), recorded = long(rec.size()), probe = rate / 100;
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
      while (gap < rate / 5 && pos + gap < recorded && !resumes(pos + gap) && rec[pos + gap] == 0)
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
    h.samples = n / per;
    h.end = pos;
    return h;
  }

  // Where the file's first sample is heard, looked for around the expected place: its
  // opening up to its first sound lands there exactly, and the file follows from it.
  long find_opening(const std::vector<int16_t>& file, long expected, long window) const {
    long first = 0;
    while (first < long(file.size()) && file[first] == 0) ++first;
    const long enough = std::min(audible_length(file), rate / 100);
    for (long at = std::max(0L, expected - window); at <= expected + window; ++at) {
      if (first >= long(file.size()) || at + first >= long(rec.size())) break;
      if (rec[at + first] != file[first] || (at + first > 0 && rec[at + first - 1] != 0)) continue;
      if (follow(at, file).samples * per >= enough) return at;
    }
    return -1;
  }
};

}  // namespace

SoundSession::result SoundSession::record(const std::function<void()>& calls, milliseconds leeway) {
  sounds_.clear();
  if (!server_.start_recording()) return {{}, {"the recorder did not start"}};
  calls();
  return listen(leeway);
}

SoundSession::whole SoundSession::record_one(const std::function<void()>& calls) {
  sounds_.clear();
  whole out;
  if (!server_.start_recording()) return out;
  calls();
  const std::vector<int16_t> rec = server_.stop_recording();
  if (sounds_.size() != 1) return out;
  const int per = server_.samples_per_file_sample();
  const listening l{rec, per, long(kRate) * per};
  const std::vector<int16_t> file = l.at_rate(sounds_[0].file);
  // The first stretch of the file that the recording holds; then the file from there.
  const long probe = l.rate / 100;
  for (long skip = 0; skip + probe <= long(file.size()) && skip < l.rate / 5; skip += per) {
    const auto key = file.begin() + skip;
    if (std::all_of(key, key + probe, [](int16_t v) { return v == 0; })) continue;
    const auto at = std::search(rec.begin(), rec.end(), key, key + probe);
    if (at == rec.end()) continue;
    const std::vector<int16_t> rest(file.begin() + skip, file.end());
    const heard h = l.follow(long(at - rec.begin()), rest);
    out.missed = skip / per;
    out.samples = h.samples;
    out.dropouts = h.dropouts;
    break;
  }
  return out;
}

void SoundSession::play(const std::string& name) {
  played p{samples_of(path_(name)), {}, {}, name};
  if (!sounds_.empty() && !sounds_.back().stopped) sounds_.back().stopped = clock_type::now();
  tk_.playSoundFile(path_(name));
  p.started = clock_type::now();
  sounds_.push_back(std::move(p));
}

void SoundSession::stop(const std::string& not_a_sound) {
  if (not_a_sound.empty()) {
    tk_.playSoundFile(0);
  } else {
    tk_.playSoundFile(not_a_sound);
  }
  if (!sounds_.empty() && !sounds_.back().stopped) sounds_.back().stopped = clock_type::now();
}

void SoundSession::block(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void SoundSession::handle_events(int milliseconds) { QTest::qWait(milliseconds); }

void SoundSession::play_removals(int hold) {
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

SoundSession::result SoundSession::listen(milliseconds leeway_ms) {
  const std::vector<int16_t> rec = server_.stop_recording();
  const int per = server_.samples_per_file_sample();
  const listening l{rec, per, long(kRate) * per};
  const long leeway = l.samples_in(leeway_ms);
  result out;
  if (sounds_.empty()) return out;
  auto fault = [&](const std::string& what) { out.faults.push_back(what); };
  std::vector<std::vector<int16_t>> files;
  for (const played& s : sounds_) {
    if (s.file.empty()) fault(s.name + " cannot be read");
    files.push_back(l.at_rate(s.file));
  }
  if (!out.faults.empty()) return out;
  // The recording's clock starts at the first sound heard.
  long first_sound = 0;
  while (first_sound < long(rec.size()) && rec[first_sound] == 0) ++first_sound;
  long lead = 0;
  while (lead < long(files[0].size()) && files[0][lead] == 0) ++lead;
  long origin = l.find_opening(files[0], first_sound - lead, l.rate / 50);
  if (origin < 0) {
    fault(sounds_[0].name + " (call 0) is not heard from its first sample");
    origin = first_sound - lead;
  }

  long silent_from = 0;
  for (size_t k = 0; k < sounds_.size(); ++k) {
    const played& s = sounds_[k];
    const std::string which = s.name + " (call " + std::to_string(k) + ")";
    const long expected = origin + l.samples_in(s.started - sounds_[0].started);
    // Not before the end of the sound before it.
    const long from = std::max(silent_from, expected - leeway);
    long start = -1;
    if (from <= expected + leeway) {
      start =
          l.find_opening(files[k], (from + expected + leeway) / 2, (expected + leeway - from) / 2);
    }
    // Nothing between the end of the last sound and this one.
    const long until = start >= 0 ? start : expected;
    for (long i = std::max(silent_from, 0L); i < until && i < long(rec.size()); ++i) {
      if (rec[i] != 0) {
        fault("sound at " + std::to_string(l.ms(i - origin)) + " ms before " + which + " started");
        break;
      }
    }
    if (start < 0) {
      fault(which + " is not heard from its first sample");
      out.sounds.push_back(heard{});
      silent_from = expected + leeway;
      continue;
    }
    heard h = l.follow(start, files[k]);
    h.start_error_ms = l.ms(h.start - expected);
    if (s.stopped) {
      h.end_error_ms = l.ms(h.end - (origin + l.samples_in(*s.stopped - sounds_[0].started)));
    }
    silent_from = h.end;
    out.sounds.push_back(h);
  }
  for (long i = silent_from; i < long(rec.size()); ++i) {
    if (rec[i] != 0) {
      fault("sound at " + std::to_string(l.ms(i - origin)) + " ms after the last sound ended");
      break;
    }
  }
  return out;
}

}  // namespace crateroo::tk::qt::sound_testing
