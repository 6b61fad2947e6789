/*
 * Builds the fast match of a model and converts its tuning from real numbers to integer scores.
 * Each FM_Host keeps its own converted values, while the search works on the single g_state.
 * CopyMatchValues therefore loads an object's values into that state before its match.
 */
#include "match/fm_host.h"

#include <algorithm>
#include <cmath>

#include "foundation/logfile.h"
#include "match/phone_translator_view.h"
#include "match/rank_data.h"

namespace {

FM_SearchState g_state;

// trunc(256 x value), toward zero.
int16_t Scaled(double value) { return static_cast<int16_t>(static_cast<long long>(256.0L * value)); }

}  // namespace

FM_SearchState& FM_Host::State() { return g_state; }

void FM_Host::ResetState() {
  std::vector<int32_t> keep;
  // The row buffer moves to keep and is freed on return. out_rows is then 0, so the next
  // constructor allocates again.
  keep.swap(g_state.out_probs);
  g_state = FM_SearchState();
}

FM_Host::FM_Host(Resolve* resolve, PhoneTranslatorView* translator, RankData* ranks)
    : FM_Class(resolve, translator), translator_(translator), ranks_(ranks) {
  KEL_TRACE(Logfile::ENG, 2, "FM_Host Constructor\n");
  KEL_TRACE(Logfile::ENG, 2, "    %-24s %s\n", "FM-Execution-Mode", "Log-ViterbiInteger");
  if (ranks_ != nullptr) {
    labels_per_frame = ranks_->labels_per_frame;
    floor_score = ProbabilityScore(ranks_->min_prob_fm);
    int count = 0;
    float* list = nullptr;
    if (ranks_->GetProbList(&count, &list) == 0 && list != nullptr) {
      rank_scores.resize(static_cast<std::size_t>(std::max(count, 0)));
      for (int j = 0; j < count; ++j) rank_scores[static_cast<std::size_t>(j)] = ProbabilityScore(list[j]);
    }
  }
  // The base constructor has already filled these members from the settings.
  loop_cutoffs[0] = ProbabilityScore(static_loop_cutoff);
  loop_cutoffs[1] = ProbabilityScore(dynamic_loop_cutoff);
  loop_cutoffs[2] = ProbabilityScore(output_truncation);
  loop_cutoffs[3] = ProbabilityScore(overflow_scale);
  list_scores[0] = Scaled(tail_scale_exponent);
  list_scores[1] = Scaled(list_threshold);
  list_scores[2] = Scaled(bad_best_score);
  list_scores[3] = Scaled(rematch_delta);

  FM_SearchState& st = g_state;
  const int32_t rows = num_phones + 1;
  // The table only grows, so a smaller model reuses the rows of a larger one; 50 phones need 51
  // rows of 200 frames.
  if (st.out_rows < rows) {
    st.out_probs.assign(static_cast<std::size_t>(rows) * kMaxWindow, 0);
    st.out_rows = rows;
  }
  st.voc_count = -1;
}

FM_Host::~FM_Host() {
  delete[] result_vocab;
  delete[] result_copy;
}

// A frame outside the window reads the nearest end's cutoff.
int16_t FM_Host::Cutoff(int frame) const { return cutoff[std::clamp(frame, 0, kMaxWindow - 1)]; }

void FM_Host::CopyMatchValues() {
  FM_SearchState& st = g_state;
  st.static_loop_cutoff = loop_cutoffs[0];
  st.dynamic_loop_cutoff = loop_cutoffs[1];
  st.output_truncation = loop_cutoffs[2];
  st.overflow_scale = loop_cutoffs[3];
  st.tail_scale_exp = list_scores[0];
  st.list_threshold = list_scores[1];
  st.bad_best_score = list_scores[2];
  st.rematch_delta = list_scores[3];
}

// The caller owns the returned object.
FM_Class* createFM(Resolve* resolve, PhoneTranslatorView* translator, RankData* ranks) {
  return new FM_Host(resolve, translator, ranks);
}
