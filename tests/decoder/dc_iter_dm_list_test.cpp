/*
 * Feeds fast-match scores for one path and one vocabulary to Build_DM_List and looks at the
 * hypotheses it leaves in the queue of the detailed match. OnePath prepares the shared iteration
 * state and fetches the language model context, which has to be done before Build is called. A
 * test then adjusts the scripted language scores or the lexemes, calls Build and compares its
 * return value, the number of queued hypotheses, with the queue.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "decoder/dc_iter.h"
#include "decoder/iter_fixture.h"
#include "fixtures/log_capture.h"
#include "foundation/message_ids.h"

// Choosing the fast-match candidates that go to the detailed match.
namespace dc_iter_dm_list_test {

using iter_fixture::Entry;
using iter_fixture::IterScope;
using iter_fixture::LmScript;

// Words of the queued hypotheses, sorted.
std::vector<int> QueuedWords() {
  // Slots without a selection are passed over, and sorting makes the result independent of the
  // order in which the queue was filled.
  std::vector<int> out;
  for (int i = 0; i < detailedMatch::QueueLength(); ++i) {
    const sel* s = detailedMatch::Queue()[i].selection;
    if (s != nullptr) out.push_back(s->word);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Null if the word is not queued.
const sel* QueuedWord(int word) {
  for (int i = 0; i < detailedMatch::QueueLength(); ++i) {
    const sel* s = detailedMatch::Queue()[i].selection;
    if (s != nullptr && s->word == word) return s;
  }
  return nullptr;
}

// One path at frame 10, one enabled vocabulary with its list in place and
// its context fetched, as the FM phase leaves them.
struct OnePath {
  // The state must name the path and the enabled vocabulary before LM.Fetch, which is given both.
  OnePath(IterScope& scope, const std::vector<FM_ScoreStruct>& entries, std::vector<std::string> words = {}) {
    if (words.empty()) words = {"w1", "w2", "w3", "w4", "w5", "w6"};
    // The script is handed over by address and consulted again during Build, which is why tests
    // can still change its scores or result after construction.
    v = scope.Vocabulary("cmd", DC_Vocab::kCommand, words, &script);
    scope.Start(10);
    DcIterState& st = dc_iter_state();
    st.pathxp = &scope.px;
    st.num_enabled = 1;
    st.enabled[0] = v->Number();
    list = entries;
    // Grown to the full workspace size with blank entries; ends[0] is taken from the original
    // entries, so the blanks lie outside the range that is read.
    list.resize(FM_Workspace::kMaxScores);
    starts[0] = 0;
    ends[0] = static_cast<int32_t>(entries.size());
    LM.Fetch(&scope.px, st.num_enabled, st.enabled, -1);
    scope.px.popend = scope.px.count;
  }
  int Build(int pass = 0) { return Build_DM_List(pass, starts, ends, list.data(), nullptr); }

  LmScript script;
  dc_vocab_fixture::TestVocab* v = nullptr;
  std::vector<FM_ScoreStruct> list;
  int32_t starts[1] = {};
  int32_t ends[1] = {};
};

// The threshold starts at the best score less 256: -100 - 256 = -356, so -356 is still in and -357
// is out. A minimum score of -200 raises it and leaves word 1; a minimum rank of 2 lowers it again
// to the second best, -300. The maximum rank cuts what is left to the best two.
TEST(BuildDmList, ThresholdSecondBestAndRankLimit) {
  struct Case {
    const char* name;
    int16_t min_score;
    int16_t min_rank;
    int16_t max_rank;
    std::vector<int> words;
  };
  // Weighted score = fast-match score: -100, -300, -356, -357, -2000.
  const Case cases[] = {
      {"best less wfm-max-below", -1024, 1, 40, {1, 2, 3}},
      {"raised to wfm-min-score", -200, 1, 40, {1}},
      {"lowered to the second best", -200, 2, 40, {1, 2}},
      {"second best above the threshold changes nothing", -1024, 2, 40, {1, 2, 3}},
      {"rank limit keeps the best", -1024, 1, 2, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IterScope scope;
    // Weights are scaled by 256, so this one leaves the fast-match score as it is, and the zero
    // below takes the language score out of the sum.
    scope.settings.fm_weight1 = 256;
    scope.settings.lm_weight1 = 0;
    scope.settings.current_wfm_max_below = 256;
    scope.settings.wfm_min_score = c.min_score;
    scope.settings.fm_min_rank = c.min_rank;
    scope.settings.current_fm_max_rank = c.max_rank;
    OnePath p(scope, {Entry(1, -100), Entry(2, -300), Entry(3, -356), Entry(4, -357), Entry(5, -2000)});
    EXPECT_EQ(p.Build(), static_cast<int>(c.words.size()));
    EXPECT_EQ(QueuedWords(), c.words);
  }
}

// The language weight is 0, so the bad score cannot pull down the weighted sum, and -110 is close
// to the best. Word 2 is dropped because of the language score itself.
TEST(BuildDmList, ImpossibleLanguageScoresAreNoCandidates) {
  IterScope scope;
  scope.settings.fm_weight1 = 256;
  scope.settings.lm_weight1 = 0;
  OnePath p(scope, {Entry(1, -100), Entry(2, -110)});
  p.script.scores[2] = -32512;
  EXPECT_EQ(p.Build(), 1);
  EXPECT_EQ(QueuedWords(), std::vector<int>{1});
}

// Checks what extendSel will later rely on: the unweighted scores, the predecessor and the
// vocabulary are stored in the hypothesis.
TEST(BuildDmList, HypothesesCarryTheirScoresAndPath) {
  IterScope scope;
  OnePath p(scope, {Entry(1, -100), Entry(2, -300)});
  p.script.scores = {{1, -256}, {2, -512}};
  ASSERT_EQ(p.Build(), 2);
  const sel* s = QueuedWord(1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->lm, -256);
  EXPECT_EQ(s->fm, -100);
  EXPECT_EQ(s->mark, 0);
  EXPECT_EQ(s->from, scope.px.paths[0]);
  EXPECT_EQ(s->voc, p.v->Number());
  EXPECT_EQ(s->bsf, 1);
  EXPECT_EQ(s->owner, nullptr);
}

// Word 1 is flagged as silence and word 2 is not. With a setting of -700 the silence entry gets
// that value in place of its scripted -300; with -2560 it keeps -300. Word 2 has -300 in both
// cases.
TEST(BuildDmList, SameSilenceScoreOnSilenceEntries) {
  struct Case {
    int16_t same;
    int16_t want;
  };
  for (const Case c : {Case{-700, -700}, Case{-2560, -300}}) {
    SCOPED_TRACE(c.same);
    IterScope scope;
    scope.settings.same_sil_prob = c.same;
    OnePath p(scope, {Entry(1, -100), Entry(2, -100)});
    p.v->SetLexemes({{1, 1, static_cast<int32_t>(sel::kSilenceWord)}, {2, 2}});
    p.script.scores = {{1, -300}, {2, -300}};
    ASSERT_EQ(p.Build(), 2);
    ASSERT_NE(QueuedWord(1), nullptr);
    EXPECT_EQ(QueuedWord(1)->lm, c.want);
    EXPECT_EQ(QueuedWord(2)->lm, -300);
  }
}

// The bad entry costs just itself: word 1 with baseform -1 is logged and left out, and word 2
// behind it is still queued.
TEST(BuildDmList, IllegalBaseformIsReportedAndSkipped) {
  IterScope scope;
  OnePath p(scope, {Entry(1, -100), Entry(2, -100)});
  p.v->SetLexemes({{1, -1}, {2, 2}});
  fixtures::LogCapture cap;
  EXPECT_EQ(p.Build(), 1);
  EXPECT_EQ(QueuedWords(), std::vector<int>{2});
  const std::vector<std::string> msgs = fixtures::Messages(cap, KDZAE0039W);
  ASSERT_EQ(msgs.size(), 1u) << fixtures::Dump(cap);
  EXPECT_NE(msgs[0].find("Build_DM_List: Illegal baseform -1 for word 'w1' in vocabulary 'cmd'."),
            std::string::npos)
      << msgs[0];
}

// The marked path is held back in pass 0, which queues nothing but sets second_pass to 1 as a
// request for another round; pass 1 then takes it.
TEST(BuildDmList, SecondPassTakesThePathsTheModelsMarked) {
  IterScope scope;
  OnePath p(scope, {Entry(1, -100)});
  scope.px.paths[0]->silflag = 0x10;
  // Cleared first, so that the 1 found afterwards must come from Build.
  dc_iter_state().second_pass = 0;
  EXPECT_EQ(p.Build(0), 0);
  EXPECT_EQ(dc_iter_state().second_pass, 1);
  EXPECT_EQ(p.Build(1), 1);
}

TEST(BuildDmList, NoLanguageScoresNoCandidates) {
  IterScope scope;
  OnePath p(scope, {Entry(1, -100)});
  // A model that returns no result leaves nothing to queue, even with a good fast-match score.
  p.script.result = 0;
  EXPECT_EQ(p.Build(), 0);
  EXPECT_EQ(detailedMatch::QueueLength(), 0);
}

// A grammar's mumble model rides in the word batch as an empty baseform
// (the match's phone loop); the mumble-step entry would turn the whole
// batch into a mumble match and no word would extend.
TEST(BuildDmList, MumbleOfAVocabularyIsQueuedWithItsWords) {
  // Two words give three hypotheses, the third being the mumble model as word 0.
  IterScope scope;
  // With this value a silence entry kept its scripted score in the test above.
  scope.settings.same_sil_prob = -2560;
  OnePath p(scope, {Entry(1, -100), Entry(2, -100)});
  p.v->SetLexemes({{1, 1}, {2, 2}}, static_cast<int32_t>(sel::kMumbleWord));
  p.script.scores = {{1, -300}, {2, -400}};
  ASSERT_EQ(p.Build(), 3);
  EXPECT_EQ(QueuedWords(), (std::vector<int>{0, 1, 2}));
  int mumbles = 0;
  for (int i = 0; i < detailedMatch::QueueLength(); ++i) {
    const dmResultsStem& stem = detailedMatch::Queue()[i];
    // Slots without a selection have to be ruled out before bsf is read.
    if (stem.selection == nullptr || stem.selection->bsf != sel::kMumbleBsf) continue;
    ++mumbles;
    EXPECT_EQ(stem.selection->word, 0);
    EXPECT_EQ(stem.selection->lm, -300) << "the first entry's score";
    // An ASSERT, since the next line reads the element just in front of the one alloarcs points
    // to, where 0 goes with the empty baseform.
    ASSERT_NE(stem.alloarcs, nullptr);
    EXPECT_EQ(stem.alloarcs[-1], 0);
  }
  EXPECT_EQ(mumbles, 1);
}

}  // namespace dc_iter_dm_list_test
