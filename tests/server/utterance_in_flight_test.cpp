#include "server/utterance_in_flight.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "server/clients.h"
#include "server/mailman.h"
#include "server/recording_end.h"
#include "server/server_records.h"
#include "server/session.h"
#include "standins/test_mic.h"
#include "wsi_test_util.h"

namespace {

constexpr int kInFlightKeepsCepstra = 8;
constexpr int kInFlightEnroller = 0x71;

bool InFlightFileThere(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

bool InFlightWriteFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::fputs("cepstra", f);
  return std::fclose(f) == 0;
}

// An enrollment session whose cepstra go to a directory of its own, and
// another session that a later request may have left current.
class InFlight : public ::testing::Test {
 protected:
  InFlight() {
    enrolling_.Define_Session(1, "en_US", "bob", "bob01", "dict", nullptr, "ph",
                              dir_.path().c_str(), nullptr, dir_.path().c_str(), nullptr);
    enrolling_.setScriptId("demom");
    enrolling_.setCepDirectory(dir_.path().c_str());
    enrolling_.setenroll_type(kInFlightKeepsCepstra);
    setSessionState(&other_);
  }
  ~InFlight() override {
    End_Utterance();
    setSessionState(nullptr);
  }

  // An empty recognition session directory of the session left current:
  // it goes only when a recognition session is erased or released.
  std::string EmptySessionDirOfOther() {
    const std::string path = dir_.path() + "/ann/7";
    std::filesystem::create_directories(path);
    other_.setSessionPath(path.c_str());
    return path;
  }

  std::string Name(const char* type, int utterance) {
    const char* name = enrolling_.Enrollment(type, utterance);
    return name != nullptr ? name : "";
  }

  // Utterance 2 of the enrollment session in flight, its recording file
  // written, the microphone on.
  void Recording(int32_t kind, int appid = kInFlightEnroller, int handle = -1) {
    UtteranceInFlight u;
    u.session = &enrolling_;
    u.appid = appid;
    u.handle = handle;
    u.request_id = "1~71~1";
    u.utterance = 2;
    u.kind = kind;
    u.enroll_type = kInFlightKeepsCepstra;
    Begin_Utterance(u);
    ASSERT_TRUE(InFlightWriteFile(Name("tmp", 2)));
  }

