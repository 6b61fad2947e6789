/*
 * Picks the hypotheses that the search extends next and leaves them in a pathx, all taken from one
 * stack. The stacks are linked from the latest frame backwards, and each decision looks at those
 * from the head down to a dawn that is stored in deco_parms.base_stack for the next call. Unpaced,
 * every stack's envelope is reopened, raised by the scores of paths running through it, and the
 * earliest stack with a hypothesis close enough to its envelope wins. Paced, a single hypothesis
 * with the best score per frame wins. When neither yields a path, a fallback takes an unextended
 * one and flags it in nopaths.
 */
#include "decoder/dc_decid.h"

#include <climits>
#include <cstdint>

#include "decoder/dc_search.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_settings.h"
#include "foundation/logfile.h"
#include "server/search_records.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

namespace {

// Distance below zero at which an envelope opens. It opens at a minus this, so the first test, lik
// >= env - a, compares with -2^30 and lets practically any score in.
constexpr int64_t kEnvelopeStart = int64_t{1} << 30;
constexpr int kDecidPathsStep = 10;
constexpr double kNoRate = -1e20;

void DumpStacks() { dc_print(deco_parms.stack_head); }
void PrintTagged(const sel* s, const char* tag) { dc_print(const_cast<sel*>(s), tag); }

// Saturates, since a wrapped envelope would turn a very bad score into a very good one.
int32_t Clamp32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

bool IsGrammar(int voc) {
  const DC_Vocab* v = Vocab_List.Get(voc);
  return v != nullptr && v->Type(DC_Vocab::kGrammar) != 0;
}

// The caller must have checked that s has an owner: the first step reads through it untested.
const sel* Outermost(const sel* s) {
  const sel* o = s->owner;
  while (o->owner != nullptr) o = o->owner;
  return o;
}

// A grammar hypothesis at the end of its grammar context: its band is the
// narrower one outside dictation.
bool GrammarHeld(const sel* h) {
  const sel* e = h;
  while (e->owner != nullptr && e->owner == e->from) e = e->from;
  const sel* p = e->from;
  if (p == nullptr || (p->silflag & sel::kPhraseBoundary) == 0 || e->owner != nullptr) return false;
  // When the walk went back over words owned by their predecessor, the word it reached must also
  // have an lmst of at least 1.
  if (e != h && e->lmst < 1) return false;
  return IsGrammar(h->voc);
}

// Counts xtns 0 as unextended, while the band tests take negative values only. A stack with
// nothing below 0 therefore opens its envelope but can supply a path only through the fallback.
bool HasUnextended(const stack* s) {
  for (const sel* h = s->sels; h != nullptr; h = h->next)
    if (h->xtns <= 0) return true;
  return false;
}

// The latest frame from which an acoustic word was hypothesised. In
// dictation the grammar words outside a text context do not count: they
// must not hold back the fence of the text search.
int32_t LatestExtension(const stack* head, const stack* dawn, bool dictation) {
  int32_t t = dawn->time;
  // The bound tightens as t rises: once a word starting at 60 is found, stacks at 60 and before
  // are not visited.
  for (const stack* s = head; s != nullptr && s->time > t; s = s->next) {
    for (const sel* h = s->sels; h != nullptr; h = h->next) {
      if (h->bsf < 0 || h->from == nullptr || h->from->time <= t) continue;
      if (dictation && IsGrammar(h->voc) && (h->owner == nullptr || IsGrammar(Outermost(h)->voc))) continue;
      t = h->from->time;
    }
  }
  return t;
}

// With a 2560, b 1280 and env -1000, a score of -3000 passes the wide limit of -3560 but misses
// the narrow one of -2280, so it stays in unless the grammar holds it. In dictation b equals a and
// the second test changes nothing.
bool InBand(const sel* h, const stack* s, int64_t a, int64_t b) {
  if (h->xtns >= 0) return false;
  if (int64_t{h->lik} < int64_t{s->env} - a) return false;
  return int64_t{h->lik} >= int64_t{s->env} - b || !GrammarHeld(h);
}

// The words before a path's last one spread the same values whichever
// hypothesis they are reached from, so each is spread once per decision.
// A direct-mapped memory of the words spread: a collision only costs a
// repeated spread, whose raises change nothing.
class SpreadMemory {
 public:
  void Start() {
    // Raising the generation forgets all entries without clearing them. When the counter wraps to
    // 0, old stamps could match again, so they are wiped and counting restarts at 1.
    if (++now_ == 0) {
      for (uint32_t& g : gen_) g = 0;
      now_ = 1;
    }
  }
  // True when s was spread since Start; else remembers it.
  bool Seen(const sel* s) {
    // The top 12 bits of the 32-bit product select one of 4096 slots.
    const uint32_t slot = static_cast<uint32_t>((reinterpret_cast<uintptr_t>(s) >> 3) * 0x9E3779B1u) >> (32 - kBits);
    if (key_[slot] == s && gen_[slot] == now_) return true;
    key_[slot] = s;
    gen_[slot] = now_;
    return false;
  }

