/*
 * Replaces annotation indices by what they stand for: a kind with a number or text in the caller's
 * records, or note and phrase texts for a recognized event. Both entry points find the
 * connection's table chain by application id, then a table by vocabulary name, and read the
 * NUL-terminated entry at the index, whose first byte tells its kind. The note pointers handed out
 * point into the table's texts, so they must not outlive it. An event phrase whose table has a
 * grammar gets the parser's text instead.
 */
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "protocol/annotations.h"
#include "protocol/annotations_grammar.h"
#include "protocol/annotations_impl.h"
#include "protocol/conn_table.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"

namespace {

constexpr int kNotExplained = TQ_RC_SERVER_FILE_READ_ERROR;
constexpr int kDecimal = 10;

// The chain of the connection that has the application id.
AnnotChain* ChainOf(int appid) {
  for (int i = 0; i < kSpchMaxConnections; ++i) {
    const _SPCH_CONN_INFO* e = get_tconn_ptr(i);
    if (e != nullptr && e->application_id == appid) return spch_annot_chain(i);
  }
  return nullptr;
}

void SetNone(_TQ_ANNOTATION* a) {
  a->kind = kAnnotKindNone;
  a->number = 0;
  a->text = nullptr;
}

// Does index i start an entry of t?
bool StartsEntry(const _annot_struct* t, int32_t i) {
  // Index 0 never names an entry, and testing i > 0 first keeps texts[i - 1] in range. With texts
  // holding NUL, K, a, NUL, index 1 starts an entry and index 2 does not.
  return t->texts != nullptr && i > 0 && static_cast<uint32_t>(i) < t->size &&
         t->texts[i - 1] == '\0';
}

// Expands one record by table t; false when its index does not start an entry.
bool ExpandOne(const _annot_struct* t, _TQ_ANNOTATION* a) {
  // The number field is the index on input and may be overwritten below, so expanding a record
  // twice would take its result for an index.
  int32_t i = a->number;
  if (i == 0) {
    SetNone(a);
    return true;
  }
  if (i < 0 || static_cast<uint32_t>(i) >= t->size) {
    // With any other table size, a record with an out-of-range index stays as it came, and the
    // caller goes on to the next.
    if (t->size == 1) SetNone(a);
    return true;
  }
  if (!StartsEntry(t, i)) return false;
  const char* entry = t->texts + i;
  char kind = entry[0];
  // Tested before the version, so a whole-text table gives no text for such an entry either.
  if (kind == kAnnotKindNone) {
    SetNone(a);
  } else if (t->version == kAnnotVersionWholeText) {
    a->kind = kAnnotKindText;
    a->text = entry;
  } else if (kind == kAnnotKindText) {
    a->kind = kAnnotKindText;
    a->text = entry + 1;
  } else if (kind == kAnnotKindNumber) {
    a->kind = kAnnotKindNumber;
    a->number = static_cast<int32_t>(std::strtol(entry + 1, nullptr, kDecimal));
  } else {
    a->kind = kAnnotKindOtherText;
    a->text = entry + 1;
  }
  return true;
}

// The text of an event word's annotation: after the kind byte, null for
// kind 1 or an index that names no entry.
const char* EntryText(const _annot_struct* t, uint32_t index) {
  if (t == nullptr || index > INT32_MAX || !StartsEntry(t, static_cast<int32_t>(index)))
    return nullptr;
  const char* entry = t->texts + index;
  if (entry[0] == kAnnotKindNone) return nullptr;
  return t->version == kAnnotVersionWholeText ? entry : entry + 1;
}

const char* OrEmpty(const char* s) { return s ? s : ""; }

}  // namespace

int TqExpandAnnotations(int appid, const char* vocabulary, int count, const _TQ_WORD* words,
                        _TQ_ANNOTATION* records) {
  AnnotChain* chain = ChainOf(appid);
  if (chain == nullptr) return kNotExplained;
  if (records == nullptr || count <= 0) return TQ_RC_OK;
  const _annot_struct* table = annot_find_table(chain, OrEmpty(vocabulary));
  if (table == nullptr) {
    for (int k = 0; k < count; ++k) SetNone(&records[k]);
    return TQ_RC_OK;
  }
  for (int k = 0; k < count; ++k) {
    const char* own = words ? words[k].vocab : nullptr;
    // A word's own vocabulary stays in force for later words that name none: with null, B, null
    // the last two use B's table. A failed lookup keeps the previous table.
    if (own != nullptr && table->vocabulary != own) {
      const _annot_struct* t = annot_find_table(chain, own);
      if (t == nullptr) {
        SetNone(&records[k]);
        continue;
      }
      table = t;
    }
    // Stops at the first bad index; records before it are already expanded, those after it still
    // hold their indices.
    if (!ExpandOne(table, &records[k])) return kNotExplained;
  }
  return TQ_RC_OK;
}

int TqExpandAnnotations(const _SPCH_MSG* msg, EventAnnotations* out) {
  if (msg == nullptr) return TQ_RC_REPLY_NULL;
  if (msg->type() != static_cast<uint32_t>(TQ_RECOGNIZED_EVENT)) return TQ_RC_TQ_EINVAL_MSG_TYPE;
  AnnotChain* chain = ChainOf(static_cast<int>(msg->appid()));
  if (chain == nullptr) return kNotExplained;
  int phrases = 0, vocab_count = 0, word_count = 0;
  const char* const* vocabs = nullptr;
  const _TQ_EVENT_WORD* words = nullptr;
  const int32_t* index = nullptr;
  if (TqGetNumberPhrases(msg, &phrases) != TQ_RC_OK ||
      TqGetVocabList(msg, &vocab_count, &vocabs) != TQ_RC_OK ||
      TqGetEventWords(msg, &word_count, &words) != TQ_RC_OK ||
      TqGetPhraseIndices(msg, &index) != TQ_RC_OK)
    return TQ_RC_BAD_VALUE;
  out->phrase_texts.assign(static_cast<std::size_t>(phrases), std::string());
  out->word_texts.assign(static_cast<std::size_t>(word_count), nullptr);
  for (int p = 0; p < phrases; ++p) {
    // The index array has one more element than there are phrases: 0, 2, 5 gives phrase 0 words 0
    // and 1, and phrase 1 words 2 to 4.
    int32_t start = index[p], end = index[p + 1];
    if (start < 0 || end < start || end > word_count) return TQ_RC_BAD_VALUE;
    const _annot_struct* table = annot_find_table(chain, OrEmpty(vocabs[p]));
    std::string& text = out->phrase_texts[static_cast<std::size_t>(p)];
    if (table != nullptr && table->grammar != nullptr) {
      // The parser reads the spellings in place, kAnnotWordStride pointers apart.
      const char* const* spellings = end > start ? &words[start].spelling : nullptr;
      int flag = 0;
      std::string parse;
      if (annot_grammar()->Match(table->grammar, end - start, spellings, &flag, &parse) != 0)
        text = parse;
      continue;
    }
    for (int32_t w = start; w < end; ++w) {
      const char* own = words[w].vocab;
      // Here a word's own vocabulary counts for that word alone; the next falls back to the
      // phrase's table.
      const _annot_struct* t = own && *own ? annot_find_table(chain, own) : table;
      const char* note = EntryText(t, words[w].annotation);
      out->word_texts[static_cast<std::size_t>(w)] = note;
      if (note == nullptr) continue;
      if (!text.empty()) text += ' ';
      text += note;
    }
  }
  return TQ_RC_OK;
}
