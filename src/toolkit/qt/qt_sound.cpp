#include "toolkit/qt/qt_sound.h"

#include <pthread.h>

#include <QAbstractEventDispatcher>
#include <QAudioDevice>
#include <QAudioSink>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "runtime/runtime.h"

namespace crateroo::tk::qt {

namespace {

using clock_type = std::chrono::steady_clock;

// What the sound server is asked to hold ahead of what it plays (it grants a little
// less). A stop ends the stream and the server drops what it holds of it, so this
// decides only how long the sound plays on without the player's thread, which a
// machine busy with other work may keep waiting.
constexpr qint64 kAheadMicroseconds = 500'000;
// Once all of a sound is handed over, the stream stays open while the server plays
// what it holds, and this long more; closing a stream drops what it still holds.
constexpr int kPlayOutMilliseconds = 1000;
// A server is given up only when it answers nothing. One that answers may still be slow
// to: under a busy machine it takes seconds to let a stream open, and a sink that
// rewinds (a desktop's default) lets a new stream's first fill sit for a second or more
// before it asks for more. So a server that keeps the player in a call this long, or that
// has asked for nothing since it took a stream's first fill this long ago, answers
// nothing. A sound that it kept waiting this long after its call is dropped with it:
// played later, it would no longer go with what the player did.
constexpr int kSilentMilliseconds = 5000;
// Once a stream has started, the server asks for more of it as it plays, every few
// hundredths of a second; one that has asked for nothing for this long beyond what it
// holds has played all of it and not said so: it answers nothing.
constexpr int kStalledMilliseconds = 1000;
// How long the end of the process waits for the player's thread. The thread is late
// only when the audio layer holds it for a server that does not answer.
constexpr int kEndMilliseconds = 1000;

// The one line a run without sound output gets, and the one a run whose output
// stopped gets; once that is said, a sound that finds no output again says nothing.
std::atomic<bool> said_no_output{false};
std::atomic<bool> said_stopped{false};

void report_no_output() {
  if (!said_stopped && !said_no_output.exchange(true)) {
    std::fputs("crateroo: no sound output device; the game plays without sound\n", stderr);
  }
}

void report_output_stopped() {
  if (!said_stopped.exchange(true)) {
    std::fputs("crateroo: the sound output stopped; the next sounds try it again\n", stderr);
  }
}

// The threads that Qt's audio layer runs on: the player's own, where every call into
// the layer is made, and the sound library's event thread, which it starts and names.
thread_local bool on_output_thread = false;
bool on_audio_layer_thread() {
  char name[16] = {};
  return on_output_thread || (pthread_getname_np(pthread_self(), name, sizeof name) == 0 &&
                              std::strcmp(name, "threaded-ml") == 0);
}

// Qt's audio layer says in its own words that it found no sound server, that it lost
// the one it had, and that it could not find it again; the run says so once, in the
// words above. Those words come in the default category, so what tells them from
// another module's is the thread they are said on.
QtMessageHandler qt_handler = nullptr;
void without_sound_server_warnings(QtMsgType type, const QMessageLogContext& context,
                                   const QString& message) {
  const bool about_server = message.startsWith(QLatin1String("PulseAudioService:")) ||
                            message.startsWith(QLatin1String("\"Stream error:"));
  if ((type == QtWarningMsg || type == QtCriticalMsg) && about_server &&
      context.category != nullptr && std::strcmp(context.category, "default") == 0 &&
      on_audio_layer_thread()) {
    return;
  }
  qt_handler(type, context, message);
}

void hold_back_sound_server_warnings() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    // The handler that the other messages go on to is known before ours can be
    // called; a message from another thread in the instant between goes to Qt's own.
    qt_handler = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(without_sound_server_warnings);
  });
}

