/*
 * Places a search entry in the stack of its end time, ordered by falling likelihood, unless an
 * equally good or better equivalent or the depth limit keeps it out. dc_insel finds or makes the
 * stack, settles clashes between commands and text words, then finds the place, counts depth and
 * looks for equivalents in a single walk. Entries are tied to their predecessors by from, and xtns
 * counts the extensions: -1 marks an entry still open, and freeSel lowers the predecessor's count.
 */
#include <climits>
#include <cstring>

#include "decoder/dc_clients.h"
#include "decoder/dc_search.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_settings.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "server/session.h"
#include "vocab/bsf_cloud.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

namespace {

// Without a session the search runs on the settings' defaults.
constexpr int kDefaultStackDepth = 10;

// What insertion needs of an entry's vocabulary.
struct VocInfo {
  // Stays false for a vocabulary the list does not know; the other fields then keep their
  // defaults, so the spelling can be compared without a null test.
  bool known = false;
  bool text = false;
  const char* spelling = "";
  int level = 0;   // enable level of the owning vocabulary
  int client = 0;  // its owning client
};

VocInfo InfoOf(const sel* s) {
  VocInfo info;
  DC_Vocab* v = Vocab_List.Get(s->voc);
  if (v == nullptr) return info;
  info.known = true;
  info.text = v->Type(DC_Vocab::kDictation) != 0;
  info.spelling = v->Spelling(s->word);
  const DC_Vocab* owner = v->OwnerVocab();
  info.level = owner->Is_Enabled();
  info.client = v->Owner();
  return info;
}

bool HasBaseform(const sel* s) { return s->bsf != -1; }

// Unlinks *link, takes one extension from its from, releases it.
void Release(sel** link) { freeSel(link); }

// The stack of time t, made and linked in order when missing.
stack* StackAt(int32_t t) {
  // Stacks run from the latest time to the earliest: with 30, 20 and 10 present, time 15 is linked
  // between 20 and 10.
  stack** link = &deco_parms.stack_head;
  while (*link != nullptr && (*link)->time > t) link = &(*link)->next;
  if (*link != nullptr && (*link)->time == t) return *link;
  stack* k = dc_new(static_cast<stack*>(nullptr));
  k->time = t;
  k->sels = nullptr;
  k->env = stack::kNothingToExtend;
  k->bndy.silence = 0;
  k->bndy.count = 0;
  k->bndy.lb = t;
  k->bndy.mlb = t;
  k->next = *link;
  *link = k;
  return k;
}

// Previous word for the history test: bit-30 entries are passed over.
const sel* Previous(const sel* s) {
  const sel* p = s->from;
  while (p != nullptr && (p->flags & sel::kTransparentWord)) p = p->from;
  return p;
}

bool SameWordAndState(const sel* a, const sel* b) { return a->word == b->word && a->voc == b->voc && a->lmst == b->lmst; }

// The stored phones of an entry (length byte first), null when missing.
const uint8_t* PhonesOf(const sel* s) {
  Session* session = sessionState();
  BsfCloud* cloud = session != nullptr ? session->getBaseformCloud() : nullptr;
  return cloud != nullptr ? cloud->PPhones(s->bsf) : nullptr;
}

int Equivalent(sel* s, sel* c, const DecoderSettings* settings);

}  // namespace

void freeSel(sel** prevlink) {
  sel* s = *prevlink;
  if (s == nullptr) return;
  *prevlink = s->next;
  // A count that falls from 1 ends at 0, not at -1, so the predecessor does not become open again
  // but can be freed by dc_free once its mark is old enough.
  if (s->from != nullptr) --s->from->xtns;
  dc_delete(s);
}

void LogBsfErr(sel* s) {
  DC_Vocab* v = Vocab_List.Get(s->voc);
  if (v != nullptr)
    LogMessage(KDZAE0039W, "dc_insel::equivalent", "Illegal baseform %d for word '%s' in vocabulary '%s'.", s->bsf,
               AsText(v->Spelling(s->word)), AsText(v->Get_Id()));
  else
    LogMessage(KDZAE0424W, "dc_insel::equivalent", "Illegal baseform %d for word %d in undefined V%d.", s->bsf,
               s->word, s->voc + 1);
}

int equivalent(sel* s, sel* c) { return Equivalent(s, c, CurrentDecoderSettings()); }

namespace {

int Equivalent(sel* s, sel* c, const DecoderSettings* settings) {
  const sel* a = Previous(s);
  const sel* b = Previous(c);
  if (a == nullptr || b == nullptr || !SameWordAndState(a, b)) return 0;
  // A transparent word does not count as history, so one more real word back has to match as well.
  if (s->flags & sel::kTransparentWord) {
    a = Previous(a);
    b = Previous(b);
    if (a == nullptr || b == nullptr || !SameWordAndState(a, b)) return 0;
  }

  if (settings == nullptr || settings->continuous_speech == 0) return 1;

  // Across words the acoustic context reaches only a few phones back.
  int budget = 5;
  sel* x = s;
  sel* y = c;
  for (;;) {
    while (x != nullptr && !HasBaseform(x)) x = x->from;
    while (y != nullptr && !HasBaseform(y)) y = y->from;
    // Both chains have met in the same entry, or both have ended, so nothing further back can
    // differ.
    if (x == y) return 1;
    if (x == nullptr || y == nullptr) return 0;
    // Words and phones draw on the same budget: a three-phone word takes it from 5 to 1, and the
    // next word ends the comparison as equal before its phones are read.
    if (--budget <= 0) return 1;
    const uint8_t* px = PhonesOf(x);
    if (px == nullptr) {
      LogBsfErr(x);
      return 0;
    }
    const uint8_t* py = PhonesOf(y);
    if (py == nullptr) {
      LogBsfErr(y);
      return 0;
    }
    int i = px[0];
    int j = py[0];
    // Phones are compared from the last one backwards, nearest to the new word first; index 0
    // holds the length. If the shorter word runs out before the budget does, the lengths differ
    // and the entries are not equivalent.
    for (; i > 0 && j > 0; --i, --j) {
      if (px[i] != py[j]) return 0;
      if (--budget <= 0) return 1;
    }
    if (px[0] != py[0]) return 0;
    x = x->from;
    y = y->from;
  }
}

}  // namespace

