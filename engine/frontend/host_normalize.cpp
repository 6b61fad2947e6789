/*
 * Turns raw cepstral frames into normalised features: running means are subtracted and the energy
 * is placed relative to a tracked loudest level. In energy mode 3, Early_Energy_Norm shifts the
 * raw energy first, so Normalize_Features then works with a fixed floor. At an utterance's first
 * call the energy reference, the background and the held cluster are settled before a frame is
 * touched. Fast adaptation keeps a ring of unnormalised frames and now and then pulls the means
 * toward its averages. The session restore is shared: whichever stage meets the new-call flag
 * first clears it.
 */
#include "frontend/host_normalize.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/logfile.h"
#include "frontend/rlabel.h"
#include "frontend/sig_pro_host.h"
#include "server/session.h"

HostNormalizer::HostNormalizer(SigPro_Host& host) : host_(host) {}
HostNormalizer::~HostNormalizer() = default;

void HostNormalizer::SetFloor() {
  floor_ = host_.energy_mode == 3 ? static_cast<float>(offset_ - kFloorOffset)
                                  : energy_ref_ - kFloorOffset;
}

// Chosen so that g_ / h_ - adjust_scale gives back the reference: 2100 with a scale of -200 makes
// g_ 190 and h_ 0.1, and 1900 + 200 = 2100. The small h_ lets new frames count early: at
// smooth_rate 0.002 the first weighs 0.002 / 0.1018, about 2%.
void HostNormalizer::RestartEarly(double reference) {
  r3_ = reference;
  g_ = (reference + early_.adjust_scale) * 0.1;
  h_ = 0.1;
}

void HostNormalizer::TraceMeans(const float* m) const {
  if (!LoggerP->Enabled(Logfile::SIG, 1) || m == nullptr) return;
  std::string line = "    mean:";
  char item[32];
  for (int i = 0; i < dim_; ++i) {
    std::snprintf(item, sizeof item, " %9.6g", static_cast<double>(m[i]));
    line += item;
  }
  KEL_TRACE(Logfile::SIG, 1, "%s\n", line.c_str());
}

bool HostNormalizer::RestoreSessionMeans() {
  Session* s = host_.session();
  // Without a mean vector the flag stays set, so the restore is still due once there is one.
  if (s == nullptr || s->getNewCall() == 0 || !means_) return false;
  s->setNewCall(0);
  TakeSavedMeans();
  host_.ReinitialiseTrainer();
  if (host_.settings.compute_pitch != 0) host_.log_pitch.newCall();
  return true;
}

void HostNormalizer::Normalize_Features(float* vector, int frame_ready, int freeze, int first,
                                        int last) {
  if (!means_) return;
  const int e_at = dim_ - 1;
  if (first) {
    const bool new_call = RestoreSessionMeans();
    // Each utterance's own pauses tell its room: the room may have changed
    // since the last one. Until they do, the last utterance's room holds.
    ForgetBackground();
    RLabel3* l = host_.labeler.get();
    if (new_call) {
      last_cluster_ = -1;
      held_cluster_ = -1;
    } else if (l != nullptr && l->cluster_heard()) {
      last_cluster_ = l->active_cluster();
      held_cluster_ = HeldNext(*l);
    }
    if (l != nullptr) l->HoldCluster(held_cluster_);
    // Mode 2 gathers its maximum across utterances until enough frames are counted; the other
    // modes take the last utterance's maximum at once, where 0 means that nothing was measured.
    if (host_.energy_mode == 2) {
      if (speech_frames_ > options_.minimum_speech_frames) {
        KEL_TRACE(Logfile::SIG, 1,
                  "    SIGHST: from last utterance, %d speech frames, max_energy %f\n",
                  speech_frames_, static_cast<double>(max_energy_));
        energy_ref_ = max_energy_;
        max_energy_ = 0;
        speech_frames_ = 0;
      }
    } else if (!freeze && max_energy_ != 0) {
      energy_ref_ = max_energy_;
      max_energy_ = 0;
    }
    energy_ref_ = std::max(energy_ref_, options_.energy_floor);
    SetFloor();
  }
  if (!frame_ready || vector == nullptr) {
    if (last) {
      KEL_TRACE(Logfile::SIG, 1, "    EOU max energy %4.2f\n", static_cast<double>(max_energy_));
      TraceMeans(means_.get());
      if (host_.settings.reset_at_utt_end == 2) {
        TakeSavedMeans();
        speech_frames_ = 0;
      }
    }
    return;
  }

  const float e = vector[e_at];
  // Must run before the energy and cepstra are rewritten below: the history is compared with
  // means_, which are averages of unnormalised values.
  if (fast_on_) Store_Means_And_Energy_History(vector);
  if (!freeze) {
    max_energy_ = std::max(max_energy_, e);
    if (host_.energy_mode == 2) {
      ++speech_frames_;
    } else {
      // Within an utterance the reference only rises here; it can fall at the next utterance's
      // start.
      if (max_energy_ > energy_ref_) {
        energy_ref_ = max_energy_;
        floor_ = energy_ref_ - kFloorOffset;
      }
      // Early_Energy_Norm has already moved the energies to offset_, so the floor is pinned there
      // and the rise above is undone.
      if (host_.energy_mode == 3) {
        floor_ = static_cast<float>(offset_ - kFloorOffset);
        energy_ref_ = static_cast<float>(r3_);
      }
    }
  }
  const float scaled = e * kEnergyScale;
  // A frame at the reference comes out as 1: with reference and energy 2000 the floor is 1950, and
  // 80 - 78 - 1 = 1. An energy of 1000 gives -39.
  vector[e_at] = scaled - floor_ * kEnergyScale - 1.0f;

  TrackBackground(e);
  float alpha = scaled <= silence_scaled_ ? options_.silence_alpha : options_.nonsilence_alpha;
  if (scaled <= disable_scaled_) {
    // An unbroken run of low frames longer than disable_frames stops the means (alpha 1), so a
    // long quiet stretch cannot drag them away; one frame above the threshold ends the run.
    if (++low_frames_ > options_.disable_frames) alpha = 1.0f;
  } else {
    low_frames_ = 0;
  }
  if (freeze) alpha = 1.0f;
  float* m = means_.get();
  if (saved_ && HeldByCluster()) {
    // Another room's prototypes: heard in the state they were trained in
    // (a new session's), the running means kept for the room they are of.
    const float* trained = saved_.get();
    for (int i = 0; i < e_at; ++i) vector[i] -= trained[i];
  } else {
    for (int i = 0; i < e_at; ++i) {
      // The mean moves before it is subtracted, so a frame counts in its own mean, by 0.0005 at
      // the default non-silence alpha.
      m[i] = alpha * m[i] + (1.0f - alpha) * vector[i];
      vector[i] -= m[i];
    }
  }
  if (fast_on_ && ++fast_frames_ > fast_.update_interval) {
    fast_frames_ = 0;
    if (!freeze) Check_And_Adjust_Means();
  }
}