// Qt's audio layer drops its connection to the server in the destructors of static
// objects, without its own lock, while its event thread may be handling what the server
// sent (the answer about a stream just closed, or any event of the server): the process
// can abort there, and no wait on our side closes that race. So an exit() ends the
// process as end_program does, before that teardown: the run-time is asked for its way
// out before the layer is first touched, and again after each step that may make the
// layer's static objects, so that it comes before their teardown. Once per step.
std::once_flag before_the_device_lookup, after_the_device_lookup, after_the_first_stream,
    after_the_thread_was_left;
void end_before_the_audio_layer_teardown(std::once_flag& step) {
  std::call_once(step, rt::end_exit_as_end_program);
}

}  // namespace

// The output side of the player, on its own thread: its event loop feeds the sound
// server whatever the GUI thread is doing, and every call into Qt's audio layer is made
// here, since the layer waits for the server's answers. The server is kept well ahead
// and topped up a quarter at a time, on the ticks that the sink wakes the thread for
// anyway while it is open; the thread sleeps while nothing plays.
class SoundOutput : public QObject {
 public:
  SoundOutput() {
    QObject::connect(&feed_, &QTimer::timeout, this, [this] { feed(); });
    play_out_.setSingleShot(true);
    QObject::connect(&play_out_, &QTimer::timeout, this, [this] { close(); });
  }

  // On the output's thread, as it starts.
  void start() {
    on_output_thread = true;
    // An open sink wakes the thread on ticks of its own: the sound is fed on those,
    // and the timer stands in only when they fail to come.
    awake_ = QObject::connect(QAbstractEventDispatcher::instance(),
                              &QAbstractEventDispatcher::awake, this, [this] {
                                if (frames_.isEmpty()) return;
                                feed();
                                if (!frames_.isEmpty()) feed_.start();
                              });
  }

  // On the output's thread, as it ends: the sound ends with it. Nothing here waits for
  // the server: what it still sends about the stream is the audio layer's to handle,
  // and the layer's own teardown never runs once it has opened a stream.
  ~SoundOutput() override {
    QObject::disconnect(awake_);
    ending_ = true;  // a sink going handles the events waiting, a sound to play among them
    end_stream();
    sink_.reset();
  }

  // The GUI thread's calls are numbered; one that a later call has replaced by the
  // time it comes up here is passed over.
  std::atomic<unsigned> newest{0};

  // Asked on the GUI thread: whether this thread has waited on the server for longer
  // than a server that answers keeps it.
  bool held_by_server() const {
    const auto since = waiting_since_.load();
    return since != clock_type::time_point{} &&
           clock_type::now() - since > std::chrono::milliseconds(kSilentMilliseconds);
  }
  bool in_server_call() const { return waiting_since_.load() != clock_type::time_point{}; }

  void play(const std::shared_ptr<const sound_clip>& clip, unsigned call,
            clock_type::time_point asked) {
    if (!current(call)) return;
    close();
    end_before_the_audio_layer_teardown(before_the_device_lookup);
    // The first lookup asks the server for its devices and waits for the answer.
    waiting_since_ = clock_type::now();
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    waiting_since_ = clock_type::time_point{};
    end_before_the_audio_layer_teardown(after_the_device_lookup);
    if (!current(call)) return;
    if (kept_waiting(asked)) return report_output_stopped();
    if (device.isNull()) {
      report_no_output();
      return;
    }
    // A new sink for every sound: one started again keeps the buffer it ended with.
    sink_ = std::make_unique<QAudioSink>(device, clip->format);
    sink_->setBufferSize(clip->format.bytesForDuration(kAheadMicroseconds));
    // Opening the stream waits for the server to make it.
    waiting_since_ = clock_type::now();
    input_ = sink_->start();
    waiting_since_ = clock_type::time_point{};
    end_before_the_audio_layer_teardown(after_the_first_stream);
    if (input_ == nullptr || sink_->error() != QAudio::NoError) {
      report_no_output();
      close();
      return;
    }
    if (kept_waiting(asked)) return lost();
    if (!current(call)) return close();
    // A sink whose server has gone stops by itself. The signal may come from the
    // audio layer's thread, after this sound has ended and another has started.
    QObject::connect(sink_.get(), &QAudioSink::stateChanged, this,
                     [this, stream = ++streams_](QAudio::State state) {
                       if (stream != streams_ || input_ == nullptr) return;
                       if (state == QAudio::StoppedState) return lost();
                       // The server says that it ran dry: it answers.
                       if (state == QAudio::IdleState) answered_.start();
                     });
    frame_ = clip->format.bytesPerFrame();
    frames_ = clip->frames;
    // The server starts a stream once it holds as much as it asked for: a shorter
    // sound goes with silence after it.
    const qsizetype ahead = std::max(sink_->bufferSize(), sink_->bytesFree());
    if (frames_.size() < ahead) {
      frames_.append(QByteArray((ahead - frames_.size() + frame_ - 1) / frame_ * frame_, '\0'));
    }
    quarter_ = std::max(frame_, ahead / 4 / frame_ * frame_);
    held_ms_ = static_cast<int>(clip->format.durationForBytes(ahead) / 1000);
    written_ = 0;
    free_ = 0;
    handed_ = false;
    started_ = false;
    answered_.start();
    feed();
    if (!frames_.isEmpty()) feed_.start(std::max(1, held_ms_ / 4));
  }

