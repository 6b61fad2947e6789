/*
 * Collects detailed-match results and turns them into scored hypotheses on the stacks. DmPhase
 * fetches results in batches, finds the path each one extends through its mark, and passes both to
 * extendSel, which rejects, scores and inserts the hypothesis, then records the stack boundary and
 * the word's energy. Boundaries written here are the ones later matches start from. When labels
 * run out the phase returns early with its paths untouched, so that it can be entered again.
 */
#include <algorithm>
#include <cstdint>

#include "decoder/dc_iter.h"
#include "decoder/dc_iter_internal.h"
#include "decoder/dc_search.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_settings.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "frontend/label_buffer.h"
#include "match/detailed_match.h"
#include "server/search_records.h"
#include "server/session.h"

namespace {

using dc_iter_detail::Weigh;

// Energy windows: 10 frames, one every 5.
constexpr int kEnergyWindow = 10;
constexpr int kEnergyStep = 5;
constexpr uint32_t kNoEnergy = 1000000;
// How far past a waiting mumble's end the label buffer wakes the decoder.
constexpr int kMumbleAlarm = 25;

// The defaults apply when there are no current decoder settings.
struct Weights {
  int32_t lm = 256;
  int32_t dm = 64;
  int32_t fm = 31;
  int32_t min_silence = 1;
  int32_t score_type = 0;
};

Weights DmWeights() {
  Weights w;
  const DecoderSettings* d = CurrentDecoderSettings();
  if (d == nullptr) return w;
  w.lm = d->lm_weight2;
  w.dm = d->dm_weight2;
  w.fm = d->fm_weight2;
  w.min_silence = d->min_silence_length;
  w.score_type = d->score_type;
  return w;
}

bool IsSilence(const sel* s) { return (s->flags & sel::kSilenceWord) != 0; }

void ScoreExtension(sel* s, const sel* from, int dm, const Weights& w) {
  // Summed in 64 bits and then clamped, so that a long run of poor scores stops at the 32-bit
  // limit instead of wrapping to a good one.
  const int64_t lik = int64_t{from->lik} + Weigh(w.lm, s->lm) + Weigh(w.dm, dm) + Weigh(w.fm, s->fm);
  s->lik = static_cast<int32_t>(std::clamp<int64_t>(lik, INT32_MIN, INT32_MAX));
  s->dm = dm;
  s->cumdm = static_cast<int32_t>(std::clamp<int64_t>(int64_t{from->cumdm} + dm, INT32_MIN, INT32_MAX));
}

// Type 1 returns the acoustic score in units of 256. Types of 0 and below return the likelihood
// gained over the path, so a rise from 640 to 1280 gives 640 / 64 = 10. Other types return 0.
int ReturnScore(const sel* s, const sel* from, const Weights& w) {
  if (w.score_type == 1) return s->dm / 256;
  if (w.score_type <= 0) return static_cast<int>((int64_t{s->lik} - from->lik) / 64);
  return 0;
}

// The boundary of s's stack from the result, when s heads it.
void SetBoundary(sel* s, const dmResStruct* res, int mlb) {
  stack* k = s->stk;
  // Only the head of a stack defines its boundary; a hypothesis further down must not overwrite
  // it.
  if (k == nullptr || k->sels != s) return;
  bndy& b = k->bndy;
  // At least one score is kept even without a profile, in which case it is filled with 0 below.
  const int count = std::clamp(static_cast<int>(res->profileLen), 1, static_cast<int>(bndy::kMaxScores));
  b.mlb = mlb;
  b.count = static_cast<int16_t>(count);
  b.lb = res->firstEnd;
  for (int i = 0; i < count; ++i) b.score[i] = res->profile != nullptr && i < res->profileLen ? res->profile[i] : 0;
  b.silence = res->status == dmResStruct::SILENCE ? 1 : 0;
  KEL_TRACE(Logfile::SRCH, kSearchTrace, "dc_iter: setting stk bndy at %d to (%d %d %d)\n", k->time, b.lb, b.mlb,
            b.count);
}

// Lowest mean energy over the word's windows.
void Energy(sel* s, const sel* from, int end) {
  if (from == nullptr || (s->flags & (sel::kSilenceWord | sel::kMumbleWord)) != 0) {
    s->noenergy = 1;
    s->energy = 0;
    s->frames = 0;
    return;
  }
  const int b = from->stk != nullptr ? from->stk->bndy.mlb : from->time;
  Session* session = sessionState();
  auto* buffer = static_cast<labelBuffer*>(session != nullptr ? session->getlabelBuf() : nullptr);
  uint32_t lowest = kNoEnergy;
  int start = b + 1;
  bool read = false;
  int count = 0;
  for (; start + kEnergyWindow < end; start += kEnergyStep) {
    if (buffer != nullptr) lowest = std::min(lowest, buffer->readEnergies(start, kEnergyWindow, &count));
    read = true;
  }
  // With b 100 and end 118 the loop reads windows at 101 and 106, and the rest, 111 to 118, is
  // read as 8 frames. A word too short to leave anything still gets one read of 2 frames.
  const int remaining = end - start;
  if (remaining > 0 || !read) {
    const int n = remaining > 0 ? remaining + 1 : 2;
    if (buffer != nullptr) lowest = std::min(lowest, buffer->readEnergies(start, n, &count));
  }
  s->energy = lowest;
  s->frames = end - b;
  s->noenergy = 0;
}

// Decides whether a result is unusable. Besides ends before m, it rejects a word of no length that
// repeats its predecessor or follows another entry of no length, since such chains could grow
// without moving forward in time.
bool Killed(const sel* s, const sel* from, const dmResStruct* res, int m) {
  const int e = res->bestEnd;
  if (!IsSilence(s)) {
    if (e == from->time) {
      if (s->word == from->word && s->voc == from->voc) return true;
      if (from->from != nullptr && from->from->time == e) return true;
    }
  } else {
    // After a firm-up a silence must last longer, unless the match ended at the last label. With m
    // 100 and min_silence 1, a silence ending at 100 is killed and one ending at 101 passes.
    if (deco_parms.after_firmup != 0 && res->status != dmResStruct::END) m += DmWeights().min_silence;
    if (e == m && e == from->time) {
      const sel* f = from;
      // Entries without a baseform are passed over, so the test compares this silence with the
      // last entry that has one.
      if (f->bsf == -1) {
        f = f->from;
        while (f != nullptr && f->bsf == -1) f = f->from;
      }
      if (f != nullptr && IsSilence(f) && f->from != nullptr && f->from->time == e) return true;
    }
  }
  return e < m;
}

void Charge() { dc_iter_detail::Charge(dct::HypSrch); }

}  // namespace

