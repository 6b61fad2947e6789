/*
 * Checks dc_silence, the search step that looks for the end of the silence in which a path's
 * boundary lies. Most tests dictate the result of the silence match through ScriptedSilence, while
 * ToySilence runs a real detailed match over planted labels. Either way the match and the label
 * buffer are hung into the current session, dc_silence is called on a path made by Stack, and the
 * outcome is read from the return code, the boundary, the buffer's alarm or the log. detailedMatch
 * keeps static state, so both setups clear it when they end.
 */
#include "decoder/dc_silence.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/model_set.h"
#include "decoder/fake_decoder_env.h"
#include "fixtures/log_capture.h"
#include "fixtures/planted_labels.h"
#include "fixtures/temp_dir.h"
#include "fixtures/toy_acoustic_data.h"
#include "fixtures/trace_levels.h"
#include "foundation/message_ids.h"
#include "frontend/label_buffer.h"
#include "match/detailed_match.h"
#include "match/dm.h"
#include "server/search_records.h"
#include "server/session.h"

namespace dc_silence_test {

constexpr int kRanks = 4;

// A detailed match whose silence result is set by the test; the label
// window before it is the real one.
class ScriptedSilence : public detailedMatch {
 public:
  ScriptedSilence() : detailedMatch(nullptr, nullptr) {}
  int16_t getRankProb(int16_t) override { return 0; }
  int16_t getSelfTrans(int16_t) override { return 0; }
  int16_t getForwardTrans(int16_t) override { return 0; }
  int runMatch(bndy*, int) override { return 0; }
  int runMumbleMatch(bndy*) override { return 0; }
  int continueMatch(bndy*) override { return 0; }
  int runSilenceMatch(bndy*) override {
    // Counted before the early return, so a test can tell a match that failed from one that was
    // never started.
    ++calls;
    if (code != 0) return code;
    dmResStruct& r = res[0];
    r.status = status;
    r.score = score;
    r.firstEnd = lb;
    r.bestEnd = mlb;
    r.wordEnd = mlb;
    r.profileLen = static_cast<int16_t>(profile.size());
    // Points into the vector, so profile must not be resized between this call and the use of the
    // result.
    r.profile = profile.data();
    fen_vec_len = static_cast<int16_t>(full_window ? kMaxWindow : 50);
    labelStatus = eou ? 1 : 0;
    return kOK;
  }

  int code = 0;
  int status = dmResStruct::SILENCE;
  // Traced as -2.00 by the tests below, so scores are in units of 1/256: -512 / 256 = -2.
  int score = -512;
  int lb = 0;
  int mlb = 0;
  std::vector<int16_t> profile{0};
  bool full_window = false;
  bool eou = false;
  int calls = 0;
};

// A current session with a label buffer and the scripted match.
class ScriptedScope {
 public:
  explicit ScriptedScope(int frames, bool stopped = false) : current_(&session) {
    EXPECT_EQ(buffer.initBuffer(8, 100, kRanks), 0);
    buffer.startUtterance();
    session.setlabelBuf(&buffer);
    session.setDM(&dm);
    std::vector<int16_t> rows(static_cast<std::size_t>(frames) * kRanks, 1);
    std::vector<uint32_t> energies(static_cast<std::size_t>(frames), 100);
    if (frames > 0) {
      EXPECT_EQ(buffer.writeLabels(rows.data(), frames, 0, energies.data()), frames);
    }
    if (stopped) buffer.stopUtterance();
  }
  // Detaches the match and the buffer before the members are destroyed, and resets the statics,
  // which would otherwise carry a window length or an end mark into the next test.
  ~ScriptedScope() {
    session.setDM(nullptr);
    session.setlabelBuf(nullptr);
    detailedMatch::labels = nullptr;
    detailedMatch::fen_vec_len = 0;
    detailedMatch::labelStatus = 0;
  }
  ScriptedScope(const ScriptedScope&) = delete;
  ScriptedScope& operator=(const ScriptedScope&) = delete;

  decoder_fakes::FakeDecoderEnv env;
  Session session;
  labelBuffer buffer;
  ScriptedSilence dm;

