/*
 * Supplies the inactive trainer, whose operations do nothing and whose state calls answer that
 * there is nothing to save or restore, and holds the factory for the real kind.
 * InstallTrainerFactory fills the seam that MakeTrainer calls through, so it has to run first.
 */
#include "frontend/trainer.h"

#include "foundation/seam.h"

int Trainer::initialize(const char*, const char*, int, const char*, const char*, const char*,
                        const char*, int, RLabel3*) {
  return 0;
}
int Trainer::initialize(int, RLabel3*) { return 0; }
void Trainer::saveFileNamesForMllr(const char*, const char*, int, const char*, const char*,
                                   const char*, const char*) {}
void Trainer::saveFeatureVector(float*, float*) {}
void Trainer::applyMllr(float*) {}
void Trainer::skipSilence() {}
void Trainer::newUtterance() {}
void Trainer::release() {}
void Trainer::save(sel*) {}
void Trainer::save_vit(vitdec::ViteCore*) {}
void Trainer::reject() {}
void Trainer::viterbi() {}
int Trainer::saveState(int32_t*, const uint8_t**) { return kNoState; }
int Trainer::restoreState(int32_t, const uint8_t*) { return kStateRefused; }
void Trainer::FlushCounts() {}
int Trainer::queryRequiredSpace() { return 0; }

namespace {

// The seam is given the address of this variable, not the function itself, so it must live as long
// as the program.
TrainerFactory g_trainer_factory = nullptr;
constinit Seam<TrainerFactory> g_trainer_factory_seam("speaker-adaptation trainer (TrainerFactory)");
const SeamEntry g_trainer_factory_entry(g_trainer_factory_seam);

}  // namespace

TrainerFactory InstallTrainerFactory(TrainerFactory factory) {
  const TrainerFactory previous = g_trainer_factory;
  g_trainer_factory = factory;
  g_trainer_factory_seam.Install(factory != nullptr ? &g_trainer_factory : nullptr);
  return previous;
}

// Get() yields the factory, and the second pair of parentheses calls it.
std::unique_ptr<Trainer> MakeTrainer() { return g_trainer_factory_seam.Get()(); }
