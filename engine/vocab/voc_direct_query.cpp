/*
 * Answers a client's questions about its vocabularies and words by walking the global Vocab_List.
 * Walks by number begin with Iterate and repeat Next(client) until it turns negative; lookups by
 * name begin with Find(..., 0) and go on with Find(..., 1). The list itself holds the place of a
 * walk, so a walk has to finish before another begins. The queries return 0 even when nothing
 * matches, so the count carries the answer.
 */
#include <algorithm>
#include <cstdint>

#include "foundation/logfile.h"
#include "protocol/word_records.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"
#include "vocab/voc_direct.h"
#include "vocab/word_list.h"

namespace {

// The largest flags (low 24 bits) of a usable entry of spelling in v, or
// -1 when no entry of it has a baseform.
int64_t BestFlags(DC_Vocab& v, const char* spelling) {
  Word_List* list = v.Spellings();
  if (list == nullptr) return -1;
  int64_t best = -1;
  Word_ListIterator it;
  // The first call starts the search; each call with a null spelling then gives the next entry
  // spelled the same.
  for (int word = list->Find(it, spelling); word >= 0; word = list->Find(it, nullptr)) {
    if (word < 1) continue;
    const int lexeme = v.First_Lexeme(word);
    if (lexeme < 1 || v.Bsfnum(lexeme) < 0) continue;
    // The mask keeps a result between 0 and 0xFFFFFF, so it can't be taken for -1: flags
    // 0x01000005 count as 5.
    best = std::max<int64_t>(best, v.Flags(lexeme) & 0xFFFFFF);
  }
  return best;
}

// New array of the names of the client's vocabularies that pass keep.
template <class Keep>
const char** Names(int client, int* count, Keep keep) {
  // Count() covers the whole list, not just this client's share. An empty list still gets one
  // slot, so the result is a real array even when the count is 0.
  const int room = std::max(Vocab_List.Count(), 1);
  auto** names = new const char*[static_cast<std::size_t>(room)];
  int n = 0;
  Vocab_List.Iterate();
  for (int number = Vocab_List.Next(client); number >= 0 && n < room; number = Vocab_List.Next(client)) {
    DC_Vocab* v = Vocab_List.Get(number);
    if (keep(*v)) names[n++] = v->Get_Id();
  }
  *count = n;
  return names;
}

}  // namespace

// With a vocabulary named in word, sets word->flags and a count of 0 or 1; without one, lists the
// vocabularies that hold the spelling. The names array belongs to word_names_ and lasts only until
// the next call.
int VOC_Direct::Query_Word(int client, _TQ_WORD* word, int* count, const char*** names) {
  Morvind::Sequence(Trace, 3, "VOC_Direct Query_Word");
  word_names_.clear();
  int local = 0;
  if (count == nullptr) count = &local;
  *count = 0;
  if (names != nullptr) *names = nullptr;
  if (word == nullptr || word->spelling == nullptr) return 0;
  const char* spelling = word->spelling;
  const char* name = word->vocab;

  if (name != nullptr && name[0] != '\0') {
    word->flags = 0;
    bool hit = false;
    for (DC_Vocab* v = Vocab_List.Find(name, client, 0); v != nullptr; v = Vocab_List.Find(name, client, 1)) {
      if (v->Is_Suspended()) continue;
      // Once another vocabulary of this name has matched, shared lists no longer add their flags.
      if (hit && v->Type(DC_Vocab::kSharedList)) continue;
      const int64_t flags = BestFlags(*v, spelling);
      if (flags < 0) continue;
      hit = true;
      word->flags = std::max(word->flags, static_cast<uint32_t>(flags));
    }
    *count = hit ? 1 : 0;
    // The name is handed back even without a hit, so callers must go by the count.
    word_names_.push_back(name);
    if (names != nullptr) *names = word_names_.data();
    return 0;
  }

  const int room = std::max(Vocab_List.Count(), 1);
  word_names_.reserve(static_cast<std::size_t>(room));
  Vocab_List.Iterate();
  for (int number = Vocab_List.Next(client); number >= 0; number = Vocab_List.Next(client)) {
    DC_Vocab* v = Vocab_List.Get(number);
    if (v->Type(DC_Vocab::kSystem | DC_Vocab::kSharedList) || v->Is_Suspended()) continue;
    // A word found only among the personal pronunciations is reported under the name of the
    // vocabulary they belong to.
    DC_Vocab* prons = v->PersonalPronunciations();
    if (v->In_Vocab(spelling) || (prons != nullptr && prons->In_Vocab(spelling))) word_names_.push_back(v->Get_Id());
  }
  *count = static_cast<int>(word_names_.size());
  if (names != nullptr) *names = word_names_.data();
  return 0;
}

// The caller takes over the array and must release it with delete[]. Passing null for names gets
// the count alone.
int VOC_Direct::Query_Vocabs(int client, int* count, const char*** names) {
  Morvind::Sequence(Trace, 3, "VOC_Direct Query_Vocabs");
  int local = 0;
  const char** list =
      Names(client, count != nullptr ? count : &local,
            [](DC_Vocab& v) { return v.OwnerVocab() == &v && v.Type(DC_Vocab::kSystem) == 0; });
  if (names != nullptr)
    *names = list;
  else
    delete[] list;
  return 0;
}

int VOC_Direct::Query_Enabled_Vocabs(int client, int* count, const char*** names) {
  Morvind::Sequence(Trace, 3, "Voc_Direct Query_Enabled_Vocabs");
  int local = 0;
  const char** list = Names(client, count != nullptr ? count : &local,
                            [](DC_Vocab& v) { return v.OwnerVocab() == &v && v.Is_Enabled() != 0; });
  if (names != nullptr)
    *names = list;
  else
    delete[] list;
  return 0;
}

int VOC_Direct::Query_Added_Words(int client, const char* name, int* count, _TQ_WORD* words, int skip, int max) {
  Morvind::Sequence(Trace, 3, "VOC_Direct Query_Added_Words");
  int local = 0;
  if (count == nullptr) count = &local;
  *count = 0;
  DC_Vocab* v = name != nullptr ? Vocab_List.Find(name, client, 0) : nullptr;
  if (v == nullptr || words == nullptr || max <= 0) return 0;
  int filled;
  if (DC_Vocab* personal = v->PersonalWords()) {
    filled = personal->Contents(words, skip, max);
    DC_Vocab* prons = v->PersonalPronunciations();
    // Pronunciations get the room that personal words left: with max 10 and 7 filled, at most 3.
    if (filled < max && prons != nullptr) filled += prons->Contents(words + filled, skip, max - filled);
  } else {
    filled = v->Contents(words, skip, max);
  }
  *count = filled;
  return 0;
}
