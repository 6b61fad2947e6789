// The live front end end to end: audio files through Start_Labeling,
// Load_PCM in blocks, Get_Labels and Stop_Labeling over the model set the
// generator trained from the front end's own features of tones with gaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/audio_training.h"
#include "acoustic_fixture/host_audio_training.h"
#include "acoustic_fixture/host_label_dump.h"
#include "acoustic_fixture/rng.h"
#include "acoustic_fixture/sentence_audio.h"
#include "acoustic_fixture/signal_synth.h"
#include "acoustic_fixture/wav_writer.h"
#include "e2e/said_sentences.h"
#include "fixtures/temp_dir.h"
#include "frontend/le_bytes.h"
#include "frontend/rlabel.h"
#include "frontend/sig_pro_host.h"
#include "host_test_fixture.h"

namespace {

using acoustic_fixture::Signal;

// What Get_Labels handed out over an utterance.
struct Rows {
  int width = 0;
  std::vector<int16_t> labels;
  std::vector<int16_t> modes;
  std::vector<uint32_t> energies;

  int Count() const { return static_cast<int>(modes.size()); }
  const int16_t* Row(int i) const { return labels.data() + static_cast<std::size_t>(i) * width; }
  bool Silent(int i) const { return Row(i)[0] == -1; }
  // Per output frame: the row that holds it, or -1 for a silent frame.
  std::vector<int> Frames() const {
    std::vector<int> out;
    for (int i = 0; i < Count(); ++i) {
      if (Silent(i))
        out.insert(out.end(), static_cast<std::size_t>(Row(i)[1]), -1);
      else
        out.push_back(i);
    }
    return out;
  }
  // Per output frame: its W labels (all -1 for a silent frame), mode and
  // energy; the same whichever way silence runs were split between calls.
  std::vector<int64_t> FrameView() const {
    std::vector<int64_t> out;
    for (int i = 0; i < Count(); ++i) {
      const int frames = Silent(i) ? Row(i)[1] : 1;
      for (int f = 0; f < frames; ++f) {
        for (int w = 0; w < width; ++w) out.push_back(Silent(i) ? -1 : Row(i)[w]);
        out.push_back(modes[static_cast<std::size_t>(i)]);
        out.push_back(energies[static_cast<std::size_t>(i)]);
      }
    }
    return out;
  }
  bool operator==(const Rows&) const = default;
};

void Drain(SigPro_Host& host, Rows* rows) {
  int16_t* labels = nullptr;
  int16_t* modes = nullptr;
  uint32_t* energies = nullptr;
  const int n = host.Get_Labels(&labels, &modes, &energies);
  if (n <= 0) return;
  rows->labels.insert(rows->labels.end(), labels,
                      labels + static_cast<std::size_t>(n) * rows->width);
  rows->modes.insert(rows->modes.end(), modes, modes + n);
  rows->energies.insert(rows->energies.end(), energies, energies + n);
}

// One utterance of pcm in blocks of block_samples samples.
Rows Utterance(SigPro_Host& host, const std::vector<int16_t>& pcm, std::size_t block_samples) {
  Rows rows;
  rows.width = host.labels_per_row;
  EXPECT_EQ(host.Start_Labeling(0), 0);
  int seen = 0;
  int start = 0;
  for (std::size_t at = 0; at < pcm.size(); at += block_samples) {
    const std::size_t n = std::min(block_samples, pcm.size() - at);
    EXPECT_EQ(host.Load_PCM(reinterpret_cast<const char*>(pcm.data() + at),
                            static_cast<int>(n * sizeof(int16_t)), &seen, 0, &start, 1, 0),
              0)
        << "block at sample " << at;
    Drain(host, &rows);
  }
  EXPECT_EQ(host.Stop_Labeling(0), 0);
  Drain(host, &rows);
  return rows;
}

// Every row is a silence run of at least one frame or W labels of the
// model: distinct ranked labels, then (a model of fewer labels than W)
// the last of them repeated.
void ExpectWellFormed(const Rows& rows, int labels) {
  for (int i = 0; i < rows.Count(); ++i) {
    const int16_t* row = rows.Row(i);
    if (rows.Silent(i)) {
      EXPECT_GE(row[1], 1) << "row " << i;
      continue;
    }
    std::vector<bool> seen(static_cast<std::size_t>(labels), false);
    bool padding = false;
    for (int w = 0; w < rows.width; ++w) {
      ASSERT_GE(row[w], 0) << "row " << i << " rank " << w;
      ASSERT_LT(row[w], labels) << "row " << i << " rank " << w;
      const bool repeat = seen[static_cast<std::size_t>(row[w])];
      if (padding || repeat) {
        ASSERT_EQ(row[w], row[w - 1]) << "row " << i << " rank " << w;
        padding = true;
      }
      seen[static_cast<std::size_t>(row[w])] = true;
    }
  }
}

constexpr int kTones = acoustic_fixture::kAudioTones;

class RoadTest : public host_test::HostTest {
 protected:
  static void SetUpTestSuite() {
    trained_ = new fixtures::TempDir;
    std::string error;
    trained_in_ = new std::vector<float>;
    trained_ok_ =
        acoustic_fixture::WriteHostAudioModelSet(trained_->path(), {}, &error, trained_in_);
    train_error_ = error;
    // Sentences the set never heard, as a session's trainer is handed them
    // in the front-end state the prototypes were trained in.
    heard_ = new acoustic_fixture::LabelledFeatures;
    if (trained_ok_)
      heard_ok_ = acoustic_fixture::HearAsASession(trained_->path(), {}, kFitSentences, 0x112, 0.0,
                                                   0, heard_, &heard_error_, trained_in_);
  }
  static void TearDownTestSuite() {
    delete trained_;
    trained_ = nullptr;
    delete heard_;
    heard_ = nullptr;
    delete trained_in_;
    trained_in_ = nullptr;
  }