 private:
  // Declared last because it needs session built first, and so that it is destroyed before
  // session.
  CurrentSession current_;
};

// A boundary covers the frames lb to lb + count - 1: lb 10 and count 3 give 10, 11 and 12, with
// scores 0, -1 and -2. count must fit the score array.
bndy Boundary(int lb, int mlb, int count) {
  bndy b{};
  b.silence = 1;
  b.count = static_cast<int16_t>(count);
  b.lb = lb;
  b.mlb = mlb;
  for (int i = 0; i < count; ++i) b.score[i] = static_cast<int16_t>(-i);
  return b;
}

struct Stack {
  stack s{};
  pathx px{};
  // px.stk points at the s of this same object, so a Stack has to stay where it was built; a copy
  // would still lead to the old s.
  explicit Stack(const bndy& b) {
    s.bndy = b;
    s.time = b.mlb;
    px.stk = &s;
    px.time = s.time;
  }
};

TEST(SilenceStep, StillInSilenceMovesBoundaryByDeltaPulse) {
  // While the silence goes on, distance is looked at first. More than 10 frames before the
  // result's first end, the pulse goes to that end minus 10, here 40 - 10 = 30, whatever the
  // window. At 10 or closer, a full window moves it past the likeliest end, 60 + 1 = 61. Otherwise
  // the boundary stays and the alarm is first end plus profile length plus 15: 40 + 30 + 15 = 85,
  // or 40 + 20 + 15 = 75.
  struct Case {
    const char* name;
    int lb;  // the stack's boundary, one frame
    int result_lb, result_mlb, result_len;
    bool full_window;
    int rc;
    int frame;  // the pulse
    int alarm;  // 0: none
  };
  const Case cases[] = {
      {"far behind: 10 before the range", 5, 40, 60, 30, false, kSilenceMoved, 30, 0},
      {"far behind even with a full window", 5, 40, 60, 30, true, kSilenceMoved, 30, 0},
      {"exactly 10 behind, full window: past the likeliest end", 30, 40, 60, 30, true, kSilenceMoved, 61, 0},
      {"close, full window", 35, 40, 60, 30, true, kSilenceMoved, 61, 0},
      {"close, window not full: wait with an alarm", 35, 40, 60, 30, false, kSilenceWait, 35, 85},
      {"exactly 10 behind, window not full", 30, 40, 45, 20, false, kSilenceWait, 30, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedScope scope(70);
    scope.dm.status = dmResStruct::SILENCE;
    scope.dm.lb = c.result_lb;
    scope.dm.mlb = c.result_mlb;
    // Just the length matters here; the scores of -3 must not reach the boundary, which ends as a
    // single frame with score 0.
    scope.dm.profile.assign(static_cast<std::size_t>(c.result_len), -3);
    scope.dm.full_window = c.full_window;
    Stack st(Boundary(c.lb, c.lb, 1));
    fixtures::TraceLevels levels;
    levels.Set(Logfile::SRCH, 1);
    fixtures::LogCapture cap;
    EXPECT_EQ(dc_silence(&st.px, 0), c.rc);
    EXPECT_EQ(scope.dm.calls, 1);
    const bndy& b = st.s.bndy;
    EXPECT_EQ(b.silence, 1);
    EXPECT_EQ(b.lb, c.frame);
    EXPECT_EQ(b.mlb, c.frame);
    EXPECT_EQ(b.count, 1);
    EXPECT_EQ(b.score[0], 0);
    EXPECT_EQ(scope.buffer.queryAlarm(), c.alarm);
    EXPECT_TRUE(fixtures::Traced(cap, " .. replaced by a delta pulse at " + std::to_string(c.frame)))
        << fixtures::Dump(cap);
  }
}

TEST(SilenceStep, SilenceEndedTakesTheResultsBoundary) {
  ScriptedScope scope(60);
  scope.dm.status = dmResStruct::DONE;
  scope.dm.lb = 20;
  scope.dm.mlb = 23;
  scope.dm.profile = {-40, -12, -5, 0, -7};
  // The old range 10 to 12 is replaced whole by 20 to 24, since 20 + 5 - 1 = 24. The likeliest
  // frame 23 is index 3 of the profile, where the score is 0.
  Stack st(Boundary(10, 11, 3));
  fixtures::TraceLevels levels;
  levels.Set(Logfile::SRCH, 1);
  fixtures::LogCapture cap;
  EXPECT_EQ(dc_silence(&st.px, 0), kSilenceMoved);
  const bndy& b = st.s.bndy;
  EXPECT_EQ(b.silence, 0);
  EXPECT_EQ(b.lb, 20);
  EXPECT_EQ(b.mlb, 23);
  ASSERT_EQ(b.count, 5);
  EXPECT_EQ(std::vector<int16_t>(b.score, b.score + 5), scope.dm.profile);
  EXPECT_TRUE(fixtures::Traced(cap, "Matched silence  -2.00 from 10 11 12 to 20 23 24 ")) << fixtures::Dump(cap);
}

TEST(SilenceStep, ResultsThatLeaveTheBoundary) {
  struct Case {
    const char* name;
    int status;
    int mlb;
    bool eou;
    int rc;
    const char* trace;
  };
  // kSilenceMoved does not promise a new position: in the first four cases just the silence flag
  // is cleared. A usable result must have its likeliest end past the old one at 11, so 11 and 9
  // are both refused. The traced range ends at 8 because the default profile has one score: 8 + 1
  // - 1.
  const Case cases[] = {
      {"rejected", dmResStruct::FAILED, 40, false, kSilenceMoved, "Result code 1 waiting for silence match at 10"},
      {"second end", dmResStruct::END, 40, false, kSilenceMoved, "Result code 4 waiting for silence match at 10"},
      {"ended, not past the likeliest boundary", dmResStruct::DONE, 11, false, kSilenceMoved,
       "Matched silence  -2.00 from 10 11 12 to 8 11 8 "},
      {"in silence, not past the likeliest boundary", dmResStruct::SILENCE, 9, false, kSilenceMoved,
       "Matched silence  -2.00 from 10 11 12 to 8 9 8 (in silence)"},
      {"in silence at the end of the labels", dmResStruct::SILENCE, 40, true, kSilenceEnd,
       "Matched silence  -2.00 from 10 11 12 to 8 40 8 (in silence) (eou)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedScope scope(60);
    scope.dm.status = c.status;
    scope.dm.lb = 8;
    scope.dm.mlb = c.mlb;
    scope.dm.eou = c.eou;
    const bndy before = Boundary(10, 11, 3);
    Stack st(before);
    fixtures::TraceLevels levels;
    levels.Set(Logfile::SRCH, 1);
    fixtures::LogCapture cap;
    EXPECT_EQ(dc_silence(&st.px, 0), c.rc);
    const bndy& b = st.s.bndy;
    EXPECT_EQ(b.silence, c.rc == kSilenceEnd ? 1 : 0);
    EXPECT_EQ(b.lb, before.lb);
    EXPECT_EQ(b.mlb, before.mlb);
    EXPECT_EQ(b.count, before.count);
    EXPECT_EQ(std::vector<int16_t>(b.score, b.score + 3), std::vector<int16_t>(before.score, before.score + 3));
    EXPECT_TRUE(fixtures::Traced(cap, c.trace)) << fixtures::Dump(cap);
  }
}

TEST(SilenceStep, EndedSilenceAtTheEndOfLabelsStillMoves) {
  ScriptedScope scope(60);
  scope.dm.status = dmResStruct::DONE;
  scope.dm.lb = 30;
  scope.dm.mlb = 31;
  scope.dm.profile = {0, -2};
  // The end of the labels matters while the silence goes on. A finished match still delivers its
  // new range, even if no further labels will come.
  scope.dm.eou = true;
  Stack st(Boundary(10, 11, 3));
  EXPECT_EQ(dc_silence(&st.px, 0), kSilenceMoved);
  EXPECT_EQ(st.s.bndy.lb, 30);
  EXPECT_EQ(st.s.bndy.mlb, 31);
  EXPECT_EQ(st.s.bndy.count, 2);
  EXPECT_EQ(st.s.bndy.silence, 0);
}

TEST(SilenceStep, LabelsMissingWaits) {
  // Fewer frames than the silence window needs, utterance going on: the
  // label buffer sets its alarm and the step waits.
  ScriptedScope scope(12);
  // Of the frames 0 to 11 just 10 and 11 lie at or after the boundary. The window is refused
  // before the match, so the match count stays 0.
  Stack st(Boundary(10, 10, 1));
  EXPECT_EQ(dc_silence(&st.px, 0), kSilenceWait);
  EXPECT_EQ(scope.dm.calls, 0);
  EXPECT_EQ(st.s.bndy.lb, 10);
}

TEST(SilenceStep, NoLabelsLeftEndsTheUtterance) {
  ScriptedScope scope(12, /*stopped=*/true);
  // The boundary at 20 lies past the 12 written frames. The utterance is stopped and no more can
  // come, so the step ends where the test above waits.
  Stack st(Boundary(20, 21, 2));
  fixtures::TraceLevels levels;
  levels.Set(Logfile::SRCH, 1);
  fixtures::LogCapture cap;
  EXPECT_EQ(dc_silence(&st.px, 0), kSilenceEnd);
  EXPECT_EQ(scope.dm.calls, 0);
  EXPECT_TRUE(fixtures::Traced(cap, "Hit end of utterance when matching silence from 20 21 21"))
      << fixtures::Dump(cap);
}

TEST(SilenceStep, MatchFailuresWarn) {
  // The plain 7 stands beside the named codes to show that an unlisted nonzero code is reported as
  // a failure too.
  for (int code : {detailedMatch::kERR, detailedMatch::kINCOMP, 7}) {
    SCOPED_TRACE(code);
    ScriptedScope scope(60);
    scope.dm.code = code;
    Stack st(Boundary(10, 11, 3));
    fixtures::LogCapture cap;
    EXPECT_EQ(dc_silence(&st.px, 0), kSilenceFailed);
    const auto msgs = fixtures::Messages(cap, KDZAE0406W);
    ASSERT_EQ(msgs.size(), 1u) << fixtures::Dump(cap);
    EXPECT_NE(msgs[0].find("dc_silence::dc_silence: Failed detailed match for silence at (10 11 12) with return code " +
                           std::to_string(code) + "."),
              std::string::npos)
        << msgs[0];
    EXPECT_EQ(st.s.bndy.lb, 10);
  }
}

TEST(SilenceStep, ReleasedLabelsFail) {
  ScriptedScope scope(60);
  // The labels at the boundary are released. Unlike frames not yet written they will not arrive
  // later, so the step fails with a warning instead of waiting.
  scope.buffer.freeLabels(30);
  Stack st(Boundary(10, 11, 3));
  fixtures::LogCapture cap;
  EXPECT_EQ(dc_silence(&st.px, 0), kSilenceFailed);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0406W), 1) << fixtures::Dump(cap);
}

// The real detailed match of the toy model over planted silence.
class ToySilence : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(acoustic_fixture::WriteModelSet(dir_.path(), options_));
    ASSERT_EQ(data_.Load(session_, acoustic_fixture::ModelSetPaths(dir_.path(), options_).aid), 0);
    ASSERT_EQ(buffer_.initBuffer(8, 100, options_.ranks_per_frame), 0);
    buffer_.startUtterance();
    session_.setlabelBuf(&buffer_);
    // createDM gets addresses of objects held by data_, so the data must be loaded before this and
    // outlive the engine.
    engine_.reset(createDM(&data_.resolver(), &data_.trans()));
    ASSERT_NE(engine_, nullptr);
    session_.setDM(engine_.get());
  }
  // Runs even when SetUp stopped at a failed assertion, hence the null check. The session lets go
  // of the engine before it is deleted, and the statics are reset because the next test's engine
  // shares them.
  void TearDown() override {
    session_.setDM(nullptr);
    if (engine_ != nullptr) engine_->resetMatch();
    detailedMatch::dmState = 0;
    detailedMatch::labels = nullptr;
    detailedMatch::fen_vec_len = 0;
    detailedMatch::labelStatus = 0;
    engine_.reset();
    session_.setlabelBuf(nullptr);
  }

  int16_t Phone(const char* name) { return static_cast<int16_t>(data_.trans().Phone(name)); }
  fixtures::PlantedLabels Planter() {
    return fixtures::PlantedLabels(
        data_.trans(), options_.ranks_per_frame,
        {Phone("d"), Phone("b"), Phone("e"), Phone("i"), Phone("o"), Phone("u"), Phone("#")});
  }
  void Write(const std::vector<int16_t>& rows) {
    const int n = static_cast<int>(rows.size()) / options_.ranks_per_frame;
    std::vector<uint32_t> energies(static_cast<std::size_t>(n), 100);
    ASSERT_EQ(buffer_.writeLabels(rows.data(), n, 0, energies.data()), n);
  }
  // What the match itself says from b, for comparison.
  dmResStruct Direct(bndy b) {
    dmResStruct* r = nullptr;
    EXPECT_EQ(engine_->getSilence(&b, r), 0);
    dmResStruct copy = *r;
    return copy;
  }

  decoder_fakes::FakeDecoderEnv env_;
  fixtures::TempDir dir_;
  acoustic_fixture::ModelSetOptions options_;
  Session session_;
  CurrentSession current_{&session_};
  fixtures::ToyAcousticData data_;
  labelBuffer buffer_;
  std::unique_ptr<detailedMatch> engine_;
};

