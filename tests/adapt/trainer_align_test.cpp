#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "acoustic_fixture/rng.h"
#include "adapt/trainer.h"
#include "adapt_test_util.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "foundation/sysvars.h"
#include "trainer_fixture.h"

namespace trainer_align_test {
namespace {

using trainer_fixture::BaseformId;
using trainer_fixture::Chain;
using trainer_fixture::kA;
using trainer_fixture::kBad;
using trainer_fixture::kCab;
using trainer_fixture::kDab;
using trainer_fixture::kDim;
using trainer_fixture::kRanks;
using trainer_fixture::kSilence;
using trainer_fixture::Line;
using trainer_fixture::TrainerSession;

// A word of a scripted phrase and its last frame.
struct Word {
  trainer_fixture::ToyWord word;
  int end;
  uint32_t flags = 0;
};

class TrainerAlignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.ok());
    ASSERT_EQ(session_.MakeOnlineTrainer(), 0);
    levels_.Set(Logfile::ENG, 1);
    levels_.Set(Logfile::TRN, 1);
    trainer().newUtterance();
  }
  adapt::Trainer& trainer() { return session_.trainer(); }
  bool Traced(const std::string& text) const { return fixtures::Traced(cap_, text); }
  // A new utterance with nothing carried over.
  void Restart() {
    trainer().resetMllr();
    trainer().frameOffset = 0;
    trainer().newUtterance();
    session_.buffer().startUtterance();
    rows_.clear();
    chain_ = Chain();
  }

  // Frames 0 .. n - 1 of an utterance: random ranked labels into the label
  // buffer, random vectors into the ring.
  void Frames(int n, uint64_t seed) {
    acoustic_fixture::Rng rng(seed);
    const int labels = session_.translator().GetNumAlloarcs();
    for (int f = 0; f < n; ++f) {
      std::vector<int16_t> order(static_cast<std::size_t>(labels));
      for (int k = 0; k < labels; ++k) order[static_cast<std::size_t>(k)] = static_cast<int16_t>(k);
      for (int k = labels - 1; k > 0; --k)
        std::swap(order[static_cast<std::size_t>(k)],
                  order[static_cast<std::size_t>(rng.Below(k + 1))]);
      order.resize(kRanks, order.back());
      rows_.insert(rows_.end(), order.begin(), order.end());
      ASSERT_TRUE(session_.WriteRows(order));
      std::vector<float> x =
          adapt_test_util::RandomFloats(kDim, seed * 1000 + static_cast<uint64_t>(f));
      // As the front end feeds each mode.
      if (trainer().mode == ::Trainer::kFullSetUp)
        trainer().saveFeatureVector(x.data(), nullptr);
      else
        trainer().applyMllr(x.data());
    }
  }
  // The words, the first starting at frame 0, handed over as one firm path.
  void Save(const std::vector<Word>& words) {
    for (const Word& w : words) chain_.Add(BaseformId(w.word), w.end, w.flags);
    trainer().save(chain_.last());
  }
  // A phrase set directly: word k spans its frames with the arcs ids[k],
  // transitions as the detailed match gives them.
  struct Direct {
    std::vector<int16_t> ids;
    int start, end;
    uint32_t flags = 0;
  };
  void SetPhrase(const std::vector<Direct>& words) {
    adapt::Trainer& t = trainer();
    for (const Direct& w : words) {
      adapt::WordRecord r{};
      r.baseform = 100 + t.baseforms.size();
      r.startTime = w.start;
      r.endTime = w.end;
      r.flags = static_cast<int32_t>(w.flags);
      r.firstAlloarcIndex = t.alloarcs.size();
      r.lastAlloarcIndex = r.firstAlloarcIndex + static_cast<int>(w.ids.size()) - 1;
      for (int16_t id : w.ids) {
        const int16_t model = session_.translator().ArcofAlloarc(id);
        t.alloarcs.append({id, session_.dm().getSelfTrans(model),
                           session_.dm().getForwardTrans(model), t.baseforms.size()});
      }
      t.baseforms.append(r);
      if ((w.flags & adapt::Trainer::kSilenceWord) == 0) t.nonSilence = 1;
    }
    t.startBsfIndex = 0;
    t.endBsfIndex = t.baseforms.size() - 1;
  }
  // Frames whose labels rank the given arc first, then the others in a
  // random order; random vectors into the ring.
  void Planted(const std::vector<int16_t>& arcs, uint64_t seed) {
    acoustic_fixture::Rng rng(seed);
    const int labels = session_.translator().GetNumAlloarcs();
    for (int16_t first : arcs) {
      std::vector<int16_t> row{first};
      std::vector<int16_t> rest;
      for (int k = 0; k < labels; ++k)
        if (k != first) rest.push_back(static_cast<int16_t>(k));
      for (int k = static_cast<int>(rest.size()) - 1; k > 0; --k)
        std::swap(rest[static_cast<std::size_t>(k)],
                  rest[static_cast<std::size_t>(rng.Below(k + 1))]);
      row.insert(row.end(), rest.begin(), rest.end());
      row.resize(kRanks, row.back());
      ASSERT_TRUE(session_.WriteRows(row));
      std::vector<float> x = adapt_test_util::RandomFloats(kDim, rng.Next());
      trainer().applyMllr(x.data());
    }
  }
  // n frames kept as silence, as the front end passes a long pause on: a
  // gap in the label buffer's time, a ring slot without a record.
  void Silence(int n) {
    session_.buffer().writeSilence(n);
    for (int f = 0; f < n; ++f) trainer().skipSilence();
  }
  int Arcs() {
    const adapt::Trainer& t = session_.trainer();
    return t.baseforms[t.endBsfIndex].lastAlloarcIndex -
           t.baseforms[t.startBsfIndex].firstAlloarcIndex + 1;
  }
  // Unlabelled frames at the start of ring times from .. to: the lead-in.
  int LeadIn(int to, int from = 0) {
    int n = 0;
    for (int t = from; t <= to; ++t) {
      const adapt::FrameRecord* r = trainer().get_frameTiming(t);
      if (r == nullptr || r->label != -1) break;
      ++n;
    }
    return n;
  }
  // Labels the alignment gave ring times from .. to.
  std::vector<int> Labels(int from, int to) {
    std::vector<int> out;
    for (int t = from; t <= to; ++t) {
      const adapt::FrameRecord* r = trainer().get_frameTiming(t);
      out.push_back(r != nullptr ? r->label : -2);
    }
    return out;
  }

  // The best monotone path over the phrase's arcs for frames 0 .. T - 1,
  // from the start state on its first arc or after a lead-in held on the
  // first word's last arc (unlabelled, -1), by trying every path: its arc
  // ids, and whether no other path scores the same.
  std::vector<int> BruteForce(int T, bool* unique) {
    const adapt::Trainer& t = session_.trainer();
    const int Q = t.baseforms[t.startBsfIndex].firstAlloarcIndex;
    const int R = t.baseforms[t.endBsfIndex].lastAlloarcIndex;
    auto rank_prob = [&](int f, int a) {
      const int16_t id = t.alloarcs[a].alloarcId;
      int rank = kRanks + 1;
      for (int k = 0; k < kRanks; ++k)
        if (rows_[static_cast<std::size_t>(f * kRanks + k)] == id) {
          rank = k + 1;
          break;
        }
      return static_cast<int>(session_.dm().getRankProb(static_cast<int16_t>(rank)));
    };
    int best = INT_MIN, ties = 0;
    std::vector<int> path(static_cast<std::size_t>(T)), best_path;
    auto walk = [&](auto&& self, int f, int previous, int score) -> void {
      if (f == T) {
        if (score > best) {
          best = score;
          ties = 0;
          best_path = path;
        } else if (score == best) {
          ++ties;
        }
        return;
      }
      for (int a : {previous, previous + 1}) {
        if (a > R) continue;
        const int transition =
            a == previous ? t.alloarcs[a].selfTrans : t.alloarcs[previous].forwardTrans;
        path[static_cast<std::size_t>(f)] = t.alloarcs[a].alloarcId;
        self(self, f + 1, a, score + transition + rank_prob(f, a));
      }
    };
    const int L = t.baseforms[t.startBsfIndex].lastAlloarcIndex;
    auto lead = [&](auto&& self, int f, int score) -> void {
      if (f == T) return;  // a path all lead-in labels nothing
      path[static_cast<std::size_t>(f)] = -1;
      self(self, f + 1, score + t.alloarcs[L].selfTrans + rank_prob(f, L));
      path[static_cast<std::size_t>(f)] = t.alloarcs[Q].alloarcId;
      walk(walk, f + 1, Q, score + t.alloarcs[L].forwardTrans + rank_prob(f, Q));
    };
    walk(walk, 0, Q, 0);
    lead(lead, 0, 0);
    *unique = ties == 0;
    return best_path;
  }

  TrainerSession session_{{{"Parameters", "Trainer_Adaptation_Type", "fmaplr"}}};
  fixtures::TraceLevels levels_;
  fixtures::LogCapture cap_;
  Chain chain_;
  std::vector<int16_t> rows_;
};

