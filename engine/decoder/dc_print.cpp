/*
 * Writes the search's entries, paths and stacks to the SRCH log as readable text. The path forms
 * first collect the from chain into a vector, because the links run from last word to first while
 * the output runs forward. Each dump takes the log lock once and holds it to its end. The
 * best-path form also remembers the utterance and the highest id it printed, so that repeated
 * calls add just the new words.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "decoder/dc_search.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_settings.h"
#include "foundation/logfile.h"
#include "foundation/score.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

namespace {

constexpr int kLineLimit = 72;
// The weights' defaults, for dumps made without a session.
constexpr int16_t kDefaultFmWeight1 = 64;
constexpr int16_t kDefaultLmWeight1 = 192;

// Scores are kept in 1/256 units: 640 is shown as 2.50.
double Scaled(int32_t score) { return score / 256.0; }

// fm and lm weighted as the fast-match phase weighs them.
int16_t WeightedFm(const sel* s) {
  const DecoderSettings* settings = CurrentDecoderSettings();
  const int fw = settings != nullptr ? settings->fm_weight1 : kDefaultFmWeight1;
  const int lw = settings != nullptr ? settings->lm_weight1 : kDefaultLmWeight1;
  // Adding 128 before the shift rounds to the nearest unit: weight 64 and score 10 give (640 +
  // 128) >> 8 = 3, where plain truncation would give 2.
  const auto weigh = [](int w, int score) { return static_cast<short>((w * score + 128) >> 8); };
  return iadd(weigh(fw, s->fm), weigh(lw, s->lm));
}

// The path ending at s, earliest first, down to its firm entry (or its
// root).
std::vector<sel*> PathOf(sel* s, bool to_root) {
  std::vector<sel*> path;
  for (; s != nullptr; s = s->from) {
    path.push_back(s);
    // The firm entry itself is still part of the result.
    if (!to_root && s->mark == sel::kFirm) break;
  }
  return {path.rbegin(), path.rend()};
}

// Holds the log for one whole dump and releases it on every way out. A dump must not call another
// dump while it has one of these.
struct LogLock {
  LogLock() {
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::SRCH);
  }
  ~LogLock() { LoggerP->Unlock(); }
  LogLock(const LogLock&) = delete;
  LogLock& operator=(const LogLock&) = delete;
};

// What the best-path form printed last.
int32_t last_utterance = -1;
int32_t last_printed_id = 0;

}  // namespace

const char* dc_spelling(const sel* s) {
  if (s->word == 0) {
    if (s->flags & sel::kMumbleWord) return "(mumble)";
    if (s->flags & sel::kSilenceWord) return "(silence)";
    // An empty entry ends at the same time as its predecessor and has no baseform; a grammar value
    // tells the two kinds apart. Word 0 entries that fit none of these cases take their spelling
    // from the vocabulary.
    if (s->bsf == -1 && s->from != nullptr && s->time == s->from->time && s->time != 0)
      return s->arcinfo != 0 ? "(null)" : "(completion)";
  }
  return Vocab_List.GetSpelling(s->voc, s->word);
}

void dc_print(sel* s, const char* tag) {
  if (s == nullptr) return;
  LogLock lock;
  char owner[24] = "";
  if (s->owner != nullptr) std::snprintf(owner, sizeof owner, " <- %4d#", s->owner->id);
  // Vocabularies are shown counted from 1, hence voc + 1 here and in the other dumps.
  LoggerP->Log("%3s:V%-2d %4d# %-15s%6d %6.2f lm%6.2f dm%6.2f %4d wfm%6.2f fm%5.1f en %6d %s\n", tag, s->voc + 1,
               s->id, dc_spelling(s), s->time, Scaled(s->lik), Scaled(s->lm), Scaled(s->dm), s->score,
               Scaled(WeightedFm(s)), Scaled(s->fm), static_cast<int>(s->energy), owner);
}

void dc_print(sel* s, short width, short depth) {
  if (s == nullptr) return;
  std::vector<sel*> path = PathOf(s, false);
  // The entries nearest to s are kept, the earlier ones dropped.
  if (depth > 0 && path.size() > static_cast<std::size_t>(depth))
    path.erase(path.begin(), path.end() - depth);
  // A width of kLineLimit or more gives no indent at all, since it would leave no room for words.
  std::string line(static_cast<std::size_t>(width > 0 && width < kLineLimit ? width : 0), ' ');
  const std::size_t n = path.size();
  bool elided = false;
  char piece[160];
  for (std::size_t i = 0; i < n; ++i) {
    // The last two entries are printed with their ids even beyond the line limit. Earlier ones are
    // printed until one would pass the limit; from there on a single " ... " replaces them.
    if (i + 2 >= n) {
      std::snprintf(piece, sizeof piece, " %d# %s", path[i]->id, dc_spelling(path[i]));
    } else {
      if (elided) continue;
      std::snprintf(piece, sizeof piece, " %s", dc_spelling(path[i]));
      if (line.size() + std::strlen(piece) > kLineLimit) {
        line += " ... ";
        elided = true;
        continue;
      }
    }
    line += piece;
  }
  LogLock lock;
  LoggerP->Log("%s @%d lik %7.3f\n", line.c_str(), s->time, Scaled(s->lik));
}

void dc_print(stack* first) {
  LogLock lock;
  LoggerP->Log("!! Dumping all stacks");
  for (stack* k = first != nullptr ? first : deco_parms.stack_head; k != nullptr; k = k->next) {
    int n = 0, open = 0, failed = 0, extended = 0;
    for (const sel* s = k->sels; s != nullptr; s = s->next) {
      ++n;
      if (s->xtns < 0)
        ++open;
      else if (s->xtns == 0)
        ++failed;
      else
        ++extended;
    }
    LoggerP->Log("\n%8ld: stack has %d sels ( %d unextended, %d failed, %d extended)\n", static_cast<long>(k->time), n,
                 open, failed, extended);
    LoggerP->Log(" lik    iter xtns   flag   lmst   from ->   sel voc spelling\n");
    LoggerP->Log("------- ---- ---- -------- ----  ----- -> -----  --- --------");
    for (const sel* s = k->sels; s != nullptr; s = s->next) {
      LoggerP->Log("\n%7.2f %4d %4d %8x %4d  %5d -> %5d  V%d ", Scaled(s->lik), s->iter, s->xtns, s->flags, s->lmst,
                   s->from != nullptr ? s->from->id : 0, s->id, s->voc + 1);
      LoggerP->Log("\"%s\"", dc_spelling(s));
      if (s->owner != nullptr) LoggerP->Log(" <- %4ld#", static_cast<long>(s->owner->id));
    }
  }
  LoggerP->Log("\n!! end of dump ------------------------\n");
}

void dc_print_forget() {
  last_utterance = -1;
  last_printed_id = 0;
}

void dc_print(sel* s, int utterance) {
  if (s == nullptr) return;
  // Followed to the root, past the firm entry, because the context entries stand at the start of
  // the path.
  const std::vector<sel*> path = PathOf(s, true);
  if (utterance != last_utterance) {
    last_utterance = utterance;
    last_printed_id = 0;
  }
  LogLock lock;
  LoggerP->Log("\nBest path in utterance %d after context \"", utterance);
  const sel* context = nullptr;
  for (const sel* e : path) {
    // The leading entries with iter 0 are the context; the last of them names the vocabulary
    // shown.
    if (e->iter != 0) break;
    context = e;
    if (Vocab_List.Get(e->voc) != nullptr)
      LoggerP->Log(" %s", dc_spelling(e));
    else
      LoggerP->Log(" #%d", e->word);
  }
  LoggerP->Log("\" in vocab %d is:\n\n", context != nullptr ? context->voc + 1 : 0);

  const sel* previous = nullptr;
  for (const sel* e : path) {
    if (e->iter == 0) continue;
    // Relies on ids growing along the path. After a call that printed up to id 12, a path 9, 12,
    // 15 prints only 15.
    if (e->id > last_printed_id) {
      if ((e->flags & sel::kSilenceWord) && e->word == 0)
        LoggerP->Log(previous != nullptr ? "        (silence)      %6ld\n" : "        (silence)?     %6ld\n",
                     static_cast<long>(e->time));
      else
        LoggerP->Log("%3d>V%-2d %-15s%6d %6.2f lm%6.2f dm%6.2f %4d wfm%6.2f fm%5.1f en %6d\n", e->iter, e->voc + 1,
                     dc_spelling(e), e->time, Scaled(e->lik), Scaled(e->lm), Scaled(e->dm), e->score,
                     Scaled(WeightedFm(e)), Scaled(e->fm), static_cast<int>(e->energy));
      last_printed_id = e->id;
    }
    // Updated for words printed earlier too, so the question mark appears only on silence that
    // comes before the path's first word.
    if (!(e->flags & sel::kSilenceWord)) previous = e;
  }
}
