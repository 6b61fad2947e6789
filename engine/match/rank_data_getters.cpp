/*
 * Answers lookups in the tables that Init loads and writes the results through the caller's
 * pointers. The tail getters share one walk that turns labels into arcs and reads one cell per
 * consecutive pair, while the probability getters give single values or a pointer to the table
 * itself. The probability and misc getters refuse until Init has succeeded. The tail getters do
 * not check, so calling them earlier would use tables that are not set up.
 */
#include <algorithm>
#include <cstddef>

#include "match/phone_translator_view.h"
#include "match/rank_data.h"

namespace {

// Arc of a stored label; labels the translator does not know are no arc.
inline int ArcOf(const PhoneTranslatorView& t, int16_t label) {
  return label >= 0 && label < t.GetNumAlloarcs() ? t.ArcofAlloarc(label) : -1;
}

// out[k] = table entry of (arc of frame k - 1's top label, frame k's).
template <class T>
void ArcTails(const PhoneTranslatorView& t, const T* table, int columns, int per_frame,
              int16_t prevArc, const int16_t* labels, int frames, T* out) {
  int prev = prevArc;
  for (int k = 0; k < frames; ++k) {
    const int arc = ArcOf(t, labels[static_cast<std::ptrdiff_t>(k) * per_frame]);
    // Both indices are shifted by one so that arc -1, no arc, lands on row or column 0. With 5
    // columns, prev = 2 and arc = -1 read table[3 * 5 + 0], which is table[15].
    out[k] = table[(prev + 1) * columns + arc + 1];
    prev = arc;
  }
}

}  // namespace

int RankData::GetArcTails(int16_t prevArc, const int16_t* labels, int frames, int16_t* out) const {
  ArcTails(*translator_, tail_scores_, columns_, labels_per_frame, prevArc, labels, frames, out);
  return 0;
}

int RankData::GetArcTails(int16_t prevArc, const int16_t* labels, int frames, float* out) const {
  ArcTails(*translator_, tails_, columns_, labels_per_frame, prevArc, labels, frames, out);
  return 0;
}

int RankData::GetTailList(int16_t first, int n, const int16_t* indices, float* out) const {
  int prev = first;
  for (int k = 0; k < n; ++k) {
    // The indices are table positions already, so the shift by one that ArcTails makes is not
    // applied here; the caller keeps them inside the table.
    out[k] = tails_[prev * columns_ + indices[k]];
    prev = indices[k];
  }
  return 0;
}

int RankData::GetProb(int position, float* out) const {
  if (!initialised_ || position < 0 || position >= num_rank_probs_) return -1;
  *out = rank_probs_[position];
  return 0;
}

int RankData::GetProbList(int* count, float** list) const {
  if (!initialised_) return -1;
  *count = num_rank_probs_;
  // Callers only read the list; package entries lie in read-only memory.
  *list = const_cast<float*>(rank_probs_);
  return 0;
}

int RankData::GetMiscData(int* phones, int* perFrame) const {
  if (!initialised_) return -1;
  *phones = num_phones;
  *perFrame = labels_per_frame;
  return 0;
}

int RankData::Ranks() const {
  if (!initialised_) return 0;
  // Both counts come from parameters that may be negative, hence the clamp at 0; 50 labels and 30
  // probabilities give 30.
  return std::max(0, std::min(labels_per_frame, num_rank_probs_));
}

int RankData::GetProbList(int* count, const float** probabilities) const {
  if (!initialised_) return kNoRankTables;
  *count = num_rank_probs_;
  *probabilities = rank_probs_;
  return 0;
}
