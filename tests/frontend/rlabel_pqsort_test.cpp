#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "acoustic_fixture/le_bytes.h"
#include "frontend/rlabel_pqsort.h"

namespace {

// Weights as the labeler holds them: little-endian int32 bytes.
struct Weights {
  explicit Weights(const std::vector<int32_t>& values) {
    acoustic_fixture::AppendI32s(&bytes, values);
  }
  rlabel::LeInts view() const {
    return rlabel::LeInts(reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size() / 4));
  }
  std::string bytes;
};

std::vector<unsigned> Shortlist(pqsort& pq, const std::vector<float>& scores,
                                const std::vector<int32_t>& weights, unsigned limit,
                                float threshold, const std::vector<int32_t>* ids = nullptr) {
  std::vector<unsigned> list(scores.size() + 1, 999);
  Weights w(weights);
  const unsigned n = pq.shortlist(scores.data(), static_cast<unsigned>(scores.size()),
                                  list.data(), limit, w.view(), ids ? ids->data() : nullptr,
                                  threshold);
  list.resize(n);
  return list;
}

TEST(ScoreKey, BetterScoresHaveSmallerKeys) {
  const struct {
    float better;
    float worse;
  } cases[] = {{-1.0f, -2.0f}, {-0.5f, -100.0f}, {-1e-30f, -1e30f},
               {2.0f, 1.0f},   {0.5f, -0.5f},    {0.0f, -0.0f}};
  for (const auto& c : cases)
    EXPECT_LT(ScoreKey(c.better), ScoreKey(c.worse)) << c.better << " " << c.worse;
  // For negative scores the key is the bit pattern itself.
  EXPECT_EQ(ScoreKey(-2.0f), 0xc0000000u);
}

TEST(Shortlist, FewerThanTwoEntries) {
  pqsort pq;
  pq.init(4);
  EXPECT_EQ(Shortlist(pq, {}, {}, 100, -1.0f), std::vector<unsigned>{});
  // One entry is listed without any threshold or weight test.
  EXPECT_EQ(Shortlist(pq, {-500.0f}, {1000}, 1, -1.0f), std::vector<unsigned>{0});
}

TEST(Shortlist, ThresholdListWithinTheLimit) {
  pqsort pq;
  pq.init(8);
  EXPECT_EQ(Shortlist(pq, {-10, -3, -7, -20}, {10, 10, 10, 10}, 100, -8.0f),
            (std::vector<unsigned>{1, 2}));
  // Every entry within the threshold and fitting: all of them.
  EXPECT_EQ(Shortlist(pq, {-10, -3, -7, -20}, {10, 10, 10, 10}, 40, -25.0f),
            (std::vector<unsigned>{0, 1, 2, 3}));
  // Weights through the ids: entry i weighs weights[ids[i]].
  const std::vector<int32_t> ids = {3, 2, 1, 0};
  EXPECT_EQ(Shortlist(pq, {-1, -2, -3, -4}, {0, 0, 0, 100}, 50, -10.0f, &ids),
            (std::vector<unsigned>{0}));
}

TEST(Shortlist, EntriesEqualToTheCutAreAllListed) {
  pqsort pq;
  pq.init(8);
  EXPECT_EQ(Shortlist(pq, {-1, -1, -1, -1, -1, -1}, {1, 1, 1, 1, 1, 1}, 2, 0.0f),
            (std::vector<unsigned>{0, 1, 2, 3, 4, 5}));
}

// Over random inputs: the list is the best entries by score (in index
// order), reaches the weight limit, and would fall below it without its
// worst entry, whether the partial sort was forced by a threshold of 0 or
// by a threshold list too heavy for the limit.
TEST(Shortlist, PartialSortCutsByWeight) {
  std::mt19937 rng(5);
  pqsort pq;
  pq.init(80);
  for (int round = 0; round < 500; ++round) {
    const int n = 2 + static_cast<int>(rng() % 70);
    std::vector<float> scores(static_cast<std::size_t>(n));
    std::vector<int32_t> weights(scores.size());
    for (int i = 0; i < n; ++i) {
      scores[i] = -0.5f - static_cast<float>(i);  // distinct
      weights[i] = 1 + static_cast<int32_t>(rng() % 20);
    }
    std::shuffle(scores.begin(), scores.end(), rng);
    const int64_t total = std::accumulate(weights.begin(), weights.end(), int64_t{0});
    const unsigned limit = 1 + static_cast<unsigned>(rng() % static_cast<unsigned>(total));
    const float threshold = round % 2 == 0 ? 0.0f : -1.0e6f;
    const std::vector<unsigned> list = Shortlist(pq, scores, weights, limit, threshold);
    SCOPED_TRACE(round);

    ASSERT_FALSE(list.empty());
    ASSERT_TRUE(std::is_sorted(list.begin(), list.end()));
    float worst = 0.0f;
    int64_t weight = 0;
    int32_t worst_weight = 0;
    for (unsigned i : list) {
      weight += weights[i];
      if (worst == 0.0f || scores[i] < worst) {
        worst = scores[i];
        worst_weight = weights[i];
      }
    }
    for (int i = 0; i < n; ++i) {
      const bool listed = std::find(list.begin(), list.end(), static_cast<unsigned>(i)) != list.end();
      EXPECT_EQ(listed, scores[i] >= worst) << i;
    }
    EXPECT_GE(weight, std::min<int64_t>(limit, total));
    EXPECT_LT(weight - worst_weight, int64_t{limit});
  }
}

TEST(FindOrder, OrdersTheBestK) {
  pqsort pq;
  pq.init(16);
  const std::vector<float> scores = {-5, -1, -9, -3, 2, -7};
  std::vector<int> order(scores.size(), -1);
  EXPECT_EQ(pq.find_order(scores.data(), 6, order.data(), 0), 4u);
  EXPECT_EQ(order, (std::vector<int>{4, 1, 3, 0, 5, 2}));
  std::fill(order.begin(), order.end(), -1);
  EXPECT_EQ(pq.find_order(scores.data(), 6, order.data(), 3), 4u);
  EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 3), (std::vector<int>{4, 1, 3}));
  EXPECT_EQ(order[3], -1);
  std::fill(order.begin(), order.end(), -1);
  pq.find_order(scores.data(), 6, order.data(), 50);
  EXPECT_EQ(order, (std::vector<int>{4, 1, 3, 0, 5, 2}));
}

}  // namespace
