/*
 * Drives word corrections through the fixture's Correct and checks four effects: the return code,
 * the utterance maps, the cache update count and what the fake builder was asked. WriteMap comes
 * first, because a tag names a word by utterance and position in a written map; Word then reads
 * that position back. The second argument of Correct is the kind of correction, and the later
 * tests show how it decides whether the recording is consulted. The builder's answers, the build
 * mode and the speech mode are set before the Correct call they are meant to steer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bsi_correct_fixture.h"
#include "fixtures/log_capture.h"
#include "fixtures/user_tree.h"
#include "foundation/message_ids.h"
#include "frontend/sig_pro.h"
#include "server/session_hooks.h"

namespace bsi_correct_test {

using bsi_correct_fixture::CorrectTest;
using bsi_correct_fixture::FakeBuilder;
using bsi_correct_fixture::Tag;

using Correction = CorrectTest;

TEST_F(Correction, TakingWordsBackUpdatesEachUtteranceOnceOverItsOwnWords) {
  WriteMap(1, {{"a"}, {"bad"}, {"cab"}});
  WriteMap(2, {{"dab"}, {"a"}, {"bad"}});
  fixtures::LogCapture cap;
  // With no spellings the tags may cross utterances: words 2 and 3 of utterance 1 form one run,
  // words 1 and 2 of utterance 2 another. With a spelling given, a crossing is refused with 42, as
  // the next test shows.
  EXPECT_EQ(Correct({Tag(1, 2), Tag(1, 3), Tag(2, 1), Tag(2, 2)}, 1, {}), 0);
  EXPECT_EQ(cache_updated_, 1);
  // Each run's first word is rewritten as taken back, the rest of the run
  // is folded into it; words outside the runs are left alone.
  EXPECT_EQ(Word(1, 1), "a/-1/10");
  // The middle number is how many spellings now stand for the run, here 0; it is -1 for words not
  // rewritten and for those folded in. The last number is the word's start, 10 per position in
  // these maps, and folding leaves it 0.
  EXPECT_EQ(Word(1, 2), "/0/20");
  EXPECT_EQ(Word(1, 3), "/-1/0");
  EXPECT_EQ(Word(2, 1), "/0/10");
  EXPECT_EQ(Word(2, 2), "/-1/0");
  EXPECT_EQ(Word(2, 3), "bad/-1/30");
}

TEST_F(Correction, RefusedCorrectionsLeaveTheMapsAlone) {
  WriteMap(1, {{"a"}, {"bad"}, {"cab"}, {"dab", "notes"}});
  WriteMap(2, {{"dab"}});
  TagMap map;
  ASSERT_EQ(map.Open_For_Query(MapPath(1).c_str(), kStanzaReadWrite), 0);
  // Word 3 is discarded before the corrections start, so the row tagging words 2 and 3 gets 70
  // although word 2 by itself is usable.
  ASSERT_EQ(map.Set_Discard(3), 0);
  ASSERT_EQ(map.Close_File(), 0);
  struct Row {
    const char* what;
    std::vector<int> tags;
    bool running;
    int rc;
    const MessageId* warning;
  } rows[] = {
      {"decoder running", {Tag(1, 1)}, true, 1, &KDZAE0058W},
      {"invalid first tag", {-1, Tag(1, 2)}, false, 42, &KDZAE0059W},
      {"invalid last tag", {Tag(1, 1), -1}, false, 42, &KDZAE0059W},
      {"discarded tag", {Tag(1, 2), Tag(1, 3)}, false, 70, &KDZAE0060W},
      {"across utterances", {Tag(1, 2), Tag(2, 1)}, false, 42, &KDZAE0061W},
      {"vocabulary not the client's", {Tag(1, 4)}, false, 42, &KDZAE0062W},
      {"no such utterance", {Tag(5, 1)}, false, 42, &KDZAE0062W},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Set anew for each row, so that the refusal for a running decoder cannot carry over into the
    // rows that test tags.
    decoder_.running = r.running;
    fixtures::LogCapture cap;
    EXPECT_EQ(Correct(r.tags, 2, {"cab"}), r.rc);
    EXPECT_EQ(fixtures::Count(cap, *r.warning), 1);
    // The rows share both the maps and this counter, so a change made by one refused correction
    // would also fail the rows after it.
    EXPECT_EQ(cache_updated_, 0);
    EXPECT_EQ(Word(1, 2), "bad/-1/20");
    EXPECT_EQ(Word(2, 1), "dab/-1/10");
  }
}

TEST_F(Correction, SeveralSpellingsOnlyUpdateTheCache) {
  WriteMap(1, {{"a"}, {"bad"}, {"cab"}});
  fixtures::LogCapture cap;
  EXPECT_EQ(Correct({Tag(1, 2), Tag(1, 3)}, 1, {"dab", "zork"}), 0);
  EXPECT_EQ(cache_updated_, 1);
  // Two spellings replacing two words are joined by a space in the run's first word, with a count
  // of 2 and the first word's start.
  EXPECT_EQ(Word(1, 2), "dab zork/2/20");
  EXPECT_FALSE(personal_->In_Vocab("zork"));
  EXPECT_TRUE(builder_->texts.empty());
}

TEST_F(Correction, KnownWordWithoutAcousticsUpdatesTheCacheButAddsNothing) {
  WriteMap(1, {{"a"}, {"bad"}});
  fixtures::LogCapture cap;
  // Here 42 does not mean that nothing happened: the map is rewritten and the cache updated, while
  // the builder is never asked. Other refusals return the same 42 with no update, so the code
  // alone does not tell the two apart.
  EXPECT_EQ(Correct({Tag(1, 2)}, 8, {"cab"}), 42);
  EXPECT_EQ(cache_updated_, 1);
  EXPECT_EQ(Word(1, 2), "cab/1/20");
  EXPECT_TRUE(builder_->texts.empty());
  EXPECT_TRUE(builder_->boundary_scores.empty());
}

TEST_F(Correction, NewWordFromTheSpellingTreeJoinsThePersonalWords) {
  struct Row {
    const char* what;
    const char* spelling;
    int must_be_known;
    const char* sounds_like;
    const char* stored;
  } rows[] = {
      {"tree's sounds-like when none is given", "zork", 0, nullptr, "zorque"},
      {"the given sounds-like", "zorn", 0, "zorn ee", "zorn ee"},
      {"must be known: the tree's replaces the given one", "zorp", 1, "zorp ee", "zorque"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The map is written again for each row because the previous row's correction has already
    // replaced word 2.
    WriteMap(1, {{"a"}, {"bad"}});
    fixtures::LogCapture cap;
    std::vector<const char*> sounds;
    if (r.sounds_like != nullptr) sounds.push_back(r.sounds_like);
    // 41 reports that the spelling joined the personal words. An empty sounds list, as in the
    // first row, stands for no sounds-like given.
    EXPECT_EQ(Correct({Tag(1, 2)}, 2, {r.spelling}, r.must_be_known, sounds), 41);
    EXPECT_EQ(cache_updated_, 1);
    EXPECT_TRUE(personal_->In_Vocab(r.spelling));
    EXPECT_EQ(Word(1, 2), std::string(r.spelling) + "/1/20");
    BsfPool* pool = cloud_->Pool(kPersonal);
    Word_ListIterator it;
    const int e = pool->Find(it, r.spelling, 1);
    ASSERT_GE(e, 0);
    EXPECT_STREQ(pool->SoundsLike(e), r.stored);
    // A null spelling continues the search begun above; -1 shows that the word was added with a
    // single pronunciation.
    EXPECT_EQ(pool->Find(it, nullptr, 1), -1);
    // Nothing acoustic was asked.
    EXPECT_TRUE(builder_->texts.empty());
    EXPECT_TRUE(builder_->boundary_scores.empty());
  }
}

// A dictation vocabulary outside any personal family.
class Plain : public DC_Vocab {
 public:
  Plain() : DC_Vocab("notes", DC_Vocab::kDictation) {
    Spellings()->Initialize(0, 0, kWlAppendable | kWlSorted);
    Spellings()->AddSorted("???", 0, 0);
  }
};

TEST_F(Correction, NewWordsThatCannotBeAdded) {
  WriteMap(1, {{"a"}, {"bad"}, {"dab", "notes"}});
  // Word 3 of the map carries the vocabulary name "notes". Putting that vocabulary in the client's
  // list gets the last row past the ownership check that gave KDZAE0062W earlier, so it stops at
  // the missing personal words instead.
  ASSERT_GE(Vocab_List.Add(new Plain, bsi_correct_fixture::kClient), 0);
  struct Row {
    const char* what;
    int tag;
    int kind;
    const char* spelling;
    int must_be_known;
    int rc;
    int warnings;  // KDZAE0063W
  } rows[] = {
      {"must be known, not in the tree", 2, 2, "qqq", 1, 81, 0},
      {"no pronunciation anywhere, no acoustics", 2, 8, "qqq", 0, 42, 0},
      {"no personal words vocabulary", 3, 2, "zork", 0, 42, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fixtures::LogCapture cap;
    EXPECT_EQ(Correct({Tag(1, r.tag)}, r.kind, {r.spelling}, r.must_be_known), r.rc);
    EXPECT_EQ(fixtures::Count(cap, KDZAE0063W), r.warnings);
    EXPECT_EQ(cache_updated_, 0);
    // Unlike a known word without acoustics, a new word that cannot be added leaves the map as it
    // was, so the rows can share one map.
    EXPECT_EQ(Word(1, 2), "bad/-1/20");
    EXPECT_FALSE(personal_->In_Vocab(r.spelling));
  }
}

TEST_F(Correction, KnownWordCorrectedUpToTheLimitMustBeRecorded) {
  WriteMap(1, {{"a"}, {"bad"}, {"dab"}});
  fixtures::LogCapture cap;
  // The limit is 2: the first correction is counted, the second reports.
  EXPECT_EQ(Correct({Tag(1, 2)}, 1, {"cab"}), 82);
  EXPECT_EQ(Correct({Tag(1, 2)}, 1, {"cab"}), 52);
  EXPECT_EQ(cache_updated_, 0);
  // Both times the recording was checked over the word's boundary; the
  // first, still below the limit, built a pronunciation from it too. The
  // word's label frames lie past the recording's leading copies.
  EXPECT_EQ(builder_->texts, (std::vector<std::string>{"cab", "cab", "cab"}));
  EXPECT_EQ(builder_->boundary_start, 20 + SigPro::kSavedLeadFrames);
  EXPECT_EQ(builder_->boundary_likely, 22 + SigPro::kSavedLeadFrames);
  // One score per frame from 20 to 24: 0 at the likely frame 22 and 1280 less for each frame away
  // from it, so two frames off gives -2560.
  EXPECT_EQ(builder_->boundary_scores, (std::vector<short>{-2560, -1280, 0, -1280, -2560}));
}

TEST_F(Correction, RecordingThatFitsCountsNoCorrection) {
  WriteMap(1, {{"a"}, {"bad"}});
  fixtures::LogCapture cap;
  // 0 is the builder's answer for a recording that fits the known word. Correcting twice then
  // gives 82 both times, where a counted second correction would give 52.
  builder_->check_pronunciation_result = 0;
  EXPECT_EQ(Correct({Tag(1, 2)}, 1, {"cab"}), 82);
  EXPECT_EQ(Correct({Tag(1, 2)}, 4, {"cab"}), 82);
  builder_->check_pronunciation_result = 49;
  // Only now does counting start.
  EXPECT_EQ(Correct({Tag(1, 2)}, 1, {"cab"}), 82);
  // Had either fitting recording been counted, the limit of 2 would have been reached by the call
  // before this one.
  EXPECT_EQ(Correct({Tag(1, 2)}, 1, {"cab"}), 52);
}

TEST_F(Correction, UnusableBoundaryIsNotAdded) {
  WriteMap(1, {{"a"}, {"bad"}});
  TagMap map;
  ASSERT_EQ(map.Open_For_Query(MapPath(1).c_str(), kStanzaReadWrite), 0);
  // A start group out of order gives no boundary.
  ASSERT_EQ(map.Set_Times(2, 20, 29, 24, 22, 20, 25, 27, 28, 29), 0);
  ASSERT_EQ(map.Close_File(), 0);
  fixtures::LogCapture cap;
  // The builder would accept the recording, and with a usable boundary this same call returns 82.
  // The 42 therefore comes from the boundary alone, before the builder is asked.
  builder_->check_pronunciation_result = 0;
  EXPECT_EQ(Correct({Tag(1, 2)}, 1, {"cab"}), 42);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0064W), 1);
  EXPECT_TRUE(builder_->texts.empty());
}

// Decoder settings with the continuous-speech switch a test sets.
class Parms : public SessionRecoParms {
 public:
  explicit Parms(int continuous) : continuous_(continuous) {}
  int RejectionThreshold() const override { return 5; }
  // Ignored, so the threshold stays at 5 whatever is set.
  void SetRejectionThreshold(int) override {}
  int ContinuousSpeech() const override { return continuous_; }

 private:
  int continuous_;
};

TEST_F(Correction, AcousticCheckFollowsTheBuildModeAndSpeechMode) {
  WriteMap(1, {{"a"}, {"bad"}});
  struct Row {
    const char* what;
    int continuous;
    const char* build;
    const char* spelling;
    int rc;
    bool checked;  // the recording's boundary was handed over
  } rows[] = {
      {"isolated words, known", 0, "1", "cab", 82, true},
      // Each known word once: a second correction would reach the limit.
      {"continuous, known", 1, "1", "dab", 82, false},
      {"continuous, new", 1, "1", "qqq", 52, false},
      {"continuous with mode 3, known", 1, "3", "a", 82, true},
      {"continuous with mode 3, no pronunciation built", 1, "3", "qqq", 52, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Parms parms(r.continuous);
    // The session keeps a pointer to this row's local object, so it has to be cleared at the end
    // of the loop body, before the object goes.
    session_.getProtData().RecoParms = &parms;
    ASSERT_TRUE(fixtures::WriteStanzaFile(dir_.file("addword.par"),
                                          {{"Phonetic Baseform Builder", "Build Baseforms", r.build}}));
    // The build mode is taken from the file at opening, so the service is reopened after each
    // rewrite. Opening also makes a new builder, which is why the pointer is fetched only
    // afterwards.
    ASSERT_EQ(service_.Open_Session(dir_.file("addword.par").c_str(), kPersonal, &session_, BSI_Direct::kPhonetic),
              0);
    FakeBuilder* builder = factory_.last;
    // Building a pronunciation fails in all rows, so the new word "qqq" ends in 52, the request
    // for a recording, instead of being added.
    builder->do_word_result = AddwordBuilder::kNoPronunciation;
    fixtures::LogCapture cap;
    EXPECT_EQ(Correct({Tag(1, 2)}, 1, {r.spelling}), r.rc);
    // The fake fills these scores only in Set_Boundary, so their presence tells whether the
    // boundary was handed over. They are read before Close_Session drops the builder.
    EXPECT_EQ(!builder->boundary_scores.empty(), r.checked);
    EXPECT_EQ(cache_updated_, 0);
    service_.Close_Session();
    session_.getProtData().RecoParms = nullptr;
  }
}

TEST_F(Correction, WithoutABuilderNothingIsAdded) {
  WriteMap(1, {{"a"}, {"bad"}});
  // Closing takes away the builder, so known and new words alike end in 42 with the cache
  // untouched.
  service_.Close_Session();
  fixtures::LogCapture cap;
  EXPECT_EQ(Correct({Tag(1, 2)}, 1, {"cab"}), 42);
  EXPECT_EQ(Correct({Tag(1, 2)}, 4, {"qqq"}), 42);
  EXPECT_EQ(cache_updated_, 0);
}

}  // namespace bsi_correct_test