TEST_F(ToySilence, SilenceBeforeSpeechEnds) {
  fixtures::PlantedLabels p = Planter();
  p.Silence(30);
  p.Phones({Phone("c"), Phone("a"), Phone("b")});
  p.Silence(40);
  Write(p.rows());
  buffer_.stopUtterance();
  Stack st(Boundary(0, 0, 1));
  // Taken before dc_silence overwrites the boundary from which both matches must start.
  const dmResStruct want = Direct(st.s.bndy);
  ASSERT_EQ(want.status, dmResStruct::DONE);
  EXPECT_EQ(dc_silence(&st.px, 0), kSilenceMoved);
  const bndy& b = st.s.bndy;
  EXPECT_EQ(b.silence, 0);
  EXPECT_EQ(b.lb, want.firstEnd);
  EXPECT_EQ(b.mlb, want.bestEnd);
  ASSERT_EQ(b.count, want.profileLen);
  EXPECT_EQ(std::vector<int16_t>(b.score, b.score + b.count),
            std::vector<int16_t>(want.profile, want.profile + want.profileLen));
  // The range reaches the planted speech at frame 30.
  EXPECT_GE(b.lb + b.count - 1, 28);
  EXPECT_LE(b.lb + b.count - 1, 31);
}

TEST_F(ToySilence, TrailingSilenceAtTheEndOfLabelsEndsTheUtterance) {
  fixtures::PlantedLabels p = Planter();
  p.Silence(6);
  p.Phones({Phone("c"), Phone("a"), Phone("b")});
  p.Silence(40);
  Write(p.rows());
  buffer_.stopUtterance();
  // No speech follows this frame's silence and the utterance is stopped, so the match is still in
  // silence when the labels end. The boundary and its flag are then left alone.
  Stack st(Boundary(24, 24, 1));
  EXPECT_EQ(dc_silence(&st.px, 0), kSilenceEnd);
  EXPECT_EQ(st.s.bndy.silence, 1);
  EXPECT_EQ(st.s.bndy.lb, 24);
}

