// The firm-up's candidates: classification into text and command, the
// excluded phrases, the score check of commands, the priority of grammar
// vocabularies and the closing of open commands.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "decoder/dc_firmup.h"
#include "decoder/dc_firmup_internal.h"
#include "decoder/dc_search.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_settings.h"
#include "foundation/growable_array.h"
#include "foundation/logfile.h"
#include "lm/lm_caller.h"
#include "server/client_time.h"
#include "server/search_records.h"
#include "server/session.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

namespace fu = firmup_internal;

namespace {


// Rejection level meaning "reject nothing by score".
constexpr int kFcOpenLevel = -1;
// At this level the offset is 0, so the thresholds apply exactly as configured.
constexpr int kFcNeutralLevel = 5;
// Scores carry 256 units per point, so this lowers a threshold by 1000 points.
constexpr int32_t kFcOpenOffset = -256000;
// A command this close behind a start without silence must score well.
constexpr int kFcShortLeadIn = 25;
// The limit itself passes: 99 ms is rejected, 100 ms goes on to the score tests.
constexpr int kFcShortestCommandMs = 100;

// Converts a score in 1/256 units to whole points, rounded and held to 0..100: 12700 gives 50,
// while anything negative gives 0.
int FcQuality(double value) { return std::clamp(static_cast<int>(value / 256.0 + 0.5), 0, 100); }

// Offset of the score thresholds from the session's rejection level.
int32_t FcRejectionOffset(const DecoderSettings& s) {
  // The open level must be caught first, since the formula below would treat -1 as an ordinary
  // level six steps under neutral.
  if (s.rejection_level == kFcOpenLevel) return kFcOpenOffset;
  // Each level moves the thresholds by 6 points, or 1536 units: level 7 gives 6 * 2 * 256 = 3072,
  // level 3 gives -3072.
  return fu::Fraction256(int64_t{6} * (s.rejection_level - kFcNeutralLevel), 1);
}

// Whether candidate h (flags hf, score hl) replaces the best command.
bool FcBeatsCommand(const FirmupState& st, const sel* h, int32_t hl, int hf, bool favour_complete) {
  const sel* b = st.bestCselP;
  if (b == nullptr) return true;
  const bool h_complete = (hf & kCmdComplete) != 0;
  const bool b_complete = (st.bestflgs & kCmdComplete) != 0;
  // Here completeness outranks the score. Once both candidates agree on it, the tie test on the
  // two low flag bits can only be decided by kCmdNotGlobal.
  if (favour_complete) {
    if (h_complete != b_complete) return h_complete;
    if (hl != st.bestClik) return hl > st.bestClik;
    return (hf & 3) > (st.bestflgs & 3);
  }
  if (hl > st.bestClik) return true;
  if (hl == st.bestClik && (hf & 3) > (st.bestflgs & 3)) return true;
  // A complete candidate may also displace an incomplete one with a better score, but only within
  // the same vocabulary and with an equal cumdm.
  return !b_complete && h_complete && h->cumdm == b->cumdm && h->voc == b->voc;
}

// Spellings of h's phrase, oldest first: from after the last phrase start
// before h, entries that are not spoken words left out.
std::vector<const char*> FcPhraseSpellings(sel* h) {
  std::vector<const char*> words;
  // h is taken even when its own silflag marks a boundary; the next older marked entry ends the
  // phrase and is left out. Without the e == h test a flagged h would yield no words.
  for (sel* e = h; e != nullptr && (e == h || (e->silflag & sel::kPhraseBoundary) == 0); e = e->from) {
    if ((e->flags & kNotSpoken) != 0) continue;
    DC_Vocab* v = fu::VocOf(e);
    // The list holds the vocabulary's own pointers, so it must not outlive the vocabulary. A word
    // without a spelling becomes an empty string, which matches without consuming any text.
    const char* spelling = v != nullptr ? v->Spelling(e->word) : nullptr;
    words.push_back(spelling != nullptr ? spelling : "");
  }
  std::reverse(words.begin(), words.end());
  return words;
}

bool FcBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Consumes the text spelling by spelling. Blanks are skipped before a word but not required, so
// the words "stop" and "here" match both "stop here" and "stophere". Case matters, and so do
// blanks inside a spelling.
int excludeMatch(const char* text, sel* h) {
  if (text == nullptr || h == nullptr) return 0;
  const char* p = text;
  for (const char* w : FcPhraseSpellings(h)) {
    while (FcBlank(*p)) ++p;
    const std::size_t n = std::strlen(w);
    // Equality over n characters also proves that the text has not ended within them, so advancing
    // p by n stays inside the string.
    if (std::strncmp(p, w, n) != 0) return 0;
    p += n;
  }
  while (FcBlank(*p)) ++p;
  // Text left over means the excluded phrase is longer than the hypothesis, which is no match.
  if (*p != '\0') return 0;
  KEL_TRACE(Logfile::SRCH, kSearchTrace, "firmup: at %d excluding %d# - %s\n", h->time, h->id, text);
  return 1;
}

int excludeMatch(sel* h) {
  const Session* session = sessionState();
  const growable_array<char*>* phrases = session != nullptr ? session->getExcludePhrases() : nullptr;
  if (phrases == nullptr) return 0;
  // Null entries in the list are harmless, because the text overload returns 0 for them.
  for (int32_t i = 0; i < phrases->size(); ++i)
    if (excludeMatch((*phrases)[i], h) != 0) return 1;
  return 0;
}

// Brings the score of h to a common silence end, takes out the language-model share of trailing
// silence, adds the completion score and then competes for the text, excluded or command slot of
// firmup_state(). The slots accumulate over calls, so ResetFirmupCandidates must run before a new
// set of candidates. h itself is not changed.
void check_sel(sel* h, stack* silstack, int silence_end) {
  if (h == nullptr) return;
  const DecoderSettings& set = fu::Settings();
  sel* a = fu::LastAcoustic(h);
  const int32_t trailing_lm = fu::IsSilence(a) && a->bsf != -1 ? a->lm : 0;
  sel* w = fu::LastWord(h);
  if (w == nullptr) return;
  // The outermost owner decides between text and command, so a word from an embedded vocabulary is
  // judged by the phrase that contains it.
  sel* o = fu::Outermost(w);
  DC_Vocab* ov = fu::VocOf(o);
  if (ov == nullptr) return;

  FirmupState& st = firmup_state();
  int64_t lik = h->lik;
  if (silstack != nullptr) {
    // Three frames matter: h->time, the wanted end g, and e, where the silence really ends. A path
    // that stops before g is first extended by the matched silence, then any part beyond g is
    // taken off again.
    const int g = silence_end;
    int32_t s = 0;
    int e = h->time;
    if (h->time < g) {
      s = score_silence(silstack, &e);
      lik += fu::Weigh(set.dm_weight2, s);
    }
    if (e > g) {
      // Only the part of the silence up to the silence end counts.
      int64_t drop = 0;
      if (e == h->time) {
        // The path itself already runs past g, so the excess comes out of the score of its last
        // silence or mumble word. The test of p->time against e keeps the divisor from being 0.
        const sel* p = a->from;
        if ((a->flags & (sel::kSilenceWord | sel::kMumbleWord)) != 0 && p != nullptr && p->time != e) {
          const int32_t f = fu::Fraction256(int64_t{e} - g, int64_t{e} - p->time);
          const int16_t weight = static_cast<int16_t>(fu::Weigh(set.dm_weight2, f));
          drop = (int64_t{weight} * a->dm + 128) >> 8;
        }
      } else {
        // Takes off the share of the added silence beyond g. With h->time 100, g 120 and e 130, f
        // is 256 * 10 / 30 = 85; at a weight of 256 and s = -3000 the drop is -996, so lik rises
        // by 996.
        const int32_t f = fu::Fraction256(int64_t{e} - g, int64_t{e} - h->time);
        const int16_t weight = static_cast<int16_t>(fu::Weigh(set.dm_weight2, f));
        drop = (int64_t{weight} * s + 128) >> 8;
      }
      lik -= drop;
    }
    if (lik != h->lik) {
      if (e > g)
        KEL_TRACE(Logfile::SRCH, kSearchTrace, "firmup: at %d interpolated %d# lik from %d to %d (%6.2f -> %6.2f)\n",
                  h->time, h->id, g, e, h->lik / 256.0, static_cast<double>(lik) / 256.0);
      else
        KEL_TRACE(Logfile::SRCH, kSearchTrace, "firmup: at %d changed %d# lik for %d (%6.2f -> %6.2f)\n", h->time,
                  h->id, e, h->lik / 256.0, static_cast<double>(lik) / 256.0);
    }
  }
  if (trailing_lm != 0) {
    const int64_t before = lik;
    // The weight must be the one used for language-model scores elsewhere in this function, so
    // that silence and completion are on the same scale.
    lik -= fu::Weigh(set.lm_weight2, trailing_lm);
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "firmup: at %d restored %d# lik for silence (%6.2f -> %6.2f)\n", h->time,
              h->id, static_cast<double>(before) / 256.0, static_cast<double>(lik) / 256.0);
  }
  int32_t c = LM.Complete(w, 1);
  // The unlimited value is kept because the command flags need it; c is raised to a penalty floor
  // below, which would hide an impossible completion.
  const int32_t raw = c;
  if (fu::IsOpenText(ov)) {
    // The setting is a lower bound: a text that cannot end here loses no more than this penalty.
    c = std::max<int32_t>(c, set.incomplete_text_penalty);
    lik += fu::Weigh(set.lm_weight2, c);
    const int32_t l = static_cast<int32_t>(std::clamp<int64_t>(lik, INT32_MIN, INT32_MAX));
    // On equal scores the earlier candidate stays. This test comes before the phrase comparison,
    // so an excluded phrase is recorded only if it would have become the best text at that moment.
    if (st.bestTselP != nullptr && l <= st.bestTlik) return;
    if (excludeMatch(h) != 0) {
      if (st.bestXselP == nullptr || l > st.bestXlik) {
        st.bestXselP = h;
        st.bestXlik = l;
      }
      return;
    }
    st.bestTselP = h;
    st.bestTlik = l;
    return;
  }
  // A raw score of 0 sets both kCmdCannotGoOn and kCmdComplete, -500 sets only kCmdComplete, and
  // -32512 sets neither. kCmdNotGlobal is independent of the score.
  const int flags = (raw == 0 ? kCmdCannotGoOn : 0) | (raw > fu::kImpossible ? kCmdComplete : 0) |
                    (ov->Type(DC_Vocab::kGlobal) == 0 ? kCmdNotGlobal : 0);
  c = std::max<int32_t>(c, set.incomplete_command_penalty);
  lik += fu::Weigh(set.lm_weight2, c);
  const int32_t l = static_cast<int32_t>(std::clamp<int64_t>(lik, INT32_MIN, INT32_MAX));
  if (!FcBeatsCommand(st, h, l, flags, set.favour_complete_path != 0)) return;
  st.bestCselP = h;
  st.bestClik = l;
  st.bestflgs = flags;
  st.bestNoH = ov->Type(DC_Vocab::kNoHalt) != 0 ? 1 : 0;
}

