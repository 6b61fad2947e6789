// The front end's seams filled as in a program without a decoder: the
// prompt-end frame is kept and no time is charged; no rank tables are
// loaded, so the phone labeller processes no frame. Installed before main.

#include "frontend/decoder_hook.h"
#include "frontend/rank_probabilities.h"

namespace {

class KeepingHook final : public DecoderHook {
 public:
  void dc_timechrg(int, int, int) override {}
  void SetPromptEndFrame(int frame) override { prompt_end_ = frame; }
  int PromptEndFrame() const override { return prompt_end_; }

 private:
  int prompt_end_ = 0;
};

class NoRankTables final : public RankProbabilities {
 public:
  int Ranks() const override { return 0; }
  float FloorProbability() const override { return 0.0f; }
  int GetProbList(int*, const float**) const override { return kNoRankTables; }
};

struct FrontendStandIns {
  KeepingHook hook;
  NoRankTables tables;

  FrontendStandIns() {
    InstallDecoderHook(&hook);
    InstallRankProbabilities(&tables);
  }
};

FrontendStandIns g_frontend_standins;

}  // namespace
