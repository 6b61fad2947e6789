#include "adapt/trainer_install.h"

#include "adapt/trainer.h"
#include "frontend/trainer.h"

void InstallTrainer() { InstallTrainerFactory(&adapt::MakeAdaptTrainer); }

void RemoveTrainer() { InstallTrainerFactory(nullptr); }