 private:
  static constexpr int kBits = 12;
  const sel* key_[1 << kBits] = {};
  uint32_t gen_[1 << kBits] = {};
  uint32_t now_ = 0;
};

SpreadMemory g_spread;

// Raises the env of the earlier stacks that h's path runs through to the
// path's score there, interpolated over each word from its likeliest start.
// The stacks are visited once: the words are walked backwards in time.
void Spread(const sel* h, const stack* s, const stack* dawn, const stack* fence) {
  if (h->iter == 0) return;
  if (h->word == 0 && h->from != nullptr) h = h->from;
  // Starts below s, whose own envelope the caller has already raised.
  stack* q = s->next;
  int32_t end = h->time;
  while (end >= dawn->time) {
    const sel* f = h->from;
    if (f == nullptr || f->stk == nullptr) return;
    const int64_t m = f->stk->bndy.mlb;
    while (q != fence && q != nullptr && q->time >= end) q = q->next;
    for (; q != fence && q != nullptr && q->time >= f->time; q = q->next) {
      int64_t v = f->lik;
      // With f at -1000 and likeliest start 40, and h at -1600 ending at 70, a stack at 50 gets
      // -1000 - 600 * 10 / 30 = -1200. Stacks up to frame 40 get f's score unchanged. The divisor
      // is positive, because here m < q->time < end.
      if (q->time > m) v += (int64_t{h->lik} - f->lik) * (q->time - m) / (end - m);
      if (v > q->env) q->env = Clamp32(v);
    }
    h = f;
    while (h->word == 0 && h->iter != 0 && h->from != nullptr) h = h->from;
    // A word already seen has had the rest of its path spread too, so the walk can stop.
    if (h->iter == 0 || g_spread.Seen(h)) return;
    end = h->time;
  }
}

void AddPath(pathx* px, sel* h) {
  if (px->count >= px->size) {
    // If the list cannot grow, h is dropped and the paths gathered so far stay valid.
    if (!ReservePaths(px, px->size + kDecidPathsStep)) return;
  }
  px->paths[px->count] = h;
  px->origin[px->count] = px->count;
  ++px->count;
}

// Scores are kept in 1/256 units: -512 shows as -2.00. The floor keeps freshly opened envelopes
// within the column.
double Shown(int32_t env) {
  const double v = env / 256.0;
  return v < -99.0 ? -99.0 : v;
}

void TraceEnvelope(const pathx* px, const stack* head, const stack* dawn, int64_t fence) {
  if (!LoggerP->Enabled(Logfile::SRCH, 1)) return;
  int points = 0;
  for (const stack* s = head; s != nullptr && s->time >= fence; s = s->next)
    if (s->env != stack::kNothingToExtend) ++points;
  KEL_TRACE(Logfile::SRCH, 1, "Envelope of %3d pts:", points);
  for (const stack* s = head; s != nullptr && s->time >= fence; s = s->next)
    if (s->env != stack::kNothingToExtend) KEL_TRACE(Logfile::SRCH, 1, "%7ld", static_cast<long>(s->time));
  KEL_TRACE(Logfile::SRCH, 1, "\n  (dawn at %8ld)", static_cast<long>(dawn->time));
  for (const stack* s = head; s != nullptr && s->time >= fence; s = s->next)
    if (s->env != stack::kNothingToExtend) KEL_TRACE(Logfile::SRCH, 1, "%7.2f", Shown(s->env));
  KEL_TRACE(Logfile::SRCH, 1, "\nExtending %d paths at %d\n", px->count, px->time);
  for (int i = 0; i < px->count; ++i)
    if (px->paths[i] != nullptr) PrintTagged(px->paths[i], "FND");
  LoggerP->Flush();
}

}  // namespace

