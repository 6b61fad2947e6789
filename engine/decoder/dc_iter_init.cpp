/*
 * Prepares a search step before acoustic matching. InitPhase settles the modes and the enabled
 * vocabularies, then either starts the grammar decoder, sets up a mumble, or extends the path
 * table with paths that take no acoustics. Those are appended in a fixed order, pops, sentence
 * boundaries, pushes, and added, popend and pushbeg in pathx mark where the sections lie. The next
 * call uses added to drop them again. Modes and the enabled list live in the shared DcIterState.
 */
#include <cstdint>

#include "decoder/dc_iter.h"
#include "decoder/dc_iter_internal.h"
#include "decoder/dc_search.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_settings.h"
#include "foundation/logfile.h"
#include "lm/lm_caller.h"
#include "server/search_records.h"
#include "server/session.h"
#include "server/session_hooks.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

namespace dc_iter_detail {

namespace {

// Client-defined grammars may nest and push without end; a step makes at
// most this many paths without acoustics.
constexpr int kMostAddedPaths = 4000;

// The weight is x256, so the fallback 256 is a weight of 1.0: Weigh(256, s) gives back s.
int32_t LmWeight2(const DecoderSettings* s) { return s != nullptr ? s->lm_weight2 : 256; }

// dict_mode keeps the flag bits themselves, not 0 or 1, and kNoHalt without kDictation counts as
// no dictation. Paced mode needs three things at once: no dictation, no enabled grammar and
// continuous speech off; missing settings count as off.
void SetModes(int flags, const DecoderSettings* settings) {
  DcIterState& st = dc_iter_state();
  st.dict_mode = (flags & DC_Vocab::kDictation) != 0 ? flags & (DC_Vocab::kDictation | DC_Vocab::kNoHalt) : 0;
  deco_parms.dictation = st.dict_mode;
  st.anyCommands = flags & (DC_Vocab::kCommand | DC_Vocab::kGrammar);
  st.nomumble_gram = flags & DC_Vocab_List::kNoMumble;
  deco_parms.graph_mode = (flags & DC_Vocab::kViterbi) != 0 ? 1 : 0;
  const int continuous = settings != nullptr ? settings->continuous_speech : 0;
  st.paced_mode = st.dict_mode == 0 && (flags & DC_Vocab::kGrammar) == 0 && continuous == 0 ? 1 : 0;
}

// Pops: a path whose grammar context may end goes on as its owner's word.
void AddPops(pathx* px, const DecoderSettings* settings) {
  px->added = px->count;
  // count grows inside the loop, so a pop added here is visited later itself. That is how a path
  // leaves several nested grammars in one step, and why the number of additions needs a bound.
  for (int i = 0; i < px->count && px->count - px->added < kMostAddedPaths; ++i) {
    sel* h = px->paths[i];
    if (h == nullptr || h->xtns > 0) continue;
    h->xtns = 0;
    sel* owner = h->owner;
    if (owner == nullptr) continue;
    const short c = LM.Complete(h, 0);
    if (c <= kImpossible) continue;
    if (i >= px->added)
      KEL_TRACE(Logfile::SRCH, kSearchTrace, "dc_iter: popping a pop sel from P%d V%d\n", i, h->voc + 1);
    sel* pop = Add_Path(i, owner->word, owner->voc, static_cast<int>(owner->flags),
                        h->lik + Weigh(LmWeight2(settings), c), c);
    if (pop == nullptr) continue;
    // The pop stands one level further out: it resumes in the owner's state and belongs to the
    // owner's own owner, whose context the loop may then end in turn.
    pop->lmst = owner->lmst;
    pop->owner = owner->owner;
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "dc_iter: added a pop sel as P%d from P%d V%d to state %d in V%d\n",
              px->count - 1, i, h->voc + 1, pop->lmst, pop->voc + 1);
  }
}

// The word a path ends with for the language models: transparent words
// that are not firm are passed over.
const sel* LastWord(const sel* s) {
  while (s != nullptr && (s->flags & sel::kTransparentWord) != 0 && s->mark != sel::kFirm) s = s->from;
  // Null when nothing but passed-over words lies behind the path; the caller then has no last word
  // to compare.
  return s;
}

// Gives each enabled dictation vocabulary that is its own owner at most one boundary path, grown
// from the path that scores best with the boundary word. The Lookup needs the scores of the paths
// up to popend, so this runs after the Fetch in InitPhase.
void AddSentenceBoundaries(pathx* px, const DecoderSettings* settings) {
  DcIterState& st = dc_iter_state();
  const int32_t delta = settings != nullptr ? settings->current_envelope_delta : 0;
  const int32_t weight = LmWeight2(settings);
  for (int k = 0; k < st.num_enabled; ++k) {
    const int v = st.enabled[k];
    DC_Vocab* dv = Vocab_List.Get(v);
    const int both = DC_Vocab::kDictation | DC_Vocab::kNoHalt;
    if (dv == nullptr || dv->OwnerVocab() != dv || dv->Type(both) != both) continue;
    const int word = LM.Sent_Bndy(v);
    if (word == 0 || dv->First_Lexeme(word) <= 0) continue;
    int64_t best = 0;
    bool started = false;
    int winner = -1;
    short winner_score = 0;
    // Boundaries lie beyond popend, so one added for an earlier vocabulary cannot be the start of
    // another.
    for (int j = 0; j < px->popend && j < px->count; ++j) {
      sel* h = px->paths[j];
      if (h == nullptr) continue;
      if (!started) {
        // The bar is the first path's score less the envelope delta. With lik -1000 and delta 500
        // it is -1500: at weight 256, a path at -1100 with a boundary score of -600 totals -1700
        // and fails, while a score of -200 totals -1300 and becomes the new bar.
        best = int64_t{h->lik} - delta;
        started = true;
      }
      const DC_Vocab* hv = Vocab_List.Get(h->voc);
      if (hv == nullptr || hv->Type(DC_Vocab::kDictation) == 0 || (h->silflag & kSecondPass) != 0) continue;
      const sel* last = LastWord(h);
      // A path that already ends in this boundary word does not get it twice in a row.
      if (last != nullptr && last->word == word && last->voc == v) continue;
      int w = word;
      short score = kImpossible;
      if (LM.Lookup(v, static_cast<short>(j), 1, &w, &score) == 0) continue;
      const int64_t total = int64_t{h->lik} + Weigh(weight, score);
      if (total > best) {
        best = total;
        winner = j;
        winner_score = score;
      }
    }
    if (winner < 0) continue;
    sel* b = Add_Path(winner, word, v, static_cast<int>(0x80000000u), static_cast<int32_t>(best), winner_score);
    if (b == nullptr) continue;
    const int index = px->count - 1;
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "dc_iter: added a boundary sel as P%d from P%d V%d\n", index, winner,
              v + 1);
    // The Fetch for the whole table ran before this path existed, so it is requested here by its
    // index.
    LM.Fetch(px, st.num_enabled, st.enabled, index);
  }
}

