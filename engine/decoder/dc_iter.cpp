/*
 * Drives one search step over a path table through a table of phase functions, followed by the
 * decision. The step state is shared by the process and remembers the phase, so a step that runs
 * out of labels resumes in that phase on the next call, while other results send it back to INIT.
 * What the fast-match phase queues is collected by the detailed-match phase, and dc_decid then
 * works on the same path table. A flush abandons a step half way and drops the queued work.
 */
#include "decoder/dc_iter.h"

#include "decoder/dc_decid.h"
#include "decoder/dc_iter_internal.h"
#include "decoder/dc_nbest_link.h"
#include "decoder/dc_search.h"
#include "decoder/dc_times.h"
#include "decoder/deco_parms.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "match/detailed_match.h"
#include "server/search_records.h"
#include "server/session.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

namespace {

DcIterState g_state;

using Phase = int (*)(pathx*, BsfTrans*);

int Init(pathx* px, BsfTrans*) { return dc_iter_detail::InitPhase(px); }
int Fm(pathx* px, BsfTrans* trans) { return dc_iter_detail::FmPhase(px, trans); }
int Dm(pathx* px, BsfTrans*) { return dc_iter_detail::DmPhase(px); }
int Vit(pathx* px, BsfTrans*) { return dc_iter_detail::VitPhase(px); }

constexpr Phase kPhaseTable[kPhases] = {Init, Fm, Dm, Vit};

void ReleaseDeferredStacks() {
  stack* deferred = deco_parms.deferred_stack;
  if (deferred == nullptr) return;
  KEL_TRACE(Logfile::SRCH, kSearchTrace, "dc_iter: finally freeing stacks from %d back\n", deferred->time);
  // The store's entries point into these stacks.
  EmptyAlternatives(nBest);
  dc_free(deferred);
}

void Flush() {
  KEL_TRACE(Logfile::SRCH, kSearchTrace, "dc_iter: flushed a possibly incomplete iteration.\n");
  // Going back to INIT makes the next step prepare its paths anew instead of waiting for results
  // of a match that is aborted below.
  g_state.phase = kPhaseInit;
  Session* session = sessionState();
  detailedMatch* dm = session != nullptr ? session->getDM() : nullptr;
  if (dm != nullptr) dm->abortMatch();
  Vocab_List.Enabled(nullptr, nullptr);
}

}  // namespace

namespace dc_iter_detail {

void Charge(charge_timings category) {
  if (dc_timP != nullptr) dc_timP->dc_timechrg(category, 0, 0);
}

const char* PhaseName(int phase) {
  static const char* const kNames[kPhases] = {"INIT", "FM", "DM", "VIT"};
  return phase >= 0 && phase < kPhases ? kNames[phase] : "?";
}

const char* CodeName(int code) {
  static const char* const kNames[] = {"OK", "SKIP", "EOU", "NEEDFES", "TROUBLE", "ERROR"};
  return code >= 0 && code <= kIterError ? kNames[code] : "?";
}

int HsPhase(pathx* px) {
  Charge(dct::HypSrch);
  DcIterState& st = g_state;
  // A mumble alone makes the step paced only while dict_mode and nomumble_gram are both zero; a
  // nonzero paced_mode is enough by itself.
  const bool paced = st.paced_mode != 0 || (st.mumbling != 0 && st.dict_mode == 0 && st.nomumble_gram == 0);
  dc_decid(px, paced ? 1 : 0);
  if (LoggerP->Enabled(Logfile::SRCH, kSearchDetail)) dc_print(static_cast<stack*>(nullptr));
  if (st.mumbling != 0 && st.mumbleFailed != 0)
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "  >>> Huh? Failed to insert the mumble word??\n");
  if (px->nopaths != 0)
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "  >>> TROUBLE: found no paths%s so will mumble from %d\n",
              st.mumbling != 0 ? " (after mumbling?)" : "", px->time);
  // With no vocabulary only the mumble moves the search on: one that found
  // no room before the last label ends the utterance, else every later
  // step would try it again in the same place.
  if (st.mumbling != 0 && st.mumbleFailed != 0 && st.num_enabled == 0 && detailedMatch::EOU() != 0)
    return kIterEou;
  // A mumble counts as trouble only while vocabularies are enabled. With none enabled it is the
  // normal way forward and gives kIterOk.
  return st.mumbling != 0 && st.num_enabled > 0 ? kIterTrouble : kIterOk;
}

}  // namespace dc_iter_detail

DcIterState& dc_iter_state() { return g_state; }

void ResetIterState() { g_state = DcIterState{}; }

int dc_iter(pathx* px, BsfTrans* trans) {
  using dc_iter_detail::CodeName;
  using dc_iter_detail::PhaseName;
  if (px == nullptr) return kIterError;
  ReleaseDeferredStacks();
  DcIterState& st = g_state;
  st.pathxp = px;
  // Counted only at INIT, so a step resumed after missing labels keeps its number.
  if (st.phase == kPhaseInit) ++deco_parms.iteration;
  KEL_TRACE(Logfile::SRCH, kSearchTrace, "dc_iter: iter %d in %s at %d\n", deco_parms.iteration,
            PhaseName(st.phase), px->time);

  int code = kIterOk;
  if (st.phase < 0 || st.phase >= kPhases) {
    LogMessage(KDZAE0037W, "dc_iter", "Invalid phase set %d.", st.phase);
    KEL_TRACE(Logfile::SRCH, kSearchTrace, ">>> ERROR: Bad phase %d in dc_iter\n", st.phase);
    // Trouble is not kIterNeedFes, so the reset at the end puts the phase back to INIT and the
    // next step can run normally.
    code = kIterTrouble;
  } else {
    if (st.phase == kPhaseInit) {
      code = kPhaseTable[kPhaseInit](px, trans);
      // In graph mode the step goes straight to VIT and bypasses the fast match, the detailed
      // match and the decision.
      if (code == kIterOk) st.phase = deco_parms.graph_mode != 0 ? kPhaseVit : kPhaseFm;
    }
    if (code == kIterOk && st.phase == kPhaseFm) {
      code = kPhaseTable[kPhaseFm](px, trans);
      if (code == kIterOk) st.phase = kPhaseDm;
    }
    // Reached by falling through from INIT or FM in the same call, and also directly when a step
    // resumes after waiting for labels.
    if (code == kIterOk && (st.phase == kPhaseDm || st.phase == kPhaseVit)) code = kPhaseTable[st.phase](px, trans);
    // A skipped phase still gets its decision, and the decision's code replaces kIterSkip.
    if (st.phase != kPhaseVit && (code == kIterOk || code == kIterSkip)) code = dc_iter_detail::HsPhase(px);
  }
  if (code != kIterOk)
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "dc_iter: %s in %s\n", CodeName(code), PhaseName(st.phase));
  // Must follow the trace above, which names the phase that stopped the step.
  if (code != kIterNeedFes) st.phase = kPhaseInit;
  return code;
}

void dc_iter(int voc) {
  if (voc < 0) {
    ReleaseDeferredStacks();
    Flush();
    return;
  }
  DcIterState& st = g_state;
  // At INIT no step is waiting, so there is nothing queued from this vocabulary to drop.
  if (st.phase == kPhaseInit) return;
  for (int i = 0; i < st.num_enabled && i < DcIterState::kMaxEnabled; ++i) {
    if (st.enabled[i] != voc) continue;
    const DC_Vocab* v = Vocab_List.Get(voc);
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "Reset dc_iter as discarding active vocab V%d (%s)\n", voc + 1,
              v != nullptr ? v->Get_Id() : "");
    Flush();
    return;
  }
}
