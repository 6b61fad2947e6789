// The writer of the alternates file (the reader is AltMap).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "decoder/altmap.h"
#include "decoder/dc_deliver_tables.h"
#include "decoder/dc_nbest.h"
#include "decoder/dc_search.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_settings.h"
#include "foundation/logfile.h"
#include "foundation/sort.h"
#include "foundation/tokenizer.h"
#include "server/session.h"
#include "vocab/bsf_cloud.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

namespace {

constexpr int kAltFileFineTrace = 3;
constexpr int kPhraseLine = -99;
// The step by which CollectStacks enlarges its list when full.
constexpr std::size_t kStackChunk = 50;

// The N-best store's alternatives of the delivery, read from its cursor.
class NbestAlternatives final : public AltPhraseSource {
 public:
  sel** NextAlternative(int& n, short& score) override { return nBest.getAlt(n, score); }
  void RewindAlternatives() override { nBest.cursor = 0; }
};

NbestAlternatives nbest_alternatives;
AltPhraseSource* alt_source = &nbest_alternatives;

// Stacks near the firm words' boundaries, newest first; kept between calls.
std::vector<stack*>& AltStacks() {
  // CollectStacks empties this vector at each delivery, but the capacity survives, so later calls
  // seldom allocate. The pointers are borrowed from the decoder's stack list.
  static std::vector<stack*> stacks;
  return stacks;
}

const sel* OutermostOf(const sel* s) {
  while (s->owner != nullptr) s = s->owner;
  return s;
}

// A number Vocab_List does not know counts as not text.
bool TextVocab(int voc) {
  const DC_Vocab* v = Vocab_List.Get(voc);
  return v != nullptr && v->Type(DC_Vocab::kDictation) != 0;
}

// A word begins where its predecessor's stack lies. Without a predecessor, or a stack on it, the
// start is frame 0.
int32_t StartFrame(const sel* s) { return s->from != nullptr && s->from->stk != nullptr ? s->from->stk->time : 0; }
// Falls back to the word's own time when it has no stack.
int32_t EndFrame(const sel* s) { return s->stk != nullptr ? s->stk->time : s->time; }

// sel* keys of the flush order.
int32_t PredFrameOf(sel* const& s) { return StartFrame(s); }
int32_t FrameOf(sel* const& s) { return EndFrame(s); }
int32_t ScoreOf(sel* const& s) { return s->score; }
using AltSelOrder = SelPtrOrder<&PredFrameOf, &FrameOf, &ScoreOf>;

// " <text>[ <soundslike>]" of a word, quoted for the file.
void AppendWordText(std::string& out, const sel* s) {
  const char* spelling = Vocab_List.GetSpelling(s->voc, s->word);
  if (spelling == nullptr) spelling = "";
  std::string text;
  // Low digit first: flags 0x2b give the bytes 0x1b, 0x12 before the spelling. Adding 0x10 keeps a
  // zero digit from becoming a NUL, which would cut text.c_str() short. Leading zero digits are
  // dropped, so flags 0 add nothing.
  uint32_t f = s->flags & 0xffffu;
  while (f != 0) {
    text.push_back(static_cast<char>(0x10 + (f & 0xf)));
    f >>= 4;
  }
  text += spelling;
  // Worst case for quoting: each character doubled, two enclosing quotes and the final NUL.
  std::vector<char> quoted(2 * text.size() + 3);
  out.push_back(' ');
  out += strquote(text.c_str(), quoted.data(), '~');

  Session* session = sessionState();
  BsfCloud* cloud = session != nullptr ? session->getBaseformCloud() : nullptr;
  const char* like = cloud != nullptr && s->bsf != -1 ? cloud->SoundsLike(s->bsf) : nullptr;
  // Compared with the bare spelling, not with text, so a flag prefix alone does not cause a
  // sounds-like entry.
  if (like != nullptr && *like != '\0' && std::strcmp(like, spelling) != 0) {
    quoted.resize(2 * std::strlen(like) + 3);
    out.push_back(' ');
    out += strquote(like, quoted.data(), '~');
  }
}

void AppendInt(std::string& out, const char* format, long v) {
  // Room for the longest case: a blank, the format's minus and a 20-character 64-bit number make
  // 22, plus the NUL.
  char number[24];
  std::snprintf(number, sizeof number, format, v);
  out += number;
}

// Needs n of at least 1. The array runs last word first, so alt[n - 1] is the first word spoken.
// Words with that word's voc are not looked up again; one non-text word rejects the whole phrase.
bool PhraseIsText(sel** alt, int n) {
  const sel* first = alt[n - 1];
  if (!TextVocab(OutermostOf(first)->voc)) return false;
  for (int k = 0; k < n - 1; ++k)
    if (alt[k]->voc != first->voc && !TextVocab(OutermostOf(alt[k])->voc)) return false;
  return true;
}

void WritePhraseLines(std::FILE* f) {
  if (alt_source == nullptr) return;
  std::string line;
  int n = 0;
  short score = 0;
  while (sel** alt = alt_source->NextAlternative(n, score)) {
    if (n <= 0) continue;
    const bool write = PhraseIsText(alt, n);
    if (LoggerP->Enabled(Logfile::NBST, kAltFileFineTrace)) {
      for (int k = n - 1; k >= 0; --k) {
        const sel* s = alt[k];
        const DC_Vocab* v = Vocab_List.Get(s->voc);
        KEL_TRACE(Logfile::NBST, kAltFileFineTrace, "save-alts: %d of %d %x/%s (%s %x)\n", n - k, n, s->flags,
                  dc_spelling(s), v != nullptr ? v->Get_Id() : "?", v != nullptr ? v->Type(0xffff) : 0);
      }
    }
    // Tested after the trace, so rejected phrases still show up there.
    if (!write) continue;
    line.clear();
    AppendInt(line, "%ld", kPhraseLine);
    AppendInt(line, " %ld", EndFrame(alt[0]));
    AppendInt(line, " %ld", n);
    // Starting from the first word's own start means no gap mark precedes it. Words a (frames 10
    // to 20, score 5) and b (25 to 40, score 7) give "-99 40 2 10 a 5 -20 25 b 7".
    int32_t previousEnd = StartFrame(alt[n - 1]);
    for (int k = n - 1; k >= 0; --k) {
      const sel* s = alt[k];
      const int32_t start = StartFrame(s);
      if (start != previousEnd) AppendInt(line, " -%ld", previousEnd);
      AppendInt(line, " %ld", start);
      AppendWordText(line, s);
      AppendInt(line, " %ld", s->score);
      previousEnd = EndFrame(s);
    }
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), f);
  }
  // The loop has used up the source; rewinding lets the next reader start at the first alternative
  // again.
  alt_source->RewindAlternatives();
}

