#pragma once

#include <cstdint>

#include "foundation/growable_array.h"

struct _TQ_EVENT_WORD;

// Shared by the sources of result delivery.
namespace dc_send_detail {

// Trace levels: SRCH for the path, API for the messages.
inline constexpr int kSendTrace = 1;
inline constexpr int kSendFine = 3;
inline constexpr int kApiFine = 3;

// Sends one complete, rejected phrase of one empty word (flags 0x36) to
// request_id with the message type given.
void SendEmptyRejection(const char* request_id, int type);

// Sends the empty text message that completes the open text phrase to the
// client of the last phrase message, and marks the phrase complete.
void CloseOpenPhrase();

// Joins the non-empty spellings of words[from .. to-1] with single blanks
// in scratch (skipping words whose flags are exactly skip_flags when that
// is not 0); a copy in the message pool, or null when the result is empty.
const char* PhraseSpelling(const _TQ_EVENT_WORD* words, int from, int to, uint32_t skip_flags,
                           growable_array<char>& scratch);

// The API trace of a message about to be sent.
void TraceMessage(const char* request_id, const char* vocabulary, int nphrases, const int32_t* indices,
                  const _TQ_EVENT_WORD* words, const char* const* spellings, char* const* parses);

// Frees every parse text of the table and empties it.
void DeleteParses(growable_array<char*>& parses);

}  // namespace dc_send_detail
