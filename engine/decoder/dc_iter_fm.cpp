/*
 * Turns fast-match results into a ranked queue of hypotheses for the detailed match. FmPhase runs
 * the match, copies the range of each vocabulary into the step state, may narrow the ranges to
 * silence, and calls Build_DM_List for one or two passes over the paths. For each path, ExtendPath
 * combines fast-match and language-model scores, keeps the best candidates and queues them, with a
 * mumble where the vocabulary has one. The scratch tables are indexed by list position, so they
 * must be filled again whenever list entries move. While mumbling, the list is bypassed and a
 * single mumble is submitted.
 */
#include <climits>
#include <cstdint>

#include "decoder/dc_iter.h"
#include "decoder/dc_iter_internal.h"
#include "decoder/dc_search.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_settings.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "foundation/score.h"
#include "foundation/sort.h"
#include "lm/lm_caller.h"
#include "match/detailed_match.h"
#include "match/fm_class.h"
#include "server/search_records.h"
#include "server/session.h"
#include "vocab/bsf_cloud.h"
#include "vocab/bsf_trans.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

namespace {

using dc_iter_detail::kImpossible;
using dc_iter_detail::kNoSameSilProb;
using dc_iter_detail::Weigh;

constexpr int kListCapacity = FM_Workspace::kMaxScores;
constexpr int16_t kMumbleLm = -768;

// One candidate for the detailed match: its place in the fast-match list
// and its weighted score. Selected as one little-endian word, score high.
struct WFM_ScoreStruct {
  int16_t index;
  int16_t score;
};
static_assert(sizeof(WFM_ScoreStruct) == 4);

// Score 2 at index 5 packs to 0x00020005, so the score outweighs the index. The index goes through
// uint16_t so that sign extension cannot spill into the score half.
uint32_t Packed(const WFM_ScoreStruct& w) {
  return static_cast<uint32_t>(static_cast<uint16_t>(w.score)) << 16 | static_cast<uint16_t>(w.index);
}

// Scratch of Build_DM_List, one entry per fast-match list entry; kept for
// the process so that a step allocates nothing.
struct ListScratch {
  // Word number of each entry, in the form LM.Lookup takes them; 0 for an invalid lexeme.
  int32_t words[kListCapacity];
  // A pushed path's own score is not included here, although it is counted in weighted.
  int16_t lm[kListCapacity];        // as looked up
  int16_t weighted[kListCapacity];  // w of each entry
  int16_t owner[kListCapacity];     // enabled vocabulary (its index) of each entry
  WFM_ScoreStruct candidates[kListCapacity];
  int32_t scoring[DcIterState::kMaxEnabled];  // scoring path of each vocabulary, -1 none
  int8_t nested[DcIterState::kMaxEnabled];    // its lookup opened a context of the path
};

ListScratch g_scratch;

// Read afresh by each Build_DM_List call, since the knob can change the current limits between
// steps; the defaults serve when there are no settings.
struct Settings {
  int32_t fm_weight1 = 64;
  int32_t lm_weight1 = 192;
  int32_t fm_max_rank = 40;
  int32_t fm_min_rank = 2;
  int32_t wfm_max_below = 1024;
  int32_t wfm_min_score = -1024;
  int32_t same_sil_prob = -512;
  int32_t matcher_context = 0;
  int32_t continuous = 0;
};

Settings FmSettings() {
  Settings s;
  const DecoderSettings* d = CurrentDecoderSettings();
  if (d == nullptr) return s;
  s.fm_weight1 = d->fm_weight1;
  s.lm_weight1 = d->lm_weight1;
  s.fm_max_rank = d->current_fm_max_rank;
  s.fm_min_rank = d->fm_min_rank;
  s.wfm_max_below = d->current_wfm_max_below;
  s.wfm_min_score = d->wfm_min_score;
  s.same_sil_prob = d->same_sil_prob;
  s.matcher_context = d->matcher_context;
  s.continuous = d->continuous_speech;
  return s;
}

// The vocabulary whose lexeme tables an entry indexes: a personal-words
// entry belongs to the base vocabulary's personal words.
DC_Vocab* LexemeSource(DC_Vocab* v, const FM_ScoreStruct& e) {
  if (v != nullptr && e.personalActive != 0 && v->PersonalWords() != nullptr) return v->PersonalWords();
  return v;
}

bool ValidLexeme(const DC_Vocab* v, int lexeme) { return v != nullptr && lexeme >= 0 && lexeme < v->Total_Lexeme(); }

// An invalid lexeme has no flags and so never passes for silence.
int LexemeFlags(const DC_Vocab* v, int lexeme) { return ValidLexeme(v, lexeme) ? v->Flags(lexeme) : 0; }

bool IsSilenceEntry(DC_Vocab* v, const FM_ScoreStruct& e) {
  return (static_cast<uint32_t>(LexemeFlags(LexemeSource(v, e), e.lexeme)) & sel::kSilenceWord) != 0;
}

// A hypothesis for the detailed match, extending path mark (from).
sel* NewHypothesis(sel* from, int mark, int voc, int word, int bsf, uint32_t flags, int16_t lm, int16_t fm,
                   sel* owner) {
  sel* s = dc_new(static_cast<sel*>(nullptr));
  s->next = nullptr;
  s->from = from;
  s->stk = nullptr;
  // Time, likelihood and cumulative acoustic score start from the path's values; extendSel
  // replaces them once the match has a result.
  s->time = from != nullptr ? from->time : 0;
  s->word = word;
  s->bsf = bsf;
  s->flags = flags;
  // The DM phase finds the path again through this index, so the path table must not be reordered
  // while the hypothesis is queued.
  s->mark = mark;
  s->iter = deco_parms.iteration;
  s->lik = from != nullptr ? from->lik : 0;
  s->dm = 0;
  s->cumdm = from != nullptr ? from->cumdm : 0;
  s->lm = lm;
  s->fm = fm;
  s->xtns = -1;
  s->nbmark = 0;
  s->start = s->time;
  s->score = 0;
  s->owner = owner;
  s->voc = static_cast<int16_t>(voc);
  s->silflag = 0;
  s->energy = 0;
  s->frames = 0;
  s->noenergy = 1;
  s->twin = 0;
  return s;
}

// True when push path i was derived from path j.
bool LeadsTo(const pathx* px, int i, int j) {
  for (int hops = 0; i >= px->pushbeg && hops <= px->count; ++hops) {
    if (i == j) return true;
    i = px->origin[i];
    if (i < 0 || i >= px->count) return false;
  }
  return i == j;
}

// Gathers the distinct liaison phones that the current paths call for. It must run before
// Build_DM_List, which widens its rank limit when any are active.
void ActivateLiaisons(const pathx* px, BsfTrans* trans) {
  if (trans == nullptr || trans->num_liaisons <= 0) return;
  trans->num_active_liaisons = 0;
  const int classes = trans->num_liaisons < PhoneTranslatorView::kMaxLiaisons ? trans->num_liaisons
                                                                               : PhoneTranslatorView::kMaxLiaisons;
  for (int j = 0; j < px->count; ++j) {
    const int c = dc_iter_detail::LiaisonClass(px->paths[j]);
    if (c < 1 || c > classes) continue;
    // Classes count from 1 and 0 means none, so class 3 uses liaison_phones[2].
    const uint8_t phone = trans->liaison_phones[c - 1];
    bool known = false;
    for (int k = 0; k < trans->num_active_liaisons; ++k) known = known || trans->active_liaisons[k] == phone;
    if (known || trans->num_active_liaisons >= PhoneTranslatorView::kMaxLiaisons) continue;
    trans->active_liaisons[trans->num_active_liaisons++] = phone;
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "LIAISON: for path %d, activated phone %s\n", j,
              trans->PhoneName(phone) != nullptr ? trans->PhoneName(phone) : "?");
  }
}

