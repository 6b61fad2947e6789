/*
 * Checks the two stages that turn cepstra into feature vectors: the deltas, and the projection of
 * nine stacked frames used when LDA is on. Each fixture sets the parameters and then makes the
 * host, since the stages are initialised while the host is made. Its Utterance helper feeds
 * numbered frames one at a time, flushes with null input until nothing is ready, and records on
 * which call each vector left. As a frame's first value is its own number, the tests read order,
 * delay and edge handling straight from the output.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "acoustic_fixture/file_write.h"
#include "frontend/host_features.h"
#include "frontend/le_bytes.h"
#include "host_features_test_util.h"

namespace host_features_test {
namespace {

// What one call of a stage handed on: the frame number of the vector's
// first cepstral element (or of each stacked row, for LDA) and the vector.
struct Handed {
  int call;  // 1-based frame that was fed, or 100 + flush pass
  std::vector<float> vector;
};

class DeltaStageTest : public FeatureHostTest {
 protected:
  // Parameters come first: UseParameters drops any host and opens the resolver that MakeHost then
  // hands to the session.
  void SetUp() override {
    UseParameters({{"Parameters", "LDA Enable", "0"}});
    MakeHost(20);
  }

  // frames frames, then the flush until nothing comes.
  std::vector<Handed> Utterance(int frames) {
    std::vector<Handed> out;
    std::vector<float> feature(3 * kCeps);
    for (int t = 1; t <= frames; ++t) {
      // Goes in as 1 because a real frame is offered; it comes back 0 while the stage still waits
      // for later frames, and then feature is not recorded.
      int ready = 1;
      host_->features.Compute_Deltas(Cepstrum(t).data(), feature.data(), &ready, t == 1, 0);
      if (ready) out.push_back({t, feature});
    }
    // Twelve frames take eight passes that yield a vector and a ninth that finds none. The cap of
    // 20 only keeps a stage that never runs dry from looping forever.
    for (int pass = 1; pass <= 20; ++pass) {
      int ready = 0;
      // If no frame was fed, this is the first call of the utterance and must carry the first flag
      // itself.
      host_->features.Compute_Deltas(nullptr, feature.data(), &ready, frames == 0, 1);
      if (!ready) break;
      out.push_back({100 + pass, feature});
    }
    return out;
  }
};

TEST_F(DeltaStageTest, TwelveFramesGiveTwelveVectorsInOrder) {
  const std::vector<Handed> out = Utterance(12);
  ASSERT_EQ(out.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    // Frames 1-4 leave as frames 9-12 arrive, 5-12 on the flush.
    EXPECT_EQ(out[i].call, i < 4 ? 9 + i : 101 + (i - 4));
    for (int e = 0; e < kCeps; ++e) EXPECT_FLOAT_EQ(out[i].vector[e], Cepstrum(i + 1)[e]);
  }
}

TEST_F(DeltaStageTest, DeltasOfARampAndTheEnergyScale) {
  // The cepstra rise by 1 per frame: a delta spans two frames at the edges
  // and 0.5 * 2 + 4 = 5 frames inside; delta-deltas vanish inside.
  const std::vector<Handed> out = Utterance(12);
  ASSERT_EQ(out.size(), 12u);
  // A vector is n cepstra, n deltas, then n delta-deltas, so 39 values for n = 13. Indices 13 and
  // 26 hold the dynamics of element 0; indices 25 and 38 hold those of the last element, the
  // energy, which are scaled as well.
  const int n = kCeps;
  const struct {
    int frame;
    float delta;
    float delta_delta;
  } cases[] = {{1, 2.0f, 3.0f}, {5, 5.0f, 0.0f}, {6, 5.0f, 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    const std::vector<float>& v = out[c.frame - 1].vector;
    EXPECT_NEAR(v[n], c.delta, 1e-4);
    EXPECT_NEAR(v[2 * n], c.delta_delta, 1e-4);
    EXPECT_NEAR(v[2 * n - 1], c.delta * HostFeatures::kEnergyDeltaScale, 1e-5);
    EXPECT_NEAR(v[3 * n - 1], c.delta_delta * HostFeatures::kEnergyDeltaScale, 1e-5);
  }
  // Frame 2 at the head: dd = d(4) - d(2) = 5 - 2.
  EXPECT_NEAR(out[1].vector[2 * n], 3.0f, 1e-4);
}

TEST_F(DeltaStageTest, ShortUtterancesYieldTheirSixthAndLaterFrames) {
  for (int frames = 0; frames <= 9; ++frames) {
    SCOPED_TRACE(frames);
    const std::vector<Handed> out = Utterance(frames);
    // Nine frames are the shortest utterance that gives a vector for each frame. Below that only
    // frames from 6 on come out: 8 frames give three vectors (6, 7, 8), and 5 or fewer give none.
    const int expected = frames == 9 ? 9 : (frames > 5 ? frames - 5 : 0);
    ASSERT_EQ(static_cast<int>(out.size()), expected);
    if (frames < 9 && expected > 0) {
      EXPECT_FLOAT_EQ(out.front().vector[0], 6.0f);
    }
  }
}

TEST_F(DeltaStageTest, ShortUtteranceIsNotColouredByTheOneBefore) {
  Utterance(7);
  const std::vector<Handed> fresh = Utterance(8);
  // Thirty frames leave values well above 8 in the stage's history, so any remainder reaching the
  // next short utterance would break the exact comparison with the earlier run.
  Utterance(30);
  const std::vector<Handed> after_long = Utterance(8);
  ASSERT_EQ(after_long.size(), fresh.size());
  for (std::size_t i = 0; i < fresh.size(); ++i) EXPECT_EQ(after_long[i].vector, fresh[i].vector);
}

class LdaStageTest : public FeatureHostTest {
 protected:
  static constexpr int kRows = 9 * kCeps;

  // Output j picks element `pick` of stacked row j, so each output tells
  // which frames were stacked (Cepstrum(t)[0] is t).
  std::vector<float> PickingMatrix(int pick) const {
    std::vector<float> m(static_cast<std::size_t>(9) * kRows, 0.0f);
    // Row j starts at j * 117 and its frame slot at j * 13 inside that row. For j = 2 and pick = 0
    // the single 1 sits at 234 + 26 = 260.
    for (int j = 0; j < 9; ++j) m[static_cast<std::size_t>(j) * kRows + j * kCeps + pick] = 1.0f;
    return m;
  }
  // Output-major weights as a file stores them: input-major, little-endian.
  std::string InputMajorBytes(const std::vector<float>& m) const {
    std::string bytes(m.size() * 4, '\0');
    // Transposes while writing: input i of output j goes to float i * 9 + j. The weight at 260
    // above is input 26 of output 2, so it lands at float 236, byte 944.
    for (int i = 0; i < kRows; ++i)
      for (int j = 0; j < 9; ++j)
        le_bytes::StoreLe32(reinterpret_cast<unsigned char*>(&bytes[4 * (i * 9 + j)]),
                            std::bit_cast<uint32_t>(m[static_cast<std::size_t>(j) * kRows + i]));
    return bytes;
  }

  void Configure(const std::vector<StanzaLine>& extra) {
    std::vector<StanzaLine> lines = {{"Parameters", "LDA Enable", "1"},
                                     {"Parameters", "LDA_Num_Cols", "9"},
                                     {"Parameters", "LDA_Num_Rows", std::to_string(kRows)}};
    lines.insert(lines.end(), extra.begin(), extra.end());
    UseParameters(lines);
    MakeHost(20);
    // Set after MakeHost, which replaces the host and would lose the flag.
    host_->lda_on = 1;
  }

  std::vector<Handed> Utterance(int frames) {
    std::vector<Handed> out;
    std::vector<float> projected(9);
    float energy = 0.0f;
    for (int t = 1; t <= frames; ++t) {
      int ready = 1;
      host_->features.Compute_LDA(Cepstrum(t).data(), projected.data(), &ready, t == 1, 0, &energy);
      if (ready) out.push_back({t, projected});
      if (ready) energies.push_back(energy);
    }
    for (int pass = 1; pass <= 20; ++pass) {
      int ready = 0;
      host_->features.Compute_LDA(nullptr, projected.data(), &ready, 0, 1, &energy);
      if (!ready) break;
      out.push_back({100 + pass, projected});
      energies.push_back(energy);
    }
    return out;
  }

  // Grows by one for each vector handed on and is not cleared by Utterance, so energies[i] belongs
  // to out[i] only for the first utterance of a test.
  std::vector<float> energies;
};

TEST_F(LdaStageTest, OutputsAreCentredWithTheEdgeFramesRepeated) {
  const std::string file = dir_.file("picks.mat");
  ASSERT_TRUE(acoustic_fixture::WriteFileAtomic(file, InputMajorBytes(PickingMatrix(0))));
  Configure({});
  EXPECT_EQ(host_->features.Length(), 9);
  EXPECT_EQ(host_->FV_dimension(), 9);
  ASSERT_EQ(host_->features.Init_LDA(file.c_str(), 0), 0);
  ASSERT_TRUE(host_->features.LdaActive());

  const std::vector<Handed> out = Utterance(12);
  ASSERT_EQ(out.size(), 12u);
  EXPECT_EQ(out.front().call, 5);
  // The window reaches four frames to each side. Around frame 1 it would cover -3 to 5, and the
  // places before the utterance repeat frame 1; around frame 12 it would cover 8 to 16, and the
  // places past the end repeat frame 12. Needing four later frames is also why the first vector
  // leaves on call 5.
  const std::vector<float> first = {1, 1, 1, 1, 1, 2, 3, 4, 5};
  const std::vector<float> last = {8, 9, 10, 11, 12, 12, 12, 12, 12};
  EXPECT_EQ(out.front().vector, first);
  EXPECT_EQ(out.back().vector, last);
  for (int i = 0; i < 12; ++i) {
    // Centred on frame i + 1, whose energy element comes along.
    EXPECT_FLOAT_EQ(out[i].vector[4], static_cast<float>(i + 1));
    EXPECT_FLOAT_EQ(energies[i], Cepstrum(i + 1)[kCeps - 1]);
  }
}

TEST_F(LdaStageTest, MatrixSources) {
  const std::string bytes = InputMajorBytes(PickingMatrix(0));
  const struct {
    const char* what;
    bool tagged;
    std::string content;
    int result;
  } cases[] = {{"file given", false, bytes, 0},
               {"file named by the tag", true, bytes, 0},
               {"file too short", false, bytes.substr(0, bytes.size() - 4), -1},
               {"no file", false, "", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The name carries the kind and the size, so that the cases, which share one directory, do not
    // find each other's files. The last case relies on this: its file is not written and must not
    // exist.
    const std::string file = dir_.file(std::string("m") + (c.tagged ? "t" : "p") +
                                       std::to_string(c.content.size()) + ".mat");
    if (!c.content.empty()) {
      ASSERT_TRUE(acoustic_fixture::WriteFileAtomic(file, c.content));
    }
    if (c.tagged) {
      // Each case configures a new host, so LdaActive cannot still be true from an earlier
      // success.
      Configure({{"Parameters", "LDA Matrix", file}});
    } else {
      Configure({});
    }
    // In the tagged case the path argument names nothing that exists, so success shows that the
    // matrix came from the parameter.
    EXPECT_EQ(host_->features.Init_LDA(c.tagged ? "/nonexistent/x.mat" : file.c_str(), 0),
              c.result);
    EXPECT_EQ(host_->features.LdaActive(), c.result == 0);
  }
}

TEST_F(LdaStageTest, MatrixOfTheWrongInputLengthIsRefused) {
  UseParameters({{"Parameters", "LDA Enable", "1"},
                 {"Parameters", "LDA_Num_Cols", "9"},
                 {"Parameters", "LDA_Num_Rows", "100"}});
  MakeHost(20);
  const std::string file = dir_.file("big.mat");
  // The size agrees with the declared 9 by 100 floats, so the refusal is not about a short file:
  // the stacked input has 9 * 13 = 117 values, not 100.
  ASSERT_TRUE(acoustic_fixture::WriteFileAtomic(file, std::string(9 * 100 * 4, '\0')));
  EXPECT_EQ(host_->features.Init_LDA(file.c_str(), 0), -1);
}

TEST_F(LdaStageTest, WithoutLdaTheGeometryIsThreeTimesTheCepstra) {
  // The column count stays at 9 on purpose: with LDA disabled it must not shrink the dimension
  // below 3 * 13.
  UseParameters({{"Parameters", "LDA Enable", "0"}, {"Parameters", "LDA_Num_Cols", "9"}});
  MakeHost(20);
  EXPECT_EQ(host_->FV_dimension(), 39);
}

}  // namespace
}  // namespace host_features_test
