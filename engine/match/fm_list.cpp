/*
 * Collects the words a fast-match search finds and keeps the list near its target length.
 * ResetList starts a search, AddSilenceWords and Add_Leaf append entries, and EndSearch prunes
 * once more and gives silence its final score. A histogram of scores, shared through the host,
 * tells how many entries lie above a limit without sorting: emptying low bins merely marks entries
 * as pruned, and PruneList later removes them and moves the vocabularies' start indexes.
 */
#include <algorithm>

#include "foundation/logfile.h"
#include "match/fm_host.h"
#include "match/fm_item.h"

namespace {

// With a shift of 6 and a minimum of -1000, a score of -700 lands in bin 4. Scores below the
// minimum give a negative bin, which callers must reject or clamp before indexing.
int32_t Bin(int32_t score, const FM_SearchState& st) {
  return std::min<int32_t>((score - st.min_path_prob) >> st.hist_shift, FM_Host::kBins - 1);
}

}  // namespace

void FM_Host::ResetList() {
  FM_SearchState& st = State();
  st.hist_shift = 6;
  st.min_path_prob = st.min_path_cutoff;
  st.matched = 0;
  st.num_pruned = 0;
  st.lvl_pruned = 0;
  std::fill(histogram, histogram + kBins, 0);
}

// Must run before the vocabulary's other words are added, since EndSearch looks for these entries
// at the start of its range. They carry a placeholder score and count in the last bin.
void FM_Host::AddSilenceWords(int index, const FM_Item& tree) {
  FM_SearchState& st = State();
  FM_Workspace& w = Work();
  int listed = 0;
  for (int k = 0; k < tree.silence_words && k < 2 && st.matched < FM_Workspace::kMaxScores; ++k) {
    w.FM_Scores[st.matched++] = FM_ScoreStruct{tree.silence_lexemes[k], kSilenceScore, 0, 0, 0};
    ++histogram[kBins - 1];
    ++listed;
  }
  if (index < FM_Workspace::kMaxVocabs) st.silence_count[index] = listed;
}

// Empties bins upward until the list is short enough.
static void EmptyBins(FM_SearchState& st, int16_t* histogram, int32_t target) {
  // Bins go whole, so the count can fall below the target: with 130 live entries, a target of 100
  // and 20 in each low bin, two bins go and 90 remain.
  while (st.matched - st.num_pruned > target && st.lvl_pruned < FM_Host::kBins) {
    st.num_pruned += histogram[st.lvl_pruned];
    histogram[st.lvl_pruned] = 0;
    ++st.lvl_pruned;
  }
}

void FM_Host::Add_Leaf(int16_t score, int lexeme, int level) {
  FM_SearchState& st = State();
  if (score < st.worst_score) return;
  const int32_t bin = Bin(score, st);
  // The bin computed above stays valid, because emptying bins changes neither the minimum nor the
  // shift.
  if (st.matched % 512 == 0 && st.matched - st.num_pruned > min_list_length) EmptyBins(st, histogram, min_list_length);
  if (bin < st.lvl_pruned) return;
  ++histogram[bin];
  FM_Workspace& w = Work();
  w.FM_Scores[st.matched++] = FM_ScoreStruct{lexeme, score, st.personalActive, st.liaisonActive, st.embeddedActive};
  // Pruning right after the write that fills the array leaves room for the next entry. The pruned
  // entries are then gone from the list, so their count restarts at zero.
  if (st.matched >= FM_Workspace::kMaxScores) {
    KEL_TRACE(Logfile::FM, 3, "FM_Host: Prune because of overflow.\n");
    PruneList();
    st.num_pruned = 0;
  }
  if (score <= st.best_score) return;
  st.best_score = score;
  st.worst_score = static_cast<int16_t>(score + st.list_threshold);
  if (use_dynamic == 0) return;
  // A new best path raises the frame cutoffs along straight lines between its levels' end frames.
  // From -400 at frame 0 to a target of -200 at frame 4 the slope is 50, giving -350, -300, -250
  // and -200. Existing higher cutoffs stay.
  int f = 0;
  for (int d = 1; d <= level - 1; ++d) {
    const int g = st.stk[d].cutoff_frame;
    // Skips levels that do not advance, which would also make the divisor below zero.
    if (g <= f) continue;
    const int16_t rise = static_cast<int16_t>(st.stk[d].score - st.relative_cutoff_delta - cutoff[f]);
    const int32_t slope = rise / (g - f);
    for (int t = f + 1; t <= std::min(g, kMaxWindow - 1); ++t) {
      const int32_t v = cutoff[f] + slope * (t - f);
      if (v > cutoff[t]) cutoff[t] = static_cast<int16_t>(v);
    }
    f = g;
    if (f >= kMaxWindow - 1) break;
  }
  const int e = std::clamp<int>(st.stk[std::max(level - 1, 0)].cutoff_frame, 0, kMaxWindow - 1);
  for (int t = e + 1; t < kMaxWindow; ++t) cutoff[t] = std::max(cutoff[t], cutoff[e]);
}