// Stacks within fuzz of a boundary of the firm words, newest first.
void CollectStacks(int nfirm, sel** words, int fuzz) {
  std::vector<stack*>& out = AltStacks();
  out.clear();
  // Both lists are walked backwards in time, so one pass over the stacks is enough. It relies on
  // the firm words being oldest first and on nfirm being at least 1.
  int cur = nfirm - 1;
  int32_t center = EndFrame(words[cur]);
  const int32_t lowest = StartFrame(words[0]) - fuzz;
  for (stack* k = deco_parms.stack_head; k != nullptr; k = k->next) {
    if (k->time < lowest) break;
    // Moves the boundary back until the stack is no longer older than its window. With words 0-10
    // and 10-20 and fuzz 2, the centre goes 20, 10, 0. Where a gap separates two words, the
    // earlier word's end is visited as well as the later word's start.
    while (k->time < center - fuzz && cur >= 0) {
      // Next boundary back: the word's own stack, then its predecessor's.
      if (center != EndFrame(words[cur])) {
        center = EndFrame(words[cur]);
      } else {
        center = StartFrame(words[cur]);
        --cur;
      }
    }
    if (k->time >= center - fuzz && k->time <= center + fuzz) {
      if (out.size() == out.capacity()) out.reserve(out.size() + kStackChunk);
      out.push_back(k);
    }
  }
}