void TraceList(int time, const FM_ScoreStruct* list) {
  // Leaves early so that the vocabulary lookups below cost nothing when the trace is off.
  if (!LoggerP->Enabled(Logfile::FM, 2)) return;
  const DcIterState& st = dc_iter_state();
  KEL_TRACE(Logfile::FM, 2, "FM results at time %d:", time);
  KEL_TRACE(Logfile::FM, 2, "  lexemes\n");
  KEL_TRACE(Logfile::FM, 2, " fm# lexeme   bsf#   word  fmscore    rank\n");
  for (int k = 0; k < st.num_enabled; ++k) {
    DC_Vocab* v = Vocab_List.Get(st.enabled[k]);
    for (int i = st.starts[k]; i < st.ends[k]; ++i) {
      const FM_ScoreStruct& e = list[i];
      DC_Vocab* src = LexemeSource(v, e);
      const bool valid = ValidLexeme(src, e.lexeme);
      const int word = valid ? src->Wordnum(e.lexeme) : 0;
      KEL_TRACE(Logfile::FM, 2, "%4d %6d %6d%c %5d %8.3f %4d-th %c%-3d%s\n", i, e.lexeme,
                valid ? src->Bsfnum(e.lexeme) : -1, e.personalActive != 0 ? '*' : ' ', word, e.score / 256.0,
                e.embeddedActive, e.liaisonActive != 0 ? 'L' : 'V', st.enabled[k] + 1,
                src != nullptr ? src->Spelling(word) : "");
    }
  }
}