// Judges a single command by its own dm when speech is not continuous; otherwise walks back to the
// phrase start and tests the average per word and per second. Both outputs are cleared first, so
// early rejections leave quality 0.
int check_scores(sel* c, int complete, short* quality, int* attn) {
  const DecoderSettings& set = fu::Settings();
  *quality = 0;
  *attn = 0;
  const int32_t offset = FcRejectionOffset(set);
  DC_Vocab* v = fu::VocOf(c);
  // A vocabulary that has gone is treated as a command vocabulary in this mode, so its word still
  // has to pass the score test.
  if (set.continuous_speech == 0 && (v == nullptr || v->Type(DC_Vocab::kCommand) != 0)) {
    if (v == nullptr)
      KEL_TRACE(Logfile::SRCH, kSearchTrace, "firmup: assume discarded isol vocab V%d is CMD\n", c->voc + 1);
    const sel* p = c->from;
    // With p->time 200 and a boundary mlb of 220 the lead-in is 20 frames, under 25, so dm must
    // reach good_dm_score as well as bad_dm_score.
    const bool short_lead_in = p != nullptr && p->word == 0 && p->stk != nullptr &&
                               int64_t{p->stk->bndy.mlb} - p->time < kFcShortLeadIn;
    const bool accept = !(c->dm < int64_t{offset} + set.bad_dm_score ||
                          (short_lead_in && c->dm < int64_t{offset} + set.good_dm_score));
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "%s@%6d: (isol cmd) %d#\n", accept ? "ACCEPT" : "REJECT", c->time, c->id);
    *quality = static_cast<short>(FcQuality(c->dm));
    return accept ? 1 : 0;
  }

  int words = 0;
  int64_t sum = 0;
  int64_t frames = 0;
  // c's own firm-up flags say nothing about where its phrase starts.
  sel* e = c;
  for (;; e = e->from) {
    // An entry with an owner does not end the walk even when flagged, so a boundary inside an
    // embedded phrase does not cut the command short.
    if (e != c && (e->silflag & sel::kPhraseBoundary) != 0 && e->owner == nullptr) break;
    if (e->from == nullptr) break;
    DC_Vocab* ev = fu::VocOf(e);
    // Only spoken words with a baseform and a live vocabulary are averaged. Dictation words
    // embedded in a command are left out, so they neither help nor harm its score.
    const bool counted = (e->flags & (kNotSpoken | sel::kSilenceWord | sel::kMumbleWord)) == 0 && e->bsf != -1 &&
                         ev != nullptr && !(ev->Type(DC_Vocab::kDictation) != 0 && e->owner != nullptr);
    if (!counted) continue;
    ++words;
    sum += e->dm;
    // A word lasts from the end of its predecessor to its own end. The predecessor exists, because
    // the loop stops at the root before reaching this.
    frames += e->time - e->from->time;
  }
  const bool started = e != c && (e->silflag & sel::kPhraseBoundary) != 0;
  // A start entry with a boundary flag but no kFirmCommand marks an attention point.
  if (started && (e->silflag & kFirmCommand) == 0) *attn = 1;
  if (!started && LoggerP->Enabled(Logfile::SRCH, kSearchTrace)) {
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "Command doesn't start with cmd flag?\n");
    for (sel* d = c; d != nullptr; d = d->from) dc_print(d, "Cmd");
  }
  const char* attn_text = *attn != 0 ? " attn" : "";
  // This must precede the averages, which divide by words.
  if (words == 0) {
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "REJECT@%6d: no real words (mumble)\n", c->time);
    return 0;
  }
  if (complete == 0) {
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "REJECT@%6d: %2d words (incomplete) V%d %d#%s\n", c->time, words,
              c->voc + 1, c->id, attn_text);
    return 0;
  }
  // Accepted without a look at the scores; quality stays 0.
  if (set.rejection_type > 0) return 1;
  const int ms = static_cast<int>(Frames2Msec(static_cast<uint32_t>(std::max<int64_t>(frames, 0))));
  // Score per second of counted speech: a sum of 12800 over 500 ms gives 25600, which FcQuality
  // reports as 100.
  const double rate = ms > 0 ? static_cast<double>(sum) * 1000.0 / ms : 0.0;
  const double mean = static_cast<double>(sum) / words;
  // The mean per word feels only half the offset, the rate all of it: at rejection level 7 the
  // floors rise by 1536 and 3072.
  const double mean_floor = offset / 2.0 + set.average_dm_score;
  const double rate_floor = static_cast<double>(offset) + set.bad_dm_score;
  const bool accept = !(ms < kFcShortestCommandMs || mean < mean_floor || rate < rate_floor);
  KEL_TRACE(Logfile::SRCH, kSearchTrace,
            "%s@%6d: %2d words, %3d (100) msec, dm/w %6.2f (%6.2f) dm/t %6.3f (%6.2f) V%d %d#%s\n",
            accept ? "ACCEPT" : "REJECT", c->time, words, ms, mean / 256.0, mean_floor / 256.0, rate / 256.0,
            rate_floor / 256.0, c->voc + 1, c->id, attn_text);
  *quality = static_cast<short>(FcQuality(rate));
  return accept ? 1 : 0;
}

