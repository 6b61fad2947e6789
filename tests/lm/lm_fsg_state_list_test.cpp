#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "fake_search.h"
#include "fake_vocabularies.h"
#include "lm/lm_fsg.h"
#include "lm/lm_weight.h"

namespace lm_fsg_state_list {

constexpr int kOwn = 2;
constexpr uint16_t kEnd = 0xFFFF;  // arcs of a state list reach the final state here

// A state list the model takes over (flag 0x10): it frees every state.
growable_array<fsgState*>* MakeList(std::initializer_list<std::vector<FSGarc_>> states) {
  auto* list = new growable_array<fsgState*>(4, 4);
  for (const std::vector<FSGarc_>& s : states) {
    if (s.empty()) {
      list->append(nullptr);  // a removed state
      continue;
    }
    auto* arcs = new fsgState(2, 2);
    for (const FSGarc_& a : s) arcs->append(a);
    list->append(arcs);
  }
  return list;
}

class LmFsgStateList : public testing::Test {
 protected:
  LmFsgStateList() {
    voc_ = &vocabularies_.Add(kOwn);
    model_.SetVocabNumber(kOwn);
    // Two null arcs from state 0 into states that each end the phrase, so
    // scoring must come back to state 0's own arcs after each.
    grammar_.stateList = MakeList({
        {{0, 1, -10, 0}, {0, 2, -20, 0}, {5, kEnd, -5, 3}},
        {{7, kEnd, -1, 0}},
        {{8, kEnd, -2, 0}},
        {},
    });
    grammar_.states = 4;
    grammar_.flags = FSGram_::kOwnsStateList;
    EXPECT_EQ(model_.Define_Grammar(nullptr, 9, grammar_, 0, nullptr, nullptr), 0);
  }

  lm_fakes::FakeVocabularies vocabularies_;
  lm_fakes::FakeVocabulary* voc_ = nullptr;
  FSGram_ grammar_{};
  LM_FSG model_;
};

TEST_F(LmFsgStateList, ArcRangesAreEachStatesOwnArray) {
  struct Case {
    int state, result, first, end;
  };
  for (const Case& c : {Case{0, 1, 0, 3}, Case{1, 1, 0, 1}, Case{3, 0, 0, 0}, Case{4, 0, 0, 0},
                        Case{kEnd, 0, 0, 0}, Case{-1, 0, 0, 0}}) {
    SCOPED_TRACE(c.state);
    int first = -1, end = -1;
    EXPECT_EQ(model_.Get_Arcs(c.state, first, end), c.result);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(end, c.end);
  }
  EXPECT_EQ(model_.LastState(), kEnd);
  EXPECT_EQ(model_.Mass(), 3);
}

TEST_F(LmFsgStateList, LookupThroughNullArcsReadsEveryStatesOwnArcs) {
  lm_fakes::FakeSearch search(1);
  search.Add(0, kOwn, 0, 0).start = -1;
  ASSERT_EQ(model_.Fetch(nullptr, search.get(), -1, 0), 1);
  int words[] = {5, 7, 8, 9};
  short scores[4];
  EXPECT_EQ(model_.Lookup(nullptr, kOwn, 0, 4, words, 0, scores), 0);
  EXPECT_EQ(std::vector<short>(scores, scores + 4), (std::vector<short>{-5, -11, -22, kNoScore}));
}

TEST_F(LmFsgStateList, GetStateReachesTheFinalStateThroughNullArcs) {
  struct Case {
    int word, state, anno;
  };
  for (const Case& c : {Case{5, kEnd, 3}, Case{8, kEnd, 0}, Case{9, -1, -1}}) {
    SCOPED_TRACE(c.word);
    lm_fakes::FakeSearch search(1);
    sel& prev = search.Add(-1, kOwn, 0, 0);
    sel& s = search.Add(0, kOwn, 0, -1);
    s.from = &prev;
    s.word = c.word;
    s.arcinfo = -1;
    EXPECT_EQ(model_.Get_State(&s), c.state);
    EXPECT_EQ(s.arcinfo, c.anno);
    // The final state ends the phrase without further score.
    if (c.state == kEnd) {
      EXPECT_EQ(model_.Complete(&s), 0);
    }
  }
}

}  // namespace lm_fsg_state_list
