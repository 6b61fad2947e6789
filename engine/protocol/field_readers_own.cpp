/*
 * Puts together answers that depend on several counts, indexes and arrays of a message, and steps
 * through grouped lists one group per call. Own frames most readers: it checks the message and its
 * row, runs the reader's lambda, clears the outputs on failure and sets tq_errno.
 * TqGetUtteranceNumber and TqGetVocabList use it for own-layout types and otherwise evaluate a
 * plain row, while TqGetAnnotations evaluates its row and then expands the records. The iterators
 * share a scheme: a cursor stored as a view on the message moves only once the whole entry has
 * resolved, so a result depends on the calls before it.
 */
#include <climits>

#include "protocol/annotations.h"
#include "protocol/correction_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/field_readers_impl.h"
#include "protocol/msg_types.h"
#include "protocol/resolve.h"
#include "protocol/result_msgs.h"
#include "protocol/session_msgs.h"
#include "protocol/word_msgs.h"

// Readers whose fields need more than one row: the context groups, the
// phrase's utterance number, the first word's vocabularies of a word query
// reply, expanded annotations and the iterators.

using namespace field_impl;

namespace {

// The utterance number is what remains of a word's tag above its low 16 bits: a tag of 0x00030005
// gives 3.
constexpr uint32_t kTagUtteranceShift = 16;

// The reader accepts msg through an own-layout row.
bool OwnRow(FieldReader reader, const _SPCH_MSG* msg) {
  // False covers two cases, a type without a row and a type with an ordinary row. Readers that
  // also serve ordinary rows therefore look the row up again to tell 203 from a field they can
  // evaluate.
  const FieldRow* row = field_row_for(reader, msg);
  return row != nullptr && row->kind == FieldKind::kOwnLayout;
}

// 204, 203 or the result of read(); clear() on 203 and on failure.
template <class Clear, class Read>
int Own(FieldReader reader, const _SPCH_MSG* msg, Clear clear, Read read) {
  // This test comes before any use of clear(), which keeps the promise that nothing is written for
  // a null message.
  if (msg == nullptr) return Done(TQ_RC_REPLY_NULL);
  if (!OwnRow(reader, msg)) {
    clear();
    return Done(TQ_RC_TQ_EINVAL_MSG_TYPE);
  }
  // read() may have written some outputs before a later check failed, so they are cleared again
  // here. On success nothing is cleared, and read() has to set every output itself, also for an
  // empty answer.
  if (!read()) {
    clear();
    return Done(kBad);
  }
  return Done(TQ_RC_OK);
}

// The position in the view key is the reader's id, not a byte offset, and kCursorView keeps it
// apart from other views. Each iterator so has its own cursor, which starts at 0 on first use and
// is found again on later calls. Null means the view could not be made; the iterators then answer
// 111.
int* Cursor(const _SPCH_MSG* msg, FieldReader reader) {
  Items<int32_t>* v =
      CachedItems<int32_t>(msg, static_cast<uint32_t>(reader), kCursorView, 1, [](int32_t* c) {
        c[0] = 0;
        return true;
      });
  return v ? v->get() : nullptr;
}

// Entries of an index of groups: one per group and the end, none without.
bool IndexEntries(int groups, int* entries) {
  // One more than INT_MAX groups would overflow the int. Otherwise 3 groups need 4 entries, the
  // last being the end of the third group, and 0 groups need none.
  if (groups == INT_MAX) return false;
  *entries = groups > 0 ? groups + 1 : 0;
  return true;
}

// The group [index[g], index[g + 1]) must lie inside items.
bool Group(const int32_t* index, int g, int items, int* start, int* count) {
  // Needs g below the number of groups, so that g + 1 is still an entry. With index {0, 2, 5}, g =
  // 1 and 5 items, the group starts at 2 and has 3 items.
  int32_t a = index[g], b = index[g + 1];
  // These three tests bound both ends, since a cannot exceed b and b cannot exceed items. Equal
  // ends pass and give an empty group.
  if (a < 0 || b < a || b > items) return false;
  *start = a;
  *count = b - a;
  return true;
}

// Texts at the offset held at position, or none (null) when the field is 0.
bool OptionalTexts(const _SPCH_MSG* msg, uint32_t position, int count, const char* const** out) {
  *out = nullptr;
  // The field itself must lie inside the message before U32 reads it. False means malformed; an
  // absent list is a success with a null pointer, so callers test the pointer before indexing it.
  if (!Fits(msg, position, 4)) return false;
  if (msg->U32(position) == 0) return true;
  return spch_resolve_string_array(msg, position, count, out);
}

// Expands view's records once, with the words and vocabulary that rows of
// the message give for them.
void ExpandFirmAnnotations(const _SPCH_MSG* msg, Items<_TQ_ANNOTATION>* view, int count) {
  if (view == nullptr || view->done) return;
  // Set before the lookups, so a message whose words or vocabulary cannot be read is not tried
  // again and keeps its records as they are. It also stops a second expansion of records that were
  // already changed in place.
  view->done = true;
  const FieldRow* words_row = field_row_for(FieldReader::kFirmWords, msg);
  const FieldRow* vocab_row = field_row_for(FieldReader::kVocabName, msg);
  Value words, vocab;
  if (words_row == nullptr || !Evaluate(msg, *words_row, Want::kWords, &words)) return;
  // A type without a vocabulary row is fine, and the expansion then gets a null vocabulary. A row
  // that is there but cannot be read ends the attempt.
  if (vocab_row != nullptr && !Evaluate(msg, *vocab_row, Want::kText, &vocab)) return;
  // Record i belongs to word i, so only pairs are expanded: with 3 words and 5 records the last 2
  // records stay as they came.
  int n = words.count < count ? words.count : count;
  TqExpandAnnotations(static_cast<int>(msg->appid()), static_cast<const char*>(vocab.ptr), n,
                      static_cast<const _TQ_WORD*>(words.ptr), view->get());
}

}  // namespace