TEST_F(TrainerAlignTest, AlignmentIsTheBestMonotonePath) {
  struct Case {
    std::vector<Direct> words;
    int frames;
  };
  const std::vector<Case> cases = {{{{{5, 9, 13}, 0, 5}}, 6},
                                   {{{{2, 7}, 0, 1}, {{11, 4}, 2, 4}}, 5}};
  int compared = 0;
  for (const Case& c : cases) {
    for (uint64_t seed = 1; seed <= 9; ++seed) {
      SCOPED_TRACE(testing::Message() << c.frames << " frames, seed " << seed);
      Restart();
      Frames(c.frames, seed);
      SetPhrase(c.words);
      bool unique = false;
      const std::vector<int> want = BruteForce(c.frames, &unique);
      if (!unique) continue;
      ++compared;
      cap_.clear();
      trainer().viterbi();
      EXPECT_EQ(Labels(0, c.frames - 1), want);
      EXPECT_FALSE(Traced("Got the wrong state point"));
    }
  }
  EXPECT_GE(compared, 8);
}

// The first word's time starts at the pause before it, but its arcs begin
// with speech: the pause is left unlabelled and each arc keeps its frames.
// Once the first arc took the pause, and a path from an unreached state
// skipped whole words, so that every word's speech was fed as the next's.
TEST_F(TrainerAlignTest, PauseBeforeTheFirstWordIsALeadInLeftUnlabelled) {
  // Word arcs 5, 9 and the pause arc 13 (the word's last), then a second word.
  Planted({13, 13, 13, 13, 13, 13, 5, 5, 9, 9, 13, 13, 7, 7, 11, 11, 13}, 21);
  SetPhrase({{{5, 9, 13}, 0, 11}, {{7, 11, 13}, 12, 16}});
  cap_.clear();
  trainer().viterbi();
  EXPECT_EQ(Labels(0, 16),
            (std::vector<int>{-1, -1, -1, -1, -1, -1, 5, 5, 9, 9, 13, 13, 7, 7, 11, 11, 13}));
  EXPECT_FALSE(Traced("Got the wrong state point"));
  EXPECT_FALSE(Traced("Got a null state point"));
}

