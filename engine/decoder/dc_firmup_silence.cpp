// Silence after the paths: the firm-up flags from the trailing silence,
// the silence matched after a boundary, and paths that end in a stutter of
// short silences.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "decoder/dc_firmup.h"
#include "decoder/dc_firmup_internal.h"
#include "decoder/dc_search.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_settings.h"
#include "foundation/logfile.h"
#include "match/detailed_match.h"
#include "server/search_records.h"
#include "server/session.h"

namespace fu = firmup_internal;

namespace {


// A silence must reach this far past the boundary to count as padding.
constexpr int kFsPadFrames = 3;
// Two or more silences in a row shorter than this on average are a stutter.
constexpr int kFsStutterFrames = 6;

// What score_silence matched last.
struct FsSilenceCache {
  // The start value stands for no frame at all, so the first lookup misses.
  int32_t siltime = INT32_MIN;  // the boundary frame it was matched for
  int32_t silscore = 0;
  int32_t mlbtime = 0;  // where the silence ends
  bool padded = false;
  bndy res{};  // the match's boundary when padded
};

// One cache serves all stacks and is keyed by the boundary frame alone, so stacks with the same
// mlb share a result. It has to be reset through score_silence(nullptr, ...) before frame numbers
// can mean different audio.
FsSilenceCache fs_cache;

}  // namespace

FirmupTimeouts CurrentTimeouts() {
  const Session* session = sessionState();
  // Enrollment has its own set of timeouts; without a session the ordinary ones apply.
  if (session != nullptr && session->isEnrollment() != 0)
    return {deco_parms.enroll_command_timeout, deco_parms.enroll_text_timeout, deco_parms.enroll_unambig_timeout};
  return {deco_parms.command_timeout, deco_parms.text_timeout, deco_parms.unambig_timeout};
}

// Steps back over trailing silence to entry w, measures from its end to t and replaces the flags
// of h. kFirmAttention alone does not count as a firm decision.
int compute_silence(int n, sel** paths, int t) {
  const FirmupTimeouts to = CurrentTimeouts();
  const Session* session = sessionState();
  const int attn_vocab = session != nullptr ? session->getattn_vocab() : -1;
  const int attn_optional = session != nullptr ? session->getattn_optional() : 0;
  int count = 0;
  for (int i = 0; i < n; ++i) {
    sel* h = paths[i];
    if (h == nullptr) continue;
    // Stops at an entry already flagged kFirmText, at the first entry that is not silence, or at
    // the root.
    sel* w = h;
    while (fu::IsSilence(w) && (w->silflag & kFirmText) == 0 && w->from != nullptr) w = w->from;
    // In the first two cases the length is set to the text timeout itself, which passes the
    // comparison with it below.
    const int64_t length =
        (w->silflag & kFirmText) != 0 || t == INT_MAX ? int64_t{to.text} : int64_t{t} - w->time;
    int16_t flags = 0;
    if (length < to.command) {
      // Before the command timeout an attention word gets only its attention flag, even if the
      // unambiguous timeout has passed.
      if (w->voc == attn_vocab)
        flags = kFirmAttention;
      else if (length >= to.unambiguous)
        flags = kFirmUnambiguous;
    } else {
      // With timeouts of 15 (unambiguous), 30 (command) and 80 (text) frames and w ending at 100,
      // t = 120 gives kFirmUnambiguous, 140 gives kFirmCommand, and 180 gives command and text.
      flags = length < to.text ? kFirmCommand : static_cast<int16_t>(kFirmCommand | kFirmText);
      if (attn_optional != 0) flags |= kFirmAttention;
    }
    h->silflag = flags;
    const bool decides = (flags & (kFirmCommand | kFirmText | kFirmUnambiguous)) != 0 && (w->silflag & kFirmText) == 0;
    if (decides) ++count;
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "firmup: P%d %d# from V%d at %d   sillen %d   silflag %d\n", i, h->id,
              w->voc + 1, w->time, static_cast<int>(std::clamp<int64_t>(length, INT_MIN, INT_MAX)), h->silflag);
  }
  KEL_TRACE(Logfile::SRCH, kSearchTrace, "firmup:  attn: V%d (opt %d)   timeouts: %d %d %d\n", attn_vocab + 1,
            attn_optional, to.command, to.text, to.unambiguous);
  return count;
}

