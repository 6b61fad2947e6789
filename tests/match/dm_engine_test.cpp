#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dm_test_util.h"
#include "fixtures/log_capture.h"
#include "match/dm.h"
#include "match/dm_buffers.h"

namespace dm_engine_test {

using dm_test::DmTranslator;

class EngineTest : public dm_test::EngineFixture {
 protected:
  void Build() {
    EngineFixture::Build();
    // Plain word ends unless a test asks for the trailing silence.
    if (engine_ != nullptr) engine_->implicitXX = 0;
  }
  // Queues words (ids 1, 2, ... in this order) without selections.
  void Queue(const std::vector<std::string>& words) {
    std::vector<int> ids;
    for (const std::string& w : words) {
      const int id = static_cast<int>(ids.size()) + 1;
      forms_.Add(id, DmTranslator::Arcs(w));
      ids.push_back(id);
    }
    ASSERT_EQ(engine_->submitArray(static_cast<int>(ids.size()), ids.data(), &forms_), 0);
  }
  // Implicit trailing silence; good frames gain (a large tail score) and
  // no record ends before the labels do.
  void BuildWithTrailingSilence() {
    Build();
    engine_->implicitXX = 1;
    engine_->tailScale = 1000;
    engine_->relativeFactor = 1 << 28;
    engine_->matchCutoff = 1 << 28;
  }
  int Run(dmResultsStem*& out, int dictation = 0, int lb = 0) {
    b_ = At(lb);
    return engine_->getResults(&b_, out, dictation);
  }

