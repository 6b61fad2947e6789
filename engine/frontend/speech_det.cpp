/*
 * Turns the labeler's candidate scores and SilDet3's energy observations into speech or silence
 * decisions, four frames at a time. Scores arrive through the sink, become evidence rows per class
 * and wait in a ring until findSpeech takes them, joins them with the observations, projects the
 * result and runs Decide on each frame in order. Decide keeps its state from frame to frame:
 * smoothed costs and a run of evidence against the current decision. Costs are negated
 * log-likelihoods, so the smaller one wins. Buffers are sized from the loaded models and settings,
 * so init_Storage must follow init_speechDetection.
 */
#include "frontend/speech_det.h"

#include <algorithm>
#include <cmath>

#include "foundation/morvind.h"
#include "frontend/rlabel_speech_sink.h"
#include "frontend/sil_det3.h"
#include "frontend/speech_det_debug.h"

// The labeler's side of the hand-off.
class SpeechDet::Sink : public LabelerSpeechSink {
 public:
  explicit Sink(SpeechDet* owner) : owner_(owner) {}
  bool Active() const override { return owner_->active != 0; }
  void Calculate_SpSilProbs_LogAdd(const float* scores, const int32_t* ids, const int32_t* counts,
                                   const float* floors, const float* best) override {
    owner_->Calculate_SpSilProbs_LogAdd(scores, ids, counts, floors, best);
  }

 private:
  // Not owned: the detector holds the sink, so this pointer stays valid as long as the sink does.
  SpeechDet* owner_;
};

SpeechDet::SpeechDet() : sink_(std::make_unique<Sink>(this)) {}

// Defined here because unique_ptr can only delete Sink and DebugFile where both are complete
// types.
SpeechDet::~SpeechDet() = default;

LabelerSpeechSink* SpeechDet::sink() const { return sink_.get(); }

int SpeechDet::init_Storage(int ringSlots, int silSlots, SilDet3* silDet) {
  Morvind::Sequence(Morvind::Trace, 3, "SpeechDet init_Storage");
  silDet_ = silDet;
  int result = 0;
  // A refusal by silDet does not stop the set-up; the detector's own buffers are still made and -1
  // is returned at the end.
  if (silDet_ != nullptr &&
      silDet_->init_sd3Storage(ringSlots, silSlots, SilDet3::kRowWidth) != 0)
    result = -1;
  const std::size_t lab = static_cast<std::size_t>(labDim());
  // At least four rows, because findSpeech reads four rows from the start of the ring in one go.
  ringSlots_ = std::max(ringSlots, kFrames);
  labRing_.assign(static_cast<std::size_t>(ringSlots_) * lab, 0.0f);
  ringWrite_ = 0;
  classRecords_.assign(kFrames * lab, 0.0f);
  classSums_.assign(static_cast<std::size_t>(numClasses_), 0.0);
  classCounts_.assign(static_cast<std::size_t>(numClasses_), 0);
  combined_.assign(static_cast<std::size_t>(kObservations) + lab, 0.0f);
  projected_.assign(static_cast<std::size_t>(kFrames) * static_cast<std::size_t>(pcaRows_), 0.0f);
  const std::size_t w = static_cast<std::size_t>(std::max(settings_.windowLength, 1));
  windows_[0].assign(w, 0.0f);
  windows_[1].assign(w, 0.0f);
  lookup_.init();
  return result;
}