int TqGetUtteranceNumber(const _SPCH_MSG* msg, int* number) {
  // The null test guards the row lookup. A null message falls through to the 204 below, and an
  // ordinary row to the evaluation after it.
  if (msg != nullptr && OwnRow(FieldReader::kUtteranceNumber, msg)) {
    namespace m = tq_recognized_phrase_msg;
    return Own(
        FieldReader::kUtteranceNumber, msg, [&] { *number = 0; },
        [&] {
          int n = 0;
          const _TQ_WORD* words = nullptr;
          // The count is checked first because the resolver needs it to bound the words. The first
          // word is read only when n is above 0; a phrase without words succeeds with 0.
          if (!CountAt(msg, m::kWordCount, kCount16, &n) ||
              !spch_resolve_word_array(msg, m::kWords, n, &words))
            return false;
          *number = n > 0 ? static_cast<int>(words[0].tag >> kTagUtteranceShift) : 0;
          return true;
        });
  }
  if (msg == nullptr) return Done(TQ_RC_REPLY_NULL);
  const FieldRow* row = field_row_for(FieldReader::kUtteranceNumber, msg);
  Value v;
  // The row is tested first because Evaluate takes it by reference. The same test then picks the
  // code: no row gives 203, a row whose field cannot be read gives 111.
  if (row == nullptr || !Evaluate(msg, *row, Want::kScalar, &v)) {
    *number = 0;
    return Done(row == nullptr ? TQ_RC_TQ_EINVAL_MSG_TYPE : kBad);
  }
  *number = static_cast<int>(v.number);
  return Done(TQ_RC_OK);
}

