#pragma once

#include <string>

#include "acoustic_fixture/model_set.h"

// The generator's audio mode through the live front end. Library
// acoustic_fixture_host.
namespace acoustic_fixture {

// Two passes over the training audio (TrainingAudio): the stand-in
// features train a first model set, enough for the front end to start
// (in a scratch directory); then the front end, initialised over it, turns
// the audio into normalised feature vectors (FeaturesThroughHost), which
// train the prototypes, silence model and speech detector's files written
// into models_dir as WriteTrainedModelSet does. The same options give the
// same bytes. False when a step fails; *error (when given) then names it.
bool WriteHostAudioModelSet(const std::string& models_dir, const ModelSetOptions& options,
                            std::string* error = nullptr);

}  // namespace acoustic_fixture