// Queues s. A baseform the match cannot render is reported; its entry
// stays queued, so s is marked with no path and the DM phase releases it
// when the match hands it back.
bool Queue(detailedMatch* dm, BsfCloud* cloud, sel* s, int liaison, DC_Vocab* v, int lexeme) {
  // Takes over s in either case: with no matcher to hand it to, it is released here, so callers
  // must not use s afterwards.
  if (dm == nullptr) {
    dc_delete(s);
    return false;
  }
  if (dm->submitBaseform(s, liaison, cloud) != 0) {
    Illegal_Baseform(v, s->bsf, lexeme);
    s->mark = -1;
    return false;
  }
  if (LoggerP->Enabled(Logfile::SRCH, kSearchDetail)) dc_print(s, "EXT");
  return true;
}

// The copy keeps the id it was created with, so the two entries stay distinct.
sel* Copy(const sel* s) {
  sel* c = dc_new(static_cast<sel*>(nullptr));
  const int32_t id = c->id;
  *c = *s;
  c->id = id;
  return c;
}

// The candidates of path j; the number queued.
int ExtendPath(pathx* px, int j, const int32_t* starts, const int32_t* ends, FM_ScoreStruct* list, BsfTrans* trans,
               const Settings& cfg, int rank_limit) {
  DcIterState& st = dc_iter_state();
  ListScratch& x = g_scratch;
  int best = kImpossible;
  int second = kImpossible;
  bool any = false;
  for (int k = 0; k < st.num_enabled; ++k) {
    x.scoring[k] = -1;
    x.nested[k] = 0;
    const int n = ends[k] - starts[k];
    if (n <= 0) continue;
    const int v = st.enabled[k];
    int32_t* words = &x.words[starts[k]];
    int16_t* lms = &x.lm[starts[k]];
    int scoring = j;
    int r = LM.Lookup(v, static_cast<short>(j), n, words, lms);
    // Tried only while path j itself gave no scores. The first push path derived from j that
    // answers becomes the scoring path, and the hypotheses will extend it instead of j.
    for (int i = px->pushbeg; r == 0 && i < px->count; ++i) {
      if (px->paths[i] == nullptr || !LeadsTo(px, i, j)) continue;
      r = LM.Lookup(v, static_cast<short>(i), n, words, lms);
      if (r != 0) scoring = i;
    }
    if (r == 0) continue;
    x.scoring[k] = scoring;
    // A negative result still means the scores are usable; it also marks that the new hypothesis
    // is owned by the path it extends.
    x.nested[k] = r < 0 ? 1 : 0;
    DC_Vocab* dv = Vocab_List.Get(v);
    const sel* sp = px->paths[scoring];
    for (int i = starts[k]; i < ends[k]; ++i) {
      // Silence gets one fixed language-model score unless that setting is switched off. An entry
      // the language model ruled out stays ruled out.
      if (cfg.same_sil_prob != kNoSameSilProb && lms[i - starts[k]] > kImpossible && IsSilenceEntry(dv, list[i]))
        lms[i - starts[k]] = static_cast<int16_t>(cfg.same_sil_prob);
      short lm = lms[i - starts[k]];
      // The pushed path's own score joins the ranking only; x.lm keeps the looked-up value, which
      // the hypothesis receives.
      if (scoring != j) lm = iadd(lm, sp->lm);
      const short w = iadd(static_cast<short>(Weigh(cfg.fm_weight1, list[i].score)),
                           static_cast<short>(Weigh(cfg.lm_weight1, lm)));
      x.weighted[i] = w;
      any = true;
      // The two best scores are tracked because the threshold may have to drop to the second one.
      if (w > best) {
        second = best;
        best = w;
      } else if (w > second) {
        second = w;
      }
    }
  }
  if (!any) return 0;

  // With wfm_max_below 1024 and wfm_min_score -1024, a best of 300 gives a threshold of -724,
  // while a best of -200 gives -1224, raised to -1024. If the second best is then -1100 and
  // fm_min_rank is above 1, the threshold drops to -1100 so that the runner-up survives.
  int threshold = best - cfg.wfm_max_below;
  if (threshold < cfg.wfm_min_score) threshold = cfg.wfm_min_score;
  if (cfg.fm_min_rank > 1 && second < threshold) threshold = second;

  int n = 0;
  for (int k = 0; k < st.num_enabled; ++k) {
    if (x.scoring[k] < 0) continue;
    DC_Vocab* dv = Vocab_List.Get(st.enabled[k]);
    const sel* sp = px->paths[x.scoring[k]];
    for (int i = starts[k]; i < ends[k]; ++i) {
      short lm = x.lm[i];
      if (x.scoring[k] != j) lm = iadd(lm, sp->lm);
      const int w = x.weighted[i];
      // Silence needs to reach only the fixed minimum. With a threshold of -724 and a minimum of
      // -1024, a silence at -900 stays while a word at -900 is dropped.
      if ((w >= threshold && lm > kImpossible) || (w >= cfg.wfm_min_score && IsSilenceEntry(dv, list[i])))
        x.candidates[n++] = WFM_ScoreStruct{static_cast<int16_t>(i), static_cast<int16_t>(w)};
    }
  }
  // Selection is run only when there are too many candidates; a shorter list keeps its list order.
  if (n > rank_limit) {
    Nbestd<WfmScoreOrder<&Packed>>(rank_limit, n, x.candidates);
    n = rank_limit;
  }

  sel* path = px->paths[j];
  int path_class = 0;
  if (trans != nullptr && trans->num_active_liaisons > 0) {
    path_class = dc_iter_detail::LiaisonClass(path);
    // A class beyond the translator's table is treated as no liaison.
    if (path_class > trans->num_liaisons) path_class = 0;
  }
  Session* session = sessionState();
  BsfCloud* cloud = session != nullptr ? session->getBaseformCloud() : nullptr;
  detailedMatch* dm = session != nullptr ? session->getDM() : nullptr;
  // Set once per path, before its baseforms are submitted with the same cloud. The walk goes back
  // over earlier words, skipping entries without a baseform and mumbles, until Set_Context returns
  // 0 or more.
  if (cfg.matcher_context != 0 && cloud != nullptr) {
    int side = -1;
    for (const sel* h = path; h != nullptr; h = h->from) {
      if (h->bsf < 0 || h->bsf == sel::kMumbleBsf) continue;
      side = cloud->Set_Context(side, h->bsf);
      if (side >= 0) break;
    }
  }
  KEL_TRACE(Logfile::SRCH, kSearchDetail, "\nP%-2d: Xtnd", j);
  if (LoggerP->Enabled(Logfile::SRCH, kSearchDetail)) dc_print(path, "");

  const bool liaison_mode = trans != nullptr && trans->onset_mode != 0;
  int queued = 0;
  for (int c = 0; c < n; ++c) {
    const int i = x.candidates[c].index;
    // The candidate carries only its list position; the owner table leads back to the vocabulary,
    // and through it to the scoring path.
    const int k = x.owner[i];
    const int v = st.enabled[k];
    DC_Vocab* dv = Vocab_List.Get(v);
    const FM_ScoreStruct& e = list[i];
    DC_Vocab* src = LexemeSource(dv, e);
    // An invalid lexeme becomes -1, is reported and queues nothing, so the word number 0 it was
    // given earlier does no harm.
    const int bsf = ValidLexeme(src, e.lexeme) ? src->Bsfnum(e.lexeme) : -1;
    if (bsf < 0) {
      Illegal_Baseform(src, bsf, e.lexeme);
      continue;
    }
    const int mark = x.scoring[k];
    sel* from = px->paths[mark];
    // If the lookup opened a context, the extended path itself becomes the owner; otherwise the
    // owner is inherited from it.
    sel* owner = x.nested[k] != 0 ? from : from->owner;
    const uint32_t flags = static_cast<uint32_t>(src->Flags(e.lexeme));
    int liaison = 0;
    // Outside onset mode the list holds separate liaison entries, which count only after a path
    // with a liaison class. In onset mode the liaison form is made here as a twin instead, so one
    // entry may queue two hypotheses.
    if (!liaison_mode && e.liaisonActive != 0) {
      if (path_class == 0) continue;
      liaison = path_class;
    }
    sel* s = NewHypothesis(from, mark, v, x.words[i], bsf, flags, x.lm[i], e.score, owner);
    // Copied before s is queued, because Queue may release s.
    sel* twin = liaison_mode && path_class != 0 && (flags & dc_iter_detail::kTakesLiaison) != 0 ? Copy(s) : nullptr;
    if (Queue(dm, cloud, s, liaison, src, e.lexeme)) ++queued;
    if (twin != nullptr && Queue(dm, cloud, twin, path_class, src, e.lexeme)) ++queued;
  }

  // A vocabulary that can mumble gets the mumble model after this path.
  for (int k = 0; k < st.num_enabled; ++k) {
    if (x.scoring[k] < 0 || ends[k] <= starts[k]) continue;
    DC_Vocab* dv = Vocab_List.Get(st.enabled[k]);
    // Lexeme 0 is where a vocabulary's mumble is looked for; without the flag there it has none.
    if (dv == nullptr || (static_cast<uint32_t>(dv->Flags(0)) & sel::kMumbleWord) == 0) continue;
    // The first entry of the range stands in for the mumble: if the language model rules it out,
    // no mumble is queued, and its score is used when no fixed silence score is set.
    if (x.lm[starts[k]] <= kImpossible) continue;
    const int mark = x.scoring[k];
    sel* from = px->paths[mark];
    const int16_t lm = cfg.same_sil_prob != kNoSameSilProb ? static_cast<int16_t>(cfg.same_sil_prob) : x.lm[starts[k]];
    sel* s = NewHypothesis(from, mark, st.enabled[k], 0, sel::kMumbleBsf, static_cast<uint32_t>(dv->Flags(0)), lm, 0,
                           x.nested[k] != 0 ? from : from->owner);
    // Queued as a baseform: it is matched in the same batch as the words.
    if (Queue(dm, cloud, s, 0, dv, 0)) ++queued;
  }
  return queued;
}

}  // namespace

