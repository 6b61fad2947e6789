/*
 * Classifies each feature frame as speech or silence by comparing two Gaussian mixtures, and
 * smooths the decisions over a ring to detect changes of state. init loads the model with the
 * sizes from ReadSettings, and Prepare converts it for score. process then takes a frame through
 * lik and compute and changes current_state only when frame and window agree. Without a model a
 * frame counts as speech.
 */
#include "frontend/sildet.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <numbers>

#include "foundation/fd_io.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "foundation/resolve.h"
#include "foundation/stored_file.h"
#include "frontend/le_bytes.h"

namespace {

// A model larger than this many floats is refused before its size is even
// compared with the file's.
constexpr int64_t kMostModelFloats = int64_t{1} << 36;

}  // namespace

void Sildet::ReadSettings(Resolve& resolve) {
  struct Key {
    const char* key;
    int32_t Sildet::*field;
    int def;
  };
  static constexpr Key kKeys[] = {
      {"SigPro_SilDet_ngaussians", &Sildet::n_gaussians, 4},
      {"SigPro_SilDet_ndim", &Sildet::n_dim, 39},
      {"SigPro_SilDet_prior_in_ll_score", &Sildet::use_priors, 0},
      {"SigPro_SilDet_desicionbuffersize", &Sildet::window_length, 30},
      {"SigPro_SilDet_silcountceil", &Sildet::silence_ceiling, 10},
      {"SigPro_SilDet_speechcountfloor", &Sildet::speech_floor, 20},
      {"SigPro_SilDet_speechprefix", &Sildet::speech_prefix, 30},
  };
  for (const Key& k : kKeys) {
    int value = k.def;
    // Zero and negative values are within this range; init refuses them for the two model sizes
    // and the window.
    resolve.Parameter(k.key, value, k.def, -INT_MAX, INT_MAX);
    this->*k.field = value;
  }
}

// The old model goes first, so a failed load leaves none. New buffers stay local until each check
// has passed.
int Sildet::init(const char* path) {
  Morvind::Sequence(Trace, 3, "Sildet init");
  model_.reset();
  decision_ring_.reset();
  gaussians_ = dim_ = ring_size_ = 0;

  const char* name = path ? path : "";
  // Without a usable model the front end works as if none had been found.
  char why[160];
  // Prepare needs the dimensions set beforehand, so a refusal has to clear them again.
  auto refuse = [&]() {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", "Sildet::init: Error!", why);
    LogMessage(KDZAE0088W, "Sildet::init", "Failed to read file '%s'.", AsFileName(name));
    gaussians_ = dim_ = 0;
    loaded = 0;
    return kNoModel;
  };

  ScopedFd fd(OpenStoredFile(name, O_RDONLY, StoredLinks::kFollow));
  struct stat st;
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    LogMessage(KDZAE0004W, "Sildet::init", "Failed to open file '%s'.", AsFileName(name));
    loaded = 0;
    return kNoModel;
  }
  if (n_gaussians < 1 || n_dim < 1 || window_length < 1) {
    std::snprintf(why, sizeof why, "Unusable settings: %d Gaussians of dimension %d, window %d",
                  n_gaussians, n_dim, window_length);
    return refuse();
  }
  // Floats per Gaussian: with the defaults 2 * 39 + 1 = 79, so two mixtures of 4 take 632 floats
  // or 2528 bytes.
  const int64_t row = 2 * int64_t{n_dim} + 1;
  // Dividing the limit avoids an overflowing product; -1 marks a model above it.
  const int64_t expected_bytes =
      n_gaussians > kMostModelFloats / (2 * row) ? -1 : 2 * int64_t{n_gaussians} * row * 4;
  if (expected_bytes < 0 || static_cast<int64_t>(st.st_size) != expected_bytes) {
    std::snprintf(why, sizeof why, "Model file of %lld bytes, %lld expected",
                  static_cast<long long>(st.st_size), static_cast<long long>(expected_bytes));
    return refuse();
  }

  const std::size_t floats = static_cast<std::size_t>(expected_bytes / 4);
  std::unique_ptr<float[]> model(new (std::nothrow) float[floats]);
  std::unique_ptr<int32_t[]> ring(new (std::nothrow)
                                      int32_t[static_cast<std::size_t>(window_length)]);
  if (!model || !ring) {
    std::snprintf(why, sizeof why, "No memory for a model of %lld bytes",
                  static_cast<long long>(expected_bytes));
    return refuse();
  }
  unsigned char beyond = 0;
  // The file can change after fstat, so the read must be complete and find no further byte.
  const long long got = ReadFull(fd.get(), model.get(), static_cast<std::size_t>(expected_bytes));
  if (got != expected_bytes || ReadFull(fd.get(), &beyond, 1) != 0) {
    std::snprintf(why, sizeof why, "Read %lld of %lld bytes", got,
                  static_cast<long long>(expected_bytes));
    return refuse();
  }
  // The file's little-endian floats, decoded in place.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(model.get());
  for (std::size_t i = 0; i < floats; ++i) model[i] = le_bytes::LoadF32(bytes + 4 * i);

  gaussians_ = n_gaussians;
  dim_ = n_dim;
  // File and memory share one layout per mixture: means, variances, then
  // the weights, which become the constants.
  const std::size_t mixture = static_cast<std::size_t>(gaussians_) * static_cast<std::size_t>(row);
  const std::size_t weights = mixture - static_cast<std::size_t>(gaussians_);
  // Speech comes first and silence second, as lik expects.
  if (!Prepare(model.get(), model.get() + weights) ||
      !Prepare(model.get() + mixture, model.get() + mixture + weights)) {
    std::snprintf(why, sizeof why, "%s", "Model holds an unusable mean, variance or weight");
    return refuse();
  }
  model_ = std::move(model);
  decision_ring_ = std::move(ring);
  ring_size_ = window_length;
  reset(0);
  return kLoaded;
}

