/*
 * Turns a stream of cepstra into delta vectors or LDA projections over a sliding window of nine
 * rows. A new cepstrum goes into r8, the stage computes what its neighbours now allow, and Rotate
 * moves the window on by one. Output therefore lags input by eight frames for deltas and four for
 * LDA, and flush calls bring out the rest. The state counters track filling and flushing; both
 * stages use the same rows, so one utterance must stay with one stage.
 */
#include <algorithm>
#include <cstring>

#include "frontend/host_features.h"
#include "frontend/sig_pro_host.h"

// Rows hold [c (n), d (n), dd (n)]; r0 is the oldest, r8 the newest.

void HostFeatures::Rotate() {
  // Only pointers move; the oldest row's storage becomes r8 and keeps its old values until
  // overwritten.
  float* oldest = rows_[0];
  for (int i = 0; i + 1 < kHistoryRows; ++i) rows_[i] = rows_[i + 1];
  rows_[kHistoryRows - 1] = oldest;
}

void HostFeatures::ClearHistory() {
  if (history_ != nullptr)
    std::memset(history_.get(), 0, sizeof(float) * kHistoryRows * static_cast<std::size_t>(capacity_));
}

void HostFeatures::HandOnDeltas(const float* row, float* feature) const {
  std::memcpy(feature, row, sizeof(float) * 3 * static_cast<std::size_t>(n_));
  // Scaled in the copy alone, since CompleteTail still reads raw deltas of rows already handed on.
  // For n = 24 these are elements 47 and 71.
  feature[2 * n_ - 1] *= kEnergyDeltaScale;
  feature[3 * n_ - 1] *= kEnergyDeltaScale;
}

// The first two frames lack left neighbours, so their dynamics use one-sided differences. Deltas
// come first in each step because the second differences read them.
void HostFeatures::CompleteHead() {
  const int n = n_;
  float* r[kHistoryRows];
  std::copy(std::begin(rows_), std::end(rows_), r);
  for (int e = 0; e < n; ++e) {
    r[0][n + e] = r[2][e] - r[0][e];
    r[1][n + e] = r[3][e] - r[1][e];
    r[0][2 * n + e] = r[2][n + e] - r[0][n + e];
    r[1][2 * n + e] = r[3][n + e] - r[1][n + e];
    r[2][2 * n + e] = 0.5f * (r[3][n + e] - r[1][n + e]) + (r[4][n + e] - r[0][n + e]);
    r[3][2 * n + e] = 0.5f * (r[4][n + e] - r[2][n + e]) + (r[5][n + e] - r[1][n + e]);
  }
}

// The mirror of CompleteHead for the last rows: after the final Rotate r7 is the newest frame and
// has no right neighbours.
void HostFeatures::CompleteTail() {
  const int n = n_;
  float* r[kHistoryRows];
  std::copy(std::begin(rows_), std::end(rows_), r);
  for (int e = 0; e < n; ++e) {
    r[6][n + e] = r[6][e] - r[4][e];
    r[7][n + e] = r[7][e] - r[5][e];
    r[4][2 * n + e] = 0.5f * (r[5][n + e] - r[3][n + e]) + (r[6][n + e] - r[2][n + e]);
    r[5][2 * n + e] = 0.5f * (r[6][n + e] - r[4][n + e]) + (r[7][n + e] - r[3][n + e]);
    r[6][2 * n + e] = r[6][n + e] - r[4][n + e];
    r[7][2 * n + e] = r[7][n + e] - r[5][n + e];
  }
}

void HostFeatures::Compute_Deltas(const float* cepstrum, float* feature, int* frame_ready,
                                  int first, int last) {
  if (history_ == nullptr || feature == nullptr || n_ < 1) {
    *frame_ready = 0;
    return;
  }
  if (first) {
    ClearHistory();
    delta_state_ = -9;
  }
  const int n = n_;
  if (*frame_ready) {
    float* r[kHistoryRows];
    std::copy(std::begin(rows_), std::end(rows_), r);
    std::memcpy(r[8], cepstrum, sizeof(float) * static_cast<std::size_t>(n));
    for (int e = 0; e < n; ++e) {
      // The delta needs two frames on either side, so r6 is the newest row that can have one; the
      // second difference in turn needs r6, which leaves r4.
      r[6][n + e] = 0.5f * (r[7][e] - r[5][e]) + (r[8][e] - r[4][e]);
      r[4][2 * n + e] = 0.5f * (r[5][n + e] - r[3][n + e]) + (r[6][n + e] - r[2][n + e]);
    }
    int ready = 0;
    // Eight frames raise the state from -9 to -1; the ninth completes the head and hands on the
    // first frame.
    if (delta_state_ < -1) {
      ++delta_state_;
    } else {
      if (delta_state_ == -1) {
        CompleteHead();
        delta_state_ = 4;
      }
      HandOnDeltas(r[0], feature);
      ready = 1;
    }
    Rotate();
    *frame_ready = ready;
    return;
  }
  // Flush: one row per call.
  if (!last || delta_state_ < -3) {
    *frame_ready = 0;
    return;
  }
  // After nine or more frames the state runs from 4 to -3 and hands on rows 0 to 7. Rows 0 to 3
  // are complete already; row 4, at state 0, is the first to need the tail.
  if (delta_state_ == 0) CompleteTail();
  HandOnDeltas(rows_[4 - delta_state_], feature);
  --delta_state_;
  *frame_ready = 1;
}

void HostFeatures::Project(float* out) const {
  const int n = n_;
  const int inputs = kHistoryRows * n;
  for (int j = 0; j < lda_cols_; ++j) {
    const float* weights = matrix_.get() + static_cast<std::size_t>(j) * inputs;
    float sum = 0.0f;
    for (int row = 0; row < kHistoryRows; ++row) {
      const float* w = weights + row * n;
      const float* x = rows_[row];
      for (int e = 0; e < n; ++e) sum += w[e] * x[e];
    }
    out[j] = sum;
  }
}

void HostFeatures::Compute_LDA(const float* cepstrum, float* feature, int* frame_ready, int first,
                               int last, float* energy) {
  if (history_ == nullptr || feature == nullptr || matrix_ == nullptr || n_ < 1 ||
      lda_rows_ != kHistoryRows * n_) {
    *frame_ready = 0;
    return;
  }
  if (first) {
    ClearHistory();
    lda_state_ = -4;
  }
  const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(n_);
  if (*frame_ready) {
    std::memcpy(rows_[8], cepstrum, bytes);
  } else if (last && lda_state_ <= 3) {
    // The last frame repeats as right context.
    std::memcpy(rows_[8], rows_[7], bytes);
    ++lda_state_;
  } else {
    *frame_ready = 0;
    return;
  }
  int ready = 0;
  // Frame 1 is copied to the centre at states -4 to -1, from rows 8, 7, 6 and 5 as it moves down.
  // With frame 5 the window holds it in rows 0 to 4 and it is projected.
  if (lda_state_ < 0) {
    // The first frame repeats as left context.
    std::memcpy(rows_[4], rows_[4 - lda_state_], bytes);
    ++lda_state_;
  } else {
    Project(feature);
    *energy = rows_[4][n_ - 1];
    ready = 1;
  }
  Rotate();
  *frame_ready = ready;
}
