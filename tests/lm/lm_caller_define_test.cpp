/*
 * Checks how the vocabulary numbers of an LM_Caller gain, share, move and lose their mixtures.
 * Each test builds its ScriptedModels first and then a door of its own, so no number is in use at
 * the start. Definitions come as stanza lines read through a StanzaResolver, as a plain type word
 * or as a grammar, and the result code is then held against what the door reports for the number.
 * Reference counts show when several numbers hold one mixture.
 */
#include <gtest/gtest.h>

#include "fake_vocabularies.h"
#include "fixtures/log_capture.h"
#include "foundation/message_ids.h"
#include "lm/lm_caller.h"
#include "lm_list_fixture.h"

namespace lm_caller_define {

using acoustic_fixture::StanzaLine;
using lm_fakes::ScriptedModels;
using lm_fakes::StanzaResolver;

// The front door's grammar definition only hands the grammar on.
FSGram_& AnyGrammar() {
  alignas(8) static char storage[64] = {};
  return *reinterpret_cast<FSGram_*>(storage);
}

// In this table result 0 is the only one that leaves a mixture behind. 3 stands for a missing
// model list or weight set, 4 for fewer names than the stated number of models, and 5 for a type
// that is absent or in the wrong case.
TEST(LmCallerDefine, StaticVocabularyResultsByStanza) {
  struct Case {
    const char* what;
    std::vector<StanzaLine> lines;
    int result;
    int models;
  };
  const std::vector<Case> cases = {
      {"two models",
       {{"Mix", "Number-Language-Models", "2"},
        {"Mix", "Language-Models", "Tri, Cac"},
        {"Mix", "Default-Lambdas", "0.7 0.3"},
        {"Tri", "Language-Model-Type", "Trigram"},
        {"Cac", "Language-Model-Type", "Cache"}},
       0,
       2},
      {"two models, one name",
       {{"Mix", "Number-Language-Models", "2"},
        {"Mix", "Language-Models", "Tri"},
        {"Mix", "Default-Lambdas", "0.7 0.3"},
        {"Tri", "Language-Model-Type", "Trigram"}},
       4,
       -1},
      {"type in lower case",
       {{"Mix", "Number-Language-Models", "1"},
        {"Mix", "Language-Models", "Tri"},
        {"Tri", "Language-Model-Type", "trigram"}},
       5,
       -1},
      {"type missing",
       {{"Mix", "Number-Language-Models", "1"}, {"Mix", "Language-Models", "Tri"}},
       5,
       -1},
      {"model list missing", {{"Mix", "Number-Language-Models", "1"}}, 3, -1},
      {"weight set missing",
       {{"Mix", "Number-Language-Models", "2"}, {"Mix", "Language-Models", "Tri Cac"}},
       3,
       -1},
  };
  ScriptedModels models;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StanzaResolver r(c.lines);
    // A new door for each case leaves number 7 free again; on a shared door the cases after a
    // successful one would be refused as in use.
    LM_Caller door;
    fixtures::LogCapture log;
    EXPECT_EQ(door.Define_Vocab(7, "v", 10, r.get(), "cache"), c.result);
    EXPECT_EQ(door.Get_Number_Lms(7), c.models);
    EXPECT_EQ(door.Mixture(7) == nullptr, c.result != 0);
    // Only the lower-case row has both result 5 and three lines. The row without a type also ends
    // in 5, but it has two lines and expects no warning.
    EXPECT_EQ(fixtures::Count(log, KDZAE0008W), c.result == 5 && c.lines.size() == 3 ? 1 : 0);
  }
}

TEST(LmCallerDefine, LowerCaseTypeNamesValueTagAndFile) {
  ScriptedModels models;
  StanzaResolver r({{"Mix", "Number-Language-Models", "1"},
                    {"Mix", "Language-Models", "Tri"},
                    {"Tri", "Language-Model-Type", "trigram"}});
  LM_Caller door;
  fixtures::LogCapture log;
  ASSERT_EQ(door.Define_Vocab(2, "v", 10, r.get(), nullptr), 5);
  const auto texts = fixtures::Messages(log, KDZAE0008W);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("'trigram'"), std::string::npos) << texts[0];
  EXPECT_NE(texts[0].find("Language-Model-Type"), std::string::npos) << texts[0];
  EXPECT_NE(texts[0].find("mix.ini"), std::string::npos) << texts[0];
}