void extendSel(sel* s, sel* from, const dmResStruct* res, int min_end) {
  if (s == nullptr) return;
  if (from == nullptr || res == nullptr) {
    dc_delete(s);
    return;
  }
  const int e = res->bestEnd;
  if (Killed(s, from, res, min_end)) {
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "P%dKill: V%-2d %4d# %-15s%6d dm%6.2f\n", s->mark, s->voc + 1, s->id,
              dc_spelling(s), e, res->score / 256.0);
    dc_delete(s);
    return;
  }
  const Weights w = DmWeights();
  s->time = e;
  ScoreExtension(s, from, res->score, w);
  // A result other than 1 means s was not inserted; it still belongs to this function and is
  // released.
  if (dc_insel(s, from) != 1) {
    dc_delete(s);
    return;
  }
  Charge();
  s->start = res->wordEnd;
  s->score = ReturnScore(s, from, w);
  SetBoundary(s, res, e);
  // Something got in, so HsPhase will not take the mumble for a failed one.
  dc_iter_state().mumbleFailed = 0;
  Energy(s, from, e);
  if (LoggerP->Enabled(Logfile::SRCH, kSearchDetail)) dc_print(s, "EXT");

  // When the match ended at the last label, the word may really run on to there. With firstEnd 100
  // and profileLen 12, last is 111; if bestEnd is 105, a second hypothesis ending at 111 is tried,
  // using the profile's final score.
  const int last = res->firstEnd + res->profileLen - 1;
  if (res->status != dmResStruct::END || last <= e || res->profile == nullptr || res->profileLen <= 0) return;
  sel* c = dc_new(static_cast<sel*>(nullptr));
  const int32_t id = c->id;
  *c = *s;
  // The structure copy overwrote the new entry's own id and took over the links of s, which is
  // already in a stack; both are put right before insertion.
  c->id = id;
  c->next = nullptr;
  c->stk = nullptr;
  c->time = last;
  ScoreExtension(c, from, res->score + res->profile[res->profileLen - 1], w);
  if (dc_insel(c, from) != 1) {
    dc_delete(c);
    return;
  }
  SetBoundary(c, res, last);
  if (LoggerP->Enabled(Logfile::SRCH, kSearchDetail)) dc_print(c, "EXT");
}

