#include "toolkit/qt/qt_sound.h"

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
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "runtime/runtime.h"

namespace crateroo::tk::qt {

namespace {

// What the sound server is asked to hold ahead of what it plays (it grants a little
// less). A stop ends the stream and the server drops what it holds of it, so this
// decides only how long the sound plays on without the player's thread, which a
// machine busy with other work may keep waiting.
constexpr qint64 kAheadMicroseconds = 500'000;
// Once all of a sound is handed over, the stream stays open while the server plays
// what it holds, and this long more; closing a stream drops what it still holds.
constexpr int kPlayOutMilliseconds = 1000;
// A stream whose server takes nothing for this long beyond what it holds has lost it.
constexpr int kStalledMilliseconds = 2000;
// How long the server may take to answer the closing of a stream, and what that
// answer sets off (the audio layer asks after the device the stream played on).
constexpr qint64 kAnswerMilliseconds = 100;

uint32_t little_endian(const QByteArray& bytes, qsizetype at, int size) {
  uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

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

// Qt's audio layer says in its own words that it found no sound server, that it lost
// the one it had, and that it could not find it again; the run says so once, in the
// words above.
QtMessageHandler qt_handler = nullptr;
void without_sound_server_warnings(QtMsgType type, const QMessageLogContext& context,
                                   const QString& message) {
  if (type == QtWarningMsg && (message.startsWith(QLatin1String("PulseAudioService:")) ||
                               message.startsWith(QLatin1String("\"Stream error:")))) {
    return;
  }
  qt_handler(type, context, message);
}

QAudioDevice default_output() {
  static std::once_flag started;
  std::call_once(started, [] {
    // The handler that the other messages go on to is known before ours can be
    // called; a message from another thread in the instant between goes to Qt's own.
    qt_handler = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(without_sound_server_warnings);
  });
  return QMediaDevices::defaultAudioOutput();
}

}  // namespace

std::optional<sound_clip> decode_wav(const QByteArray& file) {
  if (file.size() < 12 || !file.startsWith("RIFF") || file.mid(8, 4) != "WAVE") return {};
  qsizetype fmt = -1, fmt_size = 0, data = -1, data_size = 0;
  for (qsizetype at = 12; at + 8 <= file.size();) {
    const QByteArray id = file.mid(at, 4);
    const qsizetype size = little_endian(file, at + 4, 4);
    const qsizetype body = at + 8;
    const qsizetype present = std::min(size, file.size() - body);
    if (id == "fmt " && fmt < 0) {
      fmt = body;
      fmt_size = present;
    } else if (id == "data" && data < 0) {
      data = body;
      data_size = present;
    }
    if (present < size) break;
    at = body + size + (size & 1);  // chunks are padded to an even length
  }
  if (fmt < 0 || data < 0 || fmt_size < 16) return {};

  int tag = static_cast<int>(little_endian(file, fmt, 2));
  const int channels = static_cast<int>(little_endian(file, fmt + 2, 2));
  const int rate = static_cast<int>(little_endian(file, fmt + 4, 4));
  const int frame_bytes = static_cast<int>(little_endian(file, fmt + 12, 2));
  const int bits = static_cast<int>(little_endian(file, fmt + 14, 2));
  if (tag == 0xFFFE) {
    if (fmt_size < 40) return {};
    tag = static_cast<int>(little_endian(file, fmt + 24, 2));  // the sub-format's first field
  }
  if (channels < 1 || channels > 8 || rate < 1000 || rate > 384'000 || bits < 1) return {};
  if (frame_bytes % channels != 0) return {};
  const int width = frame_bytes / channels;
  if (bits > 8 * width) return {};

  sound_clip clip;
  clip.format.setSampleRate(rate);
  clip.format.setChannelCount(channels);
  clip.format.setChannelConfig(QAudioFormat::defaultChannelConfigForChannelCount(channels));
  const qsizetype samples = data_size / frame_bytes * channels;
  const char* in = file.constData() + data;
  if (tag == 1 && width == 1) {
    clip.format.setSampleFormat(QAudioFormat::UInt8);
    clip.frames = file.mid(data, samples);
  } else if (tag == 1 && width == 2) {
    clip.format.setSampleFormat(QAudioFormat::Int16);
    clip.frames = file.mid(data, samples * 2);
  } else if (tag == 1 && (width == 3 || width == 4)) {
    // The server takes no packed 24-bit samples from us; they widen to 32 bits.
    clip.format.setSampleFormat(QAudioFormat::Int32);
    clip.frames.resize(samples * 4);
    for (qsizetype i = 0; i < samples; ++i) {
      uint32_t v = little_endian(file, data + i * width, width) << (8 * (4 - width));
      std::memcpy(clip.frames.data() + i * 4, &v, 4);
    }
  } else if (tag == 3 && width == 4) {
    clip.format.setSampleFormat(QAudioFormat::Float);
    clip.frames = file.mid(data, samples * 4);
  } else if (tag == 3 && width == 8) {
    clip.format.setSampleFormat(QAudioFormat::Float);
    clip.frames.resize(samples * 4);
    for (qsizetype i = 0; i < samples; ++i) {
      double d;
      std::memcpy(&d, in + i * 8, 8);
      const auto f = static_cast<float>(d);
      std::memcpy(clip.frames.data() + i * 4, &f, 4);
    }
  } else {
    return {};
  }
  return clip;
}

// The output side of the player, on its own thread: its event loop feeds the sound
// server whatever the GUI thread is doing. The server is kept well ahead and topped
// up a quarter at a time, on the ticks that the sink wakes the thread for anyway
// while it is open; the thread sleeps while nothing plays.
class SoundOutput : public QObject {
 public:
  SoundOutput() {
    QObject::connect(&feed_, &QTimer::timeout, this, [this] { feed(); });
    play_out_.setSingleShot(true);
    QObject::connect(&play_out_, &QTimer::timeout, this, [this] { close(); });
  }

  // On the output's thread, as it starts.
  void start() {
    // An open sink wakes the thread on ticks of its own: the sound is fed on those,
    // and the timer stands in only when they fail to come.
    awake_ = QObject::connect(QAbstractEventDispatcher::instance(),
                              &QAbstractEventDispatcher::awake, this, [this] {
                                if (frames_.isEmpty()) return;
                                feed();
                                if (!frames_.isEmpty()) feed_.start();
                              });
  }

  // On the output's thread, as it ends: the sound ends with it.
  ~SoundOutput() override {
    QObject::disconnect(awake_);
    ending_ = true;  // a sink going handles the events waiting, a sound to play among them
    end_stream();
    sink_.reset();
    // Qt's audio layer drops its connection to the server as the process ends, and
    // does not wait for what the server still sends: an answer about a stream just
    // closed that arrives in that instant brings the process down. It arrives first.
    if (closed_.isValid() && closed_.elapsed() < kAnswerMilliseconds) {
      QThread::msleep(kAnswerMilliseconds - closed_.elapsed());
    }
  }

  void play(const std::shared_ptr<const sound_clip>& clip, const QAudioDevice& device) {
    if (ending_) return;
    close();
    if (device.isNull()) {
      report_no_output();
      return;
    }
    // A new sink for every sound: one started again keeps the buffer it ended with.
    sink_ = std::make_unique<QAudioSink>(device, clip->format);
    sink_->setBufferSize(clip->format.bytesForDuration(kAheadMicroseconds));
    input_ = sink_->start();
    if (input_ == nullptr || sink_->error() != QAudio::NoError) {
      report_no_output();
      close();
      return;
    }
    // A sink whose server has gone stops by itself. The signal may come from the
    // audio layer's thread, after this sound has ended and another has started.
    QObject::connect(
        sink_.get(), &QAudioSink::stateChanged, this,
        [this, stream = ++streams_](QAudio::State state) {
          if (stream == streams_ && input_ != nullptr && state == QAudio::StoppedState) {
            lost();
          }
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
    taken_.start();
    feed();
    if (!frames_.isEmpty()) feed_.start(std::max(1, held_ms_ / 4));
  }

  // Ends the stream: the server drops what it holds of it, so nothing more is heard.
  void close() {
    end_stream();
    // Later: this may run inside a signal of the sink.
    if (sink_) sink_.release()->deleteLater();
  }

 private:
  void end_stream() {
    feed_.stop();
    play_out_.stop();
    if (std::exchange(input_, nullptr) != nullptr) {
      sink_->stop();
      closed_.start();
    }
    frames_.clear();
  }

  void feed() {
    if (input_ == nullptr || frames_.isEmpty()) return;
    const qsizetype left = frames_.size() - written_;
    const qsizetype free = sink_->bytesFree();
    if (free < std::min(quarter_, left)) {
      // The server has played nothing for longer than it holds: it is gone.
      if (taken_.elapsed() > held_ms_ + kStalledMilliseconds) lost();
      return;
    }
    const qsizetype n = std::min(free, left) / frame_ * frame_;
    const qint64 took = input_->write(frames_.constData() + written_, n);
    if (took < 0) return lost();
    // What the sink took is gone: counting less would send those bytes twice.
    written_ += took;
    if (took > 0) taken_.start();
    if (written_ >= frames_.size()) {
      // All of it is with the server; the stream stays until the server has played it.
      feed_.stop();
      frames_.clear();
      play_out_.start(held_ms_ + kPlayOutMilliseconds);
    }
  }

  // The server went away: the sound ends, and the next one tries the server again.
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
  int held_ms_ = 0;      // the most of the sound the server holds before it is heard
  QElapsedTimer taken_;  // since the server last took some of the sound
  QMetaObject::Connection awake_;
  QElapsedTimer closed_;  // since a stream was last closed
  bool ending_ = false;
  // Children, so that they move to the output's thread with it.
  QTimer feed_{this};
  QTimer play_out_{this};
};

SoundPlayer::SoundPlayer() : output_(new SoundOutput) {
  output_->moveToThread(&thread_);
  QObject::connect(&thread_, &QThread::finished, output_, &QObject::deleteLater);
  thread_.setObjectName(QStringLiteral("sound output"));
  QObject::connect(&thread_, &QThread::started, output_, &SoundOutput::start);
  thread_.start();
  // The process may end while a sound plays, and what it tears down on its way out
  // is what the output's thread uses: the thread ends first.
  end_step_ = rt::add_end_step([this] { end_output(); });
}

SoundPlayer::~SoundPlayer() {
  rt::remove_end_step(end_step_);
  end_output();
}

void SoundPlayer::end_output() {
  // The output goes with its thread, and its sink with it, which ends the sound.
  thread_.quit();
  thread_.wait();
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

void SoundPlayer::play(const QString& path) {
  const QString absolute = QFileInfo(path).absoluteFilePath();
  std::shared_ptr<const sound_clip> c = clip(absolute);
  if (!c || c->frames.isEmpty()) {
    stop();
    return;
  }
  QMetaObject::invokeMethod(
      output_, [o = output_, c, device = default_output()] { o->play(c, device); },
      Qt::QueuedConnection);
}

void SoundPlayer::stop() {
  QMetaObject::invokeMethod(
      output_, [o = output_] { o->close(); }, Qt::QueuedConnection);
}

}  // namespace crateroo::tk::qt