  void SetUp() override {
    HostTest::SetUp();
    ASSERT_TRUE(trained_ok_) << "the generator's audio mode failed: " << train_error_;
    std::error_code ec;
    std::filesystem::copy(trained_->path(), models_dir(),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing,
                          ec);
    ASSERT_FALSE(ec) << ec.message();
  }

  int Rate() const { return acoustic_fixture::AudioRate(model_); }

  // Tones of the training classes, each between gaps long enough for the
  // block detector to end the speech before them: a gap, then tone k and
  // a gap for each class k. classes_ gets the segments' classes.
  Signal ToneAudio(uint64_t seed) {
    acoustic_fixture::SignalPlan plan =
        acoustic_fixture::TonePlan(Rate(), kTones, 1, seed, &classes_);
    for (acoustic_fixture::Segment& s : plan.segments)
      s.samples = Rate() * (s.kind == acoustic_fixture::Segment::kGap ? 7 : 5) / 10;
    return acoustic_fixture::Synthesize(plan);
  }

  // The class of each input frame (-2 across a boundary).
  std::vector<int32_t> FrameClasses(const Signal& signal) {
    int window = 0;
    host_->Query_window_size(&window);
    return acoustic_fixture::FrameClasses(signal, classes_, host_->samples_per_frame, window);
  }

  // Label ids of the trained model lie below its label words.
  static int Labels() { return acoustic_fixture::AudioTrainingOptions{}.label_words; }

  static constexpr int kFitSentences = 24;