  wsi_test::FreshServer server_;
  wsi_test::Harness harness_;
  fixtures::TempDir dir_;
  Session enrolling_;
  Session other_;
};

// What other records hold, or held before they were freed, does not decide
// whether a forced microphone-off keeps the recording's sentence.
TEST_F(InFlight, ForcedMicOffKeepsTheRecordingsSentenceWhateverOtherRecordsHold) {
  struct Case {
    const char* label;
    int32_t recording_kind;
    int32_t other_kind;  // of a record after the enroller's in table order
    bool other_in_use;
    int keep;
    bool kept;
  };
  const Case cases[] = {
      {"a freed recognizer after the enroller", kKindEnrollment, kKindRecognition, false, 1, true},
      {"a recognizer that joined, still attached", kKindEnrollment, kKindRecognition, true, 1,
       true},
      {"kept only when asked", kKindEnrollment, kKindRecognition, false, 0, false},
      {"a recognition recording keeps no enrollment file", kKindRecognition, kKindEnrollment,
       false, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    wsi_test::Recorder recorder;
    int peer = -1;
    const int enroller = harness_.AddClient(kInFlightEnroller, &peer);
    wsi_clients.records[enroller].session_kind = c.recording_kind;
    const int other = harness_.AddClient(0x72, &peer);
    ASSERT_GT(other, enroller);
    wsi_clients.records[other].session_kind = c.other_kind;
    if (!c.other_in_use) {
      Remove_Client(other);
      // A record freed before this change kept its kind: it still counts
      // for nothing.
      wsi_clients.records[other].session_kind = c.other_kind;
    }
    Recording(c.recording_kind);
    ::unlink(Name("cep", 2).c_str());

    Force_Mic_Off(c.keep);
    EXPECT_EQ(InFlightFileThere(Name("cep", 2)), c.kept);
    // A sentence not kept goes whole; a recognition has no sentence.
    EXPECT_EQ(InFlightFileThere(Name("tmp", 2)), c.recording_kind == kKindRecognition);
    EXPECT_TRUE(recorder.Called("audio stop timed"));
    EXPECT_TRUE(recorder.Called("decoder stop -"));
    EXPECT_TRUE(recorder.Called("mic state 0 1"));
    EXPECT_FALSE(Mic_On());
    EXPECT_EQ(Utterance_In_Flight(), nullptr) << "the recording ended";
    EXPECT_EQ(sessionState(), &other_) << "the request's session stays current";
    // An enrollment sentence not kept is not told completed, once.
    const bool marked = c.recording_kind == kKindEnrollment && !c.kept;
    EXPECT_EQ(Take_Not_Kept("1~71~1", 2), marked);
    EXPECT_FALSE(Take_Not_Kept("1~71~1", 2));

    if (c.other_in_use) Remove_Client(other);
    Remove_Client(enroller);
    ::unlink(Name("cep", 2).c_str());
    ::unlink(Name("tmp", 2).c_str());
  }
}

// A sentence whose recording got no frames (an empty input, or the
// microphone off at once) is not kept, even when its end asks to keep it:
// its empty file goes and its client is not told it completed.
TEST_F(InFlight, ASentenceWithoutFramesIsNotKept) {
  wsi_test::Recorder recorder;
  Recording(kKindEnrollment);
  FILE* emptied = std::fopen(Name("tmp", 2).c_str(), "wb");
  ASSERT_NE(emptied, nullptr);
  ASSERT_EQ(std::fclose(emptied), 0);
  Force_Mic_Off(1);
  EXPECT_FALSE(InFlightFileThere(Name("cep", 2)));
  EXPECT_FALSE(InFlightFileThere(Name("tmp", 2)));
  EXPECT_TRUE(Take_Not_Kept("1~71~1", 2));
}

// A recording whose record names no session or kind is still stopped; a
// free record of an enrollment does not make it keep anything.
TEST_F(InFlight, ForcedMicOffWithoutARecordKeepsNothing) {
  wsi_test::Recorder recorder;
  int peer = -1;
  const int stale = harness_.AddClient(0x73, &peer);
  Remove_Client(stale);
  wsi_clients.records[stale].session_kind = kKindEnrollment;
  ASSERT_TRUE(InFlightWriteFile(Name("tmp", 2)));
  Set_Test_Mic(true);
  Force_Mic_Off(1);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"audio stop timed", "decoder stop -",
                                                      "mic state 0 1"}));
  EXPECT_FALSE(Mic_On());
  EXPECT_TRUE(InFlightFileThere(Name("tmp", 2)));
  EXPECT_FALSE(InFlightFileThere(Name("cep", 2)));
  ::unlink(Name("tmp", 2).c_str());
}

TEST_F(InFlight, AFreedRecordKeepsNoKindOrSession) {
  int peer = -1;
  const int r = harness_.AddClient(0x74, &peer);
  wsi_clients.records[r].session_kind = kKindRecognition;
  Set_Open_Session(&wsi_clients.records[r], kOpenRecognition);
  EXPECT_EQ(Remove_Client(r), 0);
  EXPECT_EQ(wsi_clients.records[r].session_kind, kKindNone);
  EXPECT_EQ(wsi_clients.records[r].open_session, kOpenNone);
  EXPECT_EQ(wsi_clients.header.client_count, 0);
  EXPECT_EQ(Remove_Client(r), 0) << "freeing twice counts once";
  EXPECT_EQ(wsi_clients.header.client_count, 0);
}

