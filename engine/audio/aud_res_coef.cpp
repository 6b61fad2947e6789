#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "audio/aud_res.h"

namespace {

// 8 kHz to 88 kHz interpolation low-pass: a Kaiser-windowed sinc cut at
// about 2.8 kHz, scaled so that each of the 11 phases passes DC with a gain
// a little under one, then pinned to its fixed centre and ends and trimmed so
// that every phase sums to 2874..2880. Symmetry is kept throughout.
constexpr int kN = Aud_Res::kTaps8to22;
constexpr int kCentre = kN / 2;
constexpr int kPhases = 11;
constexpr int kPhaseTarget = 2877;

double BesselI0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 40; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
  }
  return sum;
}

int PhaseSum(const std::array<int16_t, kN>& h, int offset) {
  int sum = 0;
  for (int i = offset; i < kN; i += kPhases) sum += h[static_cast<size_t>(i)];
  return sum;
}

std::array<int16_t, kN> Design8to22() {
  constexpr double kCut = 0.0635;  // twice the cut-off over the 88 kHz rate
  constexpr double kBeta = 3.6;
  std::array<double, kN> d{};
  double total = 0;
  for (int n = 0; n < kN; ++n) {
    double m = n - kCentre;
    double s = m == 0 ? kCut : std::sin(std::numbers::pi * kCut * m) / (std::numbers::pi * m);
    double r = m / kCentre;
    d[static_cast<size_t>(n)] = s * BesselI0(kBeta * std::sqrt(1.0 - r * r)) / BesselI0(kBeta);
    total += d[static_cast<size_t>(n)];
  }
  std::array<int16_t, kN> h{};
  for (int n = 0; n <= kCentre; ++n) {
    double v = d[static_cast<size_t>(n)] * (kPhases * kPhaseTarget) / total;
    auto q = static_cast<int16_t>(v < 0 ? v - 0.5 : v + 0.5);
    h[static_cast<size_t>(n)] = q;
    h[static_cast<size_t>(kN - 1 - n)] = q;
  }
  const int16_t ends[3] = {-1, -6, -12};
  for (int n = 0; n < 3; ++n) {
    h[static_cast<size_t>(n)] = ends[n];
    h[static_cast<size_t>(kN - 1 - n)] = ends[n];
  }
  h[kCentre] = 2016;
  // Trim each phase with the tap of it nearest the centre (and its mirror,
  // which lies in the mirrored phase, or in the same one for the centre's).
  for (int offset = 0; offset < kPhases; ++offset) {
    int mirror = ((kN - 1) - offset) % kPhases;
    if (mirror < offset) continue;
    int sum = PhaseSum(h, offset);
    int target = sum < 2874 ? 2874 : sum > 2880 ? 2880 : sum;
    int best = -1;
    for (int i = offset; i < kN; i += kPhases) {
      if (i == kCentre) continue;
      if (best < 0 || std::abs(i - kCentre) < std::abs(best - kCentre)) best = i;
    }
    int delta = target - sum;
    if (mirror == offset) {
      // Both taps of the pair are in this phase: move by an even amount.
      if (delta % 2 != 0) delta += delta > 0 ? 1 : -1;
      delta /= 2;
    }
    h[static_cast<size_t>(best)] = static_cast<int16_t>(h[static_cast<size_t>(best)] + delta);
    h[static_cast<size_t>(kN - 1 - best)] = h[static_cast<size_t>(best)];
  }
  return h;
}

// 11025 Hz to 22050 Hz: 15 taps around 11826; the even taps (the half-sample
// phase) sum to 16238, the odd ones to 15984. Besides the fixed centre and
// outer taps, the inner pairs carry the half-sample interpolation.
constexpr std::array<int16_t, Aud_Res::kTaps11to22> kCoef11to22 = {
    547, 586, -574, 371, -1254, 1122, 9400, 11826, 9400, 1122, -1254, 371, -574, 586, 547};

}  // namespace

const int16_t* Aud_Res::Coef8to22() {
  static const std::array<int16_t, kN> table = Design8to22();
  return table.data();
}

const int16_t* Aud_Res::Coef11to22() { return kCoef11to22.data(); }
