#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "acoustic_fixture/model_set.h"
#include "fixtures/temp_dir.h"
#include "fixtures/toy_acoustic_data.h"

namespace toy_model_test {

// The generator's model set carries the toy phone model sized from the
// set: its labeler's labels are the translator's alloarcs and a frame's
// ranked labels are what the rank tables score.
class ToyAcousticModel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(acoustic_fixture::WriteModelSet(dir_.path(), options_));
    aid_ = acoustic_fixture::ModelSetPaths(dir_.path(), options_).aid;
    ASSERT_EQ(data_.Load(session_, aid_), 0);
  }

  int16_t Phone(const char* name) { return static_cast<int16_t>(data_.trans().Phone(name)); }

  fixtures::TempDir dir_;
  acoustic_fixture::ModelSetOptions options_;
  std::string aid_;
  Session session_;
  fixtures::ToyAcousticData data_;
};

TEST_F(ToyAcousticModel, CountsFollowTheGenerator) {
  BsfTrans& t = data_.trans();
  RankData& r = data_.ranks();
  EXPECT_EQ(t.GetPhoneNum(), 12);
  EXPECT_EQ(t.GetNumArcs(), 30);
  EXPECT_EQ(t.GetNumAlloarcs(), options_.set.labels);
  EXPECT_EQ(r.num_alloarcs, options_.set.labels);
  EXPECT_EQ(r.num_arcs, 30);
  EXPECT_EQ(r.labels_per_frame, options_.ranks_per_frame);
  EXPECT_EQ(r.Ranks(), options_.ranks_per_frame);
  EXPECT_EQ(std::string(t.name()), aid_);
  // The session's slots point at what was loaded, as the decoder leaves them.
  EXPECT_EQ(session_.getProtData().ProtBsfTrans, &t);
  EXPECT_EQ(session_.getRankData(), &r);
}

TEST_F(ToyAcousticModel, SpecialPhonesAndMaps) {
  BsfTrans& t = data_.trans();
  EXPECT_EQ(t.silence_phone, Phone("X"));
  EXPECT_EQ(t.ddollar_phone, Phone("D$"));
  EXPECT_EQ(t.boundary_phone, Phone("|"));
  ASSERT_TRUE(t.TPhone(0) && t.TPhone(1) && t.TPhone(2));
  EXPECT_FALSE(t.TPhone(3));
  for (int16_t p = 0; p < 12; ++p) {
    EXPECT_EQ(t.TPhone(0, p), 0);
    EXPECT_EQ(t.TPhone(1, p), p);
    EXPECT_EQ(t.TPhone(2, p), 0);
  }
  EXPECT_FALSE(t.IsActivePhone(Phone("|")));
  EXPECT_FALSE(t.IsActivePhone(Phone("#")));
  EXPECT_TRUE(t.IsActivePhone(Phone("a")));
}

TEST_F(ToyAcousticModel, RankProbabilitiesHalveByRank) {
  float* list = nullptr;
  int count = 0;
  ASSERT_EQ(data_.ranks().GetProbList(&count, &list), 0);
  ASSERT_EQ(count, options_.ranks_per_frame);
  for (int r = 0; r < count; ++r) EXPECT_FLOAT_EQ(list[r], std::ldexp(1.0f, -(r + 1))) << r;
  EXPECT_FLOAT_EQ(data_.ranks().min_prob_fm, std::ldexp(1.0f, -30));
  EXPECT_FLOAT_EQ(data_.ranks().min_prob_dm, std::ldexp(1.0f, -30));
  for (int a = 0; a < 30; ++a) {
    EXPECT_FLOAT_EQ(data_.ranks().trans[a].self, 0.5f);
    EXPECT_FLOAT_EQ(data_.ranks().trans[a].forward, 0.5f);
  }
}

// Every label the labeler can give names an arc of some phone, and the
// tails of any label sequence score 0 (tails 1.0).
TEST_F(ToyAcousticModel, EveryLabelIsAnAlloarc) {
  BsfTrans& t = data_.trans();
  const int per_frame = data_.ranks().labels_per_frame;
  std::vector<int16_t> labels(options_.set.labels * per_frame, 0);
  for (int l = 0; l < options_.set.labels; ++l) {
    const int16_t arc = t.ArcofAlloarc(static_cast<int16_t>(l));
    ASSERT_GE(arc, 0);
    ASSERT_LT(arc, 30);
    EXPECT_TRUE(t.IsActivePhone(t.PhoneofArc(arc))) << l;
    labels[l * per_frame] = static_cast<int16_t>(l);
  }
  std::vector<int16_t> tails(options_.set.labels, 99);
  ASSERT_EQ(data_.ranks().GetArcTails(-1, labels.data(), options_.set.labels, tails.data()), 0);
  for (int16_t s : tails) EXPECT_EQ(s, 0);
}

// A word rendered as silence, phones, silence becomes three alloarcs per
// phone, and the trees that ask about the left phone see the word's own
// neighbours.
TEST_F(ToyAcousticModel, WordBecomesAlloarcs) {
  BsfTrans& t = data_.trans();
  const std::vector<int16_t> word = {Phone("X"), Phone("b"), Phone("a"), Phone("d"), Phone("X")};
  int left = 0, right = 0;
  ASSERT_EQ(t.ContextBounds(left, right), 0);
  EXPECT_EQ(left, 1);
  EXPECT_EQ(right, 1);
  std::vector<int16_t> phones(word.size() + 2, Phone("X"));
  std::copy(word.begin(), word.end(), phones.begin() + 1);
  std::vector<int16_t> out(3 * phones.size(), -1);
  const int n = t.Phones2Alloarcs(static_cast<int>(word.size()), phones.data() + 1, out.data());
  ASSERT_EQ(n, 3 * static_cast<int>(word.size()));
  for (int i = 0; i < n; ++i) {
    ASSERT_GE(out[i], 0);
    ASSERT_LT(out[i], options_.set.labels);
    EXPECT_EQ(t.PhoneofAlloarc(out[i]), word[i / 3]) << i;
  }
}

}  // namespace toy_model_test
