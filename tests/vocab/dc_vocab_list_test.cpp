/*
 * Drives the global vocabulary table through its public calls and checks its slot bookkeeping,
 * which client sees which vocabulary, and what enabling or dropping one does to the decoder, the
 * language models and the session. The tests share that one table, so each test that adds
 * vocabularies opens a TableScope first and can count its slots from 0. Add gives a vocabulary its
 * number and owner, lookups then go by name and client or by number, and Drop or Cleanup empties
 * the slot again. FakeDecoder records what the table reports to it, so whole call lists can be
 * compared.
 */
#include "vocab/dc_vocab_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dc_vocab_fixture.h"
#include "fixtures/log_capture.h"
#include "foundation/message_ids.h"
#include "lm/lm_caller.h"
#include "lm/lm_list.h"
#include "server/session.h"
#include "match/fm_item.h"

namespace dc_vocab_list_test {

using dc_vocab_fixture::FakeDecoder;
using dc_vocab_fixture::TableScope;
using dc_vocab_fixture::TestVocab;

constexpr int kPerm = DC_Vocab::kPermanent;
constexpr int kCmd = DC_Vocab::kCommand;

// One object serves both sides: the models reach it through its LmVocabularies base, the match
// through the view that MatchView returns. The cast to the base makes the two pointers comparable
// even if the base does not sit at the start of the object.
TEST(VocabTable, TheGlobalTableServesTheModelsAndTheMatch) {
  EXPECT_EQ(&ActiveLmVocabularies(), static_cast<LmVocabularies*>(&Vocab_List));
  EXPECT_EQ(&ActiveMatchVocabularies(), &Vocab_List.MatchView());
  EXPECT_EQ(Session::getVocabList(), &Vocab_List);
}

TEST(VocabTable, FullTableRefusesTheNextAndReusesTheLowestFreedSlot) {
  TableScope t;
  for (int i = 0; i < DC_Vocab_List::kCapacity; ++i) {
    auto* v = new TestVocab("v", kCmd);
    ASSERT_EQ(Vocab_List.Add(v, 5), i);
    EXPECT_EQ(v->Number(), i);
    EXPECT_EQ(v->OwnerClient(), 5);
  }
  fixtures::LogCapture cap;
  // A refused vocabulary keeps kNoNumber and stays usable by the caller, which is why the same
  // object can be added again below once slots are free.
  auto* extra = new TestVocab("extra", kCmd);
  EXPECT_EQ(Vocab_List.Add(extra, 5), -1);
  EXPECT_EQ(extra->Number(), DC_Vocab::kNoNumber);
  const auto msgs = fixtures::Messages(cap, KDZAE0185W);
  ASSERT_EQ(msgs.size(), 1u) << fixtures::Dump(cap);
  EXPECT_NE(msgs[0].find("More than 500 vocabularies defined."), std::string::npos) << msgs[0];

  Vocab_List.Drop(7);
  Vocab_List.Drop(3);
  Vocab_List.Drop(3);    // already empty
  Vocab_List.Drop(-1);   // outside
  Vocab_List.Drop(500);  // outside
  // Five drops empty only two slots, 7 and 3, because the repeated and the out-of-range ones do
  // nothing: 500 - 2 = 498.
  EXPECT_EQ(Vocab_List.Count(), 498);
  EXPECT_EQ(Vocab_List.Get(3), nullptr);
  // Add fills the lowest free slot whatever the order of the drops: 7 was freed before 3, yet 3 is
  // taken first and 7 by the next call.
  EXPECT_EQ(Vocab_List.Add(extra, 5), 3);
  EXPECT_EQ(Vocab_List.Add(new TestVocab("w", kCmd), 5), 7);
  EXPECT_EQ(Vocab_List.Count(), 500);
}

TEST(VocabTable, EachClientFindsItsOwnAndEveryoneThePermanent) {
  TableScope t;
  TestVocab* one = t.Add("cmd", kCmd, 1);
  TestVocab* two = t.Add("cmd", kCmd, 2);
  TestVocab* perm = t.Add("task", kCmd | kPerm, 0);
  TestVocab* again = t.Add("cmd", kCmd, 1);
  // Names must match in full and in case, so "cm" and "Cmd" find nothing. Client 1 owns "cmd" in
  // slots 0 and 3 and gets the one in slot 0. A permanent vocabulary is found for any client
  // number tried here, and a null name is accepted and finds nothing.
  struct Case {
    const char* name;
    int client;
    DC_Vocab* expected;
  } const cases[] = {
      {"cmd", 1, one},    {"cmd", 2, two},     {"cmd", 3, nullptr}, {"task", 1, perm},
      {"task", 2, perm},  {"task", 0, perm},   {"", 1, nullptr},    {nullptr, 1, nullptr},
      {"Cmd", 1, nullptr}, {"cm", 1, nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Vocab_List.Find(c.name, c.client, 0), c.expected) << (c.name ? c.name : "(null)") << " " << c.client;

  // The last argument chooses between a new search (0) and going on behind the previous hit (1).
  // The table remembers the position between calls, so these three lines depend on their order:
  // slot 0, then slot 3, then the end.
  EXPECT_EQ(Vocab_List.Find("cmd", 1, 0), one);
  EXPECT_EQ(Vocab_List.Find("cmd", 1, 1), again);
  EXPECT_EQ(Vocab_List.Find("cmd", 1, 1), nullptr);
}

// FindWord by name searches the client's vocabularies of that name in slot order. It returns the
// word number and sets the reference to the vocabulary holding the word. When none holds it, the
// result is 0 and the reference is the first vocabulary of that name, or null when the name itself
// is unknown.
TEST(VocabTable, FindWordTakesTheFirstVocabularyThatHoldsTheWord) {
  TableScope t;
  TestVocab* first = t.Add("w", kCmd, 1, {"a"});
  TestVocab* second = t.Add("w", kCmd, 1, {"b", "c"});
  TestVocab* bare = t.Add("w", kCmd, 1, {"d"});
  bare->SetLexemes({{1, -1}});  // "d" has no baseform
  t.Add("w", kCmd, 2, {"e"});   // another client's

  // "c" is word 2 of the second vocabulary, so the first one is passed over. "d" is spelled in the
  // third but has no baseform and counts as not found, and "e" belongs to client 2.
  struct Case {
    const char* name;
    const char* spelling;
    int word;
    DC_Vocab* vocab;
  } const cases[] = {
      {"w", "a", 1, first},  {"w", "c", 2, second}, {"w", "d", 0, first},   {"w", "e", 0, first},
      {"w", "zz", 0, first}, {"w", nullptr, 0, first}, {"x", "a", 0, nullptr}, {"", "a", 0, nullptr},
  };
  for (const Case& c : cases) {
    // A pointer that is neither null nor a real vocabulary shows that FindWord sets the reference
    // on the failing paths too.
    DC_Vocab* v = reinterpret_cast<DC_Vocab*>(1);
    EXPECT_EQ(Vocab_List.FindWord(c.name, 1, c.spelling, v), c.word) << c.name << " " << (c.spelling ? c.spelling : "-");
    EXPECT_EQ(v, c.vocab) << c.name << " " << (c.spelling ? c.spelling : "-");
  }
}

// SetState returns -1 for an unknown name, 0 when all was taken over, and 1 when the state was
// taken but the weight refused. A weight of 0 disables, while -1 enables without giving a weight.
// Is_Enabled is 0 or a stamp that grows with each enabling, so a second call on an enabled
// vocabulary still raises it.
TEST(VocabTable, SetStateStampsEnablingAndRefusesWeightsOnPermanents) {
  TableScope t;
  FakeDecoder dec;
  dec.clients = {{1, 1, 1}, {2, 1, -1}};
  TestVocab* cmd = t.Add("cmd", kCmd, 1);
  TestVocab* perm = t.Add("perm", kCmd | kPerm, 0);

  EXPECT_EQ(Vocab_List.SetState("none", 1, -1), -1);
  EXPECT_EQ(Vocab_List.SetState("cmd", 1, -1), 0);
  const int first = cmd->Is_Enabled();
  EXPECT_GT(first, 0);
  EXPECT_EQ(Vocab_List.SetState("cmd", 1, -1), 0);
  EXPECT_GT(cmd->Is_Enabled(), first);
  EXPECT_EQ(Vocab_List.SetState("cmd", 1, 0), 0);
  EXPECT_EQ(cmd->Is_Enabled(), 0);

  // Client 1 is running: the permanent vocabulary takes the state and the
  // client as owner; a weight other than 100 is refused.
  struct Case {
    short weight;
    int result;
    bool enabled;
  } const cases[] = {{50, 1, true}, {100, 0, true}, {-1, 0, true}, {0, 0, false}, {1, 1, true}};
  // Weights 50 and 1 return 1, yet the vocabulary ends up enabled: the refusal concerns the weight
  // alone.
  for (const Case& c : cases) {
    EXPECT_EQ(Vocab_List.SetState("perm", 1, c.weight), c.result) << c.weight;
    EXPECT_EQ(perm->Is_Enabled() != 0, c.enabled) << c.weight;
    EXPECT_EQ(perm->OwnerClient(), 1);
  }
  EXPECT_TRUE(dec.saved.empty());

  // Client 2 is not running: only its saved states change.
  const int before = perm->Is_Enabled();
  EXPECT_EQ(Vocab_List.SetState("perm", 2, 50), 1);
  EXPECT_EQ(perm->Is_Enabled(), before);
  // The saved pair holds the vocabulary number and the table's current stamp, while the vocabulary
  // keeps its old stamp for the running client.
  ASSERT_EQ(dec.saved.size(), 1u);
  EXPECT_EQ(dec.saved[0].first, perm->Number());
  EXPECT_EQ(dec.saved[0].second, Vocab_List.EnableStamp());
  EXPECT_TRUE(dec.globals.empty());
}

TEST(VocabTable, SetStateGivesTheWeightToTheMixture) {
  TableScope t;
  TestVocab* cmd = t.Add("cmd", kCmd, 1);
  TestVocab* vit = t.Add("vit", kCmd | DC_Vocab::kViterbi, 1);
  // The mixtures read below belong to the model, so both vocabularies must be defined there before
  // a weight can reach them. Both are defined with kCmd alone, so the different outcome for "vit"
  // comes from the kViterbi bit in the table's vocabulary.
  ASSERT_EQ(LM.Define_Vocab(cmd->Number(), "cmd", 2, kCmd), 0);
  ASSERT_EQ(LM.Define_Vocab(vit->Number(), "vit", 2, kCmd), 0);
  EXPECT_EQ(Vocab_List.SetState("cmd", 1, 50), 0);
  EXPECT_EQ(LM.Mixture(cmd->Number())->WeightFactor(), 50);
  // Enabling with -1 leaves the earlier weight of 50 in place.
  EXPECT_EQ(Vocab_List.SetState("cmd", 1, -1), 0);
  EXPECT_EQ(LM.Mixture(cmd->Number())->WeightFactor(), 50);
  // The call succeeds, but a Viterbi vocabulary's mixture stays at 100.
  EXPECT_EQ(Vocab_List.SetState("vit", 1, 50), 0);
  EXPECT_EQ(LM.Mixture(vit->Number())->WeightFactor(), 100);
}

TEST(VocabTable, GlobalVocabulariesAreCountedOnlyWhenTheirStateFlips) {
  TableScope t;
  FakeDecoder dec;
  TestVocab* g = t.Add("g", kCmd | DC_Vocab::kGlobal, 4);
  Vocab_List.SetState("g", 4, -1);
  // Read after the first call, because the second enabling may raise the stamp while the decoder
  // is told only of the first. Four calls thus leave two records: client 4 with this stamp, then
  // client 4 with 0.
  const int stamp = g->Is_Enabled();
  Vocab_List.SetState("g", 4, -1);
  Vocab_List.SetState("g", 4, 0);
  Vocab_List.SetState("g", 4, 0);
  const std::vector<std::pair<int, int>> expected = {{4, stamp}, {4, 0}};
  EXPECT_EQ(dec.globals, expected);

  // Dropping an enabled global one counts it down; every drop flushes an
  // iteration that uses it.
  Vocab_List.SetState("g", 4, -1);
  // Cleared so that the list compared below holds only what the drop itself reports.
  dec.globals.clear();
  const int number = g->Number();
  Vocab_List.Drop(number);
  EXPECT_EQ(dec.globals, (std::vector<std::pair<int, int>>{{4, 0}}));
  EXPECT_EQ(dec.flushed, std::vector<int>{number});
}

TEST(VocabTable, DroppingTheAttentionVocabularyForgetsIt) {
  TableScope t;
  TestVocab* a = t.Add("attn", kCmd, 1);
  TestVocab* b = t.Add("other", kCmd, 1);
  // The session keeps only the number of its attention vocabulary. Dropping another slot leaves it
  // alone, and dropping this one resets it to -1, so a later vocabulary in the reused slot is not
  // mistaken for it.
  t.session.setattn_vocab(a->Number());
  Vocab_List.Drop(b->Number());
  EXPECT_EQ(t.session.getattn_vocab(), a->Number());
  Vocab_List.Drop(a->Number());
  EXPECT_EQ(t.session.getattn_vocab(), -1);
  EXPECT_EQ(Vocab_List.Count(), 0);
}

// Move takes the target first and the source second. An empty or out-of-range source, an
// out-of-range target and an occupied target each log their own warning with the offending slot
// number and change nothing.
TEST(VocabTable, MoveRefusesBadSlotsAndMovesIntoAnEmptyOne) {
  TableScope t;
  TestVocab* a = t.Add("a", kCmd, 1);  // 0
  t.Add("b", kCmd, 1);                 // 1
  struct Case {
    int to;
    int from;
    const MessageId* message;
    int argument;
  } const cases[] = {
      {5, 2, &KDZAE0186W, 2},    {5, -1, &KDZAE0186W, -1}, {500, 0, &KDZAE0187W, 500},
      {-1, 0, &KDZAE0187W, -1}, {1, 0, &KDZAE0188W, 1},
  };
  for (const Case& c : cases) {
    fixtures::LogCapture cap;
    Vocab_List.Move(c.to, c.from);
    const auto msgs = fixtures::Messages(cap, *c.message);
    ASSERT_EQ(msgs.size(), 1u) << c.to << " " << c.from << fixtures::Dump(cap);
    // The period belongs to the search text: looking for "2." does not accept a 2 that is followed
    // by further digits.
    EXPECT_NE(msgs[0].find(std::to_string(c.argument) + "."), std::string::npos) << msgs[0];
    EXPECT_EQ(Vocab_List.Get(0), a);
    EXPECT_EQ(Vocab_List.Count(), 2);
  }
  {
    fixtures::LogCapture cap;
    // Slot 0 is occupied, yet moving it onto itself logs nothing, so this case must be settled
    // before the check for an occupied target.
    Vocab_List.Move(0, 0);
    EXPECT_EQ(fixtures::Identified(cap), 0u);
    EXPECT_EQ(Vocab_List.Get(0), a);
  }
  Vocab_List.Move(9, 0);
  EXPECT_EQ(Vocab_List.Get(0), nullptr);
  EXPECT_EQ(Vocab_List.Get(9), a);
  EXPECT_EQ(a->Number(), 0);  // left to the caller
  EXPECT_EQ(Vocab_List.Count(), 2);
  // Move changes the slot but not the vocabulary's own number, so the caller must bring the two
  // back into line, here before the table scope ends.
  a->SetNumber(9);
}

// Iterate starts a walk and returns the number of filled slots, not of visible ones: it gives 4
// even for client 7, who sees one. Next then returns the visible slots in rising order and stays
// at -1 after the end. Client 0 sees every slot.
TEST(VocabTable, NextWalksTheVisibleSlots) {
  TableScope t;
  t.Add("a", kCmd, 1);           // 0
  t.Add("b", kCmd, 2);           // 1
  t.Add("c", kCmd | kPerm, 0);   // 2
  t.Add("d", kCmd, 1);           // 3
  Vocab_List.Drop(1);
  // Lands in the freed slot 1, so client 2 meets it before the older permanent vocabulary in slot
  // 2: the walk follows slots, not the order of adding.
  t.Add("e", kCmd, 2);           // 1
  struct Case {
    int client;
    std::vector<int> slots;
  } const cases[] = {{1, {0, 2, 3}}, {2, {1, 2}}, {7, {2}}, {0, {0, 1, 2, 3}}};
  for (const Case& c : cases) {
    EXPECT_EQ(Vocab_List.Iterate(), 4);
    std::vector<int> seen;
    for (int n = Vocab_List.Next(c.client); n >= 0; n = Vocab_List.Next(c.client)) seen.push_back(n);
    EXPECT_EQ(seen, c.slots) << c.client;
    EXPECT_EQ(Vocab_List.Next(c.client), -1);
  }
}

TEST(VocabTable, LookupsByNumber) {
  TableScope t;
  TestVocab* v = t.Add("v", kCmd | DC_Vocab::kGrammar, 1, {"x", "y"});
  auto* tree = new FM_Item(v->Number(), "v");
  auto* zero = new FM_Item(v->Number(), "v0");
  v->SetTree(tree);
  v->SetStateZeroTree(zero);
  auto* personal = new TestVocab("v", kCmd | DC_Vocab::kAppendix | DC_Vocab::kUpdate);
  ASSERT_GE(Vocab_List.Add(personal, 1), 0);
  auto* personal_tree = new FM_Item(personal->Number(), "p");
  personal->SetTree(personal_tree);
  // Links the two vocabularies, so that the match entry of v reports the tree of the linked one as
  // its personal tree.
  v->SetPersonalWords(personal);

  // GetSpelling answers any bad number, of word or vocabulary, with a printable placeholder,
  // whereas the match view returns null for an unknown vocabulary.
  EXPECT_STREQ(Vocab_List.GetSpelling(v->Number(), 2), "y");
  EXPECT_STREQ(Vocab_List.GetSpelling(v->Number(), 9), "<undefined>");
  EXPECT_STREQ(Vocab_List.GetSpelling(77, 1), "<undefined>");
  EXPECT_STREQ(Vocab_List.GetSpelling(-3, 1), "<undefined>");
  EXPECT_EQ(Vocab_List.Get(500), nullptr);

  EXPECT_EQ(Vocab_List.ByNumber(v->Number()), &v->LmView());
  EXPECT_EQ(Vocab_List.ByNumber(77), nullptr);
  EXPECT_EQ(Vocab_List.FindWord(v->Number(), "y"), 2);
  // The lookup by vocabulary number reports a missing word as -1, unlike the lookup by name, which
  // returns 0.
  EXPECT_EQ(Vocab_List.FindWord(v->Number(), "q"), -1);
  EXPECT_EQ(Vocab_List.FindWord(77, "y"), -1);

  const MatchVocabularies::Entry e = Vocab_List.MatchView().Get(v->Number());
  EXPECT_EQ(e.own, tree);
  EXPECT_EQ(e.personal, personal_tree);
  EXPECT_EQ(e.state_zero, zero);
  EXPECT_TRUE(e.grammar);
  const MatchVocabularies::Entry p = Vocab_List.MatchView().Get(personal->Number());
  EXPECT_EQ(p.own, personal_tree);
  EXPECT_EQ(p.personal, nullptr);
  EXPECT_FALSE(p.grammar);
  EXPECT_EQ(Vocab_List.MatchView().Get(77).own, nullptr);
  EXPECT_STREQ(Vocab_List.MatchView().Spelling(v->Number(), 2), "y");
  EXPECT_EQ(Vocab_List.MatchView().Spelling(77, 2), nullptr);
}

TEST(VocabTable, CleanupEmptiesEverySlotAndRestartsTheStamp) {
  TableScope t;
  t.Add("a", kCmd, 1);
  t.Add("b", kCmd, 1);
  Vocab_List.SetState("a", 1, -1);
  // Shows that the stamp has moved, without which the comparison with 0 after Cleanup would prove
  // nothing.
  EXPECT_GT(Vocab_List.EnableStamp(), 0);
  Vocab_List.Cleanup();
  EXPECT_EQ(Vocab_List.Count(), 0);
  EXPECT_EQ(Vocab_List.EnableStamp(), 0);
  EXPECT_EQ(Vocab_List.Get(0), nullptr);
  EXPECT_EQ(Vocab_List.Find("a", 1, 0), nullptr);
}

}  // namespace dc_vocab_list_test
