#pragma once

#include <cstdint>

struct sel;

// The delivery quality check: firm words are judged by their detailed-match
// score against their energy, one by one and as the burst of words
// delivered since the last firm-up. Noise-like words are held back while
// the phrase grows and become silence words at firm-up; so does a lone
// short word that makes up a whole phrase.

// Flags of a word turned into silence: not spoken, skipped, silence.
inline constexpr uint32_t kRejectedWordFlags = 0xd0000000u;

// check_for_problems results.
inline constexpr int kQualityDeliver = 0;
inline constexpr int kQualityHoldUp = -1;
inline constexpr int kQualitySilenced = -2;

// Phrase flag of a message that completed its phrase.
inline constexpr int32_t kPhraseComplete = 0x20;

// Burst state, part of the delivery state: cleared at each start of
// decoding (ResetQualityBurst).
struct QualityBurst {
  int32_t back_up_deliver = 0;    // words counted in the burst
  int32_t partial_path_flag = 0;  // 1 once a word failed the per-word check
  int32_t hold_time = 0;          // frames of the burst's words
  float prob_block_avg = 0;       // mean detailed-match score, log10 units
  float enrgy_block_avg = 0;      // mean energy
};

extern QualityBurst dc_quality_burst;

// Phrase flags of the last message result delivery sent (0x20 when no
// phrase is open); delivery owns and writes it, the check reads it.
extern int32_t dc_phrase_flags;

void ResetQualityBurst();

// 1 when score (log10 units) lies below the criterion for energy (reject),
// else 0. Stores the criterion and the band (0 when accepted; band 0
// reports 0 also when it rejects). Settings from the current session (no
// session: all criteria 0). The third argument is not read.
int check_sel_quality(float energy, float score, int unused, float* criterion, int* type);

// Judges words[0 .. nfirm-1] (words already judged, noenergy 1, are
// skipped) and the burst. Stores the number of acceptable words in
// *acceptable. Returns kQualityDeliver, kQualityHoldUp (deliver only the
// acceptable words; the burst goes on) or kQualitySilenced (words past the
// acceptable ones now carry kRejectedWordFlags).
int check_for_problems(sel** words, int nfirm, int firmup, int* acceptable);
