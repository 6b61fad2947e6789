/*
 * Exercises a vocabulary as an object held in memory: its state changes, the binding of external
 * slots, its spellings, the view the language model reads, and its log output. A TableScope adds
 * vocabularies to the shared table and hands back pointers, and the tests read results through the
 * vocabulary itself or through LmView(). Several tests run a table of steps against one
 * vocabulary, so a row's expected values build on the rows before it and the rows cannot be
 * reordered freely. Word 0 is the unknown word, so the words a test lists count from 1.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../match/fm_item_test_util.h"
#include "dc_vocab_fixture.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "lm/lm_caller.h"
#include "lm/lm_list.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

namespace dc_vocab_state_test {

using dc_vocab_fixture::TableScope;
using dc_vocab_fixture::TestVocab;

constexpr int kCmd = DC_Vocab::kCommand;
constexpr int kGram = DC_Vocab::kGrammar;

TEST(VocabState, UnknownSpellingIsThreeQuestionMarks) {
  EXPECT_STREQ(unknown_spelling, "???");
  // The length counts the terminating null: three question marks plus one.
  EXPECT_EQ(unknown_len, 4);
}

// The rows run in order on one vocabulary that starts with owner 3 and weight 100. An owner of 0
// keeps the previous owner, and a weight of 0 or below keeps the previous weight. The second row
// therefore sets owner 7 but leaves 100, and the third keeps owner 7 while moving the weight to
// 40.
TEST(VocabState, SetStateKeepsOwnerOnZeroAndWeighsOnlyPositive) {
  TableScope t;
  TestVocab* v = t.Add("v", kCmd, 3);
  // The weight is held by the mixture, not the vocabulary, so a mixture has to be defined under
  // this number before the loop reads WeightFactor().
  ASSERT_EQ(LM.Define_Vocab(v->Number(), "v", 2, kCmd), 0);
  struct Case {
    int enabled;
    int owner;
    short weight;
    int expect_owner;
    int expect_weight;
  } const cases[] = {
      {5, 0, -1, 3, 100}, {0, 7, 0, 7, 100}, {6, 0, 40, 7, 40}, {0, 0, -1, 7, 40}, {9, 2, 250, 2, 250},
  };
  for (const Case& c : cases) {
    v->SetState(c.enabled, c.owner, c.weight);
    EXPECT_EQ(v->Is_Enabled(), c.enabled);
    EXPECT_EQ(v->OwnerClient(), c.expect_owner);
    EXPECT_EQ(LM.Mixture(v->Number())->WeightFactor(), c.expect_weight);
  }
}

// The second list given to SetExternals holds the defaults. Bind overrides a slot until the next
// SetState with a nonzero enable value, which puts the defaults back: "digits" goes from 40 to 91
// and returns to 40.
TEST(VocabState, EnablingRestoresTheDefaultSlots) {
  TableScope t;
  TestVocab* d = t.Add("dict", DC_Vocab::kDictation, 1, {"digits", "names", "word"});
  d->SetExternals({1, 2}, {40, 41});
  TestVocab* plain = t.Add("plain", kGram, 1, {"x"});
  plain->SetExternals({1});

  ASSERT_EQ(d->Bind(90, "names"), 0);
  ASSERT_EQ(d->Bind(91, "digits"), 0);
  // Slots are read from index 1. "digits" is word 1 and has the first slot, although it was bound
  // second.
  EXPECT_EQ(d->ExternVocs()[1], 91);
  EXPECT_EQ(d->ExternVocs()[2], 90);
  d->SetState(0, 0, -1);  // disabling keeps the binds
  EXPECT_EQ(d->ExternVocs()[1], 91);
  d->SetState(4, 0, -1);
  EXPECT_EQ(d->ExternVocs()[1], 40);
  EXPECT_EQ(d->ExternVocs()[2], 41);

  // No default slots: nothing to restore and nothing can be bound.
  EXPECT_EQ(plain->Bind(5, "x"), 81);
  plain->SetState(4, 0, -1);
  EXPECT_EQ(plain->ExternVocs()[1], -1);
}

// The slots belong to words 4, 2 and 3 in that order, so binding "d" fills the first slot and "b"
// the second. Bound slots stay bound through the later rows. "a" is a word of the vocabulary but
// has no slot, so it gives 81 just as an unknown or null spelling does.
TEST(VocabState, BindFindsTheSlotByItsWordsSpelling) {
  TableScope t;
  TestVocab* d = t.Add("dict", DC_Vocab::kDictation, 1, {"a", "b", "c", "d"});
  d->SetExternals({4, 2, 3}, {-1, -1, -1});
  struct Case {
    const char* spelling;
    int result;
    std::vector<int> slots;
  } const cases[] = {
      {"d", 0, {10, -1, -1}}, {"b", 0, {10, 10, -1}}, {"c", 0, {10, 10, 10}}, {"a", 81, {10, 10, 10}},
      {"zz", 81, {10, 10, 10}}, {nullptr, 81, {10, 10, 10}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(d->Bind(10, c.spelling), c.result) << (c.spelling ? c.spelling : "(null)");
    const int32_t* slots = d->ExternVocs();
    EXPECT_EQ(std::vector<int>(slots + 1, slots + 4), c.slots);
  }
}

// In a grammar, word numbers counted down from 0xFFFF name the external slots, and the spelling is
// the name of the vocabulary bound there. With four slots, 0xFFFF to 0xFFFC are valid and 0xFFFB
// is undefined. Ordinary words 1 and 2 keep their own spellings, while word 3 is already past the
// end.
TEST(VocabState, SpellingOfWordsAndExternalSlots) {
  TableScope t;
  TestVocab* target = t.Add("names", kCmd, 1);
  TestVocab* dropped = t.Add("gone", kCmd, 1);
  TestVocab* unnamed = t.Add("", kCmd, 1);
  const int dropped_number = dropped->Number();
  TestVocab* g = t.Add("g", kGram, 1, {"x", "y"});
  // Slots bound through their defaults, taken when enabled.
  g->SetExternals({0xFFFF, 0xFFFE, 0xFFFD, 0xFFFC}, {target->Number(), dropped_number, -1, unnamed->Number()});
  g->SetState(1, 0, -1);
  TestVocab* c = t.Add("c", kCmd, 1, {"p"});
  c->SetExternals({0xFFFF}, {target->Number()});
  c->SetState(1, 0, -1);
  // Dropped after g was enabled, so the second slot still holds the number while no vocabulary
  // stands behind it. An unbound slot, holding -1, gives a different text.
  Vocab_List.Drop(dropped_number);

  struct Case {
    DC_Vocab* v;
    int word;
    const char* spelling;
  } const cases[] = {
      {g, 1, "x"},
      {g, 0, "???"},
      {g, 0xFFFF, "names"},
      {g, 0xFFFE, "droppedVoc??"},
      {g, 0xFFFD, "undefinedVoc"},
      {g, 0xFFFC, ""},
      {g, 0xFFFB, "<undefined>"},  // below the slots
      {g, 0x10000, "<undefined>"},
      {g, 3, "<undefined>"},
      {g, -1, "<undefined>"},
      {c, 0xFFFF, "<undefined>"},  // not a grammar
  };
  for (const Case& k : cases) EXPECT_STREQ(k.v->Spelling(k.word), k.spelling) << std::hex << k.word;
}

// Checks that the language model's interface reports the same state as the vocabulary, and what it
// returns where a vocabulary lacks the feature: null slots, -1 for a missing word map, and the
// vocabulary's own number when it has no owner vocabulary.
TEST(VocabState, TheLanguageModelsView) {
  TableScope t;
  TestVocab* base = t.Add("base", DC_Vocab::kDictation, 1, {"a", "b", "c"});
  TestVocab* topic = t.Add("topic", DC_Vocab::kTopic | DC_Vocab::kPermanent, 1, {"b", "c"});
  topic->SetOwnerVocab(base);
  topic->Set_Expanse(5);
  topic->Set_Suspended(1);
  // The map is indexed by the owner's word and gives the topic's word. The owner's "a" is word 1
  // and missing from the topic, hence -1; its "b" is word 2 and maps to topic word 1; its "c" is
  // word 3 and maps to 2.
  topic->SetWordMap({0, -1, 1, 2});
  TestVocab* g = t.Add("g", kGram, 1, {"x"});
  g->SetExternals({0xFFFF, 0xFFFE}, {base->Number(), -1});
  g->SetState(1, 0, -1);
  TestVocab* shared = t.Add("s", DC_Vocab::kSharedList, 1, {});

  LmVocabulary& lt = topic->LmView();
  EXPECT_EQ(lt.TypeBits(), static_cast<uint32_t>(DC_Vocab::kTopic | DC_Vocab::kPermanent));
  EXPECT_TRUE(lt.Suspended());
  EXPECT_EQ(lt.Expanse(), 5);
  EXPECT_EQ(lt.Owner(), base->Number());
  EXPECT_EQ(lt.Number(), topic->Number());
  EXPECT_EQ(lt.WordCount(), 3);
  EXPECT_EQ(lt.ExternalCount(), 0);
  EXPECT_EQ(lt.ExternalSlots(), nullptr);
  const int map[][2] = {{0, 0}, {1, -1}, {2, 1}, {3, 2}, {4, -1}, {-1, -1}};
  for (const auto& m : map) EXPECT_EQ(lt.TopicWord(m[0]), m[1]) << m[0];
  EXPECT_STREQ(lt.Spelling(1), "b");
  EXPECT_EQ(lt.Spelling(7), nullptr);
  EXPECT_EQ(lt.UpdateGrammar(), 0);
  lt.SetWordActive(1, false);  // no tree: nothing to switch

  LmVocabulary& lb = base->LmView();
  EXPECT_FALSE(lb.Suspended());
  EXPECT_EQ(lb.Owner(), base->Number());
  EXPECT_EQ(lb.TopicWord(1), -1);  // no word map

  LmVocabulary& lg = g->LmView();
  ASSERT_EQ(lg.ExternalCount(), 2);
  // The view starts at the first slot, so index 0 here corresponds to index 1 of ExternVocs().
  EXPECT_EQ(lg.ExternalSlots()[0], base->Number());
  EXPECT_EQ(lg.ExternalSlots()[1], -1);
  EXPECT_EQ(lg.ExternalWords()[0], 0xFFFF);
  EXPECT_EQ(lg.ExternalWords()[1], 0xFFFE);

  EXPECT_EQ(shared->LmView().Spelling(0), nullptr);
}

// Word 1 has two lexemes, so switching it changes lexemes 1 and 2 together. The steps accumulate:
// word 3 stays on while word 1 goes on and off again. Words 0, 9 and -2 change nothing.
TEST(VocabState, SetWordActiveSwitchesEveryLexemeOfTheWord) {
  fmtest::FmTestTranslator translator(20);
  fmtest::FakeBaseforms forms;
  TableScope t;
  TestVocab* v = t.Add("g", kGram, 1, {"a", "b", "c"});
  v->SetLexemes({{1, 1}, {1, 2}, {2, 3}, {3, 4}});
  auto* tree = new FM_Item(v->Number(), "g");
  v->SetTree(tree);
  // One phone per lexeme, so leaves are in lexeme order; leaf k is active
  // through the bit of the leaf before it (bit -1 for the first).
  ASSERT_EQ(fmtest::BuildWords(*tree, {{{1}, 1}, {{2}, 2}, {{3}, 3}, {{4}, 4}}, 5, 0, translator, forms), 0);
  // Gives the word of each lexeme, with lexeme 0 on word 0, matching the lexemes set above. The
  // two tables must agree for the word switch to reach the right leaves.
  std::vector<int> word_of = {0, 1, 1, 2, 3};
  tree->initActive(word_of.data(), static_cast<int>(word_of.size()));
  const int bit_of_lexeme[] = {-1, 1, 3, 5};
  struct Step {
    int word;
    bool on;
    std::vector<bool> active;  // lexemes 1 .. 4
  } const steps[] = {
      {1, true, {true, true, false, false}},  {3, true, {true, true, false, true}},
      {1, false, {false, false, false, true}}, {0, true, {false, false, false, true}},
      {9, true, {false, false, false, true}},  {-2, true, {false, false, false, true}},
      {2, true, {false, false, true, true}},
  };
  for (const Step& s : steps) {
    v->LmView().SetWordActive(s.word, s.on);
    for (int l = 0; l < 4; ++l) EXPECT_EQ(fmtest::Bit(*tree, bit_of_lexeme[l]), s.active[l]) << s.word << " " << l + 1;
  }
}

// Drops trailing newlines but keeps trailing spaces, so an expected line such as the empty
// Language field must still carry its padding. A line made of nothing but newlines becomes an
// empty string.
std::vector<std::string> Trimmed(const fixtures::LogCapture& cap) {
  std::vector<std::string> out;
  for (std::string s : cap.texts()) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    out.push_back(s);
  }
  return out;
}

// The type names come out in a fixed order, whatever the order of the bits in the expression. The
// topic and shared-list bits are set too, but the expected line does not name them. The number is
// printed one higher than Number().
TEST(VocabState, SummaryNamesTheTypeBitsInOrder) {
  fixtures::TraceLevels levels;
  levels.Set(Logfile::VOC, 1);
  levels.Set(Logfile::ENG, 0);
  TableScope t;
  TestVocab* v = t.Add("dict", DC_Vocab::kPermanent | DC_Vocab::kFixedProt | DC_Vocab::kDictation |
                                   DC_Vocab::kViterbi | DC_Vocab::kTopic | DC_Vocab::kSharedList,
                       0x1234, {"a", "b"});
  v->SetEnabled(7);
  v->SetPrototypes(2);
  fixtures::LogCapture cap;
  v->LogSummary();
  const std::vector<std::string> expected = {
      "",
      "    Vocabulary Id            dict",
      "               Number        V" + std::to_string(v->Number() + 1),
      "               Type          Dictation Viterbi FixedProt Permanent ",
      "               Language      ",
      "               Enabled       7",
      "               Owner         0x1234",
      "               Prototypes    2",
      "    Number of words          3",
      "    Number of lexemes        3",
      "    Number of baseforms      2",
      "    Number of flags          3",
      "",
  };
  EXPECT_EQ(Trimmed(cap), expected) << fixtures::Dump(cap);

  cap.clear();
  v->SetPoolSet(4);
  // The second argument of SetType selects clearing (0) or setting (1), so the four names printed
  // before must be gone from the next summary.
  v->SetType(DC_Vocab::kViterbi | DC_Vocab::kFixedProt | DC_Vocab::kDictation | DC_Vocab::kPermanent, 0);
  v->SetType(DC_Vocab::kCommand | DC_Vocab::kGrammar | DC_Vocab::kNoHalt | DC_Vocab::kAppendix |
                 DC_Vocab::kUpdate | DC_Vocab::kGlobal | DC_Vocab::kSelect | DC_Vocab::kSystem |
                 DC_Vocab::kAttention,
             1);
  v->LogSummary();
  const auto lines = Trimmed(cap);
  // Stops the test before the indexed reads below if the summary is too short.
  ASSERT_GE(lines.size(), 10u) << fixtures::Dump(cap);
  EXPECT_EQ(lines[3], "               Type          Command Grammar NoHalt Appendix Update Global Select System "
                      "Attention ");
  EXPECT_EQ(lines[8], "               PoolSet       4");

  // Below the level nothing is written.
  cap.clear();
  levels.Set(Logfile::VOC, 0);
  v->LogSummary();
  v->LogDetail();
  EXPECT_TRUE(cap.texts().empty());
}

// Baseforms print as pool and id, split at bit 20: id 5 with pool bits 3 gives 3:5. Negative ids
// print as their raw bits, so -9 shows the low 20 bits 1048567.
TEST(VocabState, DetailListsEveryLexeme) {
  fixtures::TraceLevels levels;
  levels.Set(Logfile::VOC, 1);
  levels.Set(Logfile::ENG, 0);
  TableScope t;
  TestVocab* v = t.Add("v", kCmd, 1, {"a", "b"});
  v->SetLexemes({{1, 5, 0x10}, {1, 0x100007, static_cast<int32_t>(0xD0000000u)}, {2, -1, 0}, {2, -9, 0}});
  v->SetPoolBits(3 << 20);
  // With a flag count of 3, lexemes 0 to 2 have flags, and the column stays blank for lexemes 3
  // and 4.
  v->SetFlagCount(3);
  fixtures::LogCapture cap;
  v->LogDetail();
  const std::vector<std::string> expected = {
      "        lexeme   baseform      flag        word",
      "",
      "             0 2047:1048575           0      0   ???",
      "             1    3:    5          10      1   a",
      "             2    3:    7    D0000000      1   a",
      "             3 2047:1048575                  2   b",
      "             4 2047:1048567                  2   b",
      "",
  };
  EXPECT_EQ(Trimmed(cap), expected) << fixtures::Dump(cap);
}

}  // namespace dc_vocab_state_test
