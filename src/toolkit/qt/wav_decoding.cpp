/*
 * Checks a RIFF WAVE file, finds its first format and data chunks, reads the format fields and
 * turns the sample bytes into a sound_clip, or returns nothing. Sample bytes pass through
 * unchanged for 8-bit, 16-bit and 32-bit float data. 24- and 32-bit integers are copied into
 * 32-bit slots, and 64-bit floats are narrowed to 32-bit floats.
 */
#include "toolkit/qt/wav_decoding.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace crateroo::tk::qt {

namespace {

// Assembles size bytes starting at at, lowest byte first; the caller must check that they lie
// inside bytes.
uint32_t little_endian(const QByteArray& bytes, qsizetype at, int size) {
  uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

}  // namespace

std::optional<sound_clip> decode_wav(const QByteArray& file) {
  if (file.size() < 12 || !file.startsWith("RIFF") || file.mid(8, 4) != "WAVE") return {};
  qsizetype fmt = -1, fmt_size = 0, data = -1, data_size = 0;
  // Walks the chunk headers starting after "WAVE". Only the first fmt and the first data chunk
  // count. A chunk whose stated size runs past the end keeps only the bytes present and ends the
  // walk.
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
  // A format body under 16 bytes would leave the fields read below outside it.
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
  // Checked before the modulo below, so a zero channel count never reaches a division.
  if (channels < 1 || channels > 8 || rate < 1000 || rate > 384'000 || bits < 1) return {};
  if (frame_bytes % channels != 0) return {};
  const int width = frame_bytes / channels;
  if (bits > 8 * width) return {};

  sound_clip clip;
  clip.format.setSampleRate(rate);
  clip.format.setChannelCount(channels);
  clip.format.setChannelConfig(QAudioFormat::defaultChannelConfigForChannelCount(channels));
  // Whole frames only: a 6-byte stereo 16-bit chunk with 4-byte frames gives 1 frame, so 2 samples
  // and 4 bytes.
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
      // Moves the sample into the top bytes: the 24-bit bytes 01 02 03 read as 0x030201 and shift
      // by 8 to 0x03020100. A 4-byte sample shifts by 0.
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
      // Each 8-byte double is copied in host order, then narrowed to a float in the same slot
      // index.
      std::memcpy(&d, in + i * 8, 8);
      const auto f = static_cast<float>(d);
      std::memcpy(clip.frames.data() + i * 4, &f, 4);
    }
  } else {
    return {};
  }
  return clip;
}

}  // namespace crateroo::tk::qt
