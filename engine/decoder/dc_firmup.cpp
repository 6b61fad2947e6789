/*
 * Decides whether the search has reached a point where a phrase can be made final, and if so
 * closes the best path and sends it. Firmup gathers text and command candidates in fu_state
 * through check_sel, lets the silence timeouts and score checks remove some, and picks one. It
 * then appends hypotheses without acoustics for open grammar levels, completion and trailing
 * silence, and makes the result px's only path. The helpers in firmup_internal hold the shared
 * tests and fixed-point arithmetic. Exclude phrases belong to the session and are cleared once a
 * phrase has been sent.
 */
#include "decoder/dc_firmup.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "decoder/dc_firmup_internal.h"
#include "decoder/dc_search.h"
#include "decoder/dc_send.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_settings.h"
#include "foundation/growable_array.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "lm/lm_caller.h"
#include "server/search_records.h"
#include "server/session.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

namespace fu = firmup_internal;

namespace {


constexpr int kFuExcludeStep = 4;

FirmupState fu_state{};

// Fields of a hypothesis without acoustics beyond Add_Path's.
struct FuAdded {
  int32_t word = 0;
  int16_t voc = -1;  // -1: from's
  uint32_t flags = 0;
  int32_t dm = 0;
  int16_t lm = 0;
  int32_t lmst = -1;  // -1: left as dc_new set it
  sel* owner = nullptr;
};

// Builds a zero-length hypothesis, start equal to time, that follows from and inherits its cumdm.
// Its bsf of -1 is the mark by which LastAcoustic later skips it. The result is null when dc_insel
// refuses it, in which case it has already been deleted and from is left unchanged by this
// function.
sel* FuAddPath(sel* from, int lik, int time, const FuAdded& a) {
  sel* s = dc_new(static_cast<sel*>(nullptr));
  s->next = nullptr;
  s->from = from;
  s->stk = nullptr;
  s->time = time;
  s->start = time;
  s->word = a.word;
  s->voc = a.voc >= 0 ? a.voc : from->voc;
  s->lik = lik;
  s->bsf = -1;
  s->flags = a.flags;
  s->mark = 0;
  s->iter = deco_parms.iteration;
  s->dm = a.dm;
  s->cumdm = from->cumdm;
  s->lm = a.lm;
  s->fm = 0;
  s->xtns = -1;
  s->nbmark = 0;
  s->score = 99;
  s->energy = 0;
  s->frames = 0;
  s->noenergy = 1;
  s->twin = 0;
  s->silflag = 0;
  // Here -1 means that the caller gave no state, so a state of -1 cannot be requested through
  // FuAdded.
  if (a.lmst != -1) s->lmst = a.lmst;
  s->owner = a.owner;
  if (dc_insel(s, from) != 1) {
    LogMessage(KDZAE0237W, "dc_firmup::Add_Path", "Non-acoustic sel failed to insert.");
    // Without a stack it cannot be a path of the search.
    dc_delete(s);
    return nullptr;
  }
  from->silflag = 0;
  if (LoggerP->Enabled(Logfile::SRCH, kSearchTrace)) dc_print(s, "IN.");
  return s;
}

// The score of a hypothesis closing b with completion score c, never below
// the floor.
int32_t FuClosingScore(const sel* b, int32_t c, int32_t floor) {
  // An impossible completion costs no more than the floor. With b at 5000 and a floor of 4000, a
  // weighted completion of -1500 would give 3500 and is raised to 4000.
  if (c <= fu::kImpossible) return floor;
  return std::max<int32_t>(b->lik + fu::Weigh(fu::Settings().lm_weight2, c), floor);
}

// The last word of b that is not a silence word.
sel* FuLastNonSilence(sel* b) {
  // Unlike LastWord this walks past firm words too, and a path made up of silence alone yields its
  // oldest hypothesis rather than null.
  sel* w = b;
  while (w != nullptr && fu::IsSilence(w) && w->from != nullptr) w = w->from;
  return w;
}

void FuTraceJump(stack* k, int upto) {
  KEL_TRACE(Logfile::SRCH, kSearchTrace, "firmup: jumping stk bndy at %d from (%d %d %d) to (%d %d %d)\n", k->time,
            k->bndy.lb, k->bndy.mlb, k->bndy.count, upto, upto, 1);
  fu::JumpBoundary(k, upto);
}

growable_array<char*>* FuExcludeList(bool make) {
  Session* session = sessionState();
  if (session == nullptr) return nullptr;
  growable_array<char*>* list = session->getExcludePhrases();
  // Only a caller that is about to add phrases creates the list; clearing finds null and has
  // nothing to do.
  if (list == nullptr && make) {
    list = new growable_array<char*>(kFuExcludeStep, kFuExcludeStep);
    session->setExcludePhrases(list);
  }
  return list;
}

}  // namespace