// Rewrites a mixture in place, so it may run only once per load: variances become inverses, and
// each weight becomes -d * ln(2 pi) minus the summed ln(variance), plus 2 * ln(weight share) with
// use_priors. With d = 1, variance 1 and no priors that is about -1.838.
bool Sildet::Prepare(float* mixture, float* weights) const {
  const int m = gaussians_;
  const int d = dim_;
  double weight_sum = 0;
  if (use_priors) {
    for (int i = 0; i < m; ++i) {
      if (!std::isfinite(weights[i]) || weights[i] < 0) return false;
      weight_sum += weights[i];
    }
    // Weights need not sum to 1: 1 and 3 act as 0.25 and 0.75. A single zero is allowed and gives
    // minus infinity, so that Gaussian never wins.
    if (!(weight_sum > 0) || !std::isfinite(weight_sum)) return false;
  }
  float* means = mixture;
  float* variances = mixture + static_cast<std::size_t>(m) * d;
  for (int i = 0; i < m; ++i) {
    double constant = -d * std::log(2 * std::numbers::pi);
    for (int k = 0; k < d; ++k) {
      const std::size_t at = static_cast<std::size_t>(i) * d + k;
      const float v = variances[at];
      if (!std::isfinite(means[at]) || !std::isfinite(v) || !(v > 0)) return false;
      const float inverse = 1.0f / v;
      // A tiny positive variance can have an inverse beyond float range.
      if (!std::isfinite(inverse)) return false;
      constant -= std::log(static_cast<double>(v));
      variances[at] = inverse;
    }
    if (use_priors) constant += 2 * std::log(weights[i] / weight_sum);
    // The constant takes the weight's place.
    weights[i] = static_cast<float>(constant);
  }
  return true;
}

// Starts in the speaking state. The old ring contents and speech_count may stay, because compute
// overwrites and recounts them while filling.
void Sildet::reset(int frames) {
  holdoff = frames > 0 ? frames : 0;
  filling = 1;
  ring_index = 0;
  current_state = 1;
  went_silent = 0;
  went_speaking = 0;
}