// Searches the stack where the last word of k ends for a path that spells the same phrase in a
// vocabulary with a greater Is_Enabled() value. The result is returned, with bestflgs and bestNoH
// updated to match; bestCselP is left alone, so the caller must use the return value.
sel* check_grammar_priority(sel* k) {
  if (k == nullptr) return nullptr;
  sel* w = fu::LastWord(k);
  if (w == nullptr || fu::IsFirm(w) || w->stk == nullptr) return k;
  DC_Vocab* v = fu::VocOf(fu::Outermost(w));
  if (v == nullptr) return k;
  int level = v->Is_Enabled();
  KEL_TRACE(Logfile::SRCH, kSearchTrace, "dc_firmup: Check for duplicate phrase in vocab higher-ranked than V%d /%d/ @%d\n",
            v->Number() + 1, level, w->time);
  FirmupState& st = firmup_state();
  for (sel* z = w->stk->sels; z != nullptr; z = z->next) {
    if (z == w) continue;
    DC_Vocab* zv = fu::VocOf(fu::Outermost(z));
    if (zv == nullptr || zv->Is_Enabled() <= level) continue;
    const int32_t completion = LM.Complete(z, 1);
    // A phrase that its grammar does not allow to end here cannot replace a candidate.
    if (completion <= fu::kImpossible) continue;
    // Word by word back to the firm point.
    sel* a = z;
    sel* b = w;
    for (;;) {
      while (a != nullptr && !fu::IsFirm(a) && (a->flags & kNotSpoken) != 0) a = a->from;
      while (b != nullptr && !fu::IsFirm(b) && (b->flags & kNotSpoken) != 0) b = b->from;
      if (a == nullptr || b == nullptr || fu::IsFirm(a) || fu::IsFirm(b)) break;
      // Two words differ only if both baseform and dm differ; one of them being equal is enough to
      // go on.
      if (a->bsf != b->bsf && a->dm != b->dm) break;
      a = a->from;
      b = b->from;
    }
    const bool a_firm = a != nullptr && fu::IsFirm(a);
    const bool b_firm = b != nullptr && fu::IsFirm(b);
    // Both walks must reach the very same firm entry, which also means the same number of spoken
    // words since then.
    if (a_firm && b_firm && a == b) {
      KEL_TRACE(Logfile::SRCH, kSearchTrace, "Replacing best path in V%d /%d/\n", v->Number() + 1, level);
      KEL_TRACE(Logfile::SRCH, kSearchTrace, "... by higher priority one in V%d /%d/\n", zv->Number() + 1,
                zv->Is_Enabled());
      k = z;
      v = zv;
      // Raising the level makes later entries beat this one too, so the highest rank wins whatever
      // the order in the stack.
      level = zv->Is_Enabled();
      st.bestflgs = kCmdComplete | (completion == 0 ? kCmdCannotGoOn : 0);
      st.bestNoH = zv->Type(DC_Vocab::kNoHalt) != 0 ? 1 : 0;
    } else if (b_firm && !a_firm) {
      KEL_TRACE(Logfile::SRCH, kSearchTrace, "dc_firmup: ignore too-long hi-priority path %d# in V%d\n", z->id,
                zv->Number() + 1);
    }
  }
  return k;
}

