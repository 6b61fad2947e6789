/*
 * Tests the search that turns recorded label frames into phones, first on small hand-made tables
 * and then on the toy acoustic model. The table tests set the search's fields directly and check
 * its path against an exhaustive search, a tie and a blocked end arc. Others check how variants of
 * a phone string are made and how one is picked by score. The fixture tests need Init first, since
 * it sets start arc, end arc and beam; planted labels then become arc scores, a path, phones and
 * candidates for the detailed match.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "addword/acadwo.h"
#include "addword_acoustic.h"
#include "fixtures/log_capture.h"
#include "foundation/message_ids.h"

namespace addword_acadwo_test {

using addword_acoustic::ScriptedMatch;
using addword_acoustic::ToyModel;

// A search over A arcs with the given transitions and no pruning.
void Plain(Acadwo& a, int arcs, const std::vector<int32_t>& transitions, int start, int end) {
  // The search gets a bare pointer into transitions, so the caller's vector has to stay alive
  // until ArcSearch returns.
  a.arc_count = arcs;
  a.transitions = transitions.data();
  a.start_arc = start;
  a.end_arc = end;
  a.beam = INT32_MIN;
}

// Best total over every arc sequence of n frames ending in end.
int64_t BruteForce(const std::vector<int32_t>& t, const std::vector<int32_t>& s, int arcs, int n,
                   int start, int end) {
  int64_t best = INT64_MIN;
  std::vector<int> seq(static_cast<std::size_t>(n), 0);
  int64_t total = 1;
  for (int i = 0; i < n - 1; ++i) total *= arcs;
  for (int64_t code = 0; code < total; ++code) {
    int64_t c = code;
    // Reads code as digits in base arcs, lowest first: with 4 arcs, code 6 puts arc 2 in frame 0
    // and arc 1 in frame 1. The last frame is fixed to end, so 6 frames need only 4^5 = 1024
    // codes.
    for (int f = 0; f < n - 1; ++f) {
      seq[static_cast<std::size_t>(f)] = static_cast<int>(c % arcs);
      c /= arcs;
    }
    seq[static_cast<std::size_t>(n - 1)] = end;
    int64_t sum = 0;
    int previous = start;
    // Transitions are indexed from-arc first, scores arc first and then frame. Frame 0 also pays a
    // transition, out of start, which is no frame itself.
    for (int f = 0; f < n; ++f) {
      const int q = seq[static_cast<std::size_t>(f)];
      sum += t[static_cast<std::size_t>(previous * arcs + q)] + s[static_cast<std::size_t>(q * n + f)];
      previous = q;
    }
    best = std::max(best, sum);
  }
  return best;
}

// Prices one path by the same sum as BruteForce, so the search is judged by its total and another
// path of equal total still passes.
int64_t PathTotal(const std::vector<int32_t>& t, const std::vector<int32_t>& s, int arcs, int n,
                  int start, const std::vector<int32_t>& path) {
  int64_t sum = 0;
  int previous = start;
  for (int f = 0; f < n; ++f) {
    const int q = path[static_cast<std::size_t>(f)];
    sum += t[static_cast<std::size_t>(previous * arcs + q)] + s[static_cast<std::size_t>(q * n + f)];
    previous = q;
  }
  return sum;
}

TEST(AcadwoSearch, WithoutPruningEqualsBruteForceViterbi) {
  constexpr int kArcs = 4;
  constexpr int kFrames = 6;
  for (uint32_t seed : {1u, 7u, 42u, 1234u}) {
    SCOPED_TRACE(seed);
    uint32_t x = seed;
    // Fixed seeds make the tables repeatable. The unsigned product wraps by definition, and
    // next(600) gives values from -599 to 0.
    auto next = [&x](int span) {
      x = x * 1103515245u + 12345u;
      return -static_cast<int32_t>((x >> 16) % static_cast<uint32_t>(span));
    };
    std::vector<int32_t> t(kArcs * kArcs), s(kArcs * kFrames);
    for (int32_t& v : t) v = next(600);
    for (int32_t& v : s) v = next(900);
    Acadwo a;
    Plain(a, kArcs, t, 0, 3);
    std::vector<int32_t> path;
    ASSERT_TRUE(a.ArcSearch(s.data(), kFrames, path));
    ASSERT_EQ(path.size(), static_cast<std::size_t>(kFrames));
    EXPECT_EQ(path.back(), 3);
    EXPECT_EQ(PathTotal(t, s, kArcs, kFrames, 0, path), BruteForce(t, s, kArcs, kFrames, 0, 3));
  }
}

TEST(AcadwoSearch, TheBeamKeepsTheEndArcAndTiesGoToTheFirstPredecessor) {
  // Arc 2 is far behind and pruned, yet the path must end there; equal
  // predecessors: the lower arc wins.
  const std::vector<int32_t> t = {0, 0, 0,  //
                                  0, 0, 0,  //
                                  0, 0, 0};
  const std::vector<int32_t> s = {0, 0,          // arc 0
                                  0, 0,          // arc 1
                                  -5000, -5000};  // arc 2
  Acadwo a;
  Plain(a, 3, t, 0, 2);
  // Arcs 0 and 1 both stand at 0, so arc 2 at -5000 is far outside a beam of -256. Frame 0 is
  // decided by the tie, frame 1 by the fixed end.
  a.beam = -256;
  std::vector<int32_t> path;
  ASSERT_TRUE(a.ArcSearch(s.data(), 2, path));
  EXPECT_EQ(path, (std::vector<int32_t>{0, 2}));
}

TEST(AcadwoSearch, AnArcWithoutPredecessorEndsWithNoPath) {
  // Nothing leads into the end arc.
  const std::vector<int32_t> t = {0, -32768,  //
                                  0, -32768};
  const std::vector<int32_t> s(4, 0);
  Acadwo a;
  Plain(a, 2, t, 0, 1);
  // Starts non-empty so that the last check proves a failed search clears the path.
  std::vector<int32_t> path = {9};
  EXPECT_FALSE(a.ArcSearch(s.data(), 2, path));
  EXPECT_TRUE(path.empty());
}

TEST(AcadwoCandidates, CountsAndVariants) {
  // The count is 1 + 3k: the full string and k variants of each of three kinds. k is a third of
  // max_dm_list, but at most half the length: 10 phones with a limit of 80 reduce 26 to 5, giving
  // 16.
  struct Case {
    int length;
    int max_dm_list;
    std::size_t count;
  } cases[] = {
      {5, 1, 1},     // the default: the string alone
      {3, 9, 4},     // k = 3 reduced to half of 3
      {60, 80, 79},  // 26 per kind
      {10, 80, 16},  // half the length
      {0, 80, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " " << c.max_dm_list);
    Acadwo a;
    a.max_dm_list = c.max_dm_list;
    std::vector<uint8_t> phones;
    for (int i = 0; i < c.length; ++i) phones.push_back(static_cast<uint8_t>(i + 1));
    EXPECT_EQ(a.Candidates(phones).size(), c.count);
  }
  Acadwo a;
  a.max_dm_list = 9;
  const std::vector<std::vector<uint8_t>> want = {{1, 2, 3}, {2, 3}, {1, 2}, {2}};
  EXPECT_EQ(a.Candidates({1, 2, 3}), want);
}

TEST(AcadwoCandidates, Choice) {
  constexpr int32_t kFailed = dmResStruct::FAILED;
  constexpr int32_t kDone = dmResStruct::DONE;
  // A failed first entry cannot be chosen, yet its score still sets the bar: after a failed -10, a
  // later -10 wins, while -11 does not and the answer is -1. A failed later entry sets no bar.
  struct Case {
    const char* name;
    std::vector<int32_t> scores;
    std::vector<int32_t> statuses;
    int chosen;
  } cases[] = {
      {"first alone", {-10}, {kDone}, 0},
      {"a better later one", {-10, -5, -20}, {kDone, kDone, kDone}, 1},
      {"ties go to the later", {-10, -5, -5}, {kDone, kDone, kDone}, 2},
      {"failed first, others lower", {-10, -11, -30}, {kFailed, kDone, kDone}, -1},
      {"failed first, a later equal", {-10, -10}, {kFailed, kDone}, 1},
      {"a failed better one is skipped", {-10, 0}, {kDone, kFailed}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Acadwo::ChooseCandidate(c.scores.data(), c.statuses.data(),
                                      static_cast<int>(c.scores.size())),
              c.chosen);
  }
}

class AcadwoToy : public ToyModel {
 protected:
  void SetUp() override {
    ToyModel::SetUp();
    // The base SetUp has to load the model before this, and Init receives only a pointer to the
    // result. Declared ahead of acadwo_, the vector also outlives it.
    transitions_ = Transitions();
    acadwo_.setSession(&session_);
    acadwo_.Init(&data_.trans(), transitions_.data(), 10.0f, 0.3f, 1);
  }
  // The arcs of phone p, in order.
  std::vector<int32_t> ArcsOf(const char* phone) {
    std::vector<int32_t> out;
    for (int a = 0; a < data_.trans().GetNumArcs(); ++a)
      if (data_.trans().PhoneofArc(static_cast<int16_t>(a)) == Phone(phone)) out.push_back(a);
    return out;
  }
  // Each phone's arcs one frame each.
  std::vector<int32_t> Path(const std::vector<const char*>& phones) {
    std::vector<int32_t> out;
    for (const char* p : phones)
      for (int32_t a : ArcsOf(p)) out.push_back(a);
    return out;
  }
  // Returns the phone names and puts the return code in rc. The call works on a copy of the
  // labels, so the caller's rows stay unchanged.
  std::string Run(const std::vector<int16_t>& rows, int* rc) {
    const int n = static_cast<int>(rows.size()) / options_.ranks_per_frame;
    std::vector<int16_t> labels = rows;
    unsigned char phones[256] = {};
    int count = -1;
    bndy b{};
    b.count = 1;
    b.lb = 40;
    b.mlb = 42;
    *rc = acadwo_.Fenemes_To_Phones(&data_.trans(), labels.data(), n, phones, count, &b);
    return Names(phones, count);
  }

  std::vector<int32_t> transitions_;
  Acadwo acadwo_;
};

TEST_F(AcadwoToy, InitFindsTheSilenceArcsAndTheBeam) {
  const std::vector<int32_t> silence = ArcsOf("D$");
  ASSERT_EQ(silence.size(), 3u);
  EXPECT_EQ(acadwo_.start_arc, silence[0]);
  EXPECT_EQ(acadwo_.end_arc, silence[2]);
  // The beam is Init's third argument times -256: 10.0 gives -2560, and 0.5 below gives -128. The
  // last argument limits the candidates and is cut from 500 to 80.
  EXPECT_EQ(acadwo_.beam, -2560);
  EXPECT_EQ(acadwo_.arc_count, 30);
  Acadwo capped;
  capped.Init(&data_.trans(), transitions_.data(), 0.5f, 0.0f, 500);
  EXPECT_EQ(capped.max_dm_list, 80);
  EXPECT_EQ(capped.beam, -128);
}

TEST_F(AcadwoToy, PathPhonesLeaveOutTheSilences) {
  // X and D$ both count as silence. Silences at either end are dropped, and a run of them inside
  // the word shrinks to one phone.
  struct Case {
    std::vector<const char*> path;
    std::string phones;
  } cases[] = {
      {{"X", "X", "D$"}, ""},
      {{"D$", "X", "D$", "X", "D$"}, ""},
      {{"X", "b", "i", "d", "X", "D$"}, "b i d"},
      // Speech from the first frame: the start arc's silence is the
      // leading one.
      {{"b", "a", "X", "D$"}, "b a"},
      // A pause inside the word stays once, as the phone it ends with.
      {{"X", "b", "X", "D$", "a", "X", "D$"}, "b D$ a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phones);
    const std::vector<uint8_t> got = acadwo_.PathPhones(data_.trans(), Path(c.path));
    EXPECT_EQ(Names(got.data(), static_cast<int>(got.size())), c.phones);
  }
}

TEST_F(AcadwoToy, ArcScoresKeepEachArcsBestRank) {
  const std::vector<int16_t> rows = Word("b", 0, 0);
  std::vector<int32_t> scores;
  // Only one frame is scored, so the arc number alone is the index into scores.
  ASSERT_TRUE(acadwo_.Precompute_Arcs(data_.trans(), rows.data(), 1, scores));
  ASSERT_EQ(scores.size(), 30u);
  const int32_t top = scores[static_cast<std::size_t>(ArcsOf("b")[0])];
  for (int a = 0; a < 30; ++a) EXPECT_LE(scores[static_cast<std::size_t>(a)], top) << a;
  // An arc at no rank has the floor.
  EXPECT_LT(scores[static_cast<std::size_t>(ArcsOf("u")[2])], top);
}

TEST_F(AcadwoToy, PlantedWordComesBackThroughTheDetailedMatch) {
  UseRealMatch();
  int rc = -99;
  EXPECT_EQ(Run(Word("c a b", 1, 6), &rc), "c a b");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Run(Word("b i d", 1, 6), &rc), "b i d");
  EXPECT_EQ(rc, 0);
}

TEST_F(AcadwoToy, ScriptedChoiceAndFailures) {
  ScriptedMatch& dm = UseScriptedMatch();
  acadwo_.max_dm_list = 9;
  // The full string (the most alloarcs) failed, every other scores lower.
  int longest = 0;
  // The script learns the largest alloarcs as it goes, so the full string has to be scored first;
  // a shorter record scored ahead of it would be marked FAILED too. The failed 0 then outranks the
  // -1000 of the others.
  dm.script = [&longest](int alloarcs) {
    longest = std::max(longest, alloarcs);
    return ScriptedMatch::Answer{alloarcs == longest ? dmResStruct::FAILED : dmResStruct::DONE,
                                 alloarcs == longest ? 0 : -1000};
  };
  int rc = 0;
  EXPECT_EQ(Run(Word("b i d", 6, 6), &rc), "");
  EXPECT_EQ(rc, Acadwo::kNoCandidate);

  // The shortest variants score best; the later of equal ones wins.
  dm.script = [](int alloarcs) { return ScriptedMatch::Answer{dmResStruct::DONE, -alloarcs}; };
  EXPECT_EQ(Run(Word("b i d", 6, 6), &rc), "i");
  EXPECT_EQ(rc, 0);

  fixtures::LogCapture log;
  // A match that fails as a whole passes its code on through rc, logs one warning and still leaves
  // the queue empty for the next match.
  dm.code = -1;
  EXPECT_EQ(Run(Word("b i d", 6, 6), &rc), "");
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(fixtures::Count(log, KDZAE0229W), 1);
  EXPECT_EQ(detailedMatch::QueueLength(), 0);
}

}  // namespace addword_acadwo_test