// Sorting brings words with equal start and end together, and each such run becomes one line:
// frames 10-20, 10-20 and 10-25 give a line of two words and a line of one. Setting n to 0 lets
// the caller fill altwds from the front again.
void FlushWords(std::FILE* f, int& n) {
  if (n > 1) Qsortd<AltSelOrder>(nullptr, n, altwds);
  std::string line;
  for (int i = 0; i < n;) {
    const int32_t start = StartFrame(altwds[i]);
    const int32_t end = EndFrame(altwds[i]);
    int j = i;
    while (j < n && StartFrame(altwds[j]) == start && EndFrame(altwds[j]) == end) ++j;
    line.clear();
    AppendInt(line, "%ld", start);
    AppendInt(line, " %ld", end);
    AppendInt(line, " %ld", j - i);
    for (int k = i; k < j; ++k) {
      AppendWordText(line, altwds[k]);
      AppendInt(line, " %ld", altwds[k]->score);
    }
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), f);
    i = j;
  }
  n = 0;
}

// For each firm word's start, pairs the stacks near it with the stacks near the ends of that word
// and up to two following ones, and has get_alt_words collect the words between each pair into
// altwds. The list is newest first, so m - 1 is the oldest start stack still in reach and lower
// indices are later in time.
void WriteWordLines(std::FILE* f, int nfirm, sel** words, int fuzz) {
  std::vector<stack*>& st = AltStacks();
  int m = static_cast<int>(st.size());
  if (m == 0) return;
  int n = 0;
  for (int j = 0; j < nfirm; ++j) {
    const int32_t b = StartFrame(words[j]);
    while (m > 0 && st[static_cast<std::size_t>(m - 1)]->time < b - fuzz) --m;
    if (m == 0) break;
    // An end stack must be newer than the oldest start stack.
    int cursor = m - 2;
    const int last = std::min(j + 3, nfirm) - 1;
    for (int i = j; i <= last; ++i) {
      const int32_t e = EndFrame(words[i]);
      while (cursor >= 0 && st[static_cast<std::size_t>(cursor)]->time < e - fuzz) --cursor;
      int32_t limit = std::min(e + fuzz, st[0]->time);
      // Cuts the batch where the next word's end window opens. With fuzz 3, this end at 20 and the
      // next at 24, limit is 21: stacks up to 21 are flushed first, then limit becomes 23 and the
      // rest of the window forms a second batch.
      if (i < last) limit = std::min(limit, EndFrame(words[i + 1]) - fuzz);
      for (int c = cursor; c >= 0 && st[static_cast<std::size_t>(c)]->time <= e + fuzz; --c) {
        stack* endStack = st[static_cast<std::size_t>(c)];
        for (int s = m - 1; s >= 0 && st[static_cast<std::size_t>(s)]->time <= b + fuzz; --s)
          get_alt_words(st[static_cast<std::size_t>(s)], endStack, n, 1);
        if (c == 0 || st[static_cast<std::size_t>(c - 1)]->time > limit) {
          FlushWords(f, n);
          limit = e + fuzz;
        }
      }
    }
  }
  if (n > 0) FlushWords(f, n);
}

// Every firm word needs its own and its predecessor's stack.
bool HaveBoundaries(int nfirm, sel** words) {
  for (int j = 0; j < nfirm; ++j)
    if (words[j] == nullptr || words[j]->stk == nullptr || words[j]->from == nullptr ||
        words[j]->from->stk == nullptr)
      return false;
  return true;
}

}  // namespace

AltPhraseSource* InstallAltPhraseSource(AltPhraseSource* source) {
  AltPhraseSource* previous = alt_source;
  // Null is replaced by the default, so alt_source itself does not become null here.
  alt_source = source != nullptr ? source : &nbest_alternatives;
  return previous;
}

void save_alt_words(int nfirm, sel** words) {
  std::FILE* f = dc_files.altwd_file;
  if (f == nullptr) return;
  WritePhraseLines(f);
  // Without usable firm words the phrase lines above are still written; just the word lines are
  // skipped.
  if (nfirm > 0 && words != nullptr && HaveBoundaries(nfirm, words)) {
    const DecoderSettings* settings = CurrentDecoderSettings();
    // With no settings the fuzz is 0, and only stacks exactly on a boundary count.
    const int fuzz = settings != nullptr ? settings->altword_fuzziness : 0;
    CollectStacks(nfirm, words, fuzz);
    WriteWordLines(f, nfirm, words, fuzz);
  }
  // AltMap opens the file by name, so buffered lines would be invisible to it until flushed.
  std::fflush(f);
}
