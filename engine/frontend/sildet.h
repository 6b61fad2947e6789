#pragma once

#include <cstdint>
#include <memory>

#include "foundation/morvind.h"

class Resolve;

// The front end's model-based silence detector. Each feature vector is
// speech when the best Gaussian of the speech mixture scores at least as
// high as the best Gaussian of the silence mixture; the decisions of the
// last frames are counted in a window, and transitions between speech and
// silence are reported with hysteresis.
//
// The front end fills the settings (ReadSettings, or by hand), loads the
// model with init, resets the detector at each utterance start and after
// each reported end of speech, and hands it one feature vector per frame.
// After process it reads went_silent, went_speaking and current_state.
class Sildet : public Morvind {
 public:
  // init results.
  static constexpr int kNoModel = 0;
  static constexpr int kLoaded = 1;

  // File tag of the model in the acoustic model's "Parameters".
  static constexpr const char* kModelTag = "SigPro_SilDet_Model";

  Sildet() = default;
  ~Sildet() override = default;
  Sildet(const Sildet&) = delete;
  Sildet& operator=(const Sildet&) = delete;

  // Sets the integer settings from the current stanza of resolve; an absent
  // key gives its default (4 Gaussians of 39 values, no priors, a window of
  // 30 with thresholds 10 and 20, a speech prefix of 30).
  void ReadSettings(Resolve& resolve);

  // Loads the model file at path for n_gaussians Gaussians of n_dim values
  // (little-endian floats: speech means, variances, weights, then the same
  // for silence; exactly 2 * n_gaussians * (2 * n_dim + 1) of them) and
  // makes the decision window of window_length entries. kLoaded, or kNoModel
  // when the file cannot be opened (KDZAE0004W), has another size or holds
  // unusable values (KDZAE0088W), or the settings are out of range; then
  // loaded is cleared and the detector stays without a model. A later
  // change of the settings does not touch a loaded model.
  int init(const char* path);
  bool HasModel() const { return model_ != nullptr; }
  // Values a feature vector must hold: the loaded model's dimension.
  int Dimension() const { return dim_; }

  // Restarts the window: no transition is reported before the window has
  // filled and holdoff frames (negative: 0) have passed; the state is speech.
  void reset(int holdoff);

  // The frame's decision (1 speech, 0 silence) for features (Dimension()
  // values). Moves the window; with report non-zero, past the fill and the
  // hold-off, updates current_state and the transition flags. Without a
  // model: 1, and nothing moves.
  int process(const float* features, int report);
  // 1 when the best speech Gaussian scores at least as high as the best
  // silence Gaussian (ties are speech), else 0. Needs a model.
  int lik(const float* features) const;
  // constant - sum over d of (x_d - mean_d)^2 * inverse_variance_d over the
  // loaded dimension; with ignore_energy_features the positions D/3 - 2,
  // 2D/3 - 2 and D - 2 are left out.
  float score(const float* features, const float* mean, const float* inverse_variance,
              float constant) const;
  // Enters decision into the window: the count of speech decisions in it,
  // or 1 while the window is still filling. Needs a model.
  int compute(int decision);

  // Window and reported state.
  int32_t filling = 1;
  int32_t ring_index = 0;
  int32_t speech_count = 0;
  int32_t holdoff = 0;
  int32_t went_silent = 0;
  int32_t went_speaking = 0;
  int32_t current_state = 1;
  // Kept by the front end: 1 once it has found and loaded a model.
  int32_t loaded = 0;
  // Non-zero: the three pitch-carrying positions do not count in scores.
  int32_t ignore_energy_features = 0;

  // Settings, filled before init.
  int32_t n_gaussians = 0;        // "SigPro_SilDet_ngaussians"
  int32_t n_dim = 39;             // "SigPro_SilDet_ndim"
  int32_t use_priors = 0;         // "SigPro_SilDet_prior_in_ll_score"
  int32_t window_length = 30;     // "SigPro_SilDet_desicionbuffersize"
  int32_t silence_ceiling = 10;   // "SigPro_SilDet_silcountceil"
  int32_t speech_floor = 20;      // "SigPro_SilDet_speechcountfloor"
  int32_t speech_prefix = 30;     // "SigPro_SilDet_speechprefix", used by the front end

 private:
  // Best score of one mixture (means, inverse variances, constants).
  float Best(const float* features, const float* mixture) const;
  // Turns one mixture's variances and weights into inverse variances and
  // constants in place; false when a value is unusable.
  bool Prepare(float* mixture, float* weights) const;

  // The loaded model: per mixture, means [M][D], inverse variances [M][D],
  // constants [M]; speech first.
  std::unique_ptr<float[]> model_;
  std::unique_ptr<int32_t[]> decision_ring_;
  int32_t gaussians_ = 0;
  int32_t dim_ = 0;
  int32_t ring_size_ = 0;
};
