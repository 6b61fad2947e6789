#pragma once

#include <cstdint>

#include "decoder/dc_iter.h"
#include "decoder/dc_times.h"

class BsfTrans;
class DecoderSettings;
struct pathx;
struct sel;

// Shared by the sources of the search step.
namespace dc_iter_detail {

// Scores at or below this count as impossible.
inline constexpr int kImpossible = -32512;
// DC-same-sil-prob's "not used" value (-10 x256).
inline constexpr int kNoSameSilProb = -2560;
// Liaison class bits of the word flags, and the flag of a word that may
// take a liaison from the word before.
inline constexpr uint32_t kLiaisonShift = 24;
inline constexpr uint32_t kLiaisonMask = 0x7;
inline constexpr uint32_t kTakesLiaison = 0x08000000u;
// silflag bit the text models set on paths they want in the second pass.
inline constexpr int16_t kSecondPass = 0x10;

// A weight x256 applied to a score, with an arithmetic shift.
inline int32_t Weigh(int32_t weight, int32_t score) {
  return static_cast<int32_t>((int64_t{weight} * score + 128) >> 8);
}

// Makes category current in the decoder's timing tables, if any.
void Charge(charge_timings category);

const char* PhaseName(int phase);
const char* CodeName(int code);

// The phases; each returns a code of dc_iter.h.
int InitPhase(pathx* px);
int FmPhase(pathx* px, BsfTrans* trans);
int DmPhase(pathx* px);
int HsPhase(pathx* px);
// The grammar decoder's phase: frames to the Viterbi host, its results to
// the client.
int VitPhase(pathx* px);
// Starts the grammar decoder's utterance (the INIT phase in graph mode).
void VitStart();

// The liaison class of the path ending at s: that of its last word that is
// not a silence word.
int LiaisonClass(const sel* s);

}  // namespace dc_iter_detail