  bndy b_{};
};

TEST_F(EngineTest, ParametersDefault) {
  Build();
  struct Case {
    const char* name;
    int32_t value;
    int32_t expected;
  } cases[] = {
      {"tailScale", engine_->tailScale, 128},
      {"splitScale", engine_->splitScale, -3327},
      {"initialScale", engine_->initialScale, 2048},
      {"rowFactor", engine_->rowFactor, 2048},
      {"relativeFactor", engine_->relativeFactor, 17920},
      {"rescaleStep", engine_->rescaleStep, 15359},
      {"matchCutoff", engine_->matchCutoff, 12800},
      {"silenceWordCutoff", engine_->silenceWordCutoff, 12800},
      {"mumbleCutoff", engine_->mumbleCutoff, 2560},
      {"pacedCutoff", engine_->pacedCutoff, 6400},
      {"silenceCutoff", engine_->silenceCutoff, 7680},
      {"truncDelta", engine_->truncDelta, 2560},
      {"minMumble", engine_->minMumble, 0},
      {"silenceBuffer", engine_->silenceBuffer, 15},
      {"loopPhones", engine_->loopPhones, DmTranslator::kPhones},
      {"rankProb[1]", engine_->getRankProb(1), -77},
      {"rankProb[9]", engine_->getRankProb(9), engine_->getRankProb(0)},
      {"selfTrans", engine_->getSelfTrans(4), -77},
      {"fudge self", engine_->getSelfTrans(18), 0},
      {"fudge forward", engine_->getForwardTrans(18), 0},
      {"fesLowLimit", engine_->fesLowLimit, 10},
      {"fesLimit", engine_->fesLimit, 300},
      {"implicit", dm_test::DmFixture::kRanks, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;
  EXPECT_FLOAT_EQ(detailedMatch::matchNormalization(), 5.0f);
  bndy b = At(0);
  WriteRun(6, 20);
  ASSERT_EQ(engine_->getLabels(0, 400, 1, 1), 0);
  engine_->initMatch(&b, 0);
  for (int32_t s : dm::silenceMachine) EXPECT_EQ(s, -1279);
}

TEST_F(EngineTest, ParametersRead) {
  model_.parameters = {{"DM_Tail_Scale", "0.25"},  {"DM_Split_Scale", "0"},      {"DM_Row_Factor", "-1"},
                       {"DM_Match_Cutoff", "1e20"}, {"DM_Silence_Buffer", "7"}, {"DM_Fudge_Trans", "0.1"}};
  Build();
  EXPECT_EQ(engine_->tailScale, 64);
  EXPECT_EQ(engine_->splitScale, 0);
  EXPECT_EQ(engine_->rowFactor, dm::kNoProbability);
  EXPECT_EQ(engine_->matchCutoff, 5120);
  EXPECT_EQ(engine_->silenceWordCutoff, 5120);
  EXPECT_EQ(engine_->silenceBuffer, 7);
  EXPECT_EQ(engine_->getSelfTrans(18), -255);
  EXPECT_EQ(engine_->getForwardTrans(18), -11);
}

TEST_F(EngineTest, RankLimitWarning) {
  struct Case {
    int ranks;
    bool warned;
  } cases[] = {{255, false}, {256, true}};
  for (const Case& c : cases) {
    dm_test::DmModel model(c.ranks);
    RankData ranks;
    auto resolve = model.Open(&trans_, &ranks);
    ASSERT_NE(resolve, nullptr);
    fixtures::LogCapture log;
    dm engine(resolve.get(), &trans_, &ranks);
    EXPECT_EQ(log.Contains("KDZAE0082W"), c.warned) << c.ranks;
    EXPECT_EQ(log.Contains("DM_HOST::DM_HOST"), c.warned) << c.ranks;
    EXPECT_EQ(log.Contains("Exceeded rank limit of 255."), c.warned) << c.ranks;
    EXPECT_EQ(engine.numRankProbs, c.ranks);
  }
}

TEST_F(EngineTest, ProfileWindowOfMoreThanHundredFramesIsCut) {
  // Best end at frame 150; every end score from the first kept frame on is
  // at the best, the later ones far below.
  struct Case {
    int first;  // first frame within reach of the best end
    int firstEnd;
    int length;
  } cases[] = {{51, 51, 100}, {50, 52, 99}, {120, 120, 31}};
  Build();
  for (const Case& c : cases) {
    dmResStruct& r = detailedMatch::res[0];
    matchRecord& m = dm::match[0];
    r.status = dmResStruct::END;
    m.bestEndTime = 150;
    m.lastTime = 199;
    m.scale = -2048;
    m.bestEndScore = -3000;
    m.preSilenceFrame = 0;
    for (int f = 0; f < 200; ++f) m.endScores[f] = f >= c.first && f <= 150 ? -3000 - (150 - f) : -90000;
    engine_->saveResults(1, 1000);
    EXPECT_EQ(r.status, dmResStruct::END);
    EXPECT_EQ(r.bestEnd, 1150);
    EXPECT_EQ(r.firstEnd, 1000 + c.firstEnd) << c.first;
    EXPECT_EQ(r.profileLen, c.length) << c.first;
    EXPECT_EQ(r.profile[150 - c.firstEnd], 0);
    EXPECT_EQ(r.score, -952);
    EXPECT_EQ(r.wordEnd, 1150);
  }
}

TEST_F(EngineTest, IncompleteBatchContinuesWhenLabelsCome) {
  Build();
  WriteWord("a", 10);
  Queue({"a"});
  dmResultsStem* out = nullptr;
  EXPECT_EQ(Run(out, 0, 0), detailedMatch::kINCOMP);
  EXPECT_EQ(detailedMatch::dmState, 3);
  EXPECT_EQ(buffer_.queryAlarm(), 0 + 30 + 10);
  EXPECT_EQ(detailedMatch::res[0].status, dmResStruct::ACTIVE);
  WriteRun(8, 30);
  buffer_.stopUtterance();
  ASSERT_EQ(Run(out, 0, 0), 1);
  EXPECT_EQ(detailedMatch::fen_vec_len, 60);
  EXPECT_EQ(out[0].res->status, dmResStruct::END);
  EXPECT_GE(out[0].res->bestEnd, 3);
  EXPECT_LE(out[0].res->bestEnd, 59);
  EXPECT_EQ(Run(out, 0, 0), 0);
}

TEST_F(EngineTest, FullWindowOrBurstEndGivesEnd) {
  struct Case {
    int frames;
    bool close;
    int window;
  } cases[] = {{450, false, 400}, {30, true, 30}};
  Build();
  for (const Case& c : cases) {
    buffer_.startUtterance();
    WriteRun(6, c.frames);
    if (c.close) buffer_.stopUtterance();
    Queue({"a"});
    dmResultsStem* out = nullptr;
    ASSERT_EQ(Run(out), 1) << c.frames;
    EXPECT_EQ(detailedMatch::fen_vec_len, c.window);
    EXPECT_EQ(out[0].res->status, dmResStruct::END);
    EXPECT_EQ(dm::match[0].lastTime, c.window - 1);
    EXPECT_EQ(Run(out), 0);
  }
}

TEST_F(EngineTest, FallBelowCutoffEndsAtOnceInDictation) {
  // The word matches, then the labels turn against it.
  Build();
  engine_->relativeFactor = 1 << 28;
  int lastTime[2] = {};
  for (int dictation : {1, 0}) {
    buffer_.startUtterance();
    WriteWord("ab", 2);
    WriteRun(15, 60);
    buffer_.stopUtterance();
    Queue({"ab"});
    dmResultsStem* out = nullptr;
    ASSERT_EQ(Run(out, dictation), 1);
    EXPECT_EQ(out[0].res->status, dmResStruct::DONE) << dictation;
    lastTime[dictation] = dm::match[0].lastTime;
  }
  EXPECT_GT(lastTime[1], 12);
  EXPECT_EQ(lastTime[0], lastTime[1] + 16);
}

TEST_F(EngineTest, FarBelowTheBestFails) {
  Build();
  engine_->relativeFactor = 1000;
  engine_->matchCutoff = 1 << 28;
  WriteWord("a", 10);
  buffer_.stopUtterance();
  Queue({"a", "b"});
  dmResultsStem* out = nullptr;
  ASSERT_EQ(Run(out), 2);
  EXPECT_EQ(out[0].res->status, dmResStruct::END);
  EXPECT_EQ(out[1].res->status, dmResStruct::FAILED);
  EXPECT_EQ(dm::match[1].lastTime, 1);
}

TEST_F(EngineTest, SharedPrefixScoresAsAlone) {
  // The second word of each pair scores the same after its predecessor as
  // on its own; equal words copy every state.
  struct Case {
    std::string before, word;
    int shared;
  } cases[] = {{"ab", "ab", 6}, {"ab", "ac", 3}, {"a", "ab", 3}, {"ab", "bc", 0}};
  Build();
  // A first live state that moves in one record before the next looks
  // stops the sharing; keep every state live so that it lasts.
  engine_->rowFactor = 1 << 28;
  for (const Case& c : cases) {
    int score[2] = {};
    int bestEnd[2] = {};
    std::vector<int16_t> profile[2];
    for (int alone : {0, 1}) {
      // The batch stops half way, while both records share, and goes on.
      buffer_.startUtterance();
      WriteWord("ab", 3);
      if (alone)
        Queue({c.word});
      else
        Queue({c.before, c.word});
      dmResultsStem* out = nullptr;
      ASSERT_EQ(Run(out), detailedMatch::kINCOMP);
      if (!alone) {
        EXPECT_EQ(detailedMatch::res[1].sharedPrefix, c.shared) << c.word;
      }
      WriteWord("c", 4);
      buffer_.stopUtterance();
      ASSERT_EQ(Run(out), 2 - alone);
      const dmResStruct* r = out[1 - alone].res;
      score[alone] = r->score;
      bestEnd[alone] = r->bestEnd;
      profile[alone].assign(r->profile, r->profile + r->profileLen);
      ASSERT_EQ(Run(out), 0);
    }
    EXPECT_EQ(score[0], score[1]) << c.before << " " << c.word;
    EXPECT_EQ(bestEnd[0], bestEnd[1]) << c.before << " " << c.word;
    EXPECT_EQ(profile[0], profile[1]) << c.before << " " << c.word;
  }
}

TEST_F(EngineTest, EndNeverReachedFails) {
  Build();
  WriteWord("a", 2);
  buffer_.stopUtterance();
  Queue({"abc", "a"});
  dmResultsStem* out = nullptr;
  ASSERT_EQ(Run(out), 2);
  EXPECT_EQ(out[0].res->status, dmResStruct::END);
  EXPECT_EQ(out[1].res->status, dmResStruct::FAILED);
}

TEST_F(EngineTest, BetterMatchScoresHigher) {
  Build();
  WriteWord("ab", 4);
  buffer_.stopUtterance();
  Queue({"ab", "ac", "cb"});
  dmResultsStem* out = nullptr;
  ASSERT_EQ(Run(out), 3);
  // Sorted: ab, ac, cb.
  EXPECT_GT(out[0].res->score, out[1].res->score);
  EXPECT_GT(out[0].res->score, out[2].res->score);
  EXPECT_NEAR(out[0].res->bestEnd, 23, 2);
}

TEST_F(EngineTest, RanksPastTheListTakeTheFloor) {
  // With a list of two positions, labels ranked third and later score like
  // absent ones, and labels that name no alloarc are passed over.
  Build();
  engine_->numRankProbs = 2;
  engine_->relativeFactor = 1 << 28;
  engine_->matchCutoff = 1 << 28;
  const std::vector<int16_t> rows[] = {{0, 1, 6, 7, 8}, {0, 1, 2, 999, -5}, {6, 7, 8, 0, 1}};
  int score[3] = {};
  for (int c = 0; c < 3; ++c) {
    buffer_.startUtterance();
    std::vector<int16_t> labels;
    for (int f = 0; f < 12; ++f) labels.insert(labels.end(), rows[c].begin(), rows[c].end());
    std::vector<uint32_t> energies(12, 100);
    ASSERT_EQ(buffer_.writeLabels(labels.data(), 12, 0, energies.data()), 12);
    buffer_.stopUtterance();
    Queue({"a"});
    dmResultsStem* out = nullptr;
    ASSERT_EQ(Run(out), 1);
    EXPECT_EQ(out[0].res->status, dmResStruct::END) << c;
    score[c] = out[0].res->score;
    ASSERT_EQ(Run(out), 0);
  }
  EXPECT_EQ(score[0], score[1]);
  EXPECT_GT(score[2], score[0]);
}

}  // namespace dm_engine_test

namespace dm_engine_test {

TEST_F(EngineTest, RescaleLeavesTheWordEndWhereSpeechEnds) {
  // Good frames gain (a large tail score) and the frames after the word
  // fit no alloarc of it, so the pre-silence score peaks where "ab" ends;
  // a small rescale step shifts the scores several times on the way there.
  BuildWithTrailingSilence();
  struct Run {
    int32_t step;
    dmResStruct result;
  } runs[] = {{1 << 28, {}}, {3000, {}}};
  for (Run& run : runs) {
    engine_->rescaleStep = run.step;
    buffer_.startUtterance();
    WriteWord("ab", 4);
    WriteRun(15, 30);
    buffer_.stopUtterance();
    forms_.Add(1, DmTranslator::Arcs("abX"));
    const int ids[] = {1};
    ASSERT_EQ(engine_->submitArray(1, ids, &forms_), 0);
    dmResultsStem* out = nullptr;
    bndy b = At(0);
    ASSERT_EQ(engine_->getResults(&b, out, 1), 1) << run.step;
    run.result = *out[0].res;
    EXPECT_EQ(engine_->getResults(&b, out, 1), 0);
  }
  EXPECT_LT(dm::logScale, -engine_->initialScale - 3000);
  EXPECT_EQ(runs[0].result.wordEnd, 24);
  EXPECT_EQ(runs[1].result.wordEnd, runs[0].result.wordEnd);
  EXPECT_EQ(runs[1].result.bestEnd, runs[0].result.bestEnd);
  EXPECT_EQ(runs[1].result.score, runs[0].result.score);
}

}  // namespace dm_engine_test

namespace dm_engine_test {

TEST_F(EngineTest, SharedPrefixStopsAtTheFudgeArc) {
  // "abc" takes the fudge arc on its last alloarc, which "abcd" shares as a
  // plain one: "abcd" scores the same with "abc" in its batch as alone.
  model_.parameters = {{"DM_Fudge_Trans", "0.1"}};
  Build();
  // No state leaves the row beam, so the prefix stays shared all along.
  engine_->rowFactor = 1 << 28;
  int32_t alone = 0;
  for (bool together : {false, true}) {
    buffer_.startUtterance();
    WriteWord("abcd", 3);
    WriteRun(15, 20);
    buffer_.stopUtterance();
    Queue(together ? std::vector<std::string>{"abc", "abcd"} : std::vector<std::string>{"abcd"});
    dmResultsStem* out = nullptr;
    const int n = Run(out, 1);
    ASSERT_EQ(n, together ? 2 : 1);
    const dmResStruct& r = *out[n - 1].res;
    EXPECT_EQ(r.alloarcs[-1], 12);
    if (together) {
      EXPECT_EQ(out[0].res->alloarcs[-1], 9);
      EXPECT_EQ(r.score, alone);
    } else {
      alone = r.score;
    }
    EXPECT_EQ(Run(out, 1), 0);
  }
}

TEST_F(EngineTest, WordEndStaysWhereSpeechEndsWhateverTheTrailingSilence) {
  // "ab" takes 24 frames, then its trailing silence fits the labels for a
  // while: the best end follows the silence out, the word proper ends with
  // the speech. Two records with the same arcs share their prefix and must
  // still find their own word end.
  BuildWithTrailingSilence();
  for (int per : {1, 3, 8}) {
    SCOPED_TRACE(per);
    buffer_.startUtterance();
    WriteWord("ab", 4);
    WriteWord("X", per);
    WriteRun(15, 20);
    buffer_.stopUtterance();
    forms_.Add(1, DmTranslator::Arcs("abX"));
    forms_.Add(2, DmTranslator::Arcs("abX"));
    const int ids[] = {1, 2};
    ASSERT_EQ(engine_->submitArray(2, ids, &forms_), 0);
    dmResultsStem* out = nullptr;
    bndy b = At(0);
    ASSERT_EQ(engine_->getResults(&b, out, 1), 2);
    for (int r = 0; r < 2; ++r) {
      EXPECT_EQ(out[r].res->wordEnd, 24) << r;
      EXPECT_EQ(out[r].res->bestEnd, 24 + 3 * per) << r;
    }
    EXPECT_EQ(engine_->getResults(&b, out, 1), 0);
  }
}

}  // namespace dm_engine_test
