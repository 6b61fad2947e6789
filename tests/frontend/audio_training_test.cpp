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

// With joins, a frame across two phones said one after the other takes
// the class of the phone under its window's centre; a frame across a gap
// and a phone still has none.
TEST(AudioTraining, JoinsBetweenPhonesTakeTheCentresClass) {
  std::vector<int32_t> classes;
  const acoustic_fixture::Signal signal =
      acoustic_fixture::Synthesize(acoustic_fixture::TonePairPlan(11025, 3, 5, &classes));
  // Gap, tone a, tone b for every ordered pair of different tones, and a gap.
  ASSERT_EQ(classes.size(), 3u * 6 + 1);
  const std::vector<int32_t> plain = acoustic_fixture::FrameClasses(signal, classes, 110, 256);
  const std::vector<int32_t> joined = acoustic_fixture::FrameClasses(signal, classes, 110, 256, true);
  ASSERT_EQ(plain.size(), joined.size());
  int joins = 0;
  for (std::size_t f = 0; f < plain.size(); ++f) {
    if (plain[f] != -2) {
      EXPECT_EQ(joined[f], plain[f]) << "frame " << f;
      continue;
    }
    const int32_t begin = static_cast<int32_t>(f) * 110;
    std::size_t a = 0;
    while (!(begin >= signal.begin[a] && begin < signal.end[a])) ++a;
    const bool phones = classes[a] >= 0 && a + 1 < classes.size() && classes[a + 1] >= 0;
    if (!phones) {
      EXPECT_EQ(joined[f], -2) << "frame " << f;
      continue;
    }
    ++joins;
    EXPECT_EQ(joined[f], begin + 128 < signal.end[a] ? classes[a] : classes[a + 1]) << "frame " << f;
  }
  EXPECT_GE(joins, 6);
}

// Frames heard over noise train a second cluster shaped as the first: the
// same hierarchy and labels, prototype for prototype, so that the labeler
// can switch between them; the quiet cluster's rows keep to its own band
// prototypes, and each label's adaptation Gaussians are its class's in
// both.
TEST(AudioTraining, NoisyFramesTrainATwinCluster) {
  std::vector<int32_t> classes;
  acoustic_fixture::Signal signal;
  const std::vector<int32_t> frames = ToneFrames(&classes, &signal);
  const LabelledFeatures quiet = acoustic_fixture::SyntheticFeatures(frames, 39, 3);
  // The same classes heard elsewhere: every value shifted.
  LabelledFeatures both = quiet;
  const LabelledFeatures noisy = acoustic_fixture::SyntheticFeatures(frames, 39, 4);
  both.values.insert(both.values.end(), noisy.values.begin(), noisy.values.end());
  both.classes.insert(both.classes.end(), noisy.classes.begin(), noisy.classes.end());
  both.clusters.assign(quiet.classes.size(), 0);
  both.clusters.resize(both.classes.size(), 1);
  TrainedModels models;
  ASSERT_TRUE(acoustic_fixture::TrainFromFeatures(both, {}, &models));
  ASSERT_EQ(models.clusters.size(), 2u);
  const auto& c0 = models.clusters[0];
  const auto& c1 = models.clusters[1];
  EXPECT_EQ(c0.band_prots, 16);
  EXPECT_EQ(c1.band_prots, 16);
  EXPECT_EQ(c0.l3map, c1.l3map);
  EXPECT_EQ(c0.counts1, c1.counts1);
  EXPECT_EQ(c0.counts2, c1.counts2);
  for (int level = 0; level < 3; ++level) EXPECT_EQ(c0.level[level].count, c1.level[level].count);
  EXPECT_EQ(c0.bm, c1.bm);
  // The twin's L2 prototypes keep no group of the quiet geometry: all alike.
  const auto& l2 = c1.level[1];
  for (int32_t q = 1; q < l2.count; ++q)
    EXPECT_TRUE(std::equal(l2.index.begin(), l2.index.begin() + c1.bands,
                           l2.index.begin() + static_cast<std::ptrdiff_t>(q) * c1.bands))
        << "L2 prototype " << q;
  for (uint8_t j : c0.level[2].index) EXPECT_LT(j, 8);
  // Each cluster labels its own room's frames.
  const struct {
    const LabelledFeatures& frames;
    const acoustic_fixture::PrototypeSet& set;
  } rooms[] = {{quiet, c0}, {noisy, c1}};
  for (const auto& room : rooms) {
    int right = 0;
    for (int i = 0; i < room.frames.Frames(); ++i)
      right += rlabel_test::BruteForceLabels(room.set, &room.frames.values[static_cast<std::size_t>(i) * 39], 4)
                   .at(0) == room.frames.classes[static_cast<std::size_t>(i)] + 1;
    EXPECT_EQ(right, room.frames.Frames());
  }
  // Tone 0 (label 1): the quiet class's Gaussian, then the noisy one's.
  const auto& group = models.adaptation[1];
  ASSERT_EQ(group.size(), 2u);
  EXPECT_NE(group[0].mean, group[1].mean);
  // A class heard only in the quiet room cannot train its twin.
  LabelledFeatures missing = both;
  for (std::size_t i = quiet.classes.size(); i < missing.classes.size(); ++i)
    if (missing.classes[i] == 2) missing.classes[i] = -2;
  EXPECT_FALSE(acoustic_fixture::TrainFromFeatures(missing, {}, &models));
  // Cluster of every frame or of none.
  LabelledFeatures short_list = both;
  short_list.clusters.pop_back();
  EXPECT_FALSE(acoustic_fixture::TrainFromFeatures(short_list, {}, &models));
}