TEST(LmCallerDefine, NumberOutsideOrInUseGivesTwo) {
  ScriptedModels models;
  LM_Caller door;
  ASSERT_EQ(door.Define_Vocab(3, "a", 0, 0), 0);
  // -1 and 500 lie outside the range, while 3 was defined just above and is in use. Each is tried
  // through both overloads and each refusal logs one warning, which makes two per pass.
  for (int number : {-1, 500, 3}) {
    SCOPED_TRACE(number);
    fixtures::LogCapture log;
    EXPECT_EQ(door.Define_Vocab(number, "a", 0, 0), 2);
    EXPECT_EQ(door.Define_Vocab(number, "a", 0, AnyGrammar(), {}, 0, nullptr, nullptr), 2);
    EXPECT_EQ(fixtures::Count(log, KDZAE0094W), 2);
  }
}

TEST(LmCallerDefine, UniformMixtureGetsTheTypeBits) {
  ScriptedModels models;
  LM_Caller door;
  ASSERT_EQ(door.Define_Vocab(9, "a", 0, 0x202), 0);
  ASSERT_NE(door.Mixture(9), nullptr);
  EXPECT_EQ(door.LmType(9, 0), kLmUniform);
  EXPECT_EQ(lm_fakes::Scripted(*door.Mixture(9), 0).argument, 0x202);
  EXPECT_EQ(door.Mixture(9)->Get_Vocab_Number(), 9);
}

TEST(LmCallerDefine, FailedGrammarDefinitionLeavesTheSlotEmpty) {
  ScriptedModels models;  // scripted models are no grammars: definition fails
  LM_Caller door;
  EXPECT_EQ(door.Define_Vocab(4, "g", 0, AnyGrammar(), {}, 0, nullptr, nullptr),
            LM_Base::kNotGrammar);
  EXPECT_EQ(door.Mixture(4), nullptr);
}

TEST(LmCallerDefine, FailedGrammarRedefinitionDropsOnlyItsOwnReference) {
  ScriptedModels models;
  LM_Caller door;
  ASSERT_EQ(door.Define_Vocab(4, "g", 0, 0), 0);
  // Shared makes 5 hold the mixture of 4 as well. This second reference is what keeps the pointer
  // in shared valid once 4 lets go.
  door.Shared(4, 5);
  LM_List* shared = door.Mixture(4);
  ASSERT_EQ(shared->RefCount(), 2);
  LmGrammarHead head;
  // Without this flag a number in use is refused with 2. With it, 4 gives up its old mixture even
  // though the new definition then fails, so the count falls from 2 to 1.
  head.flags = LmGrammarHead::kRedefine;
  EXPECT_EQ(door.Define_Vocab(4, "g", 0, AnyGrammar(), head, 0, nullptr, nullptr),
            LM_Base::kNotGrammar);
  EXPECT_EQ(door.Mixture(4), nullptr);
  EXPECT_EQ(door.Mixture(5), shared);
  EXPECT_EQ(shared->RefCount(), 1);
}

// Discarding takes away one number's reference, not the mixture: after 1 is gone, 2 still finds it
// with a count of 1. A second discard of 2 returns 1, as do numbers outside the range.
TEST(LmCallerDefine, SharedMixtureLivesUntilItsLastNumberIsDiscarded) {
  ScriptedModels models;
  LM_Caller door;
  ASSERT_EQ(door.Define_Vocab(1, "a", 0, 0), 0);
  door.Shared(1, 2);
  EXPECT_EQ(door.Mixture(2), door.Mixture(1));
  EXPECT_EQ(door.Discard_Vocab(1), 0);
  ASSERT_NE(door.Mixture(2), nullptr);
  EXPECT_EQ(door.Mixture(2)->RefCount(), 1);
  EXPECT_EQ(door.Discard_Vocab(2), 0);
  EXPECT_EQ(door.Discard_Vocab(2), 1);
  EXPECT_EQ(door.Discard_Vocab(-1), 1);
  EXPECT_EQ(door.Discard_Vocab(500), 1);
}