namespace firmup_internal {

// Falls back to a default-constructed settings object when there is no session, so callers can use
// the reference without a null test.
const DecoderSettings& Settings() {
  static const DecoderSettings kNoSettings;
  const DecoderSettings* s = CurrentDecoderSettings();
  return s != nullptr ? *s : kNoSettings;
}

bool IsFirm(const sel* s) { return s->mark == sel::kFirm; }
bool IsSilence(const sel* s) { return (s->flags & sel::kSilenceWord) != 0; }

sel* Outermost(sel* s) {
  while (s->owner != nullptr) s = s->owner;
  return s;
}

// Stops at a firm hypothesis or at the start of the path even when that one has no acoustics, so
// callers that need acoustics must still test bsf.
sel* LastAcoustic(sel* s) {
  while (s->bsf == -1 && !IsFirm(s) && s->from != nullptr) s = s->from;
  return s;
}

// Returns null when the path is silence back to its start; a firm silence ends the walk and is
// itself returned.
sel* LastWord(sel* s) {
  while (s != nullptr && IsSilence(s) && !IsFirm(s)) s = s->from;
  return s;
}

DC_Vocab* VocOf(const sel* s) { return Vocab_List.Get(s->voc); }

bool IsOpenText(const DC_Vocab* v) {
  constexpr int kBoth = DC_Vocab::kDictation | DC_Vocab::kNoHalt;
  // Both type bits have to be set; either one alone does not make a vocabulary open text.
  return v != nullptr && v->Type(kBoth) == kBoth;
}

// Weights are in 256ths. Adding 128 before the shift rounds to nearest with halves going up:
// weight 128 turns a score of 5 into 3 and -5 into -2. The 64-bit product cannot overflow, and the
// result is clamped to 32 bits.
int32_t Weigh(int32_t weight, int32_t score) {
  const int64_t v = (int64_t{weight} * score + 128) >> 8;
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Gives num / den in 256ths, so 1 / 3 becomes 85. The sign is moved to num first and halves round
// away from zero, which makes results symmetric: 1 / 512 gives 1 and -1 / 512 gives -1. den must
// not be 0.
int32_t Fraction256(int64_t num, int64_t den) {
  if (den < 0) {
    num = -num;
    den = -den;
  }
  const int64_t scaled = 256 * num;
  const int64_t q = scaled >= 0 ? (2 * scaled + den) / (2 * den) : -((-2 * scaled + den) / (2 * den));
  return static_cast<int32_t>(std::clamp<int64_t>(q, INT32_MIN, INT32_MAX));
}

// Replaces whatever silence boundary the stack had by a single frame t with score 0, so lb and mlb
// coincide.
void JumpBoundary(stack* k, int t) {
  k->bndy.silence = 1;
  k->bndy.count = 1;
  k->bndy.lb = t;
  k->bndy.mlb = t;
  k->bndy.score[0] = 0;
}

}  // namespace firmup_internal

FirmupState& firmup_state() { return fu_state; }

void ResetFirmupCandidates() {
  fu_state = FirmupState{};
  // A likelihood of 0 could outrank real scores, which may be negative, so empty slots start at
  // the lowest value instead.
  fu_state.bestTlik = fu_state.bestXlik = fu_state.bestClik = INT32_MIN;
}

sel* Add_Path(sel* from, int lik, int time) {
  if (from == nullptr) return nullptr;
  return FuAddPath(from, lik, time, FuAdded{});
}

void SetExcludePhrases(int n, const char* const* texts) {
  // The new phrases replace the old ones, so a call with n of 0 simply empties the list.
  ClearExcludePhrases();
  growable_array<char*>* list = FuExcludeList(true);
  if (list == nullptr) return;
  for (int i = 0; i < n; ++i) {
    if (texts == nullptr || texts[i] == nullptr) continue;
    const std::size_t size = std::strlen(texts[i]) + 1;
    // The list owns its texts as new[] copies, which is why ClearExcludePhrases frees each with
    // delete[]; the caller keeps its own strings.
    char* copy = new char[size];
    std::memcpy(copy, texts[i], size);
    list->append(copy);
  }
}

void ClearExcludePhrases() {
  growable_array<char*>* list = FuExcludeList(false);
  if (list == nullptr) return;
  for (int32_t i = 0; i < list->size(); ++i) delete[] (*list)[i];
  list->clear();
}

void DropExcludePhrases() {
  ClearExcludePhrases();
  Session* session = sessionState();
  // Setting null hands back the previous list, which is deleted here; its texts must already be
  // gone, hence the clear first.
  if (session != nullptr) delete session->setExcludePhrases(nullptr);
}

namespace {

int Firmup(pathx* px, int force, int upto) {
  if (px == nullptr || px->stk == nullptr) return 0;
  const DecoderSettings& set = fu::Settings();
  const bool forced = force != 0;
  // When the decision step found no proper path, nopaths is nonzero and the timeouts below are
  // skipped just as for a forced call.
  const bool with_paths = px->nopaths == 0;
  KEL_TRACE(Logfile::SRCH, kSearchTrace, "firmup:%s at %d - %d (%d %d %d)\n", forced ? " forced" : "", px->time,
            upto, px->count, px->nopaths, force);

  // 1. Where the search for candidates ends.
  stack* silstack = nullptr;
  int search_end = px->time;
  // An upto beyond px's time asks for a wide search and skips the silence test. Otherwise upto is
  // set to px's own time, so later comparisons of the two tell whether a wide search was
  // requested.
  if (px->time < upto) {
    silstack = px->stk;
    search_end = upto;
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "firmup: wide search from %d to %d\n", px->time, upto);
  } else {
    upto = px->time;
    const int deciding = compute_silence(px->count, px->paths, px->time);
    // Zero means that no silence decides anything yet, which ends an ordinary call here. A forced
    // call, or one without paths, carries on with the narrow search.
    if (deciding == 0 && !forced && with_paths) {
      if (deco_parms.dictation == 0x41) dc_send(nullptr, 1, 0);
      return 0;
    }
    if (deciding > 0) {
      silstack = px->stk;
      // The stack list runs from the latest stack to earlier ones, so its head marks the furthest
      // point reached so far.
      search_end = deco_parms.stack_head != nullptr ? deco_parms.stack_head->time : px->time;
      KEL_TRACE(Logfile::SRCH, kSearchTrace, "firmup: found silence, searching from %d to %d\n", px->time, search_end);
    }
  }