// A pause long enough to be kept as silence has no labels and no features:
// before the first word (whose time starts with the utterance) it is the
// lead-in, between words a pause; the speech around it is aligned to its
// own arcs either way. Once such a pause read as no labels at all and the
// phrase was dropped.
TEST_F(TrainerAlignTest, PauseKeptAsSilenceIsPassedOverWhereverItFalls) {
  struct Case {
    int lead;           // silent frames before the first word
    int inner;          // silent frames between the words
    bool silence_word;  // the pause is a silence word of its own, with labelled ends
    int second_start;   // the second word's first frame within the pause, from its start
  };
  const std::vector<int16_t> first = {5, 5, 9, 9, 13, 13}, second = {7, 7, 11, 11, 13, 13},
                             edge = {20, 20};
  for (const Case c :
       {Case{0, 0, false, 0}, Case{60, 0, false, 0}, Case{200, 0, false, 0}, Case{0, 50, false, 50},
        Case{0, 50, false, 20}, Case{45, 50, false, 0}, Case{200, 120, true, 0}}) {
    SCOPED_TRACE(testing::Message() << "lead " << c.lead << ", inner " << c.inner << ", start "
                                    << c.second_start << (c.silence_word ? ", silence word" : ""));
    Restart();
    cap_.clear();
    std::vector<int> want;  // per frame: its arc, or -2 for no record
    auto speech = [&](const std::vector<int16_t>& arcs, uint64_t seed) {
      Planted(arcs, seed);
      want.insert(want.end(), arcs.begin(), arcs.end());
    };
    auto pause = [&](int n) {
      Silence(n);
      want.insert(want.end(), static_cast<std::size_t>(n), -2);
    };
    pause(c.lead);
    speech(first, 31);
    const int first_end = static_cast<int>(want.size()) - 1;
    if (c.silence_word) speech(edge, 32);
    const int pause_start = static_cast<int>(want.size());
    pause(c.inner);
    if (c.silence_word) speech(edge, 33);
    const int second_start = static_cast<int>(want.size());
    speech(second, 34);
    const int end = static_cast<int>(want.size()) - 1;
    if (c.silence_word) {
      SetPhrase({{{5, 9, 13}, 0, first_end},
                 {{20}, first_end + 1, second_start - 1, adapt::Trainer::kSilenceWord},
                 {{7, 11, 13}, second_start, end}});
    } else {
      const int split = c.inner > 0 ? pause_start + c.second_start : second_start;
      SetPhrase({{{5, 9, 13}, 0, split - 1}, {{7, 11, 13}, split, end}});
    }
    const int phrases = trainer().phrases;
    trainer().viterbi();
    EXPECT_EQ(Labels(0, end), want) << fixtures::Dump(cap_);
    EXPECT_EQ(trainer().alignedFrames,
              static_cast<int>(first.size() + second.size()) + (c.silence_word ? 4 : 0));
    EXPECT_EQ(trainer().skippedPhrases, 0);
    EXPECT_EQ(trainer().phrases, phrases + 1);
    EXPECT_FALSE(Traced("Phrase skipped"));
    EXPECT_FALSE(Traced("Got the wrong state point"));
    EXPECT_FALSE(Traced("Got a null state point"));
  }
}