void silence_list(int text_only, int n, const int32_t* vocabs, int32_t* starts, int32_t* ends,
                  FM_ScoreStruct* list) {
  if (n > DcIterState::kMaxEnabled) n = DcIterState::kMaxEnabled;
  bool any = false;
  for (int k = 0; k < n; ++k) {
    DC_Vocab* v = Vocab_List.Get(vocabs[k]);
    if (text_only != 0 && (v == nullptr || v->Type(DC_Vocab::kDictation) == 0)) continue;
    const int before = ends[k] - starts[k];
    // Entries are packed in place towards the start of the range. The write position never passes
    // the read position, so no unread entry is lost, but gaps may open between the ranges.
    int out = starts[k];
    for (int i = starts[k]; i < ends[k]; ++i)
      if (IsSilenceEntry(v, list[i])) list[out++] = list[i];
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "Squeezed FM list for V%d from %d to %d (%d - %d)\n", vocabs[k] + 1,
              before, out - starts[k], starts[k], out);
    ends[k] = out;
    any = any || out > starts[k];
  }
  // A text-only call may leave ranges empty; it never rebuilds the list.
  if (text_only != 0 || any) return;
  // Nothing silent was matched: every silence lexeme goes in unscored.
  int out = 0;
  // The ranges are laid out afresh from 0, one after another, replacing the fast match's layout.
  for (int k = 0; k < n; ++k) {
    starts[k] = out;
    DC_Vocab* v = Vocab_List.Get(vocabs[k]);
    const int lexemes = v != nullptr ? v->Total_Lexeme() : 0;
    // Once the list is full, the remaining vocabularies get empty ranges.
    for (int l = 0; l < lexemes && out < kListCapacity; ++l) {
      if ((static_cast<uint32_t>(v->Flags(l)) & sel::kSilenceWord) == 0) continue;
      list[out++] = FM_ScoreStruct{l, 0, 0, 0, 0};
    }
    ends[k] = out;
  }
}

