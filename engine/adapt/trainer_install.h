#pragma once

// Makes every front end's trainer the speaker-adaptation one; Remove puts
// back the factory it replaced. Trainers made before keep their kind.
void InstallTrainer();
void RemoveTrainer();