// The last client leaves while it records: its recording ends with it and
// keeps nothing; what the dropped session clears comes from its own
// record, not from a free one of another kind.
TEST_F(InFlight, TheLastClientLeavingEndsItsOwnRecording) {
  wsi_test::Recorder recorder;
  int peer = -1;
  const int enroller = harness_.AddClient(kInFlightEnroller, &peer);
  const int stale = harness_.AddClient(0x75, &peer);
  Remove_Client(stale);
  // A free record of a recognizer that went before, kind left behind.
  wsi_clients.records[stale].session_kind = kKindRecognition;
  wsi_clients.records[enroller].session_kind = kKindEnrollment;
  const std::string session_dir = EmptySessionDirOfOther();
  Recording(kKindEnrollment, kInFlightEnroller, wsi_clients.records[enroller].handle);
  ::unlink(Name("cep", 2).c_str());

  Drop_Client(enroller, kInFlightEnroller, "terminated");
  EXPECT_EQ(Utterance_In_Flight(), nullptr);
  EXPECT_FALSE(Mic_On());
  EXPECT_TRUE(recorder.Called("audio stop timed"));
  EXPECT_FALSE(InFlightFileThere(Name("cep", 2))) << "an unfinished sentence is not kept";
  EXPECT_TRUE(std::filesystem::exists(session_dir))
      << "an enrollment ended: no recognition session to erase";
  ::unlink(Name("tmp", 2).c_str());
}

// Another client leaving leaves the recording running.
TEST_F(InFlight, AnotherClientLeavingLeavesTheRecording) {
  wsi_test::Recorder recorder;
  int peer = -1;
  const int enroller = harness_.AddClient(kInFlightEnroller, &peer);
  const int other = harness_.AddClient(0x76, &peer);
  wsi_clients.records[enroller].session_kind = kKindEnrollment;
  Recording(kKindEnrollment, kInFlightEnroller, wsi_clients.records[enroller].handle);
  Drop_Client(other, 0x76, "detached");
  ASSERT_NE(Utterance_In_Flight(), nullptr);
  EXPECT_EQ(Utterance_In_Flight()->appid, kInFlightEnroller);
  EXPECT_TRUE(Mic_On());
  EXPECT_FALSE(recorder.Called("audio stop timed"));
  Force_Mic_Off(1);
  EXPECT_TRUE(InFlightFileThere(Name("cep", 2)));
  Remove_Client(enroller);
  ::unlink(Name("cep", 2).c_str());
}

// Session_Dropped stops a recording still in flight with the engine's own
// id, and erases a recognition session only for a recognition that ended.
TEST_F(InFlight, ADroppedSessionGoesByTheKindItEndedWith) {
  for (int32_t kind : {kKindNone, kKindEnrollment, kKindRecognition}) {
    SCOPED_TRACE(kind);
    wsi_test::Recorder recorder;
    const std::string session_dir = EmptySessionDirOfOther();
    wsi_parms.discard_session_data = 0;
    Recording(kKindEnrollment);
    Session_Dropped(kind);
    EXPECT_TRUE(recorder.Called("audio stop timed"));
    EXPECT_TRUE(recorder.Called("decoder stop -1~-1~0"));
    EXPECT_EQ(Utterance_In_Flight(), nullptr);
    EXPECT_EQ(std::filesystem::exists(session_dir), kind != kKindRecognition);
    Set_Test_Mic(false);
    ::unlink(Name("tmp", 2).c_str());
  }
}

// The mark of a sentence not kept names its client and turn, and the
// sentence read again under the same number completes as usual.
TEST_F(InFlight, ASentenceNotKeptIsMarkedUntilItIsReadAgain) {
  Recording(kKindEnrollment);
  Force_Mic_Off(0);
  EXPECT_FALSE(Take_Not_Kept("1~72~1", 2)) << "another client";
  EXPECT_FALSE(Take_Not_Kept("1~71~1", 3)) << "another turn";
  EXPECT_FALSE(Take_Not_Kept(nullptr, 2));
  Recording(kKindEnrollment);
  EXPECT_FALSE(Take_Not_Kept("1~71~1", 2)) << "read again";
  End_Utterance();
  Set_Test_Mic(false);
  ::unlink(Name("tmp", 2).c_str());
}