int Build_DM_List(int pass, const int32_t* starts, const int32_t* ends, FM_ScoreStruct* list, BsfTrans* trans) {
  DcIterState& st = dc_iter_state();
  pathx* px = st.pathxp;
  if (px == nullptr || list == nullptr) return 0;
  const Settings cfg = FmSettings();
  ListScratch& x = g_scratch;
  for (int k = 0; k < st.num_enabled; ++k) {
    // A range outside the scratch tables ends the call before any path has been extended, with 0
    // queued.
    if (starts[k] < 0 || ends[k] > kListCapacity || starts[k] > ends[k]) return 0;
    DC_Vocab* v = Vocab_List.Get(st.enabled[k]);
    // Sorting a grammar's range moves its entries, so it has to come before the word and owner
    // tables are filled by position.
    if (v != nullptr && v->Type(DC_Vocab::kGrammar) != 0)
      Qsortd<FmScoreOrder<&FM_ScoreStruct::lexeme>>(nullptr, ends[k] - starts[k], list + starts[k]);
    for (int i = starts[k]; i < ends[k]; ++i) {
      const DC_Vocab* src = LexemeSource(v, list[i]);
      x.words[i] = ValidLexeme(src, list[i].lexeme) ? src->Wordnum(list[i].lexeme) : 0;
      x.owner[i] = static_cast<int16_t>(k);
    }
  }
  int rank_limit = cfg.fm_max_rank;
  // Liaisons add competing entries, so the limit grows by an eighth: 40 becomes 45.
  if (trans != nullptr && trans->num_active_liaisons > 0) rank_limit += rank_limit / 8;
  // With no pushes, pushbeg equals the count: the loop below covers the whole table and the search
  // for derived push paths finds nothing.
  if (px->pushbeg == -1) px->pushbeg = px->count;

  int queued = 0;
  // Push paths are not extended in their own right; ExtendPath reaches them through the path they
  // derive from.
  for (int j = 0; j < px->pushbeg && j < px->count; ++j) {
    if (px->paths[j] == nullptr) continue;
    // A path waits for the pass that matches its bit. The context head made by dc_istack has
    // silflag 7 or 3, so it goes to pass 1 with 7 and to pass 0 with 3.
    if (((px->paths[j]->silflag & dc_iter_detail::kSecondPass) != 0) != (pass != 0)) {
      st.second_pass = 1;
      continue;
    }
    queued += ExtendPath(px, j, starts, ends, list, trans, cfg, rank_limit);
  }
  return queued;
}

