// Cell normalisation of the live front end: holding the first speech back,
// setting the means from it, and replaying every frame in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_normalize_fixture.h"

namespace host_norm_test {
namespace {

// What one call handed on: frame id (the cepstra's value), or -1 for a
// silent frame whose cepstrum is not looked at.
struct Out {
  int id;
  int silence;
  bool operator==(const Out&) const = default;
};

class CellNormTest : public HostNormalizeTest {
 protected:
  SigPro_Host& Cell(const std::string& extra = "") {
    SigPro_Host& h = Ready("\tSigPro_Cell_Normalization_Application = 1\n" + extra);
    session_.setNewCall(0);
    return h;
  }
  // Frame id with silence flag; collects what comes out.
  void Feed(SigPro_Host& h, int id, int silence, int first = 0, int freeze = 0) {
    std::vector<float> v = Frame(static_cast<float>(id), 2000.0f);
    int s = silence;
    int ready = 1;
    h.norm.Cell_Norm(v.data(), &s, &ready, first, 0, freeze);
    if (ready) out_.push_back({s ? -1 : static_cast<int>(v[0]), s});
  }
  // End of the utterance: passes without a frame until nothing comes.
  void Flush(SigPro_Host& h) {
    for (int guard = 0; guard < 1000; ++guard) {
      std::vector<float> v = Frame(-7.0f, 0.0f);
      int s = 0;
      int ready = 0;
      h.norm.Cell_Norm(v.data(), &s, &ready, 0, 1, 0);
      if (!ready) return;
      out_.push_back({s ? -1 : static_cast<int>(v[0]), s});
    }
    FAIL() << "flush does not end";
  }
  std::vector<Out> out_;
};

TEST_F(CellNormTest, CellSizeFollowsTheKey) {
  const struct {
    const char* value;
    int size;
  } cases[] = {{"150", 148}, {"5", 3}, {"400", 298}, {"2", 1}, {"-4", 1}};
  for (const auto& c : cases) {
    SigPro_Host& h = Cell(std::string("\tSigPro_Cell_Size = ") + c.value + "\n");
    EXPECT_EQ(h.norm.CellSize(), c.size) << c.value;
    EXPECT_TRUE(h.norm.CellOn());
  }
}

TEST_F(CellNormTest, HoldsTheCellThenReplaysInOrder) {
  SigPro_Host& h = Cell("\tSigPro_Cell_Size = 5\n");  // three speech frames
  Feed(h, 100, 1, 1);                                  // leading silence passes
  EXPECT_TRUE(h.norm.CellWaitingForSpeech());
  Feed(h, 1, 0);
  Feed(h, 2, 0);
  Feed(h, 3, 1);  // held silence
  EXPECT_FALSE(h.norm.CellPhaseEnded());
  Feed(h, 4, 0);  // third speech frame ends the cell
  EXPECT_TRUE(h.norm.CellPhaseEnded());
  Feed(h, 5, 0);
  Feed(h, 6, 1);
  Flush(h);
  Feed(h, 7, 0);  // after the replay frames pass as they are
  const std::vector<Out> expected = {{-1, 1}, {1, 0}, {2, 0}, {-1, 1}, {4, 0},
                                     {5, 0},   {-1, 1}, {7, 0}};
  EXPECT_EQ(out_, expected);
  EXPECT_EQ(h.norm.CellFrameCount(), 4);

  // The means became the cell mean of the speech frames 1, 2 and 4.
  std::vector<float> m = MeanVector(1.0f, 2000.0f);
  for (float v : {1.0f, 2.0f, 4.0f})
    for (int i = 0; i < kDim - 1; ++i) m[i] = 0.9995f * m[i] + 0.0005f * v;
  for (int i = 0; i < kDim - 1; ++i) EXPECT_NEAR(h.norm.Means()[i], m[i], 1e-5f) << i;
  EXPECT_EQ(h.norm.EnergyReference(), 2000.0f);
  EXPECT_EQ(h.norm.EnergyFloor(), 1950.0f);
}

TEST_F(CellNormTest, ElevenSilentFramesCoastAndTheTwelfthEndsTheCell) {
  SigPro_Host& h = Cell();
  Feed(h, 1, 0, 1);
  for (int id = 2; id <= 12; ++id) Feed(h, id, 1);
  EXPECT_TRUE(out_.empty());
  Feed(h, 13, 1);
  ASSERT_EQ(out_.size(), 1u);
  EXPECT_EQ(out_[0], (Out{1, 0}));
  Flush(h);
  EXPECT_EQ(out_.size(), 13u);
}

TEST_F(CellNormTest, TheEndOfTheUtteranceEndsTheCell) {
  SigPro_Host& h = Cell();
  Feed(h, 1, 0, 1);
  Feed(h, 2, 0);
  EXPECT_TRUE(out_.empty());
  // A frame arriving with the end is stored and the replay starts.
  std::vector<float> v = Frame(3.0f, 2000.0f);
  int s = 0, ready = 1;
  h.norm.Cell_Norm(v.data(), &s, &ready, 0, 1, 0);
  ASSERT_EQ(ready, 1);
  EXPECT_EQ(v[0], 1.0f);
  Flush(h);
  const std::vector<Out> expected = {{2, 0}, {3, 0}};
  EXPECT_EQ(out_, expected);
}

TEST_F(CellNormTest, ReplayKeepsItsOrderAcrossRingWraps) {
  SigPro_Host& h = Cell("\tSigPro_Cell_Size = 300\n");  // 298 speech frames fill the ring
  for (int id = 1; id <= 800; ++id) Feed(h, id, id % 7 == 0 ? 1 : 0, id == 1);
  Flush(h);
  ASSERT_EQ(out_.size(), 800u);
  for (int id = 1; id <= 800; ++id) {
    const bool silent = id % 7 == 0;
    EXPECT_EQ(out_[id - 1], (Out{silent ? -1 : id, silent ? 1 : 0})) << id;
  }
}

TEST_F(CellNormTest, FrozenSpeechIsHeldButNotCounted) {
  SigPro_Host& h = Cell("\tSigPro_Cell_Size = 5\n");
  Feed(h, 1, 0, 1);
  Feed(h, 2, 0, 0, 1);
  Feed(h, 3, 0, 0, 1);
  Feed(h, 4, 0);
  EXPECT_TRUE(out_.empty());
  Feed(h, 5, 0);
  ASSERT_EQ(out_.size(), 1u);
  EXPECT_EQ(out_[0], (Out{1, 0}));
}

TEST_F(CellNormTest, TimeConstantMeansOverTheStoredFrames) {
  for (int reverse : {0, 1}) {
    SigPro_Host& h = Cell("\tSigPro_Cell_Size = 5\n\tSigPro_MeanNorm_Cell_Time_Const = 1\n" +
                          std::string("\tSigPro_MeanNorm_Rev_MNR_Adapt = ") +
                          std::to_string(reverse) + "\n");
    out_.clear();
    Feed(h, 10, 0, 1);
    Feed(h, 20, 0);
    Feed(h, 40, 0);
    std::vector<float> m = MeanVector(1.0f, 2000.0f);
    const float alpha = 1.0f - 1.0f / 3.0f;
    const std::vector<float> order =
        reverse ? std::vector<float>{40, 20, 10} : std::vector<float>{10, 20, 40};
    for (float v : order)
      for (int i = 0; i < kDim - 1; ++i) m[i] = alpha * m[i] + (1.0f - alpha) * v;
    for (int i = 0; i < kDim - 1; ++i)
      EXPECT_NEAR(h.norm.Means()[i], m[i], 1e-4f) << "reverse " << reverse << " " << i;
  }
}

TEST_F(CellNormTest, OffByDefault) {
  SigPro_Host& h = Ready();
  EXPECT_FALSE(h.norm.CellOn());
  EXPECT_TRUE(h.norm.CellPhaseEnded());
  Feed(h, 1, 0, 1);
  EXPECT_EQ(out_, (std::vector<Out>{{1, 0}}));
}

}  // namespace
}  // namespace host_norm_test
