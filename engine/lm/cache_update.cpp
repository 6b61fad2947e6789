/*
 * Carries a user's correction of a range of tags into the language model and the tag map. The tags
 * around and inside the range become a row of word records, in which earlier corrections and
 * deletions mark their neighbours as already learnt. Marked runs are given to LM.Adapt with -1,
 * then the new words between their context words with 1. Last, the map is rewritten so that the
 * first tag holds the new text and the others are blank. The records must be gathered before that
 * rewrite, since they come from the old spellings and counts.
 */
#include "lm/cache_update.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/logfile.h"
#include "foundation/tokenizer.h"
#include "lm/lm_caller.h"
#include "lm/lm_vocabulary.h"
#include "server/tag_map.h"

namespace {

constexpr const char* kTextVocabulary = "text";

// An unknown word becomes word 0, and the vocabulary stays null when the search set no number.
updateStruct Lookup(int client, const char* spelling, uint8_t corrected) {
  updateStruct u;
  int number = -1;
  LmVocabularies& table = ActiveLmVocabularies();
  u.word = table.FindNamedWord(kTextVocabulary, client, spelling, number);
  if (u.word < 0) u.word = 0;
  u.vocabulary = number >= 0 ? table.ByNumber(number) : nullptr;
  u.corrected = corrected;
  return u;
}

void TraceWords(const char* title, int count, LmVocabulary* const* vocabularies,
                const int* words) {
  if (!LoggerP->Enabled(Logfile::LM, 1)) return;
  KEL_TRACE(Logfile::LM, 1, "    \t%s:\n", title);
  for (int i = 0; i < count; ++i) {
    const LmVocabulary* v = vocabularies[i];
    const char* spelling = v != nullptr ? v->Spelling(words[i]) : nullptr;
    KEL_TRACE(Logfile::LM, 1, "    \t\t%d:%d\t%s\n", v != nullptr ? v->Expanse() : 0, words[i],
              spelling != nullptr ? spelling : "");
  }
}

// Quoted texts joined by single blanks; quoted words are built at their
// own length.
std::string JoinQuoted(int n, const char** texts, const char** fallback) {
  std::string joined;
  std::vector<char> work;
  for (int k = 0; k < n; ++k) {
    const char* text = texts != nullptr ? texts[k] : nullptr;
    // A word without a sounds-like of its own is stood in for by its spelling, so the joined text
    // keeps one entry per word.
    if (text == nullptr || *text == '\0') text = fallback[k];
    if (text == nullptr) text = "";
    // Room for every character doubled, two quotes and the end: 13 bytes for a word of 5.
    work.assign(2 * std::strlen(text) + 3, '\0');
    if (k > 0) joined += ' ';
    joined += strquote(text, work.data(), '\'');
  }
  return joined;
}

}  // namespace

// Clamps the range to real records. Record 0 is a placeholder and is never marked, so a mark
// around record 1 from -1 to 3 starts at 1.
void markAdapted(growable_array<updateStruct>& records, int from, int to) {
  from = std::max(from, 1);
  to = std::min(to, records.size() - 1);
  for (int i = from; i <= to; ++i) records[i].adapted = 1;
}

void parseTags(int client, TagMap* map, growable_array<updateStruct>& records,
               growable_area<char>& arena, int tag) {
  const char* vocab = nullptr;
  if (map->Get_Vocab(tag, &vocab) != 0 || vocab == nullptr ||
      std::strcmp(vocab, kTextVocabulary) != 0)
    return;
  const char* spelling = nullptr;
  if (map->Get_Spelling(tag, &spelling) != 0 || spelling == nullptr) spelling = "";

  // A count of -1 is a tag not corrected so far, which gives one word; a positive count is that
  // many corrected words; 0 is a deletion, which adds no record but flags the latest one. Other
  // values are ignored.
  const int count = map->Get_Count(tag);
  int64_t wanted = 0;
  uint8_t corrected = 0;
  if (count == -1) {
    wanted = 1;
  } else if (count == 0) {
    records[records.size() - 1].deletion = 1;
    // The deletion is used up here, so a later correction nearby does not take the same words back
    // again.
    map->Set_Count(tag, -1);
    return;
  } else if (count > 0) {
    wanted = count;
    corrected = 1;
  } else {
    return;
  }
  const int64_t length = static_cast<int64_t>(std::strlen(spelling));
  if (length == 0) return;
  // A count the spelling cannot hold comes from a damaged map; keep the
  // work linear in the map's size.
  wanted = std::min(wanted, length);

  // The tokenizer needs text it may move through and change, so it gets a copy. The arena can be
  // reused by each call because a record receives the word number and vocabulary, not the token.
  arena.reset();
  char* copy = arena.take(static_cast<int32_t>(length + 1));
  std::memcpy(copy, spelling, static_cast<size_t>(length + 1));
  char* cursor = copy;
  for (int64_t k = 0; k < wanted; ++k) {
    // Records beyond the tokens stand as an unknown word.
    const char* token = cursor != nullptr ? stretok(cursor, " \t", "'") : nullptr;
    records.append(Lookup(client, token, corrected));
  }
}