int score_silence(stack* s, int* end) {
  if (s == nullptr) {
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "firmup: reset silence_score routine\n");
    fs_cache = FsSilenceCache{};
    return 0;
  }
  bndy& b = s->bndy;
  // A hit repeats failed matches too, since those are stored with score 0 and their own boundary
  // as the end.
  if (b.mlb == fs_cache.siltime) {
    if (end != nullptr) *end = fs_cache.mlbtime;
    return fs_cache.silscore;
  }
  Session* session = sessionState();
  detailedMatch* dm = session != nullptr ? session->getDM() : nullptr;
  dmResStruct* r = nullptr;
  // The match may move the window it reads; the stack's boundary stays.
  bndy from = b;
  // Without a session or matcher the call counts as failed and takes the unpadded branch.
  const int rc = dm != nullptr ? dm->getSilence(&from, r) : detailedMatch::kERR;
  const bool matched = rc == detailedMatch::kOK && r != nullptr &&
                       (r->status == dmResStruct::DONE || r->status == dmResStruct::SILENCE);
  fs_cache.siltime = b.mlb;
  fs_cache.padded = false;
  // With mlb 200 a best end of 203 is still no padding; 204 is.
  if (matched && r->bestEnd > b.mlb + kFsPadFrames) {
    fs_cache.silscore = r->score;
    fs_cache.mlbtime = r->bestEnd;
    fs_cache.padded = true;
    bndy& p = fs_cache.res;
    // At least one score is stored: an empty profile yields a single 0. The upper bound keeps the
    // copy within p.score.
    const int frames = std::clamp(static_cast<int>(r->profileLen), 1, static_cast<int>(bndy::kMaxScores));
    p.silence = r->status == dmResStruct::SILENCE ? 1 : 0;
    p.count = static_cast<int16_t>(frames);
    p.lb = r->firstEnd;
    p.mlb = r->bestEnd;
    for (int i = 0; i < frames; ++i) p.score[i] = r->profile != nullptr && i < r->profileLen ? r->profile[i] : 0;
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "firmup: Padded silence from (%d %d %d) to (%d %d %d)   %6.2f\n", b.lb,
              b.mlb, b.count, p.lb, p.mlb, p.count, r->score / 256.0);
  } else {
    // No padding means no score and no extra frames, so adding this result to a path changes
    // nothing.
    fs_cache.silscore = 0;
    fs_cache.mlbtime = b.mlb;
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "firmup: getSilence failed rc %d state %d mlb %d -> %d (retn %d)\n", rc,
              r != nullptr ? r->status : -1, b.mlb, r != nullptr ? r->bestEnd : b.mlb, fs_cache.mlbtime);
  }
  if (end != nullptr) *end = fs_cache.mlbtime;
  return fs_cache.silscore;
}

namespace firmup_internal {

// When it returns false, *out is untouched.
bool CachedSilenceBoundary(bndy* out) {
  if (!fs_cache.padded) return false;
  *out = fs_cache.res;
  return true;
}

}  // namespace firmup_internal

// Looks only at the run of silences at the end of each path, back to the first firm or other
// entry. Dropped slots become null and px->count stays, so later loops over the paths must expect
// nulls.
void check_multiple_silences(pathx* px) {
  if (px == nullptr || px->nopaths != 0) return;
  const int32_t bad = fu::Settings().bad_dm_score;
  bool any_left = false;
  bool dropped = false;
  for (int i = 0; i < px->count; ++i) {
    sel* h = px->paths[i];
    if (h == nullptr) continue;
    int silences = 0;
    int64_t length = 0;
    int64_t score = 0;
    for (const sel* e = h; e != nullptr && fu::IsSilence(e) && !fu::IsFirm(e); e = e->from) {
      ++silences;
      // A silence without a predecessor adds no length.
      length += e->from != nullptr ? e->time - e->from->time : 0;
      score += e->dm;
    }
    // Compares the score per 100 frames: a sum of 300 over 10 frames counts as 3000. Zero length
    // is poor by definition, which also avoids the division.
    const bool poor = length == 0 || score * 100 / length < bad;
    // Two silences with 11 frames together fall under the average of 6; with 12 they are kept.
    if (silences >= 2 && length < int64_t{kFsStutterFrames} * silences && poor) {
      KEL_TRACE(Logfile::SRCH, kSearchTrace,
                "firmup: Drop %d-th path %d# at %d as has %d sils of avg len %d score %6.2f\n", i, h->id, h->time,
                silences, static_cast<int>(length / silences),
                length != 0 ? static_cast<double>(score) * 100.0 / static_cast<double>(length) / 256.0 : 0.0);
      px->paths[i] = nullptr;
      // Also closes the hypothesis if it was open, as zap_cmds does; taking it out of px alone
      // would leave it open in its stack.
      if (h->xtns < 0) h->xtns = 0;
      dropped = true;
      continue;
    }
    any_left = true;
  }
  // Losing all paths is only traced; px then holds nothing but null entries.
  if (dropped && !any_left)
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "firmup: Removing multiple silences killed all paths at %d\n", px->time);
}