// Louder rooms train a third cluster beside the noisy one, some of them
// given to both (marked as repeats). The quiet and noisy clusters come out
// as they were trained without it, and the silence model hears a repeated
// frame once; the third cluster's rows use the quiet room's band
// prototypes and its own, and each label's adaptation Gaussians are its
// class's in all three.
TEST(AudioTraining, LoudRoomsTrainAThirdClusterLeavingTheOthersAsTheyWere) {
  std::vector<int32_t> classes;
  acoustic_fixture::Signal signal;
  const std::vector<int32_t> frames = ToneFrames(&classes, &signal);
  const LabelledFeatures quiet = acoustic_fixture::SyntheticFeatures(frames, 39, 3);
  const LabelledFeatures noisy = acoustic_fixture::SyntheticFeatures(frames, 39, 4);
  const LabelledFeatures louder = acoustic_fixture::SyntheticFeatures(frames, 39, 5);
  auto add = [](LabelledFeatures* to, const LabelledFeatures& from, int32_t cluster,
                uint8_t repeat) {
    to->dim = from.dim;
    to->values.insert(to->values.end(), from.values.begin(), from.values.end());
    to->classes.insert(to->classes.end(), from.classes.begin(), from.classes.end());
    to->clusters.insert(to->clusters.end(), from.classes.size(), cluster);
    to->repeats.insert(to->repeats.end(), from.classes.size(), repeat);
  };
  LabelledFeatures two;
  add(&two, quiet, 0, 0);
  add(&two, noisy, 1, 0);
  LabelledFeatures repeated = two;
  add(&repeated, noisy, 2, 1);
  LabelledFeatures three = repeated;
  add(&three, louder, 2, 0);
  TrainedModels before, only_repeats, after;
  ASSERT_TRUE(acoustic_fixture::TrainFromFeatures(two, {}, &before));
  ASSERT_TRUE(acoustic_fixture::TrainFromFeatures(repeated, {}, &only_repeats));
  ASSERT_TRUE(acoustic_fixture::TrainFromFeatures(three, {}, &after));
  ASSERT_EQ(before.clusters.size(), 2u);
  ASSERT_EQ(after.clusters.size(), 3u);
  EXPECT_EQ(only_repeats.silence.means, before.silence.means);
  EXPECT_EQ(only_repeats.silence.weights, before.silence.weights);
  EXPECT_EQ(only_repeats.speech.means, before.speech.means);
  EXPECT_NE(after.silence.means, before.silence.means);
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const auto& was = before.clusters[k];
    const auto& now = after.clusters[k];
    EXPECT_EQ(was.band_prots, 16);
    EXPECT_EQ(now.band_prots, 24);
    for (int level = 0; level < 3; ++level) {
      EXPECT_EQ(now.level[level].index, was.level[level].index) << level;
      EXPECT_EQ(now.level[level].priors, was.level[level].priors) << level;
    }
    EXPECT_EQ(now.l3map, was.l3map);
    // The band prototypes both may use, the same.
    for (int d = 0; d < 39; ++d)
      for (int j = 0; j < 16; ++j)
        ASSERT_EQ(now.bm[static_cast<std::size_t>(d * 24 + j)],
                  was.bm[static_cast<std::size_t>(d * 16 + j)])
            << d << " " << j;
  }
  const auto& loud = after.clusters[2];
  EXPECT_EQ(loud.l3map, after.clusters[0].l3map);
  int own = 0;
  for (int level = 0; level < 3; ++level)
    for (uint8_t j : loud.level[level].index) {
      EXPECT_TRUE(j < 8 || j >= 16) << int{j};
      own += j >= 16;
    }
  EXPECT_GT(own, 0);
  int right = 0;
  for (int i = 0; i < louder.Frames(); ++i)
    right += rlabel_test::BruteForceLabels(loud, &louder.values[static_cast<std::size_t>(i) * 39], 4)
                 .at(0) == louder.classes[static_cast<std::size_t>(i)] + 1;
  EXPECT_EQ(right, louder.Frames());
  EXPECT_EQ(after.adaptation[1].size(), 3u);
  // A repeat mark for every frame or for none.
  LabelledFeatures short_marks = three;
  short_marks.repeats.pop_back();
  EXPECT_FALSE(acoustic_fixture::TrainFromFeatures(short_marks, {}, &after));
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