// TQ_QUERY_WORD_REPLY answers with the first word's vocabularies: entry 1
// of the index is their number, and they open the list of names.
int TqGetVocabList(const _SPCH_MSG* msg, int* count, const char* const** texts) {
  auto clear = [&] {
    *count = 0;
    *texts = nullptr;
  };
  if (msg != nullptr && OwnRow(FieldReader::kVocabList, msg)) {
    namespace m = tq_query_word_reply_msg;
    return Own(FieldReader::kVocabList, msg, clear, [&] {
      int words = 0, names = 0;
      if (!CountAt(msg, m::kCount, kCount16, &words) ||
          !CountAt(msg, m::kNameCount, kCount32, &names))
        return false;
      // Own clears only on failure, so the empty answer for a reply without words has to be set
      // here.
      clear();
      if (words == 0) return true;
      const int32_t* index = nullptr;
      const char* const* all = nullptr;
      // With at least one word the index has two or more entries, so index[1] exists. For index
      // {0, 2, 3} and 3 names the answer is 2 and the start of the list. The bound against names
      // keeps the count within the resolved texts.
      if (!spch_resolve_int_array(msg, m::kIndices, words + 1, &index) || index[1] < 0 ||
          index[1] > names || !spch_resolve_string_array(msg, m::kNames, names, &all))
        return false;
      *count = index[1];
      *texts = index[1] > 0 ? all : nullptr;
      return true;
    });
  }
  if (msg == nullptr) return Done(TQ_RC_REPLY_NULL);
  const FieldRow* row = field_row_for(FieldReader::kVocabList, msg);
  Value v;
  if (row == nullptr || !Evaluate(msg, *row, Want::kTextList, &v)) {
    clear();
    return Done(row == nullptr ? TQ_RC_TQ_EINVAL_MSG_TYPE : kBad);
  }
  *count = v.count;
  *texts = static_cast<const char* const*>(v.ptr);
  return Done(TQ_RC_OK);
}

int TqGetContext(const _SPCH_MSG* msg, int* count, const char* const** texts) {
  namespace m = tq_new_context_msg;
  // There is no path for an ordinary row: a type is accepted only through an own-layout row, and
  // others get 203.
  return Own(
      FieldReader::kContext, msg,
      [&] {
        *count = 0;
        *texts = nullptr;
      },
      [&] {
        int left = 0, exclude = 0, right = 0;
        if (!CountAt(msg, m::kLeft, kCount32, &left) ||
            !CountAt(msg, m::kExclude, kCount32, &exclude) ||
            !CountAt(msg, m::kRight, kCount32, &right))
          return false;
        // Summed in 64 bits because each count may be as large as INT_MAX and an int sum could
        // overflow before the check. Counts of 2, 1 and 3 make one list of 6 texts, which the
        // caller splits with the three count readers.
        int64_t total = int64_t{left} + exclude + right;
        if (total > INT_MAX || !Fits(msg, m::kContext, 4)) return false;
        int n = static_cast<int>(total);
        if (!spch_resolve_string_array(msg, m::kContext, n, texts)) return false;
        *count = n;
        return true;
      });
}

int TqGetAnnotations(const _SPCH_MSG* msg, int* count, const _TQ_ANNOTATION** annotations) {
  if (msg == nullptr) return Done(TQ_RC_REPLY_NULL);
  const FieldRow* row = field_row_for(FieldReader::kAnnotations, msg);
  Value v;
  if (row == nullptr || !Evaluate(msg, *row, Want::kAnnotations, &v)) {
    *count = 0;
    *annotations = nullptr;
    return Done(row == nullptr ? TQ_RC_TQ_EINVAL_MSG_TYPE : kBad);
  }
  // The view is looked up again under its offset, kind and count to reach the writable records and
  // their done flag. v.ptr was taken before the expansion and is returned after it, which relies
  // on the records being changed in place.
  if (v.count > 0)
    ExpandFirmAnnotations(
        msg,
        static_cast<Items<_TQ_ANNOTATION>*>(msg->FindView(row->offset, kAnnotationView, v.count)),
        v.count);
  *count = v.count;
  *annotations = static_cast<const _TQ_ANNOTATION*>(v.ptr);
  return Done(TQ_RC_OK);
}

