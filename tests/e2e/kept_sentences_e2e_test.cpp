// Enrollment sentences through the running engine after other clients came
// and went: a sentence its client is told is completed is kept (its
// cepstra file is there) and listed by query-utterances, whatever
// recognizers attached, joined and left before or meanwhile. The input is a
// file played at its own pace; its end switches the microphone off.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "busy_clients.h"
#include "engine_requests.h"
#include "engine_test_base.h"
#include "protocol/connection_msgs.h"
#include "protocol/enroll_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/param_items.h"
#include "protocol/playback_msgs.h"
#include "protocol/return_codes.h"
#include "protocol/script_msgs.h"
#include "protocol/session_msgs.h"

namespace kept_sentences_e2e {

using engine_requests::Ask;
using engine_requests::Exists;
using engine_requests::I16;
using engine_requests::I32;
using engine_requests::Text;

constexpr char kNullAudio[] = "pcm;audlinux.so;;null";
constexpr char kFileAudio[] = "pcm;audlinux.so;;file:demo_1.wav,realtime";
constexpr int kCompletionSeconds = 12;
// Longer than any demo sentence played at its own pace.
constexpr int kPlayedSeconds = 6;

class KeptSentences : public DemoEngineTest {
 protected:
  void SetUp() override {
    DemoEngineTest::SetUp();
    ASSERT_TRUE(WriteMicrophoneScript(engine_.base()));
  }

  std::string Cepstra(int n) const {
    char name[32];
    std::snprintf(name, sizeof name, "demo01.%03d", n);
    return engine_.base() + "/trn/demo/demom/cep/" + name;
  }
  std::string Recording() const { return engine_.base() + "/trn/demo/demom/cep/demo01.tmp"; }

  std::unique_ptr<LibraryClient> Recognizer(int appid, const char* user, const char* enrollid,
                                            const char* task, const char* audio, int lock) {
    auto c = Attached(appid);
    if (!c) return nullptr;
    const _SPCH_MSG* r =
        engine_requests::InitRecognizer(c.get(), user, enrollid, task, audio, lock);
    const int rc = r != nullptr ? TqReturnRc(r) : -1;
    EXPECT_EQ(rc, TQ_RC_OK) << engine_.LogText();
    return rc == TQ_RC_OK ? std::move(c) : nullptr;
  }

  // An enrollment on the microphone script; empty ids join the running
  // session.
  std::unique_ptr<LibraryClient> Enrolling(int appid, const char* user, const char* enrollid,
                                           const char* audio = kFileAudio) {
    namespace init = tq_init_enrollment_msg;
    auto c = Attached(appid);
    if (!c) return nullptr;
    const _SPCH_MSG* r = Ask(
        c.get(), TQ_INIT_ENROLLMENT, TQ_INIT_ENROLLMENT_REPLY,
        {Text(init::kUserId, user), Text(init::kDefaultUserid, ""), Text(init::kEnrollId, enrollid),
         Text(init::kScriptName, "demom"), Text(init::kDescription, "Demo reads"),
         Text(init::kDirectory, "mine"), Text(init::kAudioSource, audio), Text(init::kPassword, ""),
         Text(init::kLanguage, "")});
    int rc = r != nullptr ? TqReturnRc(r) : -1;
    EXPECT_EQ(rc, TQ_RC_OK) << engine_.LogText();
    if (rc != TQ_RC_OK) return nullptr;
    // Beside another client, the script and the microphone wait for the focus.
    r = Ask(c.get(), TQ_REQUEST_FOCUS, TQ_REQUEST_FOCUS_REPLY);
    rc = r != nullptr ? TqReturnRc(r) : -1;
    EXPECT_TRUE(rc == TQ_RC_OK || rc == kTqRcAlreadyHasFocus) << rc;
    r = Ask(c.get(), TQ_SELECT_SCRIPT, TQ_SELECT_SCRIPT_REPLY,
            {Text(tq_select_script_msg::kScriptName, "demom"),
             Text(tq_select_script_msg::kLanguage, "")});
    rc = r != nullptr ? TqReturnRc(r) : -1;
    EXPECT_EQ(rc, TQ_RC_OK) << engine_.LogText();
    return rc == TQ_RC_OK ? std::move(c) : nullptr;
  }

