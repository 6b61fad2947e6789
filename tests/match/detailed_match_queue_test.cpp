/*
 * Checks how detailedMatch queues, merges, sorts and batches submitted baseforms, with a scripted
 * subclass in place of the scoring. A test writes label frames, registers alloarc sequences under
 * form ids, submits them and calls getResults, which fills records in res and calls runMatch or
 * runMumbleMatch. Queue, records and dmState are static members of detailedMatch, so they outlive
 * a call, and a loop that leaves entries queued ends its round with resetMatch.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "dm_test_util.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "foundation/logfile.h"
#include "match/match_vocabularies.h"
#include "match/detailed_match.h"

namespace detailed_match_queue_test {

using dm_test::DmTranslator;

// The queue alone: scoring is scripted, every record is DONE.
class ScriptedMatch : public detailedMatch {
 public:
  ScriptedMatch(Resolve* r, PhoneTranslatorView* t) : detailedMatch(r, t) {}
  int16_t getRankProb(int16_t) override { return 0; }
  int16_t getSelfTrans(int16_t) override { return 0; }
  int16_t getForwardTrans(int16_t) override { return 0; }
  int runMatch(bndy*, int records) override {
    batches.push_back(records);
    for (int i = 0; i < records; ++i) res[i].status = dmResStruct::DONE;
    return code;
  }
  int runMumbleMatch(bndy*) override {
    ++mumbles;
    return 0;
  }
  int runSilenceMatch(bndy*) override { return 0; }
  int continueMatch(bndy*) override { return 0; }

  std::vector<int> batches;
  int mumbles = 0;
  int code = 0;
};

class QueueTest : public dm_test::DmFixture {
 protected:
  void SetUp() override {
    DmFixture::SetUp();
    match_ = std::make_unique<ScriptedMatch>(nullptr, &trans_);
    active_ = match_.get();
  }
  void TearDown() override {
    // The base teardown goes first, while active_ still points to a live object.
    DmFixture::TearDown();
    match_.reset();
  }
  void Form(int id, const std::string& word) { forms_.Add(id, DmTranslator::Arcs(word)); }
  // The element before an alloarc pointer holds the count, so a[-1] bounds the copy: 6 for "ab",
  // at three alloarcs a phone.
  static std::vector<int16_t> Sequence(const dmResultsStem& e) {
    const int16_t* a = e.res->alloarcs;
    return std::vector<int16_t>(a, a + a[-1]);
  }

  std::unique_ptr<ScriptedMatch> match_;
};

// silenceArcsPtr[-1] holds the count, as with queued sequences, so the pointer can serve as the
// alloarcs of a mumble's record.
TEST_F(QueueTest, SilenceMachineComesFromTheSilencePhone) {
  EXPECT_EQ(match_->silenceLen, 3);
  EXPECT_EQ(match_->silenceArcs[0], 3);
  EXPECT_EQ(match_->silenceArcsPtr[-1], 3);
  EXPECT_EQ(match_->silenceArcClasses[2], 5);
  EXPECT_EQ(match_->maxArcs, 3 * 2 + 512);
  EXPECT_EQ(detailedMatch::toastRes.status, dmResStruct::FAILED);
}

// Labels are read even when nothing is queued: fen_vec_len reaches 30, yet runMatch is not called.
TEST_F(QueueTest, EmptyQueueFetchesLabelsAndStaysIdle) {
  WriteRun(6, 30);
  bndy b = At(0);
  dmResultsStem* out = nullptr;
  EXPECT_EQ(match_->getResults(&b, out, 0), 0);
  EXPECT_EQ(detailedMatch::fen_vec_len, 30);
  EXPECT_EQ(detailedMatch::dmState, 0);
  EXPECT_TRUE(match_->batches.empty());
}

// Too few labels must not cost the caller its entry. Five frames in an open burst give kNEED, as
// more may come; a closed burst without frames gives kNONE.
TEST_F(QueueTest, LabelShortageKeepsTheQueue) {
  struct Case {
    bool close;
    int frames;
    int code;
  } cases[] = {{false, 5, detailedMatch::kNEED}, {true, 0, detailedMatch::kNONE}};
  for (const Case& c : cases) {
    buffer_.startUtterance();
    if (c.frames > 0) WriteRun(6, c.frames);
    if (c.close) buffer_.stopUtterance();
    Form(1, "a");
    sel s = Selection(1, 1, 0, 0, 0);
    ASSERT_EQ(match_->submitBaseform(&s, 0, &forms_), 0);
    bndy b = At(0);
    dmResultsStem* out = nullptr;
    EXPECT_EQ(match_->getResults(&b, out, 0), c.code);
    EXPECT_EQ(detailedMatch::dmState, 0);
    EXPECT_EQ(detailedMatch::QueueLength(), 1);
    match_->resetMatch();
  }
}

TEST_F(QueueTest, DuplicatesAreToastedOrShareTheirRecord) {
  // Same word, vocabulary and path: dropped, the larger fast-match score
  // kept; another word with the same baseform shares the record.
  WriteRun(6, 30);
  Form(1, "ab");
  sel first = Selection(1, 7, 2, 3, 100);
  sel twin = Selection(1, 7, 2, 3, 250);
  sel other = Selection(1, 8, 2, 3, 50);
  ASSERT_EQ(match_->submitBaseform(&first, 0, &forms_), 0);
  ASSERT_EQ(match_->submitBaseform(&twin, 0, &forms_), 0);
  ASSERT_EQ(match_->submitBaseform(&other, 0, &forms_), 0);
  bndy b = At(0);
  dmResultsStem* out = nullptr;
  ASSERT_EQ(match_->getResults(&b, out, 0), 3);
  // Three entries come back, but one record was scored: the twin points at toastRes, and word 8
  // reads the scores of word 7.
  EXPECT_EQ(match_->batches, std::vector<int>{1});
  EXPECT_EQ(out[0].res, &detailedMatch::res[0]);
  EXPECT_EQ(out[1].res, &detailedMatch::toastRes);
  EXPECT_EQ(out[2].res, &detailedMatch::res[0]);
  // The larger score is written through the pointer given to submitBaseform: 100 and 250 leave 250
  // in the selection that was kept.
  EXPECT_EQ(first.fm, 250);
  EXPECT_EQ(match_->getResults(&b, out, 0), 0);
}

// One batch takes 80 records and leaves 1 for the next call. Form 1 holds words[80] and form 81
// holds words[0], so submission runs against the sort order: "aaaa" must come out first and "ccaa"
// must be the one left over.
TEST_F(QueueTest, BatchesHoldEightyRecords) {
  WriteRun(6, 30);
  // 81 distinct two-phone sequences, submitted in reverse order.
  const std::string letters = "abcd";
  std::vector<std::string> words;
  for (char x : letters)
    for (char y : letters)
      for (char z : letters)
        for (char w : std::string("ab")) words.push_back(std::string{x, y, z, w});
  words.push_back("dddd" "a");
  ASSERT_EQ(words.size(), 129u);
  words.resize(81);
  std::vector<sel> sels;
  sels.reserve(words.size());
  for (int i = 0; i < 81; ++i) {
    Form(i + 1, words[static_cast<size_t>(80 - i)]);
    sels.push_back(Selection(i + 1, i, 0, 0, 0));
  }
  // Submission waits until the vector has stopped growing, because the queue holds the addresses
  // of the selections.
  for (sel& s : sels) ASSERT_EQ(match_->submitBaseform(&s, 0, &forms_), 0);
  bndy b = At(0);
  dmResultsStem* out = nullptr;
  EXPECT_EQ(match_->getResults(&b, out, 0), 80);
  EXPECT_EQ(Sequence(out[0]), DmTranslator::Arcs(words[0]));
  EXPECT_EQ(match_->getResults(&b, out, 0), 1);
  EXPECT_EQ(Sequence(out[0]), DmTranslator::Arcs(words[80]));
  // The second batch starts again at record 0, so results of the first must be read before the
  // next getResults call.
  EXPECT_EQ(out[0].res, &detailedMatch::res[0]);
  EXPECT_EQ(match_->getResults(&b, out, 0), 0);
  EXPECT_EQ(match_->batches, (std::vector<int>{80, 1}));
  EXPECT_EQ(detailedMatch::dmState, 0);
}

// Signed comparison puts -5 before 9. The path decides between s5 (path 1) and s1 (path 4), whose
// sequences are equal.
TEST_F(QueueTest, SortOrderAndSharedPrefixes) {
  // Signed alloarc order, the shorter first, then the smaller path.
  WriteRun(6, 30);
  forms_.Add(1, {9, 10, 11});
  forms_.Add(2, {9, 10});
  forms_.Add(3, {-5, 4});
  forms_.Add(4, {9, 10, 11, 12});
  forms_.Add(5, {9, 10, 11});
  sel s1 = Selection(1, 1, 0, 4, 0);
  sel s2 = Selection(2, 2, 0, 0, 0);
  sel s3 = Selection(3, 3, 0, 0, 0);
  sel s4 = Selection(4, 4, 0, 0, 0);
  sel s5 = Selection(5, 5, 0, 1, 0);
  for (sel* s : {&s1, &s2, &s3, &s4, &s5}) ASSERT_EQ(match_->submitBaseform(s, 0, &forms_), 0);
  bndy b = At(0);
  dmResultsStem* out = nullptr;
  ASSERT_EQ(match_->getResults(&b, out, 0), 5);
  const sel* order[] = {&s3, &s2, &s5, &s1, &s4};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i].selection, order[i]) << i;
  // s5 and s1 are equal sequences of different words: one record.
  EXPECT_EQ(out[2].res, out[3].res);
  struct Shared {
    int record;
    int prefix;
  } shared[] = {{0, 0}, {1, 0}, {2, 2}, {3, 3}};
  // sharedPrefix counts the leading alloarcs equal to those of the record before: {9, 10, 11}
  // after {9, 10} shares 2, and {9, 10, 11, 12} after that shares 3.
  for (const Shared& c : shared) EXPECT_EQ(detailedMatch::res[c.record].sharedPrefix, c.prefix) << c.record;
}

// INT_MAX marks the mumble and needs no entry in forms_. Form 42 was not added either:
// submitBaseform returns 1 for it but still queues it, so both selections come back.
TEST_F(QueueTest, MumbleBaseformQueuesWithoutAlloarcs) {
  WriteRun(6, 30);
  sel s = Selection(INT_MAX, 1, 0, 0, 0);
  EXPECT_EQ(match_->submitBaseform(&s, 0, &forms_), 0);
  sel missing = Selection(42, 2, 0, 0, 0);
  EXPECT_EQ(match_->submitBaseform(&missing, 0, &forms_), 1);
  ASSERT_EQ(detailedMatch::QueueLength(), 2);
  EXPECT_EQ(detailedMatch::Queue()[0].alloarcs[-1], 0);
  bndy b = At(0);
  dmResultsStem* out = nullptr;
  EXPECT_EQ(match_->getResults(&b, out, 0), 2);
}

// submitMumble sets dmState to 2; another call while that mumble waits changes nothing, so the
// result carries the first selection. getResults runs it through runMumbleMatch and sets dmState
// back to 0.
TEST_F(QueueTest, SecondMumbleIsIgnored) {
  WriteRun(6, 30);
  sel a = Selection(INT_MAX, 1, 0, 0, 0);
  sel b2 = Selection(INT_MAX, 2, 0, 0, 0);
  match_->submitMumble(&a);
  match_->submitMumble(&b2);
  EXPECT_EQ(detailedMatch::QueueLength(), 1);
  EXPECT_EQ(detailedMatch::dmState, 2);
  bndy b = At(0);
  dmResultsStem* out = nullptr;
  EXPECT_EQ(match_->getResults(&b, out, 0), 1);
  EXPECT_EQ(out[0].selection, &a);
  EXPECT_EQ(out[0].res->alloarcs, match_->silenceArcsPtr);
  EXPECT_EQ(match_->mumbles, 1);
  EXPECT_EQ(detailedMatch::dmState, 0);
}

// Phone lists end in 0: {5, 0} is d and {2, 3, 0} is ab. Sorting would put ab first, so getting d
// first shows that none took place.
TEST_F(QueueTest, AddwordQueueKeepsSubmissionOrder) {
  WriteRun(6, 30);
  int16_t d[] = {5, 0};
  int16_t ab[] = {2, 3, 0};
  int16_t* phones[] = {d, ab};
  EXPECT_EQ(match_->submitAddword(2, phones, 0, 20), 0);
  EXPECT_EQ(detailedMatch::fen_vec_len, 20);
  EXPECT_TRUE(decoder_.after_firmup);
  bndy b = At(0);
  dmResultsStem* out = nullptr;
  ASSERT_EQ(match_->getResults(&b, out, 0), 2);
  EXPECT_EQ(Sequence(out[0]), DmTranslator::Arcs("d"));
  EXPECT_EQ(Sequence(out[1]), DmTranslator::Arcs("ab"));
}

// The fudge arc replaces the last arc of the word proper. With implicitXX set, the last three arcs
// are the trailing silence, so 6 arcs give position 6 - 3 - 1 = 2 and 4 arcs give 0; without it, 6
// arcs give 5. Three arcs are left alone either way.
TEST_F(QueueTest, FudgeArcOnlyForFourOrMoreAlloarcs) {
  struct Case {
    int implicit;
    std::vector<int16_t> arcs;
    int fudged;  // position, -1 none
  } cases[] = {
      {1, {6, 7, 8}, -1},
      {0, {6, 7, 8}, -1},
      {1, {6, 7, 8, 9}, 0},
      {1, {6, 7, 8, 9, 10, 11}, 2},
      {0, {6, 7, 8, 9, 10, 11}, 5},
  };
  // The first number past the translator's arcs, so it cannot be mistaken for a real one.
  const uint8_t fudge = static_cast<uint8_t>(trans_.GetNumArcs());
  for (const Case& c : cases) {
    buffer_.startUtterance();
    WriteRun(6, 30);
    match_->fudgeTrans = 0.5;
    match_->implicitXX = c.implicit;
    forms_.Add(1, c.arcs);
    const int ids[] = {1};
    ASSERT_EQ(match_->submitArray(1, ids, &forms_), 0);
    bndy b = At(0);
    dmResultsStem* out = nullptr;
    ASSERT_EQ(match_->getResults(&b, out, 0), 1);
    const uint8_t* arcs = out[0].res->arcs;
    for (int k = 0; k < static_cast<int>(c.arcs.size()); ++k)
      EXPECT_EQ(arcs[k], k == c.fudged ? fudge : static_cast<uint8_t>(c.arcs[static_cast<size_t>(k)]))
          << c.arcs.size() << " at " << k;
    match_->resetMatch();
  }
}

// The array entry in the middle carries no selection, so abortMatch has nothing to hand back for
// it; s1 and s2 reach the decoder in submission order.
TEST_F(QueueTest, AbortReturnsUnfinishedSelections) {
  WriteRun(6, 30);
  Form(1, "a");
  Form(2, "b");
  sel s1 = Selection(1, 1, 0, 0, 0);
  sel s2 = Selection(2, 2, 0, 0, 0);
  match_->submitBaseform(&s1, 0, &forms_);
  const int ids[] = {2};
  match_->submitArray(1, ids, &forms_);
  match_->submitBaseform(&s2, 0, &forms_);
  match_->abortMatch();
  EXPECT_EQ(decoder_.deleted, (std::vector<sel*>{&s1, &s2}));
  EXPECT_EQ(detailedMatch::QueueLength(), 0);
  EXPECT_EQ(detailedMatch::dmState, 0);
}

// Spells word w of any vocabulary as "w<w>".
class SpellingTable : public MatchVocabularies {
 public:
  Entry Get(int) const override { return {}; }
  const char* Spelling(int, int word) const override { return word == 7 ? "cab" : nullptr; }
};

TEST_F(QueueTest, TracesNameEntriesLabelsAndResults) {
  fixtures::TraceLevels levels;
  levels.Set(Logfile::DM, 2);
  SpellingTable table;
  MatchVocabularies* previous = InstallMatchVocabularies(&table);
  fixtures::LogCapture log;
  WriteRun(6, 30);
  forms_.Add(17, DmTranslator::Arcs("cab"));
  // In the trace, path 3 prints as 4 and the fast-match score 300 as 300 / 256 = 1.17.
  sel s = Selection(17, 7, 2, 3, 300);
  ASSERT_EQ(match_->submitBaseform(&s, 0, &forms_), 0);
  bndy b = At(0);
  dmResultsStem* out = nullptr;
  ASSERT_EQ(match_->getResults(&b, out, 0), 1);
  InstallMatchVocabularies(previous);
  const char* expected[] = {
      "Baseforms submitted to the DM:",
      "  # path baseform   word  wfmsc",
      "  0    4       17      7   1.17 V3  cab",
      "dm got   30 labels at        0: a#6 a#6 .. a#6 a#6 (more)",
      "DM: run match for 1 baseforms. lb=0 mlb=0",
      "DM: Iterations=",
      "DM results produced at time 0",
      "dm# path baseform   word  wfmsc    dmsc  mlb sil",
      "  0    4       17      7   1.17    0.00    0   V3  cab",
  };
  // Lines are looked up one by one, so their order in the log is not checked.
  for (const char* line : expected) EXPECT_TRUE(log.Contains(line)) << line;
}

}  // namespace detailed_match_queue_test