int TqGetNextAlternate(const _SPCH_MSG* msg, int* count, const _TQ_WORD** words) {
  namespace m = tq_query_alternates_reply_msg;
  return Own(
      FieldReader::kNextAlternate, msg,
      [&] {
        *count = 0;
        *words = nullptr;
      },
      [&] {
        int phrases = 0, n = 0, entries = 0;
        int* cursor = Cursor(msg, FieldReader::kNextAlternate);
        // The counts are checked on each call, also after the last phrase, so a malformed count
        // gives 111 and never looks like the end.
        if (cursor == nullptr || !CountAt(msg, m::kPhraseCount, kCount16, &phrases) ||
            !CountAt(msg, m::kWordCount, kCount16, &n) || !IndexEntries(phrases, &entries))
          return false;
        *count = 0;
        *words = nullptr;
        // The end is a success with the outputs just cleared. The cursor stays put, so further
        // calls give the same answer.
        if (*cursor >= phrases) return true;
        int g = *cursor;
        const int32_t* index = nullptr;
        const _TQ_WORD* all = nullptr;
        int start = 0, len = 0;
        // Group comes last because it reads the index resolved before it, and n bounds both the
        // word array and the group.
        if (!spch_resolve_int_array(msg, m::kPhraseIndices, entries, &index) ||
            !spch_resolve_word_array(msg, m::kWords, n, &all) || !Group(index, g, n, &start, &len))
          return false;
        // Reached only when everything above succeeded, so a failed call can be repeated for the
        // same phrase. An empty group also moves the cursor, though it gives the same 0 and null
        // as the end.
        ++*cursor;
        *count = len;
        *words = len > 0 ? all + start : nullptr;
        return true;
      });
}

int TqGetNextVocabList(const _SPCH_MSG* msg, int* count, const char* const** names) {
  namespace m = tq_query_word_reply_msg;
  return Own(
      FieldReader::kNextVocabList, msg,
      [&] {
        *count = 0;
        *names = nullptr;
      },
      [&] {
        int words = 0, vocabs = 0;
        // This cursor is the reader's own: TqGetVocabList reads the same reply but neither uses
        // nor moves it.
        int* cursor = Cursor(msg, FieldReader::kNextVocabList);
        if (cursor == nullptr || !CountAt(msg, m::kCount, kCount16, &words) ||
            !CountAt(msg, m::kNameCount, kCount32, &vocabs))
          return false;
        *count = 0;
        *names = nullptr;
        if (*cursor >= words) return true;
        int g = *cursor;
        const int32_t* index = nullptr;
        const char* const* all = nullptr;
        int start = 0, len = 0;
        // words comes from a 16-bit count, so words + 1 cannot overflow and IndexEntries is not
        // needed. A reply without words has already returned above.
        if (!spch_resolve_int_array(msg, m::kIndices, words + 1, &index) ||
            !spch_resolve_string_array(msg, m::kNames, vocabs, &all) ||
            !Group(index, g, vocabs, &start, &len))
          return false;
        ++*cursor;
        *count = len;
        *names = len > 0 ? all + start : nullptr;
        return true;
      });
}

int TqGetNextEventPhrase(const _SPCH_MSG* msg, int* score, const char** vocab,
                         const char** phrase_text, const char** parse_text, int* count,
                         const _TQ_EVENT_WORD** words) {
  namespace m = tq_recognized_event_msg;
  auto clear = [&] {
    *score = 0;
    *vocab = nullptr;
    *phrase_text = nullptr;
    *parse_text = nullptr;
    *count = 0;
    *words = nullptr;
  };
  return Own(FieldReader::kNextEventPhrase, msg, clear, [&] {
    int phrases = 0, n = 0, entries = 0;
    int* cursor = Cursor(msg, FieldReader::kNextEventPhrase);
    if (cursor == nullptr || !CountAt(msg, m::kPhrases, kCount32, &phrases) ||
        !CountAt(msg, m::kWordCount, kCount32, &n) || !IndexEntries(phrases, &entries))
      return false;
    // Has to follow the count checks and precede the end test, which returns success without
    // setting any output.
    clear();
    if (*cursor >= phrases) return true;
    int g = *cursor;
    const int32_t *scores = nullptr, *index = nullptr;
    const char* const* vocabs = nullptr;
    const char* const* phrase_texts = nullptr;
    const char* const* parse_texts = nullptr;
    const _TQ_EVENT_WORD* all = nullptr;
    int start = 0, len = 0;
    // Scores, vocabularies and the two optional text lists have one entry per phrase and are
    // indexed by g, while the words are cut out by the index. One malformed part fails the whole
    // phrase, so a caller never gets half of it.
    if (!spch_resolve_int_array(msg, m::kScores, phrases, &scores) ||
        !spch_resolve_string_array(msg, m::kVocabs, phrases, &vocabs) ||
        !OptionalTexts(msg, m::kPhraseTexts, phrases, &phrase_texts) ||
        !OptionalTexts(msg, m::kParseTexts, phrases, &parse_texts) ||
        !spch_resolve_int_array(msg, m::kIndex, entries, &index) ||
        !spch_resolve_event_word_array(msg, m::kWords, n, &all) ||
        !Group(index, g, n, &start, &len))
      return false;
    ++*cursor;
    *score = scores[g];
    *vocab = vocabs[g];
    *phrase_text = phrase_texts ? phrase_texts[g] : nullptr;
    *parse_text = parse_texts ? parse_texts[g] : nullptr;
    *count = len;
    *words = len > 0 ? all + start : nullptr;
    return true;
  });
}

