/*
 * Turns the labels of a window of frames into a score per phone and frame, then carries
 * distributions of path scores over end frames through one phone at a time. Phone_Scores and
 * Init_Match must run before the first Path_Score. Path_Score extends level - 1 into the scratch
 * array out_dist, and Normalize trims and rescales that scratch into the dists pool as the new
 * level. The two share out_dist, last_best and last_copied, so a Normalize must come before the
 * next Path_Score.
 */
#include <algorithm>
#include <cstring>

#include "match/fm_host.h"
#include "match/phone_translator_view.h"
#include "match/rank_data.h"

namespace {

constexpr int32_t kNone = FM_SearchState::kNone;

}  // namespace

void FM_Host::Phone_Scores() {
  FM_SearchState& st = State();
  const FM_Workspace& w = Work();
  const int frames = std::clamp<int>(w.numFrames, 0, kMaxWindow);
  const int phones = translator_->GetPhoneNum();
  const int alloarcs = translator_->GetNumAlloarcs();
  int32_t* rows = st.out_probs.data();
  int16_t tails[kMaxWindow] = {};
  if (frames > 0 && ranks_ != nullptr) ranks_->GetArcTails(-1, w.labels, frames, tails);
  int32_t* row0 = rows;
  for (int i = 0; i < frames; ++i) row0[i] = floor_score + tails[i] + st.tail_scale_exp;
  const bool liaisons = translator_->num_active_liaisons > 0;
  // The extra row, at index phones, is for the liaison pass. With 50 phones the copies fill rows 1
  // to 49, or 1 to 50 while liaisons are active.
  const int copies = liaisons ? phones : phones - 1;
  for (int p = 1; p <= copies; ++p) std::memcpy(rows + p * kMaxWindow, row0, sizeof(int32_t) * frames);

  const int ranked = static_cast<int>(rank_scores.size());
  for (int i = 0; i < frames; ++i) {
    const int32_t t = tails[i] + st.tail_scale_exp;
    const int16_t* frame = w.labels + static_cast<std::ptrdiff_t>(i) * labels_per_frame;
    // Worst rank first, so a phone ends with its best rank's score.
    for (int j = labels_per_frame - 1; j >= 0; --j) {
      const int16_t label = frame[j];
      if (label < 0 || label >= alloarcs) continue;
      const int p = translator_->PhoneofAlloarc(label);
      if (p < 0 || p >= phones) continue;
      rows[p * kMaxWindow + i] = (j < ranked ? rank_scores[static_cast<std::size_t>(j)] : floor_score) + t;
    }
    if (!liaisons) continue;
    // u becomes the best score among the active liaison phones at this frame. It either lifts the
    // acceptor rows in place or goes to the extra row, which the search scores like a phone of its
    // own.
    int32_t u = kNone;
    for (int k = 0; k < translator_->num_active_liaisons && k < PhoneTranslatorView::kMaxLiaisons; ++k) {
      const int l = translator_->active_liaisons[k];
      if (l < phones) u = std::max(u, rows[l * kMaxWindow + i]);
    }
    if (translator_->onset_mode != 0 && translator_->acceptor_flags != nullptr) {
      for (int a = 0; a < phones; ++a) {
        if (translator_->acceptor_flags[a] != 0) rows[a * kMaxWindow + i] = std::max(rows[a * kMaxWindow + i], u);
      }
    } else {
      rows[phones * kMaxWindow + i] = std::max(rows[phones * kMaxWindow + i], u);
    }
  }
}

void FM_Host::Init_Match() {
  FM_SearchState& st = State();
  const FM_Workspace& w = Work();
  const int frames = w.numFrames;
  st.overflow_offset = static_cast<int16_t>(st.overflow_scale);
  st.ld_comp = -256;
  st.leftover_comp = 256;
  st.last_ext_frame = frames - 3;
  FM_Level& l0 = st.stk[0];
  const int n = w.start != nullptr ? w.start->count : 0;
  l0.first = 0;
  // A phone takes at least three frames, so a start after frames - 3 could not finish one. Without
  // a start distribution last becomes -1, and Path_Score passes the empty level on as a copy.
  l0.last = static_cast<int16_t>(std::min(n - 1, frames - 3));
  for (int t = 0; t <= l0.last; ++t) st.dists[t] = w.start->score[t] + st.overflow_scale;
  l0.first_slot = 0;
  l0.last_slot = l0.last;
  l0.leftover = kNone;
  l0.score = 0;
  l0.cutoff_frame = 0;
  st.stk[1].cutoff_frame = static_cast<int16_t>(l0.last + 3);
  st.best_score = st.min_path_cutoff;
  st.worst_score = st.min_path_cutoff;
}

