#include "toolkit/qt/qt_sound.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace crateroo::tk::qt {

namespace {

// What the sound server may hold of a sound before it is heard: a stop is heard at
// most this late, and so is a start beyond the server's own latency.
constexpr qint64 kOutputBufferMicroseconds = 30'000;
// Once all of a sound is handed over, the stream stays open this long so that the
// server plays what it still holds; closing a stream drops that.
constexpr int kPlayOutMilliseconds = 1000;
// How often the buffer is topped up: well inside what it holds.
constexpr int kFeedMilliseconds = 5;

uint32_t little_endian(const QByteArray& bytes, qsizetype at, int size) {
  uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

// The one line a run without sound output gets.
void report_no_output() {
  static std::atomic<bool> reported{false};
  if (!reported.exchange(true)) {
    std::fputs("crateroo: no sound output device; the game plays without sound\n", stderr);
  }
}

// Qt's audio layer says in its own words that it found no sound server, as it starts;
// the run says it once, in the words above, when a sound is to be played.
QtMessageHandler qt_handler = nullptr;
void without_sound_server_warnings(QtMsgType type, const QMessageLogContext& context,
                                   const QString& message) {
  if (type == QtWarningMsg && message.startsWith(QLatin1String("PulseAudioService:"))) return;
  if (qt_handler != nullptr) qt_handler(type, context, message);
}

QAudioDevice default_output() {
  static std::once_flag started;
  std::call_once(started, [] {
    qt_handler = qInstallMessageHandler(without_sound_server_warnings);
    QMediaDevices::defaultAudioOutput();
    qInstallMessageHandler(qt_handler);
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
// server whatever the GUI thread is doing. The samples are pushed a little at a time,
// so the server never holds more than the small buffer asked for.
class SoundOutput : public QObject {
 public:
  SoundOutput() {
    feed_.setTimerType(Qt::PreciseTimer);
    feed_.setInterval(kFeedMilliseconds);
    QObject::connect(&feed_, &QTimer::timeout, this, [this] { feed(); });
    play_out_.setSingleShot(true);
    play_out_.setInterval(kPlayOutMilliseconds);
    QObject::connect(&play_out_, &QTimer::timeout, this, [this] { close(); });
  }

  void play(const std::shared_ptr<const sound_clip>& clip, const QAudioDevice& device) {
    close();
    if (device.isNull()) {
      report_no_output();
      return;
    }
    // A new sink for every sound: one started again keeps the buffer it ended with.
    sink_.reset();
    sink_ = std::make_unique<QAudioSink>(device, clip->format);
    sink_->setBufferSize(clip->format.bytesForDuration(kOutputBufferMicroseconds));
    input_ = sink_->start();
    if (input_ == nullptr || sink_->error() == QAudio::OpenError) {
      report_no_output();
      close();
      return;
    }
    clip_ = clip;
    written_ = 0;
    feed();
    if (clip_) feed_.start();
  }

  // Ends the stream: the server drops what it holds of it, so nothing more is heard.
  void close() {
    feed_.stop();
    play_out_.stop();
    if (sink_ && input_) sink_->stop();
    input_ = nullptr;
    clip_.reset();
  }

 private:
  void feed() {
    if (!clip_ || !input_) return;
    const QByteArray& frames = clip_->frames;
    const qsizetype frame = clip_->format.bytesPerFrame();
    qsizetype n = std::min<qsizetype>(sink_->bytesFree(), frames.size() - written_);
    n -= n % frame;
    if (n > 0) {
      const qint64 took = input_->write(frames.constData() + written_, n);
      // What the sink took is gone: counting less would send those bytes twice.
      if (took > 0) written_ += took;
    }
    if (written_ >= frames.size()) {
      // All of it is with the server; the stream stays until the server has played it.
      feed_.stop();
      clip_.reset();
      play_out_.start();
    }
  }

  std::unique_ptr<QAudioSink> sink_;
  QIODevice* input_ = nullptr;  // the sink's, while it is started
  std::shared_ptr<const sound_clip> clip_;
  qsizetype written_ = 0;
  // Children, so that they move to the output's thread with it.
  QTimer feed_{this};
  QTimer play_out_{this};
};

SoundPlayer::SoundPlayer() : output_(new SoundOutput) {
  output_->moveToThread(&thread_);
  QObject::connect(&thread_, &QThread::finished, output_, &QObject::deleteLater);
  thread_.setObjectName(QStringLiteral("sound output"));
  thread_.start();
}

SoundPlayer::~SoundPlayer() {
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
  source_ = absolute;
  QMetaObject::invokeMethod(
      output_, [o = output_, c, device = default_output()] { o->play(c, device); },
      Qt::QueuedConnection);
}

void SoundPlayer::stop() {
  source_.clear();
  QMetaObject::invokeMethod(
      output_, [o = output_] { o->close(); }, Qt::QueuedConnection);
}

}  // namespace crateroo::tk::qt
