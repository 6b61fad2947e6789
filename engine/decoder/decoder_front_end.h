#pragma once

#include "frontend/decoder_hook.h"
#include "frontend/rank_probabilities.h"

// The decoder's answers to the live front end: time charged to dc_timP
// (none while the decoder start-up has not made it) and the prompt-end
// frame of deco_parms, which result delivery compares with a phrase's end.
class DecoderFrontEndHook final : public DecoderHook {
 public:
  void dc_timechrg(int category, int count, int table) override;
  void SetPromptEndFrame(int frame) override;
  int PromptEndFrame() const override;
};

// The phone labeller's view of the rank tables of the current session's
// loaded acoustic model; a session without loaded tables has none.
class SessionRankTables final : public RankProbabilities {
 public:
  int Ranks() const override;
  float FloorProbability() const override;
  int GetProbList(int* count, const float** probabilities) const override;
};