  std::vector<int32_t> classes_;
  static fixtures::TempDir* trained_;
  static bool trained_ok_;
  static std::string train_error_;
  static std::vector<float>* trained_in_;
  static acoustic_fixture::LabelledFeatures* heard_;
  static bool heard_ok_;
  static std::string heard_error_;
};

fixtures::TempDir* RoadTest::trained_ = nullptr;
bool RoadTest::trained_ok_ = false;
std::string RoadTest::train_error_;
std::vector<float>* RoadTest::trained_in_ = nullptr;
acoustic_fixture::LabelledFeatures* RoadTest::heard_ = nullptr;
bool RoadTest::heard_ok_ = false;
std::string RoadTest::heard_error_;

// The secondary model's groups as written: per group the rows of its
// Gaussians, [constant, mean / var, -1 / (2 var)].
std::vector<std::vector<std::vector<float>>> SecondaryRows(const std::string& bytes, int d) {
  std::vector<std::vector<std::vector<float>>> out;
  auto i32 = [&](std::size_t at) {
    return static_cast<int32_t>(
        le_bytes::LoadLe32(reinterpret_cast<const unsigned char*>(&bytes[at])));
  };
  if (bytes.size() < 4) return out;
  const int32_t K = i32(0);
  const std::size_t rows_at = 4 * (static_cast<std::size_t>(K) + 1);
  const std::size_t row = static_cast<std::size_t>(2 * d + 1);
  if (K < 1 || bytes.size() < rows_at) return out;
  for (int32_t g = 0; g + 1 < K; ++g) {
    std::vector<std::vector<float>> group;
    for (int32_t r = i32(4 + 4 * g); r < i32(8 + 4 * g); ++r) {
      const std::size_t at = rows_at + static_cast<std::size_t>(r) * row * 4;
      if (at + row * 4 > bytes.size()) return {};
      std::vector<float> v(row);
      for (std::size_t k = 0; k < row; ++k)
        v[k] = std::bit_cast<float>(
            le_bytes::LoadLe32(reinterpret_cast<const unsigned char*>(&bytes[at + 4 * k])));
      group.push_back(std::move(v));
    }
    out.push_back(std::move(group));
  }
  return out;
}

// Speaker adaptation scores the frames a session's trainer is handed with
// the secondary model, so that model must describe them as they are in the
// front-end state the prototypes were trained in (what the transform is to
// bring a drifted session back to): on sentences the set never heard,
// heard in that state, every class's frames sit within 1 deviation of its
// label's Gaussian of the room's cluster in every dimension, and score
// within 5 nats a frame of what frames drawn from that Gaussian score; in
// the quiet room and under a noisy and a loud room's noise alike. A model of the
// training tones, heard with speech detection off, sat 4.5 deviations off
// in energy and 79 nats below; noisy Gaussians left to the tones sat 1.5
// deviations off and 15 nats below.
TEST_F(RoadTest, SecondaryModelDescribesTheFramesASessionsTrainerIsHanded) {
  ASSERT_TRUE(heard_ok_) << heard_error_;
  const int d = heard_->dim;
  const auto groups = SecondaryRows(
      fixtures::ReadFile(acoustic_fixture::ModelSetPaths(trained_->path(), {}).location + "/" +
                         acoustic_fixture::kSecondaryModelName),
      d);
  ASSERT_FALSE(groups.empty());
  const acoustic_fixture::LabelPlan plan = acoustic_fixture::AudioLabelPlan({});
  struct Room {
    double noise_rms;
    std::size_t cluster;
  };
  for (const Room room : {Room{0.0, 0}, Room{200.0, 1}, Room{440.0, 2}}) {
    SCOPED_TRACE(testing::Message() << "noise " << room.noise_rms);
    acoustic_fixture::LabelledFeatures noisy;
    if (room.noise_rms > 0) {
      std::string error;
      ASSERT_TRUE(acoustic_fixture::HearAsASession(trained_->path(), {}, kFitSentences, 0x113,
                                                   room.noise_rms, static_cast<int32_t>(room.cluster),
                                                   &noisy, &error, trained_in_))
          << error;
      ASSERT_EQ(noisy.dim, d);
    }
    const acoustic_fixture::LabelledFeatures& heard = room.noise_rms > 0 ? noisy : *heard_;
    std::map<int32_t, std::vector<const float*>> by_class;
    for (int i = 0; i < heard.Frames(); ++i)
      by_class[heard.classes[static_cast<std::size_t>(i)]].push_back(
          &heard.values[static_cast<std::size_t>(i) * d]);
    ASSERT_EQ(by_class.size(), static_cast<std::size_t>(kTones + 1));
    for (const auto& [c, frames] : by_class) {
      SCOPED_TRACE(testing::Message() << "class " << c << ", " << frames.size() << " frames");
      const std::vector<int32_t> labels = acoustic_fixture::ClassLabels(plan, c);
      ASSERT_FALSE(labels.empty());
      ASSERT_LT(static_cast<std::size_t>(labels.front()), groups.size());
      const auto& own = groups[static_cast<std::size_t>(labels.front())];
      ASSERT_LT(room.cluster, own.size());
      const std::vector<float>& g = own[room.cluster];
      double expected = g[0];
      double scored = 0;
      for (const float* x : frames)
        for (int k = 0; k < d; ++k) scored += x[k] * (g[1 + k] + g[1 + d + k] * x[k]);
      scored = scored / static_cast<double>(frames.size()) + g[0];
      for (int k = 0; k < d; ++k) {
        const double var = -0.5 / g[1 + d + k];
        const double mean = g[1 + k] * var;
        double sum = 0;
        for (const float* x : frames) sum += x[k];
        const double off = (sum / static_cast<double>(frames.size()) - mean) / std::sqrt(var);
        EXPECT_LT(std::abs(off), 1.0) << "dimension " << k;
        // E[row . (1, x, x^2)] for x drawn from the Gaussian itself.
        expected += g[1 + k] * mean + g[1 + d + k] * (var + mean * mean);
      }
      EXPECT_GT(scored, expected - 5.0);
    }
  }
}

// Held in the state the prototypes were trained in, a session hears a
// sentence's energy the same after others as on its own, and its
// cepstra nearer than a running session does: the sentences before move
// neither its means nor its energy reference (what still differs is the
// analysis' own history). A state of the wrong length is refused.
TEST_F(RoadTest, SessionHeldInTheTrainingStateHearsEachSentenceAlike) {
  ASSERT_TRUE(trained_ok_) << train_error_;
  ASSERT_GE(trained_in_->size(), 2u);
  constexpr uint64_t kSeed = 0x5eed;
  constexpr int kBefore = 3;
  // The features' energy follows the cepstral means.
  const int e_at = static_cast<int>(trained_in_->size()) - 1;
  struct Offsets {
    double energy = 0;  // largest difference a frame
    double c1 = 0;      // of the first cepstral dimension's mean
  };
  auto offsets = [&](const std::vector<float>* held) {
    std::string error;
    acoustic_fixture::LabelledFeatures after;
    acoustic_fixture::LabelledFeatures alone;
    EXPECT_TRUE(acoustic_fixture::HearAsASession(trained_->path(), {}, kBefore + 1, kSeed, 0.0, 0,
                                                 &after, &error, held))
        << error;
    EXPECT_TRUE(acoustic_fixture::HearAsASession(trained_->path(), {}, 1, kSeed + kBefore, 0.0, 0,
                                                 &alone, &error, held))
        << error;
    Offsets out;
    const int d = alone.dim;
    const int n = alone.Frames();
    EXPECT_GT(n, 0);
    EXPECT_GT(after.Frames(), n);
    if (n <= 0 || after.Frames() <= n || d <= e_at) return out;
    EXPECT_TRUE(std::equal(alone.classes.begin(), alone.classes.end(), after.classes.end() - n));
    const float* tail = after.values.data() + after.values.size() - alone.values.size();
    double c1 = 0;
    for (int f = 0; f < n; ++f) {
      const std::size_t at = static_cast<std::size_t>(f) * static_cast<std::size_t>(d);
      out.energy =
          std::max(out.energy, std::abs(double{tail[at + e_at]} - alone.values[at + e_at]));
      c1 += double{tail[at]} - alone.values[at];
    }
    out.c1 = std::abs(c1 / n);
    return out;
  };
  const Offsets held = offsets(trained_in_);
  const Offsets running = offsets(nullptr);
  EXPECT_EQ(held.energy, 0.0);
  EXPECT_GT(running.energy, 0.0);
  EXPECT_LT(held.c1, running.c1 * 0.75);

  std::vector<float> short_state(trained_in_->begin(), trained_in_->end() - 1);
  acoustic_fixture::LabelledFeatures none;
  std::string error;
  EXPECT_FALSE(acoustic_fixture::HearAsASession(trained_->path(), {}, 1, kSeed, 0.0, 0, &none,
                                                &error, &short_state));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(none.Frames(), 0);
}

TEST_F(RoadTest, ToneGapsGiveSilenceRunsBetweenLabelRows) {
  const Signal signal = ToneAudio(11);
  // Through a WAVE file and back.
  fixtures::TempDir dir;
  ASSERT_TRUE(acoustic_fixture::WriteWav(dir.file("tones.wav"), signal.samples, signal.rate));
  std::vector<int16_t> pcm;
  int32_t rate = 0;
  ASSERT_TRUE(acoustic_fixture::ReadWav(dir.file("tones.wav"), &pcm, &rate));
  ASSERT_EQ(rate, signal.rate);
  ASSERT_EQ(pcm, signal.samples);

  SigPro_Host& host = MakeHost();
  ASSERT_GT(host.samples_per_frame, 0);
  const Rows rows = Utterance(host, pcm, 4001);
  ExpectWellFormed(rows, Labels());
  const std::vector<int> frames = rows.Frames();
  const std::vector<int32_t> truth = FrameClasses(signal);
  // The last frames of the input only fill the analysis window.
  ASSERT_EQ(frames.size() + static_cast<std::size_t>(host.frames.Lookback()), truth.size());

  // Silent frames lie within a block of a true gap frame.
  const int block = host.frames_per_block;
  const int n = static_cast<int>(frames.size());
  auto near_gap = [&](int f) {
    for (int g = std::max(0, f - block); g <= std::min(n - 1, f + block); ++g)
      if (truth[static_cast<std::size_t>(g)] == -1) return true;
    return false;
  };
  for (int f = 0; f < n; ++f) {
    if (frames[static_cast<std::size_t>(f)] == -1) {
      EXPECT_TRUE(near_gap(f)) << "frame " << f;
    }
  }

  // The utterance opens with silence and every gap holds a silence run
  // (the rows between them are labels: no silent frame lies deeper than a
  // block inside a tone, above).
  EXPECT_TRUE(rows.Silent(0));
  for (std::size_t s = 0; s < classes_.size(); ++s) {
    if (classes_[s] != -1) continue;
    const int first = signal.begin[s] / host.samples_per_frame;
    const int last = std::min(n, signal.end[s] / host.samples_per_frame);
    int silent = 0;
    for (int f = first; f < last; ++f) silent += frames[static_cast<std::size_t>(f)] == -1;
    EXPECT_GT(silent, 0) << "gap " << s;
  }
}

// Tone k trained the prototypes of the alloarcs of the toy phone it
// sounds: one of them leads most rows of the tone's frames, and the rest
// of the phone's alloarcs follow it before any other phone's.
TEST_F(RoadTest, TonesGetTheirPhonesLabels) {
  const acoustic_fixture::LabelPlan plan = acoustic_fixture::AudioLabelPlan(model_);
  ASSERT_EQ(plan.tones.size(), static_cast<std::size_t>(kTones));
  const Signal signal = ToneAudio(12);
  SigPro_Host& host = MakeHost();
  const Rows rows = Utterance(host, signal.samples, 2205);
  const std::vector<int> frames = rows.Frames();
  const std::vector<int32_t> truth = FrameClasses(signal);
  // The last frames of the input only fill the analysis window.
  ASSERT_EQ(frames.size() + static_cast<std::size_t>(host.frames.Lookback()), truth.size());
  std::vector<int> labelled(kTones, 0);
  std::vector<int> right(kTones, 0);
  std::vector<int> phone_first(kTones, 0);
  std::vector<int> tone_frames(kTones, 0);
  for (std::size_t f = 0; f < frames.size(); ++f) {
    const int32_t c = truth[f];
    if (c < 0) continue;
    const auto k = static_cast<std::size_t>(c);
    ++tone_frames[k];
    if (frames[f] < 0) continue;
    ++labelled[k];
    const std::vector<int32_t>& own = plan.tones[k];
    auto in_phone = [&](int16_t label) {
      return std::find(own.begin(), own.end(), label) != own.end();
    };
    const int16_t* row = rows.Row(frames[f]);
    right[k] += in_phone(row[0]);
    bool leads = true;
    for (std::size_t r = 0; r < own.size(); ++r) leads = leads && in_phone(row[r]);
    phone_first[k] += leads;
  }
  for (std::size_t k = 0; k < static_cast<std::size_t>(kTones); ++k) {
    EXPECT_GT(2 * labelled[k], tone_frames[k]) << "tone " << k;
    EXPECT_GT(2 * right[k], labelled[k]) << "tone " << k;
    EXPECT_GT(2 * phone_first[k], labelled[k]) << "tone " << k;
  }
}

// The same audio gives the same rows on a second host of the same
// session; in other block sizes, the same frames (silence runs may be
// split differently between the calls that collect them).
TEST_F(RoadTest, SameInputSameRows) {
  const Signal signal = ToneAudio(13);
  MakeHost();
  const Rows first = Utterance(*host_, signal.samples, 4001);
  ASSERT_GT(first.Count(), 0);
  MakeHost();
  EXPECT_TRUE(Utterance(*host_, signal.samples, 4001) == first);
  for (std::size_t block : {std::size_t{1}, std::size_t{220}, std::size_t{88200}}) {
    MakeHost();
    EXPECT_EQ(Utterance(*host_, signal.samples, block).FrameView(), first.FrameView())
        << "blocks of " << block;
  }
}

// The audio mode is deterministic: training again gives the same bytes.
// The prototypes and the silence model are not those of the stand-in
// features.
TEST_F(RoadTest, AudioModeSameSeedSameBytes) {
  fixtures::TempDir again;
  fixtures::TempDir stand_in;
  ASSERT_TRUE(acoustic_fixture::WriteHostAudioModelSet(again.path(), model_));
  ASSERT_TRUE(acoustic_fixture::WriteAudioModelSet(stand_in.path(), model_));
  const std::string location = "/" + model_.id + "/" + model_.id;
  struct File {
    std::string name;
    bool trained_from_features;
  };
  const File files[] = {
      {"/" + model_.id + ".aid", false},
      {location + ".b0", true},
      {location + ".q0", false},
      {"/" + std::string(acoustic_fixture::kSilenceModelName), true},
      {"/" + std::string(acoustic_fixture::kSpeechDetModelName), false},
      {"/" + std::string(acoustic_fixture::kSpeechDetClassMapName), false},
  };
  for (const File& f : files) {
    const std::string bytes = fixtures::ReadFile(trained_->path() + f.name);
    EXPECT_FALSE(bytes.empty()) << f.name;
    EXPECT_TRUE(fixtures::ReadFile(again.path() + f.name) == bytes) << f.name;
    if (f.trained_from_features) {
      EXPECT_FALSE(fixtures::ReadFile(stand_in.path() + f.name) == bytes) << f.name;
    }
  }
}

// What a TopLabelLines line spells: the class of each run of three frames
// or more (a silence run counts as silence, X), each once.
std::string Spelled(const std::string& line) {
  std::vector<std::pair<char, int>> runs;
  const std::size_t colon = line.find(": ");
  for (std::size_t at = colon == std::string::npos ? line.size() : colon + 2; at < line.size();
       ++at) {
    char c = line[at];
    int n = 1;
    if (c == '[') {
      const std::size_t end = line.find(']', at);
      if (end == std::string::npos) break;
      n = std::stoi(line.substr(at + 1, end - at - 1));
      at = end;
      c = 'X';
    }
    if (runs.empty() || runs.back().first != c) runs.push_back({c, 0});
    runs.back().second += n;
  }
  std::string spelled;
  for (const auto& [c, n] : runs)
    if (n >= 3 && (spelled.empty() || spelled.back() != c)) spelled += c;
  return spelled;
}

// The generator's label listing spells a said word: silence, its phones'
// tones in order, silence.
TEST_F(RoadTest, TopLabelLinesSpellASaidWord) {
  fixtures::TempDir dir;
  const std::string wav = dir.file("bad.wav");
  ASSERT_TRUE(acoustic_fixture::WriteSentenceWav(wav, model_, {{1, 0, 3}}));
  std::string error;
  const std::string lines =
      acoustic_fixture::TopLabelLines(trained_->path(), model_, {wav}, &error);
  ASSERT_FALSE(lines.empty()) << error;
  // A boundary frame may rank a third tone first: runs of three frames or
  // more spell it.
  EXPECT_EQ(Spelled(lines), "XbadX") << lines;
  EXPECT_TRUE(
      acoustic_fixture::TopLabelLines(trained_->path(), model_, {dir.file("none.wav")}, &error)
          .empty());
}

// A spoken sentence (espeak-ng, through sox to the model's rate with quiet
// before and after, over low background noise): rows of labels, silence
// runs at its start and end. Speech frames still held by the dynamic
// features when the speech ended come out on the closing flush, after the
// last silence run: fewer than a block of them.
TEST_F(RoadTest, SpokenSentenceGivesLabelRowsBetweenSilence) {
  fixtures::TempDir dir;
  const std::string spoken = dir.file("spoken.wav");
  const std::string wav = dir.file("sentence.wav");
  const std::string speak = "espeak-ng -w '" + spoken +
                            "' 'The quick brown fox jumps over the lazy dog.' >/dev/null 2>&1";
  ASSERT_EQ(std::system(speak.c_str()), 0)
      << "espeak-ng is needed for this test (scripts/setup.sh installs it)";
  const std::string convert = "sox '" + spoken + "' -r " + std::to_string(Rate()) +
                              " -c 1 -b 16 -e signed-integer '" + wav +
                              "' pad 0.6 0.8 >/dev/null 2>&1";
  ASSERT_EQ(std::system(convert.c_str()), 0)
      << "sox is needed for this test (scripts/setup.sh installs it)";
  std::vector<int16_t> pcm;
  int32_t rate = 0;
  ASSERT_TRUE(acoustic_fixture::ReadWav(wav, &pcm, &rate));
  ASSERT_EQ(rate, Rate());
  const std::vector<float> noise =
      acoustic_fixture::WhiteNoise(static_cast<int32_t>(pcm.size()), 30.0, 5);
  std::vector<float> mixed(pcm.begin(), pcm.end());
  for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] += noise[i];
  pcm = acoustic_fixture::ToPcm16(mixed);