int TqGetNextPhraseAlt(const _SPCH_MSG* msg, const char** vocab, int* score, int* count,
                       const _TQ_WORD** words, const uint32_t** begin_times,
                       const uint32_t** end_times, const _TQ_ANNOTATION** annotations) {
  namespace m = tq_recognized_phrase_msg;
  auto clear = [&] {
    *vocab = nullptr;
    *score = 0;
    *count = 0;
    *words = nullptr;
    *begin_times = nullptr;
    *end_times = nullptr;
    *annotations = nullptr;
  };
  return Own(FieldReader::kNextPhraseAlt, msg, clear, [&] {
    int alts = 0, n = 0, entries = 0;
    int* cursor = Cursor(msg, FieldReader::kNextPhraseAlt);
    if (cursor == nullptr || !CountAt(msg, m::kAlternatives, kCount32, &alts) ||
        !CountAt(msg, m::kAltWordCount, kCount32, &n) || !IndexEntries(alts, &entries))
      return false;
    clear();
    if (*cursor >= alts) return true;
    int g = *cursor;
    const int16_t* scores = nullptr;
    const int32_t* index = nullptr;
    const _TQ_WORD* all = nullptr;
    const char* const* vocabs = nullptr;
    const uint32_t *ends = nullptr, *begins = nullptr;
    Items<_TQ_ANNOTATION>* notes = nullptr;
    int start = 0, len = 0;
    // n bounds four parallel arrays (words, end times, begin times, annotations), so one group
    // cuts them all: index {0, 3, 5} with g = 1 gives 2 entries from position 3 in each. Scores
    // and vocabularies are per alternative instead.
    if (!spch_resolve_short_array(msg, m::kAltScores, alts, &scores) ||
        !spch_resolve_int_array(msg, m::kAltIndex, entries, &index) ||
        !spch_resolve_word_array(msg, m::kAltWords, n, &all) ||
        !spch_resolve_string_array(msg, m::kAltVocabs, alts, &vocabs) ||
        !spch_resolve_uint_array(msg, m::kAltEndTimes, n, &ends) ||
        !spch_resolve_uint_array(msg, m::kAltBeginTimes, n, &begins) ||
        !AnnotationRecords(msg, m::kAltAnnotations, n, &notes) || !Group(index, g, n, &start, &len))
      return false;
    ++*cursor;
    // The first call that gets here expands the records of every alternative, each with its own
    // vocabulary, because the view and its done flag cover the whole array. Later calls only point
    // into it.
    if (notes != nullptr && !notes->done) {
      notes->done = true;
      int appid = static_cast<int>(msg->appid());
      for (int a = 0; a < alts; ++a) {
        int s = 0, l = 0;
        // A malformed group of another alternative is skipped and does not fail this call; it
        // gives 111 when the cursor reaches it.
        if (Group(index, a, n, &s, &l) && l > 0)
          TqExpandAnnotations(appid, vocabs[a], l, all + s, notes->get() + s);
      }
    }
    *vocab = vocabs[g];
    *score = scores[g];
    *count = len;
    // Without any words notes is null, so the pointers are formed only for a group that has some,
    // which implies n above 0. Otherwise they keep the null set by clear().
    if (len > 0) {
      *words = all + start;
      *begin_times = begins + start;
      *end_times = ends + start;
      *annotations = notes->get() + start;
    }
    return true;
  });
}
