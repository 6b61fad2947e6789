#pragma once

#include <cstdint>

#include "server/search_records.h"

// Path helpers shared by the N-best store's files.
namespace nbest_paths {

// Not counted, mumble and silence entries are not words of a phrase.
inline constexpr uint32_t kNotAWord = 0xb0000000u;
inline constexpr uint32_t kFallsBack = 0x800000u;  // word-flag bit 23

inline bool IsWord(const sel* s) { return (s->flags & kNotAWord) == 0; }
inline bool IsFirm(const sel* s) { return s->mark == sel::kFirm; }
inline bool EndsPhrase(const sel* s) { return (s->silflag & sel::kPhraseBoundary) != 0; }

// Where the word after s's predecessor starts: the most likely boundary of
// that predecessor's stack. A predecessor its stack refused (a path
// without acoustics) has no stack; its own end frame stands in.
inline int32_t PredBoundary(const sel* s) {
  const sel* f = s->from;
  if (f == nullptr) return s->time;
  return f->stk != nullptr ? f->stk->bndy.mlb : f->time;
}

// The last word of the path ending at s that is neither silence nor an
// empty entry (word 0, no baseform, no grammar value, ending with its
// predecessor). Stops at a firm entry and returns it; null when the path
// runs out. skipped_silence, when given, tells whether silence was passed.
inline sel* LastRealWord(sel* s, bool* skipped_silence = nullptr) {
  if (skipped_silence != nullptr) *skipped_silence = false;
  while (s != nullptr && s->mark != sel::kFirm) {
    if ((s->flags & sel::kSilenceWord) != 0) {
      if (skipped_silence != nullptr) *skipped_silence = true;
    } else if (!(s->word == 0 && s->bsf == -1 && s->arcinfo == 0 && s->from != nullptr &&
                 s->time != 0 && s->from->time == s->time)) {
      return s;
    }
    s = s->from;
  }
  return s;
}

}  // namespace nbest_paths
