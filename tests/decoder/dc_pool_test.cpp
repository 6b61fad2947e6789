/*
 * Checks how sel and stack records are handed out, returned and reset, and how the search's stack
 * list is released and started. dc_new takes a returned record before a fresh one and grows the
 * pool by blocks; dc_delete with a record returns it, and without one resets the pools. dc_free
 * with a stack sweeps out dead entries, while with null it drops the whole list. The counters in
 * dc_pool_figures run across these calls, so tests compare them with a known start or a value read
 * earlier. The last test fixes the contents of the initial stack.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "decoder/dc_search.h"
#include "decoder/decoder_search_side.h"
#include "stack_fixture.h"

namespace dc_pool_test {

using stack_fixture::StackScope;

TEST(DcPool, NewSelIsNumberedAndCleared) {
  StackScope s;
  sel* a = dc_new(static_cast<sel*>(nullptr));
  a->owner = a;
  a->lmst = 5;
  a->arcinfo = 9;
  dc_delete(a);
  sel* b = dc_new(static_cast<sel*>(nullptr));
  EXPECT_EQ(b, a);  // last returned, first reused
  // The id counts records handed out, not places in memory: the same record comes back as number
  // 2, with the fields set above cleared again.
  EXPECT_EQ(b->id, 2);
  EXPECT_EQ(b->owner, nullptr);
  EXPECT_EQ(b->lmst, -1);
  EXPECT_EQ(b->arcinfo, 0);
  const DcPoolFigures f = dc_pool_figures();
  EXPECT_EQ(f.allocd_sels, 2);
  EXPECT_EQ(f.freed_sels, 1);
  dc_delete(b);
}

// A record returned through the SearchDecoder interface lands in the same pool: it is counted as
// freed, and the next dc_new hands it out again.
TEST(DcPool, MatchesReturnRecordsThroughTheDecoderSide) {
  StackScope s;
  DecoderSearchSide side;
  SearchDecoder& decoder = side;
  sel* a = dc_new(static_cast<sel*>(nullptr));
  decoder.dc_delete(a);
  EXPECT_EQ(dc_pool_figures().freed_sels, 1);
  EXPECT_EQ(dc_new(static_cast<sel*>(nullptr)), a);
  dc_delete(a);
}

// The first sel block holds 600 records and the second 516, so request 601 opens the second block
// and request 1117 the third. For stacks the sizes are 300 and 366, so the third block comes with
// request 667.
TEST(DcPool, BlocksGrowBeyondTheFirst) {
  StackScope s;
  std::vector<sel*> sels;
  for (int i = 0; i < 600; ++i) sels.push_back(dc_new(static_cast<sel*>(nullptr)));
  EXPECT_EQ(dc_pool_figures().sel_blocks, 1);
  sels.push_back(dc_new(static_cast<sel*>(nullptr)));
  EXPECT_EQ(dc_pool_figures().sel_blocks, 2);
  // 600 + 516 fill two blocks; the next opens a third.
  for (int i = 0; i < 515; ++i) sels.push_back(dc_new(static_cast<sel*>(nullptr)));
  EXPECT_EQ(dc_pool_figures().sel_blocks, 2);
  sels.push_back(dc_new(static_cast<sel*>(nullptr)));
  EXPECT_EQ(dc_pool_figures().sel_blocks, 3);
  // No record may be handed out twice while all are in use; a set as large as the list proves the
  // pointers distinct.
  EXPECT_EQ(std::set<sel*>(sels.begin(), sels.end()).size(), sels.size());
  EXPECT_EQ(sels.back()->id, 1117);

  std::vector<stack*> stacks;
  for (int i = 0; i < 300 + 366; ++i) stacks.push_back(dc_new(static_cast<stack*>(nullptr)));
  EXPECT_EQ(dc_pool_figures().stack_blocks, 2);
  stacks.push_back(dc_new(static_cast<stack*>(nullptr)));
  EXPECT_EQ(dc_pool_figures().stack_blocks, 3);
  for (sel* e : sels) dc_delete(e);
  for (stack* k : stacks) dc_delete(k);
}

// The reset counters run from 0 to 255 and then wrap. Blocks added by growth survive the resets in
// between, and the reset that wraps the counter cuts each pool back to its first block.
TEST(DcPool, ResetRestartsIdsAndKeepsBlocksUntilThe256th) {
  StackScope s;
  // Start just after a wrap, when the pools hold only their first blocks.
  do dc_delete();
  while (dc_pool_figures().sel_resets != 0);
  ASSERT_EQ(dc_pool_figures().sel_blocks, 1);
  // 700 records need the first block of 600 and part of a second. They are not returned one by
  // one; the reset below takes them all back.
  for (int i = 0; i < 700; ++i) dc_new(static_cast<sel*>(nullptr));
  ASSERT_EQ(dc_pool_figures().sel_blocks, 2);
  dc_delete();
  EXPECT_EQ(dc_new(static_cast<sel*>(nullptr))->id, 1);
  const DcPoolFigures f = dc_pool_figures();
  EXPECT_EQ(f.allocd_sels, 1);
  EXPECT_EQ(f.freed_sels, 0);
  // Reach a reset counter of 255: the blocks are kept until then.
  const int before = 255 - dc_pool_figures().sel_resets;
  for (int i = 0; i < before; ++i) dc_delete();
  EXPECT_EQ(dc_pool_figures().sel_resets, 255);
  EXPECT_EQ(dc_pool_figures().sel_blocks, 2);
  EXPECT_EQ(dc_pool_figures().stack_resets, 255);
  // Leftover blocks are reused in turn before any new one is made.
  for (int i = 0; i < 700; ++i) dc_new(static_cast<sel*>(nullptr));
  EXPECT_EQ(dc_pool_figures().sel_blocks, 2);
  // This reset takes the counter from 255 to 0, and the second sel block goes.
  dc_delete();
  EXPECT_EQ(dc_pool_figures().sel_resets, 0);
  EXPECT_EQ(dc_pool_figures().sel_blocks, 1);
  EXPECT_EQ(dc_pool_figures().stack_blocks, 1);
}

// Start hands out 1 stack and 2 sels, the insert at frame 10 one of each, and the two bare dc_new
// calls another one of each. That makes 3 stacks and 4 sels, of which the last pair cannot be
// found through the list and is reported as lost.
TEST(DcPool, ResetAccountsAtTheDetailLevel) {
  StackScope s;
  s.levels.Set(Logfile::SRCH, kSearchDetail);
  sel* head = s.Start();
  ASSERT_NE(StackScope::Insert(head, -1, 0, 10, -10, -1), nullptr);
  // One sel and one stack handed out and never returned nor in the list.
  dc_new(static_cast<sel*>(nullptr));
  dc_new(static_cast<stack*>(nullptr));
  fixtures::LogCapture cap;
  dc_free(nullptr);
  EXPECT_TRUE(fixtures::Traced(cap, "dc_free'ing all 3 stacks, 4 sels")) << fixtures::Dump(cap);
  EXPECT_TRUE(fixtures::Traced(cap, "\tactually touched 3 unique stacks and 4 unique sels")) << fixtures::Dump(cap);
  EXPECT_TRUE(fixtures::Traced(cap, "\t>>> ERROR: allocated 4 sels & 3 stacks")) << fixtures::Dump(cap);
  EXPECT_TRUE(fixtures::Traced(cap, "\t       but have lost 1        1")) << fixtures::Dump(cap);
  EXPECT_EQ(deco_parms.stack_head, nullptr);
  EXPECT_EQ(deco_parms.base_stack, nullptr);
}

TEST(DcPool, ResetWithoutLossOrTraceLevel) {
  StackScope s;
  s.levels.Set(Logfile::SRCH, kSearchDetail);
  s.Start();
  fixtures::LogCapture cap;
  dc_free(nullptr);
  EXPECT_TRUE(fixtures::Traced(cap, "dc_free'ing all 1 stacks, 2 sels")) << fixtures::Dump(cap);
  EXPECT_FALSE(fixtures::Traced(cap, "ERROR")) << fixtures::Dump(cap);

  // One sel is lost here too, but the accounting is written at the detail level only. The reset
  // itself does not depend on the level: the count is back to 0.
  s.levels.Set(Logfile::SRCH, kSearchTrace);
  s.Start();
  dc_new(static_cast<sel*>(nullptr));
  cap.clear();
  dc_free(nullptr);
  EXPECT_TRUE(cap.lines().empty()) << fixtures::Dump(cap);
  EXPECT_EQ(dc_pool_figures().allocd_sels, 0);
}

TEST(DcPool, FreeSelUnlinksAndCountsDownTheParent) {
  StackScope s;
  sel* head = s.Start();
  sel* a = StackScope::Insert(head, -1, 1, 10, -10, 1, -10);
  sel* b = StackScope::Insert(head, -1, 2, 10, -20, 2, -20);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(head->xtns, 2);
  // freeSel takes the address of the link that leads to the entry, so that it can close the gap.
  // b, at -20, follows a, at -10, so a->next is the link to b, and the head's count drops from 2
  // to 1.
  freeSel(&a->next);
  EXPECT_EQ(a->next, nullptr);
  EXPECT_EQ(head->xtns, 1);
  EXPECT_EQ(dc_pool_figures().freed_sels, 1);
}

// dc_free over a tree: what the last path pass did not reach and has no
// living extension goes, with stacks left empty.
TEST(DcPool, FreeReleasesDeadEntriesAndEmptyStacks) {
  StackScope s;
  s.table.Add("cmd", DC_Vocab::kCommand, 1, {"a", "b", "c", "d"});
  sel* head = s.Start();
  // The head has two branches: a at 10 leads to c at 20, and b at 15 leads to d at 25.
  sel* a = StackScope::Insert(head, 0, 1, 10, -100, 1, -100);
  sel* b = StackScope::Insert(head, 0, 2, 15, -150, 2, -150);
  sel* c = StackScope::Insert(a, 0, 3, 20, -200, 3, -100);
  sel* d = StackScope::Insert(b, 0, 4, 25, -300, 4, -150);
  ASSERT_TRUE(a && b && c && d);
  // The pass reaches c and a only.
  deco_parms.path_mark = 3;
  // The marks are set by hand in place of a dc_path pass; b and d keep an older mark and count as
  // not reached.
  c->mark = a->mark = 3;
  d->xtns = 0;
  const int freed = dc_pool_figures().freed_sels;
  s.levels.Set(Logfile::SRCH, kSearchDetail);
  fixtures::LogCapture cap;
  // Set beforehand to show that the sweep clears the deferred stack.
  deco_parms.deferred_stack = deco_parms.stack_head;
  dc_free(deco_parms.stack_head);
  EXPECT_EQ(deco_parms.deferred_stack, nullptr);
  // d failed and unreached: gone, and b with it (its last extension).
  EXPECT_EQ(dc_pool_figures().freed_sels - freed, 2);
  EXPECT_TRUE(fixtures::Traced(cap, "FREE:V1 ")) << fixtures::Dump(cap);
  std::vector<int32_t> times;
  for (stack* k = deco_parms.stack_head; k != nullptr; k = k->next) times.push_back(k->time);
  // The first stack visited stays though empty; 15 goes.
  EXPECT_EQ(times, (std::vector<int32_t>{25, 20, 10, 0}));
  EXPECT_TRUE(StackScope::At(25).empty());
  // Releasing b counts the head down from 2 extensions to 1, which is a.
  EXPECT_EQ(head->xtns, 1);
}

TEST(DcPool, FreeKeepsTheDawnStack) {
  StackScope s;
  sel* head = s.Start();
  sel* a = StackScope::Insert(head, -1, 0, 10, -100, 1, -100);
  sel* b = StackScope::Insert(a, -1, 0, 20, -200, 2, -100);
  ASSERT_TRUE(a && b);
  // b failed and the pass missed it: b goes, then a with it, but a's
  // stack is the dawn.
  deco_parms.path_mark = 1;
  deco_parms.base_stack = a->stk;
  b->xtns = 0;
  dc_free(deco_parms.stack_head);
  std::vector<int32_t> times;
  for (stack* k = deco_parms.stack_head; k != nullptr; k = k->next) times.push_back(k->time);
  // Two empty stacks remain for different reasons: 20 is the first one visited, and 10 is the
  // dawn. The stack at 0 still holds the firm head.
  EXPECT_EQ(times, (std::vector<int32_t>{20, 10, 0}));
  EXPECT_TRUE(StackScope::At(10).empty());
}

TEST(DcPool, InitialStack) {
  StackScope s;
  ctext context{42, 3, 4, 7, 8, 0x100, 0x200};
  // The head's silflag depends on this setting, so it is fixed before Start.
  s.table.session.setattn_optional(0);
  sel* h = s.Start(12, context);
  stack* k = deco_parms.stack_head;
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(deco_parms.base_stack, k);
  EXPECT_EQ(k->next, nullptr);
  EXPECT_EQ(k->time, 12);
  EXPECT_EQ(k->bndy.lb, 12);
  EXPECT_EQ(k->bndy.mlb, 12);
  EXPECT_EQ(k->bndy.count, 1);
  EXPECT_EQ(k->bndy.silence, 1);
  EXPECT_EQ(k->bndy.score[0], 0);
  ASSERT_EQ(k->sels, h);
  sel* r = h->next;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->next, nullptr);
  // The context yields two entries in one stack: h for word 7 of vocabulary 3, and behind it r for
  // word 8 of vocabulary 4, which is h's predecessor and ends the chain.
  EXPECT_EQ(h->from, r);
  EXPECT_EQ(r->from, nullptr);
  EXPECT_EQ(h->word, 7);
  EXPECT_EQ(h->voc, 3);
  // The context's flags are kept and the top bit is added: 0x100 becomes 0x80000100.
  EXPECT_EQ(h->flags, 0x80000100u);
  EXPECT_EQ(r->word, 8);
  EXPECT_EQ(r->voc, 4);
  EXPECT_EQ(r->flags, 0x80000200u);
  // h is open for extension, while r already counts h as its one extension.
  EXPECT_EQ(h->xtns, -1);
  EXPECT_EQ(r->xtns, 1);
  EXPECT_EQ(h->silflag, 3);
  for (sel* e : {h, r}) {
    EXPECT_EQ(e->bsf, -1);
    EXPECT_EQ(e->mark, sel::kFirm);
    EXPECT_EQ(e->iter, 0);
    EXPECT_EQ(e->lik, 0);
    EXPECT_EQ(e->cumdm, 0);
    EXPECT_EQ(e->score, 99);
    EXPECT_EQ(e->noenergy, 1);
    EXPECT_EQ(e->start, 12);
    EXPECT_EQ(e->time, 12);
    EXPECT_EQ(e->lmst, 42);
    EXPECT_EQ(e->stk, k);
  }
  // The path set starts with h as its single path, so the search has one place to go on from.
  EXPECT_EQ(s.px.count, 1);
  EXPECT_EQ(s.px.paths[0], h);
  EXPECT_EQ(s.px.origin[0], 0);
  EXPECT_EQ(s.px.nopaths, 0);
  EXPECT_EQ(s.px.added, -1);
  EXPECT_EQ(s.px.popend, -1);
  EXPECT_EQ(s.px.pushbeg, -1);
  EXPECT_EQ(s.px.stk, k);

  // An optional attention word lets the head start a phrase.
  dc_free(nullptr);
  s.table.session.setattn_optional(1);
  // Compared with the 3 above, the value 4 is added: 3 + 4 = 7.
  EXPECT_EQ(s.Start(0)->silflag, 7);
}

}  // namespace dc_pool_test