// A phrase of words that cannot be aligned is counted and traced as
// skipped, with why; a phrase of silence words alone is no phrase.
TEST_F(TrainerAlignTest, PhraseThatCannotBeAlignedIsCountedAsSkippedWithWhy) {
  struct Case {
    const char* name;
    std::function<void()> scene;  // frames and the phrase
    const char* why;              // null: not counted
  };
  const Direct word{{5, 9, 13}, 0, 29};
  const std::vector<Case> cases = {
      {"labels not written", [&] { SetPhrase({word}); }, "its labels were not all written"},
      {"only a pause in its time",
       [&] {
         Silence(30);
         Planted({5, 5, 9, 9, 13, 13}, 41);
         SetPhrase({word});
       },
       "no labelled frame in its words"},
      {"released labels",
       [&] {
         Planted(std::vector<int16_t>(30, 5), 42);
         session_.buffer().freeLabels(10);
         SetPhrase({word});
       },
       "its labels were released"},
      {"a silence label",
       [&] {
         std::vector<int16_t> row(kRanks, 3);
         row[0] = -1;
         for (int f = 0; f < 30; ++f) ASSERT_TRUE(session_.WriteRows(row));
         SetPhrase({word});
       },
       "a silence label among its frames"},
      {"no arcs",
       [&] {
         Planted(std::vector<int16_t>(30, 5), 43);
         SetPhrase({{{}, 0, 29}});
       },
       "no allophone arcs"},
      {"only silence words",
       [&] {
         Planted(std::vector<int16_t>(30, 20), 44);
         SetPhrase({{{20}, 0, 29, adapt::Trainer::kSilenceWord}});
       },
       nullptr},
  };
  int skipped = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    c.scene();
    cap_.clear();
    trainer().viterbi();
    if (c.why == nullptr) {
      EXPECT_FALSE(Traced("Phrase skipped"));
    } else {
      ++skipped;
      ASSERT_NE(trainer().lastSkipped, nullptr);
      EXPECT_STREQ(trainer().lastSkipped, c.why);
      EXPECT_TRUE(
          Traced(Line("Trainer::viterbi", std::string("Phrase skipped (") + c.why + "), skipped " +
                                              std::to_string(skipped) + ".")))
          << fixtures::Dump(cap_);
    }
    EXPECT_EQ(trainer().skippedPhrases, skipped);
    EXPECT_EQ(trainer().alignedFrames, 0);
    EXPECT_EQ(trainer().baseforms.size(), 0);  // the phrase is gone
  }
}