  // 2. The silence after px's stack.
  score_silence(nullptr, nullptr);
  int silence_end = px->time;
  if (silstack != nullptr) {
    score_silence(silstack, &silence_end);
    // If the silence reaches no further than the stack's own boundary and there are no later
    // stacks to look at, the wide search would find nothing more than the narrow one.
    if (silence_end == silstack->bndy.mlb && search_end == px->time) {
      KEL_TRACE(Logfile::SRCH, kSearchTrace, "firmup: cancelling wide search at %d\n", px->time);
      silstack = nullptr;
    } else if (silence_end != silstack->bndy.mlb) {
      KEL_TRACE(Logfile::SRCH, kSearchTrace, "firmup: padded silence from %d to %d\n", silstack->bndy.mlb,
                silence_end);
    }
  }

  // 3. The candidates among the paths.
  ResetFirmupCandidates();
  FirmupState& st = fu_state;
  int paths = 0;
  int firm = 0;
  for (int i = 0; i < px->count; ++i) {
    sel* h = px->paths[i];
    if (h == nullptr) continue;
    ++paths;
    if (fu::IsFirm(h)) ++firm;
    check_sel(h, silstack, silence_end);
  }
  px->nofirm = st.bestTselP == nullptr && st.bestCselP == nullptr ? 1 : 0;
  // With every path already firm there is no new phrase; -1 tells this apart from 0, where nothing
  // was ready. A requested wide search still moves the boundary to upto.
  if (paths > 0 && firm == paths) {
    if (firm > 1) KEL_TRACE(Logfile::SRCH, kSearchTrace, "firmup: ??Huh?? found %d all-firm paths?\n", firm);
    if (upto != px->time) FuTraceJump(px->stk, upto);
    return -1;
  }

