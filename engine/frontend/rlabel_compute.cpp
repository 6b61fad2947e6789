/*
 * Turns four feature frames into ranked label lists. compute fills the atom table, lets the
 * cluster evidence change the active set, scores every L1 prototype, then twice shortlists the
 * good ones and expands them to their children, so that L2 and L3 are scored only in part;
 * ReduceLabels turns the L3 scores into labels. The work lists are flat arrays with a fixed stride
 * per frame, while list_, lookup_ and the label arrays are scratch shared by the frames, so each
 * frame must finish with them before the next starts.
 */
#include <algorithm>
#include <cmath>

#include "frontend/rlabel.h"
#include "frontend/rlabel_speech_sink.h"

using rlabel::LeFloats;
using rlabel::LeInts;

namespace {

// Where the best score of a level starts, and the worst output score handed
// to a speech detector when no output label has a finite one.
constexpr float kNoScore = -100000.0f;

}  // namespace

// Does the arithmetic on the features once per band and atom, so that scoring a prototype
// afterwards takes one table lookup per band.
void RLabel3::ComputeAtoms(const float* frames) {
  const rlabel::Dimensions& d = active_.dims;
  const int P = d.band_prots;
  for (int f = 0; f < kFrames; ++f) {
    const float* x = frames + static_cast<std::size_t>(f) * d.dim;
    float* a = atoms_.data() + static_cast<std::size_t>(f) * atom_frame_;
    for (int b = 0; b < d.bands; ++b) {
      int first = 0;
      int count = 0;
      rlabel::BandDimensions(b, d.bands, d.dim, &first, &count);
      for (int j = 0; j < P; ++j) {
        float s = active_.bp[b * P + j];
        for (int k = first; k < first + count; ++k)
          s += active_.bv[k * P + j] * x[k] * (x[k] + active_.bm[k * P + j]);
        // The stride is that of the largest cluster, not P, so the layout survives a cluster
        // switch: with stride 128, atom 5 of band 2 lies at 261.
        a[b * atom_stride_ + j] = s;
      }
    }
  }
}

float RLabel3::ScoreCandidates(int f, const uint8_t* index, LeFloats priors, const int32_t* ids,
                               int count, float* scores) {
  const int B = active_.dims.bands;
  const float* a = atoms_.data() + static_cast<std::size_t>(f) * atom_frame_;
  // An empty candidate list returns this start value, as does one whose scores all lie below it.
  float best = kNoScore;
  for (int c = 0; c < count; ++c) {
    const int32_t q = ids[c];
    const uint8_t* row = index + static_cast<std::size_t>(q) * B;
    float s = 0.0f;
    for (int b = 0; b < B; ++b) s += a[b * atom_stride_ + row[b]];
    s = 0.5f * (s + priors[q]);
    scores[c] = s;
    if (s > best) best = s;
  }
  return best;
}

// Lists the children of the shortlisted parents, in shortlist order. With null ids (L1) a list
// entry is itself the prototype number; otherwise it is a position in ids. Output stops at
// rank_size_, the room a frame has: with room for 5 and two parents of 3 children, the second
// parent loses its last child.
int RLabel3::Children(const unsigned* list, unsigned n, const int32_t* ids, LeInts counts,
                      LeInts starts, int32_t* out) {
  int total = 0;
  for (unsigned i = 0; i < n; ++i) {
    const int32_t parent = ids != nullptr ? ids[list[i]] : static_cast<int32_t>(list[i]);
    const int32_t first = starts[parent];
    const int32_t end = first + counts[parent];
    for (int32_t child = first; child < end; ++child) {
      if (total == rank_size_) return total;
      out[total++] = child;
    }
  }
  return total;
}

void RLabel3::ReduceLabels(int f) {
  const std::size_t row = static_cast<std::size_t>(label_capacity_) + 1;
  int16_t* out = out_.data() + f * row;
  const int candidates = l3_count_[f];
  if (candidates == 0) {
    // Nothing to rank: the frame repeats the one before it (the previous
    // call's last frame for frame 0).
    const int previous = (f + kFrames - 1) % kFrames;
    // For frame 0 this reads row 3 before the present call rewrites it, which is why frames must
    // be reduced in ascending order.
    std::copy_n(out_.data() + previous * row, row, out);
    floors_[f] = floors_[previous];
    best_labels_[f] = best_labels_[previous];
    return;
  }
  const float* scores = l3_scores_.data() + static_cast<std::size_t>(f) * rank_size_;
  const int32_t* ids = l3_ids_.data() + static_cast<std::size_t>(f) * rank_size_;
  int labels = 0;
  for (int c = 0; c < candidates; ++c) {
    const int32_t label = active_.l3map[ids[c]];
    int32_t& slot = lookup_[static_cast<std::size_t>(label)];
    // A label scores as its best prototype: scores -5, -7, -3 for labels 9, 4, 9 give slot 0 label
    // 9 with -3 and slot 1 label 4 with -7.
    if (slot < 0) {
      slot = labels;
      label_scores_[labels] = scores[c];
      label_ids_[labels] = label;
      ++labels;
    } else if (scores[c] > label_scores_[slot]) {
      label_scores_[slot] = scores[c];
    }
  }
  // Resets only the entries this frame used, which is cheaper than clearing the whole table; a
  // leftover slot would merge the next frame's labels wrongly.
  for (int i = 0; i < labels; ++i) lookup_[static_cast<std::size_t>(label_ids_[i])] = -1;

  const int k = max_ranks_ > 0 ? max_ranks_ : 0;
  pq_.find_order(label_scores_.data(), static_cast<unsigned>(labels), order_.data(),
                 static_cast<unsigned>(k));
  const int n = std::min(labels, k);
  out[0] = static_cast<int16_t>(n);
  for (int i = 0; i < n; ++i) out[1 + i] = static_cast<int16_t>(label_ids_[order_[i]]);

  float floor = kNoScore;
  // The floor is the worst listed score that is finite, so the search runs upwards from the last
  // rank.
  for (int i = n - 1; i >= 0; --i) {
    const float s = label_scores_[order_[i]];
    if (std::isfinite(s)) {
      floor = s;
      break;
    }
  }
  floors_[f] = floor;
  best_labels_[f] = n > 0 ? static_cast<float>(out[1]) : -1.0f;
}