// Staying with the held cluster needs no margin, while taking a new one does: a lead of 3000 over
// 50 frames is 60 a frame and just enough.
int HostNormalizer::HeldNext(const RLabel3& l) const {
  const int c = l.active_cluster();
  const int initial = l.initial_cluster();
  // An initial cluster out of range started the utterances in cluster 0:
  // there are no scores of it to weigh.
  if (c == initial || initial < 0 || initial >= l.numAMClusters()) return -1;
  if (c == held_cluster_) return c;
  const float margin =
      (l.cluster_score(c) - l.cluster_score(initial)) / static_cast<float>(l.cluster_frames());
  return margin >= kHoldMargin ? c : -1;
}

// Until the labeler has heard this utterance's cluster, the last utterance's answer stands in.
bool HostNormalizer::HeldByCluster() const {
  const RLabel3* l = host_.labeler.get();
  if (l == nullptr || l->numAMClusters() < 2) return false;
  const int cluster = l->cluster_heard() ? l->active_cluster() : last_cluster_;
  return cluster >= 0 && cluster != l->initial_cluster();
}

void HostNormalizer::ForgetBackground() {
  block_low_ = FLT_MAX;
  previous_low_ = FLT_MAX;
  block_frames_ = 0;
}

void HostNormalizer::TrackBackground(float e) {
  block_low_ = std::min(block_low_, e);
  // The finished block is kept while the next one fills, so a minimum covers 75 to 149 frames once
  // the first block is full, and a single quiet frame is forgotten after at most 150.
  if (++block_frames_ >= kBackgroundBlock) {
    previous_low_ = block_low_;
    block_low_ = FLT_MAX;
    block_frames_ = 0;
  }
}

bool HostNormalizer::IsPause(float feature_energy) const {
  const float low = std::min(block_low_, previous_low_);
  if (low == FLT_MAX) return true;
  // Inverts the scaling in Normalize_Features, so the result is right only while floor_ is the one
  // the feature was made with. With floor 1950, -39 becomes -38 / 0.04 + 1950 = 1000.
  const float e = (feature_energy + 1.0f) / kEnergyScale + floor_;
  return e < low + kBackgroundMargin;
}

void HostNormalizer::Update_Energy_Reference(int freeze) {
  if (host_.energy_mode != 2 || freeze || speech_frames_ <= options_.minimum_speech_frames) return;
  KEL_TRACE(Logfile::SIG, 1, "    SIGHST: update energy from %f toward %f at %ld\n",
            static_cast<double>(energy_ref_), static_cast<double>(max_energy_),
            static_cast<long>(host_.output.frames_output));
  // Goes halfway, so 2000 with a maximum of 2400 becomes 2200; clearing the count makes the next
  // step wait for a full new stretch of frames.
  energy_ref_ = (energy_ref_ + max_energy_) * 0.5f;
  energy_ref_ = std::max(energy_ref_, options_.energy_floor);
  floor_ = energy_ref_ - kFloorOffset;
  max_energy_ = 0;
  speech_frames_ = 0;
}

