/*
 * Checks how feature vectors become rows of ranked labels: merging of two lists, padding to the
 * row width, batching by four, energy values and label interpolation. Lists carry their length in
 * element 0, while output rows hold labels only. A scripted labeler replaces the real computation,
 * so each label tells which call and which frame of the batch it came from. Vectors go through
 * Compute_Ranks and then Buffer_Ranks, and the tests read the finished rows from the host's
 * output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "frontend/host_features.h"
#include "host_features_test_util.h"

namespace host_features_test {
namespace {

std::vector<int16_t> List(std::vector<int16_t> labels) {
  // Puts the length in front, counted before the insertion: {1, 2, 3} becomes {3, 1, 2, 3}.
  labels.insert(labels.begin(), static_cast<int16_t>(labels.size()));
  return labels;
}

TEST(HostFeaturesMerge, InterleavesThenContinuesTheLongerList) {
  const struct {
    const char* what;
    std::vector<int16_t> a, b;
    // Limits the merged labels, not counting the length in front. Width 5 over {1, 2, 3, 4} and
    // {11, 12} gives 1, 11, 2, 12, 3, and the 4 is dropped.
    int width;
    std::vector<int16_t> merged;
  } cases[] = {
      {"counts 3 and 5", {1, 2, 3}, {11, 12, 13, 14, 15}, 100, {1, 11, 2, 12, 3, 13, 14, 15}},
      {"longer first", {1, 2, 3, 4}, {11}, 100, {1, 11, 2, 3, 4}},
      {"equal counts", {1, 2}, {11, 12}, 100, {1, 11, 2, 12}},
      {"width reached by pairs", {1, 2, 3}, {11, 12, 13}, 4, {1, 11, 2, 12}},
      {"odd width takes one more", {1, 2, 3, 4}, {11, 12}, 5, {1, 11, 2, 12, 3}},
      {"duplicates kept", {5, 6}, {5, 6}, 100, {5, 5, 6, 6}},
      {"one list empty", {}, {11, 12}, 100, {11, 12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<int16_t> a = List(c.a);
    const std::vector<int16_t> b = List(c.b);
    // One place more than the width, for the length in element 0.
    std::vector<int16_t> out(static_cast<std::size_t>(c.width) + 1, -7);
    const int n = HostFeatures::merge_rank_lists(a.data(), b.data(), out.data(), c.width);
    ASSERT_EQ(n, static_cast<int>(c.merged.size()));
    EXPECT_EQ(out[0], n);
    EXPECT_EQ(std::vector<int16_t>(out.begin() + 1, out.begin() + 1 + n), c.merged);
  }
}

// A labeler over the generated model whose lists are scripted: list t of
// a call is {base, base + 1, ...} with base = 100 × (call) + 10 × t, of
// `count` labels; it remembers the first value of every frame it labelled.
class ScriptedLabeler : public RLabel3 {
 public:
  explicit ScriptedLabeler(int count) : count_(count) {}
  int compute(const float* frames, const int16_t* out[kFrames]) override {
    // Counted before the lists are made, so the first call has base 100. On call 2, list 3 starts
    // at 200 + 30 = 230.
    ++calls;
    for (int t = 0; t < kFrames; ++t) {
      seen.push_back(frames[static_cast<std::size_t>(t) * get_dim()]);
      // The lists live in the labeler because the caller gets bare pointers to them; the next call
      // overwrites them.
      std::vector<int16_t>& l = lists_[t];
      l.assign(static_cast<std::size_t>(count_) + 1, 0);
      l[0] = static_cast<int16_t>(count_);
      for (int i = 1; i <= count_; ++i) l[i] = static_cast<int16_t>(100 * calls + 10 * t + i - 1);
      out[t] = l.data();
    }
    return 0;
  }
  // Rebuilds the list that compute gives for that call and frame, length included; keep the two
  // formulas in step.
  static std::vector<int16_t> Expected(int call, int t, int count) {
    std::vector<int16_t> l = {static_cast<int16_t>(count)};
    for (int i = 1; i <= count; ++i) l.push_back(static_cast<int16_t>(100 * call + 10 * t + i - 1));
    return l;
  }

  int calls = 0;
  std::vector<float> seen;

 private:
  int count_;
  std::vector<int16_t> lists_[kFrames];
};

class RankStageTest : public FeatureHostTest {
 protected:
  // labels is the width of an output row, list_count the length of each scripted list. The model
  // has to be set up first, since GiveLabeler initialises the labeler from its paths. The host
  // owns the labeler, so scripted_ is valid only until the host is replaced.
  void Make(int labels, int list_count) {
    UseModel();
    MakeHost(labels);
    auto labeler = std::make_unique<ScriptedLabeler>(list_count);
    scripted_ = labeler.get();
    GiveLabeler(std::move(labeler));
  }

  // Vector t: 39 values, the first t.
  void Feed(int t, int first, float energy = 0.0f) {
    std::vector<float> v(39, 0.0f);
    v[0] = static_cast<float>(t);
    int ready = 1;
    // Both steps share one ready flag, so the second sees what the first left in it.
    host_->features.Compute_Ranks(v.data(), &ready, first, energy);
    host_->features.Buffer_Ranks(&ready, first);
  }

  std::vector<int16_t> Row(int r) const {
    const int16_t* row = host_->output.Row(r);
    return std::vector<int16_t>(row, row + host_->output.Width());
  }

  ScriptedLabeler* scripted_ = nullptr;
};

TEST_F(RankStageTest, ShortListsArePaddedWithTheirLastLabel) {
  Make(100, 60);
  for (int t = 1; t <= 4; ++t) Feed(t, t == 1);
  ASSERT_EQ(host_->output.ready, 4);
  const std::vector<int16_t> row = Row(0);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(row[i], 100 + i);
  for (int i = 60; i < 100; ++i) EXPECT_EQ(row[i], 159) << i;
  EXPECT_EQ(host_->output.Modes()[0], 0);
}

TEST_F(RankStageTest, EnergyValueCountsUnitsBelowTheFloor) {
  Make(20, 20);
  // x is the normalised energy: (e - F0) / 25 - 1.
  const struct {
    const char* what;
    float below_floor;
    uint32_t value;
  } cases[] = {{"30.7 below", 30.7f, 30}, {"at the floor", 0.0f, 0}, {"above", -12.0f, 0},
               {"100 below", 100.0f, 100}};
  // Inverts the formula above: 30.7 below the floor is fed as -1.228 - 1 = -2.228, and the
  // expected value is cut to 30, not rounded to 31. An energy above the floor gives 0, not a
  // negative count.
  for (int i = 0; i < 4; ++i) Feed(i + 1, i == 0, -cases[i].below_floor / 25.0f - 1.0f);
  ASSERT_EQ(host_->output.ready, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(host_->output.Energies()[i], cases[i].value) << cases[i].what;
}

TEST_F(RankStageTest, BatchOfFourAndNoFlush) {
  Make(20, 20);
  // 4n + 3 vectors give 4n rows; the next utterance starts an empty batch.
  for (int t = 1; t <= 11; ++t) Feed(t, t == 1);
  EXPECT_EQ(host_->output.ready, 8);
  EXPECT_EQ(host_->output.frames_output, 8);
  for (int t = 21; t <= 24; ++t) Feed(t, t == 21);
  EXPECT_EQ(host_->output.ready, 12);
  const std::vector<float> seen = {1, 2, 3, 4, 5, 6, 7, 8, 21, 22, 23, 24};
  EXPECT_EQ(scripted_->seen, seen);
}

TEST_F(RankStageTest, LabelInterpolationTwoInterleavesMergedLists) {
  Make(20, 3);
  host_->label_interpolation = 2;
  // The half keeps each energy off a whole number: frame 2 lies 2.5 below the floor and counts as
  // 2.
  for (int t = 1; t <= 8; ++t) Feed(t, t == 1, -(static_cast<float>(t) + 0.5f) / 25.0f - 1.0f);
  // Every first of two frames is dropped.
  EXPECT_EQ(scripted_->seen, (std::vector<float>{2, 4, 6, 8}));
  ASSERT_EQ(host_->output.ready, 8);

  auto padded = [](std::vector<int16_t> list) {
    const int n = list[0];
    std::vector<int16_t> row(list.begin() + 1, list.end());
    row.resize(20, list[n]);
    return row;
  };
  auto merged = [&](const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    std::vector<int16_t> out(21);
    HostFeatures::merge_rank_lists(a.data(), b.data(), out.data(), 20);
    // Cut to the labels really merged; otherwise padded would find 20 values already there and add
    // no padding.
    out.resize(static_cast<std::size_t>(out[0]) + 1);
    return padded(out);
  };
  std::vector<std::vector<int16_t>> l;
  for (int t = 0; t < 4; ++t) l.push_back(ScriptedLabeler::Expected(1, t, 3));
  // The first merge of an utterance starts from a copy of list 0.
  EXPECT_EQ(Row(0), merged(l[0], l[0]));
  // Each labelled frame gives two rows: its list merged with the one before, then its own list.
  // Row 2 starts 100, 110, 101, 111, 102, 112 and row 3 starts 110, 111, 112; both then repeat 112
  // up to 20 labels.
  for (int t = 0; t < 4; ++t) {
    SCOPED_TRACE(t);
    if (t > 0) {
      EXPECT_EQ(Row(2 * t), merged(l[t - 1], l[t]));
    }
    EXPECT_EQ(Row(2 * t + 1), padded(l[t]));
  }
  // The labelled frames' energies fill the first four rows of the eight.
  const uint32_t energies[8] = {2, 4, 6, 8, 0, 0, 0, 0};
  for (int r = 0; r < 8; ++r) EXPECT_EQ(host_->output.Energies()[r], energies[r]) << r;

  // The next batch continues from list 3; after silence it starts afresh.
  for (int t = 9; t <= 16; ++t) Feed(t, 0);
  EXPECT_EQ(Row(8), merged(l[3], ScriptedLabeler::Expected(2, 0, 3)));
  host_->features.ForgetPreviousModel();
  // Fed without the first flag, so only ForgetPreviousModel can have made row 16 merge the new
  // list with itself.
  for (int t = 17; t <= 24; ++t) Feed(t, 0);
  const std::vector<int16_t> third = ScriptedLabeler::Expected(3, 0, 3);
  EXPECT_EQ(Row(16), merged(third, third));
}

}  // namespace
}  // namespace host_features_test