void SpeechDet::Calculate_SpSilProbs_LogAdd(const float* scores, const int32_t* ids,
                                            const int32_t* counts, const float* floors,
                                            const float* /*best*/) {
  const int K = numClasses_;
  const int row = labeler_.rowLength;
  const int lab = labDim();
  if (K == 0 || classRecords_.empty()) return;
  for (int t = 0; t < kFrames; ++t) {
    std::fill(classSums_.begin(), classSums_.end(), kNoScore);
    std::fill(classCounts_.begin(), classCounts_.end(), 0);
    const int n = std::clamp(counts[t], 0, row);
    const float* s = scores + static_cast<std::ptrdiff_t>(t) * row;
    const int32_t* id = ids + static_cast<std::ptrdiff_t>(t) * row;
    // In candidate order, as the labeler ranked them.
    for (int i = 0; i < n; ++i) {
      // Candidates outside the prototype range would index past the class map; they are dropped
      // and count neither for a class nor in total.
      if (id[i] < 0 || id[i] >= labeler_.numProts) continue;
      const int k = prot2class_[id[i]];
      classSums_[static_cast<std::size_t>(k)] =
          lookup_.logadd(0.2 * static_cast<double>(s[i]), classSums_[static_cast<std::size_t>(k)]);
      ++classCounts_[static_cast<std::size_t>(k)];
    }
    int total = 0;
    double all = kNoScore;
    for (int k = 0; k < K; ++k) {
      total += classCounts_[static_cast<std::size_t>(k)];
      // The sum is narrowed to float first, the same value sk takes below, so both sides of the
      // later subtraction carry the same rounding.
      if (classCounts_[static_cast<std::size_t>(k)] > 0)
        all = lookup_.logadd(all, static_cast<double>(
                                      static_cast<float>(classSums_[static_cast<std::size_t>(k)])));
    }
    const float floor = floors[t];
    float* record = &classRecords_[static_cast<std::size_t>(t) * static_cast<std::size_t>(lab)];
    for (int k = 0; k < K; ++k) {
      const int nk = classCounts_[static_cast<std::size_t>(k)];
      const float sk = static_cast<float>(classSums_[static_cast<std::size_t>(k)]);
      const float allf = static_cast<float>(all);
      // A class with candidates gets its share relative to all classes; one without gets the
      // scaled floor instead. With floor -20 and all -1, an empty class gets -4 + 1 = -3.
      float v = (nk > 0 ? sk : 0.2f * floor) - allf;
      if (v <= 3 * floor) v = 0.2f * floor - allf;
      // Adding 1 to each of the K classes keeps the logarithm finite for an empty class: 3 of 10
      // candidates with K = 3 give log(4/13), about -1.18.
      const float count = settings_.normalizeNProts != 0
                              ? std::log(static_cast<float>(nk + 1) / static_cast<float>(total + K))
                              : static_cast<float>(nk);
      record[3 * k] = count;
      record[3 * k + 1] = v;
      record[3 * k + 2] = 0.0f;
    }
  }
  storeLAB_Observations(classRecords_.data());
}

void SpeechDet::storeLAB_Observations(const float* rows) {
  const std::size_t lab = static_cast<std::size_t>(labDim());
  for (int t = 0; t < kFrames; ++t) {
    if (ringWrite_ >= ringSlots_) ringWrite_ = 0;
    std::copy(rows + t * lab, rows + (t + 1) * lab,
              labRing_.begin() + static_cast<std::ptrdiff_t>(ringWrite_ * lab));
    ++ringWrite_;
  }
}

