#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/word_records.h"

class _SPCH_MSG;
class SharedFileImage;

// Annotations of grammar words, client side. The engine sends an index per
// word (a kind-2 record, or an event word's `annotation`); the client half
// turns indices into numbers and texts with a table per vocabulary read from
// the vocabulary's file. The engine never calls these operations.

// Kinds of an expanded annotation.
inline constexpr int32_t kAnnotKindNone = 1;
inline constexpr int32_t kAnnotKindNumber = 2;  // also the wire form: number = index
inline constexpr int32_t kAnnotKindText = 4;
inline constexpr int32_t kAnnotKindOtherText = 8;

// One annotation in memory: _TQ_ANNOTATION (include/tqapi_records.h).

// Vocabulary kinds of TqAddVocabToChain and ReadAnnotations.
inline constexpr int kVocabFileRead = 0;     // read the annotation block
inline constexpr int kVocabFileMapped = 1;   // map; a grammar image or a block
inline constexpr int kVocabGrammarOnly = 2;  // map; only a grammar image counts
inline constexpr int kVocabNoAnnotations3 = 3;
inline constexpr int kVocabNoAnnotations4 = 4;

// Flags with which vocabulary files are offered to the grammar parser:
// words are matched straight from the event records, the parser stepping
// from one record's spelling pointer to the next.
static_assert(sizeof(_TQ_EVENT_WORD) % sizeof(char*) == 0, "event records hold whole pointers");
inline constexpr uint32_t kAnnotWordStride = sizeof(_TQ_EVENT_WORD) / sizeof(char*);
inline constexpr uint32_t kAnnotGrammarOpenFlags = kAnnotWordStride << 16 | 4;

// One vocabulary's annotation table. A chain owns its tables through next.
struct _annot_struct {
  _annot_struct();
  ~_annot_struct();
  _annot_struct(const _annot_struct&) = delete;
  _annot_struct& operator=(const _annot_struct&) = delete;

  std::unique_ptr<_annot_struct> next;
  // Bytes of texts; 1 for a grammar image; 0 without annotations.
  uint32_t size = 0;
  int version = 0;  // 2, 3 or 4
  std::string vocabulary;
  // The texts, copied out of the file (version 2 entries are rewritten in
  // place) and followed by one extra NUL.
  const char* texts = nullptr;
  std::unique_ptr<char[]> text_buffer;
  std::unique_ptr<SharedFileImage> image;  // kept while a grammar uses it
  void* grammar = nullptr;                 // grammar-parse handle, closed with the table
};
using AnnotChain = std::unique_ptr<_annot_struct>;

// Adds a table for vocabulary unless the chain holds one of that name.
// 0 (also when the file has no annotations: nothing is added), 61 out of
// memory, 62 path missing or a directory, 64 malformed annotations; other
// results of ReadAnnotations pass through. A file that fails is tried 10
// times with a random back-off of up to 3 s between tries.
int TqAddVocabToChain(AnnotChain* chain, const char* vocabulary, const char* path, int kind);
// Fills table from the file at path: 0, 62 (cannot open or map, or shorter
// than 8 bytes) or 64 (malformed). *version gets the block's version.
int ReadAnnotations(const char* vocabulary, const char* path, _annot_struct* table, int kind,
                    int* version);
// Unlinks and frees the vocabulary's table. Always 0.
int TqRemoveVocabFromChain(AnnotChain* chain, const char* vocabulary);

// The chain of a connection-table entry; null for an invalid index. A
// chain is dropped when its slot is reused by a new connection.
AnnotChain* spch_annot_chain(int connection);
// Frees the chain of a connection (the client half calls it on close).
void spch_annot_chain_clear(int connection);

// Expands the count records of a phrase in place, each by the table of its
// word's vocabulary (the phrase's vocabulary first). 0, or 64 when no
// connection has the application id or an index does not start an entry.
int TqExpandAnnotations(int appid, const char* vocabulary, int count, const _TQ_WORD* words,
                        _TQ_ANNOTATION* records);

// What the expansion of a recognized event collects: per phrase the grammar
// parse text, or the annotation texts of its words joined by blanks; per
// event word the text of its annotation (null for none).
struct EventAnnotations {
  std::vector<std::string> phrase_texts;
  std::vector<const char*> word_texts;
};
// The expansion of a TQ_RECOGNIZED_EVENT into *out. 0; 64 when no
// connection has the message's application id; 111 when the message is
// malformed; 203 for another type; 204 for no message.
int TqExpandAnnotations(const _SPCH_MSG* msg, EventAnnotations* out);

// Back-off between attempts to read a vocabulary file; replaceable so tests
// never sleep.
class AnnotBackoff {
 public:
  virtual ~AnnotBackoff() = default;
  // Sleeps a random 0 to 3,000 ms.
  virtual void Pause();
};
// Installs backoff (null: the default). The caller keeps it alive.
void annot_set_backoff(AnnotBackoff* backoff);
