/*
 * Drives DC_Dir, the entry point for decoder parameters and session control. Set and Query take a
 * parameter id and return 0 if they know it, 1 if not. Depending on the parameter, the value lands
 * in the global deco_parms or in the current session's DecoderSettings, and command timeouts also
 * go on to a grammar host if one is installed. SettingsScope supplies clean state and a current
 * session with settings; tests that need no settings use FakeDecoderEnv directly. The last two
 * tests stop decoding and close clients.
 */
#include "decoder/dc_direct.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/dc_clients.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_settings.h"
#include "decoder/fake_decoder_env.h"
#include "decoder/viterbi_host_link.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "server/session.h"
#include "vocab/dc_vocab_fixture.h"

namespace dc_direct_test {

// Records what reaches the grammar decoder's host.
class RecordingHost final : public ViterbiHostLink {
 public:
  // Installing returns the host in place before, and the destructor puts that one back, so nested
  // hosts must end in reverse order. calls is declared before previous_ and so exists by the time
  // this object can be reached as host.
  RecordingHost() : previous_(InstallViterbiHost(this)) {}
  ~RecordingHost() override { InstallViterbiHost(previous_); }
  RecordingHost(const RecordingHost&) = delete;
  RecordingHost& operator=(const RecordingHost&) = delete;
  void Set(int id, int value) override { calls.push_back({id, value}); }
  std::vector<std::pair<int, int>> calls;

 private:
  ViterbiHostLink* previous_;
};

// A current session carrying decoder settings, clean decoder state.
class SettingsScope {
 public:
  // current_ is declared last: the session is complete before it becomes current, and stops being
  // current before it is destroyed.
  SettingsScope() : current_(&session) { session.getProtData().RecoParms = &settings; }
  ~SettingsScope() { session.getProtData().RecoParms = nullptr; }
  SettingsScope(const SettingsScope&) = delete;
  SettingsScope& operator=(const SettingsScope&) = delete;

  decoder_fakes::FakeDecoderEnv env;
  Session session;
  DecoderSettings settings;