TEST_F(InFlight, AForgottenSessionTakesItsRecordingWithIt) {
  Recording(kKindEnrollment);
  Forget_Utterances_Of(&other_);
  EXPECT_NE(Utterance_In_Flight(), nullptr);
  Forget_Utterances_Of(&enrolling_);
  EXPECT_EQ(Utterance_In_Flight(), nullptr);
  Set_Test_Mic(false);
  ::unlink(Name("tmp", 2).c_str());
}

// A microphone-on refused while another client records is noted with that
// recording: it is answered past the recording's end (the decoder finishes
// the utterance later) and forgotten when the next recording begins or the
// session goes.
TEST_F(InFlight, AMicOnRefusedDuringARecordingIsNotedWithThatRecording) {
  constexpr int kTaker = 0x72;
  Note_Mic_On_Refused(kTaker);
  Recording(kKindRecognition);
  EXPECT_FALSE(Mic_On_Refused_During(&enrolling_, 2, kTaker)) << "noted before the recording began";
  Note_Mic_On_Refused(kTaker);
  Note_Mic_On_Refused(kTaker);
  Note_Mic_On_Refused(kInFlightEnroller);
  const struct {
    const Session* session;
    int32_t utterance;
    int32_t appid;
    bool refused;
  } asked[] = {
      {&enrolling_, 2, kTaker, true},
      {&enrolling_, 2, kInFlightEnroller, false},  // the recorder itself
      {&enrolling_, 2, 0x73, false},
      {&enrolling_, 3, kTaker, false},
      {&other_, 2, kTaker, false},
      {nullptr, 2, kTaker, false},
  };
  for (const auto& q : asked)
    EXPECT_EQ(Mic_On_Refused_During(q.session, q.utterance, q.appid), q.refused)
        << std::hex << q.appid << std::dec << " utterance " << q.utterance;

  End_Utterance();
  EXPECT_TRUE(Mic_On_Refused_During(&enrolling_, 2, kTaker)) << "answered after its end";
  Note_Mic_On_Refused(0x73);
  EXPECT_FALSE(Mic_On_Refused_During(&enrolling_, 2, 0x73)) << "no recording ran";
  Recording(kKindRecognition);
  EXPECT_FALSE(Mic_On_Refused_During(&enrolling_, 2, kTaker)) << "the next recording";
  Note_Mic_On_Refused(kTaker);
  Forget_Utterances_Of(&enrolling_);
  EXPECT_FALSE(Mic_On_Refused_During(&enrolling_, 2, kTaker)) << "the session went";
  Set_Test_Mic(false);
  ::unlink(Name("tmp", 2).c_str());
}

