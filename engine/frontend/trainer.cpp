#include "frontend/trainer.h"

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

std::unique_ptr<Trainer> MakeIdleTrainer() { return std::make_unique<Trainer>(); }

TrainerFactory g_factory = &MakeIdleTrainer;

}  // namespace

void InstallTrainerFactory(TrainerFactory factory) {
  g_factory = factory != nullptr ? factory : &MakeIdleTrainer;
}

std::unique_ptr<Trainer> MakeTrainer() { return g_factory(); }