void Update_Cache(int client, TagMap* map, int n, const char** spellings,
                  const char** soundslikes, int first, int last) {
  KEL_TRACE(Logfile::LM, 1, "    Update_Cache:\ttag1= %d\ttag2=%d\n", first, last);
  for (int k = 0; k < n; ++k)
    KEL_TRACE(Logfile::LM, 1, "    \tnew spelling = %s\n", spellings[k] ? spellings[k] : "");

  int tags = 0;
  if (map == nullptr || map->Get_NumTag(&tags) != 0) return;
  // A range outside the map's tags changes neither the model nor the map.
  if (first < 1 || last < first || last > tags) return;
  if (n < 0) n = 0;

  growable_array<updateStruct> records(50, 512);
  growable_area<char> arena(250);
  // The placeholder at index 0 gives a deletion flag somewhere to land when no word has been
  // gathered yet.
  records.append(updateStruct{});

  // Left context: the two words before the range, gathered backwards.
  bool nearest_single = false;
  for (int t = first - 1; t >= 1 && records.size() <= 2; --t) {
    parseTags(client, map, records, arena, t);
    if (records.size() == 2) nearest_single = true;
  }
  // Tags are visited backwards, but the words within a tag are in order. If the nearest tag gave
  // only A and the next one Y Z, the row is A Y Z; this turns its last two into Z A. A nearest tag
  // with two or more words already ends in the right pair.
  if (nearest_single && records.size() > 2) {
    const int c = records.size();
    const updateStruct nearest = records[1];
    records[c - 2] = records[c - 1];
    records[c - 1] = nearest;
  }
  const int o = std::max(records.size() - 2, 1);
  const int left_end = records.size();

  for (int t = first; t <= last; ++t) parseTags(client, map, records, arena, t);
  const int right = records.size();

  for (int t = last + 1; t <= tags && records.size() < right + 2; ++t)
    parseTags(client, map, records, arena, t);
  // A tag of several words can overshoot, so the right context is cut to two records.
  const int end = std::min(records.size(), right + 2);

  // A triple reaches two words to either side, hence i - 2 to i + 2 around a corrected word. In
  // the range and after it, a deletion flag sits on the word before the gap, so i - 1 to i + 2
  // covers two words on each side of it.
  for (int i = o; i < records.size(); ++i) {
    if (records[i].corrected) markAdapted(records, i - 2, i + 2);
    if (records[i].deletion) markAdapted(records, i - 1, i + 2);
  }

  const size_t room = static_cast<size_t>(std::max(records.size(), n + 4));
  std::vector<int> words;
  std::vector<LmVocabulary*> vocabularies;
  words.reserve(room);
  vocabularies.reserve(room);
  records.append(updateStruct{});
  // The run loop goes up to and including this record; clearing its mark makes the last run get
  // handed over. It may be a surplus right-hand record that was marked above.
  records[end].adapted = 0;

  // Take back what earlier corrections learnt around the range.
  for (int i = o; i <= end; ++i) {
    if (records[i].adapted) {
      words.push_back(records[i].word);
      vocabularies.push_back(records[i].vocabulary);
      continue;
    }
    // Fewer than three words hold no triple, so a shorter run is dropped.
    if (words.size() > 2) {
      const int length = static_cast<int>(words.size());
      TraceWords("Give Unadapt", length, vocabularies.data(), words.data());
      LM.Adapt(length, vocabularies.data(), words.data(), -1, -1);
    }
    words.clear();
    vocabularies.clear();
  }

  // Learn the new words with their context.
  auto add = [&](const updateStruct& u) {
    words.push_back(u.word);
    vocabularies.push_back(u.vocabulary);
  };
  // With two words on each side and one new word, five words go to the model. When n is 0 the two
  // contexts are joined directly, as the text now reads.
  for (int i = o; i < left_end; ++i) add(records[i]);
  bool differing_sound = false;
  for (int k = 0; k < n; ++k) {
    add(Lookup(client, spellings[k], 0));
    if (soundslikes != nullptr && soundslikes[k] != nullptr && soundslikes[k][0] != '\0' &&
        std::strcmp(soundslikes[k], spellings[k] != nullptr ? spellings[k] : "") != 0)
      differing_sound = true;
  }
  for (int i = right; i < end; ++i) add(records[i]);
  if (words.size() > 2) {
    const int length = static_cast<int>(words.size());
    TraceWords("Give Adapt", length, vocabularies.data(), words.data());
    LM.Adapt(length, vocabularies.data(), words.data(), 1, -1);
  }

  map->Set_Spelling(first, JoinQuoted(n, spellings, spellings).c_str());
  if (differing_sound) map->Set_SoundsLike(first, JoinQuoted(n, soundslikes, spellings).c_str());
  // An n of 0 stores the count that parseTags takes as a deletion when a later correction passes
  // this tag.
  map->Set_Count(first, n);

  // The first tag now stands for the whole range, so its times combine both ends: values 0, 2, 3
  // and 4 from the first tag, 1 and 5 to 8 from the last. If either set cannot be read, the first
  // tag keeps its own.
  if (last != first) {
    int f[9] = {};
    int l[9] = {};
    if (map->Get_Times(first, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7], &f[8]) ==
            0 &&
        map->Get_Times(last, &l[0], &l[1], &l[2], &l[3], &l[4], &l[5], &l[6], &l[7], &l[8]) == 0)
      map->Set_Times(first, f[0], l[1], f[2], f[3], f[4], l[5], l[6], l[7], l[8]);
    // The other tags stay in the map, so tag numbers do not shift; with an empty spelling they add
    // no records to later calls.
    for (int t = first + 1; t <= last; ++t) {
      map->Set_Spelling(t, "");
      map->Set_Times(t, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    }
  }
}
