#include <algorithm>
#include <climits>
#include <cstring>

#include "adapt/matrix_util.h"
#include "adapt/trainer.h"
#include "foundation/logfile.h"
#include "frontend/rlabel.h"

namespace adapt {

std::unique_ptr<FrameRecord> MakeFrameRecord(const float* recognised, const float* raw, int d) {
  auto r = std::make_unique<FrameRecord>();
  const std::size_t n = static_cast<std::size_t>(d);
  r->storage = std::make_unique<float[]>(raw != nullptr ? 2 * n : n);
  r->recognised = r->storage.get();
  std::memcpy(r->recognised, recognised, n * sizeof(float));
  if (raw != nullptr) {
    r->raw = r->recognised + n;
    std::memcpy(r->raw, raw, n * sizeof(float));
  }
  return r;
}

int Trainer::advance_buf() {
  // A new utterance's label times count from its first frame: the ring
  // starts afresh unless labelled frames wait for an update.
  if (cleanPending == 1) {
    if (frameOffset == 0) clean_buf();
    utteranceStart = writingTime;
    cleanPending = 0;
  }
  // Ring times stay in range (a ring carried over for years).
  if (writingTime >= INT32_MAX - kRingSlots) {
    frameOffset = 0;
    clean_buf();
  }
  const int slot = writingTime % kRingSlots;
  if (frameTiming[static_cast<std::size_t>(slot)] != nullptr) {
    frameTiming[static_cast<std::size_t>(slot)].reset();
    KEL_TRACE(Logfile::TRN, 2, "    %-24s %s %d, index %d.\n", "Trainer::advance_buf",
              "Delete frameTiming at writingTime", writingTime, slot);
  }
  writingTime += 1;
  KEL_TRACE(Logfile::TRN, 2, "    %-24s %s %d, %s %d.\n", "Trainer::advance_buf",
            "Advance frameTiming buf at", writingTime, "releaseTime", releaseTime);
  return slot;
}

void Trainer::saveFeatureVector(float* recognised, float* raw) {
  if (frameTiming.empty() || recognised == nullptr || dim <= 0) return;
  const int slot = advance_buf();
  auto record = MakeFrameRecord(recognised, raw, dim);
  frameTiming[static_cast<std::size_t>(slot)] = std::move(record);
  featureCount += 1;
  KEL_TRACE(Logfile::TRN, 2, "    %-24s %s %d.\n", "Trainer::saveFeatureVector",
            "Saved a fv at index", slot);
}

void Trainer::applyMllr(float* x) {
  if (frameTiming.empty() || x == nullptr || dim <= 0 || dim > kMaxAdaptDim) return;
  const std::size_t d = static_cast<std::size_t>(dim);
  if (HeardThroughOtherCluster()) {
    saveFeatureVector(x, x);
    FrameRecord* r = frameTiming[static_cast<std::size_t>((writingTime - 1) % kRingSlots)].get();
    if (r != nullptr) r->otherCluster = true;
    return;
  }
  if (transformActive == 0 || A.size() != d * d) {
    saveFeatureVector(x, x);
    return;
  }
  // y := A^T x + b, stored as recognised beside the raw x, then handed back.
  float y[kMaxAdaptDim];
  std::copy(b.begin(), b.end(), y);
  // Without the library y would be b alone: the frame goes on as it came.
  if (matrixT_vec_gen(dim, dim, 1.0f, A.data(), x, 1.0f, y) != 0) {
    saveFeatureVector(x, x);
    return;
  }
  saveFeatureVector(y, x);
  std::memcpy(x, y, d * sizeof(float));
  KEL_TRACE(Logfile::TRN, 3, "Applied MLLR transformation to a vector.\n");
}

bool Trainer::HeardThroughOtherCluster() {
  if (labeler == nullptr || labeler->numAMClusters() < 2) return false;
  if (labeler->cluster_heard()) lastCluster = labeler->active_cluster();
  return lastCluster >= 0 && lastCluster != labeler->initial_cluster();
}

bool Trainer::LabelerInOtherCluster() const {
  return labeler != nullptr && labeler->numAMClusters() >= 2 &&
         labeler->active_cluster() != labeler->initial_cluster();
}

void Trainer::skipSilence() {
  if (frameTiming.empty()) return;
  HeardThroughOtherCluster();
  const int slot = advance_buf();
  KEL_TRACE(Logfile::TRN, 2, "    %-24s %s %d.\n", "Trainer::skipSilence",
            "Skipped a silence frame at index", slot);
}

void Trainer::clean_buf() {
  // Only ring times below writingTime were written since the ring was
  // last emptied: a short utterance need not walk all kRingSlots slots.
  const std::size_t written =
      std::min(frameTiming.size(), static_cast<std::size_t>(std::max(writingTime, 0)));
  for (std::size_t slot = 0; slot < written; ++slot) frameTiming[slot].reset();
  writingTime = 0;
  releaseTime = -1;
  utteranceStart = 0;
  KEL_TRACE(Logfile::TRN, 1, "    %-24s %s.\n", "Trainer::clean_buf", "Cleaned frameTiming buffer");
}

void Trainer::ReleaseThrough(int t) {
  if (t <= releaseTime) return;
  releaseTime = std::min(t, writingTime - 1);
  KEL_TRACE(Logfile::TRN, 1, "    %-24s %s %d.\n", "Trainer::ReleaseThrough",
            "Released frameTiming buffer through", releaseTime);
}

FrameRecord* Trainer::get_frameTiming(int t) {
  // A time more than the ring's length behind is refused too: its slot
  // holds a newer frame.
  if (!frameTiming.empty() && t > releaseTime && t < writingTime && writingTime - t <= kRingSlots)
    return frameTiming[static_cast<std::size_t>(t % kRingSlots)].get();
  KEL_TRACE(Logfile::TRN, 1, "    %-24s %s %d, %s %d, %s %d.\n", "Trainer::get_frameTiming",
            "Try to read a fv at time", t, "releaseTime", releaseTime, "writingTime", writingTime);
  return nullptr;
}

}  // namespace adapt
