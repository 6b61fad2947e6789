/*
 * Chooses which cluster's prototypes the labeler searches with. InitClusterProb puts an utterance
 * in its starting cluster and, with internal selection on, zeroes the scores. ClusterEvidence, run
 * by compute once the atoms exist, adds each counted frame's log share per cluster and may move to
 * the leader. Both switch through set_shared_acoustic, which replaces active_. A hold asked for
 * through HoldCluster waits in hold_ and comes into force as held_ at the next InitClusterProb, so
 * it does not change in mid-utterance.
 */
#include <cfloat>
#include <cmath>
#include <vector>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "frontend/rlabel.h"

void RLabel3::set_shared_acoustic(int cluster, int full) {
  const int count = numAMClusters();
  if (cluster < 0 || cluster >= count) {
    LogMessage(KDZAE0201W, "RLabel3::set_shared_acoustic",
               "Cluster selection, %d, exceeds maximum of %d.", cluster, count);
    cluster = 0;
  }
  // Only pointers change: the data stays in the merged image.
  if (!clusters_.empty()) active_ = clusters_[static_cast<std::size_t>(cluster)];
  active_cluster_ = cluster;
  KEL_TRACE(Logfile::SIG, 1, "SETTING active_cluster = %d\n", cluster);
  // In lookup_, -1 means that a label has no slot yet, the state ReduceLabels expects on entry and
  // restores before it returns.
  if (full) {
    cluster_scores_.assign(static_cast<std::size_t>(count), 0.0f);
    lookup_.assign(static_cast<std::size_t>(label_table_ > 0 ? label_table_ : 1), -1);
  }
}

void RLabel3::HoldCluster(int c) {
  hold_ = c >= 0 && c < numAMClusters() && c != selection_.initial ? c : -1;
}

void RLabel3::InitClusterProb() {
  if (numAMClusters() < 2) return;
  // A reload since HoldCluster may have fewer clusters.
  held_ = selection_.internal != 0 && hold_ < numAMClusters() ? hold_ : -1;
  const int start = held_ >= 0 ? held_ : selection_.initial;
  KEL_TRACE(Logfile::ENG, 1, "    Preparing to set acoustic cluster to %d\n", start);
  set_shared_acoustic(start, 0);
  cluster_frames_ = 0;
  // Without internal selection the scores stay untouched, and compute does not call
  // ClusterEvidence either.
  if (selection_.internal == 0) return;
  KEL_TRACE(Logfile::SIG, 2, "CLUSTER PROBABILITIES: Prior to initialization\n");
  for (std::size_t c = 0; c < cluster_scores_.size(); ++c)
    KEL_TRACE(Logfile::SIG, 2, "cluster_likelihood[%d] = %f\n", static_cast<int>(c),
              static_cast<double>(cluster_scores_[c]));
  std::fill(cluster_scores_.begin(), cluster_scores_.end(), 0.0f);
}

void RLabel3::ClusterEvidence() {
  const int K = static_cast<int>(clusters_.size());
  const int S = selection_count_;
  const int B = selection_bands_;
  std::vector<double> likelihood(static_cast<std::size_t>(K));
  for (int f = 0; f < kFrames; ++f) {
    if (!evidence_frames_[f]) continue;
    ++cluster_frames_;
    const float* a = atoms_.data() + static_cast<std::size_t>(f) * atom_frame_;
    for (int c = 0; c < K; ++c) {
      // A cluster counts as its best selection prototype. Its rows start at c * S, so with S = 4
      // cluster 2 owns rows 8 to 11.
      float best = -FLT_MAX;
      for (int s = 0; s < S; ++s) {
        const std::size_t q = static_cast<std::size_t>(c) * S + s;
        const uint8_t* row = selection_rows_ + q * B;
        float sum = 0.0f;
        for (int b = 0; b < B; ++b) sum += a[b * atom_stride_ + row[b]];
        const float score = 0.5f * (selection_priors_[static_cast<int>(q)] + sum);
        if (score > best) best = score;
      }
      likelihood[static_cast<std::size_t>(c)] = best;
    }
    // The hold weighs against the cluster utterances start in without one
    // (an initial one out of range started them in cluster 0) and no other:
    // other rooms' clusters weigh each other as they are.
    if (held_ >= 0 && held_ < K) {
      const int unheld = selection_.initial >= 0 && selection_.initial < K ? selection_.initial : 0;
      if (unheld != held_) likelihood[static_cast<std::size_t>(unheld)] -= kHeldClusterBias;
    }
    // ln(p_c / sum p) with p = e^L, taken in the log domain so that very
    // low likelihoods do not vanish.
    double top = likelihood[0];
    // Taking out the largest exponent keeps each term at most 1. Likelihoods -10 and -12 give
    // total 1.135 and log_total -9.873, so the two clusters gain -0.127 and -2.127.
    for (double l : likelihood) top = std::max(top, l);
    double total = 0.0;
    for (double l : likelihood) total += std::exp(l - top);
    const double log_total = top + std::log(total);
    for (int c = 0; c < K; ++c)
      cluster_scores_[static_cast<std::size_t>(c)] +=
          static_cast<float>(likelihood[static_cast<std::size_t>(c)] - log_total);
  }

  int leader = 0;
  // The strict comparison leaves a tie with the lower cluster number.
  for (int c = 1; c < K; ++c)
    if (cluster_scores_[static_cast<std::size_t>(c)] > cluster_scores_[static_cast<std::size_t>(leader)])
      leader = c;
  const float lead = cluster_scores_[static_cast<std::size_t>(leader)];
  // The totals are sums of logs of shares, so they are zero or less and even the leader's sinks as
  // undecided frames add up; no switch happens until it is under the threshold.
  if (lead < selection_.threshold && leader != active_cluster_) {
    KEL_TRACE(Logfile::SIG, 2, "CLUSTER SWITCH\n");
    KEL_TRACE(Logfile::SIG, 2, "Switching cluster from %d (score=%f) to %d (score %f)\n",
              active_cluster_,
              static_cast<double>(cluster_scores_[static_cast<std::size_t>(active_cluster_)]),
              leader, static_cast<double>(lead));
    set_shared_acoustic(leader, 0);
  }
}
