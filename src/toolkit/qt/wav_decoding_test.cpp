/*
 * Builds WAVE files byte by byte with small helpers. Checks that decode_wav returns the expected
 * format, channel count, rate and sample bytes for each readable layout, and nothing for each
 * refused one. Every table row runs under SCOPED_TRACE, so a failing assertion names its case.
 */
#include "toolkit/qt/wav_decoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace crateroo::tk::qt {
namespace {

// Writes the low bytes of v lowest first, as the RIFF fields are stored.
std::string le(uint32_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// Prefixes the id and body length and pads an odd body with one zero byte. The length field keeps
// the unpadded size, as decode_wav expects when it adds the pad itself.
std::string chunk(const std::string& id, const std::string& body) {
  return id + le(uint32_t(body.size()), 4) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

// The 16-byte plain format body: tag, channels, rate, byte rate (rate times frame bytes), frame
// bytes and bits.
std::string fmt(int tag, int channels, int rate, int frame, int bits) {
  return chunk("fmt ", le(tag, 2) + le(channels, 2) + le(rate, 4) + le(rate * frame, 4) +
                           le(frame, 2) + le(bits, 2));
}

// The extensible layout: the real format is the first field of the sub-format.
std::string fmt_extensible(int tag, int channels, int rate, int frame, int bits) {
  // The sub-format is the tag's two bytes followed by 14 fixed bytes, making the 16 bytes that
  // bring the format body to 40.
  std::string guid =
      le(tag, 2) + std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  // Tag 0xFFFE and the plain fields, then an extension size of 22, the valid bits and a zero
  // channel mask ahead of the sub-format. decode_wav reads the tag back from offset 24.
  return chunk("fmt ", le(0xFFFE, 2) + le(channels, 2) + le(rate, 4) + le(rate * frame, 4) +
                           le(frame, 2) + le(bits, 2) + le(22, 2) + le(bits, 2) + le(0, 4) + guid);
}

std::string riff(const std::string& chunks) {
  // The RIFF size field counts the four bytes of "WAVE" plus the chunks.
  return "RIFF" + le(uint32_t(4 + chunks.size()), 4) + "WAVE" + chunks;
}

// Built with an explicit length, so zero bytes inside the string survive.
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
  // The raw bytes of the two arrays. 0.5 and -0.25 are exact in both widths, so narrowing the
  // doubles yields exactly the float bytes.
  const std::string doubles(reinterpret_cast<const char*>(d), 16);
  const std::string floats(reinterpret_cast<const char*>(f), 8);
  // In the 24-bit row, 01 02 03 becomes 00 01 02 03 and FF FF FF becomes 00 FF FF FF. The stereo
  // row loses its trailing two bytes. The oversized data row declares 1000 bytes but keeps the 4
  // present. The odd "abc" chunk tests the pad byte.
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
  // Each row breaks one rule. "frame smaller than its samples" has 16 bits in a 1-byte frame, and
  // "frame not whole samples" splits 3 bytes over 2 channels. "cut in the header" keeps 30 bytes,
  // only 10 of the format body, so the walk stops with no data chunk.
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

}  // namespace
}  // namespace crateroo::tk::qt