// Works through the language model's implicit records until GetImplicit gives null. A conditional
// record first gets a push path for its word and is skipped if its path is gone; other records go
// straight to FetchImplicit.
int AddPushes(pathx* px, const DecoderSettings* settings) {
  DcIterState& st = dc_iter_state();
  px->pushbeg = px->count;
  const int32_t weight = LmWeight2(settings);
  for (int i = 0; i < kMostAddedPaths; ++i) {
    implicits* rec = LM.GetImplicit(i);
    if (rec == nullptr) break;
    sel* h = rec->path >= 0 && rec->path < px->count ? px->paths[rec->path] : nullptr;
    if (rec->conditional != 0 && h == nullptr) continue;
    if (rec->conditional != 0) {
      DC_Vocab* v = Vocab_List.Get(rec->source);
      // These flags serve words outside dictation vocabularies; a dictation word takes those of
      // its first lexeme, or 0 if it has none.
      int flags = static_cast<int>(0x80800000u);
      if (v != nullptr && v->Type(DC_Vocab::kDictation) != 0) {
        const int lexeme = v->First_Lexeme(rec->word);
        flags = lexeme >= 0 ? v->Flags(lexeme) : 0;
      }
      const int old = rec->path;
      sel* push = Add_Path(old, rec->word, rec->source, flags, h->lik + Weigh(weight, rec->word_score),
                           rec->word_score);
      if (push != nullptr) {
        const int index = px->count - 1;
        push->lmst = rec->state;
        // A push made from another push of this step is nested in it; otherwise it stays at the
        // level of the path it grew from. With pushbeg 12, a push from path 7 inherits the owner
        // of path 7, while a push from path 13 is owned by path 13.
        push->owner = old >= px->pushbeg ? h : h->owner;
        // Add_Path made the path its own origin; a push points back to the path it came from. The
        // record then moves to the new path, so that FetchImplicit below works from there.
        px->origin[index] = static_cast<int16_t>(old);
        rec->path = index;
        KEL_TRACE(Logfile::SRCH, kSearchTrace, "dc_iter: added a push sel as P%d from P%d state %d in V%d to V%d\n",
                  index, old, rec->state, rec->source + 1, rec->vocabulary + 1);
      }
    }
    LM.FetchImplicit(px, rec, st.num_enabled, st.enabled);
  }
  // InitPhase has already turned away an empty list, so zero here means the list was emptied
  // during the language model calls since.
  if (st.num_enabled == 0) {
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "!! LM disabled all vocabs ... nothing extended\n");
    return kIterSkip;
  }
  return kIterOk;
}

