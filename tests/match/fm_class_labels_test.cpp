/*
 * Checks which frames FM_Class takes from the session's label buffer, and what it reports when it
 * cannot. Each test feeds a buffer with known labels, sets a start boundary and calls Run_Match
 * for a vocabulary match or Init_Bsfgen for add-word scoring. The outcome is read from the return
 * code, the buffer's alarm and the workspace behind FM_Class::Work(), which all objects share. The
 * session is installed globally, so the fixture must restore it and reset the workspace after each
 * test.
 */
#include <cstdio>
#include <string>

#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "fm_class_test_util.h"
#include "frontend/label_buffer.h"
#include "server/session.h"

namespace fm_labels_test {
namespace {

using fmtest::BaseFM;
using fmtest::FakeKnob;
using fmtest::FmTestTranslator;
using fmtest::ModelFiles;

constexpr int kRanks = 3;

// Labels of frame t, rank k: what the test wrote there.
int16_t LabelOf(int t, int k) { return static_cast<int16_t>((t * 31 + k * 7) & 0x7fff); }

// What the front end has written when the match asks.
struct Stream {
  int speech = 0;        // frames of a first burst from 0
  int silence = 0;       // then silence
  int more = 0;          // then a second burst
  bool stopped = false;  // the utterance ended
  int released = 0;      // frames before this were freed
};

// The count is the number of start scores, and Run_Match and Init_Bsfgen accept 1 to 100; lb is
// the first frame of the window and mlb the last frame a start may fall on.
bndy Boundary(int lb, int mlb, int count = 1) {
  bndy b{};
  b.count = static_cast<int16_t>(count);
  b.lb = lb;
  b.mlb = mlb;
  return b;
}

class FmLabelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resolve_ = files_.Open({{"Other", "x", "1"}});  // extendable 40 paced, 100 not
    fm_ = std::make_unique<BaseFM>(resolve_.get(), &translator_);
    session_.setKnob(&knob_);
    session_.setlabelBuf(&lb_);
    ASSERT_EQ(lb_.initBuffer(8, 100, kRanks), 0);
    lb_.startUtterance();
    previous_ = setSessionState(&session_);
  }
  void TearDown() override {
    // The workspace outlives the test and may still point at a boundary on the test's stack, so it
    // is reset here.
    fmtest::ResetWorkspace();
    setSessionState(previous_);
    session_.setlabelBuf(nullptr);
    session_.setKnob(nullptr);
  }

  void WriteSpeech(int n) {
    // Labels are numbered by absolute frame, so a second burst carries on after the silence and
    // WindowHolds can compare from any lb.
    const int t0 = lb_.numFrames();
    std::vector<int16_t> labels(static_cast<size_t>(n) * kRanks);
    std::vector<uint32_t> energies(n, 100);
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < kRanks; ++k)
        labels[static_cast<size_t>(i) * kRanks + k] = LabelOf(t0 + i, k);
    ASSERT_EQ(lb_.writeLabels(labels.data(), n, 0, energies.data()), n);
  }
  // The order matters: the utterance is stopped only after the last write, and frames are released
  // last, once they exist.
  void Feed(const Stream& s) {
    if (s.speech > 0) WriteSpeech(s.speech);
    lb_.writeSilence(s.silence);
    if (s.more > 0) WriteSpeech(s.more);
    if (s.stopped) lb_.stopUtterance();
    if (s.released > 0) lb_.freeLabels(s.released);
  }
  // Do the window's labels hold frames lb .. lb + frames - 1?
  static ::testing::AssertionResult WindowHolds(int lb, int frames) {
    const FM_Workspace& w = FM_Class::Work();
    if (w.numFrames != frames) return ::testing::AssertionFailure() << "frames " << w.numFrames;
    if (w.labels == nullptr) return ::testing::AssertionFailure() << "no labels";
    // Neighbouring frames differ by 31 and ranks by 7, at most 14 within a frame, so a window
    // shifted by a frame or a rank cannot match by chance.
    for (int i = 0; i < frames; ++i)
      for (int k = 0; k < kRanks; ++k)
        if (w.labels[i * kRanks + k] != LabelOf(lb + i, k))
          return ::testing::AssertionFailure() << "frame " << i << " rank " << k;
    return ::testing::AssertionSuccess();
  }

  ModelFiles files_;
  FmTestTranslator translator_{30};
  std::unique_ptr<Resolve> resolve_;
  std::unique_ptr<BaseFM> fm_;
  Session session_;
  FakeKnob knob_{0};
  labelBuffer lb_;
  Session* previous_ = nullptr;
  int vocabs_[1] = {0};
};

