// The front end's seams filled as in a program without a decoder and
// without speaker adaptation: the prompt-end frame is kept and no time is
// charged; no rank tables are loaded, so the phone labeller processes no
// frame; trainers are the inactive base. Installed before main.

#include <memory>

#include "frontend/decoder_hook.h"
#include "frontend/rank_probabilities.h"
#include "frontend/trainer.h"
#include "standins/install_if_empty.h"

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

std::unique_ptr<Trainer> MakeIdleTrainer() { return std::make_unique<Trainer>(); }

struct FrontendStandIns {
  KeepingHook hook;
  NoRankTables tables;

  FrontendStandIns() {
    InstallIfEmpty(InstallDecoderHook, static_cast<DecoderHook*>(&hook));
    InstallIfEmpty(InstallRankProbabilities, static_cast<RankProbabilities*>(&tables));
    if (TrainerFactory held = InstallTrainerFactory(&MakeIdleTrainer); held != nullptr)
      InstallTrainerFactory(held);
  }
};

// Never destroyed: static objects that go after it may still reach the seams.
FrontendStandIns* const g_frontend_standins = new FrontendStandIns();

}  // namespace