// Used when there are no paths or no vocabularies to go on with. The attempt starts out marked as
// failed, and the stack's boundary is replaced by the single boundary mlb with score 0. No pops,
// boundaries or pushes are made, so added stays at -1.
int SetUpMumble(pathx* px, Session* session) {
  DcIterState& st = dc_iter_state();
  st.mumbling = 1;
  st.mumbleFailed = 1;
  if (px->stk != nullptr) {
    bndy& b = px->stk->bndy;
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "dc_iter: mumble changing stk bndy at %d from (%d %d %d) to (%d %d %d)\n",
              px->stk->time, b.lb, b.mlb, b.count, b.mlb, b.mlb, 1);
    b.lb = b.mlb;
    b.count = 1;
    b.score[0] = 0;
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "No %s at time %d ? -- mumble from mlb %d in V%d\n",
              px->nopaths != 0 ? "paths" : "vocabs", px->time, b.mlb,
              (session != nullptr ? session->getsilvoc() : -1) + 1);
  }
  Charge(dct::LM);
  LM.Fetch(px, st.num_enabled, st.enabled, -1);
  Charge(dct::HypSrch);
  return kIterOk;
}

}  // namespace

// Returns kIterSkip when there is nothing to extend, else kIterOk. Modes are set before the first
// return, so they are current even for a skipped step.
int InitPhase(pathx* px) {
  Charge(dct::HypSrch);
  DcIterState& st = dc_iter_state();
  DecoderSettings* settings = CurrentDecoderSettings();
  Session* session = sessionState();
  st.mumbling = 0;
  st.num_enabled = 0;
  SetModes(Vocab_List.Enabled(&st.num_enabled, st.enabled), settings);

  if (px->count <= 0) {
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "!! Somebody killed all the paths at %d ... choose again\n", px->time);
    return kIterSkip;
  }
  const int none = st.num_enabled == 0 ? 1 : 0;
  // Traced when the state changes, not at each step.
  if (none != st.noVocabs) {
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "!! Have %d vocabs enabled at %d in uttn %d\n", st.num_enabled, px->time,
              deco_parms.utterance);
    st.noVocabs = none;
  }
  // Graph mode leaves here, before the path table or the knob is touched.
  if (deco_parms.graph_mode != 0) {
    VitStart();
    return kIterOk;
  }

  SessionKnob* knob = session != nullptr ? session->getKnob() : nullptr;
  // twistKnob records the mode in knob_applied, so the limits are worked out again only after a
  // change.
  if (knob != nullptr && settings != nullptr && knob->Mode() != settings->knob_applied)
    twistKnob(static_cast<short>(knob->Mode()));
  const int silvoc = session != nullptr ? session->getsilvoc() : -1;
  // The silence vocabulary joins in continuous speech if the list has room; in dictation it does
  // so only while the single path is itself in that vocabulary. noVocabs was settled above and
  // does not count it.
  if (silvoc >= 0 && settings != nullptr && settings->continuous_speech != 0 &&
      st.num_enabled < DcIterState::kMaxEnabled &&
      (st.dict_mode == 0 || (px->count == 1 && px->paths[0] != nullptr && px->paths[0]->voc == silvoc)))
    st.enabled[st.num_enabled++] = silvoc;
  if (LoggerP->Enabled(Logfile::SRCH, kSearchTrace)) {
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "%s-mode with %d enabled vocabularies:",
              st.paced_mode != 0 ? "Paced" : "Free", st.num_enabled);
    for (int k = 0; k < st.num_enabled; ++k) {
      const DC_Vocab* v = Vocab_List.Get(st.enabled[k]);
      KEL_TRACE(Logfile::SRCH, kSearchTrace, " V%d(+%d)", st.enabled[k] + 1, v != nullptr ? v->Is_Enabled() : 0);
    }
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "\n");
  }

  // This must come before AddPops, which sets added anew. Paths that Free_Paths leaves alone
  // because they were extended still drop out of the table here, but stay in their stacks.
  if (px->added >= 0) {
    Free_Paths(px->added, px->count);
    if (px->added < px->count) px->count = px->added;
    px->added = px->popend = px->pushbeg = -1;
  }
  if (px->nopaths != 0 || st.num_enabled == 0) return SetUpMumble(px, session);

  Charge(dct::LM);
  AddPops(px, settings);
  // The order matters: fetching after the pops includes them, and the boundaries and pushes below
  // build on what was fetched.
  LM.Fetch(px, st.num_enabled, st.enabled, -1);
  px->popend = px->count;
  if (st.dict_mode != 0) AddSentenceBoundaries(px, settings);
  const int code = AddPushes(px, settings);
  Charge(dct::HypSrch);
  return code;
}

}  // namespace dc_iter_detail
