#pragma once

#include <cstdint>

#include "decoder/dc_search.h"
#include "decoder/decoder_settings.h"
#include "server/search_records.h"

class DC_Vocab;

// Shared by the sources of the firm-up.
namespace firmup_internal {

// Scores at or below this count as impossible.
inline constexpr int32_t kImpossible = -32512;
// Word flags of the hypotheses the firm-up adds.
inline constexpr uint32_t kCompletionFlags = 0xc0000000u;
inline constexpr uint32_t kSilenceFlags = 0xd0000000u;

// The current session's settings, or one with every value 0.
const DecoderSettings& Settings();

bool IsFirm(const sel* s);
bool IsSilence(const sel* s);
// The entry the owner chain of s ends in (s itself without an owner).
sel* Outermost(sel* s);
// The last entry with acoustics of s's path: entries without a baseform
// that are not firm are passed over.
sel* LastAcoustic(sel* s);
// The last word before the trailing silence of s's path (silence words
// that are not firm are passed over); null when the path runs out.
sel* LastWord(sel* s);
// The vocabulary of s, null when gone.
DC_Vocab* VocOf(const sel* s);
// Type bits 0 and 6 together: a text vocabulary whose phrases go on.
bool IsOpenText(const DC_Vocab* v);

// A weight x256 applied to a score, with an arithmetic shift.
int32_t Weigh(int32_t weight, int32_t score);
// 256 * num / den rounded half away from zero (den not 0).
int32_t Fraction256(int64_t num, int64_t den);

// Sets a stack's boundary to a single silent frame at t.
void JumpBoundary(stack* k, int t);

// The boundary of the silence that score_silence matched last: false when
// its cache holds no padded silence.
bool CachedSilenceBoundary(bndy* out);

}  // namespace firmup_internal
