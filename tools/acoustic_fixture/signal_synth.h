#pragma once

#include <cstdint>
#include <vector>

// Seeded, deterministic test audio for the front end: voiced stretches
// (harmonic complexes through formant resonators), unvoiced ones
// (band-passed noise), low-level background noise and gaps of exact length.
// The same plan always gives the same samples.
namespace acoustic_fixture {

struct Formant {
  double hz;
  double bandwidth;
};

// Formants of four vowels, for voiced segments.
std::vector<Formant> VowelA();
std::vector<Formant> VowelI();
std::vector<Formant> VowelU();
std::vector<Formant> VowelAe();

struct Segment {
  enum Kind { kVoiced, kNoise, kGap };
  Kind kind = kGap;
  int32_t samples = 0;
  // kVoiced: fundamental in Hz, gliding linearly to f0_end when that is not
  // 0; the source's harmonics (amplitudes 1 / h, below 0.45 of the rate)
  // pass through the formants in cascade.
  double f0 = 125.0;
  double f0_end = 0.0;
  std::vector<Formant> formants;
  // kNoise: Gaussian noise band-passed to [low_hz, high_hz].
  double low_hz = 2000.0;
  double high_hz = 4000.0;
  // kVoiced: peak amplitude; kNoise and kGap: RMS (a gap of level 0 is
  // digital silence). In 16-bit sample units.
  double level = 8000.0;
};

struct SignalPlan {
  int32_t rate = 11025;
  uint64_t seed = 1;
  std::vector<Segment> segments;
  // Steady white noise of this RMS under the whole signal (0: none), drawn
  // from a stream of its own.
  double noise_rms = 0.0;
};

struct Signal {
  int32_t rate = 0;
  std::vector<int16_t> samples;
  // Where each segment of the plan lies: [begin, end) in samples.
  std::vector<int32_t> begin;
  std::vector<int32_t> end;
};

Signal Synthesize(const SignalPlan& plan);

// The pieces, as floats in 16-bit units, unclipped.
std::vector<float> HarmonicComplex(int32_t rate, int32_t count, double f0, double f0_end,
                                   const std::vector<Formant>& formants, double peak);
std::vector<float> BandNoise(int32_t rate, int32_t count, double low_hz, double high_hz,
                             double rms, uint64_t seed);
std::vector<float> WhiteNoise(int32_t count, double rms, uint64_t seed);

// Rounded to the nearest integer and clipped to the 16-bit range.
std::vector<int16_t> ToPcm16(const std::vector<float>& samples);

}  // namespace acoustic_fixture
