/*
 * Checks which vocabularies Vocab_List.Enabled picks for a search, and what else that call
 * changes. A test sets up a TableScope with its own table and session, a FakeDecoder that lists
 * the clients, and vocabularies with a state, type and prototype set; RunSearch then makes the
 * call and returns the flags and numbers. Besides choosing, Enabled moves the session's attention
 * setting and hands the prototype set of one vocabulary on to others, so the order of the calls
 * within a test matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bsf_trans_fixture.h"
#include "dc_vocab_fixture.h"
#include "fixtures/temp_dir.h"
#include "vocab/bsf_trans.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "foundation/message_ids.h"
#include "vocab/dc_vocab_list.h"

namespace dc_vocab_list_enabled_test {

using dc_vocab_fixture::FakeDecoder;
using dc_vocab_fixture::TableScope;
using dc_vocab_fixture::TestVocab;

constexpr int kCmd = DC_Vocab::kCommand;
constexpr int kGram = DC_Vocab::kGrammar;
constexpr int kDict = DC_Vocab::kDictation;

struct Search {
  int flags;
  std::vector<int> numbers;
};

Search RunSearch() {
  // Enabled has to write the count even when nothing takes part: the assign below uses it as the
  // end of the range, and -1 would lie before its start.
  int count = -1;
  int numbers[DC_Vocab_List::kCapacity] = {};
  Search s;
  s.flags = Vocab_List.Enabled(&count, numbers);
  s.numbers.assign(numbers, numbers + count);
  return s;
}

TEST(VocabTableEnabled, WhichVocabulariesTakePart) {
  // One vocabulary of client 1 (above the focus level) beside an enabled
  // base vocabulary of the same client.
  struct Case {
    const char* what;
    int type;
    int state;         // the vocabulary's own state
    bool under_base;   // owner vocabulary is the enabled base
    unsigned char suspended;
    bool empty;
    int owner;
    bool takes_part;
  } const cases[] = {
      {"enabled", kCmd, 3, false, 0, false, 1, true},
      {"disabled", kCmd, 0, false, 0, false, 1, false},
      {"disabled personal words", kDict | DC_Vocab::kAppendix | DC_Vocab::kUpdate, 0, true, 0, false, 1, true},
      {"disabled grammar under base", kGram, 0, true, 0, false, 1, false},
      {"enabled grammar under base", kGram, 3, true, 0, false, 1, true},
      {"shared list", kDict | DC_Vocab::kSharedList, 3, true, 0, false, 1, false},
      {"suspended", kCmd, 3, false, 1, false, 1, false},
      {"no baseform", kCmd, 3, false, 0, true, 1, false},
      {"another client's", kCmd, 3, false, 0, false, 9, false},
  };
  for (const Case& c : cases) {
    TableScope t;
    FakeDecoder dec;
    dec.clients = {{1, 1, 1}};
    TestVocab* base = t.Add("base", kDict, 1, {"a"});
    base->SetEnabled(1);
    TestVocab* v = t.Add("v", c.type, c.owner, {"b"});
    if (c.under_base) v->SetOwnerVocab(base);
    v->SetEnabled(c.state);
    v->Set_Suspended(c.suspended);
    // A row whose baseform is -1 leaves the word without pronunciation, so there is nothing to
    // search.
    if (c.empty) v->SetLexemes({{1, -1}});
    const Search s = RunSearch();
    // The base is added first and is expected first, as the numbers come in table order.
    std::vector<int> expected = {base->Number()};
    if (c.takes_part) expected.push_back(v->Number());
    EXPECT_EQ(s.numbers, expected) << c.what;
  }
}

TEST(VocabTableEnabled, AClientAtTheFocusLevelSearchesOnlyItsGlobals) {
  TableScope t;
  FakeDecoder dec;
  // Client 2 is the one at the focus level: its last field is -1, against 1 for client 1.
  dec.clients = {{1, 1, 1}, {2, 0, -1}};
  TestVocab* mine = t.Add("m", kCmd, 1);
  TestVocab* local = t.Add("l", kCmd, 2);
  TestVocab* global = t.Add("g", kCmd | DC_Vocab::kGlobal, 2);
  for (TestVocab* v : {mine, local, global}) v->SetEnabled(1);
  const Search s = RunSearch();
  EXPECT_EQ(s.numbers, (std::vector<int>{mine->Number(), global->Number()}));
  EXPECT_EQ(s.flags, kCmd);
}

TEST(VocabTableEnabled, FlagsSummariseTheKinds) {
  struct Case {
    const char* what;
    int type;
    const char* name;
    int32_t flags0;
    int expected;
  } const cases[] = {
      {"text dictation", kDict | DC_Vocab::kNoHalt, "text", 0, 0x41},
      {"command dictation", kDict, "dict", 0, 0x1},
      {"command", kCmd, "c", 0, 0x2},
      {"grammar without mumble", kGram, "g", 0, 0x4 | DC_Vocab_List::kNoMumble},
      {"grammar with mumble", kGram, "g", DC_Vocab::kMumbleFlag, 0x4},
      {"other bits stay out", kCmd | DC_Vocab::kGlobal | DC_Vocab::kAppendix, "c", 0, 0x2},
  };
  for (const Case& c : cases) {
    TableScope t;
    FakeDecoder dec;
    dec.clients = {{1, 1, 1}};
    TestVocab* v = t.Add(c.name, c.type, 1);
    v->SetLexemes({{1, 1}}, c.flags0);
    v->SetEnabled(1);
    const Search s = RunSearch();
    EXPECT_EQ(s.flags, c.expected) << c.what;
    EXPECT_EQ(s.numbers.size(), 1u) << c.what;
  }
}

TEST(VocabTableEnabled, ViterbiGrammarsGoAlone) {
  fixtures::TraceLevels levels;
  // The refusal below is checked through its trace line, which needs this level.
  levels.Set(Logfile::VOC, 1);
  TableScope t;
  FakeDecoder dec;
  dec.clients = {{1, 1, 1}};
  TestVocab* vit = t.Add("vit", kGram | DC_Vocab::kViterbi, 1);
  // With the mumble flag set, the result does not carry kNoMumble and is just the two type bits.
  vit->SetLexemes({{1, 1}}, DC_Vocab::kMumbleFlag);
  vit->SetEnabled(1);
  Search s = RunSearch();
  EXPECT_EQ(s.flags, kGram | DC_Vocab::kViterbi);
  EXPECT_EQ(s.numbers, std::vector<int>{vit->Number()});

  TestVocab* cmd = t.Add("cmd", kCmd, 1);
  cmd->SetEnabled(2);
  fixtures::LogCapture cap;
  s = RunSearch();
  // The mixture empties the whole search; neither of the two kinds wins. The plain command
  // vocabulary is counted as a Stack grammar in the trace.
  EXPECT_TRUE(s.numbers.empty());
  EXPECT_TRUE(fixtures::Traced(cap, "ERROR: Cannot enable 1 Viterbi and 1 Stack grammars together!"))
      << fixtures::Dump(cap);
}

TEST(VocabTableEnabled, AttentionOptionalFlipsWithTextAndAttention) {
  TableScope t;
  FakeDecoder dec;
  dec.clients = {{1, 1, 1}};
  TestVocab* text = t.Add("text", kDict | DC_Vocab::kNoHalt, 1);
  TestVocab* attn = t.Add("attn", kCmd | DC_Vocab::kAttention, 1);
  t.session.setattn_vocab(attn->Number());
  t.session.setattn_optional(0);
  struct Step {
    int text_state;
    int attn_state;
    int optional;
  } const steps[] = {
      {0, 1, -1},  // attention alone: 0 -> -1
      {0, 1, -1},  // stays
      {1, 1, 0},   // both: back to 0
      {1, 1, 0},   // stays
      {1, 0, -1},  // text alone
      {0, 0, -1},  // neither
      {1, 1, 0},
  };
  for (const Step& s : steps) {
    text->SetEnabled(s.text_state);
    attn->SetEnabled(s.attn_state);
    RunSearch();
    EXPECT_EQ(t.session.getattn_optional(), s.optional) << s.text_state << s.attn_state;
  }
  // A positive value is left alone.
  t.session.setattn_optional(1);
  // Attention alone is left enabled, which would turn 0 into -1; the 1 must survive it.
  text->SetEnabled(0);
  RunSearch();
  EXPECT_EQ(t.session.getattn_optional(), 1);
}

TEST(VocabTableEnabled, TheDoCareVocabularyEnabledLastChoosesThePrototypes) {
  TableScope t;
  FakeDecoder dec;
  dec.clients = {{1, 1, 1}, {2, 1, -1}};
  constexpr int kFixed = kDict | DC_Vocab::kFixedProt;
  TestVocab* older = t.Add("old", kFixed, 1);
  older->SetPrototypes(4);
  TestVocab* newer = t.Add("new", kFixed, 1);
  newer->SetPrototypes(7);
  TestVocab* cmd = t.Add("cmd", kCmd, 1);
  TestVocab* skipped = t.Add("skip", kFixed, 2);  // its client is only at the focus level
  skipped->SetPrototypes(9);
  // The states also give the order of enabling, the highest being the latest. skipped has the
  // highest, 8, but its client is at the focus level and it is not global, so newer with 6 decides
  // and the set is 7.
  older->SetEnabled(5);
  newer->SetEnabled(6);
  cmd->SetEnabled(1);
  skipped->SetEnabled(8);

  // Without output only the set is chosen.
  EXPECT_EQ(Vocab_List.Enabled(nullptr, nullptr), 0);
  EXPECT_EQ(Vocab_List.ChosenPrototypes(), 7);
  EXPECT_EQ(cmd->Prototypes(), 0);

  fixtures::LogCapture cap;
  const Search s = RunSearch();
  // older is enabled and its client searches, but it is bound to set 4 and cannot take 7, so it is
  // left out with a warning. skipped is warned about too, although it would not have taken part.
  EXPECT_EQ(s.numbers, (std::vector<int>{newer->Number(), cmd->Number()}));
  const auto msgs = fixtures::Messages(cap, KDZAE0189W);
  ASSERT_EQ(msgs.size(), 2u) << fixtures::Dump(cap);
  for (std::size_t i = 0; i < 2; ++i) {
    const int number = (i == 0 ? older : skipped)->Number() + 1;
    EXPECT_NE(msgs[i].find("Have enabled a different do-care vocabulary V" + std::to_string(number)),
              std::string::npos)
        << msgs[i];
  }
  // The others take the chosen set; without phonology maps the trees stay.
  EXPECT_EQ(cmd->Prototypes(), 7);
  EXPECT_EQ(skipped->Prototypes(), 9);
}

TEST(VocabTableEnabled, PhonologyMapsMakeTheTreeFollowTheNewSet) {
  fixtures::TraceLevels levels;
  levels.Set(Logfile::VOC, 1);
  fixtures::TempDir dir;
  acoustic_fixture::TranslatorFiles files = acoustic_fixture::ToyTranslatorFiles();
  constexpr int kPhones = 12;
  // Maps 0 and 2 empty, map 1 the identity.
  files.maps.assign(3 * kPhones, 0);
  for (int p = 0; p < kPhones; ++p) files.maps[kPhones + p] = static_cast<int16_t>(p);
  BsfTrans trans(nullptr);
  ASSERT_EQ(bsf_trans_fixture::Load(trans, files, dir), 0);
  ASSERT_TRUE(trans.TPhone(0));

  TableScope t;
  // The session only borrows the translator, a local of this test, and the pointer is cleared
  // again right after the search.
  t.session.getProtData().ProtBsfTrans = &trans;
  FakeDecoder dec;
  dec.clients = {{1, 1, 1}};
  TestVocab* fixed = t.Add("fixed", kDict | DC_Vocab::kFixedProt, 1);
  fixed->SetPrototypes(7);
  fixed->SetEnabled(2);
  TestVocab* cmd = t.Add("cmd", kCmd, 1);
  cmd->SetPrototypes(3);
  cmd->SetEnabled(1);
  fixtures::LogCapture cap;
  const Search s = RunSearch();
  t.session.getProtData().ProtBsfTrans = nullptr;
  EXPECT_EQ(s.numbers, (std::vector<int>{fixed->Number(), cmd->Number()}));
  EXPECT_EQ(cmd->Prototypes(), 7);
  EXPECT_TRUE(fixtures::Traced(
      cap, "Converting vocab V" + std::to_string(cmd->Number() + 1) + " from 3 (tphon) to 7 (tphon)"))
      << fixtures::Dump(cap);
  // fixed already has set 7, so there is nothing to convert.
  EXPECT_FALSE(fixtures::Traced(cap, "Converting vocab V" + std::to_string(fixed->Number() + 1)));
}

TEST(VocabTableEnabled, NoDoCareVocabularyMeansNoSet) {
  TableScope t;
  FakeDecoder dec;
  dec.clients = {{1, 1, 1}};
  // Neither candidate may choose the set: the first is enabled but has no lexemes, the second was
  // never enabled. Without a chooser the result is -1, not the set of either.
  TestVocab* empty = t.Add("fixed", kDict | DC_Vocab::kFixedProt, 1);
  empty->SetLexemes({});
  empty->SetPrototypes(3);
  empty->SetEnabled(2);
  TestVocab* disabled = t.Add("fixed2", kDict | DC_Vocab::kFixedProt, 1);
  disabled->SetPrototypes(5);
  EXPECT_EQ(Vocab_List.Enabled(nullptr, nullptr), 0);
  EXPECT_EQ(Vocab_List.ChosenPrototypes(), -1);
}

TEST(VocabTableEnabled, NoClientsNoSearch) {
  TableScope t;
  TestVocab* v = t.Add("c", kCmd, 1);
  v->SetEnabled(1);
  const Search s = RunSearch();  // the stand-in decoder has no clients
  EXPECT_TRUE(s.numbers.empty());
  EXPECT_EQ(s.flags, 0);
}

}  // namespace dc_vocab_list_enabled_test
