#pragma once

#include <cstdint>
#include <vector>

#include "acoustic_fixture/audio_training.h"
#include "acoustic_fixture/signal_synth.h"

class SigPro_Host;

// The audio mode's feature source: synthetic audio through the live front
// end. Library acoustic_fixture_host (it links the front end).
namespace acoustic_fixture {

// Runs signal through host, which must be initialised (a user tree and a
// model set behind its session) and not labeling: silence detection off so
// that every frame is labelled, save mode 2 so that Get_Ceps yields the
// normalised feature vectors, blocks of at most 400 frames, the rows and
// vectors collected after every block and after the closing flush. Vector
// j from 2 on is frame j - 2 (the first is stored three times); it gets
// that frame's class from frame_classes (FrameClasses with the host's
// frame shift and window), and frames of class -2 are left out. False when
// the front end refuses a step or yields no vector.
bool FeaturesThroughHost(SigPro_Host& host, const Signal& signal,
                         const std::vector<int32_t>& frame_classes, LabelledFeatures* out);

}  // namespace acoustic_fixture
