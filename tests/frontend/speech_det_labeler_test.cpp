#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acoustic_fixture/speech_det_files.h"
#include "fixtures/temp_dir.h"
#include "frontend/rlabel.h"
#include "frontend/rlabel_speech_sink.h"
#include "frontend/sil_det3.h"
#include "frontend/speech_det.h"
#include "rlabel_test_fixture.h"

namespace {

using rlabel_test::RLabelTest;

// The labeler and the detector loaded from the generator's files of one
// model description, wired as the front end wires them.
TEST_F(RLabelTest, SpeechDetectorTakesTheLabelersEvidence) {
  const acoustic_fixture::PrototypeSet set = rlabel_test::SmallSet();
  ASSERT_TRUE(acoustic_fixture::WriteCombinedFiles(At("set"), set));
  ASSERT_TRUE(acoustic_fixture::WriteSpeechDetFiles(dir_.path(), acoustic_fixture::DefaultSpeechDet(set)));
  auto model = Model({{"Files", SpeechDet::kModelsTag, acoustic_fixture::kSpeechDetModelName},
                      {"Files", SpeechDet::kClassMapTag, acoustic_fixture::kSpeechDetClassMapName},
                      {"Parameters", "RLabel_Ranks_Per_Frame", "4"}},
                     set.level[2].count);
  RLabel3 labeler;
  ASSERT_EQ(labeler.init(dir_.path().c_str(), "set", -1, "0", 4, model.get(), 1), 0) << Dump();
  labeler.twistKnob(1);

  SpeechDet det;
  ASSERT_EQ(det.init_speechDetection(model.get(), labeler), 0) << Dump();
  EXPECT_EQ(det.numClasses(), 2);
  labeler.access2SpeechDet(det.sink());
  SilDet3 sil;
  ASSERT_EQ(det.init_Storage(16, 16, &sil), 0);

  const std::vector<float> frames = acoustic_fixture::SampleFrames(set, 16, 3);
  const int16_t* out[4];
  // Not active yet: the labeler hands nothing over.
  ASSERT_EQ(labeler.compute(frames.data(), out), 0);
  EXPECT_EQ(det.findSpeech(nullptr, nullptr), nullptr);

  det.active = 1;
  det.initialize_cell(1);
  int decided = 0;
  for (int call = 0; call < 4; ++call) {
    ASSERT_EQ(labeler.compute(frames.data() + static_cast<std::size_t>(call) * 4 * set.dim, out), 0);
    // The front end asks after every frame; one of the four answers.
    for (int f = 0; f < 4; ++f) decided += det.findSpeech(nullptr, nullptr) != nullptr;
    // Every frame's counts add up to its candidates: ln shares sum below 0.
    for (int t = 0; t < 4; ++t) {
      const float* r = det.classRecord(t);
      EXPECT_LT(r[0], 0.0f);
      EXPECT_LT(r[3], 0.0f);
    }
  }
  EXPECT_EQ(decided, 4);
  EXPECT_EQ(det.frameNum, 16);
}

}  // namespace