const int32_t* SpeechDet::findSpeech(const float* obs, const float* lab) {
  decidedFrame = frameNum;
  if (labRing_.empty() || pcaRows_ == 0) return nullptr;
  if (obs == nullptr || lab == nullptr) {
    if (ringWrite_ == 0) return nullptr;
    // Taking the rows rewinds the ring, so the labeler's next four land at the start, where lab
    // points.
    ringWrite_ = 0;
    // After a restart the clock runs behind skipUntil; these rows are used up to move it on by
    // four, but no decision is made.
    if (frameNum < skipUntil) {
      frameNum += kFrames;
      return nullptr;
    }
    if (silDet_ != nullptr) {
      const int n = silDet_->getSD3_Observations(obsBuffer_, kFrames);
      // A short delivery is padded with its last row: with n = 2, rows 2 and 3 become copies of
      // row 1.
      if (n > 0 && n < kFrames)
        for (int r = n; r < kFrames; ++r)
          std::copy(obsBuffer_ + (n - 1) * kObservations, obsBuffer_ + n * kObservations,
                    obsBuffer_ + r * kObservations);
    }
    obs = obsBuffer_;
    lab = labRing_.data();
  }
  const int L = labDim();
  const int R = pcaRows_;
  const int D = pcaCols_;
  for (int f = 0; f < kFrames; ++f) {
    float* x = combined_.data();
    std::copy(obs + f * kObservations, obs + (f + 1) * kObservations, x);
    std::copy(lab + f * L, lab + (f + 1) * L, x + kObservations);
    // The third evidence float of class 0 carries the ninth observation.
    x[kObservations + 2] = x[kObservations - 1];
    float* out = &projected_[static_cast<std::size_t>(f) * static_cast<std::size_t>(R)];
    for (int r = 0; r < R; ++r) {
      const float* p = &pca_[static_cast<std::size_t>(r) * static_cast<std::size_t>(D)];
      float sum = 0;
      for (int j = 0; j < D; ++j) sum += p[j] * x[j];
      out[r] = sum;
    }
  }
  for (int f = 0; f < kFrames; ++f) Decide(f);
  // While a run is open, this is the frame to which a change from that run would be dated. With
  // frameNum 104, a run of 3 and a window of 10 it is 104 - 3 - 5 = 96.
  decidedFrame = std::max(0, frameNum - runLength - settings_.windowLength / 2);
  return decisions;
}

void SpeechDet::Decide(int f) {
  const int G = numModels();
  const float* x = &projected_[static_cast<std::size_t>(f) * static_cast<std::size_t>(pcaRows_)];
  for (int i = 0; i < G; ++i) {
    const float cost = static_cast<float>(-getLikelihood(x, gmm_[static_cast<std::size_t>(i)]));
    // Reduces the models to two costs, non-speech in costs_[0] and speech in costs_[1]. With more
    // than two models the last one is speech; the middle ones compete for the lowest non-speech
    // cost if useAllSilenceClasses is 1, and otherwise are overwritten by the last.
    if (G <= 2) {
      costs_[i] = cost;
    } else if (i == 0) {
      costs_[0] = cost;
    } else if (i < numClasses_ - 1 && settings_.useAllSilenceClasses == 1) {
      if (cost < costs_[0]) costs_[0] = cost;
    } else {
      costs_[1] = cost;
    }
    if (fsmFile_) DebugModelLine(i, cost);
  }
  const int W = settings_.windowLength;
  if (W > 1) {
    const int j = framesSeen;
    // Only slots filled since the restart are averaged, so old window contents need no clearing
    // once framesSeen is back at 0.
    const int used = std::min(j + 1, W);
    for (int c = 0; c < 2; ++c) {
      std::vector<float>& window = windows_[c];
      window[static_cast<std::size_t>(j % W)] = costs_[c];
      float sum = 0;
      for (int i = 0; i < used; ++i) sum += window[static_cast<std::size_t>(i)];
      costs_[c] = sum / static_cast<float>(used);
    }
  }
  const float X = costs_[0];
  const float S = costs_[1];
  const int run = runLength;
  const int min_time = settings_.minDecisionTime;
  const int max_time = settings_.maxDecisionTime;
  // runLength is -1 when no run is open, which fails these tests for positive times and also keeps
  // the division by run away from it.
  const bool long_run = (max_time > 0 && run >= max_time) || (max_time == 0 && run == smoothFrames_);
  const bool short_run = min_time > 0 && run >= min_time;
  float rate = 0;
  if (long_run || short_run) {
    // Mean cost advantage per frame. Sums of 40 for speech and 55 for silence over 5 frames give
    // 3, which sets speech only if the threshold is below 3.
    rate = std::fabs(speechSum - silenceSum) / static_cast<float>(run);
    if (silenceSum >= speechSum && rate > activeThreshold_) decision = 1;
    if (silenceSum < speechSum && rate > activeThreshold_) decision = 0;
    if (long_run) {
      runLength = -1;
      speechSum = silenceSum = 0;
    }
  }
  const bool changed = decision != reported;
  if (changed) {
    if (short_run) {
      runLength = -1;
      speechSum = silenceSum = 0;
    }
    // Dates the change back over the run and half the smoothing window: at frame 100 with a run of
    // 5 and a window of 10, to frame 90.
    changeFrame = std::max(0, frameNum - (W / 2 + run));
    if (decision == 1 && speechStart == -1) speechStart = changeFrame;
    reported = decision;
  }
  if (traceFile_) DebugFrameLines(changed, rate);
  favoursSpeech = S < X ? 1 : 0;
  // A run opens only when a frame disagrees with the current decision. That frame is added at
  // once, so the run has length 1 afterwards.
  if (runLength == -1 && favoursSpeech != decision) runLength = 0;
  if (runLength >= 0) {
    speechSum += S;
    silenceSum += X;
    ++runLength;
    // The run is dropped as soon as its summed costs no longer favour a change; a tie drops it
    // too.
    const bool over = decision == 0 ? speechSum >= silenceSum : speechSum <= silenceSum;
    if (over) {
      runLength = -1;
      speechSum = silenceSum = 0;
    }
  }
  decisions[f] = decision;
  ++frameNum;
  ++framesSeen;
}

