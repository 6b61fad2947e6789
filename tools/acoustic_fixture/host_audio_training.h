#pragma once

#include <string>
#include <vector>

#include "acoustic_fixture/audio_training.h"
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
// The secondary model's quiet Gaussians then come from the written set's
// own sessions (HearAsASession), heard in the front-end state the
// prototypes were trained in; *trained_in (when given) gets that state
// (cepstral means, then the energy reference, as Query_Mnr_Value gives).
bool WriteHostAudioModelSet(const std::string& models_dir, const ModelSetOptions& options,
                            std::string* error = nullptr, std::vector<float>* trained_in = nullptr);

// sentences dictated sentences (seeded, over steady noise of noise_rms)
// heard by a session of the set written in models_dir, one utterance
// each, from the state such a session starts in and with the set's own
// speech detection: the frames its trainer is handed, appended to *heard
// with the class of the segment under each and cluster (frames across a
// boundary, and those the front end dropped as silence, left out). With
// held, the session's means and energy reference are set to it and held
// there throughout instead. False, with *error set when given, when none
// is heard or the front end refuses held.
bool HearAsASession(const std::string& models_dir, const ModelSetOptions& options, int sentences,
                    uint64_t seed, double noise_rms, int32_t cluster, LabelledFeatures* heard,
                    std::string* error = nullptr, const std::vector<float>* held = nullptr);

}  // namespace acoustic_fixture