  std::vector<int32_t> Listed(LibraryClient* client) {
    return engine_requests::RecordedUtterances(client);
  }

  // Sentence n read from its WAVE file with the microphone, as a client
  // does: turn, input, microphone on, then the engine's own messages until
  // the completion. True when the completion came.
  bool Read(LibraryClient* client, int n) {
    if (!StartReading(client, n)) return false;
    // The file's end switches the microphone off; a client that did not
    // open the audio session switches it off itself once the file played.
    if (Completed(client, kPlayedSeconds)) return true;
    const _SPCH_MSG* r = Ask(client, TQ_MIC_OFF, TQ_MIC_OFF_REPLY);
    const int rc = r != nullptr ? TqReturnRc(r) : -1;
    EXPECT_TRUE(rc == TQ_RC_OK || rc == TQ_RC_MIC_ALREADY_OFF) << rc;
    return Completed(client, kCompletionSeconds);
  }

  // Turn, input and microphone on for sentence n.
  bool StartReading(LibraryClient* client, int n) {
    const _SPCH_MSG* r = Ask(client, TQ_SET_UTTERANCE_NUMBER, TQ_SET_UTTERANCE_NUMBER_REPLY,
                             {I32(tq_uttno_msg::kUttno, n)});
    if (r == nullptr || TqReturnRc(r) != TQ_RC_OK) return false;
    namespace b = tq_binary_msg;
    const std::string setting = "SD:Input_File=demo_" + std::to_string(n) + ".wav" + '\0';
    r = Ask(client, TQ_SET_BINARY, TQ_SET_BINARY_REPLY,
            {I16(b::kItem, TQ_AUDIO_SOURCE),
             I16(b::kLength, static_cast<int32_t>(setting.size())),
             {b::kValue, kTqFieldBytes, static_cast<int32_t>(setting.size()), nullptr,
              setting.data()}});
    if (r == nullptr || TqReturnRc(r) != TQ_RC_OK) return false;
    r = Ask(client, TQ_MIC_ON, TQ_MIC_ON_REPLY);
    if (r == nullptr || TqReturnRc(r) != TQ_RC_OK) {
      ADD_FAILURE() << "mic on " << (r ? TqReturnRc(r) : -1) << "\n" << engine_.LogText();
      return false;
    }
    return true;
  }

  static bool Completed(LibraryClient* client, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      SpchMsgPtr m = client->Next(200);
      if (m != nullptr && m->type() == static_cast<uint32_t>(TQ_UTTERANCE_COMPLETED)) return true;
    }
    return false;
  }

  // The user's lock goes once the engine ended the last session.
  bool UserLetGo() {
    const std::string lock = engine_.tree().user_dir("demo") + "/lockuser";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Exists(lock) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !Exists(lock);
  }

