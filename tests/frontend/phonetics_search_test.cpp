#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "frontend/leaf_search.h"

namespace {

// A network held for the search, which keeps views of it.
struct Net {
  std::vector<int32_t> counts;
  std::vector<int32_t> targets;
  std::vector<float> probabilities;
  Leaf_Search search;
  Net(std::vector<int32_t> c, std::vector<int32_t> t, std::vector<float> p, int delay,
      double threshold)
      : counts(std::move(c)), targets(std::move(t)), probabilities(std::move(p)) {
    search.Init(static_cast<int>(counts.size()), counts.data(), targets.data(),
                probabilities.data(), delay, threshold);
  }
  // The states decided by one frame.
  std::vector<int32_t> Frame(std::vector<double> obs) {
    const int32_t* labels = nullptr;
    const double* scores = nullptr;
    const int n = search.Frame(obs.data(), &labels, &scores);
    return std::vector<int32_t>(labels, labels + n);
  }
  std::vector<int32_t> Finish(std::vector<int32_t> finals, std::vector<double>* obs = nullptr) {
    const int32_t* labels = nullptr;
    const double* scores = nullptr;
    const int n = search.Finish(static_cast<int>(finals.size()), finals.data(), &labels, &scores);
    if (obs) obs->assign(scores, scores + n);
    return std::vector<int32_t>(labels, labels + n);
  }
};

TEST(LeafSearch, InitTwiceIsRefused) {
  Net net({1}, {0}, {1.0f}, 3, 1e-3);
  EXPECT_TRUE(net.search.Initialised());
  EXPECT_EQ(net.search.Init(1, net.counts.data(), net.targets.data(), net.probabilities.data(), 3,
                            1e-3),
            Leaf_Search::kAlreadyInitialised);
}

TEST(LeafSearch, ASelfLoopIsDecidedOneFrameAtATimeMaxDelayLate) {
  Net net({1}, {0}, {0.9f}, 4, 1e-10);
  const int32_t start[] = {0};
  net.search.Start(1, start);
  for (int f = 1; f <= 4; ++f) EXPECT_TRUE(net.Frame({0.5}).empty()) << f;
  for (int f = 5; f <= 12; ++f) {
    EXPECT_EQ(net.Frame({0.5}), std::vector<int32_t>{0}) << f;
    EXPECT_EQ(net.search.Time(), 4);
  }
  EXPECT_EQ(net.Finish({0}), std::vector<int32_t>(4, 0));
}

TEST(LeafSearch, AFrameIsDecidedOnceOnlyOneHypothesisPassesThroughIt) {
  // Two states that swap with 0.9 and stay with 0.1.
  Net net({2, 2}, {0, 1, 0, 1}, {0.1f, 0.9f, 0.9f, 0.1f}, 5, 1e-3);
  const int32_t starts[] = {0, 1};
  net.search.Start(2, starts);
  EXPECT_TRUE(net.Frame({1.0, 1.0}).empty());  // both alive at frame 1
  EXPECT_EQ(net.search.NodesAt(1), 2);
  // Only state 0 survives frame 2; it came from state 1, whose rival at
  // frame 1 has nothing left: frame 1 is decided now.
  EXPECT_EQ(net.Frame({1.0, 1e-6}), std::vector<int32_t>{1});
  EXPECT_EQ(net.search.Time(), 1);
  EXPECT_EQ(net.search.NodesAt(0), 1);
}

TEST(LeafSearch, AForcedDecisionKeepsTheBestPathAndDropsItsRivals) {
  // Two separate self-loops: both hypotheses live on, nothing is pruned.
  Net net({1, 1}, {0, 1}, {1.0f, 1.0f}, 2, 1e-3);
  const int32_t starts[] = {0, 1};
  net.search.Start(2, starts);
  EXPECT_TRUE(net.Frame({0.9, 0.5}).empty());
  EXPECT_TRUE(net.Frame({0.9, 0.5}).empty());
  EXPECT_EQ(net.search.NodesAt(2), 2);
  // Frame 3 forces frame 1 onto the best path; the rival's later nodes go
  // with it, which leaves frames 2 and 3 single: all three are decided.
  EXPECT_EQ(net.Frame({0.9, 0.5}), (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(net.search.Time(), 0);
  EXPECT_EQ(net.search.NodesAt(0), 1);
  EXPECT_TRUE(net.Finish({0}).empty());
  // The final state's observation is computed back from its score.
  net.Frame({0.9, 0.5});
  std::vector<double> obs;
  EXPECT_EQ(net.Finish({1, 0}, &obs), std::vector<int32_t>{0});
  ASSERT_EQ(obs.size(), 1u);
  EXPECT_NEAR(obs[0], 0.9, 1e-9);
}

TEST(LeafSearch, FinishWithoutAReachableFinalEndsOnTheBestHypothesis) {
  // 0 -> 1 -> 2 with self-loops; 2 is never reached in two frames.
  Net net({2, 2, 1}, {0, 1, 1, 2, 2}, {0.5f, 0.5f, 0.5f, 0.5f, 1.0f}, 5, 1e-10);
  const int32_t start[] = {0};
  net.search.Start(1, start);
  EXPECT_TRUE(net.Finish({2}).empty());  // nothing pending yet
  net.Frame({0.1, 0.9, 0.9});
  net.Frame({0.1, 0.9, 0.9});
  const std::vector<int32_t> got = net.Finish({2});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], 1);
}

TEST(LeafSearch, AStateWithNoWayOutStopsTheSearchUntilItsNextStart) {
  Net net({1, 0}, {1}, {1.0f}, 3, 1e-3);
  const int32_t start[] = {0};
  net.search.Start(1, start);
  net.Frame({1.0, 1.0});
  EXPECT_EQ(net.search.Time(), 1);
  EXPECT_TRUE(net.Frame({1.0, 1.0}).empty());
  EXPECT_EQ(net.search.Time(), 1);
  EXPECT_EQ(net.Finish({1}), std::vector<int32_t>{1});
}

TEST(LeafSearch, NodesAreRecycledAndThePoolGrowsByAThousand) {
  std::vector<int32_t> counts(32, 32), targets;
  std::vector<float> probabilities;
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 32; ++j) {
      targets.push_back(j);
      probabilities.push_back(i == j ? 0.9f : 0.1f / 31);
    }
  Net net(counts, targets, probabilities, 30, 1e-10);
  std::vector<int32_t> starts(32);
  for (int i = 0; i < 32; ++i) starts[i] = i;
  net.search.Start(32, starts.data());
  EXPECT_EQ(net.search.PoolSize(), Leaf_Search::kPoolGrowth);
  std::vector<double> obs(32, 0.01);
  for (int f = 0; f < 5000; ++f) {
    obs[(f / 7) % 32] = 0.5;
    net.Frame(obs);
    obs[(f / 7) % 32] = 0.01;
  }
  // At most 32 nodes in each of D + 2 frames are alive at once.
  EXPECT_LE(net.search.PoolSize(), 2 * Leaf_Search::kPoolGrowth);
  EXPECT_EQ(net.search.PoolSize() % Leaf_Search::kPoolGrowth, 0);
}

}  // namespace
