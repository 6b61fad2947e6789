#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "lm/fsgram.h"
#include "vocab/dc_vocab.h"
#include "vocab/word_list.h"

// Arcs of phrase state lists: ordered start state, chains behind it.
namespace dc_vocab_phrases_states_test {

constexpr int kFinal = 0xFFFF;

// A state list that frees what it still holds.
class States {
 public:
  States() : list_(5, 5) { list_.append(new fsgState(10, 20)); }
  ~States() {
    for (int32_t s = 0; s < list_.size(); ++s) delete list_[s];
  }
  States(const States&) = delete;
  States& operator=(const States&) = delete;
  int AddState() {
    list_.append(new fsgState(1, 1));
    return list_.size() - 1;
  }
  // A chain of words from state 0; returns its start arc's word.
  void AddPhrase(const std::vector<int>& words) {
    int state = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
      const int next = i + 1 < words.size() ? AddState() : kFinal;
      Add_Arc(&list_, state, words[i], next);
      state = next;
    }
  }
  std::vector<int> Words(int state) {
    std::vector<int> out;
    for (int32_t i = 0; i < list_[state]->size(); ++i) out.push_back((*list_[state])[i].word);
    return out;
  }
  growable_array<fsgState*>* get() { return &list_; }
  fsgState* operator[](int s) { return list_[s]; }

 private:
  growable_array<fsgState*> list_;
};

TEST(AddArc, StartStateKeepsWordOrderWithTiesInArrivalOrder) {
  States st;
  for (int w : {4, 7, 9}) Add_Arc(st.get(), 0, w, kFinal);
  Add_Arc(st.get(), 0, 7, 2);  // the second 7
  Add_Arc(st.get(), 0, 7, 3);  // the new one
  EXPECT_EQ(st.Words(0), (std::vector<int>{4, 7, 7, 7, 9}));
  // The newest 7 follows both earlier ones.
  EXPECT_EQ((*st[0])[1].next, kFinal);
  EXPECT_EQ((*st[0])[2].next, 2);
  EXPECT_EQ((*st[0])[3].next, 3);
  const FSGarc_& arc = (*st[0])[3];
  EXPECT_EQ(arc.score, 0);
  EXPECT_EQ(arc.anno, 0);
}

TEST(AddArc, OtherStatesAppendAndGrow) {
  States st;
  const int s = st.AddState();
  for (int w : {9, 3, 5}) Add_Arc(st.get(), s, w, kFinal);
  EXPECT_EQ(st.Words(s), (std::vector<int>{9, 3, 5}));
  // Capacity 1, step 1: grown to count + count / 8 + step on each overflow.
  EXPECT_EQ(st[s]->capacity(), 3);
}

TEST(AddArc, FixedStateRefusesArcsBeyondItsBuffer) {
  States st;
  FSGarc_ buffer[1] = {};
  const int s = st.AddState();
  delete (*st.get())[s];
  (*st.get())[s] = new fsgState(fsgState::Wrap(buffer, 1));
  Add_Arc(st.get(), s, 2, kFinal);
  Add_Arc(st.get(), s, 3, kFinal);
  EXPECT_EQ(st.Words(s), (std::vector<int>{2}));
  EXPECT_EQ(buffer[0].word, 2);
}

TEST(RemoveArc, FreesTheChainBehindAThreeWordPhrase) {
  States st;
  st.AddPhrase({1});
  st.AddPhrase({2, 3, 4});  // states 1 and 2
  st.AddPhrase({5, 3});     // state 3
  ASSERT_EQ(st.get()->size(), 4);
  Remove_Arc(st.get(), 1);
  EXPECT_EQ(st.Words(0), (std::vector<int>{1, 5}));
  EXPECT_EQ(st[1], nullptr);
  EXPECT_EQ(st[2], nullptr);
  ASSERT_NE(st[3], nullptr);
  EXPECT_EQ(st.get()->size(), 4);  // the count does not drop
}

TEST(RemoveArc, OutOfRangeArcChangesNothing) {
  States st;
  st.AddPhrase({2, 3});
  Remove_Arc(st.get(), 1);
  Remove_Arc(st.get(), -1);
  EXPECT_EQ(st.Words(0), (std::vector<int>{2}));
  EXPECT_NE(st[1], nullptr);
}

// ???, open, file, close, then a start entry sharing open's text.
class FindPhrase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(list_.Initialize(10, 100, kWlAppendable | kWlReservedFirst), 0);
    Word_ListIterator it;
    for (const char* w : {"???", "close", "file", "open"}) list_.Add(it, w);
    Word_ListIterator find;
    ASSERT_EQ(list_.Find(find, "open"), kOpen);
    second_open_ = list_.Add(find, nullptr);
    ASSERT_EQ(second_open_, 4);
    st_.AddPhrase({kOpen});
    st_.AddPhrase({second_open_, kFile});
    st_.AddPhrase({kClose, kFile});
  }
  static constexpr int kClose = 1;
  static constexpr int kFile = 2;
  static constexpr int kOpen = 3;
  Word_List list_{"phrases", nullptr};
  States st_;
  int second_open_ = -1;
};

TEST_F(FindPhrase, MatchesByFirstWordTextThenTheChain) {
  struct Case {
    std::vector<int> words;
    int arc;
  };
  // Start arcs in word order: close file (1), open (3), open file (4).
  const std::vector<Case> cases = {
      {{kOpen}, 1},
      {{kOpen, kFile}, 2},   // the shared text finds the second entry's phrase
      {{4, kFile}, 2},
      {{kClose, kFile}, 0},
      {{kClose}, -1},        // a prefix of a stored phrase
      {{kOpen, kFile, kFile}, -1},
      {{kFile}, -1},
  };
  for (const Case& c : cases) {
    std::vector<int> w = c.words;
    EXPECT_EQ(Find_Phrase(st_.get(), static_cast<int>(w.size()), w.data(), &list_), c.arc)
        << "first word " << w[0] << ", " << w.size() << " words";
  }
}

TEST_F(FindPhrase, RemovedPhraseIsNotFound) {
  int words[2] = {kClose, kFile};
  ASSERT_EQ(Find_Phrase(st_.get(), 2, words, &list_), 0);
  Remove_Arc(st_.get(), 0);
  EXPECT_EQ(Find_Phrase(st_.get(), 2, words, &list_), -1);
  int open[2] = {kOpen, kFile};
  EXPECT_EQ(Find_Phrase(st_.get(), 2, open, &list_), 1);
}

}  // namespace dc_vocab_phrases_states_test
