#pragma once

// Puts the language models in their callers' places: the cache service of
// the server core (LMC_Dir) and the front door (LM) as the mixtures' sink
// of implicit-enable records.
void InstallLanguageModels();
