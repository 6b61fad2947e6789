#include "acoustic_fixture/audio_training.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "rlabel_test_fixture.h"

namespace {

using acoustic_fixture::LabelledFeatures;
using acoustic_fixture::TrainedModels;

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Tones with gaps at 11025 Hz, 10 ms frames, their classes per frame.
std::vector<int32_t> ToneFrames(std::vector<int32_t>* segment_classes,
                                acoustic_fixture::Signal* signal) {
  *signal = acoustic_fixture::Synthesize(acoustic_fixture::TonePlan(11025, 3, 2, 5, segment_classes));
  return acoustic_fixture::FrameClasses(*signal, *segment_classes, 110, 256);
}

TEST(AudioTraining, FrameClassesFollowTheSegments) {
  std::vector<int32_t> classes;
  acoustic_fixture::Signal signal;
  const std::vector<int32_t> frames = ToneFrames(&classes, &signal);
  ASSERT_EQ(frames.size(), signal.samples.size() / 110);
  // Gap, tone 0, gap, tone 1, ...: every frame inside one segment has its
  // class, frames across a boundary have -2.
  for (std::size_t f = 0; f < frames.size(); ++f) {
    const int32_t begin = static_cast<int32_t>(f) * 110;
    // A window past the end of the signal ends with it.
    const int32_t last = std::min<int32_t>(begin + 255, static_cast<int32_t>(signal.samples.size()) - 1);
    std::size_t s = 0;
    while (!(begin >= signal.begin[s] && begin < signal.end[s])) ++s;
    const int32_t expected = last < signal.end[s] ? classes[s] : -2;
    EXPECT_EQ(frames[f], expected) << "frame " << f;
  }
  EXPECT_EQ(frames.front(), -1);
}

// Each tone's frames get the label of the prototypes it trained (tone k:
// label k + 1, silence 0) when every L3 prototype is scored.
TEST(AudioTraining, TonesGetTheirPrototypesLabels) {
  std::vector<int32_t> classes;
  acoustic_fixture::Signal signal;
  const std::vector<int32_t> frames = ToneFrames(&classes, &signal);
  const LabelledFeatures features = acoustic_fixture::SyntheticFeatures(frames, 39, 3);
  TrainedModels models;
  ASSERT_TRUE(acoustic_fixture::TrainFromFeatures(features, {}, &models));
  EXPECT_EQ(models.prototypes.dim, 39);
  EXPECT_EQ(models.prototypes.level[2].count, 4 * 4);  // silence and three tones, 4 each
  int right = 0;
  for (int i = 0; i < features.Frames(); ++i) {
    const std::vector<int> ranked = rlabel_test::BruteForceLabels(
        models.prototypes, &features.values[static_cast<std::size_t>(i) * 39], 4);
    right += ranked.at(0) == features.classes[static_cast<std::size_t>(i)] + 1;
  }
  EXPECT_EQ(right, features.Frames());
  // Silence model: one mixture per side of the trained dimension; the
  // detector's class map marks label 0 non-speech.
  EXPECT_EQ(models.speech.means.size(), 4u * 39);
  EXPECT_EQ(models.silence.weights.size(), 4u);
  for (int q = 0; q < models.prototypes.level[2].count; ++q)
    EXPECT_EQ(models.speech_det.classes[static_cast<std::size_t>(q)],
              models.prototypes.l3map[static_cast<std::size_t>(q)] == 0 ? 0 : 1);
}

// Speaker adaptation's secondary model: each label's Gaussian is its class's
// features (mean and variance as measured), a label of no class gets all
// features', so the transform pulls toward what the labels were trained on.
TEST(AudioTraining, TheSecondaryModelIsTheClassesFeatures) {
  std::vector<int32_t> classes;
  acoustic_fixture::Signal signal;
  const std::vector<int32_t> frames = ToneFrames(&classes, &signal);
  const LabelledFeatures features = acoustic_fixture::SyntheticFeatures(frames, 39, 3);
  TrainedModels models;
  ASSERT_TRUE(acoustic_fixture::TrainFromFeatures(features, {}, &models));
  ASSERT_EQ(models.adaptation.size(), static_cast<std::size_t>(models.prototypes.label_words));
  auto mean_of = [&](int wanted, int d) {  // wanted -2: every frame
    double sum = 0;
    int n = 0;
    for (int i = 0; i < features.Frames(); ++i) {
      if (wanted != -2 && features.classes[static_cast<std::size_t>(i)] != wanted) continue;
      sum += features.values[static_cast<std::size_t>(i) * 39 + static_cast<std::size_t>(d)];
      ++n;
    }
    return sum / n;
  };
  for (int label = 0; label < models.prototypes.label_words; ++label) {
    SCOPED_TRACE(label);
    const auto& group = models.adaptation[static_cast<std::size_t>(label)];
    ASSERT_EQ(group.size(), 1u);
    // Plain plan: silence label 0, tone k label k + 1; the others no class.
    const int cls = label <= 3 ? label - 1 : -2;
    for (int d : {0, 7, 38}) EXPECT_NEAR(group[0].mean[static_cast<std::size_t>(d)], mean_of(cls, d), 1e-3);
    EXPECT_GT(group[0].var[0], 0.0);
  }
}

TEST(AudioTraining, FeaturesThatCannotTrainAreRefused) {
  LabelledFeatures none;
  TrainedModels models;
  EXPECT_FALSE(acoustic_fixture::TrainFromFeatures(none, {}, &models));
  // Only silence: nothing to tell it from.
  const LabelledFeatures quiet = acoustic_fixture::SyntheticFeatures(std::vector<int32_t>(50, -1), 39, 1);
  EXPECT_FALSE(acoustic_fixture::TrainFromFeatures(quiet, {}, &models));
  // A tone with fewer frames than its prototypes.
  std::vector<int32_t> few(50, -1);
  few[10] = few[11] = 0;
  EXPECT_FALSE(acoustic_fixture::TrainFromFeatures(acoustic_fixture::SyntheticFeatures(few, 39, 1),
                                                   {}, &models));
}

TEST(AudioTraining, SameSeedSameBytes) {
  fixtures::TempDir a;
  fixtures::TempDir b;
  acoustic_fixture::ModelSetOptions options;
  options.id = "tones";
  ASSERT_TRUE(acoustic_fixture::WriteAudioModelSet(a.path(), options));
  ASSERT_TRUE(acoustic_fixture::WriteAudioModelSet(b.path(), options));
  const acoustic_fixture::ModelSetLayout la = acoustic_fixture::ModelSetPaths(a.path(), options);
  const acoustic_fixture::ModelSetLayout lb = acoustic_fixture::ModelSetPaths(b.path(), options);
  const std::vector<std::pair<std::string, std::string>> files = {
      {la.aid, lb.aid},
      {la.location + "/tones.b0", lb.location + "/tones.b0"},
      {la.location + "/tones.q0", lb.location + "/tones.q0"},
      {a.file(acoustic_fixture::kSilenceModelName), b.file(acoustic_fixture::kSilenceModelName)},
      {a.file(acoustic_fixture::kSpeechDetModelName), b.file(acoustic_fixture::kSpeechDetModelName)},
      {a.file(acoustic_fixture::kSpeechDetClassMapName),
       b.file(acoustic_fixture::kSpeechDetClassMapName)},
  };
  for (const auto& [x, y] : files) {
    const std::string bx = Bytes(x);
    EXPECT_FALSE(bx.empty()) << x;
    EXPECT_EQ(bx, Bytes(y)) << x;
  }
  // Another seed trains other prototypes.
  fixtures::TempDir c;
  options.set.seed = 2;
  ASSERT_TRUE(acoustic_fixture::WriteAudioModelSet(c.path(), options));
  EXPECT_NE(Bytes(c.file(acoustic_fixture::kSilenceModelName)),
            Bytes(a.file(acoustic_fixture::kSilenceModelName)));
  EXPECT_NE(Bytes(la.aid).find("SigPro_SilDet_Model"), std::string::npos);
}

}  // namespace
