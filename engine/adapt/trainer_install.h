#pragma once

// Makes every front end's trainer the speaker-adaptation one; Remove puts
// the idle stand-in back. Trainers made before keep their kind.
void InstallTrainer();
void RemoveTrainer();