// Run_Match wants mlb - lb + 1 frames plus the extension, 40 paced or 100 unpaced, and at most
// 200. Paced from 0 to 100 gives 101 + 40 = 141; unpaced from 10 to 190 gives 281, cut to 200. A
// growing burst that is too short returns 2 and sets the alarm to the last frame wanted, lb +
// wanted - 1. An ended burst is taken as it is, provided it reaches mlb + 1: 50 frames serve mlb
// 48 but not 49.
TEST_F(FmLabelsTest, WindowFollowsTheBoundaryAndTheLabelBuffer) {
  const struct {
    const char* what;
    Stream stream;
    int lb, mlb, paced;
    int rc, frames, alarm;
  } cases[] = {
      {"capped at 200 frames", {300}, 10, 190, 0, 0, 200, 0},
      {"asks for 200, not 281", {150}, 0, 180, 0, 2, 0, 199},
      {"paced adds the min extendable", {300}, 0, 100, 1, 0, 141, 0},
      {"unpaced adds the max extendable", {300}, 0, 60, 0, 0, 161, 0},
      {"growing burst too short", {100}, 0, 60, 1, 2, 0, 100},
      {"ended burst reaches mlb + 1", {50, 0, 0, true}, 0, 48, 0, 0, 50, 0},
      {"ended burst stops at mlb", {50, 0, 0, true}, 0, 49, 0, 1, 0, 0},
      {"window starts in silence", {20, 10, 20}, 25, 25, 0, 1, 0, 0},
      {"window starts on the next burst", {20, 10, 200}, 30, 40, 1, 0, 51, 0},
      {"frames already freed", {100, 0, 0, false, 50}, 10, 10, 0, 6, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Restarting puts frame numbers back to 0; clearing the alarm and the workspace makes sure
    // that what is checked below comes from this case.
    lb_.startUtterance();
    lb_.clearAlarm();
    fmtest::ResetWorkspace();
    Feed(c.stream);
    bndy b = Boundary(c.lb, c.mlb);
    EXPECT_EQ(fm_->Run_Match(1, vocabs_, &b, c.paced), c.rc);
    // The start is recorded even when the fetch fails.
    EXPECT_EQ(FM_Class::Work().start, &b);
    EXPECT_EQ(lb_.queryAlarm(), c.alarm);
    if (c.rc == FM_Class::kFetched) {
      EXPECT_TRUE(WindowHolds(c.lb, c.frames));
      EXPECT_EQ(FM_Class::Work().paced_mode, c.paced);
    } else {
      EXPECT_EQ(FM_Class::Work().labels, nullptr);
    }
  }
}

// The vocabulary count is checked before anything else. Mode 2 would change applied_setting and
// ten growing frames would raise the alarm, so the untouched values show that neither step was
// reached.
TEST_F(FmLabelsTest, NoVocabularyIsRefusedFirst) {
  Feed({10});
  knob_.SetMode(2);
  bndy b = Boundary(0, 5);
  for (int count : {0, -1}) {
    EXPECT_EQ(fm_->Run_Match(count, vocabs_, &b, 0), FM_Class::kNoVocabulary);
    EXPECT_EQ(FM_Class::Work().start, nullptr);
    EXPECT_EQ(fm_->applied_setting, 0);
    EXPECT_EQ(lb_.queryAlarm(), 0);
  }
}

TEST_F(FmLabelsTest, StartScoreCountOutsideItsRangeReadsNothing) {
  // Ten frames of a growing burst: any read would set the alarm.
  Feed({10});
  // Counts 1 and 100 are the ends of the accepted range; they get as far as the labels and return
  // 2, because the burst is too short.
  const struct { int count, rc; } cases[] = {{0, 5}, {101, 5}, {-3, 5}, {1, 2}, {100, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    lb_.clearAlarm();
    bndy b = Boundary(0, 5, c.count);
    EXPECT_EQ(fm_->Run_Match(1, vocabs_, &b, 0), c.rc);
    EXPECT_EQ(FM_Class::Work().start, &b);
    // Checked before Init_Bsfgen, which may set the alarm itself.
    EXPECT_EQ(lb_.queryAlarm() != 0, c.rc == 2);
    bndy a = Boundary(0, 5, c.count);
    EXPECT_EQ(fm_->Init_Bsfgen(&a, 20), c.rc);
    EXPECT_EQ(FM_Class::Work().numFrames, 0);
  }
}

// Run_Match compares the session's setting with applied_setting and calls for new values only on a
// difference. A session without a knob counts as setting 0. With no "Parameters" cutoff in the
// files the middle value is -10, so -26, position 25, gives -7, halfway from -4.
TEST_F(FmLabelsTest, MatchRetunesWhenTheSessionSettingChanges) {
  ModelFiles files;
  auto resolve = files.Open({{"AccuracyParameters", "FM Static Path Cutoff", "-20"},
                             {"SpeedParameters", "FM Static Path Cutoff", "-4"}});
  BaseFM fm(resolve.get(), &translator_);
  Feed({300});
  bndy b = Boundary(0, 5);
  const struct {
    int mode;
    bool knob;
    int applied;
    double cutoff;
  } cases[] = {
      {2, true, 2, -20},
      {-26, true, -26, -7},
      {4, true, 4, -4},
      {4, false, 0, -10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    knob_.SetMode(c.mode);
    session_.setKnob(c.knob ? &knob_ : nullptr);
    EXPECT_EQ(fm.Run_Match(1, vocabs_, &b, 0), FM_Class::kFetched);
    EXPECT_EQ(fm.applied_setting, c.applied);
    EXPECT_DOUBLE_EQ(fm.Static_Path_Cutoff, c.cutoff);
  }
  // An unchanged setting leaves the current values alone.
  session_.setKnob(&knob_);
  knob_.SetMode(2);
  fm.twistKnob(2);
  // A value no record holds: retuning to setting 2 would put -20 back.
  fm.Static_Path_Cutoff = -1;
  EXPECT_EQ(fm.Run_Match(1, vocabs_, &b, 0), FM_Class::kFetched);
  EXPECT_DOUBLE_EQ(fm.Static_Path_Cutoff, -1);
  // The setting is taken before the boundary is checked.
  knob_.SetMode(4);
  // A count of 0 makes the match fail, yet the new setting must have been applied by then.
  bndy bad = Boundary(0, 5, 0);
  EXPECT_EQ(fm.Run_Match(1, vocabs_, &bad, 0), FM_Class::kBadBoundary);
  EXPECT_EQ(fm.applied_setting, 4);
}

TEST_F(FmLabelsTest, FetchIsTracedAtTheThirdLevel) {
  fixtures::TraceLevels levels;
  levels.Set(Logfile::FM, 3);
  fixtures::LogCapture cap;
  Feed({300});
  bndy b = Boundary(10, 190);
  ASSERT_EQ(fm_->Run_Match(1, vocabs_, &b, 0), FM_Class::kFetched);
  // Positions of the label array, all ranks of a frame together.
  char want[128];
  // The trace treats the window as one flat array and prints positions 0, 1, n - 2 and n - 1 for n
  // frames, not the last frame's labels. With n = 200 and three ranks, position 198 is rank 0 of
  // frame 10 + 66 = 76.
  std::snprintf(want, sizeof want, "fm got 200 labels at 10: %x %x .. %x %x (more)", LabelOf(10, 0),
                LabelOf(10, 1), LabelOf(10 + 198 / kRanks, 198 % kRanks),
                LabelOf(10 + 199 / kRanks, 199 % kRanks));
  EXPECT_TRUE(fixtures::Traced(cap, want)) << want << "\n" << fixtures::Dump(cap);

  lb_.startUtterance();
  // The ended burst has 40 of the 121 frames wanted, so all 40 are taken and the line closes with
  // "nomore" instead of "more".
  Feed({40, 0, 0, true});
  bndy e = Boundary(0, 20);
  ASSERT_EQ(fm_->Run_Match(1, vocabs_, &e, 0), FM_Class::kFetched);
  std::snprintf(want, sizeof want, "fm got 40 labels at 0: %x %x .. %x %x (nomore)", LabelOf(0, 0),
                LabelOf(0, 1), LabelOf(38 / kRanks, 38 % kRanks),
                LabelOf(39 / kRanks, 39 % kRanks));
  EXPECT_TRUE(fixtures::Traced(cap, want)) << want << "\n" << fixtures::Dump(cap);
}

TEST_F(FmLabelsTest, FetchIsQuietBelowTheThirdLevel) {
  fixtures::TraceLevels levels;
  levels.Set(Logfile::FM, 2);
  fixtures::LogCapture cap;
  Feed({300});
  bndy b = Boundary(10, 190);
  ASSERT_EQ(fm_->Run_Match(1, vocabs_, &b, 0), FM_Class::kFetched);
  EXPECT_FALSE(fixtures::Traced(cap, "fm got"));
}

// Init_Bsfgen adds no extension: it wants the frames asked for, at most 200. Unlike Run_Match it
// takes no shortened window, so an ended burst of 30 frames fails a request for 40. A growing one
// returns 2 with the alarm on the last frame wanted, 0 + 160 - 1 = 159.
TEST_F(FmLabelsTest, AddWordScoringReadsExactlyTheFramesAsked) {
  const struct {
    const char* what;
    Stream stream;
    int lb, frames;
    int rc, got, alarm;
  } cases[] = {
      {"capped at 200", {300}, 0, 250, 0, 200, 0},
      {"all asked", {300}, 5, 60, 0, 60, 0},
      {"growing burst too short", {150}, 0, 160, 2, 0, 159},
      {"ended burst too short", {30, 0, 0, true}, 0, 40, 1, 0, 0},
      {"ended burst long enough", {40, 0, 0, true}, 0, 40, 0, 40, 0},
      {"frames already freed", {100, 0, 0, false, 50}, 10, 20, 6, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lb_.startUtterance();
    lb_.clearAlarm();
    fmtest::ResetWorkspace();
    // An earlier case may have left the scoring open, and addword_active is expected to be 1 only
    // after a successful fetch.
    fm_->Close_Bsfgen();
    Feed(c.stream);
    bndy b = Boundary(c.lb, c.lb);
    EXPECT_EQ(fm_->Init_Bsfgen(&b, c.frames), c.rc);
    EXPECT_EQ(FM_Class::Work().start, &b);
    EXPECT_EQ(lb_.queryAlarm(), c.alarm);
    EXPECT_EQ(fm_->addword_active, c.rc == 0 ? 1 : 0);
    if (c.rc == FM_Class::kFetched) {
      EXPECT_TRUE(WindowHolds(c.lb, c.got));
    }
  }
}

// Only Run_Match takes up the session's setting; here mode 2 is waiting and applied_setting stays
// 0.
TEST_F(FmLabelsTest, AddWordScoringLeavesTheSettingAlone) {
  Feed({300});
  knob_.SetMode(2);
  bndy b = Boundary(0, 0);
  EXPECT_EQ(fm_->Init_Bsfgen(&b, 50), FM_Class::kFetched);
  EXPECT_EQ(fm_->applied_setting, 0);
}

TEST_F(FmLabelsTest, SessionWithoutLabelBufferHasNoSpeech) {
  session_.setlabelBuf(nullptr);
  bndy b = Boundary(0, 5);
  EXPECT_EQ(fm_->Run_Match(1, vocabs_, &b, 0), FM_Class::kNoSpeech);
  EXPECT_EQ(fm_->Init_Bsfgen(&b, 10), FM_Class::kNoSpeech);
}

// Get_Matched hands out pointers into the shared workspace, so a second object returns the same
// tables. The last boundary, in contrast, is reached through the object, and clear_mlb sets it
// back to kNoBoundary.
TEST_F(FmLabelsTest, ResultTablesAreSharedAndTheLastBoundaryClears) {
  int* cum = nullptr;
  FM_ScoreStruct* scores = nullptr;
  EXPECT_EQ(fm_->Get_Matched(&cum, &scores), 0);
  EXPECT_EQ(cum, FM_Class::Work().cum_match);
  EXPECT_EQ(scores, FM_Class::Work().FM_Scores);
  BaseFM other(resolve_.get(), &translator_);
  int* cum2 = nullptr;
  FM_ScoreStruct* scores2 = nullptr;
  other.Get_Matched(&cum2, &scores2);
  EXPECT_EQ(cum2, cum);
  EXPECT_EQ(scores2, scores);
  fm_->last_boundary = 70;
  fm_->clear_mlb();
  EXPECT_EQ(fm_->last_boundary, FM_Class::kNoBoundary);
}

}  // namespace
}  // namespace fm_labels_test
