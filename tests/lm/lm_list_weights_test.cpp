/*
 * Checks how a mixture gets its weights and its models: from stanza text, by switching named sets,
 * and by adding topics that take part of the trigram's weight. A list is built from a resolver,
 * its models are created, and InitBaseSum then applies the first weights. Topics come after that,
 * and Set_Lambdas(nullptr) spreads the weights again to include them. Other tests cover the ways
 * creating a model or adding a topic can fail, and what must stay unchanged then.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_vocabularies.h"
#include "fixtures/log_capture.h"
#include "foundation/message_ids.h"
#include "lm/lm_weight.h"
#include "lm_list_fixture.h"

namespace lm_list_weights_test {

using acoustic_fixture::StanzaLine;
using lm_fakes::FakeVocabularies;
using lm_fakes::Scripted;
using lm_fakes::ScriptedModels;
using lm_fakes::StanzaResolver;

// Log weights are 256 times the base-10 logarithm, so 0.1 gives -256 and 0.7 gives -39.66, rounded
// to -40. Zero and negative weights have no logarithm and give kNoScore.
TEST(LmWeight, RoundsHalfDownAndGivesNoScoreForNothing) {
  EXPECT_EQ(LogWeight(1.0), 0);
  EXPECT_EQ(LogWeight(0.7), -40);
  EXPECT_EQ(LogWeight(0.3), -134);
  EXPECT_EQ(LogWeight(0.1), -256);
  EXPECT_EQ(LogWeight(0.0), kNoScore);
  EXPECT_EQ(LogWeight(-1.0), kNoScore);
}

TEST(LmList, OneModelHasFullWeightAndReadsNoSets) {
  ScriptedModels models;
  // With one model no resolver is needed: the weight is 1 without any stanza being read.
  LM_List list(1, 4, nullptr);
  EXPECT_EQ(list.RefCount(), 1);
  EXPECT_EQ(list.Weight(0), 1.0f);
  EXPECT_EQ(list.LogWeightOf(0), 0);
  EXPECT_EQ(list.LambdaSetCount(), 0);
}

struct SetCase {
  const char* name;
  std::vector<StanzaLine> lines;
  // Reference count after construction; 0 marks a mixture that could not be set up.
  int refs;
  std::vector<short> log_weights;  // after InitBaseSum
  // Sets still held after InitBaseSum: a lone default set is applied and dropped, while two named
  // sets are kept for Set_Lambdas.
  int sets_left;
};

TEST(LmList, WeightSetsFromTheStanza) {
  const std::vector<SetCase> cases = {
      {"default set, applied and dropped",
       {{"Mix", "Default-Lambdas", "0.7 0.3"}}, 1, {-40, -134}, 0},
      {"missing number gives no weight", {{"Mix", "Default-Lambdas", "0.7"}}, 1, {-40, kNoScore}, 0},
      {"commas separate numbers", {{"Mix", "Default-Lambdas", "0.3,0.7"}}, 1, {-134, -40}, 0},
      {"two named sets stay switchable",
       {{"Mix", "Mixture-Names", "Day Night"},
        {"Mix", "Day-Lambdas", "0.3 0.7"},
        {"Mix", "Night-Lambdas", "0.7 0.3"}},
       1, {-134, -40}, 2},
      {"a set without its weights fails the mixture",
       {{"Mix", "Mixture-Names", "Day Night"}, {"Mix", "Day-Lambdas", "0.3 0.7"}}, 0, {}, 0},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedModels models;
    StanzaResolver r(c.lines);
    LM_List list(2, 0, r.get());
    ASSERT_EQ(list.RefCount(), c.refs);
    // A failed mixture has no expected weights, so indexing log_weights below would run past its
    // end.
    if (c.refs == 0) continue;
    ASSERT_EQ(list.Create(0, kLmTrigram, 0), 0);
    ASSERT_EQ(list.Create(1, kLmCache, 0), 0);
    list.InitBaseSum();
    EXPECT_EQ(list.LogWeightOf(0), c.log_weights[0]);
    EXPECT_EQ(list.LogWeightOf(1), c.log_weights[1]);
    EXPECT_EQ(list.LambdaSetCount(), c.sets_left);
  }
}

TEST(LmList, SetLambdasSwitchesByNameAndRefusesUnknownNames) {
  ScriptedModels models;
  StanzaResolver r({{"Mix", "Mixture-Names", "Day Night"},
                    {"Mix", "Day-Lambdas", "0.3 0.7"},
                    {"Mix", "Night-Lambdas", "0.7 0.3"}});
  LM_List list(2, 0, r.get());
  ASSERT_EQ(list.Create(0, kLmTrigram, 0), 0);
  ASSERT_EQ(list.Create(1, kLmCache, 0), 0);
  list.InitBaseSum();
  // The first name in Mixture-Names, Day, is in effect until another set is chosen.
  EXPECT_FLOAT_EQ(list.TrigramShare(), 0.3f);
  EXPECT_EQ(list.Set_Lambdas("Night"), 1);
  EXPECT_EQ(list.LogWeightOf(0), -40);
  EXPECT_FLOAT_EQ(list.TrigramShare(), 0.7f);
  // An unknown name returns 0 and leaves the Night weights in force.
  EXPECT_EQ(list.Set_Lambdas("Evening"), 0);
  EXPECT_EQ(list.LogWeightOf(0), -40);
  EXPECT_EQ(list.LogWeightOf(1), -134);
}

// Stanzas of a topic "Topic<n>" whose one trigram model is "Model<n>".
std::vector<StanzaLine> TopicLines(const std::vector<StanzaLine>& mix, int topics) {
  // The mixture's lines go first because StanzaResolver makes the stanza of the first line
  // current, and the list reads its weights from there.
  std::vector<StanzaLine> lines = mix;
  for (int t = 1; t <= topics; ++t) {
    const std::string n = std::to_string(t);
    lines.push_back({"Topic" + n, "Number-Language-Models", "1"});
    lines.push_back({"Topic" + n, "Language-Models", "Model" + n});
    // The fraction of the trigram's weight that goes to the topic, before it is divided among the
    // active topics.
    lines.push_back({"Topic" + n, "Default-Lambdas", "0.1"});
    lines.push_back({"Model" + n, "Language-Model-Type", "Trigram"});
  }
  return lines;
}

lm_fakes::FakeVocabulary& AddTopicVocabulary(FakeVocabularies& vocabs, int number, bool suspended) {
  lm_fakes::FakeVocabulary& v = vocabs.Add(number);
  v.type_bits = LmVocabulary::kTopic;
  // A suspended topic can still be added, but gets kNoScore when the weights are spread.
  v.suspended = suspended;
  v.expanse = number;
  return v;
}

int AddTopic(LM_List& list, StanzaResolver& r, FakeVocabularies& vocabs, int t) {
  // Add_Topic reads from the current stanza, so the topic's own must be selected first. The
  // resolver is shared and stays on that stanza afterwards.
  r.get()->SetStanza(("Topic" + std::to_string(t)).c_str());
  return list.Add_Topic(vocabs.ByNumber(t), 100, r.get());
}

TEST(LmList, ActiveTopicsShareTheTrigramWeight) {
  ScriptedModels models;
  FakeVocabularies vocabs;
  vocabs.Add(0);
  AddTopicVocabulary(vocabs, 1, false);
  AddTopicVocabulary(vocabs, 2, false);
  StanzaResolver r(TopicLines({{"Mix", "Default-Lambdas", "0.8 0.2"}}, 2));
  LM_List list(2, 0, r.get());
  ASSERT_EQ(list.Create(0, kLmTrigram, 0), 0);
  ASSERT_EQ(list.Create(1, kLmCache, 0), 0);
  list.InitBaseSum();
  ASSERT_EQ(AddTopic(list, r, vocabs, 1), 0);
  ASSERT_EQ(AddTopic(list, r, vocabs, 2), 0);
  // Topic models are appended after the mixture's own two, so topic 1 is at index 2 and topic 2 at
  // index 3.
  ASSERT_EQ(list.Get_Number_LMs(), 4);
  EXPECT_EQ(list.Model(2)->VocabNumber(), 1);
  EXPECT_EQ(list.Model(3)->VocabNumber(), 2);
  // Adding the topics is followed by this call to share out the weights. The result still sums to
  // 1: 0.72 + 0.04 + 0.04 + 0.2.
  EXPECT_EQ(list.Set_Lambdas(nullptr), 1);
  // 0.8 * 0.1 / 2 each; the trigram keeps (0.8 - 0.08) * 0.8 / 0.8.
  EXPECT_EQ(list.LogWeightOf(2), LogWeight(0.04));
  EXPECT_EQ(list.LogWeightOf(3), -358);
  EXPECT_EQ(list.LogWeightOf(0), LogWeight(0.72));
  EXPECT_EQ(list.LogWeightOf(0), -37);
  EXPECT_EQ(list.LogWeightOf(1), LogWeight(0.2));
}

TEST(LmList, SuspendedTopicGetsNoWeightAndTheTrigramKeepsItsOwn) {
  ScriptedModels models;
  FakeVocabularies vocabs;
  vocabs.Add(0);
  AddTopicVocabulary(vocabs, 1, true);
  StanzaResolver r(TopicLines({{"Mix", "Default-Lambdas", "0.6 0.4"}}, 1));
  LM_List list(2, 0, r.get());
  ASSERT_EQ(list.Create(0, kLmTrigram, 0), 0);
  ASSERT_EQ(list.Create(1, kLmCache, 0), 0);
  list.InitBaseSum();
  ASSERT_EQ(AddTopic(list, r, vocabs, 1), 0);
  list.Set_Lambdas(nullptr);
  EXPECT_EQ(list.LogWeightOf(2), kNoScore);
  // With no active topic nothing is taken from the trigram: 0.6 gives -56.79, rounded to -57.
  EXPECT_EQ(list.LogWeightOf(0), -57);
}

TEST(LmList, MixtureWithoutSetsGivesTopicsTheTrigramWeights) {
  ScriptedModels models;
  FakeVocabularies vocabs;
  vocabs.Add(0);
  AddTopicVocabulary(vocabs, 1, false);
  // The stanza exists but holds no weight set, so the single trigram starts with the full weight
  // of 1. The topic then takes 1 * 0.1 and leaves 0.9.
  StanzaResolver r(TopicLines({{"Mix", "Unused", "1"}}, 1));
  LM_List list(1, 0, r.get());
  ASSERT_EQ(list.Create(0, kLmTrigram, 0), 0);
  list.InitBaseSum();
  EXPECT_FLOAT_EQ(list.TrigramShare(), 1.0f);
  ASSERT_EQ(AddTopic(list, r, vocabs, 1), 0);
  list.Set_Lambdas(nullptr);
  EXPECT_EQ(list.LogWeightOf(1), LogWeight(0.1));
  EXPECT_EQ(list.LogWeightOf(0), LogWeight(0.9));
}

struct TopicFailure {
  const char* name;
  std::vector<StanzaLine> lines;
  // Any nonzero value selects the failing constructor in the test below.
  int define;  // result of the new model's definition
};

TEST(LmList, FailedTopicLeavesTheMixtureAsItWas) {
  // Except for the last case, the stanzas are what is wrong: a key is absent, the type is not a
  // trigram, or the count of 2 exceeds the names or weights given. "M,M" supplies two names, so
  // there it is the single weight that falls short.
  const std::vector<TopicFailure> cases = {
      {"count missing", {{"Topic1", "Language-Models", "M"}, {"Topic1", "Default-Lambdas", "0.1"}}, 0},
      {"models missing", {{"Topic1", "Number-Language-Models", "1"}, {"Topic1", "Default-Lambdas", "0.1"}}, 0},
      {"weights missing", {{"Topic1", "Number-Language-Models", "1"}, {"Topic1", "Language-Models", "M"}}, 0},
      {"names run out",
       {{"Topic1", "Number-Language-Models", "2"},
        {"Topic1", "Language-Models", "M"},
        {"Topic1", "Default-Lambdas", "0.1 0.1"},
        {"M", "Language-Model-Type", "Trigram"}},
       0},
      {"not a trigram",
       {{"Topic1", "Number-Language-Models", "1"},
        {"Topic1", "Language-Models", "M"},
        {"Topic1", "Default-Lambdas", "0.1"},
        {"M", "Language-Model-Type", "Cache"}},
       0},
      {"type missing",
       {{"Topic1", "Number-Language-Models", "1"},
        {"Topic1", "Language-Models", "M"},
        {"Topic1", "Default-Lambdas", "0.1"}},
       0},
      {"weights run out",
       {{"Topic1", "Number-Language-Models", "2"},
        {"Topic1", "Language-Models", "M,M"},
        {"Topic1", "Default-Lambdas", "0.1"},
        {"M", "Language-Model-Type", "Trigram"}},
       0},
      {"definition fails",
       {{"Topic1", "Number-Language-Models", "1"},
        {"Topic1", "Language-Models", "M"},
        {"Topic1", "Default-Lambdas", "0.1"},
        {"M", "Language-Model-Type", "Trigram"}},
       -3},
  };
  for (const TopicFailure& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedModels models;
    FakeVocabularies vocabs;
    AddTopicVocabulary(vocabs, 1, false);
    StanzaResolver r(c.lines);
    LM_List list(1, 0, nullptr);
    // Created before the failing constructor is registered, so the mixture's own trigram is made
    // normally.
    ASSERT_EQ(list.Create(0, kLmTrigram, 0), 0);
    if (c.define != 0) {
      // The new model is made by the same constructor; script through a
      // registration that fails its definition.
      RegisterLmConstructor(kLmTrigram, [](int a) -> std::unique_ptr<LM_Base> {
        auto m = std::make_unique<lm_fakes::ScriptedLm>(kLmTrigram, a);
        // The lambda captures nothing, so the result is written out here instead of taken from the
        // case.
        m->define = -3;
        return m;
      });
    }
    EXPECT_EQ(list.Add_Topic(vocabs.ByNumber(1), 10, r.get()), -1);
    EXPECT_EQ(list.Get_Number_LMs(), 1);
    // Add_Topic may have to look into a model's stanza such as M, yet the caller's stanza must be
    // current again on return, even after a failure.
    EXPECT_STREQ(r.get()->GetStanza(), "Topic1");
  }
}

TEST(LmList, LongWeightListsAreReadWhole) {
  ScriptedModels models;
  const int n = 60;
  std::string weights;
  // 59 entries of 11 characters and a last one of 8 make 657 characters. The final 0.5 comes out
  // right only if the text is read to its end and a comma followed by two spaces counts as one
  // separator.
  for (int i = 0; i < n; ++i) weights += (i == n - 1 ? "0.500000" : "0.010000,  ");
  ASSERT_GT(weights.size(), 208u);
  StanzaResolver r({{"Mix", "Default-Lambdas", weights}});
  LM_List list(n, 0, r.get());
  ASSERT_EQ(list.RefCount(), 1);
  for (int i = 0; i < n; ++i) ASSERT_EQ(list.Create(i, kLmCache, 0), 0);
  list.InitBaseSum();
  // The weights add up to 1.09 and are not scaled to 1, so the last stays 0.5.
  EXPECT_EQ(list.LogWeightOf(n - 1), LogWeight(0.5));
}

struct CreateCase {
  int index;
  int type;
  int result;
  // Expected number of KDZAE0096W messages: a refused type logs one, a refused index none.
  int messages;
};

TEST(LmList, CreateChecksIndexTypeAndSlot) {
  const std::vector<CreateCase> cases = {
      {0, kLmRefused, LM_List::kCreateRefused, 1}, {0, kLmRefusedOld, LM_List::kCreateRefused, 1},
      {0, 7, LM_List::kCreateBadType, 0},          {0, -1, LM_List::kCreateBadType, 0},
      {2, kLmTrigram, LM_List::kCreateRefused, 0}, {-1, kLmTrigram, LM_List::kCreateRefused, 0},
      {1, kLmTrigram, LM_List::kCreateUsed, 0},
  };
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(c.type);
    ScriptedModels models;
    StanzaResolver r({{"Mix", "Default-Lambdas", "0.5 0.5"}});
    LM_List list(2, 7, r.get());
    // Fills slot 1, so the case that creates there again gets kCreateUsed. Slot 0 stays free for
    // the type checks, and indexes 2 and -1 lie outside the two slots.
    ASSERT_EQ(list.Create(1, kLmUniform, 0), 0);
    // Capturing starts after the setup, so the count covers just the Create call under test.
    fixtures::LogCapture cap;
    EXPECT_EQ(list.Create(c.index, static_cast<LMType>(c.type), 0), c.result);
    EXPECT_EQ(fixtures::Count(cap, KDZAE0096W), c.messages);
  }
}

TEST(LmList, CreatedModelsScoreTheMixturesVocabulary) {
  ScriptedModels models;
  StanzaResolver r({{"Mix", "Default-Lambdas", "0.5 0.5"}});
  LM_List list(2, 7, r.get());
  // The extended grammar type is accepted but reported as kLmGrammar by LmType.
  ASSERT_EQ(list.Create(0, kLmGrammarExtended, 0), 0);
  ASSERT_EQ(list.Create(1, kLmUniform, 0x42), 0);
  EXPECT_EQ(list.LmType(0), kLmGrammar);
  EXPECT_EQ(list.LmType(1), kLmUniform);
  // An index past the last model gives type 0.
  EXPECT_EQ(list.LmType(2), 0);
  EXPECT_EQ(list.Model(0)->VocabNumber(), 7);
  EXPECT_EQ(Scripted(list, 1).argument, 0x42);
  // The new number must reach the models that already exist, not just those created later.
  list.Reset_Vocab_Number(9);
  EXPECT_EQ(list.Get_Vocab_Number(), 9);
  EXPECT_EQ(list.Model(1)->VocabNumber(), 9);
}

TEST(LmList, TypesWithoutAConstructorMakeNoModel) {
  // The registration outlives the list, so the old constructor is kept and put back at the end for
  // later tests.
  LmConstructor old = RegisterLmConstructor(kLmTrigram, nullptr);
  LM_List list(1, 0, nullptr);
  EXPECT_EQ(list.Create(0, kLmTrigram, 0), LM_List::kCreateRefused);
  // The slot stays empty, and Mass and Complete must cope with that: no mass, and no end score.
  EXPECT_EQ(list.Model(0), nullptr);
  EXPECT_EQ(list.Mass(), 0);
  EXPECT_EQ(list.Complete(nullptr), kNoScore);
  RegisterLmConstructor(kLmTrigram, old);
}

}  // namespace lm_list_weights_test
