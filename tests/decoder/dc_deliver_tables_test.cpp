/*
 * Checks what the decoder gathers before it delivers a result: the list of alternative words, the
 * text pool of a message and the growing delivery tables. get_alt_words takes a start and an end
 * stack and fills the global altwds with up to kAltWords entries by falling score, so a test reads
 * them before its next call. The pool and the tables outlive a single test; BeginMessagePool and
 * Clear start them over but keep their storage, which is why expected sizes are worked out from
 * the current state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/dc_deliver_tables.h"
#include "stack_fixture.h"

namespace dc_deliver_tables_test {

using stack_fixture::StackScope;

// The names run from w1, so word number n is spelled wn; number 0 is left for entries without a
// word.
std::vector<std::string> Words(int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back("w" + std::to_string(i));
  return out;
}

// An entry without acoustics ending at t after from, with a return score;
// the stack keeps entries by falling lik, so lik orders the walk.
sel* Add(sel* from, int voc, int word, int32_t t, int32_t lik, int32_t score, uint32_t flags = 0) {
  sel* s = StackScope::Insert(from, voc, word, t, lik, -1, 0, flags);
  // Insert may return null, and then there is no entry to score. The score is set apart from lik
  // because lik decides the order of the walk and score the rank among the alternatives.
  if (s != nullptr) s->score = score;
  return s;
}

std::vector<std::pair<int, int>> Held(int n) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < n; ++i) out.emplace_back(altwds[i]->word, altwds[i]->score);
  return out;
}

TEST(DcDeliverTables, MoreThanSixteenCandidatesKeepTheBestSixteen) {
  StackScope s;
  s.table.Add("cmd", DC_Vocab::kCommand, 1, Words(20));
  sel* h = s.Start();
  // Walk order is by lik; scores deliberately in another order.
  for (int w = 1; w <= 20; ++w) ASSERT_NE(Add(h, 0, w, 10, -w, (w * 7) % 20), nullptr);
  int n = 0;
  get_alt_words(h->stk, StackScope::At(10)[0]->stk, n, 0);
  ASSERT_EQ(n, kAltWords);
  // Scores 19 down to 4 remain; the four candidates with 0 to 3 are gone.
  for (int i = 0; i < n; ++i) EXPECT_EQ(altwds[i]->score, 19 - i) << i;
}

TEST(DcDeliverTables, OneEntryPerWordAndVocabulary) {
  StackScope s;
  s.table.Add("cmd", DC_Vocab::kCommand, 1, Words(4));
  s.table.Add("cmd2", DC_Vocab::kCommand, 1, Words(4));
  sel* h = s.Start();
  Add(h, 0, 1, 10, -1, 50);  // held
  Add(h, 0, 1, 10, -2, 40);  // same word held higher: dropped
  Add(h, 0, 2, 10, -3, 30);  // held lower ...
  Add(h, 0, 2, 10, -4, 60);  // ... and replaced
  Add(h, 1, 2, 10, -5, 55);  // other vocabulary: its own entry
  Add(h, 0, 3, 10, -6, 50);  // equal to a held score of another word: after it
  int n = 0;
  get_alt_words(h->stk, StackScope::At(10)[0]->stk, n, 0);
  EXPECT_EQ(Held(n), (std::vector<std::pair<int, int>>{{2, 60}, {2, 55}, {1, 50}, {3, 50}}));
  // Held shows word and score but no vocabulary, so this tells the two entries for word 2 apart.
  EXPECT_EQ(altwds[1]->voc, 1);
}

TEST(DcDeliverTables, OnlySpokenWordsFromTheStartStackCount) {
  StackScope s;
  s.table.Add("cmd", DC_Vocab::kCommand, 1, Words(4));
  sel* h = s.Start();
  sel* mid = Add(h, 0, 1, 5, -1, 10);
  Add(h, 0, 2, 10, -2, 20);
  // The entries to be left out score 90, so any one counted by mistake would come out ahead of the
  // 20 expected.
  Add(mid, 0, 3, 10, -3, 90);                  // starts on another stack
  Add(h, 0, 0, 10, -4, 90);                    // no word
  Add(h, 0, 4, 10, -5, 90, kNotSpoken);        // not spoken
  int n = 0;
  get_alt_words(h->stk, StackScope::At(10)[0]->stk, n, 0);
  EXPECT_EQ(Held(n), (std::vector<std::pair<int, int>>{{2, 20}}));
}

TEST(DcDeliverTables, TextOnlyFollowsOwnersToTheOutermostVocabulary) {
  StackScope s;
  s.table.Add("text", DC_Vocab::kDictation, 1, Words(4));
  s.table.Add("cmd", DC_Vocab::kCommand, 1, Words(4));
  sel* h = s.Start();
  sel* textOwner = Add(h, 0, 1, 3, -1, 0);
  sel* cmdOwner = Add(h, 1, 1, 4, -1, 0);
  sel* a = Add(h, 1, 2, 10, -2, 20);  // command word inside a text path
  sel* b = Add(h, 0, 3, 10, -3, 30);  // text word inside a command path
  sel* c = Add(h, 0, 4, 10, -4, 10);  // text word, no owner
  sel* inner = Add(h, 0, 2, 2, -1, 0);
  inner->owner = textOwner;
  // The walk goes from a to inner to textOwner, which has no owner itself. Its vocabulary counts,
  // so a passes as text although its own vocabulary is a command one.
  a->owner = inner;  // two steps out
  b->owner = cmdOwner;
  int n = 0;
  get_alt_words(h->stk, StackScope::At(10)[0]->stk, n, 1);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(altwds[0], a);
  EXPECT_EQ(altwds[1], c);
  // Without the text restriction b counts as well, though cmdOwner, its outermost owner, is a
  // command word.
  n = 0;
  get_alt_words(h->stk, StackScope::At(10)[0]->stk, n, 0);
  EXPECT_EQ(n, 3);
}

TEST(DcDeliverTables, ALongTextOpensABlockThatIsKeptForReuse) {
  BeginMessagePool();
  SessionStringPool& pool = MessagePool();
  const std::string first(900, 'a');
  const std::string second(200, 'b');
  ASSERT_NE(PoolText(first.c_str()), nullptr);
  ASSERT_EQ(pool.CurrentIndex(), 0);
  // The pool may hold blocks from earlier use in the same process, so the exact size of a new
  // block is checked only if there was a single one.
  const int blocks = pool.BlockCount();
  const char* copy = PoolText(second.c_str());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::string(copy), second);
  // The length is stored as 16 bits in the two bytes right before the text, without the closing
  // zero.
  EXPECT_EQ(reinterpret_cast<const uint16_t*>(copy)[-1], 200);
  if (blocks == 1) {
    EXPECT_EQ(pool.BlockCount(), 2);
    EXPECT_EQ(pool.UsableSize(1), 16 * SessionStringPool::EntrySize(200) + 700);
  }
  // The next message reuses the blocks.
  const int now = pool.BlockCount();
  // Starting a message goes back to the first block and frees nothing: the same two texts land in
  // blocks 0 and 1 again and the count stays.
  BeginMessagePool();
  PoolText(first.c_str());
  PoolText(second.c_str());
  EXPECT_EQ(pool.BlockCount(), now);
  EXPECT_EQ(pool.CurrentIndex(), 1);
  EXPECT_EQ(PoolText(nullptr), nullptr);
}

TEST(DcDeliverTables, TablesGrowByAStepAndKeepTheirStorage) {
  DeliveryTables& t = SearchDeliveryTables();
  t.Clear();
  EXPECT_EQ(t.scores.step(), DeliveryTables::kStep);
  EXPECT_GE(t.phrase_spelling.capacity(), DeliveryTables::kSpellingStart);
  const int32_t cap = t.scores.capacity();
  // Entry number cap + 1 is the first that does not fit, so the table grows exactly once, to the
  // count needed plus kStep plus an eighth of the count. For a count of 81 the eighth is 10.
  for (int32_t i = 0; i <= cap; ++i) t.scores.append(i);
  const int32_t count = cap + 1;
  EXPECT_EQ(t.scores.capacity(), count + DeliveryTables::kStep + count / 8);
  const int* storage = t.scores.data();
  t.Clear();
  for (int i = 0; i < count; ++i) t.scores.append(i);
  // The same address after Clear and a full refill shows that Clear drops the entries but not the
  // memory.
  EXPECT_EQ(t.scores.data(), storage);
  EXPECT_EQ(t.scores.size(), count);
  t.Clear();
  EXPECT_FALSE(GrammarDeliveryTables().has_path);
  EXPECT_TRUE(t.has_path);
}

TEST(DcDeliverTables, TraceNames) {
  // The scale runs from always at -1 to never at 1, so a larger mode hides less.
  EXPECT_STREQ(HideModeName(-1), "always");
  EXPECT_STREQ(HideModeName(0), "sometimes");
  EXPECT_STREQ(HideModeName(1), "never");
  EXPECT_STREQ(VocTypeName(1), "Text");
  EXPECT_STREQ(VocTypeName(2), "Command");
  EXPECT_STREQ(VocTypeName(4), "Grammar");
}

}  // namespace dc_deliver_tables_test
