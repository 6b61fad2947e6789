/*
 * Checks how a new hypothesis finds its place among the stacks, which are kept per end time, and
 * when it is refused or pushes out another one. Most tests build a short path from the start entry
 * with StackScope::Insert, whose null result means refused, and then read back the liks of one
 * stack from front to back. The tests of equivalent() take entries from StackScope::Make instead,
 * which stay outside the stacks and are deleted by the test. The state of an entry is read from
 * xtns: -1 is open, 0 is closed and a positive number counts its living extensions.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/dc_search.h"
#include "foundation/message_ids.h"
#include "stack_fixture.h"

namespace dc_insel_test {

using stack_fixture::StackScope;

constexpr int kTypeText = DC_Vocab::kDictation;
constexpr int kTypeCommand = DC_Vocab::kCommand;

// A vocabulary of client 1 with words w1..w6, enabled at level 1.
int AddVocab(StackScope& s, const char* name, int type = kTypeCommand, int client = 1,
             std::vector<std::string> words = {"w1", "w2", "w3", "w4", "w5", "w6"}) {
  // The check after this is an EXPECT because ASSERT macros work only in functions that return
  // void, and this one returns the number.
  dc_vocab_fixture::TestVocab* v = s.table.Add(name, type, client, words);
  EXPECT_NE(v, nullptr);
  // The level matters later: at equal lik, entries of one client are ordered by the level of their
  // vocabularies.
  v->SetEnabled(1);
  return v->Number();
}

// Equivalent entries (same word and history) meet in one stack.
struct EquivalentCase {
  const char* name;
  int32_t lik;            // of the newcomer; the resident has -200
  int16_t resident_xtns;  // -1 open
  bool inserted;
  // From front to back, best first.
  std::vector<int32_t> stack;  // liks after
};

// Resident and newcomer share word, baseform and predecessor, so just the better one is wanted. An
// equal lik counts as worse and is refused. A better newcomer removes the resident only while that
// is open (-1); with xtns 0 or 1 it stays behind the newcomer, which gives {-150, -200}.
TEST(DcInsel, EquivalentEntries) {
  const std::vector<EquivalentCase> cases = {
      {"worse refused", -250, -1, false, {-200}},
      {"equal refused", -200, -1, false, {-200}},
      {"better releases the open worse", -150, -1, true, {-150}},
      {"better keeps an extended worse", -150, 1, true, {-150, -200}},
      {"better keeps a closed worse", -150, 0, true, {-150, -200}},
  };
  for (const EquivalentCase& c : cases) {
    SCOPED_TRACE(c.name);
    StackScope s;
    const int v = AddVocab(s, "cmd");
    sel* a = StackScope::Insert(s.Start(), v, 1, 10, -100, 1, -100);
    ASSERT_NE(a, nullptr);
    sel* resident = StackScope::Insert(a, v, 2, 20, -200, 2, -100);
    ASSERT_NE(resident, nullptr);
    // Set by hand in place of really extending or closing the resident; it has to happen before
    // the newcomer arrives, whose insertion looks at it.
    resident->xtns = c.resident_xtns;
    // The first extension takes a from -1 straight to 1, not to 0, which would mean closed.
    EXPECT_EQ(a->xtns, 1);
    sel* comer = StackScope::Insert(a, v, 2, 20, c.lik, 2, -50);
    // The count at a checked below follows from the numbers here: a refused newcomer leaves 1, a
    // released resident gives 1 + 1 - 1 = 1, and a resident that is kept gives 2.
    EXPECT_EQ(comer != nullptr, c.inserted);
    EXPECT_EQ(StackScope::Liks(20), c.stack);
    // Every entry in the stack counts as one living extension of a.
    EXPECT_EQ(a->xtns, static_cast<int>(c.stack.size()));
  }
}

// The liks -200 and -250 are those of the "worse refused" case above. Here the paths run through
// word 1 and word 3, so the entries are not equivalent and the worse one is kept too.
TEST(DcInsel, DifferentHistoryIsNotEquivalent) {
  StackScope s;
  const int v = AddVocab(s, "cmd");
  sel* head = s.Start();
  sel* a = StackScope::Insert(head, v, 1, 10, -100, 1, -100);
  sel* b = StackScope::Insert(head, v, 3, 10, -110, 3, -110);
  ASSERT_NE(StackScope::Insert(a, v, 2, 20, -200, 2, -100), nullptr);
  ASSERT_NE(StackScope::Insert(b, v, 2, 20, -250, 2, -140), nullptr);
  EXPECT_EQ(StackScope::Liks(20), (std::vector<int32_t>{-200, -250}));
}

// The depth limit over a stack of three acoustic entries at -100, -200,
// -300 (distinct cumulative scores) with a limit of 3.
struct DepthCase {
  const char* name;
  // Goes into current_max_stack_depth, which is 3 in all cases but the one that shows room.
  int depth;
  int32_t lik;
  int32_t dm;                 // newcomer's dm (cumdm = -100 + dm)
  int16_t last_xtns;          // of the -300 entry
  bool inserted;
  std::vector<int32_t> stack;
};

// With a limit of 3, a newcomer at -400 finds three better entries and is refused. One at -150
// takes the second place and makes -300 the fourth, which is released if open but kept with 2
// extensions, so a stack can grow beyond its limit. A tie at -300 releases nothing: both entries
// stay, although the old one is open. The liks alone do not show which of those two comes first.
TEST(DcInsel, DepthBudget) {
  const std::vector<DepthCase> cases = {
      {"worse refused at the limit", 3, -400, -7, -1, false, {-100, -200, -300}},
      {"tie with the last goes before it", 3, -300, -7, -1, true, {-100, -200, -300, -300}},
      {"better releases the open entry behind", 3, -150, -7, -1, true, {-100, -150, -200}},
      {"better keeps an extended entry behind", 3, -150, -7, 2, true, {-100, -150, -200, -300}},
      {"room below the limit", 4, -400, -7, -1, true, {-100, -200, -300, -400}},
      {"twin of the first is not limited", 3, -400, -10, -1, true, {-100, -200, -300, -400}},
  };
  for (const DepthCase& c : cases) {
    SCOPED_TRACE(c.name);
    StackScope s;
    s.settings.current_max_stack_depth = static_cast<int16_t>(c.depth);
    const int v = AddVocab(s, "cmd");
    sel* head = s.Start();
    sel* a = StackScope::Insert(head, v, 1, 10, -100, 1, -100);
    // Different words: never equivalent.
    ASSERT_NE(StackScope::Insert(a, v, 2, 20, -100, 2, -10), nullptr);
    // The dms differ from entry to entry, which gives the cumulative scores -110, -120 and -130.
    // An equal one would make a twin and use no budget.
    ASSERT_NE(StackScope::Insert(a, v, 3, 20, -200, 3, -20), nullptr);
    sel* last = StackScope::Insert(a, v, 4, 20, -300, 4, -30);
    ASSERT_NE(last, nullptr);
    // Set after the insertion, which starts entries at -1; this is what decides whether the entry
    // may be released.
    last->xtns = c.last_xtns;
    // Word 5 is new to the stack, so a refusal comes from the depth limit and not from
    // equivalence.
    sel* comer = StackScope::Insert(a, v, 5, 20, c.lik, 5, c.dm);
    EXPECT_EQ(comer != nullptr, c.inserted);
    EXPECT_EQ(StackScope::Liks(20), c.stack);
    if (comer != nullptr) {
      // A dm of -10 gives cumdm -110, the same as that of the first entry, and this equality is
      // what makes the newcomer a twin.
      EXPECT_EQ(comer->twin, c.dm == -10 ? 1 : 0);
    }
  }
}

// Under a limit of 2 the stack ends with four entries. The ones at -100 and -200 use the two
// units; -150 is a twin of the first and -160 has no baseform, so they are free.
TEST(DcInsel, TwinsAndEntriesWithoutBaseformUseNoBudget) {
  StackScope s;
  s.settings.current_max_stack_depth = 2;
  const int v = AddVocab(s, "cmd");
  sel* a = StackScope::Insert(s.Start(), v, 1, 10, -100, 1, -100);
  ASSERT_NE(StackScope::Insert(a, v, 2, 20, -100, 2, -10), nullptr);
  sel* twin = StackScope::Insert(a, v, 3, 20, -150, 3, -10);
  ASSERT_NE(twin, nullptr);
  EXPECT_EQ(twin->twin, 1);
  // Its dm of -30 differs from that of the first entry, so it is no twin; the baseform -1 is what
  // keeps it out of the count.
  ASSERT_NE(StackScope::Insert(a, 0, 0, 20, -160, -1, -30), nullptr);  // no acoustics
  // Budget 2: only the first entry used one unit.
  ASSERT_NE(StackScope::Insert(a, v, 4, 20, -200, 4, -40), nullptr);
  // Now the limit is reached at -200: a worse non-twin is refused.
  EXPECT_EQ(StackScope::Insert(a, v, 5, 20, -300, 5, -50), nullptr);
  EXPECT_EQ(StackScope::Liks(20), (std::vector<int32_t>{-100, -150, -160, -200}));
}

// At equal lik: who goes first.
struct TieCase {
  // The newcomer belongs to client 1 in all cases; the resident's client and level and the focus
  // vary.
  const char* name;
  int resident_client;
  int resident_level;
  // If false, the resident is inserted with vocabulary -1, and its client and level play no part.
  bool resident_has_vocab;
  int newcomer_level;
  bool focused;  // the newcomer's client holds the focus
  bool first;    // newcomer goes before the resident
};

// Within one client the levels decide: 2 goes before 1, but behind an equal 2 and behind 3, even
// with the focus. Between clients at the same level the focus decides, and without it the newcomer
// goes behind. A resident without a vocabulary gives way even to a newcomer without focus.
TEST(DcInsel, TieBreaks) {
  const std::vector<TieCase> cases = {
      {"same client, higher level first", 1, 1, true, 2, false, true},
      {"same client, equal level behind", 1, 2, true, 2, false, false},
      {"same client, lower level behind", 1, 3, true, 2, true, false},
      {"other client, focus first", 2, 1, true, 1, true, true},
      {"other client, no focus behind", 2, 1, true, 1, false, false},
      {"resident without vocabulary", 1, 0, false, 1, false, true},
  };
  for (const TieCase& c : cases) {
    SCOPED_TRACE(c.name);
    StackScope s;
    // Clients first: the table then saves no vocabulary states.
    ASSERT_EQ(Clients.Add(1, 0), 0);
    ASSERT_EQ(Clients.Add(2, 0), 0);
    if (c.focused) {
      // Client 1 is the newcomer's, so the focus is given to that side or to none.
      ASSERT_EQ(Clients.Enable(1, 0), 0);
    }
    dc_vocab_fixture::TestVocab* mine = s.table.Add("mine", kTypeCommand, 1, {"x", "y"});
    dc_vocab_fixture::TestVocab* theirs = s.table.Add("theirs", kTypeCommand, c.resident_client, {"z"});
    // Both levels are set before the first insertion, since the order is worked out when the
    // newcomer is inserted.
    mine->SetEnabled(c.newcomer_level);
    theirs->SetEnabled(c.resident_level);
    sel* head = s.Start();
    sel* resident = StackScope::Insert(head, c.resident_has_vocab ? theirs->Number() : -1, 1, 10, -100, 7, -10);
    ASSERT_NE(resident, nullptr);
    sel* comer = StackScope::Insert(head, mine->Number(), 2, 10, -100, 8, -20);
    ASSERT_NE(comer, nullptr);
    // Compares the entry itself, because both have lik -100 and the scores could not tell them
    // apart.
    EXPECT_EQ(StackScope::At(10).front() == comer, c.first);
  }
}

// In DepthBudget a tie with the last entry lets the newcomer in. Here the levels are 1 against 3
// in the same client, so the newcomer would stand behind the resident, finds the single place
// taken and is refused.
TEST(DcInsel, SameClientHigherLevelSurvivesTheLimitOnATie) {
  StackScope s;
  s.settings.current_max_stack_depth = 1;
  dc_vocab_fixture::TestVocab* low = s.table.Add("low", kTypeCommand, 1, {"x"});
  dc_vocab_fixture::TestVocab* high = s.table.Add("high", kTypeCommand, 1, {"y"});
  low->SetEnabled(1);
  high->SetEnabled(3);
  sel* head = s.Start();
  ASSERT_NE(StackScope::Insert(head, high->Number(), 1, 10, -100, 1, -10), nullptr);
  // A tie with the last entry, but it is of a higher level of our client.
  EXPECT_EQ(StackScope::Insert(head, low->Number(), 1, 10, -100, 2, -20), nullptr);
  EXPECT_EQ(StackScope::Liks(10), (std::vector<int32_t>{-100}));
}

// The times are chosen to reach the different places of the list: 30 goes to the front of the
// start stack at 5, 10 and 20 go between others, 40 becomes the new front, and the second 20 joins
// the stack that exists.
TEST(DcInsel, NewStacksKeepTheListInFallingTime) {
  StackScope s;
  const int v = AddVocab(s, "cmd");
  sel* head = s.Start(5);
  int word = 0;
  for (int32_t t : {30, 10, 20, 40, 20}) {
    ++word;
    // The word number also serves as baseform, so the two entries at time 20 are words 3 and 5 and
    // do not count as equivalent.
    ASSERT_NE(StackScope::Insert(head, v, word, t, -t, word, -t), nullptr);
  }
  std::vector<int32_t> times;
  // Six entries counting the start, yet five stacks: time 20 must not appear twice.
  for (stack* k = deco_parms.stack_head; k != nullptr; k = k->next) times.push_back(k->time);
  EXPECT_EQ(times, (std::vector<int32_t>{40, 30, 20, 10, 5}));
  // Fresh entries point back to their stack, carry no mark and are open.
  for (sel* e : StackScope::At(20)) {
    EXPECT_EQ(e->stk->time, 20);
    EXPECT_EQ(e->mark, 0);
    EXPECT_EQ(e->xtns, -1);
  }
  // Five insertions directly behind head, each counted as one extension.
  EXPECT_EQ(head->xtns, 5);
}

// An unknown vocabulary number is worth a warning but does not keep the hypothesis out: dc_insel
// still returns 1. Messages show vocabulary numbers one higher than they are stored, so 77 appears
// as V78.
TEST(DcInsel, IllegalVocabularyIsReportedAndInserted) {
  StackScope s;
  fixtures::LogCapture cap;
  sel* head = s.Start();
  // Made first and inserted by a direct call, so that the return value of dc_insel itself can be
  // checked.
  sel* e = StackScope::Make(head, 77, 1, 10, -10, 1);
  ASSERT_EQ(dc_insel(e, head), 1);
  const std::vector<std::string> m = fixtures::Messages(cap, KDZAE0238W);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_NE(m[0].find("Given sel " + std::to_string(e->id) + "# with illegal vocabulary V78."), std::string::npos)
      << m[0];
}

// Text and command words spelled alike, without continuous speech.
struct ZapCase {
  const char* name;
  // True puts a command on top of a resident text word, false a text word on top of a resident
  // command.
  bool resident_text;
  int16_t resident_xtns;
  int continuous;
  bool inserted;
  // The value of xtns after the insertion; 0 shows that the resident was closed.
  int16_t resident_after;
  const char* traced;  // null: nothing
  bool warned;
};

// Without continuous speech a command wins over a text word of the same spelling. A text newcomer
// is refused, and a text resident is closed by setting its xtns from -1 to 0. With 2 extensions it
// cannot be closed: it keeps the 2 and a warning is logged. Continuous speech switches the rule
// off and the resident stays open.
TEST(DcInsel, TextAgainstCommand) {
  const std::vector<ZapCase> cases = {
      {"text under a command refused", false, -1, 0, false, -1, "Not inserting txt word 1 V2", false},
      {"command closes an open text", true, -1, 0, true, 0, "Zapping existing txt word 1 V2", false},
      {"command closes a failed text", true, 0, 0, true, 0, "Zapping existing txt word 1 V2", false},
      {"text with extensions stays", true, 2, 0, true, 2, "Zapping existing txt word 1 V2", true},
      {"continuous speech keeps both", true, -1, 1, true, -1, nullptr, false},
  };
  for (const ZapCase& c : cases) {
    SCOPED_TRACE(c.name);
    StackScope s;
    s.levels.Set(Logfile::SRCH, kSearchTrace);
    s.settings.continuous_speech = static_cast<int16_t>(c.continuous);
    const int cmd = AddVocab(s, "cmd", kTypeCommand, 1, {"open"});
    const int txt = AddVocab(s, "txt", kTypeText, 1, {"open"});
    // Pinned because the expected texts name the vocabulary: txt has number 1 and is shown as V2.
    ASSERT_EQ(cmd, 0);
    ASSERT_EQ(txt, 1);
    sel* head = s.Start();
    sel* resident = StackScope::Insert(head, c.resident_text ? txt : cmd, 1, 10, -100, 1, -10);
    ASSERT_NE(resident, nullptr);
    resident->xtns = c.resident_xtns;
    // Opened after the resident is in place, so just the newcomer's insertion is seen.
    fixtures::LogCapture cap;
    // At -120 the newcomer scores worse than the resident at -100, so a command that closes the
    // text does so by its type and not by its lik.
    sel* comer = StackScope::Insert(head, c.resident_text ? cmd : txt, 1, 10, -120, 2, -20);
    EXPECT_EQ(comer != nullptr, c.inserted);
    EXPECT_EQ(resident->xtns, c.resident_after);
    if (c.traced != nullptr) {
      EXPECT_TRUE(fixtures::Traced(cap, c.traced)) << fixtures::Dump(cap);
    } else {
      // "txt word" is common to both trace lines, so one search rules out either.
      EXPECT_FALSE(fixtures::Traced(cap, "txt word")) << fixtures::Dump(cap);
    }
    const std::vector<std::string> w = fixtures::Messages(cap, KDZAE0239W);
    EXPECT_EQ(w.size(), c.warned ? 1u : 0u);
    // The EXPECT above does not stop on a wrong count, hence the check for empty before w[0] is
    // read.
    if (c.warned && !w.empty()) {
      EXPECT_NE(w[0].find("Attempting to delete overridden sel " + std::to_string(resident->id) +
                          " (word 1 V2) with 2 extensions."),
                std::string::npos)
          << w[0];
    }
  }
}

// Equivalence in continuous speech over the phones of the two paths.
struct PhoneCase {
  const char* name;
  std::vector<uint8_t> mine;    // phones of the newcomer's baseform
  std::vector<uint8_t> theirs;  // of the resident's
  bool equivalent;
};

// In continuous speech the same word is not enough; the last four phones must agree as well. {9,
// 1, 2, 3} and {8, 1, 2, 3} differ in the fourth from the end and are kept apart, while {9, 4, 1,
// 2, 3} and {8, 4, 1, 2, 3} differ in the fifth and count as equal. {1, 2, 3} and {2, 3} share
// their ending but not their length, which is enough to part them.
TEST(DcInsel, EquivalenceComparesTheLastPhones) {
  const std::vector<PhoneCase> cases = {
      {"same phones", {1, 2, 3}, {1, 2, 3}, true},
      {"last phone differs", {1, 2, 3}, {1, 2, 4}, false},
      {"fourth from the end differs", {9, 1, 2, 3}, {8, 1, 2, 3}, false},
      {"fifth from the end is past the budget", {9, 4, 1, 2, 3}, {8, 4, 1, 2, 3}, true},
      {"different phone counts", {1, 2, 3}, {2, 3}, false},
  };
  for (const PhoneCase& c : cases) {
    SCOPED_TRACE(c.name);
    StackScope s;
    s.settings.continuous_speech = 1;
    const int v = AddVocab(s, "cmd");
    s.cloud.Set(1, {5, 6});
    // Resident and newcomer are the same word behind the same entry and differ in their baseforms
    // alone, 21 and 22, so the phones decide the result.
    s.cloud.Set(21, c.theirs);
    s.cloud.Set(22, c.mine);
    sel* a = StackScope::Insert(s.Start(), v, 1, 10, -100, 1, -100);
    sel* resident = StackScope::Insert(a, v, 2, 20, -200, 21, -100);
    ASSERT_NE(resident, nullptr);
    // Not inserted, so that equivalent() can be asked directly and nothing is released by an
    // insertion; the test has to delete it.
    sel* comer = StackScope::Make(a, v, 2, 20, -300, 22, -200);
    EXPECT_EQ(equivalent(comer, resident), c.equivalent ? 1 : 0);
    dc_delete(comer);
  }
}

// With one phone each the paths run out of their own phones before four are compared, so the walk
// goes on to the predecessor, which is the same entry a for both.
TEST(DcInsel, EquivalenceReachesBackToTheSameEntry) {
  StackScope s;
  s.settings.continuous_speech = 1;
  const int v = AddVocab(s, "cmd");
  s.cloud.Set(1, {5});
  s.cloud.Set(2, {6});
  sel* a = StackScope::Insert(s.Start(), v, 1, 10, -100, 1, -100);
  sel* x = StackScope::Insert(a, v, 2, 20, -200, 2, -100);
  sel* y = StackScope::Make(a, v, 2, 20, -300, 2, -200);
  // One phone each, then both paths meet at a.
  EXPECT_EQ(equivalent(y, x), 1);
  // Without continuous speech the history alone decides.
  s.settings.continuous_speech = 0;
  s.cloud.Set(2, {7});
  EXPECT_EQ(equivalent(y, x), 1);
  dc_delete(y);
}

// The history is compared by words and not by entries: a ends at 10 and b at 12, but both are word
// 1. The transparent word 3 between b and y must be passed over, or it would be held against word
// 1 and the paths would differ.
TEST(DcInsel, EquivalenceHistorySkipsTransparentWords) {
  StackScope s;
  const int v = AddVocab(s, "cmd");
  sel* head = s.Start();
  sel* a = StackScope::Insert(head, v, 1, 10, -100, 1, -100);
  sel* b = StackScope::Insert(head, v, 1, 12, -100, 1, -100);
  sel* skip = StackScope::Insert(b, v, 3, 15, -110, 3, -10, sel::kTransparentWord);
  sel* x = StackScope::Insert(a, v, 2, 20, -200, 2, -100);
  sel* y = StackScope::Make(skip, v, 2, 20, -300, 2, -190);
  // Previous words: a against b (skip passed over); both word 1.
  EXPECT_EQ(equivalent(y, x), 1);
  // A transparent newcomer also needs the word before to match: head
  // against head.
  y->flags = sel::kTransparentWord;
  // Flagging y after it was made changes how far back the comparison looks, with the path itself
  // unchanged.
  EXPECT_EQ(equivalent(y, x), 1);
  // Running out on one side.
  sel* orphan = StackScope::Make(nullptr, v, 2, 20, -300, 2, -190);
  // orphan has no predecessor while x has a, so one history ends first and the answer is 0.
  EXPECT_EQ(equivalent(orphan, x), 0);
  dc_delete(y);
  dc_delete(orphan);
}

// Baseform 21 has phones in the cloud and 22 has none, so the phones cannot be compared: the
// entries are taken as different and one warning names the newcomer's word.
TEST(DcInsel, MissingBaseformIsReported) {
  StackScope s;
  s.settings.continuous_speech = 1;
  const int v = AddVocab(s, "cmd");
  s.cloud.Set(21, {1, 2});
  sel* a = StackScope::Insert(s.Start(), v, 1, 10, -100, 1, -100);
  sel* resident = StackScope::Insert(a, v, 2, 20, -200, 21, -100);
  sel* comer = StackScope::Make(a, v, 2, 20, -300, 22, -200);
  fixtures::LogCapture cap;
  EXPECT_EQ(equivalent(comer, resident), 0);
  const std::vector<std::string> m = fixtures::Messages(cap, KDZAE0039W);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_NE(m[0].find("Illegal baseform 22 for word 'w2' in vocabulary 'cmd'."), std::string::npos) << m[0];
  // Without the vocabulary the other form names its number.
  comer->voc = 40;
  // Drops the first warning, so the next check sees what the direct call to LogBsfErr logs. With
  // vocabulary 40 undefined there is no spelling to look up, and the message gives word 2 and V41
  // in place of 'w2' and 'cmd'.
  cap.clear();
  LogBsfErr(comer);
  const std::vector<std::string> u = fixtures::Messages(cap, KDZAE0424W);
  ASSERT_EQ(u.size(), 1u);
  EXPECT_NE(u[0].find("Illegal baseform 22 for word 2 in undefined V41."), std::string::npos) << u[0];
  dc_delete(comer);
}

}  // namespace dc_insel_test
