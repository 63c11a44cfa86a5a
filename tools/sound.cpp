/*
 * Mixes voices into one buffer of double samples: tone, note and noise each add onto the samples
 * they cover, so calls can overlap in any order, and any part past the buffer's end is dropped.
 * finish must run after every voice, since it rescales the whole buffer to the given peak and
 * fades its end. write_wav then clamps each sample to -1..1 and stores it as 16-bit mono PCM.
 */
#include "sound.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>

#include "little_endian.h"

namespace crateroo::assetgen {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// The level rises linearly from 0 to 1 over attack seconds and then decays exponentially from the
// end of the attack; a zero attack starts at full level. For example, with attack 0.01 and decay
// 0.1, t = 0.11 gives exp(-1), about 0.37.
double envelope(double t, double attack, double decay) {
  double rise = attack > 0 ? std::min(t / attack, 1.0) : 1.0;
  return rise * std::exp(-std::max(t - attack, 0.0) / decay);
}

}  // namespace

sound::sound(double seconds) : samples_(size_t(std::lround(seconds * kSampleRate)), 0.0) {}

void sound::tone(double start, double length, const std::function<double(double)>& frequency,
                 const std::vector<double>& harmonics, double amplitude, double attack,
                 double decay) {
  size_t first = size_t(std::lround(start * kSampleRate));
  size_t count = size_t(std::lround(length * kSampleRate));
  double phase = 0;
  // Phase is summed sample by sample rather than taken as f * t, so a sweeping pitch changes
  // smoothly instead of jumping.
  for (size_t i = 0; i < count && first + i < samples_.size(); ++i) {
    double t = double(i) / kSampleRate;
    double f = frequency(t);
    phase += kTwoPi * f / kSampleRate;
    double v = 0;
    // Harmonics at or above 11025 Hz are skipped, so they cannot alias. For example, the fifth
    // harmonic of 2637 Hz is 13185 Hz and is left out.
    for (size_t h = 0; h < harmonics.size(); ++h)
      if (f * double(h + 1) < kSampleRate / 2.0)
        v += harmonics[h] * std::sin(phase * double(h + 1));
    // A short release at the end of the tone keeps its cut-off from clicking.
    double release = std::min(1.0, (double(count - i) / kSampleRate) / 0.004);
    samples_[first + i] += amplitude * envelope(t, attack, decay) * release * v;
  }
}

void sound::note(double start, double length, double frequency,
                 const std::vector<double>& harmonics, double amplitude, double attack,
                 double decay) {
  tone(
      start, length, [frequency](double) { return frequency; }, harmonics, amplitude, attack,
      decay);
}

void sound::noise(double start, double length, const std::function<double(double)>& cutoff,
                  double amplitude, double attack, double decay, unsigned seed) {
  size_t first = size_t(std::lround(start * kSampleRate));
  size_t count = size_t(std::lround(length * kSampleRate));
  // Each seed always produces the same noise sequence.
  uint32_t state = seed * 2654435761u + 12345u;
  double low = 0;
  for (size_t i = 0; i < count && first + i < samples_.size(); ++i) {
    double t = double(i) / kSampleRate;
    state = state * 1664525u + 1013904223u;
    double white = (state >> 8) / double(1 << 24) * 2 - 1;
    // One-pole coefficient: a higher cutoff brings k closer to 1, so the output follows the white
    // noise more closely.
    double k = 1 - std::exp(-kTwoPi * cutoff(t) / kSampleRate);
    low += k * (white - low);
    double release = std::min(1.0, (double(count - i) / kSampleRate) / 0.004);
    samples_[first + i] += amplitude * envelope(t, attack, decay) * release * low;
  }
}

void sound::finish(double peak) {
  double loudest = 0;
  for (double s : samples_) loudest = std::max(loudest, std::fabs(s));
  if (loudest > 0)
    for (double& s : samples_) s *= peak / loudest;
  // At 22050 Hz this is 220 samples, and the very last sample is scaled to 0.
  size_t fade = std::min(samples_.size(), size_t(kSampleRate / 100));
  for (size_t i = 0; i < fade; ++i) samples_[samples_.size() - 1 - i] *= double(i) / fade;
}

bool sound::write_wav(const std::string& path) const {
  // Each sample takes two bytes, and the RIFF size counts the 36 header bytes after the first 8.
  const uint32_t data_bytes = uint32_t(samples_.size() * 2);
  std::string out;
  out += "RIFF";
  put32(out, 36 + data_bytes);
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 1);  // PCM
  put16(out, 1);  // mono
  put32(out, kSampleRate);
  put32(out, kSampleRate * 2);  // bytes per second
  put16(out, 2);                // bytes per sample frame
  put16(out, 16);               // bits per sample
  out += "data";
  put32(out, data_bytes);
  for (double s : samples_) {
    long v = std::lround(std::clamp(s, -1.0, 1.0) * 32767);
    put16(out, unsigned(uint16_t(int16_t(v))));
  }
  std::ofstream f(path, std::ios::binary);
  f.write(out.data(), std::streamsize(out.size()));
  return bool(f);
}

}  // namespace crateroo::assetgen