  // 4. Wide search: the hypotheses of the later stacks that are still alive.
  if (search_end > px->time) {
    for (stack* k = deco_parms.stack_head; k != nullptr && k->time > px->time; k = k->next) {
      // Later stacks come first in the list, so one beyond search_end is skipped rather than
      // ending the loop; the loop condition stops it at px's time.
      if (k->time > search_end) continue;
      for (sel* s = k->sels; s != nullptr; s = s->next)
        if (s->xtns <= 0 && int64_t{s->lik} >= int64_t{k->env} - set.current_envelope_delta)
          check_sel(s, silstack, silence_end);
    }
  }

  // 5. An excluded phrase only when nothing else is there.
  if (st.bestTselP == nullptr) {
    st.bestTselP = st.bestXselP;
    st.bestTlik = st.bestXlik;
  }
  if (st.bestCselP != nullptr) st.bestCselP = check_grammar_priority(st.bestCselP);

  // 6, 7. The timeouts, unless forced.
  sel*& text = st.bestTselP;
  sel*& cmd = st.bestCselP;
  bool text_present = false;
  bool text_dropped = false;
  const int latest = std::max(upto, silence_end);
  auto merge_into_text = [&]() {
    // Keeps the likelier of the two as text. Because cmd is then null, step 10 takes text without
    // comparing bestTlik, which is not updated here.
    if (text == nullptr || cmd->lik > text->lik) text = cmd;
    cmd = nullptr;
  };
  if (!forced && with_paths) {
    if (text != nullptr) {
      if (fu::IsFirm(text)) {
        KEL_TRACE(Logfile::SRCH, kSearchTrace, "firmup: ignoring best text %d# at %d\n", text->id, text->time);
        text = nullptr;
        px->nofirm = cmd == nullptr ? 1 : 0;
      } else {
        text_present = true;
        // compute_silence is called for its effect on silflag, which the next test reads. The
        // frame passed is never before the candidate's own end.
        compute_silence(1, &text, std::max(text->time, latest));
        // Text normally waits for the text timeout; with QuickFirmup set, the command timeout is
        // enough.
        const bool firms = (text->silflag & kFirmText) != 0 || ((text->silflag & kFirmCommand) != 0 && QuickFirmup != 0);
        if (!firms) {
          text = nullptr;
          // Remembered because a text that is merely still waiting competes with a weak command in
          // step 8, although text is null by then.
          text_dropped = true;
        }
      }
    }
    if (cmd != nullptr) {
      if (fu::IsFirm(cmd)) {
        KEL_TRACE(Logfile::SRCH, kSearchTrace, "firmup: ignoring best cmd %d# at %d\n", cmd->id, cmd->time);
        cmd = nullptr;
        px->nofirm = text == nullptr ? 1 : 0;
      } else {
        compute_silence(1, &cmd, std::max(cmd->time, latest));
        // The shorter unambiguous timeout counts only for a command that cannot be continued;
        // others need the command timeout.
        const bool firms = (cmd->silflag & kFirmCommand) != 0 ||
                           ((st.bestflgs & kCmdCannotGoOn) != 0 && (cmd->silflag & kFirmUnambiguous) != 0);
        DC_Vocab* v = fu::VocOf(cmd);
        const bool no_halt = v != nullptr && v->Type(DC_Vocab::kNoHalt) != 0;
        // A command of a no-halt vocabulary is treated as text: after the command timeout it must
        // also meet the text timeout, unless QuickFirmup is set, and is otherwise dropped for this
        // call.
        if (!firms)
          cmd = nullptr;
        else if (no_halt && ((cmd->silflag & kFirmText) != 0 || QuickFirmup != 0))
          merge_into_text();
        else if (no_halt)
          cmd = nullptr;
      }
    }
  } else {
    text_present = text != nullptr;
    if (cmd != nullptr) {
      DC_Vocab* v = fu::VocOf(cmd);
      if (v != nullptr && v->Type(DC_Vocab::kNoHalt) != 0) merge_into_text();
    }
  }