 private:
  CurrentSession current_;
};

void SetTimeouts(int unambig, int command, int text) {
  // Written straight to the fields, so a test can start from any values without Set moving the
  // others.
  deco_parms.unambig_timeout = unambig;
  deco_parms.command_timeout = command;
  deco_parms.text_timeout = text;
}

// The rule is unambig <= command <= text. The value just set wins and its neighbours give way:
// command 300 lifts text from 200 to 300, and text 5 pulls both others down to 5. A timeout that
// already fits is left alone.
TEST(DecoderParameters, TimeoutsStayOrdered) {
  struct Case {
    int id, value;
    int before[3];  // unambig, command, text
    int after[3];
  };
  const Case cases[] = {
      {kParmCommandTimeout, 10, {25, 25, 200}, {10, 10, 200}},
      {kParmCommandTimeout, 300, {25, 25, 200}, {25, 300, 300}},
      {kParmTextTimeout, 5, {10, 10, 200}, {5, 5, 5}},
      {kParmTextTimeout, 400, {25, 50, 200}, {25, 50, 400}},
      {kParmUnambigTimeout, 300, {25, 100, 200}, {300, 300, 300}},
      {kParmUnambigTimeout, 7, {25, 100, 200}, {7, 100, 200}},
  };
  for (const Case& c : cases) {
    SettingsScope s;
    SetTimeouts(c.before[0], c.before[1], c.before[2]);
    EXPECT_EQ(DC_Dir.Set(c.id, c.value), 0);
    EXPECT_EQ(deco_parms.unambig_timeout, c.after[0]) << c.id << " " << c.value;
    EXPECT_EQ(deco_parms.command_timeout, c.after[1]) << c.id << " " << c.value;
    EXPECT_EQ(deco_parms.text_timeout, c.after[2]) << c.id << " " << c.value;
    int value = -1;
    EXPECT_EQ(DC_Dir.Query(c.id, &value), 0);
    EXPECT_EQ(value, c.value);
  }
}

// Type 0 caps the value at 10 and stores it as the session's rejection_level. Type 1 caps it at
// 100, stores it in deco_parms and leaves the level at 5. Query reads whichever one the type uses,
// while RejectionThreshold() gives the level for both.
TEST(DecoderParameters, RejectionThresholdCapDependsOnType) {
  struct Case {
    int type, value, level, threshold;
  };
  const Case cases[] = {{0, 150, 10, 0}, {0, 7, 7, 0}, {1, 150, 5, 100}, {1, 60, 5, 60}};
  for (const Case& c : cases) {
    SettingsScope s;
    s.settings.rejection_type = c.type;
    s.settings.rejection_level = 5;
    EXPECT_EQ(DC_Dir.Set(kParmRejectionThreshold, c.value), 0);
    EXPECT_EQ(s.settings.rejection_level, c.level) << c.type << " " << c.value;
    EXPECT_EQ(deco_parms.rejection_threshold, c.threshold) << c.type << " " << c.value;
    int value = -1;
    EXPECT_EQ(DC_Dir.Query(kParmRejectionThreshold, &value), 0);
    EXPECT_EQ(value, c.type == 0 ? c.level : c.threshold);
    EXPECT_EQ(s.settings.RejectionThreshold(), c.level);
  }
}

TEST(DecoderParameters, SessionSettingsAreSetAndQueried) {
  struct Case {
    int id, value, stored;
    // Each row sets one of the two member pointers and leaves the other null, as the fields differ
    // in width; the check below picks the one that is set.
    int16_t DecoderSettings::*small;
    int32_t DecoderSettings::*large;
  };
  const Case cases[] = {
      {kParmScoreToReturn, 3, 3, &DecoderSettings::requested_score_type, nullptr},
      {kParmScoreToReturn, 70000, 4464, &DecoderSettings::requested_score_type, nullptr},
      {kParmFavourCompletePath, 1, 1, nullptr, &DecoderSettings::favour_complete_path},
      {kParmNoiseRejection, -40, -40, nullptr, &DecoderSettings::noise_rejection},
  };
  for (const Case& c : cases) {
    SettingsScope s;
    EXPECT_EQ(DC_Dir.Set(c.id, c.value), 0);
    EXPECT_EQ(c.small ? s.settings.*c.small : s.settings.*c.large, c.stored) << c.id;
    // Microphone on, not the request, puts a new score type to use.
    EXPECT_EQ(s.settings.score_type, 0);
    int value = 0;
    EXPECT_EQ(DC_Dir.Query(c.id, &value), 0);
    EXPECT_EQ(value, c.stored) << c.id;
  }
  SettingsScope s;
  // Tested apart from the table because this value is kept in deco_parms and not in the session's
  // settings.
  EXPECT_EQ(DC_Dir.Set(kParmRecoPhonetic, 2), 0);
  EXPECT_EQ(deco_parms.reco_phonetic, 2);
  int value = 0;
  EXPECT_EQ(DC_Dir.Query(kParmRecoPhonetic, &value), 0);
  EXPECT_EQ(value, 2);
}

TEST(DecoderParameters, UnknownIdChangesNothingAndIsTraced) {
  SettingsScope s;
  fixtures::TraceLevels levels;
  levels.Set(Logfile::ENG, 2);
  SetTimeouts(25, 25, 200);
  fixtures::LogCapture cap;
  EXPECT_EQ(DC_Dir.Set(12, 99), 1);
  EXPECT_TRUE(fixtures::Traced(cap, "Set decoder parameters")) << fixtures::Dump(cap);
  char line[80];
  // For an unknown id the trace shows the id, 12, and not the value 99 that came with it. The name
  // is padded to 23 places, so the expected line is built with the same format.
  std::snprintf(line, sizeof line, "    %-23s = %d", "*Invalid SPCH_SET flag*", 12);
  EXPECT_TRUE(fixtures::Traced(cap, line)) << fixtures::Dump(cap);
  EXPECT_EQ(deco_parms.command_timeout, 25);
  int value = 77;
  EXPECT_EQ(DC_Dir.Query(12, &value), 1);
  // A failed Query still writes its output: the 77 is replaced by 0, so a caller must look at the
  // return code to tell this from a real 0.
  EXPECT_EQ(value, 0);

  cap.clear();
  EXPECT_EQ(DC_Dir.Set(kParmRejectionThreshold, 150), 0);
  // The trace shows the value after the cap, 10, and not the requested 150.
  std::snprintf(line, sizeof line, "    %-23s = %d", "Rejection-Threshold", 10);
  EXPECT_TRUE(fixtures::Traced(cap, line)) << fixtures::Dump(cap);
}

TEST(DecoderParameters, CommandTimeoutsReachAnExistingViterbiHost) {
  SettingsScope s;
  SetTimeouts(25, 25, 200);
  // No host: nothing to tell, still set.
  EXPECT_EQ(DC_Dir.Set(kParmCommandTimeout, 30), 0);
  RecordingHost host;
  // The values are chosen so that no other timeout has to move: 20 is below the command timeout of
  // 30, and 40 lies between 20 and 200. Each call therefore yields one message at most.
  EXPECT_EQ(DC_Dir.Set(kParmUnambigTimeout, 20), 0);
  EXPECT_EQ(DC_Dir.Set(kParmCommandTimeout, 40), 0);
  EXPECT_EQ(DC_Dir.Set(kParmTextTimeout, 300), 0);
  EXPECT_EQ(DC_Dir.Set(kParmRejectionThreshold, 3), 0);
  // Text timeout and rejection threshold are set in the decoder but not passed on to the host.
  const std::vector<std::pair<int, int>> want = {{35, 20}, {36, 40}};
  EXPECT_EQ(host.calls, want);
}

TEST(DecoderParameters, WithoutDecoderSettingsSessionValuesReadZero) {
  decoder_fakes::FakeDecoderEnv env;
  Session session;
  CurrentSession current(&session);
  // Set returns 0 even though there is nowhere to keep the value, so success does not mean it was
  // stored; the Query below then reads 0.
  EXPECT_EQ(DC_Dir.Set(kParmRejectionThreshold, 4), 0);
  EXPECT_EQ(DC_Dir.Set(kParmNoiseRejection, 4), 0);
  int value = -1;
  EXPECT_EQ(DC_Dir.Query(kParmRejectionThreshold, &value), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(deco_parms.rejection_threshold, 0);
}

// Only a decoding state changes to stopping; idle and stopping stay as they are. The request id is
// handled apart from the state: a given id replaces the old one even when idle, and null keeps it.
TEST(DecoderControl, MicrophoneOffMovesDecodingToStopping) {
  struct Case {
    int state;
    const char* client;
    int after;
    const char* request;
  };
  const Case cases[] = {
      {kDecoderDecoding, "7~1~0", kDecoderStopping, "7~1~0"},
      {kDecoderDecoding, nullptr, kDecoderStopping, "5~1~0"},
      {kDecoderIdle, "7~1~0", kDecoderIdle, "7~1~0"},
      {kDecoderStopping, nullptr, kDecoderStopping, "5~1~0"},
  };
  for (const Case& c : cases) {
    decoder_fakes::FakeDecoderEnv env;
    deco_parms.state = c.state;
    std::snprintf(deco_parms.request_id, sizeof deco_parms.request_id, "5~1~0");
    EXPECT_EQ(DC_Dir.Stop_Decoding(c.client), 0);
    EXPECT_EQ(deco_parms.state, c.after);
    EXPECT_STREQ(deco_parms.request_id, c.request);
  }
}

TEST(DecoderControl, ClosingAClientDropsItsOwnVocabularies) {
  decoder_fakes::FakeDecoderEnv env;
  dc_vocab_fixture::TableScope table;
  // Clients is global, so it is emptied before and after to keep entries from leaking between
  // tests.
  Clients.Reset();
  ASSERT_EQ(Clients.Add(7, 0), 0);
  ASSERT_EQ(Clients.Add(8, 0), 0);
  auto* mine = table.Add("mine", 0, 7);
  // The 0x4000 flag is the one difference from "mine", and it lets this vocabulary outlive its
  // client.
  auto* session_made = table.Add("made", 0x4000, 7);
  auto* other = table.Add("other", 0, 8);
  ASSERT_TRUE(mine && session_made && other);

  EXPECT_EQ(DC_Dir.Close_Session(7), 0);
  EXPECT_EQ(Vocab_List.Find("mine", 7, 0), nullptr);
  EXPECT_EQ(Vocab_List.Find("made", 7, 0), session_made);
  EXPECT_EQ(Vocab_List.Find("other", 8, 0), other);
  // Flags gives -1 for a client that is not registered.
  EXPECT_EQ(Clients.Flags(7), -1);
  EXPECT_NE(Clients.Flags(8), -1);

  // Client 0 loses its entry only.
  ASSERT_EQ(Clients.Add(0, 0), 0);
  EXPECT_EQ(DC_Dir.Close_Session(0), 0);
  EXPECT_EQ(Vocab_List.Find("other", 8, 0), other);
  EXPECT_EQ(Clients.Flags(0), -1);

  // Without an argument the call is not tied to one client: client 8, the last one left, goes too.
  EXPECT_EQ(DC_Dir.Close_Session(), 0);
  EXPECT_EQ(Clients.Flags(8), -1);
  Clients.Reset();
}

}  // namespace dc_direct_test