void HostNormalizer::Early_Energy_Norm(float* cepstrum, int silence, int frame_ready, int first,
                                       int last, int freeze) {
  if (host_.energy_mode != 3 || !means_) return;
  if (first && RestoreSessionMeans()) RestartEarly(energy_ref_);
  if (!frame_ready || cepstrum == nullptr) {
    if (last) {
      t_ = s_;
      if (host_.settings.reset_at_utt_end == 2) {
        energy_ref_ = saved_[dim_ - 1];
        RestartEarly(energy_ref_);
      }
    }
    return;
  }
  float& energy = cepstrum[dim_ - 1];
  const double e = energy;
  const double lo = early_.scale_min;
  // Energies at or below scale_min, and NaN, leave unshifted and move no state.
  if (!(e > lo)) return;
  if (!silence && !freeze) {
    const double p = std::pow(10.0, (e - lo) * k_);
    const double ratio = p / t_;
    // The squared ratio makes t_ rise fast and fall slowly. At rate 0.1, a power four times t_ is
    // taken over whole (1.6, capped at 1), while half of t_ moves it by only 0.025 of the gap. s_
    // smooths evenly and reseeds t_ at the utterance's end.
    t_ += (p - t_) * std::min(1.0, ratio * ratio * early_.track_rate);
    s_ += (p - s_) * early_.track_rate;
    const double level = std::log10(t_) / k_ + lo;
    const double rel = (level - lo) / (l_ - lo);
    l_ += (level - l_) * std::min(1.0, rel * rel * early_.energy_rate);
    h_ += (1.0 - h_) * early_.smooth_rate;
    g_ += (l_ - g_) * early_.smooth_rate;
    r3_ = g_ / h_ - early_.adjust_scale;
  }
  // Silent and frozen frames are shifted too, by the reference as it stands; a frame at r3_ lands
  // on offset_.
  energy = static_cast<float>(e - r3_ + offset_);
}

// ---- Fast adaptation ----

int HostNormalizer::Bin(float energy) const {
  const float q = (energy - fast_.min_energy) / bin_width_;
  // The negated test also sends NaN to bin 0, since converting it to int would be undefined.
  if (!(q >= 0.0f)) return 0;
  if (q >= static_cast<float>(fast_.histogram_bins - 1)) return fast_.histogram_bins - 1;
  return static_cast<int>(q);
}

void HostNormalizer::Store_Means_And_Energy_History(const float* vector) {
  const int h = fast_.history_frames;
  const int n = dim_ - 1;
  const int at = ring_index_;
  // The oldest frame must leave the histogram and sums before its slot is overwritten; Bin gives
  // the same bin as when it was added, so the counts stay balanced.
  if (history_full_) {
    const float old = energy_history_[at];
    --histogram_[Bin(old)];
    energy_sum_ -= old;
    for (int i = 0; i < n; ++i) cep_sums_[i] -= cep_history_[static_cast<long long>(i) * h + at];
  }
  const float e = vector[n];
  energy_history_[at] = e;
  ++histogram_[Bin(e)];
  energy_sum_ += e;
  for (int i = 0; i < n; ++i) {
    cep_history_[static_cast<long long>(i) * h + at] = vector[i];
    cep_sums_[i] += vector[i];
  }
  if (++ring_index_ >= h) {
    ring_index_ = 0;
    history_full_ = true;
  }
}

void HostNormalizer::Check_And_Adjust_Means() {
  if (!history_full_) return;
  const int n = dim_ - 1;
  const double frames = fast_.history_frames;
  // The highest occupied bin's lower edge stands for the loudest recent energy.
  int top = fast_.histogram_bins - 1;
  while (top > 0 && histogram_[top] == 0) --top;
  const double de =
      std::fabs(static_cast<double>(bin_width_) * top + fast_.min_energy - energy_ref_);
  double sq = 0;
  for (int i = 0; i < n; ++i) {
    const double d = means_[i] - cep_sums_[i] / frames;
    sq += d * d;
  }
  const double dm = std::sqrt(sq / n);
  const double weighted = dm * fast_.mean_weight + de * fast_.energy_weight;
  KEL_TRACE(Logfile::SIG, 3, "    %-24s %s %f\n", "Fast Adaptation", "max_energy_difference:", de);
  KEL_TRACE(Logfile::SIG, 3, "    %-24s %s %f\n", "Fast Adaptation", "mean_difference:", dm);
  KEL_TRACE(Logfile::SIG, 3, "    %-24s %s %f\n", "Fast Adaptation", "weighted_difference:",
            weighted);
  // Takes the first threshold exceeded, so they must descend. By default a mean difference of 20
  // and an energy difference of 150 weigh 20 * 10 + 150 = 350, which passes 300 and gives weight
  // 0.5.
  int level = 0;
  while (level < 5 && !(weighted > fast_.threshold[level])) ++level;
  if (level == 5) {
    KEL_TRACE(Logfile::SIG, 3, "    %-24s %s\n", "Fast Adaptation", "No update");
    return;
  }
  const double w = fast_.weight[level];
  KEL_TRACE(Logfile::SIG, 3, "    %-24s %s %f\n", "Fast Adaptation", "update with weight:", w);
  for (int i = 0; i < n; ++i)
    means_[i] = static_cast<float>((1.0 - w) * means_[i] + w * (cep_sums_[i] / frames));
}