  // taker takes the focus while reader reads sentence 2.
  void TakeTheFocusWhileReading(LibraryClient* taker, LibraryClient* reader) {
    ASSERT_TRUE(StartReading(reader, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const _SPCH_MSG* r = Ask(taker, TQ_REQUEST_FOCUS, TQ_REQUEST_FOCUS_REPLY);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(TqReturnRc(r), TQ_RC_OK);
  }

  // Sentence 2, told completed, is kept and, with the focus back, listed.
  void KeptAndListedWithTheFocusBack(LibraryClient* reader) {
    EXPECT_TRUE(Exists(Cepstra(2))) << "told completed, kept";
    EXPECT_FALSE(Exists(Recording()));
    const _SPCH_MSG* r = Ask(reader, TQ_REQUEST_FOCUS, TQ_REQUEST_FOCUS_REPLY);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(TqReturnRc(r), TQ_RC_OK);
    EXPECT_EQ(Listed(reader), std::vector<int32_t>{2});
  }

  // Reads sentences 2 then 3: each completed one is kept and listed, and
  // the second recording does not take the first one's file.
  void BothSentencesKept(LibraryClient* enrolling) {
    for (int n : {2, 3}) {
      SCOPED_TRACE(n);
      ASSERT_TRUE(Read(enrolling, n)) << engine_.LogText();
      EXPECT_TRUE(Exists(Cepstra(n))) << "told completed, kept";
      EXPECT_FALSE(Exists(Recording())) << "the recording file became the cepstra";
    }
    EXPECT_TRUE(Exists(Cepstra(2)));
    EXPECT_EQ(Listed(enrolling), (std::vector<int32_t>{2, 3}));
  }
};

// A recognizer attached, a second one joined its session and left, then
// the first one left: the enrollment client alone keeps its sentences.
TEST_F(KeptSentences, AnEnrollmentAloneAfterARecognizerAndItsJoinerLeftKeepsItsSentences) {
  auto first = Recognizer(0x9401, "demo", "demo01", "toy", kNullAudio, 0);
  ASSERT_TRUE(first);
  auto joiner = Recognizer(0x9402, "", "", "", kNullAudio, -1);
  ASSERT_TRUE(joiner);
  ASSERT_TRUE(joiner->Detach());
  joiner.reset();
  ASSERT_TRUE(first->Detach());
  first.reset();
  ASSERT_TRUE(UserLetGo()) << engine_.LogText();

  auto enrolling = Enrolling(0x9403, "demo", "demo01");
  ASSERT_TRUE(enrolling);
  BothSentencesKept(enrolling.get());
}

// The enrollment joins a running recognition and takes a record before a
// joined recognizer in the client table: its sentences are kept while that
// recognizer is attached and after it left.
TEST_F(KeptSentences, AJoinedEnrollmentKeepsItsSentencesBeforeAndAfterARecognizerLeft) {
  auto first = Recognizer(0x9411, "demo", "demo01", "toy", kFileAudio, 0);
  ASSERT_TRUE(first);
  // Holds a place in the table, then frees it for the enrollment.
  auto placeholder = Attached(0x9412);
  ASSERT_TRUE(placeholder);
  auto joiner = Recognizer(0x9413, "", "", "", kNullAudio, -1);
  ASSERT_TRUE(joiner);
  ASSERT_TRUE(placeholder->Detach());
  placeholder.reset();

  auto enrolling = Enrolling(0x9414, "", "");
  ASSERT_TRUE(enrolling);

  // The enrolling client asks for no words: its completion comes without
  // the recognizers asking for any.
  ASSERT_TRUE(Read(enrolling.get(), 2)) << engine_.LogText();
  EXPECT_TRUE(Exists(Cepstra(2))) << "kept while the joined recognizer is attached";
  EXPECT_EQ(Listed(enrolling.get()), (std::vector<int32_t>{2}));
  ASSERT_TRUE(joiner->Detach());
  joiner.reset();
  ASSERT_TRUE(Read(enrolling.get(), 3)) << engine_.LogText();
  EXPECT_TRUE(Exists(Cepstra(3))) << "kept after the joined recognizer left";
  EXPECT_TRUE(Exists(Cepstra(2)));
  EXPECT_EQ(Listed(enrolling.get()), (std::vector<int32_t>{2, 3}));
}

// A recognizer takes the focus while the joined enrollment reads: the
// sentence stays its reader's to the end of the file, which keeps it; the
// reader is told it completed and, with the focus back, finds it listed.
TEST_F(KeptSentences, TheFocusTakenWhileASentenceIsReadLeavesItKeptAndListed) {
  auto first = Recognizer(0x9431, "demo", "demo01", "toy", kFileAudio, 0);
  ASSERT_TRUE(first);
  auto enrolling = Enrolling(0x9432, "", "");
  ASSERT_TRUE(enrolling);
  ASSERT_NO_FATAL_FAILURE(TakeTheFocusWhileReading(first.get(), enrolling.get()));
  ASSERT_TRUE(Completed(enrolling.get(), kPlayedSeconds + kCompletionSeconds)) << engine_.LogText();
  KeptAndListedWithTheFocusBack(enrolling.get());
}

// The same with the microphone left on (the input goes on with silence
// after the sentence): the reader's end of speech does not end its
// sentence, whose recording would then go on with what is said for the new
// focus owner. The sentence is its reader's up to the microphone-off, which
// the focus owner now asks for; that completes, keeps and lists it.
TEST_F(KeptSentences, TheFocusTakenWhileTheMicrophoneStaysOnLeavesTheSentenceToItsReader) {
  const std::string audio = std::string(kFileAudio) + ",then-silence";
  auto first = Recognizer(0x9441, "demo", "demo01", "toy", audio.c_str(), 0);
  ASSERT_TRUE(first);
  auto enrolling = Enrolling(0x9442, "", "", audio.c_str());
  ASSERT_TRUE(enrolling);
  ASSERT_NO_FATAL_FAILURE(TakeTheFocusWhileReading(first.get(), enrolling.get()));
  EXPECT_FALSE(Completed(enrolling.get(), kPlayedSeconds))
      << "completed while its recording goes on\n"
      << engine_.LogText();
  EXPECT_FALSE(Exists(Cepstra(2)));
  const _SPCH_MSG* r = Ask(first.get(), TQ_MIC_OFF, TQ_MIC_OFF_REPLY);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(TqReturnRc(r), TQ_RC_OK);
  ASSERT_TRUE(Completed(enrolling.get(), kCompletionSeconds)) << engine_.LogText();
  KeptAndListedWithTheFocusBack(enrolling.get());
}

// No audio comes for 10 s: the engine ends the recording of the client
// that switched the microphone on, in its own session, and tells that
// client. The sentence cut short is neither kept nor completed; read again,
// it starts cleanly.
TEST_F(KeptSentences, NoAudioEndsTheRecordingForItsOwnClient) {
  // Device libraries load from the engine's binary directory; the engine
  // keeps the one the first session loaded.
  std::error_code failed;
  std::filesystem::copy_file(STALLED_AUDIO_PATH, engine_.base() + "/bin/stalled_audio.so",
                             std::filesystem::copy_options::overwrite_existing, failed);
  ASSERT_FALSE(failed) << failed.message();
  const std::string stalled = "pcm;stalled_audio.so;;null";
  auto first = Recognizer(0x9421, "demo", "demo01", "toy", stalled.c_str(), 0);
  ASSERT_TRUE(first);
  auto joiner = Recognizer(0x9422, "", "", "", stalled.c_str(), -1);
  ASSERT_TRUE(joiner);
  ASSERT_TRUE(joiner->Detach());
  joiner.reset();
  ASSERT_TRUE(first->Detach());
  first.reset();
  ASSERT_TRUE(UserLetGo()) << engine_.LogText();

  auto enrolling = Enrolling(0x9423, "demo", "demo01", stalled.c_str());
  ASSERT_TRUE(enrolling);
  const _SPCH_MSG* r = Ask(enrolling.get(), TQ_SET_UTTERANCE_NUMBER, TQ_SET_UTTERANCE_NUMBER_REPLY,
                           {I32(tq_uttno_msg::kUttno, 2)});
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(TqReturnRc(r), TQ_RC_OK);
  r = Ask(enrolling.get(), TQ_MIC_ON, TQ_MIC_ON_REPLY);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(TqReturnRc(r), TQ_RC_OK) << engine_.LogText();

  // The decoder ends the utterance after the error; the client is not told
  // the sentence completed.
  bool timed_out = false;
  int completions = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    SpchMsgPtr m = enrolling->Next(200);
    if (m == nullptr) continue;
    if (m->type() == static_cast<uint32_t>(TQ_UTTERANCE_COMPLETED)) ++completions;
    if (m->type() == static_cast<uint32_t>(TQ_REPORT_ENGINE_ERROR) && !timed_out) {
      EXPECT_EQ(m->rc(), TQ_RC_AUDIO_TIMEOUT);
      timed_out = true;
      until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    }
  }
  ASSERT_TRUE(timed_out) << engine_.LogText();
  EXPECT_EQ(completions, 0) << "a sentence not kept is not completed";
  EXPECT_EQ(engine_.CountIdentified("KDZAE0318W"), 1);
  r = Ask(enrolling.get(), TQ_MIC_OFF, TQ_MIC_OFF_REPLY);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(TqReturnRc(r), TQ_RC_MIC_ALREADY_OFF) << "the recording ended";
  // A sentence cut short by missing audio is not kept, nor listed.
  EXPECT_FALSE(Exists(Cepstra(2)));
  EXPECT_EQ(Listed(enrolling.get()), std::vector<int32_t>{});

  // The sentence read again starts cleanly in the same session. The device
  // still delivers nothing, so the client's own microphone-off ends a
  // sentence without frames: not kept, completed nor listed either (a
  // sentence read again with audio is kept: ASentenceRecordedWithoutFrames).
  r = Ask(enrolling.get(), TQ_MIC_ON, TQ_MIC_ON_REPLY);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(TqReturnRc(r), TQ_RC_OK);
  r = Ask(enrolling.get(), TQ_MIC_OFF, TQ_MIC_OFF_REPLY);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(TqReturnRc(r), TQ_RC_OK);
  EXPECT_FALSE(Completed(enrolling.get(), 3)) << engine_.LogText();
  EXPECT_FALSE(Exists(Cepstra(2)));
  EXPECT_EQ(Listed(enrolling.get()), std::vector<int32_t>{});
}

// A WAVE file of no samples, as an input emptied before the microphone-on.
bool WriteEmptyWave(const std::string& path) {
  static const unsigned char kHeader[44] = {
      'R', 'I', 'F', 'F', 36, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
      ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x22, 0x56, 0,   0,   0x44, 0xac,
      0,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(kHeader, 1, sizeof kHeader, f) == sizeof kHeader;
  return std::fclose(f) == 0 && written;
}

// A sentence whose recording got no frames is no sentence read: it is not
// listed, leaves no cepstra file and its client is not told it completed,
// whatever a database client asks meanwhile. The microphone switched off
// at once may or may not have caught a frame: kept or not, completed,
// listed and a cepstra file with frames go together. Read again, the
// sentence is kept.
TEST_F(KeptSentences, ASentenceRecordedWithoutFramesIsNotKept) {
  ASSERT_TRUE(WriteEmptyWave(engine_.run_dir() + "/audio/empty.wav"));
  auto enrolling = Enrolling(0x9450, "demo", "demo01");
  ASSERT_TRUE(enrolling);
  busy_clients::BusyClients asking;
  std::string why;
  ASSERT_TRUE(asking.Start(engine_.port(), 1, 0x9451, true, &why, 100)) << why;
  struct Case {
    const char* what;
    const char* input;
    bool off_at_once;
    bool never_kept;
  };
  const Case cases[] = {
      {"an emptied input", "empty.wav", false, true},
      {"the microphone off at once", "demo_2.wav", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const _SPCH_MSG* r = Ask(enrolling.get(), TQ_SET_UTTERANCE_NUMBER,
                             TQ_SET_UTTERANCE_NUMBER_REPLY, {I32(tq_uttno_msg::kUttno, 2)});
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(TqReturnRc(r), TQ_RC_OK);
    ASSERT_EQ(engine_requests::SwitchInput(enrolling.get(), c.input), 0);
    r = Ask(enrolling.get(), TQ_MIC_ON, TQ_MIC_ON_REPLY);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(TqReturnRc(r), TQ_RC_OK) << engine_.LogText();
    if (!c.off_at_once) {
      // The empty input ends the recording by itself.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    r = Ask(enrolling.get(), TQ_MIC_OFF, TQ_MIC_OFF_REPLY);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(TqReturnRc(r), c.off_at_once ? TQ_RC_OK : TQ_RC_MIC_ALREADY_OFF);
    const bool completed = Completed(enrolling.get(), 3);
    std::error_code no_size;
    const auto bytes = std::filesystem::file_size(Cepstra(2), no_size);
    const bool kept = !no_size;
    if (c.never_kept) {
      EXPECT_FALSE(kept) << bytes << " bytes";
    }
    EXPECT_EQ(completed, kept);
    if (kept) {
      EXPECT_GT(bytes, 0u);
    }
    EXPECT_FALSE(Exists(Recording()));
    EXPECT_EQ(Listed(enrolling.get()), kept ? std::vector<int32_t>{2} : std::vector<int32_t>{});
  }
  ASSERT_TRUE(Read(enrolling.get(), 2)) << engine_.LogText();
  EXPECT_TRUE(Exists(Cepstra(2)));
  EXPECT_EQ(Listed(enrolling.get()), std::vector<int32_t>{2});
  asking.Stop();
  EXPECT_GT(asking.answered(), 0);
  EXPECT_EQ(asking.refused(), 0);
}

// A dictation goes on from its last number, and each of its recordings
// plays back, whatever an enrollment beside it starts, sets and reads
// meanwhile.
TEST_F(KeptSentences, ADictationKeepsItsNumbersWhileAnEnrollmentStartsAndReads) {
  auto dictating = Recognizer(0x9420, "demo", "demo01", "toy",
                              "pcm;audlinux.so;;file:demo_1.wav,play=played.wav", 0);
  ASSERT_TRUE(dictating);
  ASSERT_EQ(engine_requests::UseToyWords(dictating.get()), 0);
  ASSERT_EQ(engine_requests::SaveAudio(*dictating, 1), 0);
  auto record = [&](int expected) {
    SCOPED_TRACE(expected);
    const engine_requests::HeardUtterance heard =
        engine_requests::Hear(*dictating, TQ_RECOGNIZED_WORD, kCompletionSeconds * 1000);
    EXPECT_EQ(heard.number, expected);
    EXPECT_TRUE(heard.completed) << engine_.LogText();
    EXPECT_EQ(heard.completed_number, expected);
  };
  record(1);
  record(2);

  // An enrollment starts beside it, sets its turn to 2 and reads that
  // sentence.
  auto enrolling = Enrolling(0x9421, "demo", "demo01");
  ASSERT_TRUE(enrolling);
  ASSERT_TRUE(Read(enrolling.get(), 2)) << engine_.LogText();
  EXPECT_TRUE(Exists(Cepstra(2)));

  const _SPCH_MSG* r = Ask(dictating.get(), TQ_REQUEST_FOCUS, TQ_REQUEST_FOCUS_REPLY);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(TqReturnRc(r), TQ_RC_OK);
  record(3);
  for (int n : {1, 2, 3}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(engine_requests::PlayUtterance(*dictating, n), 0);
    EXPECT_EQ(engine_requests::PlayStatuses(*dictating, kCompletionSeconds * 1000),
              (std::vector<int>{100, 101}))
        << engine_.LogText();
  }
  r = Ask(enrolling.get(), TQ_REQUEST_FOCUS, TQ_REQUEST_FOCUS_REPLY);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(TqReturnRc(r), TQ_RC_OK);
  EXPECT_EQ(Listed(enrolling.get()), std::vector<int32_t>{2});
}

}  // namespace kept_sentences_e2e