// Every end of a recording goes one way; what it stops, keeps and tells
// follows from why it ended. An enrollment sentence counts as read only
// when its client or its input ended it.
TEST_F(InFlight, EachEndStopsKeepsAndTellsByItsReason) {
  struct Case {
    const char* label;
    RecordingEnd reason;
    bool audio_stopped;
    const char* decoder_stop;  // null: the decoder is not stopped
    bool notice;
    bool kept;
  };
  const Case cases[] = {
      {"its client's microphone-off", RecordingEnd::kClientOff, true, "decoder stop -", true, true},
      {"its input ended", RecordingEnd::kInputEnded, true, "decoder stop -", true, true},
      {"a time-out or the focus moving", RecordingEnd::kInterrupted, true, "decoder stop -", true,
       false},
      {"the audio failed", RecordingEnd::kAudioFailed, false, "decoder stop -", true, false},
      {"the decoder failed", RecordingEnd::kDecodingFailed, true, nullptr, true, false},
      {"its session ends", RecordingEnd::kSessionEnds, true, "decoder stop -", true, false},
      {"the last client left", RecordingEnd::kClientGone, true, "decoder stop -1~-1~0", false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    wsi_test::Recorder recorder;
    Recording(kKindEnrollment);
    ::unlink(Name("cep", 2).c_str());
    Session* during = nullptr;
    const RecordingEnded ended =
        End_Recording(c.reason, Engine_Recording_Stops(), [&](const RecordingEnded& e) {
          during = sessionState();
          EXPECT_EQ(e.utterance.utterance, 2);
          recorder.Note("told");
        });
    EXPECT_TRUE(ended.ran);
    EXPECT_EQ(ended.kept, c.kept);
    EXPECT_FALSE(Mic_On());
    EXPECT_EQ(during, &enrolling_) << "the recording's own session";
    EXPECT_EQ(sessionState(), &other_) << "the request's session comes back";
    EXPECT_EQ(recorder.Called("audio stop timed"), c.audio_stopped);
    if (c.decoder_stop != nullptr) {
      EXPECT_TRUE(recorder.Called(c.decoder_stop));
    }
    bool decoder_stopped = false;
    for (const std::string& call : recorder.calls)
      decoder_stopped = decoder_stopped || call.rfind("decoder stop", 0) == 0;
    EXPECT_EQ(decoder_stopped, c.decoder_stop != nullptr);
    // The client hears first, then the notice goes to those who asked.
    const auto told = std::find(recorder.calls.begin(), recorder.calls.end(), "told");
    const auto notice = std::find(recorder.calls.begin(), recorder.calls.end(), "mic state 0 1");
    ASSERT_NE(told, recorder.calls.end());
    EXPECT_EQ(notice != recorder.calls.end(), c.notice);
    if (c.notice) {
      EXPECT_LT(told, notice);
    }
    // A sentence is kept whole or goes whole, and only a kept one completes.
    EXPECT_EQ(InFlightFileThere(Name("cep", 2)), c.kept);
    EXPECT_FALSE(InFlightFileThere(Name("tmp", 2)));
    EXPECT_EQ(Take_Not_Kept("1~71~1", 2), !c.kept);
    ::unlink(Name("cep", 2).c_str());
  }
}

// With no recording in flight the microphone is off: nothing is stopped,
// told or kept.
TEST_F(InFlight, NoRecordingNothingEnds) {
  wsi_test::Recorder recorder;
  bool told = false;
  const RecordingEnded ended = End_Recording(RecordingEnd::kClientOff, Engine_Recording_Stops(),
                                             [&](const RecordingEnded&) { told = true; });
  EXPECT_FALSE(ended.ran);
  EXPECT_FALSE(told);
  EXPECT_TRUE(recorder.calls.empty());
}

// The engine's own stops report what the audio driver answered.
TEST_F(InFlight, TheEnginesStopsReportTheDriversResult) {
  for (const int driver_rc : {0, 5}) {
    SCOPED_TRACE(driver_rc);
    wsi_test::Recorder recorder;
    recorder.stop_rc = driver_rc;
    Recording(kKindRecognition);
    const RecordingEnded ended = End_Recording(RecordingEnd::kClientOff, Engine_Recording_Stops());
    EXPECT_TRUE(ended.ran);
    EXPECT_EQ(ended.stop_rc, driver_rc);
  }
}

// A microphone-off whose audio stop failed drops the sentence: a failed
// stop is no sentence read.
TEST_F(InFlight, AFailedStopDropsTheSentence) {
  struct FailingStops final : RecordingStops {
    int Stop_Audio(unsigned* end_time) override {
      *end_time = 7;
      return 3;
    }
    void Stop_Decoder(const char*) override {}
    void Notify_Off() override {}
  } stops;
  Recording(kKindEnrollment);
  const RecordingEnded ended = End_Recording(RecordingEnd::kClientOff, stops);
  EXPECT_EQ(ended.stop_rc, 3);
  EXPECT_FALSE(ended.kept);
  EXPECT_EQ(wsi_parms.mic_off_time, 7u);
  EXPECT_FALSE(InFlightFileThere(Name("cep", 2)));
  EXPECT_TRUE(Take_Not_Kept("1~71~1", 2));
}

}  // namespace