void dc_decid(pathx* px, int paced) {
  if (px == nullptr) return;
  px->count = 0;
  px->nopaths = 0;
  px->added = px->popend = px->pushbeg = -1;
  stack* const head = deco_parms.stack_head;
  if (head == nullptr) {
    px->stk = nullptr;
    px->time = 0;
    px->nopaths = 1;
    return;
  }
  stack* dawn = deco_parms.base_stack;
  if (dawn == nullptr) {
    dawn = head;
    while (dawn->next != nullptr) dawn = dawn->next;
  }

  const DecoderSettings* settings = CurrentDecoderSettings();
  const int64_t a = settings != nullptr ? settings->current_envelope_delta : 0;
  const int64_t b = deco_parms.dictation != 0 ? a : settings != nullptr ? settings->envelope_delta0 : 0;
  const int64_t backup = settings != nullptr ? settings->extn_backup : 0;

  const int32_t latest = LatestExtension(head, dawn, deco_parms.dictation != 0);
  KEL_TRACE(Logfile::SRCH, 1, "\ndc_decid: latest sel xtnd at %d\n", latest);
  // With the latest extension at 120 and a backup of 30, the fence is 121 when paced and 90
  // otherwise.
  int64_t fence = paced != 0 ? int64_t{latest} + 1 : int64_t{latest} - backup;
  if (fence < dawn->time) fence = dawn->time;

  for (stack* s = head; s != nullptr && s->time >= fence; s = s->next) {
    if (HasUnextended(s)) {
      s->env = Clamp32(a - kEnvelopeStart);
      // Ends as the earliest stack inside the fence with something to extend; if there is none,
      // the previous dawn stays.
      dawn = s;
    } else {
      s->env = stack::kNothingToExtend;
    }
  }
  deco_parms.base_stack = dawn;
  // Exclusive end of the scans below, taken before the paced branch can move dawn.
  stack* const fence_stack = dawn->next;
  KEL_TRACE(Logfile::SRCH, 1, "dc_decid: tail at %d, dawn at %d, fence at %d\n", head->time, dawn->time,
            fence_stack != nullptr ? fence_stack->time : 999);

  stack* chosen = nullptr;
  if (paced == 0) {
    g_spread.Start();
    for (stack* s = head; s != fence_stack; s = s->next) {
      // Stopping at the first score below the band relies on sels being ordered from best to
      // worst.
      for (sel* h = s->sels; h != nullptr && int64_t{h->lik} >= int64_t{s->env} - a; h = h->next) {
        if (h->xtns >= 0) continue;
        if (int64_t{h->lik} < int64_t{s->env} - b && GrammarHeld(h)) continue;
        if (h->lik > s->env) s->env = h->lik;
        Spread(h, s, dawn, fence_stack);
      }
      // s's env is final here: only later stacks raise it.
      for (const sel* h = s->sels; h != nullptr && int64_t{h->lik} >= int64_t{s->env} - a; h = h->next) {
        if (InBand(h, s, a, b)) {
          // Later hits overwrite this one, so the earliest stack in band wins and short hypotheses
          // catch up before longer ones grow.
          chosen = s;
          break;
        }
      }
    }
    if (chosen != nullptr) {
      for (sel* h = chosen->sels; h != nullptr && int64_t{h->lik} >= int64_t{chosen->env} - a; h = h->next)
        if (InBand(h, chosen, a, b)) AddPath(px, h);
    }
    if (px->count == 0 && LoggerP->Enabled(Logfile::SRCH, 1)) {
      DumpStacks();
      const int64_t deltas[2] = {a, b};
      const sel* best = dawn->sels;
      for (int64_t d : deltas)
        KEL_TRACE(Logfile::SRCH, 1, "No paths at %x %d in %8.2f of envelope %8.2f %8.2f\n",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(dawn)), dawn->time, d / 256.0,
                  dawn->env / 256.0, best != nullptr ? best->lik / 256.0 : 0.0);
    }
  } else {
    double best = kNoRate;
    sel* pick = nullptr;
    for (stack* s = head; s != fence_stack; s = s->next) {
      for (sel* h = s->sels; h != nullptr; h = h->next) {
        if (h->xtns >= 0 || h->from == nullptr || h->from->stk == nullptr) continue;
        // Measured from the predecessor's likeliest boundary, which may lie at or after h's end;
        // such words have no rate and are passed over.
        const int64_t length = int64_t{h->time} - h->from->stk->bndy.mlb;
        if (length <= 0) continue;
        const double rate = (static_cast<double>(h->lik) - h->from->lik) / static_cast<double>(length);
        // A loss of 600 over 30 frames, -20 a frame, beats one of 500 over 20, -25 a frame. On a
        // tie the later stack stays.
        if (rate > best) {
          best = rate;
          pick = h;
          chosen = s;
          s->env = h->lik;
        }
        // Only the first eligible hypothesis of each stack competes.
        break;
      }
    }
    if (pick != nullptr) {
      AddPath(px, pick);
      // Moves the dawn up to the chosen stack, so the next decision's scan leaves out everything
      // older.
      deco_parms.base_stack = dawn = chosen;
    }
  }

  if (px->count == 0) {
    chosen = nullptr;
    // Ignores band and fence: from the latest stack backwards, the first hypothesis with xtns of 0
    // or less is taken.
    for (stack* s = head; s != nullptr && chosen == nullptr; s = s->next) {
      for (sel* h = s->sels; h != nullptr; h = h->next) {
        if (h->xtns <= 0) {
          AddPath(px, h);
          chosen = s;
          break;
        }
      }
    }
    // Set even when the fallback found a path; the trouble handling of Iterate reads it to decide
    // whether to skip labels.
    px->nopaths = 1;
  }

  // Falls back to the head, so px->stk is null only when there are no stacks at all, which Iterate
  // and EvJump test for.
  px->stk = chosen != nullptr ? chosen : head;
  px->time = px->stk->time;
  TraceEnvelope(px, head, dawn, fence);
}
