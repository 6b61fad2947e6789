/*
 * Hands extendSel a hypothesis and a made-up result of the detailed match and checks what reaches
 * the stacks. The hypothesis is built at time 0, and extendSel gives it its end time, scores,
 * boundary and energy before it is inserted. The tests cover the ends that are turned down, the
 * arithmetic of the scores, the extra hypothesis for a late end, and the energy taken from the
 * label buffer.
 */
#include <gtest/gtest.h>

#include <vector>

#include "decoder/dc_iter.h"
#include "decoder/deco_parms.h"
#include "decoder/iter_fixture.h"
#include "fixtures/log_capture.h"

// Extension of a path by one detailed-match result.
namespace dc_iter_extend_test {

using iter_fixture::IterScope;
using stack_fixture::StackScope;

// Indexed from the first possible end: for the range 28 to 32, index 2 with value 0 is the most
// likely end 30 and index 4 with -30 is frame 32. Results keep a pointer to it, so it must outlive
// them.
int16_t g_profile[5] = {-40, -10, 0, -20, -30};

dmResStruct Result(int status, int score, int first, int best, int len = 1) {
  dmResStruct r{};
  r.status = status;
  r.score = score;
  r.firstEnd = first;
  r.bestEnd = best;
  r.wordEnd = best - 1;
  // At most 5, the size of g_profile.
  r.profileLen = static_cast<int16_t>(len);
  r.profile = g_profile;
  return r;
}

// The predecessor ends at 20, so a result ending at 20 has zero length. That is refused for a
// repeat of the same word and for a second zero-length word in a row, but allowed once for another
// word. The earliest end is inclusive: 25 passes and 24 does not.
TEST(ExtendSel, KillTests) {
  struct Case {
    const char* name;
    int word;
    uint32_t flags;
    bool zero_before;  // from itself has zero length
    int end;
    int min_end;
    bool killed;
  };
  const Case cases[] = {
      {"zero-length repeat of the predecessor", 1, 0, false, 20, 0, true},
      {"another word of zero length is fine once", 2, 0, false, 20, 0, false},
      {"a second zero-length word in a row", 2, 0, true, 20, 0, true},
      {"an end before the earliest allowed", 2, 0, false, 24, 25, true},
      {"at the earliest allowed end", 2, 0, false, 25, 25, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IterScope scope;
    dc_vocab_fixture::TestVocab* v = scope.table.Add("cmd", DC_Vocab::kCommand, iter_fixture::kClient, {"a", "b"});
    sel* root = scope.Start(10);
    // With zero_before, from ends at 20 right after a word ending at 20.
    sel* mid = c.zero_before ? StackScope::Insert(root, v->Number(), 2, 20, -100, 2) : root;
    ASSERT_NE(mid, nullptr);
    // With zero_before, mid also ends at 20, which makes this entry a zero-length word itself.
    sel* from = StackScope::Insert(mid, v->Number(), 1, 20, -300, 1);
    ASSERT_NE(from, nullptr);
    sel* s = StackScope::Make(from, v->Number(), c.word, 0, 0, c.word, 0, c.flags);
    const dmResStruct r = Result(dmResStruct::DONE, -512, c.end, c.end);
    extendSel(s, from, &r, c.min_end);
    const std::vector<sel*> at = StackScope::At(c.end);
    bool inserted = false;
    // The stack at 20 already holds the predecessor, which may be the same word, so the word alone
    // would not prove an insertion; the link back to from does.
    for (const sel* e : at) inserted = inserted || (e->word == c.word && e->from == from);
    EXPECT_EQ(inserted, !c.killed);
  }
}

// The predecessor's lik of -1000 gains three weighted terms, -256, -256 and -62. The last is (31 *
// -512 + 128) >> 8 = -15744 >> 8, that is -61.5 rounded down.
TEST(ExtendSel, ScoresAndBoundary) {
  IterScope scope;
  dc_vocab_fixture::TestVocab* v = scope.table.Add("cmd", DC_Vocab::kCommand, iter_fixture::kClient, {"a", "b"});
  sel* root = scope.Start(10);
  root->lik = -1000;
  root->cumdm = -50;
  sel* s = StackScope::Make(root, v->Number(), 1, 0, 0, 1);
  s->lm = -256;
  s->fm = -512;
  const dmResStruct r = Result(dmResStruct::DONE, -1024, 28, 30, 5);
  extendSel(s, root, &r, 15);
  ASSERT_EQ(s->stk, StackScope::At(30).empty() ? nullptr : StackScope::At(30)[0]->stk);
  EXPECT_EQ(s->time, 30);
  EXPECT_EQ(s->dm, -1024);
  EXPECT_EQ(s->cumdm, -1074);
  // -1000 + (256 * -256 + 128 >> 8) + (64 * -1024 + 128 >> 8) + (31 * -512 + 128 >> 8)
  EXPECT_EQ(s->lik, -1000 - 256 - 256 - 62);
  // Taken from wordEnd, one frame before the most likely end 30.
  EXPECT_EQ(s->start, 29);
  // The gain is -574, and the integer division by 64 cuts toward zero, which gives -8.
  EXPECT_EQ(s->score, (s->lik + 1000) / 64);
  // The boundary belongs to the stack and keeps the most likely end, the first end and the
  // profile, so a later word can start from the same range.
  const bndy& b = s->stk->bndy;
  EXPECT_EQ(b.mlb, 30);
  EXPECT_EQ(b.lb, 28);
  EXPECT_EQ(b.count, 5);
  EXPECT_EQ(b.score[4], -30);
  EXPECT_EQ(b.silence, 0);
}

// Type 1 scores by dm and keeps its sign, -700 giving -2 and 700 giving 2. Types 0 and -1 use the
// gain in lik, -574 / 64 = -8. Types 2 and 6 give 0.
TEST(ExtendSel, ReturnScoreByType) {
  struct Case {
    int type;
    int dm;
    int want;  // with lik gain -574 as above when type <= 0
  };
  const Case cases[] = {{1, -700, -2}, {1, 700, 2}, {0, -1024, -8}, {-1, -1024, -8}, {2, -700, 0}, {6, -700, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    IterScope scope;
    scope.settings.score_type = static_cast<int16_t>(c.type);
    dc_vocab_fixture::TestVocab* v = scope.table.Add("cmd", DC_Vocab::kCommand, iter_fixture::kClient, {"a"});
    sel* root = scope.Start(10);
    sel* s = StackScope::Make(root, v->Number(), 1, 0, 0, 1);
    s->lm = -256;
    s->fm = -512;
    const dmResStruct r = Result(dmResStruct::DONE, c.dm, 30, 30);
    extendSel(s, root, &r, 15);
    ASSERT_NE(s->stk, nullptr);
    EXPECT_EQ(s->score, c.want);
  }
}

// The range ends at 28 + 5 - 1 = 32, beyond the most likely end 30, so a copy with an id of its
// own is placed there. Its dm is lowered by the last profile value: -1024 - 30 = -1054.
TEST(ExtendSel, SecondEndMakesASecondHypothesis) {
  IterScope scope;
  dc_vocab_fixture::TestVocab* v = scope.table.Add("cmd", DC_Vocab::kCommand, iter_fixture::kClient, {"a"});
  sel* root = scope.Start(10);
  sel* s = StackScope::Make(root, v->Number(), 1, 0, 0, 1);
  // Range 28 .. 32, most likely end 30: a copy ends at 32.
  const dmResStruct r = Result(dmResStruct::END, -1024, 28, 30, 5);
  extendSel(s, root, &r, 15);
  const std::vector<sel*> at30 = StackScope::At(30);
  const std::vector<sel*> at32 = StackScope::At(32);
  ASSERT_EQ(at30.size(), 1u);
  ASSERT_EQ(at32.size(), 1u);
  EXPECT_EQ(at32[0]->word, 1);
  EXPECT_EQ(at32[0]->bsf, 1);
  EXPECT_EQ(at32[0]->dm, -1024 - 30);
  EXPECT_EQ(at32[0]->from, root);
  EXPECT_NE(at32[0]->id, at30[0]->id);
  EXPECT_EQ(at32[0]->stk->bndy.mlb, 32);
}

// Here the range is 26 to 30, so its last frame is the most likely end itself and no copy is made.
TEST(ExtendSel, SecondEndNeedsARangeBeyondTheMostLikelyEnd) {
  IterScope again;
  dc_vocab_fixture::TestVocab* w = again.table.Add("cmd", DC_Vocab::kCommand, iter_fixture::kClient, {"a"});
  sel* root2 = again.Start(10);
  sel* t = StackScope::Make(root2, w->Number(), 1, 0, 0, 1);
  const dmResStruct r2 = Result(dmResStruct::END, -1024, 26, 30, 5);
  extendSel(t, root2, &r2, 15);
  EXPECT_EQ(StackScope::At(30).size(), 1u);
  EXPECT_EQ(StackScope::At(31).size(), 0u);
}

// The word runs from 10 to 40, which gives windows starting at 11, 16, 21 and so on. The window 21
// to 30 has mean 40, while its neighbours 16 to 25 and 26 to 35 hold five quiet frames each and
// come to 70.
TEST(ExtendSel, EnergyIsTheLowestMeanOfTenFrameWindowsEveryFive) {
  IterScope scope(0);
  // Energy 100 everywhere but 40 over frames 21 .. 30: the window from 21
  // (frames b + 11 .. b + 20 with b = 10) is the lowest.
  std::vector<int16_t> rows(200 * 2, 1);
  std::vector<uint32_t> energies(200, 100);
  for (int f = 21; f <= 30; ++f) energies[static_cast<std::size_t>(f)] = 40;
  // The energies must be in the buffer before extendSel runs, which works out the windows from
  // them.
  ASSERT_EQ(scope.buffer.writeLabels(rows.data(), 200, 0, energies.data()), 200);
  dc_vocab_fixture::TestVocab* v = scope.table.Add("cmd", DC_Vocab::kCommand, iter_fixture::kClient, {"a"});
  sel* root = scope.Start(10);
  sel* s = StackScope::Make(root, v->Number(), 1, 0, 0, 1);
  const dmResStruct r = Result(dmResStruct::DONE, -512, 40, 40);
  extendSel(s, root, &r, 15);
  ASSERT_NE(s->stk, nullptr);
  EXPECT_EQ(s->energy, 40u);
  EXPECT_EQ(s->frames, 30);
  EXPECT_EQ(s->noenergy, 0);

  // Silence and mumble words carry no energy.
  sel* m = StackScope::Make(root, v->Number(), 1, 0, 0, 1, 0, sel::kMumbleWord);
  // Make was given baseform 1; the mumble baseform replaces it before the call.
  m->bsf = sel::kMumbleBsf;
  const dmResStruct rm = Result(dmResStruct::DONE, -512, 45, 45);
  extendSel(m, root, &rm, 15);
  ASSERT_NE(m->stk, nullptr);
  EXPECT_EQ(m->noenergy, 1);
  EXPECT_EQ(m->energy, 0u);
}

}  // namespace dc_iter_extend_test
