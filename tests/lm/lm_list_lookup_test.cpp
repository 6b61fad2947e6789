/*
 * Checks how a mixture combines its models' answers when it scores words, ends a phrase or extends
 * paths. Scripted models return preset scores and like paths and count their calls, so a test can
 * see both the merged result and which models were asked. Path tables are built by hand, and a
 * recording sink captures the implicit enablings that Fetch sends out. The mixture needs its
 * models created and InitBaseSum called before its configured weights apply.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_vocabularies.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "foundation/score.h"
#include "lm/lm_weight.h"
#include "lm_list_fixture.h"
#include "server/search_records.h"

namespace lm_list_lookup_test {

using lm_fakes::FakeVocabularies;
using lm_fakes::Scripted;
using lm_fakes::ScriptedModels;
using lm_fakes::StanzaResolver;

// A path table of count paths, each a selection of its own.
struct FakePaths {
  // slots points into sels and table points into slots, so neither vector may be resized once the
  // constructor has run.
  std::vector<sel> sels;
  std::vector<sel*> slots;
  pathx table{};

  FakePaths(int count, int added) : sels(count), slots(count) {
    for (int i = 0; i < count; ++i) {
      sels[i] = sel{};
      // Distinct likelihoods show which path a total came from: path 1 starts at 1000.
      sels[i].lik = 1000 * i;
      slots[i] = &sels[i];
    }
    table.paths = slots.data();
    table.count = static_cast<int16_t>(count);
    table.added = static_cast<int16_t>(added);
  }
};

// A mixture of a trigram and a cache model weighted half and half.
struct TwoModels {
  ScriptedModels models;
  StanzaResolver r{{{"Mix", "Default-Lambdas", "0.5 0.5"}}};
  LM_List list{2, 0, r.get()};

  TwoModels() {
    EXPECT_EQ(list.Create(0, kLmTrigram, 0), 0);
    EXPECT_EQ(list.Create(1, kLmCache, 0), 0);
    // Must follow the two Create calls; it puts the 0.5 weights into effect.
    list.InitBaseSum();
  }
  lm_fakes::ScriptedLm& first() { return Scripted(list, 0); }
  lm_fakes::ScriptedLm& second() { return Scripted(list, 1); }
};

struct LikeCase {
  const char* name;
  // The like path each model reports for the looked-up path, which is path 5 in the test below.
  int first_like;
  int second_like;
  int added;  // first-added mark of the path table
  int result;
  const char* traced;  // null: nothing particular
};

TEST(LmListLookup, LikePathsDecideTheResult) {
  // A like path of 5 means path 5 has its own context, giving 1. If both models name path 3, path
  // 5 is redundant and gives 0, unless a mark above 0 is at or below it: marks 1 and 5 keep it,
  // mark 6 does not. Differing like paths also keep it, and a negative one gives -1. 5 | ~0xffff
  // is negative yet still holds 5 in its low 16 bits. Traces number paths from one, so path 5
  // appears as P6.
  const std::vector<LikeCase> cases = {
      {"same like path", 3, 3, -1, 0, nullptr},
      {"same like path, mark 0", 3, 3, 0, 0, nullptr},
      {"same like path, path above the mark", 3, 3, 1, 1, " --> Keeping LM equivalent path P6"},
      {"same like path, path at the mark", 3, 3, 5, 1, " --> Keeping LM equivalent path P6"},
      {"same like path, path below the mark", 3, 3, 6, 0, nullptr},
      {"own context", 5, 5, -1, 1, nullptr},
      {"different like paths", 3, 4, -1, 1, " --> LMs differ on likepath for path P6"},
      {"implicit entry", -1, 5, -1, -1, " --> LMs differ"},
      {"implicit entry with the path's index", 5 | ~0xffff, 5, -1, -1, nullptr},
      {"a later model cannot extend", 5, kNoLikePath, -1, 0, nullptr},
  };
  for (const LikeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TwoModels m;
    m.first().like = c.first_like;
    m.second().like = c.second_like;
    FakePaths paths(8, c.added);
    fixtures::TraceLevels levels;
    levels.Set(Logfile::LM, 3);
    fixtures::LogCapture cap;
    int words[2] = {10, 11};
    short scores[2] = {1, 1};
    EXPECT_EQ(m.list.Lookup(0, 5, 2, words, 0, scores, &paths.table), c.result);
    if (c.traced != nullptr) {
      EXPECT_TRUE(fixtures::Traced(cap, c.traced)) << fixtures::Dump(cap);
    }
  }
}

TEST(LmListLookup, FirstModelThatCannotExtendEndsTheLookup) {
  TwoModels m;
  m.first().like = kNoLikePath;
  int words[2] = {10, 11};
  short scores[2] = {1, 2};
  EXPECT_EQ(m.list.Lookup(0, 5, 2, words, 0, scores, nullptr), 0);
  // The second model is not called, and the caller's scores keep their initial 1 and 2.
  EXPECT_EQ(m.second().lookups, 0);
  EXPECT_EQ(scores[0], 1);
  EXPECT_EQ(scores[1], 2);
}

TEST(LmListLookup, ScoresAreMergedAsProbabilitiesWithTheirWeights) {
  TwoModels m;
  m.first().like = -1;
  m.first().score = -300;
  m.second().like = 5;
  m.second().score = -500;
  int words[3] = {1, 2, 3};
  short scores[3] = {};
  EXPECT_EQ(m.list.Lookup(0, 5, 3, words, -20, scores, nullptr), -1);
  // LogWeight(0.5) is -77, so with the -20 offset both models are shifted by -97: -300 becomes
  // -397 and -500 becomes -597 before logadd joins them.
  const short half = LogWeight(0.5);
  const short expect = logadd(static_cast<short>(-300 + iadd(half, -20)),
                              static_cast<short>(-500 + iadd(half, -20)));
  for (short s : scores) EXPECT_EQ(s, expect);
}

TEST(LmListLookup, UnweightedModelsAreNotAsked) {
  ScriptedModels models;
  // One number for two models leaves the second without a weight, so neither Lookup nor Fetch
  // calls it. The first has log weight 0, and its -100 comes through unchanged.
  StanzaResolver r({{"Mix", "Default-Lambdas", "1.0"}});
  LM_List list(2, 0, r.get());
  ASSERT_EQ(list.Create(0, kLmTrigram, 0), 0);
  ASSERT_EQ(list.Create(1, kLmCache, 0), 0);
  list.InitBaseSum();
  Scripted(list, 0).like = 5;
  Scripted(list, 0).score = -100;
  int words[1] = {4};
  short scores[1] = {};
  EXPECT_EQ(list.Lookup(0, 5, 1, words, 0, scores, nullptr), 1);
  EXPECT_EQ(scores[0], -100);
  EXPECT_EQ(Scripted(list, 1).lookups, 0);
  // The result is 2 although the second model is not fetched.
  EXPECT_EQ(list.Fetch(nullptr, -1, 0), 2);
  EXPECT_EQ(Scripted(list, 1).fetches, 0);
}

TEST(LmListLookup, NoWordsOrNoModelGiveZero) {
  TwoModels m;
  int words[1] = {4};
  short scores[1] = {};
  EXPECT_EQ(m.list.Lookup(0, 5, 0, words, 0, scores, nullptr), 0);
  EXPECT_EQ(m.first().lookups, 0);
  LM_List empty(0, 0, nullptr);
  EXPECT_EQ(empty.Lookup(0, 5, 1, words, 0, scores, nullptr), 0);
}

TEST(LmListLookup, ForeignTrigramScoresOnlyTheFirstWordForAnExpanse) {
  FakeVocabularies vocabs;
  vocabs.Add(3).expanse = 1;
  TwoModels m;
  // The first model now has another vocabulary than the one looked up. As vocabulary 3 has an
  // expanse, this model is asked for one word in its own vocabulary 0, and that score serves all
  // three words. The second model still gets the three words in vocabulary 3.
  m.first().SetVocabNumber(0);
  m.first().like = 5;
  m.first().score = -70;
  m.second().like = 5;
  int words[3] = {1, 2, 3};
  short scores[3] = {};
  EXPECT_EQ(m.list.Lookup(3, 5, 3, words, 0, scores, nullptr), 1);
  EXPECT_EQ(m.first().last_count, 1);
  EXPECT_EQ(m.first().last_vocabulary, 0);
  EXPECT_EQ(m.second().last_count, 3);
  EXPECT_EQ(m.second().last_vocabulary, 3);
  EXPECT_EQ(scores[1], scores[0]);
  EXPECT_EQ(scores[2], scores[0]);
}

TEST(LmListComplete, EndScores) {
  {
    TwoModels m;
    // An end score of 0 is returned as it is, without the 0.5 weight that would make it -77.
    m.first().complete = 0;
    EXPECT_EQ(m.list.Complete(nullptr), 0);
  }
  {
    TwoModels m;
    m.first().complete = -100;
    // A model without an end score adds nothing, leaving the first model's weighted -77 - 100 =
    // -177.
    m.second().complete = kNoScore;
    EXPECT_EQ(m.list.Complete(nullptr), iadd(LogWeight(0.5), -100));
  }
  {
    TwoModels m;
    m.first().complete = -100;
    m.second().complete = -100;
    const short one = iadd(LogWeight(0.5), -100);
    EXPECT_EQ(m.list.Complete(nullptr), logadd(one, one));
  }
  {
    ScriptedModels models;
    // A single model has full weight, so its -500 is not shifted.
    LM_List single(1, 0, nullptr);
    ASSERT_EQ(single.Create(0, kLmUniform, 0), 0);
    Scripted(single, 0).complete = -500;
    EXPECT_EQ(single.Complete(nullptr), -500);
  }
  LM_List none(0, 0, nullptr);
  EXPECT_EQ(none.Complete(nullptr), kNoScore);
}

TEST(LmListFetch, AModelThatCannotExtendStopsTheFetch) {
  TwoModels m;
  // A fetch result of 0 from the first model makes the whole fetch 0 before the second is called.
  m.first().fetch = 0;
  EXPECT_EQ(m.list.Fetch(nullptr, -1, 0), 0);
  EXPECT_EQ(m.second().fetches, 0);
  m.first().fetch = 1;
  EXPECT_EQ(m.list.Fetch(nullptr, -1, 0), 2);
}

// Records the implicit enablings.
struct Enabling {
  int slot, path, vocabulary, word, score, total;
};
class RecordingSink final : public LmImplicitSink {
 public:
  // Installs itself and keeps the sink it replaces; the destructor puts that one back, so nested
  // sinks must be destroyed in reverse order.
  RecordingSink() : old_(InstallLmImplicitSink(this)) {}
  ~RecordingSink() override { InstallLmImplicitSink(old_); }
  // With weight 128 a score of -256 gives -32640 before the shift by 8. The shift rounds -127.5
  // down to -128, where a division would give -127.
  int LmWeight() override { return 128; }
  void ImplicitEnable(int slot, short path, int, int vocabulary, int word, int, short score,
                      int total) override {
    seen.push_back({slot, path, vocabulary, word, score, total});
  }
  std::vector<Enabling> seen;

 private:
  LmImplicitSink* old_;
};

TEST(LmListFetch, PathsThatMayContinueWithAnExternalWordEnableItsVocabulary) {
  FakeVocabularies vocabs;
  lm_fakes::FakeVocabulary& v = vocabs.Add(0);
  v.external_slots = {7, 8};
  v.external_words = {42, 43};
  ScriptedModels models;
  LM_List list(1, 0, nullptr);
  ASSERT_EQ(list.Create(0, kLmTrigram, 0), 0);
  // The external words are counted through Define, so ImplicitCount is checked after it.
  ASSERT_EQ(list.Define(100, nullptr, nullptr, 0), 0);
  EXPECT_EQ(list.ImplicitCount(), 2);
  Scripted(list, 0).score = -256;
  RecordingSink sink;
  FakePaths paths(3, -1);
  paths.slots[0] = nullptr;
  // Path 1 holds its own context, path 2 shares another's: only 1 enables.
  Scripted(list, 0).like = 1;
  // One path with two external words gives two enablings, while the result stays 1.
  EXPECT_EQ(list.Fetch(&paths.table, 1, 0), 1);
  ASSERT_EQ(sink.seen.size(), 2u);
  EXPECT_EQ(sink.seen[0].slot, 7);
  EXPECT_EQ(sink.seen[0].word, 42);
  EXPECT_EQ(sink.seen[1].slot, 8);
  EXPECT_EQ(sink.seen[1].path, 1);
  EXPECT_EQ(sink.seen[1].score, -256);
  // 1000 + (128 * -256 + 128) >> 8, shifted arithmetically.
  EXPECT_EQ(sink.seen[1].total, 1000 - 128);
  sink.seen.clear();
  // Path -1 goes through the whole table instead of one path.
  EXPECT_EQ(list.Fetch(&paths.table, -1, 0), 1);
  EXPECT_EQ(sink.seen.size(), 2u);  // path 0 is empty, path 2 shares path 1's context
  sink.seen.clear();
  // A last argument of 1 still fetches but sends no enablings.
  EXPECT_EQ(list.Fetch(&paths.table, -1, 1), 1);
  EXPECT_TRUE(sink.seen.empty());
}

}  // namespace lm_list_lookup_test
