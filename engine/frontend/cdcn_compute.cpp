/*
 * Normalises cepstral frames against a codebook: compute() estimates a noise and a tilt vector
 * from the frames, unless freezeEM is set, and then subtracts a probability-weighted correction.
 * envParmEst() starts from the low-c0 frames and alternates correction2() with EM passes until
 * converged() stops it. The EM pass and mmse_norm_fast() both take their codeword weights from
 * Probabilities(). static_nq_estimate() runs the same estimate but writes the two vectors to a
 * file. An EM pass changes noise and tilt but not the corrected codebooks, so correction2() has to
 * follow before these are used again. Work arrays such as probs_ and acc_ are shared, so calls on
 * one object must not overlap.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "foundation/fd_io.h"
#include "foundation/log_report.h"
#include "frontend/cdcn.h"
#include "frontend/cdcn_records.h"
#include "frontend/rlabel_le.h"

namespace {

// Below this total likelihood a frame fits no codeword.
constexpr double kNoFit = 1e-200;
// Tied to the 0.001f step factor in percentile_of(); the two must change together for the buckets
// to span the range.
constexpr int kBuckets = 1000;

}  // namespace

// Grows the pitch-path buffers without keeping their contents. reserved_ counts frames, not
// floats, so it holds only while dim_ stays the same. If either allocation fails both are dropped,
// and the next call starts afresh.
bool CDCN2::Reserve(int T) {
  if (T <= reserved_) return true;
  const int64_t frames = static_cast<int64_t>(T) * dim_;
  frames_.reset(new (std::nothrow) float[static_cast<std::size_t>(frames)]);
  pitch_values_.reset(new (std::nothrow) float[static_cast<std::size_t>(T)]);
  if (!frames_ || !pitch_values_) {
    reserved_ = 0;
    frames_.reset();
    pitch_values_.reset();
    return false;
  }
  reserved_ = T;
  return true;
}

// Leaves the unnormalised likelihood of each codeword in probs_ and returns their sum, by which
// callers divide. The frame is scaled by invStdDev once up front, so a plain squared distance to
// the rows of norm_corrbook is enough. The next call overwrites probs_.
double CDCN2::Probabilities(const float* z) {
  const int D = workDim();
  float* zs = scaled_.get();
  const float* s = invStdDev.get();
  for (int j = 0; j < D; ++j) zs[j] = z[j] * s[j];
  double total = 0;
  for (int k = 0; k < bookSize; ++k) {
    const float* ns = norm_corrbook.get() + Row(k);
    float delta = 0;
    for (int j = 0; j < D; ++j) {
      const float diff = zs[j] - ns[j];
      delta += diff * diff;
    }
    const double p = lookup.expneg(-0.5 * static_cast<double>(delta));
    probs_[k] = p;
    total += p;
  }
  return total;
}

float CDCN2::EM_1iter_fast(const float* frames, int T) {
  const int D = workDim();
  double* noiseSum = acc_.get();
  double* tiltSum = acc2_.get();
  std::fill(noiseSum, noiseSum + D, 0.0);
  std::fill(tiltSum, tiltSum + D, 0.0);
  double noiseWeight = 0;
  double tiltWeight = 0;
  float distortion = 0;
  for (int t = 0; t < T; ++t) {
    const float* z = frames + static_cast<int64_t>(t) * D;
    const double total = Probabilities(z);
    // Written as a negated comparison so that a NaN total is skipped as well as a tiny one.
    if (!(total >= kNoFit)) continue;
    // Codeword 0 stands for noise and the others share the tilt: with probs_ of 0.1, 0.2 and 0.1
    // the frame adds 0.25 to noiseWeight and 0.75 to tiltWeight.
    const double w0 = probs_[0] / total;
    noiseWeight += w0;
    tiltWeight += 1 - w0;
    for (int j = 0; j < D; ++j) noiseSum[j] += w0 * z[j];
    for (int k = 1; k < bookSize; ++k) {
      const double w = probs_[k] / total;
      if (w == 0) continue;
      const float* m = mean_corrbook.get() + Row(k);
      for (int j = 0; j < D; ++j) tiltSum[j] += w * (z[j] - m[j]);
    }
    distortion -= static_cast<float>(std::log(total));
  }
  // A side that no frame weighed keeps its estimate instead of 0/0.
  if (noiseWeight > 0)
    for (int j = 0; j < D; ++j) noise[j] = static_cast<float>(noiseSum[j] / noiseWeight);
  if (tiltWeight > 0)
    for (int j = 0; j < D; ++j) tilt[j] = static_cast<float>(tiltSum[j] / tiltWeight);
  // The mean negative log likelihood; skipped frames add nothing to the sum but still count in T.
  return T > 0 ? distortion / static_cast<float>(T) : 0.0f;
}

// Each output is the mean of z minus the codeword's tilt_corrbook row, weighted by probs_. A frame
// that fits no codeword is replaced by the first row of cdcnMean.
void CDCN2::mmse_norm_fast(const float* in, float* out, int T, int outDim) {
  const int D = workDim();
  double* acc = acc_.get();
  const float* clean0 = cdcnMean.get();
  for (int t = 0; t < T; ++t) {
    const float* z = in + static_cast<int64_t>(t) * D;
    float* o = out + static_cast<int64_t>(t) * outDim;
    const double total = Probabilities(z);
    if (!(total >= kNoFit)) {
      for (int j = 0; j < outDim; ++j) o[j] = clean0[j];
      if (outDim < D) o[outDim - 1] = clean0[D - 1];
      continue;
    }
    std::fill(acc, acc + D, 0.0);
    for (int k = 0; k < bookSize; ++k) {
      const double p = probs_[k];
      if (p == 0) continue;
      const float* q = tilt_corrbook.get() + Row(k);
      for (int j = 0; j < D; ++j) acc[j] += p * (z[j] - q[j]);
    }
    for (int j = 0; j < outDim; ++j) o[j] = static_cast<float>(acc[j] / total);
    // The last slot must carry c0 even when coefficients are cut: with D 13 and outDim 12, slot 11
    // takes coefficient 12 and coefficient 11 is lost.
    if (outDim < D) o[outDim - 1] = static_cast<float>(acc[D - 1] / total);
  }
}

int CDCN2::bucket(float value, float step) {
  const float q = value / step;
  // Catches the NaN of 0 / 0, which arises when all values are equal and step is 0.
  if (!(q >= 0)) return 0;
  // The largest value divides to about 1000, one past the end, and belongs in the last bucket.
  // Checking before the cast also keeps the conversion to int in range.
  if (q >= static_cast<float>(kBuckets)) return kBuckets - 1;
  return static_cast<int>(q);
}

// Finds the value below which about the fraction p of the values lie, by summing a histogram.
// Needs T of at least 1. For 0, 100, 200 and 1000 with p 0.5, step is 1, the sum first exceeds p
// in bucket 200, and the result is 199.
float CDCN2::percentile_of(float p, const float* values, int T) const {
  float lo = values[0];
  float hi = values[0];
  for (int t = 1; t < T; ++t) {
    lo = std::fmin(lo, values[t]);
    hi = std::fmax(hi, values[t]);
  }
  const float step = (hi - lo) * 0.001f;
  int histogram[kBuckets] = {};
  int counted = 0;
  for (int t = 0; t < T; ++t) {
    const float v = values[t];
    // False for NaN, which fmin and fmax also pass over, so NaN values stay out of both range and
    // count.
    if (lo <= v && v <= hi) {
      ++histogram[bucket(v - lo, step)];
      ++counted;
    }
  }
  if (counted == 0) {
    LogMessage(KDZAE0154W, "CDCN2::percentile_of",
               "Failed to build c0 histogram with %d samples limited (%f to %f)", T,
               static_cast<double>(lo), static_cast<double>(hi));
    return lo + static_cast<float>(kBuckets - 1) * step;
  }
  double sum = 0;
  int k = 0;
  for (; k < kBuckets; ++k) {
    sum += static_cast<double>(histogram[k]) / counted;
    if (sum > p) break;
  }
  return lo + static_cast<float>(std::max(k - 1, 0)) * step;
}

// Stops once the distortion hardly falls any more, with a limit that loosens as passes go by: for
// M 10 it is 0.9981 at iteration 1 and 0.9909 at iteration 9. A NaN ratio compares false, so then
// the cap on iterations ends the loop.
int CDCN2::converged(float ratio, int iteration) const {
  if (iteration == 0) return 0;
  const int M = maxEMIterations;
  if (iteration >= M) return 1;
  const double limit = 0.99 + 0.009 * static_cast<double>(M - iteration) / M;
  return ratio > limit ? 1 : 0;
}

// Expects frames already divided by cepScale, with c0 as the last of workDim() values. Callers run
// correction2() afterwards, because the loop ends on an EM pass.
float CDCN2::envParmEst(const float* frames, int T) {
  Morvind::Sequence(Trace, 3, "CDCN2 envParmEst");
  passes_ = 0;
  // Without a second codeword there is no tilt to weigh and the noise
  // codeword takes every frame: the estimate stays as it is.
  if (T < 1 || bookSize < 2) return 0;
  const int D = workDim();
  for (int j = 0; j < D; ++j) tilt[j] = 0;

  if (T > c0_reserved_) {
    c0_.reset(new (std::nothrow) float[static_cast<std::size_t>(T)]);
    c0_reserved_ = c0_ ? T : 0;
    if (!c0_) {
      LogMessage(KDZAE0001W, "CDCN2::envParmEst", "Failed to allocate storage for '%s'.", "c0");
      return 0;
    }
  }
  float* c0 = c0_.get();
  for (int t = 0; t < T; ++t) c0[t] = frames[static_cast<int64_t>(t) * D + D - 1];
  const float threshold = percentile_of(percentile, c0, T) + speechThreshold;
  double* sum = acc_.get();
  std::fill(sum, sum + D, 0.0);
  int below = 0;
  for (int t = 0; t < T; ++t) {
    if (!(c0[t] < threshold)) continue;
    const float* z = frames + static_cast<int64_t>(t) * D;
    for (int j = 0; j < D; ++j) sum[j] += z[j];
    ++below;
  }
  // No frame below the threshold leaves the noise estimate as it was.
  if (below > 0)
    for (int j = 0; j < D; ++j) noise[j] = static_cast<float>(sum[j] / below);

  int iteration = -1;
  // Never decides anything, since converged() always lets iteration 0 pass.
  float previous = 100.0f;
  float distortion = 0;
  for (;;) {
    correction2();
    distortion = EM_1iter_fast(frames, T);
    ++passes_;
    ++iteration;
    if (converged(distortion / previous, iteration)) break;
    previous = distortion;
  }
  return distortion;
}

int CDCN2::compute(float* in, float* out, int T) {
  if (dim_ == 0 || T < 0) return -1;
  if (T == 0) return 0;
  const int D = dim_;
  const int work = workDim();
  const int outWork = pitch_ ? out_dim_ - 1 : out_dim_;
  const bool estimate = freezeEM == 0;
  if (pitch_ && !Reserve(T)) {
    LogMessage(KDZAE0001W, "CDCN2::compute", "Failed to allocate storage for '%s'.", "frames");
    return -1;
  }
  float* frames = in;
  // Pitch sits between the cepstra and c0 and must not enter the distances. With D 14, values 0 to
  // 11 are copied, c0 moves from 13 to 12, and pitch is set aside. Without pitch the caller's own
  // buffer is rescaled.
  if (pitch_) {
    frames = frames_.get();
    for (int t = 0; t < T; ++t) {
      const float* src = in + static_cast<int64_t>(t) * D;
      float* dst = frames + static_cast<int64_t>(t) * work;
      std::memcpy(dst, src, sizeof(float) * static_cast<std::size_t>(D - 2));
      dst[D - 2] = src[D - 1];
      pitch_values_[t] = src[D - 2];
    }
  }
  const int64_t inValues = static_cast<int64_t>(T) * work;
  cep_rescale(frames, inValues, 1.0f / cepScale);
  if (estimate) {
    envParmEst(frames, T);
    correction2();
  }
  mmse_norm_fast(frames, out, T, outWork);
  cep_rescale(out, static_cast<int64_t>(T) * outWork, cepScale);
  if (!pitch_) return 0;

  if (out_dim_ < D) {
    LogMessage(KDZAE0174W, "CDCN2::compute",
               "Output dimension %d should be greater than or equal to %d", outWork, work);
    return -1;
  }
  // Last frame first: each frame moves up by its index, so nothing is
  // overwritten before it is moved.
  const int Dout = out_dim_;
  for (int t = T - 1; t >= 0; --t) {
    const float* src = out + static_cast<int64_t>(t) * outWork;
    float* dst = out + static_cast<int64_t>(t) * Dout;
    // Read before the move, which can overwrite this slot: in frame 1 the destination starts one
    // float further on.
    const float c0 = src[outWork - 1];
    std::memmove(dst, src, sizeof(float) * static_cast<std::size_t>(Dout - 2));
    dst[Dout - 2] = pitch_values_[t];
    dst[Dout - 1] = c0;
  }
  return 0;
}

// With T 0 the estimate is left alone and the current vectors are written. The file holds noise,
// then tilt, each as a count and its floats, the layout ParseEnvironment() reads.
int CDCN2::static_nq_estimate(const float* in, int T, const char* path) {
  Morvind::Sequence(Trace, 3, "CDCN2 static_nq_estimate");
  const char* routine = "CDCN2::static_nq_estimate";
  if (dim_ == 0 || T < 0) return -1;
  const char* target = path ? path : "";
  const int D = dim_;
  const int work = workDim();
  if (!Reserve(std::max(T, 1))) {
    LogMessage(KDZAE0001W, routine, "Failed to allocate storage for '%s'.", "frames");
    return -1;
  }
  // A copy, so that the caller's frames keep their units.
  float* frames = frames_.get();
  for (int t = 0; t < T; ++t) {
    const float* src = in + static_cast<int64_t>(t) * D;
    float* dst = frames + static_cast<int64_t>(t) * work;
    if (pitch_) {
      std::memcpy(dst, src, sizeof(float) * static_cast<std::size_t>(D - 2));
      dst[D - 2] = src[D - 1];
    } else {
      std::memcpy(dst, src, sizeof(float) * static_cast<std::size_t>(D));
    }
  }
  cep_rescale(frames, static_cast<int64_t>(T) * work, 1.0f / cepScale);
  envParmEst(frames, T);
  correction2();

  auto record = [work](const float* v) {
    std::string bytes(4 + 4 * static_cast<std::size_t>(work), '\0');
    unsigned char* p = reinterpret_cast<unsigned char*>(bytes.data());
    rlabel::StoreLe32(p, static_cast<uint32_t>(work));
    for (int j = 0; j < work; ++j)
      rlabel::StoreLe32(p + 4 + 4 * static_cast<std::size_t>(j), std::bit_cast<uint32_t>(v[j]));
    return bytes;
  };
  // Written beside the target and renamed over it once whole.
  std::string temp = std::string(target) + ".XXXXXX";
  // The temporary name lies in the target's directory, so the rename stays within one file system
  // and replaces the target in one step.
  ScopedFd fd(::mkstemp(temp.data()));
  if (!fd.ok()) {
    LogMessage(KDZAE0153W, routine, "Failed to find CDCN initialization file '%s'. Using defaults.",
               AsFileName(target));
    return -1;
  }
  // Readable as a file made the ordinary way would be.
  (void)::fchmod(fd.get(), 0644);
  auto fail = [&](const char* what) {
    LogMessage(KDZAE0161W, routine, "Failed to write '%s' vector to output file '%s'.", what,
               AsFileName(target));
    fd.Close();
    ::unlink(temp.c_str());
    return -1;
  };
  const std::string noiseBytes = record(noise.get());
  if (!WriteAll(fd.get(), noiseBytes.data(), noiseBytes.size())) return fail("noise");
  const std::string tiltBytes = record(tilt.get());
  if (!WriteAll(fd.get(), tiltBytes.data(), tiltBytes.size())) return fail("tilt");
  // Data must reach the disk before the rename, or a crash could leave the target name on an
  // incomplete file. Close is checked because a write error may surface only there.
  if (::fsync(fd.get()) != 0 || !fd.Close()) return fail("tilt");
  if (::rename(temp.c_str(), target) != 0) {
    ::unlink(temp.c_str());
    LogMessage(KDZAE0153W, routine, "Failed to find CDCN initialization file '%s'. Using defaults.",
               AsFileName(target));
    return -1;
  }
  return 0;
}
