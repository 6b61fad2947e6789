#include "adapt/label_rank.h"

#include <algorithm>
#include <limits>

#include "frontend/rlabel.h"
#include "frontend/rlabel_config.h"
#include "match/detailed_match.h"

namespace adapt {

bool LabelRankScore::Attach(const RLabel3& labeler, int ranks_kept) {
  dim_ = 0;
  const int d = labeler.get_dim();
  const int B = labeler.get_bands();
  const int P = labeler.get_protsPerBand();
  const int n3 = labeler.get_numL3Prots();
  const rlabel::LeFloats bp = labeler.get_aaa(), bv = labeler.get_bbb(), bm = labeler.get_ccc();
  const rlabel::LeFloats prior = labeler.getL3Prior();
  const rlabel::LeInts map = labeler.getL3Map();
  const uint8_t* index = labeler.getL3Index();
  if (d < 1 || B < 1 || B > d || P < 1 || n3 < 1 || index == nullptr || bp.size() < B * P ||
      bv.size() < d * P || bm.size() < d * P || prior.size() < n3 || map.size() < n3)
    return false;
  bp_.resize(static_cast<std::size_t>(B) * P);
  for (int i = 0; i < B * P; ++i) bp_[i] = bp[i];
  bv_.resize(static_cast<std::size_t>(d) * P);
  bm_.resize(static_cast<std::size_t>(d) * P);
  for (int i = 0; i < d * P; ++i) {
    bv_[i] = bv[i];
    bm_[i] = bm[i];
  }
  prior_.resize(static_cast<std::size_t>(n3));
  label_of_.resize(static_cast<std::size_t>(n3));
  int labels = 0;
  for (int q = 0; q < n3; ++q) {
    prior_[q] = prior[q];
    label_of_[q] = map[q];
    // Model data: a label out of range or an index past the band's
    // prototypes leaves nothing to score with.
    if (map[q] < 0 || map[q] > std::numeric_limits<int16_t>::max()) return false;
    labels = std::max(labels, map[q] + 1);
  }
  index_.assign(index, index + static_cast<std::size_t>(n3) * B);
  for (uint8_t j : index_)
    if (j >= P) return false;
  band_of_dim_.assign(static_cast<std::size_t>(d), 0);
  for (int b = 0; b < B; ++b) {
    int first = 0, count = 0;
    rlabel::BandDimensions(b, B, d, &first, &count);
    for (int k = first; k < first + count && k < d; ++k) band_of_dim_[k] = b;
  }
  bands_ = B;
  band_prots_ = P;
  ranks_kept_ = std::clamp(ranks_kept, 0, std::numeric_limits<int16_t>::max() - 1);
  labels_ = labels;
  y_.resize(static_cast<std::size_t>(d));
  atoms_.resize(static_cast<std::size_t>(B) * P);
  label_scores_.resize(static_cast<std::size_t>(labels));
  dim_ = d;
  return true;
}

int64_t LabelRankScore::Score(detailedMatch& dm, const float* A, const float* b,
                              const std::vector<AlignedFeature>& frames) {
  const int d = dim_;
  const int P = band_prots_;
  const int B = bands_;
  const int n3 = static_cast<int>(label_of_.size());
  int64_t sum = 0;
  for (const AlignedFeature& f : frames) {
    if (f.group < 0 || f.group >= labels_) continue;
    for (int j = 0; j < d; ++j) {
      float s = b[j];
      for (int i = 0; i < d; ++i) s += A[static_cast<std::size_t>(i) * d + j] * f.x[i];
      y_[j] = s;
    }
    std::copy(bp_.begin(), bp_.end(), atoms_.begin());
    for (int k = 0; k < d; ++k) {
      float* a = atoms_.data() + static_cast<std::size_t>(band_of_dim_[k]) * P;
      const float* v = bv_.data() + static_cast<std::size_t>(k) * P;
      const float* m = bm_.data() + static_cast<std::size_t>(k) * P;
      for (int j = 0; j < P; ++j) a[j] += v[j] * y_[k] * (y_[k] + m[j]);
    }
    std::fill(label_scores_.begin(), label_scores_.end(), -std::numeric_limits<float>::infinity());
    for (int q = 0; q < n3; ++q) {
      const uint8_t* row = index_.data() + static_cast<std::size_t>(q) * B;
      float s = 0.0f;
      for (int c = 0; c < B; ++c) s += atoms_[static_cast<std::size_t>(c) * P + row[c]];
      s = 0.5f * (s + prior_[q]);
      float& best = label_scores_[static_cast<std::size_t>(label_of_[q])];
      if (s > best) best = s;
    }
    const float own = label_scores_[static_cast<std::size_t>(f.group)];
    int rank = 1;
    for (float s : label_scores_) rank += s > own ? 1 : 0;
    if (rank > ranks_kept_) rank = ranks_kept_ + 1;
    sum += dm.getRankProb(static_cast<int16_t>(rank));
  }
  return sum;
}

}  // namespace adapt