TEST_F(ToySilence, OngoingSilenceWaitsWithAnAlarm) {
  struct Case {
    const char* name;
    int frames;
    int rc;
  };
  const Case cases[] = {
      {"window not full: wait for labels", 60, kSilenceWait},
      {"a longer window, still not full", 90, kSilenceWait},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one buffer, so each starts a fresh utterance and drops the alarm left by the
    // one before.
    buffer_.startUtterance();
    buffer_.clearAlarm();
    fixtures::PlantedLabels p = Planter();
    p.Silence(c.frames);
    Write(p.rows());
    Stack st(Boundary(2, 2, 1));
    const dmResStruct want = Direct(st.s.bndy);
    ASSERT_EQ(want.status, dmResStruct::SILENCE);
    // 12 is the boundary at 2 plus the 10 frames of tolerance; a later first end would make the
    // step jump forward instead of waiting.
    ASSERT_LE(want.firstEnd, 12);  // the match gives no reason to jump
    EXPECT_EQ(dc_silence(&st.px, 0), c.rc);
    const bndy& b = st.s.bndy;
    EXPECT_EQ(b.silence, 1);
    EXPECT_EQ(b.count, 1);
    EXPECT_EQ(b.score[0], 0);
    if (c.rc == kSilenceWait) {
      EXPECT_EQ(b.lb, 2);
      EXPECT_EQ(b.mlb, 2);
      EXPECT_EQ(buffer_.queryAlarm(), want.firstEnd + want.profileLen + 15);
    } else {
      EXPECT_EQ(b.lb, want.bestEnd + 1);
      EXPECT_EQ(b.mlb, want.bestEnd + 1);
      EXPECT_EQ(buffer_.queryAlarm(), 0);
    }
  }
}

}  // namespace dc_silence_test