  SigPro_Host& host = MakeHost();
  const Rows rows = Utterance(host, pcm, 4001);
  ExpectWellFormed(rows, Labels());
  ASSERT_GT(rows.Count(), 2);
  EXPECT_TRUE(rows.Silent(0));
  int last_silent = rows.Count() - 1;
  while (last_silent > 0 && !rows.Silent(last_silent)) --last_silent;
  EXPECT_LT(rows.Count() - 1 - last_silent, host.frames_per_block);
  int silent_frames = 0;
  for (int i = last_silent; i >= 0 && rows.Silent(i); --i) silent_frames += rows.Row(i)[1];
  // The 0.8 s of quiet after the sentence.
  EXPECT_GT(silent_frames, host.frames_per_block);
  int labelled = 0;
  for (int i = 0; i < rows.Count(); ++i) labelled += !rows.Silent(i);
  // The sentence lasts well over a second: over 100 frames of 10 ms.
  EXPECT_GT(labelled, 100);
}

// What a dictated sentence's labels spell: per frame the class of its top
// label (X silence), runs of three frames or more, repeats merged, e.g.
// "XbadXaX" for "bad a".
std::string Spelled(const Rows& rows, const acoustic_fixture::LabelPlan& plan) {
  std::map<int, char> class_of;
  for (int32_t l : plan.silence) class_of[l] = 'X';
  for (std::size_t k = 0; k < plan.tones.size(); ++k)
    for (int32_t l : plan.tones[k]) class_of[l] = static_cast<char>('a' + k);
  std::vector<std::pair<char, int>> runs;
  for (int i = 0; i < rows.Count(); ++i) {
    const auto it = class_of.find(rows.Row(i)[0]);
    const char c = rows.Silent(i) ? 'X' : it != class_of.end() ? it->second : '?';
    const int n = rows.Silent(i) ? rows.Row(i)[1] : 1;
    if (runs.empty() || runs.back().first != c) runs.push_back({c, 0});
    runs.back().second += n;
  }
  std::string out;
  for (const auto& [c, n] : runs)
    if (n >= 3 && (out.empty() || out.back() != c)) out += c;
  return out;
}

