// Reader rows of the vocabulary definition and state messages.
#include "protocol/field_row_builders.h"
#include "protocol/field_table.h"
#include "protocol/msg_types.h"
#include "protocol/vocab_msgs.h"

namespace {

using R = FieldReader;
using K = FieldKind;

namespace def = tq_define_vocabulary_msg;
namespace defr = tq_define_vocabulary_reply_msg;
namespace vw = tq_vocab_words_msg;
namespace gram = tq_define_grammar_msg;
namespace gramr = tq_define_grammar_reply_msg;
namespace list = tq_vocab_list_msg;
namespace bind_vocab = tq_bind_vocab_msg;
namespace params = tq_vocab_params_msg;

using field_row_builders::List;
using field_row_builders::Row;

// TQ_DEFINE_VOCABULARY's data field, by its option bits: records whenever
// the words bit is set, else a file name or raw bytes.
constexpr uint32_t kDataForm = def::kDataIsFile | def::kDataIsWords;
// Builds one variant of the kData row, used when the options field, masked with kDataForm, equals
// bits. The mask hides the other option bits, so they do not influence the choice. With only the
// file bit set, the masked value is def::kDataIsFile and the kText variant applies; with neither
// bit it is 0 and the field is raw bytes. Records and bytes take their number from the 32-bit
// def::kCount, while a file name is a text and gets no count position.
constexpr FieldRow Data(K kind, uint32_t bits) {
  bool counted = kind != K::kText;
  return {.reader = R::kData,
          .type = TQ_DEFINE_VOCABULARY,
          .kind = kind,
          .offset = def::kData,
          .count_at = counted ? def::kCount : 0u,
          .count_width = kCount32,
          .when_at = def::kOptions,
          .when_mask = kDataForm,
          .when_equals = bits};
}

// The four Data rows cover the four combinations of the two form bits, so each options value fits
// exactly one. The comparison is for equality, so the words form needs two rows: without the
// kDataForm one, a message with both bits set would fit none. Rows with last_type span consecutive
// type numbers. The run of word-carrying replies stops at TQ_ADD_TO_VOCAB_REPLY (81), because
// TQ_REMOVE_FROM_VOCAB_REPLY (82) has a row for the name alone. In TQ_SET_VOCABS, names and
// percentages share one count, so entry i of one list belongs to entry i of the other.
constexpr FieldRow kVocabRows[] = {
    Row(R::kVocabName, TQ_DEFINE_VOCABULARY, K::kText, def::kVocab),
    Data(K::kVocWordList, def::kDataIsWords),
    Data(K::kVocWordList, kDataForm),
    Data(K::kText, def::kDataIsFile),
    Data(K::kBytes, 0),
    Row(R::kDataLen, TQ_DEFINE_VOCABULARY, K::kI32, def::kCount),
    Row(R::kOptions, TQ_DEFINE_VOCABULARY, K::kU32, def::kOptions),
    Row(R::kAcousticId, TQ_DEFINE_VOCABULARY, K::kText, def::kAcousticId),
    Row(R::kPoolName, TQ_DEFINE_VOCABULARY, K::kText, def::kPool),

    Row(R::kVocabName, TQ_DEFINE_VOCABULARY_REPLY, K::kText, defr::kVocab),
    Row(R::kGrammarPath, TQ_DEFINE_VOCABULARY_REPLY, K::kText, defr::kPath),
    Row(R::kOptions, TQ_DEFINE_VOCABULARY_REPLY, K::kU32, defr::kOptions),
    Row(R::kEventOptions, TQ_DEFINE_VOCABULARY_REPLY, K::kU32, defr::kOptions),
    Row(R::kMapState, TQ_DEFINE_VOCABULARY_REPLY, K::kI16, defr::kGrammarKind),
    List(R::kVocWords, TQ_DEFINE_VOCABULARY_REPLY, K::kVocWordList, defr::kWords, defr::kCount),

    // 28 to 30 and 80, 81: a name and its words.
    {.reader = R::kVocabName,
     .type = TQ_DEFINE_VOCAB,
     .last_type = TQ_REMOVE_FROM_VOCAB,
     .kind = K::kText,
     .offset = vw::kVocab},
    {.reader = R::kVocWords,
     .type = TQ_DEFINE_VOCAB,
     .last_type = TQ_REMOVE_FROM_VOCAB,
     .kind = K::kVocWordList,
     .offset = vw::kWords,
     .count_at = vw::kCount},
    {.reader = R::kVocabName,
     .type = TQ_DEFINE_VOCAB_REPLY,
     .last_type = TQ_ADD_TO_VOCAB_REPLY,
     .kind = K::kText,
     .offset = vw::kVocab},
    {.reader = R::kVocWords,
     .type = TQ_DEFINE_VOCAB_REPLY,
     .last_type = TQ_ADD_TO_VOCAB_REPLY,
     .kind = K::kVocWordList,
     .offset = vw::kWords,
     .count_at = vw::kCount},

    Row(R::kVocabName, TQ_DEFINE_GRAMMAR, K::kText, gram::kVocab),
    Row(R::kGrammarPath, TQ_DEFINE_GRAMMAR, K::kText, gram::kGrammar),
    Row(R::kOptions, TQ_DEFINE_GRAMMAR, K::kU32, gram::kOptions),
    Row(R::kVocabName, TQ_DEFINE_GRAMMAR_REPLY, K::kText, gramr::kVocab),
    Row(R::kGrammarPath, TQ_DEFINE_GRAMMAR_REPLY, K::kText, gramr::kPath),
    Row(R::kMapState, TQ_DEFINE_GRAMMAR_REPLY, K::kI16, gramr::kGrammarKind),
    List(R::kVocWords, TQ_DEFINE_GRAMMAR_REPLY, K::kVocWordList, gramr::kWords, gramr::kCount),

    // The name alone: 32 to 34, 82, 84 to 86.
    {.reader = R::kVocabName,
     .type = TQ_ENABLE_VOCAB,
     .last_type = TQ_UNDEFINE_VOCAB,
     .kind = K::kText,
     .offset = tq_vocab_name_msg::kVocab},
    Row(R::kVocabName, TQ_REMOVE_FROM_VOCAB_REPLY, K::kText, tq_vocab_name_msg::kVocab),
    {.reader = R::kVocabName,
     .type = TQ_ENABLE_VOCAB_REPLY,
     .last_type = TQ_UNDEFINE_VOCAB_REPLY,
     .kind = K::kText,
     .offset = tq_vocab_name_msg::kVocab},

    List(R::kVocabList, TQ_QUERY_VOCABS_REPLY, K::kTextList, list::kNames, list::kCount),
    List(R::kVocabList, TQ_QUERY_ENABLED_VOCABS_REPLY, K::kTextList, list::kNames, list::kCount),
    List(R::kVocabList, TQ_SET_VOCABS, K::kTextList, list::kNames, list::kCount),
    List(R::kPercentages, TQ_SET_VOCABS, K::kI16List, list::kPercentages, list::kCount),
    List(R::kVocabList, TQ_SET_VOCABS_REPLY, K::kTextList, list::kNames, list::kCount),

    {.reader = R::kFlags,
     .type = TQ_BIND_VOCAB,
     .last_type = TQ_BIND_VOCAB_REPLY,
     .kind = K::kU32,
     .offset = bind_vocab::kFlags},
    {.reader = R::kVocabName,
     .type = TQ_BIND_VOCAB,
     .last_type = TQ_BIND_VOCAB_REPLY,
     .kind = K::kText,
     .offset = bind_vocab::kVocab},
    {.reader = R::kNamedEntity,
     .type = TQ_BIND_VOCAB,
     .last_type = TQ_BIND_VOCAB_REPLY,
     .kind = K::kText,
     .offset = bind_vocab::kEntity},
    {.reader = R::kSLM,
     .type = TQ_BIND_VOCAB,
     .last_type = TQ_BIND_VOCAB_REPLY,
     .kind = K::kText,
     .offset = bind_vocab::kSlm},
    {.reader = R::kFlags,
     .type = TQ_SET_VOCAB_PARAMS,
     .last_type = TQ_SET_VOCAB_PARAMS_REPLY,
     .kind = K::kU32,
     .offset = params::kFlags},
    {.reader = R::kVocabName,
     .type = TQ_SET_VOCAB_PARAMS,
     .last_type = TQ_SET_VOCAB_PARAMS_REPLY,
     .kind = K::kText,
     .offset = params::kVocab},
    {.reader = R::kParamString,
     .type = TQ_SET_VOCAB_PARAMS,
     .last_type = TQ_SET_VOCAB_PARAMS_REPLY,
     .kind = K::kText,
     .offset = params::kParams},
};

}  // namespace

// The only way to these rows from other source files, as the table is local to this one. It is a
// compile-time constant that lives as long as the program, so callers need no set-up and have
// nothing to free. A new row in the table is picked up here without a change, because the array
// converts to the span as a whole.
FieldRowSpan reader_rows_vocab() { return kVocabRows; }
