// The sounds as a player hears them: the toolkit plays the theme's files into a sound
// server of the test's own (a null sink, recorded from its monitor), and the recording
// is held against the files and against the moments of the test's calls. The bounds are
// what the player would notice, far from what a busy machine stretches; how close the
// sounds come to their calls is the sound benchmark's to say.
#include "toolkit/qt/qt_sound.h"

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <QApplication>
#include <QAudioDevice>
#include <QAudioSink>
#include <QDir>
#include <QFile>
#include <QMediaDevices>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/child_process_testing.h"
#include "runtime/runtime.h"
#include "toolkit/qt/qt_sound_testing.h"
#include "toolkit/qt/qt_toolkit.h"

namespace crateroo::tk::qt {
namespace {

using namespace sound_testing;

// How far from its call a sound may start or end before a player would take it for
// another fault than a slow machine.
constexpr milliseconds kLeeway{400};
// How long the test holds a button beyond the game's pause: a sound stopped before the
// machine has let the player open its stream is rightly never heard, and a busy machine
// may take longer than the pause for that.
constexpr int kHold = 300;

std::string asset(const std::string& name) {
  const char* build = std::getenv("CRATEROO_BINARY_DIR");
  return std::string(build ? build : ".") + "/assets/" + name;
}

// Waits, handling events, until done() holds; false when it still does not at the limit.
bool wait_for(const std::function<bool()>& done, milliseconds limit) {
  for (auto until = clock_type::now() + limit; !done();) {
    if (clock_type::now() > until) return false;
    QTest::qWait(20);
  }
  return true;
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

// One server, one toolkit for all the tests of a suite, as in the game, in which the
// server's sink has the format given.
template <sink_format format>
class SoundOn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QStandardPaths::findExecutable("pulseaudio").isEmpty()) {
      skip_ = "the pulseaudio program is not installed; the recorded sound checks do not run";
      return;
    }
    server_ = new SoundServer(format);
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
    session_ = std::make_unique<SoundSession>(*server_, *tk_, asset);
  }

  static inline std::string skip_;
  static inline std::string failure_;
  static inline SoundServer* server_ = nullptr;
  static inline QtToolkit* tk_ = nullptr;
  std::unique_ptr<SoundSession> session_;
};
using SoundOnServer = SoundOn<sink_format::files>;
using SoundOnADesktopServer = SoundOn<sink_format::desktop>;

// What each sound was heard as, for a failure's message.
std::string describe(const SoundSession& session, const std::vector<heard>& h) {
  std::string out;
  for (size_t k = 0; k < h.size() && k < session.sounds().size(); ++k) {
    out += "\n  " + session.sounds()[k].name + ": start " + std::to_string(h[k].start_error_ms) +
           " ms from its call, heard " + std::to_string(ms(h[k].samples)) + " ms, end " +
           std::to_string(h[k].end_error_ms) + " ms from its stop";
  }
  return out;
}

// The removals of a game, each heard from its first sample through the game's pause and
// stopped at once; a file that is no sound stops the one playing; a long sound plays on
// through a pause longer than the server holds.
void removals_are_heard_through_the_pause_and_stop_at_once(QtToolkit& tk, SoundSession& s) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string broken = dir.filePath("broken.wav").toStdString();
  {
    QFile file(QString::fromStdString(broken));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("RIFF") == 4);
  }
  // The game's first sound is its splash tune, and the removals come after it: the
  // audio layer has opened a stream by then, which the first time takes longer.
  tk.playSoundFile(asset("ts_default/nah.wav"));
  SoundSession::handle_events(100);
  tk.playSoundFile(0);
  SoundSession::handle_events(200);

  constexpr int kLongPause = 1500;
  SoundSession::result r = s.record(
      [&] {
        s.play_removals(kHold);
        // A file that is no sound ends the one playing and plays nothing.
        s.play("ts_default/nah.wav");
        s.block(100);
        s.handle_events(kHold);
        s.stop(broken);
        s.handle_events(300);
        // A long sound through a pause longer than the server holds, stopped in its
        // middle.
        s.play("WAVE3.wav");
        s.block(kLongPause);
        s.stop();
        s.handle_events(int(kLeeway.count()) + 300);
      },
      kLeeway);
  for (const std::string& fault : r.faults) ADD_FAILURE() << fault;
  ASSERT_EQ(r.sounds.size(), s.sounds().size());
  SCOPED_TRACE(describe(s, r.sounds));
  for (size_t k = 0; k < r.sounds.size(); ++k) {
    if (r.sounds[k].start < 0 || !s.sounds()[k].stopped) continue;
    EXPECT_LE(r.sounds[k].end_error_ms, double(kLeeway.count()))
        << s.sounds()[k].name << " (call " << k << ") is heard after its stop";
  }
  const heard& long_one = r.sounds.back();
  EXPECT_GE(ms(long_one.samples), double(kLongPause - kLeeway.count()))
      << "the sound is not heard through the pause";
  EXPECT_LE(ms(long_one.samples), double(kLongPause + kLeeway.count()))
      << "the sound is not stopped well before its own end";
}

