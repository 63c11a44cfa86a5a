// Sound synthesis for the generator: a mono buffer of samples in -1..1 at a fixed rate,
// a few voices (tones with harmonics, pitch sweeps, filtered noise) and a writer for
// 16-bit PCM WAV files.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace crateroo::assetgen {

constexpr int kSampleRate = 22050;

class sound {
 public:
  explicit sound(double seconds);
  double seconds() const { return double(samples_.size()) / kSampleRate; }

  // A tone from start for length seconds. frequency(t) gives the pitch at t seconds into the
  // tone; harmonics[i] is the amplitude of harmonic i + 1. The envelope rises over attack
  // seconds and then decays exponentially with the time constant decay.
  void tone(double start, double length, const std::function<double(double)>& frequency,
            const std::vector<double>& harmonics, double amplitude, double attack, double decay);
  // A note of fixed pitch; a convenience over tone().
  void note(double start, double length, double frequency, const std::vector<double>& harmonics,
            double amplitude, double attack, double decay);
  // Noise through a one-pole low-pass filter whose cutoff (Hz) follows cutoff(t).
  void noise(double start, double length, const std::function<double(double)>& cutoff,
             double amplitude, double attack, double decay, unsigned seed);
  // Scales the whole buffer so that its loudest sample has the given magnitude, and fades
  // the last few milliseconds so that the end does not click.
  void finish(double peak);

  bool write_wav(const std::string& path) const;

 private:
  std::vector<double> samples_;
};

}  // namespace crateroo::assetgen