  void stop(unsigned call) {
    if (current(call)) close();
  }

  // Ends the stream: the server drops what it holds of it, so nothing more is heard.
  void close() {
    end_stream();
    // Later: this may run inside a signal of the sink.
    if (sink_) sink_.release()->deleteLater();
  }

 private:
  bool current(unsigned call) const { return !ending_ && call == newest; }
  static bool kept_waiting(clock_type::time_point asked) {
    return clock_type::now() - asked > std::chrono::milliseconds(kSilentMilliseconds);
  }

  void end_stream() {
    feed_.stop();
    play_out_.stop();
    if (std::exchange(input_, nullptr) != nullptr) sink_->stop();
    frames_.clear();
  }

  // Hands the server what it has room for, and watches that it keeps asking for more.
  void feed() {
    if (input_ == nullptr || frames_.isEmpty()) return;
    const qsizetype free = sink_->bytesFree();
    if (free > free_) {
      // The server asked for more: it answers, and once it took what it was first
      // handed, the stream has started.
      answered_.start();
      started_ = started_ || handed_;
    }
    free_ = free;
    const qsizetype left = frames_.size() - written_;
    if (free < std::min(quarter_, left)) {
      const int silent = started_ ? held_ms_ + kStalledMilliseconds : kSilentMilliseconds;
      if (answered_.elapsed() > silent) lost();
      return;
    }
    const qsizetype n = std::min(free, left) / frame_ * frame_;
    const qint64 took = input_->write(frames_.constData() + written_, n);
    if (took < 0) return lost();
    // What the sink took is gone: counting less would send those bytes twice.
    written_ += took;
    free_ -= took;
    handed_ = handed_ || took > 0;
    if (written_ < frames_.size()) return;
    written_ = 0;
    if (play_out_.isActive()) return;
    // All of it is with the server; the stream stays until the server has played it,
    // fed with silence. A server that runs dry has the audio layer ask it to drain the
    // stream, and the answer comes back to the sink object, which may be gone by then.
    frames_ = QByteArray(quarter_, '\0');
    play_out_.start(held_ms_ + kPlayOutMilliseconds);
  }

  // The server went away or stopped answering: the sound ends, and the next one tries
  // the server again.
  void lost() {
    close();
    report_output_stopped();
  }

