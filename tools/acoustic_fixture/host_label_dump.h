#pragma once

#include <string>

#include "acoustic_fixture/model_set.h"

// What the live front end makes of WAVE files over an audio-trained model
// set: per frame the class whose label ranks first (X silence, a to d the
// tones, ? a label of no class) and [n] for a run of n silent frames; one
// line per file, the files in one session, as a recognizer hears them.
// Library acoustic_fixture_host.
namespace acoustic_fixture {

// The lines, or an empty string with *error set.
std::string TopLabelLines(const std::string& models_dir, const ModelSetOptions& options,
                          const std::vector<std::string>& wavs, std::string* error);

}  // namespace acoustic_fixture