// An open hypothesis has a negative xtns; setting it to 0 closes it. Nothing is unlinked or freed,
// so pointers to these hypotheses stay valid.
void zap_cmds(int from, int to) {
  KEL_TRACE(Logfile::SRCH, kSearchTrace, "firmup: zap all cmds from %d to %d\n", from, to);
  for (stack* k = deco_parms.stack_head; k != nullptr; k = k->next) {
    if (k->time > to) continue;
    // Leaving the loop here relies on the stack list running from later to earlier frames.
    if (k->time < from) break;
    for (sel* s = k->sels; s != nullptr; s = s->next) {
      if (s->xtns >= 0) continue;
      sel* w = fu::LastWord(s);
      // The last word decides, though the hypothesis closed may be a silence after it. Firm words
      // and words with an owner are spared.
      if (w == nullptr || fu::IsFirm(w) || w->owner != nullptr) continue;
      DC_Vocab* v = fu::VocOf(w);
      // Open text vocabularies carry this type bit as well, so dictation paths survive. A path
      // whose vocabulary is gone is closed.
      if (v != nullptr && v->Type(DC_Vocab::kNoHalt) != 0) continue;
      s->xtns = 0;
      KEL_TRACE(Logfile::SRCH, kSearchTrace, "firmup: zap %d# at %d\n", s->id, s->time);
    }
  }
}