TEST_F(TrainerAlignTest, AtMostTwelveArcsStartActive) {
  struct Case {
    int arcs;
    int active;
  };
  levels_.Set(Logfile::TRN, 3);
  for (const Case c : {Case{12, 12}, Case{13, 12}, Case{4, 4}}) {
    SCOPED_TRACE(c.arcs);
    Restart();
    std::vector<int16_t> ids;
    for (int k = 0; k < c.arcs; ++k) ids.push_back(static_cast<int16_t>(k));
    Frames(2 * c.arcs, 7);
    SetPhrase({{ids, 0, 2 * c.arcs - 1}});
    ASSERT_EQ(Arcs(), c.arcs);
    cap_.clear();
    trainer().viterbi();
    EXPECT_TRUE(Traced("Column 1 frameTime 0: numStates=" + std::to_string(c.active) + ", "))
        << fixtures::Dump(cap_);
    EXPECT_TRUE(Traced("State  alloarcId, alloarcIndex, prob, rankProb, pre_StateIndex, onPath"));
  }
}

TEST_F(TrainerAlignTest, LongWordIsReadInPiecesOfAtMost399Frames) {
  levels_.Set(Logfile::TRN, 2);
  Frames(500, 5);
  Save({{kCab, 499}});
  cap_.clear();
  trainer().viterbi();
  const std::string bsf = std::to_string(BaseformId(kCab));
  EXPECT_TRUE(Traced(
      Line("Trainer::viterbi", "Need more than MAX_FRAMES labels for baseform " + bsf + ".")));
  EXPECT_TRUE(Traced(
      Line("Trainer::viterbi", "readLabels rc 0, got 399 labels for baseform " + bsf + ".")));
  EXPECT_TRUE(Traced(
      Line("Trainer::viterbi", "readLabels rc 0, got 101 labels for baseform " + bsf + ".")));
  // Every frame after the lead-in (a few random frames at most) is aligned.
  const int aligned = trainer().alignedFrames;
  EXPECT_GE(aligned, 497);
  EXPECT_LE(aligned, 500);
  EXPECT_TRUE(Traced(Line("Trainer::newPhrase",
                          "Transform updated, count=" + std::to_string(aligned) + ".000000.")));
}

TEST_F(TrainerAlignTest, WordStartingAtThePreviousEndStopsTheAlignment) {
  struct Case {
    int start;  // of the second word, which the first ends at 9
    bool gap;
  };
  for (const Case c : {Case{9, true}, Case{7, false}}) {
    SCOPED_TRACE(c.start);
    Restart();
    cap_.clear();
    Frames(20, 9);
    Save({{kCab, 9}, {kBad, 19}});
    trainer().baseforms[1].startTime = c.start;
    trainer().viterbi();
    const std::string line =
        Line("Trainer::viterbi", "Got a frame gap in front of " + std::to_string(BaseformId(kBad)) +
                                     ", startLabelTime 9, endLabelTime 9.");
    EXPECT_EQ(Traced(line), c.gap) << fixtures::Dump(cap_);
    const std::vector<int> labels = Labels(0, 19);
    EXPECT_EQ(trainer().alignedFrames, (c.gap ? 10 : 20) - LeadIn(19));
    for (int f = 10; f < 20; ++f) EXPECT_EQ(labels[static_cast<std::size_t>(f)] == -1, c.gap) << f;
  }
}

TEST_F(TrainerAlignTest, ShortPhraseKeepsItsFramesForTheNextUtterance) {
  Frames(20, 11);
  Save({{kCab, 9}, {kBad, 19}});
  trainer().viterbi();
  adapt::Trainer& t = trainer();
  EXPECT_TRUE(Traced(
      Line("Trainer::newPhrase", "Transform update skipped lack of data, count=20.000000.")));
  EXPECT_TRUE(
      Traced(Line("Trainer::newPhrase", "frame buffer offset for next turn, count=20.000000.")));
  EXPECT_EQ(t.frameOffset, 20);
  EXPECT_EQ(t.transformActive, 0);
  const std::vector<int> first = Labels(0, 19);
  const int lead = LeadIn(19);

  // The next utterance's frames follow in the ring, its labels from 0.
  t.newUtterance();
  session_.buffer().startUtterance();
  chain_ = Chain();
  rows_.clear();
  Frames(60, 12);
  EXPECT_EQ(t.writingTime, 80);
  EXPECT_EQ(Labels(0, 19), first);
  Save({{kDab, 29}, {kCab, 59}});
  cap_.clear();
  t.viterbi();
  // 80 frames aligned since the reset: both utterances' frames are fed.
  EXPECT_EQ(t.frameOffset, 0);
  const int fed = static_cast<int>(t.mllrFrameNum);
  EXPECT_GE(fed, 80 - lead - 3);
  EXPECT_LE(fed, 80 - lead);
  EXPECT_EQ(t.mllrFrameNum, fed);
  EXPECT_FLOAT_EQ(t.totalFrames, static_cast<float>(fed));
  EXPECT_TRUE(Traced("Fmaplr adapt."));
  EXPECT_TRUE(Traced(
      Line("Trainer::newPhrase", "Transform updated, count=" + std::to_string(fed) + ".000000.")));
  EXPECT_EQ(t.transformActive, 1);
  EXPECT_EQ(t.stochSwitched, 1);
  EXPECT_EQ(t.releaseTime, 79);  // used up
  EXPECT_EQ(t.phrases, 2);
}