TEST(LmCallerDefine, MoveVocab) {
  ScriptedModels models;
  LM_Caller door;
  ASSERT_EQ(door.Define_Vocab(7, "a", 0, 0), 0);
  ASSERT_EQ(door.Define_Vocab(8, "b", 0, 0), 0);
  LM_List* seven = door.Mixture(7);
  LM_List* eight = door.Mixture(8);
  struct Case {
    int to, from, warnings;
  };
  // In order: a move onto itself, which is silent, then a target in use, a target out of range, a
  // source out of range and an empty source. The last four log one warning each, and none of the
  // five may disturb 7 or 8.
  for (const Case& c : {Case{7, 7, 0}, Case{8, 7, 1}, Case{500, 7, 1}, Case{9, -1, 1}, Case{9, 10, 1}}) {
    SCOPED_TRACE(testing::Message() << c.to << " <- " << c.from);
    fixtures::LogCapture log;
    door.Move_Vocab(c.to, c.from);
    EXPECT_EQ(fixtures::Count(log, KDZAE0094W), c.warnings);
    EXPECT_EQ(door.Mixture(7), seven);
    EXPECT_EQ(door.Mixture(8), eight);
  }
  door.Move_Vocab(12, 7);
  EXPECT_EQ(door.Mixture(7), nullptr);
  EXPECT_EQ(door.Mixture(12), seven);
  EXPECT_EQ(seven->Get_Vocab_Number(), 12);
}

TEST(LmCallerDefine, CallsForAnInvalidNumberOrNoMixtureDoNothing) {
  ScriptedModels models;
  LM_Caller door;
  // 6 is a valid number with nothing defined; the other two are out of range. All three must be
  // treated alike.
  for (int number : {-1, 6, 500}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(door.Set_Lambdas(number, "Default"), 0);
    door.Set_Weight(number, 3);
    door.Set_Global(number, 1);
    door.Set_StateZero(number, 1);
    EXPECT_EQ(door.Get_Number_Lms(number), -1);
    EXPECT_EQ(door.Sent_Bndy(number), 0);
    EXPECT_EQ(door.LmType(number, 0), 0);
    EXPECT_EQ(door.In_Vocab(number, 0), 0);
  }
  // A negative number adapts every mixture instead.
  EXPECT_EQ(door.Adapt(1, nullptr, nullptr, 1, 6), 1);
  EXPECT_EQ(door.Adapt(1, nullptr, nullptr, 1, 500), 1);
  ASSERT_EQ(door.Define_Vocab(6, "a", 0, 0), 0);
  door.Set_Weight(6, 3);
  EXPECT_EQ(door.Mixture(6)->WeightFactor(), 3);
}

TEST(LmCallerDefine, TopicJoinsItsOwnersMixture) {
  ScriptedModels models;
  lm_fakes::FakeVocabularies vocabularies;
  vocabularies.Add(1);
  lm_fakes::FakeVocabulary& topic = vocabularies.Add(2);
  topic.owner = 1;
  topic.type_bits = LmVocabulary::kTopic;
  StanzaResolver owner({{"Mix", "Number-Language-Models", "2"},
                        {"Mix", "Language-Models", "Tri Cac"},
                        {"Mix", "Default-Lambdas", "0.8 0.2"},
                        {"Tri", "Language-Model-Type", "Trigram"},
                        {"Cac", "Language-Model-Type", "Cache"}});
  LM_Caller door;
  ASSERT_EQ(door.Define_Vocab(1, "v", 10, owner.get(), nullptr), 0);
  StanzaResolver t({{"Top", "Number-Language-Models", "1"},
                    {"Top", "Language-Models", "T1"},
                    {"Top", "Default-Lambdas", "0.1"},
                    {"T1", "Language-Model-Type", "Trigram"}});
  EXPECT_EQ(door.Add_Topic(2, 10, t.get()), 0);
  EXPECT_EQ(door.Mixture(2), door.Mixture(1));
  EXPECT_EQ(door.Mixture(1)->RefCount(), 2);
  // The owner's two models and the topic's one make three, and 2 sees them all because it holds
  // the owner's mixture.
  EXPECT_EQ(door.Get_Number_Lms(2), 3);
}

}  // namespace lm_caller_define