namespace dc_iter_detail {

// Silences are stepped over, so a pause does not hide the liaison class of the word before it. A
// chain of nothing but silence gives 0.
int LiaisonClass(const sel* s) {
  while (s != nullptr && (s->flags & sel::kSilenceWord) != 0) s = s->from;
  return s != nullptr ? static_cast<int>(s->flags >> kLiaisonShift & kLiaisonMask) : 0;
}

int FmPhase(pathx* px, BsfTrans* trans) {
  Charge(dct::FM);
  DcIterState& st = dc_iter_state();
  Session* session = sessionState();
  detailedMatch* dm = session != nullptr ? session->getDM() : nullptr;
  // While mumbling, no fast match is run: one mumble after the first path is the whole queue, and
  // the DM phase follows as usual.
  if (st.mumbling != 0) {
    sel* from = px->count > 0 ? px->paths[0] : nullptr;
    sel* s = NewHypothesis(from, 0, session != nullptr ? session->getsilvoc() : -1, 0, sel::kMumbleBsf,
                           sel::kMumbleWord, kMumbleLm, 0, nullptr);
    if (dm != nullptr)
      dm->submitMumble(s);
    else
      dc_delete(s);
    return kIterOk;
  }

  ActivateLiaisons(px, trans);
  FM_Class* fm = session != nullptr ? session->getFM() : nullptr;
  if (px->stk == nullptr || fm == nullptr) return kIterError;
  bndy& b = px->stk->bndy;
  const int rc = fm->Run_Match(st.num_enabled, st.enabled, &b, st.paced_mode);
  // The paths are kept, because the next step enters this phase again and repeats the request.
  if (rc == FM_Class::kWaitLabels) return kIterNeedFes;
  if (rc != FM_Class::kFetched) {
    // The DM phase will not run in these cases, so the unextended popped paths are released here.
    if (px->popend >= 0) Free_Paths(px->popend, px->count);
    if (rc == FM_Class::kNoSpeech) return kIterEou;
    LogMessage(KDZAE0005W, "FM_Phase", "Received error return code %d from '%s'.", rc, "FM_Class::Run_Match");
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "!! FM error %d at %d (lb %d, mlb %d, len %d)\n", rc, px->time, b.lb, b.mlb,
              b.count);
    if (LoggerP->Enabled(Logfile::SRCH, kSearchTrace)) dc_print(static_cast<stack*>(nullptr));
    // A released match becomes a skip and still reaches the decision; other errors end the step.
    return rc == FM_Class::kReleased ? kIterSkip : kIterError;
  }