TEST_F(TrainerAlignTest, SilenceIsFedOnlyWhileSpeechDominates) {
  std::vector<int16_t> arcs;
  for (int16_t id : {1, 2, 3, 4, 5}) arcs.insert(arcs.end(), 10, id);
  for (int16_t id : {20, 21}) arcs.insert(arcs.end(), 25, id);
  Planted(arcs, 13);
  SetPhrase({{{1, 2, 3, 4, 5}, 0, 49}, {{20, 21}, 50, 99, adapt::Trainer::kSilenceWord}});
  adapt::Trainer& t = trainer();
  t.totalFrames = 1000.0f;  // as if much had been fed before
  levels_.Set(Logfile::TRN, 3);
  t.viterbi();
  // The frames went to their own word's arcs.
  EXPECT_EQ(t.alignedFrames, 100);
  EXPECT_EQ(t.mllrFrameNum, 50);
  EXPECT_FLOAT_EQ(t.speechFrames, 50.0f);
  EXPECT_TRUE(Traced("Skipping because we have too much silence already: frame = 99"));
  EXPECT_TRUE(Traced("Skipping because we have too much silence already: frame = 50"));
  EXPECT_FALSE(Traced("Skipping because we have too much silence already: frame = 49"));
}

TEST_F(TrainerAlignTest, PhrasesThatAreNotAligned) {
  adapt::Trainer& t = trainer();
  // Labels the buffer does not hold.
  Save({{kCab, 9}});
  t.viterbi();
  EXPECT_TRUE(Traced(Line("Trainer::viterbi", "Can't get enough labels for baseform " +
                                                  std::to_string(BaseformId(kCab)) + ".")));
  EXPECT_EQ(t.baseforms.size(), 0);
  EXPECT_EQ(t.phrases, 0);

  // A silence frame inside the phrase.
  t.newUtterance();
  session_.buffer().startUtterance();
  chain_ = Chain();
  std::vector<int16_t> row(kRanks, 3);
  row[0] = -1;
  for (int f = 0; f < 10; ++f) ASSERT_TRUE(session_.WriteRows(row));
  Save({{kCab, 9}});
  t.viterbi();
  EXPECT_TRUE(Traced(Line("Trainer::viterbi", "Got a silence frame here, something is wrong.")));

  // Only silence words.
  t.newUtterance();
  chain_ = Chain();
  Save({{kSilence, 5, adapt::Trainer::kSilenceWord}});
  t.viterbi();
  EXPECT_TRUE(
      Traced(Line("Trainer::viterbi",
                  "Got a silence phrase 0--0, probably because we broke up phrase before.")));
  EXPECT_EQ(t.phrases, 0);
}

TEST_F(TrainerAlignTest, EnrolmentCountsInsteadOfAnUpdate) {
  fixtures::TempDir trn;
  const std::string saved = sysvget(SPCH_TRN);
  sysvset(SPCH_TRN, trn.path().c_str());
  adapt::Trainer& t = session_.MakeTrainer();
  t.mode = ::Trainer::kFullSetUp;
  ASSERT_EQ(t.initialize("spk", "enr", -1, "/d", "n", "prot22", "0", kRanks, &session_.labeler()),
            0);
  t.newUtterance();
  Frames(100, 17);
  Save({{kCab, 49}, {kDab, 99}});
  EXPECT_EQ(t.get_frameTiming(0)->raw, nullptr);
  t.viterbi();
  EXPECT_EQ(t.countsChanged, 1);
  EXPECT_EQ(t.transformActive, 0);
  EXPECT_TRUE(Traced(Line("Trainer::newPhrase", "Transform updated, count=0.000000.")));
  EXPECT_EQ(t.releaseTime, 99);
  sysvset(SPCH_TRN, saved.c_str());
}

}  // namespace
}  // namespace trainer_align_test