int RLabel3::compute(const float* frames, const int16_t* out[kFrames]) {
  const std::size_t row = static_cast<std::size_t>(label_capacity_) + 1;
  // Set before the loaded test, so the caller gets list pointers even when nothing is loaded.
  for (int f = 0; f < kFrames; ++f) out[f] = out_.data() + f * row;
  if (!loaded_) return 0;

  ComputeAtoms(frames);
  if (clusters_.size() > 1 && selection_.internal != 0 && selection_rows_ != nullptr)
    ClusterEvidence();

  // Taken after ClusterEvidence, which may have switched active_; the sizes read from here on must
  // belong to the set being searched.
  const ProtoView& v = active_;
  const int B = v.dims.bands;
  const std::size_t rank = static_cast<std::size_t>(rank_size_);

  // L1: every prototype, the four frames together so that each row is
  // fetched once.
  const int n1 = v.dims.n[0];
  float best[kFrames] = {kNoScore, kNoScore, kNoScore, kNoScore};
  for (int q = 0; q < n1; ++q) {
    const uint8_t* index = v.index[0] + static_cast<std::size_t>(q) * B;
    const float prior = v.priors[0][q];
    for (int f = 0; f < kFrames; ++f) {
      const float* a = atoms_.data() + static_cast<std::size_t>(f) * atom_frame_;
      float s = 0.0f;
      for (int b = 0; b < B; ++b) s += a[b * atom_stride_ + index[b]];
      s = 0.5f * (s + prior);
      l1_scores_[static_cast<std::size_t>(f) * l1_capacity_ + q] = s;
      if (s > best[f]) best[f] = s;
    }
  }

  for (int f = 0; f < kFrames; ++f) {
    // The limit follows the frame's own best score: a best of -50 with delta1 = 20 passes -70.
    const unsigned listed = pq_.shortlist(
        l1_scores_.data() + static_cast<std::size_t>(f) * l1_capacity_, static_cast<unsigned>(n1),
        list_.data(), static_cast<unsigned>(active_widths_.cutoff1), v.counts1, nullptr,
        best[f] - active_widths_.delta1);
    l2_count_[f] = Children(list_.data(), listed, nullptr, v.counts1, v.starts1,
                            l2_ids_.data() + f * rank);
  }
  for (int f = 0; f < kFrames; ++f)
    best[f] = ScoreCandidates(f, v.index[1], v.priors[1], l2_ids_.data() + f * rank, l2_count_[f],
                              l2_scores_.data() + f * rank);
  for (int f = 0; f < kFrames; ++f) {
    const int32_t* ids = l2_ids_.data() + f * rank;
    const unsigned listed = pq_.shortlist(
        l2_scores_.data() + f * rank, static_cast<unsigned>(l2_count_[f]), list_.data(),
        static_cast<unsigned>(active_widths_.cutoff2), v.counts2, ids,
        best[f] - active_widths_.delta2);
    l3_count_[f] = Children(list_.data(), listed, ids, v.counts2, v.starts2,
                            l3_ids_.data() + f * rank);
  }
  for (int f = 0; f < kFrames; ++f)
    best_[f] = ScoreCandidates(f, v.index[2], v.priors[2], l3_ids_.data() + f * rank, l3_count_[f],
                               l3_scores_.data() + f * rank);
  for (int f = 0; f < kFrames; ++f) ReduceLabels(f);

  // Comes after ReduceLabels, which fills floors_ and best_labels_ for the detector.
  if (speech_ != nullptr && speech_->Active())
    speech_->Calculate_SpSilProbs_LogAdd(l3_scores_.data(), l3_ids_.data(), l3_count_, floors_,
                                         best_labels_);
  return 0;
}