int dc_insel(sel* s, sel* from) {
  stack* k = StackAt(s->time);

  const VocInfo mine = InfoOf(s);
  if (!mine.known && s->voc != -1)
    LogMessage(KDZAE0238W, "dc_insel::dc_insel", "Given sel %d# with illegal vocabulary V%d.", s->id, s->voc + 1);

  const DecoderSettings* settings = CurrentDecoderSettings();
  if (settings == nullptr || settings->continuous_speech == 0) {
    // Without continuous speech a command and a text word spelled alike
    // must not both stand; the command wins.
    for (sel* e = k->sels; e != nullptr; e = e->next) {
      if (e->voc == s->voc) continue;
      const VocInfo other = InfoOf(e);
      if (other.text == mine.text || std::strcmp(other.spelling, mine.spelling) != 0) continue;
      if (mine.text) {
        KEL_TRACE(Logfile::SRCH, kSearchTrace, "Not inserting txt word %d V%d\n", s->word, s->voc + 1);
        // On each return of 0, s has not been linked and the extension count of from is unchanged.
        return 0;
      }
      KEL_TRACE(Logfile::SRCH, kSearchTrace, "Zapping existing txt word %d V%d\n", e->word, e->voc + 1);
      if (e->xtns <= 0)
        e->xtns = 0;
      else
        LogMessage(KDZAE0239W, "dc_insel::dc_insel",
                   "Attempting to delete overridden sel %d (word %d V%d) with %d extensions.", e->id, e->word,
                   e->voc + 1, e->xtns);
    }
  }

  const int active = Clients.Is_Active(mine.client);
  // Must be set before the walk, because Equivalent follows s->from to reach the history.
  s->from = from;
  s->twin = 0;
  int budget = settings != nullptr ? settings->current_max_stack_depth : kDefaultStackDepth;
  const bool acoustic = HasBaseform(s);

  sel** point = nullptr;
  for (sel** link = &k->sels; *link != nullptr; link = &(*link)->next) {
    sel* e = *link;
    if (point == nullptr) {
      if (e->lik < s->lik) {
        point = link;
      } else if (e->lik == s->lik) {
        const VocInfo other = InfoOf(e);
        // On equal likelihood s goes ahead of an entry of unknown vocabulary, of a lower level of
        // the same client, or of another client when Is_Active gave 1.
        if (!other.known || (other.client == mine.client && other.level < mine.level) ||
            (other.client != mine.client && active == 1))
          point = link;
      }
    }
    // Twins and entries without a baseform take no depth. With a depth of 10, the tenth counted
    // entry brings the budget to 0.
    if (HasBaseform(e) && !e->twin) --budget;
    if (e->cumdm == s->cumdm) s->twin = 1;

    if (budget > 0) {
      if (acoustic && SameWordAndState(e, s) && Equivalent(s, e, settings)) {
        // No place found yet means the equivalent entry ranks at least as high, so s is dropped.
        // Otherwise the old entry is worse and goes if still open; an extended one stays because
        // its extensions point to it.
        if (point == nullptr) return 0;
        if (e->xtns < 0) Release(link);
        break;
      }
    } else if (acoustic && !s->twin) {
      if (point != nullptr) {
        // s takes a place within the limit: whatever open is pushed
        // behind it goes.
        sel** tail = link;
        while (*tail != nullptr) {
          if ((*tail)->xtns < 0 && HasBaseform(*tail))
            Release(tail);
          else
            tail = &(*tail)->next;
        }
        break;
      }
      // The limit is reached with no place found, so s survives only on a tie, and not against a
      // higher level of its own client.
      if (e->lik != s->lik) return 0;
      const VocInfo other = InfoOf(e);
      if (other.known && other.client == mine.client && other.level > mine.level) return 0;
      point = link;
      break;
    }
  }
  if (point == nullptr) {
    point = &k->sels;
    while (*point != nullptr) point = &(*point)->next;
  }

  s->next = *point;
  *point = s;
  s->mark = 0;
  // The new entry starts open; the first extension takes its predecessor from -1 straight to 1,
  // later ones add 1.
  s->xtns = -1;
  s->iter = deco_parms.iteration;
  s->stk = k;
  s->silflag = 0;
  s->nbmark = 0;
  if (from != nullptr) from->xtns = from->xtns < 0 ? 1 : static_cast<int16_t>(from->xtns + 1);
  return 1;
}