  // 8. The score check of a remaining command.
  short quality = 0;
  int attn = 0;
  int cmd_accepted = 0;
  if (cmd != nullptr) {
    const bool complete = (st.bestflgs & kCmdComplete) != 0;
    // This fills quality and attn as well as returning acceptance; both the acceptance and the
    // quality are kept for the send at the end.
    cmd_accepted = check_scores(cmd, complete ? 1 : 0, &quality, &attn);
    // A rejected command that is not an attention command gives way to text, even text whose
    // timeout has not run out. Without text it stays and is sent as rejected.
    if (cmd_accepted == 0 && attn == 0 && text_present) {
      KEL_TRACE(Logfile::SRCH, kSearchTrace, "firmup: ignoring best %s non-attn cmd %d# at %d  lik %6.2f\n",
                complete ? "" : "incomp ", cmd->id, cmd->time, st.bestClik / 256.0);
      if (LoggerP->Enabled(Logfile::SRCH, kSearchDetail))
        for (sel* e = cmd; e != nullptr && !fu::IsFirm(e); e = e->from) dc_print(e, "Ign");
      cmd = nullptr;
      // The text is still waiting, so the commands in the searched range are handed to zap_cmds
      // along with the one just ignored.
      if (text_dropped) zap_cmds(px->time, search_end);
    }
  }

  // 9. Nothing to firm.
  if (text == nullptr && cmd == nullptr) {
    // Even without a result the boundary moves to upto, so a wide search leaves the stack at the
    // requested frame.
    if (upto != px->time) FuTraceJump(px->stk, upto);
    if (!forced && with_paths) {
      if (deco_parms.dictation == 0x41)
        dc_send(nullptr, 1, 0);
      else
        check_multiple_silences(px);
    } else {
      KEL_TRACE(Logfile::SRCH, kSearchTrace, "firmup: Huh? found nothing to force at %d%s??\n", px->time,
                with_paths ? "" : " before mumbling");
    }
    return 0;
  }

