/*
 * Checks how the alternatives to a decoded phrase are copied into an outgoing message.
 * Compute_Alternates fills the global nBest store from the paths built in an NbestScope, and
 * GatherAlternatives then walks that store with a cursor and appends scores, phrase boundaries and
 * word records. The message must already hold the decoded phrase, as the alternatives go in behind
 * it. Word scores are planted on the paths before Compute_Alternates, which derives the phrase
 * scores from them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/dc_nbest.h"
#include "nbest_fixture.h"
#include "protocol/word_records.h"

namespace dc_nbest_gather_test {

using nbest_fixture::kBad;
using nbest_fixture::kCab;
using nbest_fixture::kDab;
using nbest_fixture::kFab;
using nbest_fixture::NbestScope;

// What a message holds before the alternatives come: one decoded phrase of
// two words.
struct Message {
  Message() {
    vocabs.append("cmd");
    scores.append(90);
    // The indices are the phrase boundaries in words: 0 and 2 give the decoded phrase words 0 and
    // 1. Each alternative adds its own end, so one of two words appends 4.
    indices.append(0);
    indices.append(2);
    words.append(_TQ_EVENT_WORD{});
    words.append(_TQ_EVENT_WORD{});
  }
  int Gather() {
    // The phrase count includes the decoded phrase, so a single alternative gives 2.
    nBest.GatherAlternatives(&nphrases, &nwords, vocabs, scores, indices, words);
    return nphrases;
  }
  growable_array<const char*> vocabs{4, 4};
  growable_array<int> scores{4, 4};
  growable_array<int> indices{4, 4};
  growable_array<_TQ_EVENT_WORD> words{4, 4};
  int nphrases = -1;
  int nwords = -1;
};

// Decoded: bad cab. Alternative: dab (command, from a stack whose likeliest
// boundary is 10) then gab from a grammar vocabulary.
struct TwoVocabularies {
  explicit TwoVocabularies(NbestScope& n) {
    gram = n.AddVocab("gram", DC_Vocab::kGrammar, {"gab"});
    bad = n.Add(n.root, kBad, 12, -400);
    dab = n.Add(n.root, kDab, 12, -450, 0, 0, 1);
    cab = n.Add(bad, kCab, 30, -1000);
    // An early return leaves gab null, so a test can check the whole set-up by testing gab alone.
    if (gram == nullptr || bad == nullptr || dab == nullptr || cab == nullptr) return;
    // dab ends at 12 but its stack's boundary is 10, so the records overlap: dab is sent with end
    // 12 and gab with begin 10.
    dab->stk->bndy.mlb = 10;
    gab = NbestScope::AddIn(gram->Number(), dab, 1, 30, -1100);
    if (gab == nullptr) return;
    gab->flags = 0x01000123;
    gab->arcinfo = 77;
    // Planted to show that a command word's arcinfo is not sent: its annotation must come out as
    // 0.
    dab->arcinfo = 55;
    dab->score = 60;
    gab->score = 70;
  }
  dc_vocab_fixture::TestVocab* gram = nullptr;
  sel* bad = nullptr;
  sel* dab = nullptr;
  sel* cab = nullptr;
  sel* gab = nullptr;
};

TEST(NbestGather, AlternativeWordsGoOutInSpokenOrder) {
  NbestScope n;
  TwoVocabularies t(n);
  ASSERT_TRUE(t.gab);
  nBest.Compute_Alternates(t.cab);
  Message m;
  EXPECT_EQ(m.Gather(), 2);
  EXPECT_EQ(m.nwords, 4);
  ASSERT_EQ(m.words.size(), 4);
  ASSERT_EQ(m.indices.size(), 3);
  EXPECT_EQ(m.indices[2], 4);
  EXPECT_STREQ(m.vocabs[1], "cmd");  // the first word's
  // (60 + (60 x 12 + 70 x 20) / 32) / 2
  EXPECT_EQ(m.scores[1], 63);

  const _TQ_EVENT_WORD& d = m.words[2];
  EXPECT_EQ(d.tag, 1u);
  EXPECT_EQ(d.flags, 0u);
  EXPECT_EQ(d.score, 60);
  EXPECT_EQ(d.begin_time, 0u);
  EXPECT_EQ(d.end_time, 12u);
  EXPECT_STREQ(d.vocab, "cmd");
  EXPECT_STREQ(d.spelling, "dab");
  EXPECT_EQ(d.annotation, 0u);  // not a grammar
  EXPECT_STREQ(d.pronunciation, "");

  // The tag is 2 although the vocabulary holds one word, so it is not the word number. The top
  // bits of the flags are dropped: 0x01000123 goes out as 0x123.
  const _TQ_EVENT_WORD& g = m.words[3];
  EXPECT_EQ(g.tag, 2u);
  EXPECT_EQ(g.flags, 0x123u);
  EXPECT_EQ(g.score, 70);
  EXPECT_EQ(g.begin_time, 10u);
  EXPECT_EQ(g.end_time, 30u);
  EXPECT_STREQ(g.vocab, "gram");
  EXPECT_STREQ(g.spelling, "gab");
  EXPECT_EQ(g.annotation, 77u);
}

TEST(NbestGather, CursorIsBackAtTheStartAfterwards) {
  NbestScope n;
  sel* cab = n.Add(n.root, kCab, 30, -1000);
  n.Add(n.root, kDab, 30, -1100);
  n.Add(n.root, kBad, 30, -1200);
  nBest.Compute_Alternates(cab);
  Message first;
  EXPECT_EQ(first.Gather(), 3);
  EXPECT_EQ(nBest.cursor, 0);
  Message again;
  // A cursor left at the end would make this second pass deliver the decoded phrase alone.
  EXPECT_EQ(again.Gather(), 3);
  EXPECT_EQ(again.words[2].spelling, first.words[2].spelling);
}

TEST(NbestGather, BiasForMappedScoresWithoutRejectionType) {
  struct Case {
    int16_t type;
    int32_t rejection_type;
    int bias;
  };
  for (const Case& c : {Case{5, 0, 50}, Case{6, 0, 50}, Case{4, 0, 0}, Case{0, 0, 0}, Case{5, 1, 0}, Case{6, 2, 0}}) {
    SCOPED_TRACE(testing::Message() << c.type << "/" << c.rejection_type);
    NbestScope n;
    sel* cab = n.Add(n.root, kCab, 30, -1000);
    sel* dab = n.Add(n.root, kDab, 30, -1100);
    ASSERT_TRUE(cab && dab);
    dab->score = 80;
    // Runs before the score type is switched, so the planted 80 is not replaced by a computed
    // confidence.
    nBest.Compute_Alternates(cab);
    // What the store holds stays; only the delivered copy is lowered.
    n.stack.settings.score_type = c.type;
    n.stack.settings.rejection_type = c.rejection_type;
    deco_parms.rejection_threshold = 0;
    Message m;
    ASSERT_EQ(m.Gather(), 2);
    // With type 5 and no rejection type, 80 goes out as 30, for the word and its phrase alike,
    // while the decoded phrase keeps its 90.
    EXPECT_EQ(m.words[2].score, 80 - c.bias);
    EXPECT_EQ(m.scores[1], 80 - c.bias);
    EXPECT_EQ(m.scores[0], 90);
    EXPECT_EQ(dab->score, 80);
  }
}

TEST(NbestGather, RejectionThresholdCutsTheList) {
  struct Case {
    int32_t threshold;
    std::vector<std::string> spellings;
  };
  // Phrase scores dab 80, bad 70, fab 50.
  for (const Case& c : {Case{0, {"dab", "bad", "fab"}}, Case{60, {"dab", "bad"}}, Case{75, {"dab"}},
                        Case{81, {}}}) {
    SCOPED_TRACE(c.threshold);
    NbestScope n;
    n.stack.settings.rejection_type = 1;
    deco_parms.rejection_threshold = c.threshold;
    sel* cab = n.Add(n.root, kCab, 30, -1000);
    sel* dab = n.Add(n.root, kDab, 30, -1100);
    sel* fab = n.Add(n.root, kFab, 30, -1200);
    sel* bad = n.Add(n.root, kBad, 30, -1300);
    ASSERT_TRUE(cab && dab && fab && bad);
    // At 90 the decoded phrase lowers no alternative. Ordering by phrase score puts bad before
    // fab, although its path score is worse, so threshold 60 drops fab alone.
    cab->score = 90;
    dab->score = 80;
    fab->score = 50;
    bad->score = 70;
    nBest.Compute_Alternates(cab);
    Message m;
    m.Gather();
    std::vector<std::string> got;
    for (int i = 2; i < m.words.size(); ++i) got.push_back(m.words[i].spelling);
    EXPECT_EQ(got, c.spellings);
    // The cursor must be reset even when the threshold ends the walk early.
    EXPECT_EQ(nBest.cursor, 0);
  }
}

TEST(NbestGather, WordOfAVanishedVocabularyHasNoTexts) {
  NbestScope n;
  TwoVocabularies t(n);
  ASSERT_TRUE(t.gab);
  nBest.Compute_Alternates(t.cab);
  // Dropped between the two calls: the stored path still gives the word its times, but the
  // vocabulary lookup now fails, so the texts are empty and arcinfo 77 is not sent.
  Vocab_List.Drop(t.gram->Number());
  Message m;
  ASSERT_EQ(m.Gather(), 2);
  const _TQ_EVENT_WORD& g = m.words[3];
  EXPECT_STREQ(g.vocab, "");
  EXPECT_STREQ(g.spelling, "");
  EXPECT_EQ(g.annotation, 0u);
  EXPECT_EQ(g.end_time, 30u);
}

}  // namespace dc_nbest_gather_test
