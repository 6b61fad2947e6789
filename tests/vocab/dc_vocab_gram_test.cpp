/*
 * Runs DefineGram on small word lists and checks what it makes of the option bits: the lexeme
 * flags of the unknown and silence words, the special words and flags handed to the grammar model,
 * and the return codes. The model is the recording one that GramTest registers; it copies its
 * arguments into LastDefinition() and returns ModelResult(). Both are static and are reset only in
 * SetUp, so a test that defines repeatedly or forces a failure resets them itself. Numbers noted
 * through Number() are discarded in TearDown.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dc_vocab_gram_fixture.h"
#include "fixtures/log_capture.h"
#include "foundation/message_ids.h"
#include "lm/lm_caller.h"
#include "match/fm_item.h"
#include "protocol/tq_scratch.h"
#include "protocol/word_records.h"

namespace dc_vocab_gram_test {

using namespace dc_vocab_gram_fixture;

constexpr int kFile = static_cast<int>(0x80000000u);
constexpr int kPhrase = 0x40000000 | 0x100000;
// Without the top bit these two are 0x60000000 and 0x50000000, the values expected below when
// insertions or silences are shown.
constexpr int32_t kUnknownAllowed = static_cast<int32_t>(0xE0000000u);
constexpr int32_t kSilenceAllowed = static_cast<int32_t>(0xD0000000u);

using GramDefine = GramTest;

// Flags of the word's first lexeme, 0 without one.
int32_t WordFlags(const DC_Vocab& v, int word) {
  for (int r = 0; r < v.Total_Lexeme(); ++r)
    if (v.Wordnum(r) == word) return v.Flags(r);
  return 0;
}

TEST_F(GramDefine, DefaultOptionsMarkUnknownAndSilenceWords) {
  // A grammar file's list ends in the silence word.
  GramVocab v("g", Number(11), {"???", "a", "bad", "<silence>"});
  // The grammar points into the chain's own vectors, so the chain has to live until DefineGram has
  // returned.
  Chain chain(2);
  // The first entry holds the caller's options and the second the grammar's own; DefineGram writes
  // the defaults it used into the third.
  int options[3] = {kFile, 0, 0};
  int count = -1;
  _TQ_VOCWORD* records = nullptr;
  fixtures::LogCapture cap;
  ASSERT_EQ(v.DefineGram(&chain.g, options, &count, &records, 0), 0) << fixtures::Dump(cap);
  tq_delete(records);
  EXPECT_EQ(options[2], 0x914);
  EXPECT_EQ(count, 0);  // word 0 is lexeme 0 from the start, never looked up
  EXPECT_EQ(WordFlags(v, 0), kUnknownAllowed);
  EXPECT_EQ(WordFlags(v, 3), kSilenceAllowed);
  EXPECT_EQ(WordFlags(v, 1), 0);
  EXPECT_NE(v.Type(DC_Vocab::kGrammar), 0);
  EXPECT_EQ(v.Type(DC_Vocab::kViterbi), 0);
  const Defined& d = LastDefinition();
  ASSERT_EQ(d.calls, 1);
  // The size counts the whole word list, word 0 included.
  EXPECT_EQ(d.size, 4);
  EXPECT_EQ(d.specials, (std::vector<int>{0, 3}));
  EXPECT_EQ(d.flags, FSGram_::kNormalize);
  EXPECT_EQ(fixtures::Identified(cap), 0u) << fixtures::Dump(cap);
  // Every lexeme of the tree is selectable once the words are set up.
  ASSERT_NE(v.Tree(), nullptr);
  EXPECT_NE(v.Tree()->active, nullptr);
}

TEST_F(GramDefine, OptionGroupsDecideFlagsAndSpecialWords) {
  struct Case {
    const char* name;
    int caller;
    int grammar;
    int select_size;
    int kind;
    int32_t unknown_flag;  // of word 0
    int32_t silence_flag;  // of word 3
    // Word 0 is expected here when its flag is nonzero, and word 3 when its own is.
    std::vector<int> specials;
    // A file grammar gets 0x1 by default. Option 0x80 adds 0x4, giving 0x5; 0x80000 adds 0xA,
    // giving 0xB, but only 0x8 together with 0x100000, giving 0x9. Kind 1 brings 0x20 and gets 0x1
    // only when 0x800 asks for it.
    int32_t grammar_flags;
    // A select vocabulary loses 0x100 from the defaults: 0x914 becomes 0x814, even when the caller
    // asks for 0x100 itself.
    int default_word;
  };
  // Options are settled group by group, the caller's first, then the grammar's, then the default.
  // With 0x400 | 0x20 from the grammar and neither group from the caller, word 0 gets no flag,
  // word 3 gets 0x50000000, and only word 3 is special.
  const std::vector<Case> cases = {
      {"shown insertions and silences", kFile | 0x200 | 0x20, 0, 0, 0, 0x60000000, 0x50000000, {0, 3}, 0x1, 0x914},
      {"no insertions, no silences", kFile | 0x400 | 0x40, 0, 0, 0, 0, 0, {}, 0x1, 0x914},
      {"caller's group wins over the grammar's", kFile | 0x100, 0x600, 0, 0, kUnknownAllowed, kSilenceAllowed,
       {0, 3}, 0x1, 0x914},
      {"grammar's group wins over the default", kFile, 0x400 | 0x20, 0, 0, 0, 0x50000000, {3}, 0x1, 0x914},
      {"select vocabulary loses the default unknown word", kFile, 0, 5, 0, 0, kSilenceAllowed, {3}, 0x1, 0x814},
      {"select vocabulary asking for insertions", kFile | 0x100, 0, 5, 0, kUnknownAllowed, kSilenceAllowed, {0, 3},
       0x1, 0x814},
      {"grammar says do not normalise", kFile, 0x1000, 0, 0, kUnknownAllowed, kSilenceAllowed, {0, 3}, 0, 0x914},
      {"default normalisation is not applied to images", kFile, 0, 0, 1, kUnknownAllowed, kSilenceAllowed, {0, 3},
       0x20, 0x914},
      {"asked normalisation of an image", kFile | 0x800, 0, 0, 1, kUnknownAllowed, kSilenceAllowed, {0, 3},
       0x21, 0x914},
      {"caller does not normalise", kFile | 0x1000, 0x800, 0, 0, kUnknownAllowed, kSilenceAllowed, {0, 3}, 0,
       0x914},
      {"constant probabilities from the grammar", kFile, 0x80, 0, 0, kUnknownAllowed, kSilenceAllowed, {0, 3}, 0x5,
       0x914},
      {"select grammar rebuilt when fetched", kFile | 0x80000, 0, 0, 0, kUnknownAllowed, kSilenceAllowed, {0, 3},
       0xB, 0x914},
      {"enrollment grammar only redefinable", kFile | 0x80000 | 0x100000, 0, 0, 0, kUnknownAllowed, kSilenceAllowed,
       {0, 3}, 0x9, 0x914},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp clears the record once per test, so without this the call count would add up over the
    // cases.
    LastDefinition() = Defined{};
    GramVocab v("g", Number(12), {"???", "a", "bad", "<silence>"});
    v.SetSelectSize(c.select_size);
    Chain chain(2);
    int options[3] = {c.caller, c.grammar, 0};
    int count = -1;
    ASSERT_EQ(v.DefineGram(&chain.g, options, &count, nullptr, c.kind), 0);
    EXPECT_EQ(options[2], c.default_word);
    EXPECT_EQ(WordFlags(v, 0), c.unknown_flag);
    EXPECT_EQ(WordFlags(v, 3), c.silence_flag);
    const Defined& d = LastDefinition();
    ASSERT_EQ(d.calls, 1);
    EXPECT_EQ(d.specials, c.specials);
    EXPECT_EQ(d.flags, c.grammar_flags);
    if (c.grammar_flags & FSGram_::kConstant) {
      EXPECT_EQ(d.const_score, -256);
    }
    // The next case uses number 12 again, and a number still in use is refused unless the options
    // allow redefinition.
    LM.Discard_Vocab(12);
  }
}

TEST_F(GramDefine, PhraseGrammarGetsTheSilenceWordAdded) {
  GramVocab v("p", Number(13), {"???", "cab", "a"});
  Chain chain(2);
  int options[3] = {kPhrase | 0x1000000, 0, 0};
  int count = -1;
  ASSERT_EQ(v.DefineGram(&chain.g, options, &count, nullptr, 0), 0);
  const int silence = v.Wordnum("<silence>");
  // The list had words 0 to 2, so the added silence word becomes 3 and the model is given four
  // words. GramVocab makes its list appendable with room for two more entries.
  EXPECT_EQ(silence, 3);
  EXPECT_EQ(WordFlags(v, silence), kSilenceAllowed);
  EXPECT_EQ(LastDefinition().size, 4);
  EXPECT_EQ(LastDefinition().specials, (std::vector<int>{0, 3}));
  EXPECT_NE(v.Type(DC_Vocab::kViterbi), 0);
  EXPECT_NE(v.Type(DC_Vocab::kGrammar), 0);
}

TEST_F(GramDefine, ExternalSlotsReachTheModel) {
  GramVocab v("x", Number(14), {"???", "a", "<silence>"});
  v.SetExternalSlots({2, 30, -1});
  Chain chain(1);
  int options[3] = {kFile, 0, 0};
  int count = -1;
  ASSERT_EQ(v.DefineGram(&chain.g, options, &count, nullptr, 0), 0);
  // The slots arrive unchanged: the count 2, the bound number 30, and -1 for the slot that is
  // still unbound.
  EXPECT_EQ(LastDefinition().slots, (std::vector<int>{2, 30, -1}));
}

TEST_F(GramDefine, FailuresReportAndReturnTheirCodes) {
  {
    SCOPED_TRACE("no words");
    GramVocab v("empty", Number(15), {});
    Chain chain(0);
    // 0x40 asks for no silences; a phrase grammar could otherwise have the silence word added to
    // its empty list.
    int options[3] = {kPhrase | 0x40, 0, 0};
    int count = -1;
    fixtures::LogCapture cap;
    EXPECT_EQ(v.DefineGram(&chain.g, options, &count, nullptr, 0), 2);
    const auto warned = fixtures::Messages(cap, KDZAE0164W);
    ASSERT_EQ(warned.size(), 1u) << fixtures::Dump(cap);
    EXPECT_NE(warned[0].find("Grammar 'empty' has no words."), std::string::npos) << warned[0];
    // The empty list is refused before the model is called.
    EXPECT_EQ(LastDefinition().calls, 0);
  }
  {
    SCOPED_TRACE("model refuses");
    // The recording model now returns 99, which DefineGram must report in its warning and pass
    // back as its own result.
    ModelResult() = 99;
    GramVocab v("bad", Number(16), {"???", "a", "<silence>"});
    Chain chain(1);
    int options[3] = {kFile, 0, 0};
    int count = -1;
    fixtures::LogCapture cap;
    EXPECT_EQ(v.DefineGram(&chain.g, options, &count, nullptr, 0), 99);
    const auto warned = fixtures::Messages(cap, KDZAE0169W);
    ASSERT_EQ(warned.size(), 1u) << fixtures::Dump(cap);
    EXPECT_NE(warned[0].find("LM define failed with return code 99 for 'bad'."), std::string::npos) << warned[0];
  }
  {
    SCOPED_TRACE("number in use without redefinition");
    // Left at 99, the model would make the definitions below fail for the wrong reason.
    ModelResult() = 0;
    GramVocab first("one", Number(17), {"???", "a", "<silence>"});
    // Number 17 was already noted for TearDown by the first vocabulary; sharing it is what
    // provokes the refusal.
    GramVocab second("two", 17, {"???", "a", "<silence>"});
    Chain chain(1);
    int options[3] = {kFile, 0, 0};
    int count = -1;
    ASSERT_EQ(first.DefineGram(&chain.g, options, &count, nullptr, 0), 0);
    fixtures::LogCapture cap;
    int again[3] = {kFile, 0, 0};
    // The model would return 0 here, so the 2 comes from the number being in use and not from the
    // model.
    EXPECT_EQ(second.DefineGram(&chain.g, again, &count, nullptr, 0), 2);
    EXPECT_EQ(fixtures::Messages(cap, KDZAE0169W).size(), 1u) << fixtures::Dump(cap);
    // Redefinable: the same number takes the new grammar.
    int redefine[3] = {kFile | 0x80000, 0, 0};
    EXPECT_EQ(second.DefineGram(&chain.g, redefine, &count, nullptr, 0), 0);
  }
}

}  // namespace dc_vocab_gram_test
