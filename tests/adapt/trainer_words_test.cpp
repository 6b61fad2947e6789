/*
 * Checks how recognised words become the trainer's word and alloarc records, and where a phrase is
 * cut and aligned. Most tests build a Chain of elements by hand and pass its newest to save, which
 * takes those not taken before, oldest first. The open phrase is the range from startBsfIndex to
 * endBsfIndex; silences and gaps move that range, and a cut shows up as the opening trace line of
 * viterbi. The grammar tests write a best path into a decoder core and pass it to save_vit, which
 * also depends on the frames in the session's buffer. SetUp calls newUtterance first, as the tests
 * expect empty records.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "adapt/trainer.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "trainer_fixture.h"
#include "vitdec/lex_vocab.h"
#include "vitdec/vite_core_fixture.h"

namespace trainer_words_test {
namespace {

using trainer_fixture::BaseformId;
using trainer_fixture::Chain;
using trainer_fixture::kA;
using trainer_fixture::kBad;
using trainer_fixture::kCab;
using trainer_fixture::kDab;
using trainer_fixture::kSilence;
using trainer_fixture::Line;
using trainer_fixture::TrainerSession;

constexpr uint32_t kSil = adapt::Trainer::kSilenceWord;

class TrainerWordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.ok());
    ASSERT_EQ(session_.MakeOnlineTrainer(), 0);
    levels_.Set(Logfile::TRN, 2);
    trainer().newUtterance();
  }
  adapt::Trainer& trainer() { return session_.trainer(); }
  std::vector<int> EndTimes() {
    std::vector<int> out;
    for (int i = 0; i < trainer().baseforms.size(); ++i)
      out.push_back(trainer().baseforms[i].endTime);
    return out;
  }
  bool Traced(const std::string& text) const { return fixtures::Traced(cap_, text); }
  // The alignment's opening line, which shows where a cut ended the phrase.
  std::string AlignmentOf(int start, int start_sil, int end, int end_sil) const {
    // Tests that look for this line don't call viterbi themselves, so finding it means save made
    // the cut. The fixed nonSilence 1 limits it to phrases that hold a word.
    return Line("Trainer::viterbi", "startBsfIndex " + std::to_string(start) + ", startSilNum " +
                                        std::to_string(start_sil) + ", endBsfIndex " +
                                        std::to_string(end) + ", endSilNum " +
                                        std::to_string(end_sil) + ", nonSilence 1.");
  }

  TrainerSession session_{{{"Parameters", "Trainer_Adaptation_Type", "fmaplr"}}};
  fixtures::TraceLevels levels_;
  fixtures::LogCapture cap_;
};

TEST_F(TrainerWordsTest, NewElementsAreConvertedOldestFirst) {
  adapt::Trainer& t = trainer();
  Chain chain(5);
  const int words[] = {BaseformId(kCab), BaseformId(kBad), BaseformId(kDab), BaseformId(kA)};
  // Starts at k = 1, so record i holds words[(i + 1) % 4] and ends at 15 + 10 * i.
  for (int k = 1; k <= 12; ++k) chain.Add(words[k % 4], 5 + 10 * k);
  // One call with the newest element is enough to convert the whole chain.
  t.save(chain.last());
  ASSERT_EQ(t.baseforms.size(), 12);
  EXPECT_EQ(EndTimes(), (std::vector<int>{15, 25, 35, 45, 55, 65, 75, 85, 95, 105, 115, 125}));
  // The first word of the utterance starts where the root ends.
  EXPECT_EQ(t.baseforms[0].startTime, 5);
  // Later words start one frame after the previous end, 15 + 1, while the first one shares the
  // root's frame 5.
  EXPECT_EQ(t.baseforms[1].startTime, 16);
  EXPECT_EQ(t.startBsfIndex, 0);
  EXPECT_EQ(t.endBsfIndex, 11);
  // Not the newest word's end but the frame before the open phrase starts: 5 - 1 = 4.
  EXPECT_EQ(t.lastEndTime, 4);
  EXPECT_EQ(t.phraseWords, 12);
  // The newest element taken so far; the next save must not convert anything up to it again.
  EXPECT_EQ(t.lastSavedSerial, chain.last()->id);
  EXPECT_EQ(t.firstPhrase, 0);
  // Each word's alloarcs follow the one before, with the match's transitions.
  int next = 0;
  for (int i = 0; i < t.baseforms.size(); ++i) {
    const adapt::WordRecord& w = t.baseforms[i];
    EXPECT_EQ(w.baseform, words[(i + 1) % 4]);
    EXPECT_EQ(w.firstAlloarcIndex, next);
    EXPECT_GE(w.lastAlloarcIndex, w.firstAlloarcIndex);
    for (int a = w.firstAlloarcIndex; a <= w.lastAlloarcIndex; ++a) {
      const adapt::AlloarcRecord& r = t.alloarcs[a];
      EXPECT_EQ(r.baseformIndex, i);
      const int16_t model = session_.translator().ArcofAlloarc(r.alloarcId);
      EXPECT_EQ(r.selfTrans, session_.dm().getSelfTrans(model));
      EXPECT_EQ(r.forwardTrans, session_.dm().getForwardTrans(model));
    }
    next = w.lastAlloarcIndex + 1;
  }

  // Three more: only they are taken; an element made outside a search is not.
  chain.Add(words[0], 135);
  // The last argument marks this element as made outside a search. It leaves no record, so three
  // additions bring the count from 12 to 14.
  chain.Add(words[1], 137, 0, 0);
  chain.Add(words[2], 155);
  t.save(chain.last());
  EXPECT_EQ(EndTimes().back(), 155);
  EXPECT_EQ(t.baseforms.size(), 14);
}

TEST_F(TrainerWordsTest, RejectedPhraseStillAdvancesWhatWasTaken) {
  adapt::Trainer& t = trainer();
  Chain chain;
  chain.Add(BaseformId(kCab), 10);
  t.reject();
  EXPECT_TRUE(Traced(Line("Trainer::reject", "This phrase is rejected!")));
  // The elements ending at 10 and 20 are both dropped, and the trace names the newer one.
  t.save(chain.Add(BaseformId(kBad), 20));
  EXPECT_TRUE(Traced(
      Line("Trainer::save", "reject sel " + std::to_string(chain.last()->id) + ", time 20.")));
  EXPECT_EQ(t.baseforms.size(), 0);
  // The serial and the end time move on although nothing was recorded, so later saves don't bring
  // the rejected words back.
  EXPECT_EQ(t.lastSavedSerial, chain.last()->id);
  EXPECT_EQ(t.lastEndTime, 20);
  // With dataValid 0 there is nothing to align, but the call ends the rejection: dataValid is 1
  // again and the next save records.
  t.viterbi();
  EXPECT_TRUE(Traced(
      Line("Trainer::viterbi Nothing done - dataValid", "0, startBsfIndex -1, endBsfIndex -1.")));
  EXPECT_EQ(t.dataValid, 1);
  t.save(chain.Add(BaseformId(kDab), 30));
  ASSERT_EQ(t.baseforms.size(), 1);
  // Still the utterance's first word taken: it starts where the last one
  // taken ended.
  EXPECT_EQ(t.baseforms[0].startTime, 20);
}

TEST_F(TrainerWordsTest, FifthLeadingSilenceDropsTheOldest) {
  adapt::Trainer& t = trainer();
  Chain chain;
  for (int k = 1; k <= 4; ++k) chain.Add(BaseformId(kSilence), 10 * k, kSil);
  t.save(chain.last());
  EXPECT_EQ(t.startBsfIndex, 0);
  EXPECT_EQ(t.startSilNum, 4);
  t.save(chain.Add(BaseformId(kSilence), 50, kSil));
  // Four leading silences are the limit. The fifth moves the start from record 0 to record 1, so
  // the phrase is records 1 to 4.
  EXPECT_EQ(t.startBsfIndex, 1);
  EXPECT_EQ(t.endBsfIndex, 4);
  EXPECT_EQ(t.startSilNum, 4);
  // Record 0 ended at 10, so the phrase now starts at 11 and the frame before it is 10.
  EXPECT_EQ(t.lastEndTime, 10);
  EXPECT_EQ(t.phraseWords, 0);
  EXPECT_TRUE(
      Traced(Line("Trainer::saveAlloarcs",
                  "Got a silence baseform with startSilNum 4, endSilNum 0, nonSilence 0.")));
}

TEST_F(TrainerWordsTest, SeventhTrailingSilenceCutsBeforeTheNewestTwo) {
  adapt::Trainer& t = trainer();
  Chain chain;
  chain.Add(BaseformId(kCab), 10);
  // The word is record 0 and the silences are records 1 to 6, ending at 15, 20 and so on up to 40.
  for (int k = 1; k <= 6; ++k) chain.Add(BaseformId(kSilence), 10 + 5 * k, kSil);
  t.save(chain.last());
  EXPECT_EQ(t.endSilNum, 6);
  EXPECT_FALSE(Traced("Trainer::viterbi"));
  // The seventh silence is record 7. The phrase aligned is records 0 to 5, while 6 and 7 open the
  // next one as its two leading silences.
  t.save(chain.Add(BaseformId(kSilence), 45, kSil));
  EXPECT_TRUE(Traced(AlignmentOf(0, 0, 5, 6))) << fixtures::Dump(cap_);
  // A cut moves the indices only; the records already aligned stay in the list.
  EXPECT_EQ(t.baseforms.size(), 8);
  EXPECT_EQ(t.startBsfIndex, 6);
  EXPECT_EQ(t.endBsfIndex, 7);
  EXPECT_EQ(t.startSilNum, 2);
  EXPECT_EQ(t.nonSilence, 0);
  EXPECT_EQ(t.lastEndTime, t.baseforms[6].startTime - 1);
}

TEST_F(TrainerWordsTest, GapOfMoreThanThreeFramesCutsThePhrase) {
  struct Case {
    int hidden_end;  // end of an element that leaves no record
    bool cut;
  };
  // The second word starts one frame after the hidden element. 104 - 100 = 4 is over the limit of
  // three and cuts, 103 - 100 = 3 doesn't.
  for (const Case c : {Case{103, true}, Case{102, false}}) {
    SCOPED_TRACE(c.hidden_end);
    adapt::Trainer& t = trainer();
    // Both cases use the same trainer, so the records and the captured lines of the first must be
    // cleared for the second.
    t.newUtterance();
    cap_.clear();
    Chain chain;
    chain.Add(BaseformId(kCab), 100);
    // Baseform -1 gets no record, yet its end time still decides where the next word starts. That
    // is how the gap arises.
    chain.Add(-1, c.hidden_end);
    t.save(chain.Add(BaseformId(kBad), 150));
    EXPECT_TRUE(Traced(Line("Trainer::saveAlloarcs", "Got an invalid basform %d -1.")));
    ASSERT_EQ(t.baseforms.size(), 2);
    EXPECT_EQ(t.baseforms[1].startTime, c.hidden_end + 1);
    EXPECT_EQ(Traced(AlignmentOf(0, 0, 0, 0)), c.cut);
    EXPECT_EQ(t.startBsfIndex, c.cut ? 1 : 0);
    EXPECT_EQ(t.endBsfIndex, 1);
    if (c.cut) {
      EXPECT_EQ(t.startSilNum, 1);
      EXPECT_EQ(t.lastEndTime, c.hidden_end);
    }
  }
}

TEST_F(TrainerWordsTest, WordsThatAreNotRecorded) {
  adapt::Trainer& t = trainer();
  Chain chain;
  chain.Add(BaseformId(kCab), 10);
  chain.Add(BaseformId(kBad), 10);  // ends with the record before
  t.save(chain.last());
  EXPECT_EQ(t.baseforms.size(), 1);
  char id[16];
  // The trace pads the number to ten columns. Even the longest int, with its sign, the full stop
  // and the terminator, takes 13 of the 16 bytes.
  std::snprintf(id, sizeof id, "%10d.", BaseformId(kBad));
  EXPECT_TRUE(Traced(Line("Trainer::saveAlloarcs", "Got a fake baseform word, baseform = ") + id));
  // A mumble rejects the whole phrase: nothing after it is taken.
  chain.Add(sel::kMumbleBsf, 20);
  t.save(chain.Add(BaseformId(kDab), 30));
  EXPECT_TRUE(Traced(Line("Trainer::saveAlloarcs", "Got a mumble word.")));
  EXPECT_EQ(t.dataValid, 0);
  // The word saved before the mumble is still there; it goes when viterbi finds the phrase
  // invalid.
  EXPECT_EQ(t.baseforms.size(), 1);
  t.viterbi();
  EXPECT_TRUE(Traced(
      Line("Trainer::viterbi Nothing done - dataValid", "0, startBsfIndex 0, endBsfIndex 0.")));
  EXPECT_EQ(t.baseforms.size(), 0);
}

TEST_F(TrainerWordsTest, HistoryKeepsItsNewestTwoWhenFull) {
  adapt::Trainer& t = trainer();
  levels_.Set(Logfile::TRN, 1);
  Chain chain;
  const int words[] = {BaseformId(kCab), BaseformId(kBad), BaseformId(kDab)};
  for (int k = 1; k <= 150; ++k) chain.Add(words[k % 3], k);
  t.save(chain.last());
  EXPECT_EQ(t.contextCount, 150);
  t.save(chain.Add(words[151 % 3], 151));
  // At 150 entries the history is full. The next word keeps entries 149 and 150, moves them to the
  // front and goes in third, which gives 3.
  EXPECT_EQ(t.contextCount, 3);
  EXPECT_EQ(t.contextHistory[0], words[149 % 3]);
  EXPECT_EQ(t.contextHistory[1], words[150 % 3]);
  EXPECT_EQ(t.contextHistory[2], words[151 % 3]);
  // A new utterance starts the history again.
  t.newUtterance();
  Chain next;
  t.save(next.Add(words[0], 10));
  EXPECT_EQ(t.contextCount, 1);
}

// The grammar decoder's words: a core whose best path is written by hand,
// over a lexicon whose baseforms are the toy pool's.
class GrammarWordsTest : public TrainerWordsTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because it makes the trainer and starts the utterance.
    TrainerWordsTest::SetUp();
    vitdec::LexImageBuilder lex;
    lex.AddWord("cab", {BaseformId(kCab)});
    lex.AddWord("<silence>", {BaseformId(kSilence)});
    lex.AddWord("dab", {BaseformId(kDab)});
    vitdec::GraphBuilder b(3, 2);
    b.Start(3);
    // Three parallel paths, one per word, from state 3 through state i to the final state 4. No
    // search runs over them here; Path supplies the result.
    for (int i = 0; i < 3; ++i) {
      b.Arc(3, i, 0.0f, i);
      b.Arc(i, 4, 0.0f, i);
    }
    b.Final(4, 0.0f);
    b.Lexicon(lex.Image());
    core_.load_vocab(host_.share, vite_core_fixture::Built(b));
  }
  void Path(const std::vector<vitdec::vitCoreResStruct>& words) {
    core_.res_words.clear();
    core_.res_bounds.clear();
    for (const auto& w : words) core_.res_words.append(w);
    // The two bounds, 0 and the word count, enclose the words as one path.
    core_.res_bounds.append(0);
    core_.res_bounds.append(static_cast<int32_t>(words.size()));
  }
  // The alloarcs of a word's phones after its first, the first and the
  // previous word's last phone as left context.
  std::vector<int16_t> Alloarcs(const std::vector<int16_t>& previous,
                                const std::vector<int16_t>& own) {
    int left = 0, right = 0;
    session_.translator().ContextBounds(left, right);
    std::vector<int16_t> buffer(static_cast<std::size_t>(left + right) + own.size() + 4, 0);
    // Where the word's first phone goes. With left = 2, base is 1: slot 0 takes the previous
    // word's last phone, slot 1 the first phone, and conversion starts at slot 2. The max keeps
    // base from going negative when left is 0.
    const int base = std::max(left, 1) - 1;
    std::copy(own.begin(), own.end(), buffer.begin() + base);
    // Filled backwards from the slot before the first phone. Where the previous word has too few
    // phones, the zeros from the buffer's construction stay.
    for (int k = 0; k < base && k < static_cast<int>(previous.size()); ++k)
      buffer[static_cast<std::size_t>(base - 1 - k)] =
          previous[previous.size() - 1 - static_cast<std::size_t>(k)];
    std::vector<int16_t> out(64);
    const int n = session_.translator().Phones2Alloarcs(static_cast<int>(own.size()) - 1,
                                                        buffer.data() + base + 1, out.data());
    // A negative count becomes 0, so the resize can't turn it into a huge size.
    out.resize(static_cast<std::size_t>(std::max(n, 0)));
    return out;
  }
  std::vector<int16_t> RecordAlloarcs(int i) {
    std::vector<int16_t> out;
    const adapt::WordRecord& w = trainer().baseforms[i];
    // The range includes its last index, so a word without alloarcs must have its last index below
    // its first, which gives an empty result.
    for (int a = w.firstAlloarcIndex; a <= w.lastAlloarcIndex; ++a)
      out.push_back(trainer().alloarcs[a].alloarcId);
    return out;
  }

  // Declared before core_, so it is destroyed after the core that was loaded with its share.
  vite_core_fixture::Host host_;
  vitdec::ViteCore core_{nullptr, 0, 0};
};

TEST_F(GrammarWordsTest, BestPathBecomesOnePhrase) {
  namespace toy = fixtures::toy_text;
  // The buffer then holds frames 0 to 9, silence in 10 to 14, and frames 15 to 39. In "cab", 0 to
  // 29, the bursts are 10 and 15 frames long, so its record starts at 15.
  ASSERT_TRUE(session_.WriteFrames(3, 10));
  session_.buffer().writeSilence(5);
  ASSERT_TRUE(session_.WriteFrames(4, 25));
  Path({{0, 0, "cab", 0, 29, -123.7f, 90.0f},
        {0, 1, "<silence>", 30, 34, -150.2f, 90.0f},
        {0, 2, "dab", 35, 39, -170.0f, 90.0f}});
  adapt::Trainer& t = trainer();
  t.save_vit(&core_);
  ASSERT_EQ(t.baseforms.size(), 3);
  // The longest burst within the word's frames.
  EXPECT_EQ(t.baseforms[0].startTime, 15);
  EXPECT_EQ(t.baseforms[0].endTime, 29);
  EXPECT_EQ(t.baseforms[2].startTime, 35);
  EXPECT_EQ(t.baseforms[2].endTime, 39);
  // A grammar word is recorded by its alloarcs, with no baseform number.
  EXPECT_EQ(t.baseforms[0].baseform, -1);
  // The score -123.7 loses its fraction towards zero; it isn't rounded to -124.
  EXPECT_EQ(t.baseforms[0].confidence, -123);
  EXPECT_EQ(t.baseforms[0].flags, 0);
  EXPECT_EQ(t.baseforms[1].flags, static_cast<int32_t>(adapt::Trainer::kSilenceWord));
  EXPECT_EQ(t.startBsfIndex, 0);
  EXPECT_EQ(t.endBsfIndex, 2);
  EXPECT_EQ(t.phraseWords, 3);
  EXPECT_EQ(t.nonSilence, 1);
  EXPECT_EQ(RecordAlloarcs(0), Alloarcs({}, {toy::kC, toy::kA, toy::kB}));
  // The word before is the silence, whose phone is the left context here, not the last phone of
  // "cab".
  EXPECT_EQ(RecordAlloarcs(2), Alloarcs({toy::kX}, {toy::kD, toy::kA, toy::kB}));
  EXPECT_FALSE(RecordAlloarcs(0).empty());
  EXPECT_TRUE(RecordAlloarcs(1).empty());  // one phone: context only
}

TEST_F(GrammarWordsTest, WordWhoseFramesAreGoneIsLeftOut) {
  ASSERT_TRUE(session_.WriteFrames(3, 40));
  // Frames 0 to 19 are released, exactly the span of "cab", so just "dab" can still be recorded,
  // and no complaint is traced.
  session_.buffer().freeLabels(20);
  Path({{0, 0, "cab", 0, 19, -1.0f, 90.0f}, {0, 2, "dab", 20, 39, -2.0f, 90.0f}});
  adapt::Trainer& t = trainer();
  cap_.clear();
  t.save_vit(&core_);
  ASSERT_EQ(t.baseforms.size(), 1);
  EXPECT_EQ(t.baseforms[0].startTime, 20);
  EXPECT_FALSE(Traced("Trainer::save_vit"));

  t.reject();
  t.save_vit(&core_);
  EXPECT_TRUE(Traced(Line("Trainer::save_vit", "reject sel time ??")));
  // The rejected call adds nothing; the one record is left from the first save_vit.
  EXPECT_EQ(t.baseforms.size(), 1);
}

}  // namespace
}  // namespace trainer_words_test
