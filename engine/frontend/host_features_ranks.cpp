/*
 * Gathers feature vectors in fours, has the host's labeler rank each batch, and turns the rank
 * lists into fixed-width output rows. Compute_Ranks returns a ready frame only on the call that
 * completes a batch; Buffer_Ranks must follow before the next Compute_Ranks, which discards the
 * pending lists. With interpolation 2 every second vector is labelled, and a merge of the
 * neighbouring lists fills the gap, so the row count still matches the frames.
 */
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "foundation/logfile.h"
#include "frontend/host_features.h"
#include "frontend/sig_pro_host.h"

namespace {

// How far below the floor the frame lies, in whole units of 1/25 of the
// normalised scale; 0 at or above it.
int32_t EnergyValue(float x) {
  // For x = -1.5 this is 12.5, cut to 12. A NaN fails the test below and gives 0, and the cap
  // keeps the cast in range.
  const double v = -(static_cast<double>(x) + 1.0) * 25.0;
  if (!(v > 0.0)) return 0;
  if (v >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// The count comes from the list itself; clamping keeps later copies within W labels.
int ListCount(const int16_t* list, int width) { return std::clamp<int>(list[0], 0, width); }

}  // namespace

void HostFeatures::EmptyBatch() {
  batch_fill_ = 0;
  list_count_ = 0;
}

void HostFeatures::ForgetPreviousModel() { previous_model_ = -1; }

int HostFeatures::merge_rank_lists(const int16_t* a, const int16_t* b, int16_t* out, int width) {
  const int ca = ListCount(a, width);
  const int cb = ListCount(b, width);
  // With width 5, three labels in a and one in b: m is 1, giving a1 b1, then min(3, 2) = 2 more,
  // a2 a3, so 4 are written.
  const int m = std::min({ca, cb, width / 2});
  int written = 0;
  for (int i = 1; i <= m; ++i) {
    out[++written] = a[i];
    out[++written] = b[i];
  }
  if (2 * m < width) {
    const int16_t* longer = ca > cb ? a : b;
    const int more = std::min(width - 2 * m, std::abs(ca - cb));
    for (int i = 1; i <= more; ++i) out[++written] = longer[m + i];
  }
  out[0] = static_cast<int16_t>(written);
  return written;
}

void HostFeatures::PadList(const int16_t* list, int16_t* row) const {
  const int n = ListCount(list, width_);
  std::memcpy(row, list + 1, sizeof(int16_t) * static_cast<std::size_t>(n));
  // The last label repeats: 7 9 in a row of five becomes 7 9 9 9 9. An empty list gives zeros.
  const int16_t fill = n > 0 ? list[n] : 0;
  std::fill(row + n, row + width_, fill);
}

void HostFeatures::Compute_Ranks(const float* feature, int* frame_ready, int first, float energy) {
  RLabel3* labeler = host_.labeler.get();
  const int k = std::clamp(host_.label_interpolation, 1, 2);
  if (first) {
    EmptyBatch();
    // Starting at k means that with interpolation 2 the first vector is skipped and the second is
    // labelled.
    decimation_ = k;
    previous_model_ = -1;
    if (batch_energy_ != nullptr) std::fill(batch_energy_.get(), batch_energy_.get() + kBatch, 0);
    if (labeler != nullptr) labeler->InitClusterProb();
  }
  list_count_ = 0;
  if (!*frame_ready || feature == nullptr) {
    *frame_ready = 0;
    return;
  }
  *frame_ready = 0;
  if (decimation_ > 1) {
    --decimation_;
    return;
  }
  decimation_ = k;
  if (labeler == nullptr || batch_ == nullptr) return;
  const int dim = labeler->get_dim();
  if (dim < 1 || dim > capacity_) {
    // The model's vectors do not fit this configuration: nothing to label.
    if (!dim_reported_)
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %d, features %d\n", "Labeler dimension refused:", dim,
                length_);
    dim_reported_ = true;
    return;
  }
  // Slots are packed by the labeler's dimension, not by capacity_; dim <= capacity_ keeps four of
  // them inside the batch.
  float* slot = batch_.get() + static_cast<std::size_t>(batch_fill_) * dim;
  const int have = std::min(dim, std::max(length_, 0));
  std::memcpy(slot, feature, sizeof(float) * static_cast<std::size_t>(have));
  // A model wider than the feature vector gets zeros, not values left from an earlier batch.
  std::fill(slot + have, slot + dim, 0.0f);
  batch_energy_[batch_fill_] = EnergyValue(energy);
  batch_pause_[batch_fill_] = host_.norm.IsPause(energy);
  if (++batch_fill_ < kBatch) return;
  batch_fill_ = 0;

  const int16_t* lists[kBatch];
  labeler->MarkPauses(batch_pause_);
  labeler->compute(batch_.get(), lists);
  const int stride = width_ + 1;
  if (k == 1) {
    std::copy(lists, lists + kBatch, lists_);
    list_count_ = kBatch;
    std::fill(prev_ranks_.get(), prev_ranks_.get() + stride, 0);
  } else {
    auto copy = [&](const int16_t* list) {
      const int n = ListCount(list, width_);
      prev_ranks_[0] = static_cast<int16_t>(n);
      std::memcpy(prev_ranks_.get() + 1, list + 1, sizeof(int16_t) * static_cast<std::size_t>(n));
    };
    // No usable earlier list exists after a restart or a model change, so the first merge pairs
    // lists[0] with itself.
    if (previous_model_ != host_.model_index) copy(lists[0]);
    for (int i = 0; i < kBatch; ++i) {
      int16_t* merged = merged_.get() + static_cast<std::size_t>(i) * stride;
      merge_rank_lists(i == 0 ? prev_ranks_.get() : lists[i - 1], lists[i], merged, width_);
      // The merged row precedes the labelled one because it stands for the skipped frame before
      // it.
      lists_[2 * i] = merged;
      lists_[2 * i + 1] = lists[i];
    }
    list_count_ = 2 * kBatch;
    // Kept for the next batch, whose first merge lies between this list and its own first.
    copy(lists[kBatch - 1]);
  }
  previous_model_ = host_.model_index;
  *frame_ready = 1;
}

void HostFeatures::Buffer_Ranks(int* frame_ready, int /*first*/) {
  if (!*frame_ready || list_count_ == 0) return;
  HostOutput& out = host_.output;
  // row_ holds width_ labels, so an output of another width cannot take it.
  if (!out.Allocated() || out.Width() != width_ || row_ == nullptr) return;
  const int start = out.ready;
  for (int i = 0; i < list_count_; ++i) {
    PadList(lists_[i], row_.get());
    out.AppendLabels(row_.get(), host_.model_index);
  }
  // With interpolation only the labelled frames carry energies: the first
  // four rows of the eight.
  for (int i = 0; i < kBatch && start + i < out.ready; ++i)
    out.Energies()[start + i] = static_cast<uint32_t>(batch_energy_[i]);
  // Marks the lists as used, so a repeated call appends nothing.
  list_count_ = 0;
}