  int* bounds = nullptr;
  FM_ScoreStruct* list = nullptr;
  fm->Get_Matched(&bounds, &list);
  if (bounds == nullptr || list == nullptr) return kIterError;
  for (int k = 0; k < st.num_enabled; ++k) {
    // Adjacent bounds delimit a vocabulary, so bounds 0, 12, 20 give the ranges 0 to 12 and 12 to
    // 20. They are copied because silence_list changes them.
    st.starts[k] = bounds[k];
    st.ends[k] = bounds[k + 1];
  }
  TraceList(px->time, list);
  const DecoderSettings* settings = CurrentDecoderSettings();
  // In continuous speech, until a firm-up has happened, a step may begin with silence only.
  if (settings != nullptr && settings->continuous_speech != 0 && deco_parms.after_firmup == 0)
    silence_list(0, st.num_enabled, st.enabled, st.starts, st.ends, list);

  st.second_pass = 0;
  int queued = Build_DM_List(0, st.starts, st.ends, list, trans);
  if (st.second_pass != 0) {
    // Runs after pass 0 because it cuts the list down for good: the paths of pass 1 see only the
    // silence words of text vocabularies but the other vocabularies in full.
    silence_list(1, st.num_enabled, st.enabled, st.starts, st.ends, list);
    queued += Build_DM_List(1, st.starts, st.ends, list, trans);
  }
  // An empty queue is not an error here; the DM phase still runs and decides what its absence of
  // results means.
  if (queued == 0) KEL_TRACE(Logfile::SRCH, kSearchTrace, "Empty list of baseforms for DM ??\n");
  return kIterOk;
}

}  // namespace dc_iter_detail