  // 10. Text or command.
  sel* b = nullptr;
  int32_t floor = 0;
  int accept = 0;
  // Text must beat a command by the configured advantage. With an advantage of 512 and a command
  // at -3000, text wins from -2488 upwards. The 64-bit sum keeps extreme scores from overflowing.
  const bool text_wins =
      text != nullptr && (cmd == nullptr || int64_t{st.bestTlik} >= int64_t{st.bestClik} + set.command_advantage);
  if (text_wins) {
    b = text;
    // The floor is fixed from the chosen path's score before closing begins, so several added
    // hypotheses cannot together push the score below this one limit.
    floor = b->lik + set.incomplete_text_penalty;
    accept = 1;
    quality = 0;
  } else {
    b = cmd;
    floor = b->lik + set.incomplete_command_penalty;
    // A forced firm-up without proper paths sends its command as rejected, whatever the score
    // check said.
    accept = forced && !with_paths ? 0 : cmd_accepted;
  }
  sel* first = px->count > 0 ? px->paths[0] : nullptr;
  if (b != first && first != nullptr)
    KEL_TRACE(Logfile::SRCH, kSearchTrace,
              "firmup: at %s changed to best path %d# at %d lik %6.2f (was %d# at %d lik %6.2f)\n",
              forced ? "EOU" : "silence", b->id, b->time, b->lik / 256.0, first->id, first->time, first->lik / 256.0);
  KEL_TRACE(Logfile::SRCH, kSearchTrace, "firmup: %s best %s%s path %d# at %d  silflag %x  bndy %d\n",
            accept != 0 ? "ACCEPT" : "REJECT", forced ? "(forced) " : "", text_wins ? "text" : "cmd", b->id, b->time,
            b->silflag, b->stk != nullptr ? b->stk->bndy.mlb : b->time);
  if (text != nullptr && cmd != nullptr)
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "firmup:  best cmd is %6.2f below best text\n",
              (static_cast<double>(st.bestTlik) - st.bestClik) / 256.0);

