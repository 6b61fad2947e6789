/*
 * Builds small trees of search entries by hand and checks what dc_path reads from them: the best
 * path, the firm point up to which the live paths agree, and the number of words on each. Called
 * with null it picks the best entry itself and marks all live paths; called with an entry it
 * traces that one alone. Further tests change flags, owners and vocabulary types to see when the
 * firm point is held back or moved towards the head. Results come back through a bpath pointer and
 * as marks left on the entries, so both are read after the call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/dc_search.h"
#include "stack_fixture.h"

namespace dc_path_test {

using stack_fixture::StackScope;

// Both bits matter: with kDictation alone the firm point may not fall inside the phrase, as the
// "text" case of PhrasesThatMustStayWhole shows.
constexpr int kFirmableText = DC_Vocab::kDictation | DC_Vocab::kNoHalt;

// H -> a (10) -> b (20, best) and a -> c (20), all in vocabulary 0.
struct Fork {
  sel* head;
  sel* a;
  sel* b;
  sel* c;
};

// b and c end at the same frame and so share a stack, where b at -200 stands ahead of c at -250.
// Both extend a, which makes a the last word the two paths have in common.
Fork MakeFork(StackScope& s, uint32_t a_flags = 0) {
  Fork f{};
  f.head = s.Start();
  f.a = StackScope::Insert(f.head, 0, 1, 10, -100, 1, -100, a_flags);
  f.b = StackScope::Insert(f.a, 0, 2, 20, -200, 2, -100);
  f.c = StackScope::Insert(f.a, 0, 3, 20, -250, 3, -150);
  return f;
}

TEST(DcPath, LivePathsMeetingAtOneWordMakeItFirm) {
  StackScope s;
  s.table.Add("text", kFirmableText, 1, {"a", "b", "c", "d"});
  Fork f = MakeFork(s);
  ASSERT_TRUE(f.a && f.b && f.c);
  const bpath* p = dc_path(nullptr);
  EXPECT_EQ(p->best, f.b);
  EXPECT_EQ(p->firm, f.a);
  // The words a and b are counted and the head is not. Only a lies at or before the firm point, so
  // nfirm is 1.
  EXPECT_EQ(p->nwords, 2);
  EXPECT_EQ(p->nfirm, 1);
  // Every live path carries the pass's mark now.
  EXPECT_EQ(f.b->mark, deco_parms.path_mark);
  EXPECT_EQ(f.c->mark, deco_parms.path_mark);
  EXPECT_EQ(f.a->mark, deco_parms.path_mark);
  // The head was firm before the pass and keeps that mark instead of the pass's own, since a trace
  // back looks for a firm entry to end at.
  EXPECT_EQ(f.head->mark, sel::kFirm);
}

// With c given, no other path is compared: c is best and firm point at once, both counts are 2,
// and b keeps mark 0 because the pass did not visit it.
TEST(DcPath, HeadGivenOnlyTracesItsPath) {
  StackScope s;
  s.table.Add("text", kFirmableText, 1, {"a", "b", "c", "d"});
  Fork f = MakeFork(s);
  const int32_t before = deco_parms.path_mark;
  const bpath* p = dc_path(f.c);
  EXPECT_EQ(deco_parms.path_mark, before + 1);
  EXPECT_EQ(p->best, f.c);
  EXPECT_EQ(p->firm, f.c);
  EXPECT_EQ(p->nwords, 2);
  EXPECT_EQ(p->nfirm, 2);
  EXPECT_EQ(f.b->mark, 0);
}

TEST(DcPath, BestIsTheBestOpenEntryDownToTheDawn) {
  StackScope s;
  s.table.Add("text", kFirmableText, 1, {"a", "b", "c", "d"});
  Fork f = MakeFork(s);
  // b's stack: first open entry c; a's stack beats it.
  f.b->xtns = 0;
  // At -240 a scores above c's -250, but it still counts its two extensions and so is not open; c
  // is picked.
  f.a->lik = -240;
  EXPECT_EQ(dc_path(nullptr)->best, f.c);
  f.a->lik = -260;
  // An xtns of -1 makes a open. At -260 it still loses to c, and at -200 below it wins, though its
  // stack is the older one.
  f.a->xtns = -1;
  EXPECT_EQ(dc_path(nullptr)->best, f.c);
  f.a->lik = -200;
  EXPECT_EQ(dc_path(nullptr)->best, f.a);
  // Nothing open: the first entry of the latest stack.
  f.a->xtns = 2;
  f.c->xtns = 0;
  f.head->xtns = 1;
  // b has no open path either; it is returned because it stands before c in the stack at 20.
  EXPECT_EQ(dc_path(nullptr)->best, f.b);
}

// What the firm point's vocabulary or owner does.
struct KeepCase {
  const char* name;
  int type;  // -1: no vocabulary
  bool owner;
  bool firm;  // a becomes firm
};

// When the firm point a may not split its phrase, it goes back to the head and nfirm drops from 1
// to 0, while nwords stays 2. Bit 6 frees text and commands but not a grammar, and an owner on a
// holds the phrase back even where the vocabulary would allow the split.
TEST(DcPath, PhrasesThatMustStayWhole) {
  const std::vector<KeepCase> cases = {
      {"text with bit 6", kFirmableText, false, true},
      {"command with bit 6", DC_Vocab::kCommand | DC_Vocab::kNoHalt, false, true},
      {"neither text nor command", 0, false, true},
      {"grammar", DC_Vocab::kGrammar | DC_Vocab::kNoHalt, false, false},
      {"command", DC_Vocab::kCommand, false, false},
      {"text", DC_Vocab::kDictation, false, false},
      {"missing vocabulary", -1, false, false},
      {"owned context", kFirmableText, true, false},
  };
  for (const KeepCase& c : cases) {
    SCOPED_TRACE(c.name);
    StackScope s;
    // The "leave partially firm" line is checked in both directions below, so tracing has to be on
    // before the pass runs.
    s.levels.Set(Logfile::SRCH, kSearchTrace);
    if (c.type >= 0) s.table.Add("v", c.type, 1, {"a", "b", "c"});
    Fork f = MakeFork(s);
    if (c.owner) f.a->owner = f.head;
    fixtures::LogCapture cap;
    const bpath* p = dc_path(nullptr);
    EXPECT_EQ(p->firm, c.firm ? f.a : f.head);
    EXPECT_EQ(p->nfirm, c.firm ? 1 : 0);
    EXPECT_EQ(p->nwords, 2);
    EXPECT_EQ(fixtures::Traced(cap, "dc_path: leave partially firm cmd infirm"), !c.firm) << fixtures::Dump(cap);
  }
}

// H -> w1 (10) -> w2 (12) -> w3 (14) -> m (16), then m -> x, m -> y at 20:
// all live paths meet at m, whose flags decide where the firm point falls.
struct FallCase {
  const char* name;
  uint32_t w2, w3, m;
  bool prev_owner;  // w3 has a context owner
  int firm;  // 0 head, 1 w1, 2 w2, 3 w3, 4 m
};

// Each case starts from m and steps back while the flags demand it. In the second, m has 0x800 and
// w3 has 0x400, so both are passed and w2, with no flags, becomes firm. Bit 23 on m asks for one
// step to w3, which is refused when w3 has an owner.
TEST(DcPath, FirmPointFallsBack) {
  const std::vector<FallCase> cases = {
      {"plain word stays", 0, 0, 0, false, 4},
      {"bound over bound words", 0, 0x400, 0x800, false, 2},
      {"bound over bits 3, 10, 11 and silence", 0x8, sel::kSilenceWord, 0x8, false, 1},
      {"bit 23 to a previous word without owner", 0, 0, kFirmFallsBack, false, 3},
      {"bit 23 stays before an owned word", 0, 0, kFirmFallsBack, true, 4},
      {"silence at the meeting point is passed", 0, 0, sel::kSilenceWord, false, 3},
  };
  for (const FallCase& c : cases) {
    SCOPED_TRACE(c.name);
    StackScope s;
    s.table.Add("text", kFirmableText, 1, {"a", "b", "c", "d", "e", "f"});
    sel* e[5];
    e[0] = s.Start();
    e[1] = StackScope::Insert(e[0], 0, 1, 10, -10, 1, -10);
    e[2] = StackScope::Insert(e[1], 0, 2, 12, -20, 2, -10, c.w2);
    e[3] = StackScope::Insert(e[2], 0, 3, 14, -30, 3, -10, c.w3);
    e[4] = StackScope::Insert(e[3], 0, 4, 16, -40, 4, -10, c.m);
    ASSERT_NE(StackScope::Insert(e[4], 0, 5, 20, -50, 5, -10), nullptr);
    // Two live paths leave m at frame 20, so the meeting point is m and not the end of a single
    // path.
    ASSERT_NE(StackScope::Insert(e[4], 0, 6, 20, -60, 6, -20), nullptr);
    if (c.prev_owner) e[3]->owner = e[1];
    EXPECT_EQ(dc_path(nullptr)->firm, e[c.firm]);
  }
}

// Every word up to the meeting point w2 is bound: w2 by 0x8, w1 by 0x800. The fallback ends at the
// head, which was already firm, and no word becomes firm.
TEST(DcPath, BoundWordsAllTheWayBackReachTheFirmEntry) {
  StackScope s;
  s.table.Add("text", kFirmableText, 1, {"a", "b", "c"});
  sel* head = s.Start();
  sel* w1 = StackScope::Insert(head, 0, 1, 10, -10, 1, -10, 0x800);
  sel* w2 = StackScope::Insert(w1, 0, 2, 12, -20, 2, -10, 0x8);
  ASSERT_NE(StackScope::Insert(w2, 0, 3, 20, -30, 3, -10), nullptr);
  ASSERT_NE(StackScope::Insert(w2, 0, 1, 20, -40, 1, -20), nullptr);
  const bpath* p = dc_path(nullptr);
  EXPECT_EQ(p->firm, head);
  EXPECT_EQ(p->nfirm, 0);
}

TEST(DcPath, UnspokenEntriesAreNotCounted) {
  StackScope s;
  s.table.Add("text", kFirmableText, 1, {"a", "b"});
  sel* head = s.Start();
  sel* a = StackScope::Insert(head, 0, 1, 10, -10, 1, -10);
  // This entry sits between a and b on the path at a's own frame. The kNotSpoken flag keeps it out
  // of nwords, which is 2 and not 3.
  sel* pop = StackScope::Insert(a, 0, 0, 10, -10, -1, 0, kNotSpoken);
  sel* b = StackScope::Insert(pop, 0, 2, 20, -20, 2, -10);
  ASSERT_TRUE(a && pop && b);
  const bpath* p = dc_path(b);
  EXPECT_EQ(p->nwords, 2);
}

TEST(DcPath, PathWithoutFirmEntryIsReported) {
  StackScope s;
  s.levels.Set(Logfile::SRCH, kSearchTrace);
  s.Start();
  // The orphan has no predecessor, so the trace back from top runs out without meeting a firm
  // entry, although the scope has a firm head elsewhere. The path is still returned, with its 2
  // words.
  sel* orphan = StackScope::Make(nullptr, -1, 1, 10, -10, 1);
  sel* top = StackScope::Make(orphan, -1, 2, 20, -20, 2);
  fixtures::LogCapture cap;
  const bpath* p = dc_path(top);
  EXPECT_TRUE(fixtures::Traced(cap, "!! dc_path: never found a FIRMSEL when tracing back best path " +
                                        std::to_string(top->id) + "#"))
      << fixtures::Dump(cap);
  EXPECT_EQ(p->best, top);
  EXPECT_EQ(p->nwords, 2);
  dc_delete(top);
  dc_delete(orphan);
}

TEST(DcPath, FirmPointOffTheBestPathFallsBackToIt) {
  StackScope s;
  s.levels.Set(Logfile::SRCH, kSearchTrace);
  s.table.Add("text", kFirmableText, 1, {"a", "b"});
  sel* head = s.Start();
  // A second firm entry, made before the best path's words.
  sel* other = StackScope::Make(nullptr, 0, 1, 5, 0, -1);
  other->mark = sel::kFirm;
  sel* b = StackScope::Insert(head, 0, 1, 10, -10, 1, -10);
  // This path ends at the other firm entry, while the better one, b at -10 against -20, goes back
  // to the head. The firm point found is not on b's path, so best is replaced by the firm point
  // and both counts become 0.
  ASSERT_NE(StackScope::Insert(other, 0, 2, 10, -20, 2, -20), nullptr);
  ASSERT_NE(b, nullptr);
  fixtures::LogCapture cap;
  const bpath* p = dc_path(nullptr);
  EXPECT_TRUE(fixtures::Traced(cap, "!! dc_path: never found firmsel " + std::to_string(other->id) +
                                        "# when tracing best path " + std::to_string(b->id) +
                                        "# ... use just firm part."))
      << fixtures::Dump(cap);
  EXPECT_EQ(p->best, other);
  EXPECT_EQ(p->firm, other);
  EXPECT_EQ(p->nwords, 0);
  EXPECT_EQ(p->nfirm, 0);
  dc_delete(other);
}

}  // namespace dc_path_test
