// Reader rows of the word, spelling and pronunciation messages, and of the
// alternates and correction messages.
#include "protocol/correction_msgs.h"
#include "protocol/field_row_builders.h"
#include "protocol/field_table.h"
#include "protocol/msg_types.h"
#include "protocol/word_msg_names.h"
#include "protocol/word_msgs.h"

namespace {

using R = FieldReader;
using K = FieldKind;

using namespace word_msg_names;  // NOLINT(google-build-using-namespace)

using field_row_builders::List;
using field_row_builders::Row;

// TqGetWordTimes: begin times in slot 0, end times in slot 1.
constexpr uint8_t kBeginTimes = 0;
// The slot is the last argument of a row, and it separates rows that would otherwise have the same
// reader and message type. R::kWordTimes on TQ_ADD_PRONUNCIATION_REPLY has two rows,
// prr::kBeginTime with slot 0 and prr::kEndTime with slot 1; TQ_QUERY_PHRASE_ALTERNATIVES_REPLY
// repeats the pattern with pa::kStartTimes and pa::kEndTimes. Swapping the two constants would
// exchange begin and end times in both replies without any compile error, because both fields of a
// pair have the same kind. Rows that pass no slot leave it to the builder.
constexpr uint8_t kEndTimes = 1;

// Each row ties a reader and a message type to the kind and position of the field that answers it;
// List rows also name the field holding the element count. Parallel lists name the same count
// field: spellings and pronunciations of TQ_WORD_CORRECTION both use wc::kSpellingCount. The
// AsList kinds present a single field as a list, so they are built with Row and have no count.
// That lets one field serve two readers: prr::kSpelling answers R::kSpelling as text and
// R::kSpellings as a list. No two rows here share reader, message type and slot; keep it so when
// adding one.
constexpr FieldRow kWordRows[] = {
    List(R::kWords, TQ_QUERY_WORD, K::kWordList, qw::kWords, qw::kCount),
    // TqGetVocabList (the first word's names) and the iterator over every
    // word's names read this reply by their own code; their rows live with
    // the result rows.
    List(R::kWords, TQ_QUERY_WORD_REPLY, K::kWordList, qwr::kWords, qwr::kCount),
    List(R::kVocWords, TQ_QUERY_VOCAB_WORDS_REPLY, K::kVocWordList, wl::kWords, wl::kCount),
    Row(R::kFlags, TQ_QUERY_ADDED_WORDS, K::kU32, qaw::kFlags),
    Row(R::kStartOffset, TQ_QUERY_ADDED_WORDS, K::kU32, qaw::kStart),
    Row(R::kVocabName, TQ_QUERY_ADDED_WORDS, K::kText, qaw::kVocab),
    List(R::kWords, TQ_QUERY_ADDED_WORDS_REPLY, K::kWordList, wl::kWords, wl::kCount),

    Row(R::kSpelling, TQ_QUERY_SPELLING, K::kText, qsp::kSpelling),
    Row(R::kSpelling, TQ_QUERY_SPELLING_REPLY, K::kText, qsp::kSpelling),
    List(R::kSpellings, TQ_QUERY_SPELLING_REPLY, K::kTextList, qsp::kSpellings, qsp::kCount),
    Row(R::kFlags, TQ_AUTO_COMPLETE, K::kU32, ac::kFlags),
    Row(R::kSpelling, TQ_AUTO_COMPLETE, K::kText, ac::kSpelling),
    Row(R::kMaxDepth, TQ_AUTO_COMPLETE, K::kI32, ac::kMaxDepth),
    Row(R::kFlags, TQ_AUTO_COMPLETE_REPLY, K::kU32, ac::kFlags),
    Row(R::kSpelling, TQ_AUTO_COMPLETE_REPLY, K::kText, ac::kSpelling),
    List(R::kSpellings, TQ_AUTO_COMPLETE_REPLY, K::kTextList, ac::kCompletions, ac::kCount),

    Row(R::kSpelling, TQ_ADD_PRONUNCIATION, K::kText, pr::kSpelling),
    Row(R::kPronunciations, TQ_ADD_PRONUNCIATION, K::kTextAsList, pr::kPronunciation),
    Row(R::kUtteranceNumber, TQ_ADD_PRONUNCIATION, K::kI32, pr::kUttno),
    Row(R::kRepetitions, TQ_ADD_PRONUNCIATION, K::kI16, pr::kRepetitions),
    Row(R::kOptions, TQ_ADD_PRONUNCIATION, K::kU32, pr::kOptions),
    Row(R::kSpelling, TQ_ADD_PRONUNCIATION_REPLY, K::kText, prr::kSpelling),
    Row(R::kSpellings, TQ_ADD_PRONUNCIATION_REPLY, K::kTextAsList, prr::kSpelling),
    Row(R::kWordTimes, TQ_ADD_PRONUNCIATION_REPLY, K::kU32AsList, prr::kBeginTime, kBeginTimes),
    Row(R::kWordTimes, TQ_ADD_PRONUNCIATION_REPLY, K::kU32AsList, prr::kEndTime, kEndTimes),
    Row(R::kSpelling, TQ_REMOVE_PRONUNCIATION, K::kText, pr::kSpelling),
    Row(R::kPronunciations, TQ_REMOVE_PRONUNCIATION, K::kTextAsList, pr::kPronunciation),
    Row(R::kSpelling, TQ_REMOVE_PRONUNCIATION_REPLY, K::kText, prr::kSpelling),
    Row(R::kSpellings, TQ_REMOVE_PRONUNCIATION_REPLY, K::kTextAsList, prr::kSpelling),
    Row(R::kFlags, TQ_QUERY_PRONUNCIATIONS, K::kU32, qps::kFlags),
    Row(R::kStartOffset, TQ_QUERY_PRONUNCIATIONS, K::kU32, qps::kStart),
    List(R::kSpellings, TQ_QUERY_PRONUNCIATIONS_REPLY, K::kTextList, qpsr::kSpellings,
         qpsr::kCount),
    List(R::kPronunciations, TQ_QUERY_PRONUNCIATIONS_REPLY, K::kTextList, qpsr::kPronunciations,
         qpsr::kCount),
    Row(R::kSpelling, TQ_QUERY_PRONUNCIATION, K::kText, qp::kSpelling),
    Row(R::kVocabName, TQ_QUERY_PRONUNCIATION, K::kText, qp::kVocab),
    Row(R::kFlags, TQ_QUERY_PRONUNCIATION, K::kU32, qp::kFlags),
    List(R::kPronunciations, TQ_QUERY_PRONUNCIATION_REPLY, K::kTextList, qpr::kSoundsLikes,
         qpr::kCount),
    List(R::kPhoneticPronunciations, TQ_QUERY_PRONUNCIATION_REPLY, K::kTextList, qpr::kPhones,
         qpr::kCount),
    Row(R::kSpelling, TQ_QUERY_PRONUNCIATION_REPLY, K::kText, qpr::kSpelling),
    Row(R::kSpellings, TQ_QUERY_PRONUNCIATION_REPLY, K::kTextAsList, qpr::kSpelling),
    Row(R::kVocabName, TQ_QUERY_PRONUNCIATION_REPLY, K::kText, qpr::kVocab),

    // Alternates and corrections.
    List(R::kEngineTags, TQ_QUERY_ALTERNATES, K::kI32List, qa::kTags, qa::kCount),
    List(R::kTags, TQ_QUERY_ALTERNATES_REPLY, K::kI32List, qar::kTags, qar::kTagCount),
    List(R::kAlternates, TQ_QUERY_ALTERNATES_REPLY, K::kWordList, qar::kWords, qar::kWordCount),
    Row(R::kFlags, TQ_QUERY_PHRASE_ALTERNATIVES, K::kU32, tq_query_phrase_alternatives_msg::kFlags),
    Row(R::kPhraseScore, TQ_QUERY_PHRASE_ALTERNATIVES_REPLY, K::kI16, pa::kScore),
    List(R::kFirmWords, TQ_QUERY_PHRASE_ALTERNATIVES_REPLY, K::kWordList, pa::kWords, pa::kCount),
    Row(R::kFlags, TQ_QUERY_PHRASE_ALTERNATIVES_REPLY, K::kU32, pa::kFlags),
    Row(R::kVocabName, TQ_QUERY_PHRASE_ALTERNATIVES_REPLY, K::kText, pa::kVocab),
    List(R::kWordTimes, TQ_QUERY_PHRASE_ALTERNATIVES_REPLY, K::kU32List, pa::kStartTimes,
         pa::kCount, kBeginTimes),
    List(R::kWordTimes, TQ_QUERY_PHRASE_ALTERNATIVES_REPLY, K::kU32List, pa::kEndTimes, pa::kCount,
         kEndTimes),
    List(R::kAnnotations, TQ_QUERY_PHRASE_ALTERNATIVES_REPLY, K::kAnnotationList, pa::kAnnotations,
         pa::kCount),
    List(R::kEngineTags, TQ_WORD_CORRECTION, K::kI32List, wc::kTags, wc::kTagCount),
    List(R::kSpellings, TQ_WORD_CORRECTION, K::kTextList, wc::kSpellings, wc::kSpellingCount),
    List(R::kPronunciations, TQ_WORD_CORRECTION, K::kTextList, wc::kPronunciations,
         wc::kSpellingCount),
    Row(R::kPronActions, TQ_WORD_CORRECTION, K::kI16, wc::kPronActions),
    Row(R::kStatus, TQ_WORD_CORRECTION_REPLY, K::kI16, wcr::kWordAdded),
    List(R::kTags, TQ_WORD_CORRECTION_REPLY, K::kI32List, wcr::kTags, wcr::kTagCount),
    List(R::kSpellings, TQ_WORD_CORRECTION_REPLY, K::kTextList, wcr::kSpellings,
         wcr::kSpellingCount),
    List(R::kPronunciations, TQ_WORD_CORRECTION_REPLY, K::kTextList, wcr::kPronunciations,
         wcr::kSpellingCount),
    Row(R::kFlags, TQ_CORRECT_TEXT, K::kU32, ct::kFlags),
    Row(R::kDocId, TQ_CORRECT_TEXT, K::kI32, ct::kDocId),
    List(R::kWords, TQ_CORRECT_TEXT, K::kWordList, ct::kWords, ct::kCount),
};

}  // namespace

// Gives code outside this file its way to the rows, since the array has internal linkage. The
// array's type carries its length, so a row added above is included without a count to update. The
// array is constexpr at namespace scope: it exists for the whole run and is initialized at compile
// time, so a call made during another file's static initialization already finds the rows
// complete. For the same reason the arguments of a new row must be constant expressions; a
// position computed at run time does not compile here.
FieldRowSpan reader_rows_words() { return kWordRows; }
