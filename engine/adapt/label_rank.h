#pragma once

#include <cstdint>
#include <vector>

#include "adapt/transform_likelihood.h"
#include "adapt/wide_kernels.h"

class RLabel3;
class detailedMatch;

namespace adapt {

// How well the session's own decoder hears frames after a transform: the
// sum, over the frames, of the detailed match's rank log probability of
// the rank the labeler gives each frame's aligned label (label score: the
// best of its level-3 prototypes over the labeler's active set, every
// prototype scored; rank 1 + the labels scoring strictly higher, ranks
// past ranks_kept counted as absent). The secondary model only stands in
// for this; a transform the model likes better can still rank the labels
// the words were aligned to lower.
class LabelRankScore {
 public:
  // Copies what scoring needs from labeler's active set; false (and
  // nothing to score with) when it has none or its tables do not agree.
  // The same labeler with the same tables in place keeps the copy made.
  bool Attach(const RLabel3& labeler, int ranks_kept);
  bool attached() const { return dim_ > 0; }
  int dim() const { return dim_; }
  // Tables copied since construction, for tests and the trace.
  int copies() const { return copies_; }
  // True: with at most 32 prototypes a band, each band's best atom and
  // the other labels' prototypes are taken eight at a time in AVX2
  // registers (set from the processor; tests may clear it to force the
  // one-at-a-time path, which gives the same ranks).
  bool use_lanes = wide_kernels_avx2();
  // The score of frames after y = A^T x + b (A dim x dim row-major); A and
  // b both null: of the frames as they are.
  int64_t Score(detailedMatch& dm, const float* A, const float* b,
                const std::vector<AlignedFeature>& frames);
  // The atoms (bands x prototypes per band) that Score sums for the frame
  // x after the transform, A and b as for Score; for tests.
  std::vector<float> AtomsOf(const float* A, const float* b, const float* x);

 private:
  // What the copy was made from: a change of any of it copies again.
  struct Source {
    const RLabel3* labeler = nullptr;
    const void* tables[6] = {};
    int sizes[6] = {};
    int dims[3] = {};  // dimension, bands, prototypes per band
    int ranks_kept = 0;
    bool operator==(const Source&) const = default;
  };
  bool Copy(const RLabel3& labeler, int ranks_kept);
  void PadTransform(const float* A, const float* b);
  // Leaves the frame's atoms in atoms_q_.
  void FrameAtoms(const float* x, bool transformed);
  Source source_;
  int copies_ = 0;
  int dim_ = 0;
  int bands_ = 0;
  int band_prots_ = 0;
  int ranks_kept_ = 0;
  int labels_ = 0;
  // Rows of the per-band tables padded to whole vectors of eight floats
  // (stride_ floats), so that a frame's atoms and its transform run eight
  // lanes at a time with each element's arithmetic as it was.
  int stride_ = 0;
  OctVector bp_, bv_, bm_, atoms_q_, y_q_, A_q_, b_q_;
  std::vector<float> prior_;
  std::vector<uint8_t> index_;  // level-3 prototypes x bands
  std::vector<int32_t> label_first_, by_label_;  // prototypes by label
  std::vector<int32_t> label_of_;
  std::vector<int> band_of_dim_;
  std::vector<float> rest_;
  std::vector<float> band_best_;  // bands, plus a lane block's room
  // The prototypes in label order, eight to a block: per block and band the
  // eight prototypes' indices in the band, then per block the eight priors
  // and labels. Padding lanes have prior -inf and label -1.
  int blocks_ = 0;
  std::vector<int32_t> lane_picks_, lane_labels_;
  std::vector<float> lane_priors_;
};

}  // namespace adapt