// Yields twice the log density of a diagonal Gaussian; the factor is harmless because scores are
// only compared with each other.
float Sildet::score(const float* features, const float* mean, const float* inverse_variance,
                    float constant) const {
  const int d = dim_;
  float sum = 0;
  auto add = [&](int from, int to) {
    for (int k = from; k < to; ++k) {
      const float diff = features[k] - mean[k];
      sum += diff * diff * inverse_variance[k];
    }
  };
  if (!ignore_energy_features) {
    add(0, d);
  } else {
    // Ascending positions; those below 0 (tiny dimensions) do not exist.
    const int skip[3] = {d / 3 - 2, 2 * d / 3 - 2, d - 2};
    int from = 0;
    for (int s : skip) {
      if (s < from) continue;
      add(from, s);
      from = s + 1;
    }
    add(from, d);
  }
  return constant - sum;
}

float Sildet::Best(const float* features, const float* mixture) const {
  const std::size_t block = static_cast<std::size_t>(gaussians_) * dim_;
  const float* means = mixture;
  const float* inverse = mixture + block;
  const float* constants = mixture + 2 * block;
  float best = -INFINITY;
  for (int i = 0; i < gaussians_; ++i) {
    const std::size_t at = static_cast<std::size_t>(i) * dim_;
    const float s = score(features, means + at, inverse + at, constants[i]);
    if (s > best) best = s;
  }
  return best;
}

int Sildet::lik(const float* features) const {
  if (!model_) return 1;
  const std::size_t mixture = static_cast<std::size_t>(gaussians_) * (2 * dim_ + 1);
  const float speech = Best(features, model_.get());
  const float silence = Best(features, model_.get() + mixture);
  // A tie counts as speech, including when NaN scores leave both sides at minus infinity.
  return speech >= silence ? 1 : 0;
}

// Counts the speech decisions in the last ring_size_ frames. The 1 returned before the ring is
// full is no count, and process ignores it.
int Sildet::compute(int decision) {
  if (!decision_ring_) return 1;
  decision = decision ? 1 : 0;
  if (filling) {
    decision_ring_[ring_index++] = decision;
    if (ring_index < ring_size_) return 1;
    filling = 0;
    ring_index = 0;
    speech_count = 0;
    for (int i = 0; i < ring_size_; ++i) speech_count += decision_ring_[i];
    return speech_count;
  }
  const int32_t oldest = decision_ring_[ring_index];
  decision_ring_[ring_index] = decision;
  if (++ring_index == ring_size_) ring_index = 0;
  // Replacing an old 1 with a new 0 takes a count of 12 to 11 without a rescan.
  speech_count += decision - oldest;
  return speech_count;
}

int Sildet::process(const float* features, int report) {
  if (!model_) return 1;
  const int decision = lik(features);
  const int count = compute(decision);
  // The ring also fills during the holdoff. After reset(5) the fifth frame is the first that the
  // holdoff lets through.
  if (holdoff > 0) --holdoff;
  if (filling || holdoff > 0) return decision;
  went_silent = 0;
  went_speaking = 0;
  // The window has already advanced, so a change passed over here can still be found on a later
  // frame.
  if (report == 0) return decision;
  // With the defaults, silence needs fewer than 10 speech frames in 30 and speech at least 20.
  // Counts from 10 to 19 keep the state, which prevents flicker.
  if (decision == 0 && count < silence_ceiling && current_state == 1) {
    went_silent = 1;
    current_state = 0;
  } else if (decision == 1 && count >= speech_floor && current_state != 1) {
    current_state = 1;
    went_speaking = 1;
  }
  KEL_TRACE(Logfile::SIG, 3, "Sildet:: spchcnt=%d, currstat=%d, sp_2_sil=%d, sil_2_sp=%d\n", count,
            current_state, went_silent, went_speaking);
  LoggerP->Flush();
  return decision;
}
