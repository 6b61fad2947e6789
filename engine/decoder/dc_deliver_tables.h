#pragma once

#include <cstdint>

#include "foundation/growable_array.h"
#include "protocol/word_records.h"
#include "server/string_pool.h"

struct sel;
struct stack;

// The tables a client message is built in. They live for the whole process
// and are reused by every message: a message empties them (clear) and they
// keep their storage, so only a table that must grow allocates (to count +
// 10 + count / 8). One thread; nothing here is reentrant.
struct DeliveryTables {
  static constexpr int32_t kStep = 10;
  static constexpr int32_t kSpellingStart = 512;  // phrase_spelling's first size and step

  explicit DeliveryTables(bool with_path);
  DeliveryTables(const DeliveryTables&) = delete;
  DeliveryTables& operator=(const DeliveryTables&) = delete;

  // Empties every table (storage kept).
  void Clear();

  growable_array<sel*> sels;                   // words of the current path, oldest first
  growable_array<const char*> vocabs;          // one vocabulary name per phrase
  growable_array<int> scores;                  // one score per phrase
  growable_array<int> indices;                 // phrase k: words indices[k] .. indices[k+1]-1
  growable_array<_TQ_EVENT_WORD> phrase_words; // words of all phrases, best phrase first
  growable_array<char*> parses;                // one parse text per phrase, or null
  growable_array<char> phrase_spelling;        // scratch for one phrase's spelling
  growable_array<const char*> spellings;       // one phrase spelling per phrase, or null
  const bool has_path;                         // false: sels and indices are not used
};

// The stack search's set and the grammar decoder's set (which uses neither
// sels nor indices).
DeliveryTables& SearchDeliveryTables();
DeliveryTables& GrammarDeliveryTables();

// The text pool of one message: texts are copied in as a 16-bit length, the
// bytes and a NUL, padded to an even size, into a first block of 1000 usable
// bytes and further blocks of 16 x the entry + 700 bytes. BeginMessagePool
// rewinds it at the start of a message; blocks are kept for the next one.
// Stored texts are valid until the next BeginMessagePool.
SessionStringPool& MessagePool();
void BeginMessagePool();
// Copy of text in the message pool; null when text is null or longer than
// an entry can hold.
const char* PoolText(const char* text);

// Command alternates and alternates-file candidates, best return score
// first; filled by get_alt_words.
inline constexpr int kAltWords = 16;
extern sel* altwds[kAltWords];

// Names for traces: hide-infirm-words modes -1, 0, 1 and vocabulary types.
const char* HideModeName(int mode);
const char* VocTypeName(int type);

// Collects in altwds[0 .. n-1] up to 16 distinct words (one per word
// number and vocabulary) of stack to whose predecessor lies on stack from,
// best return score first. Spoken words only (word number nonzero, flag bit
// 31 clear); with textOnly, only words whose outermost vocabulary (owners
// followed to the end) is a text vocabulary. n is both the count already
// held and the new count.
void get_alt_words(stack* from, stack* to, int& n, int textOnly);