int16_t FM_Host::Path_Score(int phone, int level) {
  FM_SearchState& st = State();
  const FM_Level& in = st.stk[level - 1];
  FM_Level& lv = st.stk[level];
  const int f0 = in.first;
  const int f1 = in.last;
  if (f1 < f0) {
    lv = in;
    st.last_copied = true;
    return static_cast<int16_t>(lv.score);
  }
  st.last_copied = false;
  ++st.phones_extended;
  const int frames = Work().numFrames;
  const int32_t* s = st.out_probs.data() + phone * kMaxWindow;
  const int32_t* d = st.dists + in.first_slot - f0;  // d[t] = in(t)
  int32_t* out = st.out_dist;

  // out[t] is the best score of a phone whose last frame is t - 1. The first end sums three
  // frames; a later one either stays in the phone for another frame or enters it three frames
  // back.
  out[f0 + 3] = d[f0] + s[f0] + s[f0 + 1] + s[f0 + 2];
  int32_t best = out[f0 + 3];
  for (int t = f0 + 4; t <= f1 + 3; ++t) {
    out[t] = std::max(out[t - 1], d[t - 3] + s[t - 3] + s[t - 2]) + s[t - 1];
    best = std::max(best, out[t]);
  }
  int last = f1 + 3;
  const int end = std::min(frames, f1 + 50);
  for (int t = f1 + 4; t <= end; ++t) {
    out[t] = out[t - 1] + s[t - 1];
    best = std::max(best, out[t]);
    last = t;
    if (out[t] < st.loop_cutoff) break;
  }
  int first = f0 + 3;
  lv.leftover = kNone;
  const int lef = st.last_ext_frame;
  if (last > lef || in.leftover > kNone) {
    int32_t l = in.leftover > kNone ? in.leftover + st.leftover_comp : kNone;
    // Ends beyond lef leave no room for another phone, so they are folded into one value at lef +
    // 1. With 10 frames lef is 7; if f0 and f1 are 7 the one end is 10, while indexes 8 and 9 hold
    // stale values that must be blanked before the maximum over 8 to 10 is stored at 8.
    out[f0 + 1] = kNone;
    out[f0 + 2] = kNone;
    for (int t = lef + 1; t <= last; ++t) l = std::max(l, out[t]);
    for (int t = last + 1; t <= lef; ++t) out[t] = kNone;
    out[lef + 1] = l;
    last = lef + 1;
    lv.leftover = l;
    best = std::max(best, l);
  }
  if (last < first) first = last;
  lv.first = static_cast<int16_t>(first);
  lv.last = static_cast<int16_t>(last);
  st.last_best = best;
  // Distributions carry overflow_scale as an offset; taking it off leaves this phone's own gain,
  // and ld_comp charges 256 for the phone.
  const int32_t m = best > kNone ? static_cast<int16_t>(best + st.ld_comp - st.overflow_offset) : kNone;
  lv.score = m + in.score;
  return static_cast<int16_t>(lv.score);
}

void FM_Host::Normalize(int level) {
  FM_SearchState& st = State();
  if (st.last_copied) return;
  const FM_Level& in = st.stk[level - 1];
  FM_Level& lv = st.stk[level];
  const int32_t best = st.last_best;
  const int16_t empty_slot = static_cast<int16_t>(in.last_slot + 1);
  if (best <= kNone) {
    lv.leftover = kNone;
    lv.first_slot = empty_slot;
    lv.last_slot = in.last_slot;
    lv.last = static_cast<int16_t>(lv.first - 1);
    return;
  }
  const int32_t shift = st.overflow_scale - best;
  const int32_t threshold = best + st.output_truncation;
  if (lv.leftover > kNone) lv.leftover += shift;
  const int32_t* out = st.out_dist;
  int f = lv.first;
  while (f <= lv.last && out[f] <= threshold) ++f;
  if (f > lv.last) f = lv.first;
  const int bound = std::min<int>(lv.last, st.last_ext_frame);
  int g = bound;
  while (g >= f && out[g] <= threshold) --g;
  if (g < f) g = bound;
  const int k = in.last_slot + 1;
  // Levels stack their slots behind the parent's, so a sibling reuses the slots of the one before
  // it. When the pool has no room the level becomes a copy of its parent.
  if (k + g - f > FM_SearchState::kPool - 1) {
    lv = in;
    return;
  }
  for (int t = f; t <= g; ++t) st.dists[k + t - f] = out[t] + shift;
  lv.first = static_cast<int16_t>(f);
  lv.last = static_cast<int16_t>(g);
  lv.first_slot = static_cast<int16_t>(k);
  lv.last_slot = static_cast<int16_t>(k + g - f);
  if (level + 1 < FM_SearchState::kLevels) st.stk[level + 1].cutoff_frame = static_cast<int16_t>(g + 3);
}