// The game's first sound, its 4.4-second splash tune, heard from its first sample to its
// last, with nothing said on standard error: a server that answers is never given up.
void the_splash_tune_plays_to_its_last_sample(SoundSession& s) {
  StandardErrorCapture err;
  SoundSession::result r = s.record(
      [&] {
        s.play("WAVE3.wav");
        s.handle_events(4400 + 400);
      },
      kLeeway);
  for (const std::string& fault : r.faults) ADD_FAILURE() << fault;
  ASSERT_EQ(r.sounds.size(), 1u);
  EXPECT_EQ(r.sounds[0].samples, audible_length(s.sounds()[0].file));
  EXPECT_EQ(err.text(), "");
}

TEST_F(SoundOnServer, RemovalsAreHeardThroughThePauseAndStopAtOnce) {
  removals_are_heard_through_the_pause_and_stop_at_once(*tk_, *session_);
}

TEST_F(SoundOnServer, TheSplashTunePlaysToItsLastSample) {
  the_splash_tune_plays_to_its_last_sample(*session_);
}

// A desktop's sink lets a new stream's first fill sit a second or more before it asks
// for more, the longer the busier the machine. The splash tune is the first sound of the
// suite, as it is the game's. The monitor of such a sink may miss a sound's first
// milliseconds where the sink rewinds under it: the tune is held against its file from
// where the recording picks it up, within its first hundredth of a second, to its end,
// which may come a second or more after the tune's own length.
TEST_F(SoundOnADesktopServer, TheSplashTunePlaysToItsLastSample) {
  StandardErrorCapture err;
  SoundSession& s = *session_;
  const SoundSession::whole w = s.record_one([&] {
    s.play("WAVE3.wav");
    s.handle_events(4400 + 3000);
  });
  const long length = audible_length(samples_of(asset("WAVE3.wav")));
  ASSERT_GE(w.missed, 0) << "the opening of the tune is not heard";
  EXPECT_LE(ms(w.missed), 10.0);
  EXPECT_EQ(w.missed + w.samples, length) << "heard " << ms(w.samples) << " ms of the tune";
  EXPECT_EQ(err.text(), "");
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
    SoundSession::handle_events(500);
    return before >= 0 && context_switches("sound output") == before;
  };
  auto next_sound_plays_whole = [this] {
    SoundSession::result r = session_->record(
        [this] {
          session_->play("ts_default/bbap.wav");
          SoundSession::handle_events(800);
        },
        kLeeway);
    for (const std::string& fault : r.faults) ADD_FAILURE() << fault;
    ASSERT_EQ(r.sounds.size(), 1u);
    EXPECT_EQ(r.sounds[0].samples, audible_length(session_->sounds()[0].file));
  };

  tk_->playSoundFile(asset("WAVE3.wav"));
  SoundSession::handle_events(300);
  server_->pause(true);
  EXPECT_TRUE(wait_for([&] { return err.text() == said; }, milliseconds(10'000))) << err.text();
  // What the sink leaves to do as it goes may come a moment later on a busy machine;
  // a thread that spins never sleeps through half a second.
  EXPECT_TRUE(wait_for(thread_sleeps, milliseconds(10'000)))
      << "the sound thread woke while nothing played";
  server_->pause(false);
  {
    SCOPED_TRACE("after the server answers again");
    next_sound_plays_whole();
  }

  tk_->playSoundFile(asset("WAVE3.wav"));
  SoundSession::handle_events(300);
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

// Reads the child's standard output until a line that starts with the text; the line,
// or nothing when the child does not write it in time.
std::optional<std::string> line_from(QProcess& child, const std::string& start,
                                     milliseconds limit) {
  for (auto until = clock_type::now() + limit; clock_type::now() < until;) {
    while (child.canReadLine()) {
      std::string line = child.readLine().toStdString();
      if (line.rfind(start, 0) == 0) return line;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(until - clock_type::now());
    if (!child.waitForReadyRead(int(std::max(left.count(), 1L))) &&
        child.state() == QProcess::NotRunning && !child.canReadLine()) {
      break;
    }
  }
  return std::nullopt;
}

// A sound server for this test's child processes, and their environment: pointed at
// the server, with a runtime folder of their own, which is also the folder they run in
// (a fatal error leaves its report in the current one).
struct children_server {
  SoundServer server;
  QTemporaryDir dir;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

  bool start(std::string& why) {
    if (!dir.isValid() || !server.start(why)) return false;
    server.point_clients_here();
    env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", dir.path());
    return true;
  }
};

// What the game does with sound from its start to its end, on the real toolkit: the
// main window's first activation plays the splash tune and opens the splash; once the
// splash is on screen, clicks, each a sound cut by the next move after the game's
// pause; then Quit, and the end through end_program. It says on standard output when
// the splash is shown and when it quits, and how long its longest sound call took.
[[noreturn]] void play_as_the_game() {
  auto* tk = new QtToolkit;  // the process ends through end_program, which keeps it
  const id main = tk->create(object_kind::WINDOW, "sounds", 0, 10, 40, 300, 200, {WS_SYSMENU});
  const id splash =
      tk->create(object_kind::WINDOW, "splash", main, CENTER, CENTER, 200, 100, {WS_POPUP});
  clock_type::duration longest{};
  auto sound = [&](const std::string& name) {
    const auto before = clock_type::now();
    if (name.empty()) {
      tk->playSoundFile(0);
    } else {
      tk->playSoundFile(asset(name));
    }
    longest = std::max(longest, clock_type::now() - before);
  };
  bool started = false;
  tk->attachEventHandler(main, event::Activate, [&](id, event, const params&) {
    if (std::exchange(started, true)) return;
    sound("WAVE3.wav");
    tk->openWindow(splash, 0);
  });
  QTimer poll;
  int clicks = 0;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* w = tk->widget(splash);
    if (clicks == 0 && (w == nullptr || !w->isVisible())) return;
    if (clicks == 0) {
      std::fputs("shown\n", stdout);
      std::fflush(stdout);
    }
    if (++clicks <= 20) {
      sound("ts_default/bbap.wav");
      tk->pauseMilliseconds(100);
      sound("");
      return;
    }
    poll.stop();
    tk->requestMainWindowClose();
  });
  poll.start(100);
  tk->WinMain(main, 0);
  std::printf("quitting; longest call %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<milliseconds>(longest).count()));
  rt::end_program(0);
}

// The sound server stops answering: before the program starts, or while its first
// sound plays. Nothing waits for it on the way: the first window is on screen at once
// (not after the sound library's 30-second wait for the server), no sound call waits,
// the run says once that the sound output stopped, and Quit ends the process with its
// code, where the sound thread is still held by the server. Each run is a child process
// of this test program; the bounds are far above what the program's own work takes on
// a busy machine and far below the server's waits.
TEST(SoundServerNotAnswering, TheGameStartsPlaysOnAndQuitsAtOnce) {
  if (std::getenv("CRATEROO_SOUND_AS_THE_GAME") != nullptr) play_as_the_game();
  if (QStandardPaths::findExecutable("pulseaudio").isEmpty()) {
    GTEST_SKIP() << "the pulseaudio program is not installed";
  }
  const milliseconds kBound{10'000};
  for (const bool before_start : {true, false}) {
    SCOPED_TRACE(before_start ? "the server stopped before the program starts"
                              : "the server stopped while the splash tune plays");
    children_server children;
    std::string why;
    ASSERT_TRUE(children.start(why)) << why;
    SoundServer& server = children.server;
    children.env.insert("CRATEROO_SOUND_AS_THE_GAME", "1");
    QProcess child;
    child.setProcessEnvironment(children.env);
    child.setWorkingDirectory(children.dir.path());
    if (before_start) server.pause(true);
    const auto started = clock_type::now();
    child.start(QFile::symLinkTarget("/proc/self/exe"),
                {"--gtest_filter=SoundServerNotAnswering.*"});
    const bool shown = line_from(child, "shown", kBound).has_value();
    const auto shown_after = clock_type::now() - started;
    EXPECT_TRUE(shown) << "the first window is not shown";
    EXPECT_LT(shown_after, kBound);
    if (!before_start) {
      // Into the splash tune: its stream is open and the server holds part of it.
      QTest::qWait(500);
      server.pause(true);
    }
    const std::optional<std::string> quit = line_from(child, "quitting", 4 * kBound);
    const auto quit_at = clock_type::now();
    EXPECT_TRUE(quit.has_value()) << "the program does not quit: "
                                  << child.readAllStandardOutput().toStdString();
    EXPECT_TRUE(child.waitForFinished(int(4 * kBound.count())));
    EXPECT_LT(clock_type::now() - quit_at, kBound) << "the process does not end after Quit";
    server.pause(false);
    if (child.state() != QProcess::NotRunning) {
      child.kill();
      child.waitForFinished(5000);
    }
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    // The program's own lines; the offscreen platform has its own to say of windows.
    std::string said;
    for (const QByteArray& line : child.readAllStandardError().split('\n')) {
      if (!line.startsWith("This plugin does not support")) said += line.toStdString() + "\n";
    }
    EXPECT_EQ(said, "crateroo: the sound output stopped; the next sounds try it again\n\n");
    if (quit) {
      const long long longest = std::atoll(quit->substr(quit->find("call ") + 5).c_str());
      EXPECT_LT(longest, 500) << "a sound call waited";
    }
  }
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
  children_server serving;
  std::string why;
  ASSERT_TRUE(serving.start(why)) << why;
  QProcessEnvironment& env = serving.env;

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
      child->setWorkingDirectory(serving.dir.path());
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

// Runs one test of this program again in a child process, with the environment given,
// and waits for it with a bound. With its own process group, a signal meant for a group
// that goes astray in the child stops no more than the child.
rt::testing::child_result run_test_in_child(const std::string& test, const QProcessEnvironment& env,
                                            bool own_group = false) {
  const std::string self = QFile::symLinkTarget("/proc/self/exe").toStdString();
  const std::string filter = "--gtest_filter=" + test;
  std::vector<std::string> variables;
  for (const QString& v : env.toStringList()) variables.push_back(v.toStdString());
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
  return rt::testing::run_in_child(
      [&] {
        if (own_group) ::setpgid(0, 0);
        ::execve(argv[0], argv, envp.data());
        return 127;
      },
      true, 60);
}

// An exit() from anywhere, after a sound has played, still ends as end_program does: the
// bytes cached for a file opened by number reach it before the process ends.
TEST(SoundAtTheEnd, AnExitAfterASoundKeepsWhatWasWrittenToFiles) {
  if (const char* name = std::getenv("CRATEROO_SOUND_EXIT_FILE")) {
    const int file = rt::open(name, "wb");
    auto* tk = new QtToolkit;  // exit() does not unwind: the toolkit is there to the end
    tk->playSoundFile(asset("WAVE3.wav"));
    QTest::qWait(2000);  // the sound's stream is open and playing
    rt::write_to_file(file, "eighteen bytes: 18");
    std::exit(file >= 0 ? 0 : 3);
  }
  if (QStandardPaths::findExecutable("pulseaudio").isEmpty()) {
    GTEST_SKIP() << "the pulseaudio program is not installed";
  }
  children_server serving;
  std::string why;
  ASSERT_TRUE(serving.start(why)) << why;
  const QString name = serving.dir.filePath("written.bin");
  serving.env.insert("CRATEROO_SOUND_EXIT_FILE", name);
  const rt::testing::child_result child =
      run_test_in_child("SoundAtTheEnd.AnExitAfterASoundKeepsWhatWasWrittenToFiles", serving.env);
  EXPECT_EQ(child.exit_code(), 0) << child.output;
  EXPECT_GE(serving.server.streams_played(), 1) << "the sound did not reach the server";
  QFile written(name);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), QByteArray("eighteen bytes: 18"));
}

// The tests' sound server is signalled only while it runs: one never started, or ended,
// has no process, and signalling process 0 would stop the whole process group, the test
// run with it.
TEST(SoundServerOfTheTests, OnlyARunningServerIsPausedOrResumed) {
  if (std::getenv("CRATEROO_SOUND_PAUSE_CHILD") != nullptr) {
    SoundServer never_started;
    never_started.pause(true);
    never_started.pause(false);
    SoundServer ended;
    std::string why;
    ASSERT_TRUE(ended.start(why)) << why;
    ended.stop();
    ended.pause(true);
    ended.pause(false);
    return;  // and the destructors stop both again
  }
  if (QStandardPaths::findExecutable("pulseaudio").isEmpty()) {
    GTEST_SKIP() << "the pulseaudio program is not installed";
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("CRATEROO_SOUND_PAUSE_CHILD", "1");
  const rt::testing::child_result child =
      run_test_in_child("SoundServerOfTheTests.OnlyARunningServerIsPausedOrResumed", env, true);
  EXPECT_TRUE(child.ended) << "the child was stopped";
  EXPECT_EQ(child.exit_code(), 0) << child.output;
}

// The tests that do not test sound reach no sound server, however the user's session
// names its own: a test program that plays a sound opens no stream on it. The same
// program pointed at the server as the sound tests point theirs does open one, so the
// count sees a stream when there is one.
TEST(SoundOfTheOtherTests, NoTestReachesTheUsersSoundServer) {
  if (std::getenv("CRATEROO_SOUND_OTHER_TEST") != nullptr) {
    QtToolkit tk;
    tk.playSoundFile(asset("ts_default/bbap.wav"));
    QTest::qWait(1500);
    return;
  }
  if (QStandardPaths::findExecutable("pulseaudio").isEmpty()) {
    GTEST_SKIP() << "the pulseaudio program is not installed";
  }
  SoundServer users;
  std::string why;
  ASSERT_TRUE(users.start(why)) << why;
  QTemporaryDir session;
  ASSERT_TRUE(session.isValid());
  // Where a session's clients look for their server when none is named.
  ASSERT_TRUE(QDir(session.path()).mkdir("pulse"));
  ASSERT_TRUE(QFile::link(users.socket(), session.path() + "/pulse/native"));
  const QProcessEnvironment base = [] {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CRATEROO_SOUND_OTHER_TEST", "1");
    return env;
  }();
  const QProcessEnvironment tests_own = users.client_environment(base);
  QProcessEnvironment named = tests_own;
  named.remove("CRATEROO_TEST_SOUND_SERVER");
  QProcessEnvironment found = named;
  found.remove("PULSE_SERVER");
  found.insert("XDG_RUNTIME_DIR", session.path());
  const std::vector<std::pair<const char*, QProcessEnvironment>> sessions = {
      {"the user's server named in PULSE_SERVER", named},
      {"the user's server found in XDG_RUNTIME_DIR", found},
  };
  for (const auto& [what, env] : sessions) {
    SCOPED_TRACE(what);
    const rt::testing::child_result child =
        run_test_in_child("SoundOfTheOtherTests.NoTestReachesTheUsersSoundServer", env);
    EXPECT_EQ(child.exit_code(), 0) << child.output;
    EXPECT_EQ(users.streams_played(), 0);
  }
  const rt::testing::child_result child =
      run_test_in_child("SoundOfTheOtherTests.NoTestReachesTheUsersSoundServer", tests_own);
  EXPECT_EQ(child.exit_code(), 0) << child.output;
  EXPECT_GE(users.streams_played(), 1) << "a sound test's own server is not reached";
}

// Without a sound server the game plays on in silence: no call waits for a server (the
// bound is far above a call's own work, which a busy machine may stretch, and far below
// a wait for a server) and the run says once, on standard error, that there is no
// sound, in its own words and not in the audio layer's, while what other modules say
// is still said. The run is a child process of this test program, which no server can
// be found for.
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
    // Another module's warnings that start as the audio layer's do are its own to say.
    qWarning() << QStringLiteral("Stream error: of another module");
    qCritical("PulseAudioService: another module's");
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
  env.remove("CRATEROO_TEST_SOUND_SERVER");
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
            "crateroo: no sound output device; the game plays without sound\n"
            "\"Stream error: of another module\"\n"
            "PulseAudioService: another module's\n");
}

}  // namespace
}  // namespace crateroo::tk::qt