// A dictating session of 40 sentences under a steady background, the
// range a user may dictate in: the sentences' labels spell their words as
// often as in the quiet room (a weak phone's onset may rank another tone
// a few frames, which the match forgives), the room is told from the pauses
// (the noisy rooms' cluster over noise from -60 dBFS up, the loud rooms'
// from about -46 dBFS, the quiet room's without; under the noisy cluster
// at -42 and -40 dBFS joins inside words were labelled as gaps and words
// broke in two), and over a noise the running means stay where the prototypes
// were trained, the quiet room's running means kept for it. They walked to
// the noise, some 30 units in the third dimension by the 30th sentence at
// -50 dBFS, and the labels with them. Near the quiet room's floor (-60 and
// -58 dBFS) the pauses of one sentence fell either way with the speaker's
// level, and under the quiet room's cluster a weak "a" over the noise came
// out as "bad" or "cab": the session keeps the room it heard clearly, and
// gives it up at once when the quiet room comes back.
TEST_F(RoadTest, SessionUnderASteadyBackgroundStaysWhereItsLabelsAreRight) {
  struct Case {
    double dbfs;         // of the noise; 0 none
    int cluster;         // the labeler's at each sentence's end
    int before;          // sentences said before, over before_dbfs
    double before_dbfs;  // 0: in the quiet room
  };
  // The last three: the session's means have settled on the quiet room
  // before the noise starts; a session that heard the noisy room gives its
  // cluster up when the quiet room comes back, and takes the loud one when
  // the room grows louder.
  const Case kCases[] = {{0, 0, 0, 0},     {-60, 1, 0, 0},   {-58, 1, 0, 0},
                         {-56, 1, 0, 0},   {-50, 1, 0, 0},   {-42, 2, 0, 0},
                         {-40, 2, 0, 0},   {-50, 1, 20, 0},  {0, 0, 20, -50},
                         {-40, 2, 20, -50}};
  constexpr int kSentences = 40;
  const double kLevels[] = {-15.0, -12.0, -9.5};  // the phones' peaks, dBFS
  static const char* const kWords[] = {"a", "bad", "cab", "dab"};
  const acoustic_fixture::LabelPlan plan = acoustic_fixture::AudioLabelPlan(model_);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "background " << c.dbfs << " dBFS after " << c.before
                                    << " sentences over " << c.before_dbfs << " dBFS");
    SigPro_Host& host = MakeHost();
    ASSERT_NE(host.labeler, nullptr);
    ASSERT_EQ(host.labeler->numAMClusters(), 3);
    const int d = host.cep_dimension;
    ASSERT_GE(d, 4);
    // The sentences counted are the same whatever was said before them.
    acoustic_fixture::Rng counted(0xb9 + static_cast<uint64_t>(-c.dbfs));
    acoustic_fixture::Rng said_before(0x5b + static_cast<uint64_t>(-c.before_dbfs));
    std::vector<float> start;
    std::vector<int16_t> last;
    int right = 0;
    int other_room = 0;
    std::string missed;
    for (int i = -c.before; i < kSentences; ++i) {
      if (i == 0) start.assign(host.norm.Means(), host.norm.Means() + d);
      acoustic_fixture::Rng& rng = i < 0 ? said_before : counted;
      std::vector<acoustic_fixture::ToneWord> words(2 + static_cast<std::size_t>(rng.Below(3)));
      std::string expected = "X";
      for (auto& w : words) {
        const char* letters = kWords[rng.Below(4)];
        ASSERT_TRUE(acoustic_fixture::ToneWordOfLetters(letters, &w));
        expected += std::string(letters) + "X";
      }
      acoustic_fixture::SentenceOptions say;
      say.phone_ms = 90 + rng.Below(21);
      say.pause_ms = 180 + rng.Below(81);
      say.peak = 32768.0 * std::pow(10.0, kLevels[rng.Below(3)] / 20.0);
      const double noise = i < 0 ? c.before_dbfs : c.dbfs;
      say.noise_rms = noise == 0 ? 0.0 : 32768.0 * std::pow(10.0, noise / 20.0);
      acoustic_fixture::ModelSetOptions voice = model_;
      voice.set.seed =
          i < 0 ? 2000 + static_cast<uint64_t>(i + c.before) : 1000 + static_cast<uint64_t>(i);
      const Signal signal =
          acoustic_fixture::Synthesize(acoustic_fixture::SentencePlan(voice, words, say));
      const std::string spelled = Spelled(Utterance(host, signal.samples, 4410), plan);
      last = signal.samples;
      if (i < 0) continue;
      if (host.labeler->active_cluster() != c.cluster) ++other_room;
      if (spelled == expected)
        ++right;
      else
        missed += "\n  " + std::to_string(i) + ": " + expected + " heard " + spelled;
    }
    EXPECT_GE(right, kSentences - 3) << missed;
    EXPECT_LE(other_room, 2);
    // The room the session ended in is held, the quiet one never.
    EXPECT_EQ(host.labeler->held_cluster(), c.cluster == 0 ? -1 : c.cluster);
    if (c.cluster == 0) continue;
    float walked = 0;
    for (int k = 0; k + 1 < d; ++k)
      walked = std::max(walked, std::abs(host.norm.Means()[k] - start[k]));
    EXPECT_LT(walked, 6.0f);
    // A new call is another speaker, maybe in another room: nothing held.
    session_.setNewCall(1);
    Utterance(host, last, 4410);
    EXPECT_EQ(host.labeler->held_cluster(), -1);
  }

  // An initial cluster out of range starts each utterance in cluster 0
  // (with a warning): the session still follows its room's evidence, and
  // holds nothing, as there are no scores of the cluster named to weigh.
  SCOPED_TRACE("initial cluster out of range");
  Reconfigure({{"Parameters", "RLabel_Initial_Cluster", "7"}});
  SigPro_Host& host = MakeHost();
  ASSERT_NE(host.labeler, nullptr);
  ASSERT_EQ(host.labeler->numAMClusters(), 3);
  for (int i = 0; i < 4; ++i) {
    std::vector<acoustic_fixture::ToneWord> words(2);
    ASSERT_TRUE(acoustic_fixture::ToneWordOfLetters("bad", &words[0]));
    ASSERT_TRUE(acoustic_fixture::ToneWordOfLetters("cab", &words[1]));
    acoustic_fixture::SentenceOptions say;
    // Well inside the noisy cluster's rooms: about -50 dBFS borders on the
    // loud cluster's.
    say.noise_rms = 32768.0 * std::pow(10.0, -56.0 / 20.0);
    acoustic_fixture::ModelSetOptions voice = model_;
    voice.set.seed = 3000 + static_cast<uint64_t>(i);
    const Signal signal =
        acoustic_fixture::Synthesize(acoustic_fixture::SentencePlan(voice, words, say));
    EXPECT_EQ(Spelled(Utterance(host, signal.samples, 4410), plan), "XbadXcabX") << i;
    EXPECT_EQ(host.labeler->active_cluster(), 1) << i;
    EXPECT_EQ(host.labeler->held_cluster(), -1) << i;
  }
}