namespace dc_iter_detail {

int DmPhase(pathx* px) {
  Charge(dct::DM);
  DcIterState& st = dc_iter_state();
  Session* session = sessionState();
  detailedMatch* dm = session != nullptr ? session->getDM() : nullptr;
  if (px->stk == nullptr || dm == nullptr) return kIterError;
  const DecoderSettings* settings = CurrentDecoderSettings();
  bndy& b = px->stk->bndy;
  int min_end = b.mlb;
  // Without continuous speech a word must end at least 5 frames after the boundary, a mumble 1.
  // From mlb 200 that gives 205 and 201; in continuous speech it stays 200.
  if (settings == nullptr || settings->continuous_speech == 0) min_end += st.mumbling != 0 ? 1 : 5;

  int rc = 0;
  dmResultsStem* stems = nullptr;
  while ((rc = dm->getResults(&b, stems, st.dict_mode)) > 0) {
    for (int i = 0; i < rc; ++i) {
      sel* s = stems[i].selection;
      if (s == nullptr) continue;
      const dmResStruct* r = stems[i].res;
      // The mark is an index into the path table. A baseform that could not be queued properly
      // carries -1, finds no path here and is released.
      sel* from = s->mark >= 0 && s->mark < px->count ? px->paths[s->mark] : nullptr;
      if (r == nullptr || r->status == dmResStruct::FAILED || from == nullptr) {
        dc_delete(s);
        continue;
      }
      extendSel(s, from, r, min_end);
    }
    // extendSel moved the time charge to the hypothesis search, so it is moved back before the
    // next batch is fetched.
    Charge(dct::DM);
  }
  static const char* const kNames[] = {"OK", "ERR", "NEED", "NONE", "INCOMP"};
  if (rc == detailedMatch::kNEED || rc == detailedMatch::kINCOMP) {
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "DM: returns %s\n", kNames[-rc]);
    if (st.mumbling != 0 && detailedMatch::EOU() == 0) {
      const int end = detailedMatch::res[0].bestEnd;
      KEL_TRACE(Logfile::SRCH, kSearchTrace, "dc_iter: changing stk bndy at %d from (%d %d %d) to (%d %d %d)\n",
                px->stk->time, b.lb, b.mlb, b.count, end, end, b.count);
      // A mumble that is still waiting moves the boundary up to its present best end. With an end
      // of 300, the resumed step starts from 300 and the alarm is set for 325.
      b.lb = end;
      b.mlb = end;
      auto* buffer = static_cast<labelBuffer*>(session->getlabelBuf());
      if (buffer != nullptr) buffer->setAlarm(end + kMumbleAlarm);
    }
    // Returns before Free_Paths, because the resumed phase still looks up paths by their marks.
    return kIterNeedFes;
  }
  if (px->popend >= 0) Free_Paths(px->popend, px->count);
  if (rc == detailedMatch::kOK) return kIterOk;
  dm->abortMatch();
  if (rc == detailedMatch::kNONE) return kIterEou;
  LogMessage(KDZAE0005W, "DM_Phase", "Received error return code %d from '%s'.", rc, "detailedMatch::getResults");
  KEL_TRACE(Logfile::SRCH, kSearchTrace, "!! DM error %d at %d (lb %d, dawn %d)\n", rc, px->time, b.lb,
            deco_parms.base_stack != nullptr ? deco_parms.base_stack->time : -1);
  // kERR becomes a skip, so the decision still runs on what was inserted; other codes stop the
  // step with an error.
  return rc == detailedMatch::kERR ? kIterSkip : kIterError;
}

}  // namespace dc_iter_detail
