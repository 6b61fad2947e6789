/*
 * Scores the candidate words of the add-word builder against the label window. Init_Bsfgen must
 * succeed before Run_Tree and Wait_Tree will work, and Close_Bsfgen ends the round. Run_Tree walks
 * the candidates depth first and leaves the surviving words and their end frames in the shared
 * workspace.
 */
#include "match/fm_host.h"

namespace {

// A candidate word: phone in bits 8-15, path end in bit 7, depth (1 for a
// first phone) in bits 0-6, as the add-word builder writes them.
constexpr int kDepthMask = 0x7f;
constexpr int kEnds = 0x80;
constexpr int kNoLimit = kDepthMask + 1;
static_assert(kDepthMask < FM_SearchState::kLevels, "every depth has its level");
constexpr int kMaxCandidates = FM_Workspace::kMaxScores - 1;

}  // namespace

int FM_Host::Init_Bsfgen(bndy* boundary, int frames) {
  bsfgen_ready_ = false;
  const int rc = FM_Class::Init_Bsfgen(boundary, frames);
  if (rc != kFetched) return rc;
  FM_SearchState& st = State();
  CopyMatchValues();
  // CopyMatchValues must have run, as rematch_delta comes from the state. With both defaults at
  // -10.0 the cutoff is -2560 - 2560 = -5120.
  st.static_path_cutoff = static_cast<int16_t>(static_cast<long long>(256.0L * Static_Path_Cutoff) + st.rematch_delta);
  st.min_path_cutoff = st.static_path_cutoff;
  st.loop_cutoff = st.static_loop_cutoff + st.overflow_scale;
  Phone_Scores();
  Init_Match();
  bsfgen_ready_ = true;
  return rc;
}

int FM_Host::Run_Tree(unsigned short* entries) {
  if (!bsfgen_ready_) return kNotPrepared;
  FM_SearchState& st = State();
  FM_Workspace& w = Work();
  if (w.aw_rbs == nullptr) w.aw_rbs = new int16_t[FM_Workspace::kMaxScores]();
  int candidate = 0;
  int limit = kNoLimit;
  int listed = 0;
  for (const unsigned short* e = entries; *e != 0; ++e) {
    const int level = *e & kDepthMask;
    const bool ends = (*e & kEnds) != 0;
    // Counted before any skip, so a listed number is the word's place among all candidates,
    // starting at 1.
    if (ends) ++candidate;
    // After a phone fails at depth 2, entries at depth 3 and beyond are skipped until one at depth
    // 2 or 1 starts another branch.
    if (level > limit || level == 0) continue;
    const int16_t s = Path_Score(*e >> 8, level);
    limit = level;
    if (s < st.static_path_cutoff) continue;
    limit = kNoLimit;
    Normalize(level);
    if (!ends) continue;
    w.FM_Scores[listed] = FM_ScoreStruct{candidate, s, 0, 0, 0};
    w.aw_rbs[listed] = st.stk[level].last;
    // Stops at the last slot, which is kept for the closing lexeme 0.
    if (listed < kMaxCandidates) ++listed;
  }
  w.FM_Scores[listed].lexeme = 0;
  return 0;
}

int FM_Host::Wait_Tree(FM_ScoreStruct** scores, short** ends) {
  if (!bsfgen_ready_) return kNotPrepared;
  *scores = Work().FM_Scores;
  *ends = Work().aw_rbs;
  return 0;
}

int FM_Host::Close_Bsfgen() {
  bsfgen_ready_ = false;
  addword_active = 0;
  return 0;
}