double SpeechDet::getLikelihood(const float* x, const mix_gauss_model& model) {
  const int dim = model.dim;
  double top = kNoScore;
  for (int m = 0; m < model.numMix; ++m) {
    const float* mean = &model.means[static_cast<std::size_t>(m) * static_cast<std::size_t>(dim)];
    const float* var = &model.vars[static_cast<std::size_t>(m) * static_cast<std::size_t>(dim)];
    double sum = 0;
    for (int d = 0; d < dim; ++d) {
      const double diff = static_cast<double>(x[d]) - mean[d];
      sum += diff * diff / var[d];
    }
    // The largest exponent is taken out before exp, or very negative scores would all underflow to
    // 0. Scores of -1000 and -1001 give -1000 + log(1 + 0.368), about -999.69.
    const double g = model.bias[static_cast<std::size_t>(m)] - 0.5 * sum;
    componentScores_[static_cast<std::size_t>(m)] = g;
    if (g > top) top = g;
  }
  double total = 0;
  for (int m = 0; m < model.numMix; ++m)
    total += std::exp(componentScores_[static_cast<std::size_t>(m)] - top);
  return top + std::log(total);
}

float SpeechDet::gauss(const float* x, const float* mean, const float* var, int n) {
  float sum = 0;
  for (int i = 0; i < n; ++i) {
    const float d = x[i] - mean[i];
    sum += d * d / var[i];
  }
  return -0.5f * sum;
}

void SpeechDet::PromptPlaying(int playing) {
  activeThreshold_ =
      playing == 1 ? settings_.playDecisionThreshold : settings_.minDecisionThreshold;
}

// Mode 1 starts an utterance: silence, no speech yet, the clock at 0, the
// energy storage reset. Mode 3 restarts after cell normalisation: the
// decision stays, the clock restarts from the frames passed meanwhile, and
// rows are dropped until the clock is back where it stood.
void SpeechDet::initialize_cell(int mode) {
  runLength = -1;
  speechSum = silenceSum = 0;
  framesSeen = 0;
  ringWrite_ = 0;
  if (mode == 3) {
    // Must be saved before frameNum is set back below. With frameNum 120 and passedFrames 20,
    // findSpeech then drops 25 blocks of four.
    skipUntil = frameNum;
  } else {
    if (silDet_ != nullptr) silDet_->reset_sd3Storage(mode);
    favoursSpeech = reported = decision = 0;
    skipUntil = -1;
  }
  if (mode == 1) {
    speechStart = -1;
    frameNum = 0;
    startPending = 0;
  } else {
    // Any value but -1 keeps Decide from dating a speech start after a restart.
    speechStart = -2;
    frameNum = passedFrames;
  }
  passedFrames = 0;
  if (settings_.fsmOutput != 0 && fsmOpen == 0) {
    fsmOpen = 1;
    // Only an utterance start takes a new number, so files from a restart share the number of
    // their utterance.
    if (speechStart == -1) ++fsmCount;
    OpenDebugFiles();
  }
}
