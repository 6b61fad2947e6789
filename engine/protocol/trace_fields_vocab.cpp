/*
 * Supplies the part of the message trace that covers vocabulary, word, pronunciation, correction
 * and alternates messages. The code is one constant table and one function that hands it out;
 * nothing here reads a message or prints. Each entry names one or more message types and then
 * lists, in output order, format strings paired with the fields that fill them. Field positions
 * come from the layout namespaces of the included message headers, the same constants the reply
 * builders write with, so a layout change reaches the trace through them. The order of pieces is
 * meaningful, because a piece belongs to the message type named before it.
 */
#include "protocol/correction_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/trace_fields.h"
#include "protocol/vocab_msgs.h"
#include "protocol/word_msg_names.h"
#include "protocol/word_msgs.h"

namespace trace_fields {

namespace {

namespace dv = tq_define_vocabulary_msg;
namespace dvr = tq_define_vocabulary_reply_msg;
namespace vw = tq_vocab_words_msg;
namespace dg = tq_define_grammar_msg;
namespace dgr = tq_define_grammar_reply_msg;
namespace vl = tq_vocab_list_msg;
namespace bv = tq_bind_vocab_msg;
namespace vp = tq_vocab_params_msg;
using namespace word_msg_names;  // NOLINT(google-build-using-namespace)

// Position of the vocabulary name in messages whose only traced field is that name. It is used
// unqualified in the long entry that begins with TQ_ENABLE_VOCAB, which covers requests and
// replies alike, so both directions must keep the name at this position. The other entries take
// the name's position from their own layout, such as dv::kVocab or vw::kVocab, and must not be
// switched to this one just because the constants share a name.
constexpr uint16_t kVocab = tq_vocab_name_msg::kVocab;

}  // namespace

// Vocabulary, word, pronunciation, correction and alternates messages.
std::span<const Piece> vocab_trace_fields() {
  // Type opens an entry and Also adds further types with the same fields. A list takes two pieces:
  // a P that prints the count and the opening bracket, then a Group over the same count with the
  // format of one element and the closing text. Two words "one" and "two" give "words: (2) <
  // <one><two> > ". When guards a single piece, so the word count and word list of
  // TQ_DEFINE_VOCABULARY each repeat the kDataIsWords test and must change together. Some entries
  // differ only in closing text, as TQ_ADD_TO_VOCAB does with " >", so merging them would change
  // the output. A Type without pieces has no fields to print.
  static constexpr Piece kPieces[] = {
      Type(TQ_DEFINE_VOCABULARY),
      P("vocab: <%s> ", Text(dv::kVocab)),
      P("opts: x%X ", U32(dv::kOptions)),
      When(dv::kOptions, dv::kDataIsFile, true, P("file: <%s> ", Text(dv::kData))),
      When(dv::kOptions, dv::kDataIsWords, true, P("nwords: (%d) < ", I32(dv::kCount))),
      When(dv::kOptions, dv::kDataIsWords, true,
           Group(I32(dv::kCount), "<%s>", " > ", VocWordSpelling(dv::kData))),
      P("aid: <%s> ", Text(dv::kAcousticId)),
      P("pool: <%s> ", Text(dv::kPool)),

      Type(TQ_DEFINE_VOCABULARY_REPLY),
      P("vocab: <%s> ", Text(dvr::kVocab)),
      P("path: <%s> ", Text(dvr::kPath)),
      P("opts: x%lX ", U32(dvr::kOptions)),
      P("words: (%d) < ", I16(dvr::kCount)),
      Group(I16(dvr::kCount), "<%s>", " > ", VocWordSpelling(dvr::kWords)),

      Type(TQ_DEFINE_VOCAB),
      Also(TQ_DEFINE_VOCAB_REPLY),
      Also(TQ_REMOVE_FROM_VOCAB),
      Also(TQ_ADD_TO_VOCAB_REPLY),
      P("vocab: <%s> ", Text(vw::kVocab)),
      P("words: (%d) < ", I16(vw::kCount)),
      Group(I16(vw::kCount), "<%s>", " > ", VocWordSpelling(vw::kWords)),

      Type(TQ_ADD_TO_VOCAB),
      P("vocab: <%s> ", Text(vw::kVocab)),
      P("words: (%d) < ", I16(vw::kCount)),
      Group(I16(vw::kCount), "<%s>", " >", VocWordSpelling(vw::kWords)),

      Type(TQ_DEFINE_GRAMMAR),
      P("vocab: <%s> ", Text(dg::kVocab)),
      P("grammar: <%s> ", Text(dg::kGrammar)),
      P("options: x%X ", U32(dg::kOptions)),

      Type(TQ_DEFINE_GRAMMAR_REPLY),
      P("vocab: <%s> ", Text(dgr::kVocab)),
      P("path:  <%s> ", Text(dgr::kPath)),
      P("vocabs: (%d) < ", I16(dgr::kCount)),
      Group(I16(dgr::kCount), "<%s>", " > ", VocWordSpelling(dgr::kWords)),

      Type(TQ_ENABLE_VOCAB),
      Also(TQ_DISABLE_VOCAB),
      Also(TQ_UNDEFINE_VOCAB),
      Also(TQ_ENABLE_VOCAB_REPLY),
      Also(TQ_DISABLE_VOCAB_REPLY),
      Also(TQ_UNDEFINE_VOCAB_REPLY),
      Also(TQ_REMOVE_FROM_VOCAB_REPLY),
      Also(TQ_QUERY_VOCAB_WORDS),
      P("vocab: <%s> ", Text(kVocab)),

      Type(TQ_QUERY_VOCABS_REPLY),
      Also(TQ_QUERY_ENABLED_VOCABS_REPLY),
      P("vocabs: (%d) < ", I16(vl::kCount)),
      Group(I16(vl::kCount), "<%s>", "> ", TextOf(vl::kNames)),

      Type(TQ_SET_VOCABS),
      P("words: (%d) < ", I16(vl::kCount)),
      Group(I16(vl::kCount), "<%s,%d>", " > ", TextOf(vl::kNames), I16Of(vl::kPercentages)),

      Type(TQ_SET_VOCABS_REPLY),
      P("vocabs: (%d) < ", I16(vl::kCount)),
      Group(I16(vl::kCount), "<%s>", " > ", TextOf(vl::kNames)),

      Type(TQ_BIND_VOCAB),
      Also(TQ_BIND_VOCAB_REPLY),
      P("flags: 0x%x ", U32(bv::kFlags)),
      P("vocab: <%s> ", Text(bv::kVocab)),
      P("entity: <%s> ", Text(bv::kEntity)),
      P("slm: <%s> ", Text(bv::kSlm)),

      Type(TQ_SET_VOCAB_PARAMS),
      Also(TQ_SET_VOCAB_PARAMS_REPLY),
      P("flags: 0x%x ", U32(vp::kFlags)),
      P("vocab: <%s> ", Text(vp::kVocab)),
      P("params: <%s> ", Text(vp::kParams)),

      Type(TQ_QUERY_VOCABS),
      Type(TQ_QUERY_ENABLED_VOCABS),

      // Words and pronunciations.
      Type(TQ_QUERY_WORD),
      P("flags: x%X words: (%d) < ", U32(qw::kFlags), I16(qw::kCount)),
      Group(I16(qw::kCount), "<%s,%s> ", "> ", WordSpelling(qw::kWords), WordVocab(qw::kWords)),

      Type(TQ_QUERY_WORD_REPLY),
      P("words: (%d) < ", I16(qwr::kCount)),
      Group(I16(qwr::kCount), "<%s,%s> ", "> ", WordSpelling(qwr::kWords), WordVocab(qwr::kWords)),
      P("vocab indices: < "),
      GroupPlus(I16(qwr::kCount), 1, "<%ld>", " > ", I32Of(qwr::kIndices)),
      P("vocabs: (%ld) < ", I32(qwr::kNameCount)),
      Group(I32(qwr::kNameCount), "<%s>", " > ", TextOf(qwr::kNames)),

      Type(TQ_QUERY_VOCAB_WORDS_REPLY),
      P("words: (%d) < ", I16(wl::kCount)),
      Group(I16(wl::kCount), "<%s>", " > ", VocWordSpelling(wl::kWords)),

      Type(TQ_QUERY_ADDED_WORDS),
      P("flags: x%X ", U32(qaw::kFlags)),
      P("start: %u ", U32(qaw::kStart)),
      P("vocab: <%s> ", Text(qaw::kVocab)),

      Type(TQ_QUERY_ADDED_WORDS_REPLY),
      P("words: (%d) < ", I16(wl::kCount)),
      Group(I16(wl::kCount), "<%s,%s>", " > ", WordSpelling(wl::kWords), WordVocab(wl::kWords)),

      Type(TQ_QUERY_SPELLING),
      P("spelling: <%s> ", Text(qsp::kSpelling)),

      Type(TQ_QUERY_SPELLING_REPLY),
      P("spelling: <%s> ", Text(qsp::kSpelling)),
      P("spellings: (%d) < ", I16(qsp::kCount)),
      Group(I16(qsp::kCount), "<%s>", " > ", TextOf(qsp::kSpellings)),

      Type(TQ_AUTO_COMPLETE),
      P("flags: x%X ", U32(ac::kFlags)),
      P("spelling: <%s> ", Text(ac::kSpelling)),
      P("max_depth: <%d> ", I32(ac::kMaxDepth)),

      Type(TQ_AUTO_COMPLETE_REPLY),
      P("flags: x%lX", U32(ac::kFlags)),
      P("spelling: <%s>", Text(ac::kSpelling)),
      P("completions: (%d) < ", I16(ac::kCount)),
      Group(I16(ac::kCount), "<%s>", " > ", TextOf(ac::kCompletions)),

      Type(TQ_ADD_PRONUNCIATION),
      P("spelling: <%s,%s> ", Text(pr::kSpelling), Text(pr::kPronunciation)),
      P("uttno: %d ", I32(pr::kUttno)),
      P("reps: %d ", I16(pr::kRepetitions)),
      P("options: x%X ", U32(pr::kOptions)),

      Type(TQ_ADD_PRONUNCIATION_REPLY),
      Also(TQ_REMOVE_PRONUNCIATION_REPLY),
      P("spelling: <%s> ", Text(prr::kSpelling)),

      Type(TQ_REMOVE_PRONUNCIATION),
      P("spelling: <%s,%s> ", Text(pr::kSpelling), Text(pr::kPronunciation)),

      Type(TQ_QUERY_PRONUNCIATIONS),
      P("flags: x%X ", U32(qps::kFlags)),
      P("start: %u ", U32(qps::kStart)),

      Type(TQ_QUERY_PRONUNCIATIONS_REPLY),
      P("pronunciations: (%d) < ", I16(qpsr::kCount)),
      Group(I16(qpsr::kCount), "<%s,%s>", " > ", TextOf(qpsr::kSpellings),
            TextOf(qpsr::kPronunciations)),

      Type(TQ_QUERY_PRONUNCIATION),
      P("spelling: <%s,%s> flags: x%X", Text(qp::kSpelling), Text(qp::kVocab), U32(qp::kFlags)),

      Type(TQ_QUERY_PRONUNCIATION_REPLY),
      P("spelling: <%s,%s> ", Text(qpr::kSpelling), Text(qpr::kVocab)),
      P("pronunciations: (%d) < ", I16(qpr::kCount)),
      Group(I16(qpr::kCount), "<%s,%s>", " > ", TextOf(qpr::kSoundsLikes), TextOf(qpr::kPhones)),

      // Alternates and corrections.
      Type(TQ_QUERY_ALTERNATES),
      P("tags: (%d) < ", I16(qa::kCount)),
      Group(I16(qa::kCount), "<%d>", " > ", I32Of(qa::kTags)),

      Type(TQ_QUERY_ALTERNATES_REPLY),
      P("tags: (%d) < ", I16(qar::kTagCount)),
      Group(I16(qar::kTagCount), "<%ld>", " > ", I32Of(qar::kTags)),
      P("phrases: (%d) < ", I16(qar::kPhraseCount)),
      Group(I16(qar::kPhraseCount), "<%ld>", " > ", I32Of(qar::kPhraseIndices)),
      P("words: (%d) < ", I16(qar::kWordCount)),
      Group(I16(qar::kWordCount), "<%s,%s,%d,%lx> ", "> ", WordSpelling(qar::kWords),
            WordVocab(qar::kWords), WordScore(qar::kWords), WordFlags(qar::kWords)),

      Type(TQ_QUERY_PHRASE_ALTERNATIVES),
      P("flags: x%X ", U32(tq_query_phrase_alternatives_msg::kFlags)),

      Type(TQ_QUERY_PHRASE_ALTERNATIVES_REPLY),
      P("vocab: <%s>  words: (%d) < ", Text(pa::kVocab), I16(pa::kCount)),
      Group(I16(pa::kCount), "<%s,%s,%ld>", " > ", WordSpelling(pa::kWords), WordVocab(pa::kWords),
            WordTag(pa::kWords)),
      P("flags: x%lX score: (%hd)", U32(pa::kFlags), I16(pa::kScore)),

      Type(TQ_WORD_CORRECTION),
      P("tags: (%d) < ", I16(wc::kTagCount)),
      Group(I16(wc::kTagCount), "<%d>", " > ", I32Of(wc::kTags)),
      P("spellings: (%d) < ", I16(wc::kSpellingCount)),
      Group(I16(wc::kSpellingCount), "<%s,%s>", "> ", TextOf(wc::kSpellings),
            TextOf(wc::kPronunciations)),
      P("new_pr: %d ", I16(wc::kPronActions)),

      Type(TQ_WORD_CORRECTION_REPLY),
      P("word_added: %d ", I16(wcr::kWordAdded)),
      P("tags: (%d) < ", I16(wcr::kTagCount)),
      Group(I16(wcr::kTagCount), "<%ld>", " > ", I32Of(wcr::kTags)),
      P("spellings: (%d) < ", I16(wcr::kSpellingCount)),
      Group(I16(wcr::kSpellingCount), "<%s,%s>", " > ", TextOf(wcr::kSpellings),
            TextOf(wcr::kPronunciations)),

      Type(TQ_CORRECT_TEXT),
      P("docID: %d flags: x%X ", I32(ct::kDocId), U32(ct::kFlags)),
      P("words: (%d) < ", I16(ct::kCount)),
      Group(I16(ct::kCount), "<%s,%s> ", "> ", WordSpelling(ct::kWords), WordVocab(ct::kWords)),

      Type(TQ_CORRECT_TEXT_CANCEL),
      Type(TQ_CORRECT_TEXT_REPLY),
      Type(TQ_CORRECT_TEXT_CANCEL_REPLY),
  };
  // The array converts to a span that takes its length from the array type, so adding or removing
  // an entry needs no separate count. The span only points at the pieces and does not copy them.
  // That is why the table is static: as an ordinary local it would be gone once the function
  // returned, and the caller would hold a dangling view. Being constexpr, it is also built at
  // compile time, so callers can ask for it during start-up without depending on initialisation
  // order.
  return kPieces;
}

}  // namespace trace_fields
