/*
 * Swaps the trainer factory for MakeAdaptTrainer and keeps the replaced one for putting back; the
 * flag stops a second install from overwriting it.
 */
#include "adapt/trainer_install.h"

#include "adapt/trainer.h"
#include "frontend/trainer.h"

namespace {
TrainerFactory g_replaced_trainer = nullptr;
bool g_trainer_installed = false;
}  // namespace

void InstallTrainer() {
  if (g_trainer_installed) return;
  g_trainer_installed = true;
  g_replaced_trainer = InstallTrainerFactory(&adapt::MakeAdaptTrainer);
}

void RemoveTrainer() {
  if (!g_trainer_installed) return;
  g_trainer_installed = false;
  InstallTrainerFactory(g_replaced_trainer);
}