  std::unique_ptr<QAudioSink> sink_;  // while a sound plays, or is to play out
  QIODevice* input_ = nullptr;        // the sink's, while it is started
  unsigned streams_ = 0;              // sinks started so far, to tell their signals apart
  QByteArray frames_;  // the sound as the server is to have it, until all is handed over
  qsizetype frame_ = 1;
  qsizetype quarter_ = 1;  // of what the server holds, in whole frames
  qsizetype written_ = 0;
  qsizetype free_ = 0;      // the room the server had when last asked, less what went in
  bool handed_ = false;     // some of the stream is with the server
  bool started_ = false;    // the server has asked for more since then
  int held_ms_ = 0;         // the most of the sound the server holds before it is heard
  QElapsedTimer answered_;  // since the stream opened, or the server last asked or told
  QMetaObject::Connection awake_;
  std::atomic<clock_type::time_point> waiting_since_{};  // while in a call that waits
  bool ending_ = false;
  // Children, so that they move to the output's thread with it.
  QTimer feed_{this};
  QTimer play_out_{this};
};

SoundPlayer::SoundPlayer() : thread_(std::make_unique<QThread>()), output_(new SoundOutput) {
  hold_back_sound_server_warnings();
  output_->moveToThread(thread_.get());
  QObject::connect(thread_.get(), &QThread::finished, output_, &QObject::deleteLater);
  thread_->setObjectName(QStringLiteral("sound output"));
  QObject::connect(thread_.get(), &QThread::started, output_, &SoundOutput::start);
  thread_->start();
  // The process may end while a sound plays, and what it tears down on its way out
  // is what the output's thread uses: the thread ends first. When it does not end in
  // time, the step returns all the same and the process ends without it.
  end_step_ = rt::add_end_step([this] { end_output(); });
}

SoundPlayer::~SoundPlayer() {
  rt::remove_end_step(end_step_);
  if (!end_output()) {
    // The audio layer holds the thread for a server that does not answer. The thread
    // is left to it, with what it uses, and ends by itself if the server ever answers;
    // the process ends without the layer's teardown, which would wait for the same
    // server, or tear down what the thread still waits in.
    end_before_the_audio_layer_teardown(after_the_thread_was_left);
    static auto* left_to_the_server = new std::vector<QThread*>;
    left_to_the_server->push_back(thread_.release());
  }
}

bool SoundPlayer::end_output() {
  // Calls still on their way are not carried out, so nothing new is opened.
  ++output_->newest;
  // The output goes with its thread, and its sink with it, which ends the sound.
  thread_->quit();
  if (thread_->wait(QDeadlineTimer(kEndMilliseconds))) return true;
  // Still in a call that waits for the server, after all this: the server answers
  // nothing, which the run says if it has not yet.
  if (output_->in_server_call()) report_output_stopped();
  return false;
}

std::shared_ptr<const sound_clip> SoundPlayer::clip(const QString& path) {
  QFileInfo info(path);
  if (!info.isFile()) return nullptr;
  decoded& d = clips_[path];
  if (d.size != info.size() || d.modified != info.lastModified()) {
    QFile file(path);
    std::optional<sound_clip> read;
    if (file.open(QIODevice::ReadOnly)) read = decode_wav(file.readAll());
    d.size = info.size();
    d.modified = info.lastModified();
    d.clip = read ? std::make_shared<const sound_clip>(std::move(*read)) : nullptr;
  }
  return d.clip;
}

// A call finds the player's thread still waiting for a server that does not answer: the
// server is given up as a lost one is. The call is passed on all the same, to be
// carried out or dropped once the thread is back.
void SoundPlayer::check_server() {
  if (output_->held_by_server()) report_output_stopped();
}

void SoundPlayer::play(const QString& path) {
  check_server();
  const QString absolute = QFileInfo(path).absoluteFilePath();
  std::shared_ptr<const sound_clip> c = clip(absolute);
  if (!c || c->frames.isEmpty()) {
    stop();
    return;
  }
  QMetaObject::invokeMethod(
      output_,
      [o = output_, c, call = ++output_->newest, asked = clock_type::now()] {
        o->play(c, call, asked);
      },
      Qt::QueuedConnection);
}

void SoundPlayer::stop() {
  check_server();
  QMetaObject::invokeMethod(
      output_, [o = output_, call = ++output_->newest] { o->stop(call); }, Qt::QueuedConnection);
}

}  // namespace crateroo::tk::qt