  // 11 - 14. Close the path. A hypothesis its stack refuses ends the
  // closing: what is there is sent.
  bool refused = false;
  // Each round leaves one nested vocabulary by adding a hypothesis with the owner's word, state
  // and flags and the owner's own owner. A word two levels deep therefore gets two of them, and
  // the loop ends at the outermost level.
  while (b->owner != nullptr && !refused) {
    sel* o = b->owner;
    const int32_t c = LM.Complete(FuLastNonSilence(b), 0);
    FuAdded pop;
    pop.word = o->word;
    pop.voc = o->voc;
    pop.flags = o->flags;
    pop.lm = static_cast<int16_t>(std::clamp<int32_t>(c, INT16_MIN, INT16_MAX));
    pop.lmst = o->lmst;
    pop.owner = o->owner;
    sel* p = FuAddPath(b, FuClosingScore(b, c, floor), b->time, pop);
    if (p == nullptr) {
      refused = true;
      break;
    }
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "firmup: added pop sel %d# from %d# V%d to state %d in V%d\n", p->id, b->id,
              b->voc + 1, p->lmst, p->voc + 1);
    b = p;
    // Returning into an open-text vocabulary withdraws the acceptance decided above.
    if (fu::IsOpenText(fu::VocOf(p))) accept = 0;
  }
  if (forced) b->silflag |= kFirmCommand | kFirmText | kFirmUnambiguous;
  if (!refused) {
    const int32_t c = LM.Complete(FuLastNonSilence(b), 0);
    // No completion is added when it scores 0, or when the pops have already brought the path down
    // to the floor and nothing more can be charged.
    if (c != 0 && floor < b->lik) {
      FuAdded completion;
      completion.flags = fu::kCompletionFlags;
      completion.lm = static_cast<int16_t>(std::clamp<int32_t>(c, INT16_MIN, INT16_MAX));
      sel* p = FuAddPath(b, FuClosingScore(b, c, floor), b->time, completion);
      if (p == nullptr) {
        refused = true;
      } else {
        KEL_TRACE(Logfile::SRCH, kSearchTrace, "firmup: added completion sel %d# from %d# V%d\n", p->id, b->id,
                  b->voc + 1);
        b = p;
      }
    }
  }
  if (!refused && b->stk != nullptr) {
    sel* a = fu::LastAcoustic(b);
    const bool a_silence = fu::IsSilence(a);
    // A path that ends in speech exactly where the search ended has no trailing silence to add.
    if (!(b->time == search_end && !a_silence)) {
      const int mlb = b->stk->bndy.mlb;
      int32_t silence = 0;
      int end = mlb;
      if (b->time == mlb && b->time < search_end) silence = score_silence(b->stk, &end);
      // Negates the language score of a real silence at the end of the path, so an lm of -300
      // contributes +300 before weighting. Silences without acoustics get no such correction.
      const int32_t trailing = a_silence && a->bsf != -1 ? -a->lm : 0;
      if (end > mlb || a_silence) {
        FuAdded sil;
        sil.flags = fu::kSilenceFlags;
        sil.dm = silence;
        sil.lm = static_cast<int16_t>(std::clamp<int32_t>(trailing, INT16_MIN, INT16_MAX));
        const int32_t score = b->lik + fu::Weigh(set.dm_weight2, silence) + fu::Weigh(set.lm_weight2, trailing);
        sel* p = FuAddPath(b, score, end > mlb ? end : b->time, sil);
        if (p == nullptr) {
          refused = true;
        } else {
          bndy padded{};
          // The padded boundary is copied only when the new silence ended up first in the stack at
          // the new end time; otherwise that stack keeps the boundary it has.
          if (end > mlb && p->time == end && p->stk->sels == p && fu::CachedSilenceBoundary(&padded)) {
            p->stk->bndy = padded;
            KEL_TRACE(Logfile::SRCH, kSearchTrace, "firmup: setting stk bndy at %d to (%d %d %d)\n", p->time, padded.lb,
                      padded.mlb, padded.count);
          }
          KEL_TRACE(Logfile::SRCH, kSearchTrace, "firmup: added silence sel %d# from %d# V%d at %d (%d %d %d)\n", p->id,
                    b->id, b->voc + 1, p->time, p->stk->bndy.lb, p->stk->bndy.mlb, p->stk->bndy.count);
          b = p;
        }
      }
    }
  }

  // 15. The search goes on from where the wide search ended.
  if (upto != px->time && b->stk != nullptr) FuTraceJump(b->stk, upto);

  // 16. A barge-in turns the last word into a mumble.
  if (force < 0) {
    // The change is made on the last hypothesis with acoustics, not on the pops or silence just
    // added after it, and silence or unspoken flags give way to the mumble flag.
    sel* a = fu::LastAcoustic(b);
    a->word = 0;
    if (fu::IsSilence(a) || (a->flags & kNotSpoken) != 0) {
      a->flags &= ~(kNotSpoken | sel::kSilenceWord);
      a->flags |= sel::kMumbleWord;
    }
  }

  // 17. b is the only path.
  px->paths[0] = b;
  px->origin[0] = 0;
  px->count = 1;
  px->nopaths = 0;
  if (b->stk != nullptr) px->stk = b->stk;
  px->time = b->time;
  // The search starts again from b: nothing before it is extended again.
  deco_parms.base_stack = px->stk;
  px->added = px->popend = px->pushbeg = -1;
  const Session* session = sessionState();
  b->silflag = session != nullptr && session->getattn_optional() != 0 ? 7 : 3;
  // The outcome is recorded in fu_state before dc_send is called with the same path, acceptance
  // and quality.
  st.bestselP = b;
  st.accept = accept;
  st.quality = quality;
  dc_send(b, accept, quality);
  // Excluded phrases last for one phrase: they are cleared after a send, while the earlier returns
  // leave them in force.
  ClearExcludePhrases();
  return 1;
}

}  // namespace

// Returns 1 when a phrase was closed and sent, 0 when nothing was ready, and -1 when all paths
// were firm already. Any nonzero force completes the phrase, whichever of these comes back.
int dc_firmup(pathx* px, int force, int upto) {
  const int firmed = Firmup(px, force, upto);
  // A forced firm-up ends the phrase even when every word of it was firm
  // already (firmed casually during the utterance) and nothing is sent.
  if (force != 0) dc_complete_phrase();
  return firmed;
}