void FM_Host::PruneList() {
  FM_SearchState& st = State();
  FM_Workspace& w = Work();
  int16_t threshold = 0;
  for (;;) {
    EmptyBins(st, histogram, min_list_length);
    threshold = static_cast<int16_t>(st.min_path_prob + (st.lvl_pruned << st.hist_shift));
    if (st.matched - st.num_pruned >= min_list_length / 2 || st.hist_shift < 5) break;
    // Too few left: halve the bins and cut again.
    st.min_path_prob = static_cast<int16_t>(threshold - (1 << st.hist_shift));
    if (st.matched == st.num_pruned) {
      int32_t low = kSilenceScore;
      for (int i = 0; i < st.matched; ++i) {
        const int16_t s = w.FM_Scores[i].score;
        if (s >= st.min_path_prob && s < kSilenceScore) low = std::min<int32_t>(low, s);
      }
      // Masking rounds down for negative scores too: with a shift of 6, -870 becomes -896.
      st.min_path_prob = static_cast<int16_t>(low & ~((1 << st.hist_shift) - 1));
    }
    --st.hist_shift;
    std::fill(histogram, histogram + kBins, 0);
    st.lvl_pruned = 0;
    st.num_pruned = 0;
    for (int i = 0; i < st.matched; ++i) {
      const int32_t b = std::clamp<int32_t>((w.FM_Scores[i].score - st.min_path_prob) >> st.hist_shift, 0, kBins - 1);
      ++histogram[b];
    }
  }
  // Keep in list order; each vocabulary's first index follows its entry.
  int vocab = 0;
  int kept = 0;
  for (int i = 0; i < st.matched; ++i) {
    while (vocab < st.list_vocabs && w.cum_match[vocab] <= i) {
      // If two of the first five entries are dropped, a vocabulary that started at 5 now starts at
      // 3.
      if (w.cum_match[vocab] == i) w.cum_match[vocab] = kept;
      ++vocab;
    }
    if (kept < kListLengthCap && w.FM_Scores[i].score >= threshold) w.FM_Scores[kept++] = w.FM_Scores[i];
  }
  for (; vocab < st.list_vocabs; ++vocab) w.cum_match[vocab] = kept;
  st.matched = kept;
}

void FM_Host::EndSearch() {
  FM_SearchState& st = State();
  FM_Workspace& w = Work();
  if (st.matched > min_list_length) PruneList();
  // Closes the last vocabulary's range, so the loop below can read index v + 1.
  w.cum_match[st.list_vocabs] = st.matched;
  int64_t sum = 0;
  for (int b = st.lvl_pruned; b < kBins - 1; ++b) sum += static_cast<int64_t>(b) * histogram[b];
  // The last bin is left out because it holds the silence placeholders. The added 1 avoids
  // dividing by zero: words in bins 10, 12 and 14 give 36 / 4 = 9, so silence scores at the edge
  // of bin 10.
  const int32_t mean = static_cast<int32_t>(sum / (st.matched - histogram[kBins - 1] + 1));
  const int16_t silence = static_cast<int16_t>(((mean + 1) << st.hist_shift) + st.min_path_prob);
  for (int v = 0; v < st.list_vocabs && v < FM_Workspace::kMaxVocabs; ++v) {
    for (int k = 0; k < st.silence_count[v]; ++k) {
      const int i = w.cum_match[v] + k;
      // Pruning may have moved or dropped entries, so the placeholder score is checked before it
      // is replaced.
      if (i < w.cum_match[v + 1] && w.FM_Scores[i].score == kSilenceScore) w.FM_Scores[i].score = silence;
    }
  }
}