// The long-session benchmark's dictating voice over steady white noise at
// dbfs.
said_sentences::Voice RoomVoice(double dbfs) {
  said_sentences::Voice v = said_sentences::DictatingVoice();
  v.low_db = -2.75;
  v.high_db = 2.75;
  v.noise_rms = 32768.0 * std::pow(10.0, dbfs / 20.0);
  return v;
}

// A dictating user whose room gets louder, in one live front end: the last
// 20 of 300 sentences under -50 dBFS, then 68 under -40 dBFS, then a lone
// "a" after a pause of 1 s and one after 1.8 s. The energy detector,
// settled in the quieter room, follows the louder one: every sentence
// there is heard as speech, among them "a a" (the 68th) and the lone "a"s.
TEST_F(RoadTest, LouderRoomKeepsOnePhoneWordsAsSpeech) {
  fixtures::TempDir dir;
  std::vector<int> before, after;
  for (int i = 280; i < 300; ++i) before.push_back(i);
  for (int i = 0; i < 68; ++i) after.push_back(i);
  const auto pick = said_sentences::DemoWords(4, 2);
  auto said = said_sentences::WriteSome(dir.path(), "quieter", before, 3100, pick, RoomVoice(-50));
  const auto louder = said_sentences::WriteSome(dir.path(), "louder", after, 3200, pick, RoomVoice(-40));
  ASSERT_EQ(said.size(), before.size());
  ASSERT_EQ(louder.size(), after.size());
  ASSERT_EQ(louder.back().words, (std::vector<std::string>{"a", "a"}));
  said.insert(said.end(), louder.begin(), louder.end());
  for (const int lead : {1000, 1800}) {
    said_sentences::Voice v = RoomVoice(-40);
    v.lead_ms = lead;
    v.low_db = v.high_db = -2.75;  // the weakest level
    const auto one = said_sentences::WriteSome(
        dir.path(), ("lead" + std::to_string(lead)).c_str(), {0}, 78, [](acoustic_fixture::Rng&) {
          return std::vector<std::string>{"a"};
        }, v);
    ASSERT_EQ(one.size(), 1u);
    said.push_back(one[0]);
  }
  std::vector<std::string> wavs;
  for (const auto& s : said) wavs.push_back(dir.path() + "/" + s.wav);
  std::string error;
  const std::string lines = acoustic_fixture::TopLabelLines(trained_->path(), model_, wavs, &error);
  ASSERT_FALSE(lines.empty()) << error;
  std::vector<std::string> each;
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t end = std::min(lines.find('\n', at), lines.size());
    each.push_back(lines.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(each.size(), said.size());
  for (std::size_t i = before.size(); i < said.size(); ++i) {
    const std::string spelled = Spelled(each[i]);
    EXPECT_NE(spelled.find_first_not_of('X'), std::string::npos)
        << "sentence " << i << " (" << said[i].wav << ") heard as silence: " << each[i];
  }
  const std::size_t a_a = before.size() + after.size() - 1;
  EXPECT_EQ(Spelled(each[a_a]), "XaXaX") << each[a_a];
  for (std::size_t i = a_a + 1; i < said.size(); ++i)
    EXPECT_EQ(Spelled(each[i]), "XaX") << said[i].wav << ": " << each[i];
}

}  // namespace
