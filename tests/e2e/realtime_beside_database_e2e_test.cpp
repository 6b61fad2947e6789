// Recordings read at a microphone's pace while database clients, each with
// a session of its own, keep asking: what they ask changes neither what a
// recording hears, nor when it ends, nor who is told.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "busy_clients.h"
#include "engine_requests.h"
#include "engine_test_base.h"
#include "protocol/enroll_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/script_msgs.h"
#include "protocol/session_msgs.h"
#include "protocol/vocab_msgs.h"
#include "said_sentences.h"

namespace realtime_beside_database_e2e {

using engine_requests::Ask;
using engine_requests::I32;
using engine_requests::Text;
using Clock = std::chrono::steady_clock;

constexpr int kFirstAskerAppid = 0x7b10;
constexpr int kAskers = 2;
// A person clicking through a user list, or a tool polling it.
constexpr int kAskEveryMs = 100;
constexpr int kSentences = 3;
// Longer than any pause between two words of a sentence here.
constexpr int kWordWaitMs = 5000;
// A demo sentence lasts about two seconds: its completion comes with its
// end, well before this.
constexpr int kSentenceEndMs = 6000;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class RealtimeBesideDatabase : public DemoEngineTest {
 protected:
  // count database clients, each holding a session of the demo user, ask
  // for the user list every pause_ms.
  void StartAsking(int count, int pause_ms) {
    std::string why;
    ASSERT_TRUE(busy_.Start(engine_.port(), count, kFirstAskerAppid, true, &why, pause_ms))
        << why << "\n"
        << engine_.LogText();
  }
  // They were answered throughout, never refused.
  void StopAsking(int at_least) {
    busy_.Stop();
    EXPECT_GE(busy_.answered(), at_least);
    EXPECT_EQ(busy_.refused(), 0);
  }

  busy_clients::BusyClients busy_;
};

TEST_F(RealtimeBesideDatabase, EveryDictatedWordAndCompletionComes) {
  const std::vector<said_sentences::Said> said = said_sentences::Write(
      engine_.run_dir() + "/audio", "rtdb", kSentences, 102, said_sentences::DemoWords(6));
  ASSERT_EQ(said.size(), static_cast<std::size_t>(kSentences));
  const std::string audio = "pcm;audlinux.so;;file:" + said[0].wav + ",realtime";
  auto client = DemoRecognizer(0x7b01, audio.c_str());
  ASSERT_TRUE(client);
  ASSERT_EQ(Rc(engine_requests::Request(client.get(), TQ_ENABLE_VOCAB,
                                        {Text(tq_vocab_name_msg::kVocab, "text")})),
            0);
  ASSERT_NO_FATAL_FAILURE(StartAsking(kAskers, kAskEveryMs));
  for (std::size_t i = 0; i < said.size(); ++i) {
    SCOPED_TRACE(said[i].wav);
    if (i > 0) {
      ASSERT_EQ(engine_requests::SwitchInput(client.get(), said[i].wav), 0);
    }
    const engine_requests::HeardUtterance heard =
        engine_requests::Hear(*client, TQ_RECOGNIZED_TEXT, kWordWaitMs);
    // A wrong word fails as a lost one does.
    EXPECT_EQ(heard.words, said[i].words) << engine_.LogText();
    EXPECT_TRUE(heard.completed);
    EXPECT_EQ(heard.completed_number, heard.number);
  }
  StopAsking(kAskers);
}

TEST_F(RealtimeBesideDatabase, EachEnrollmentSentenceCompletesAtItsEndAndIsKept) {
  // The demo script read at the microphone ("m"), so its recordings count.
  ASSERT_TRUE(WriteMicrophoneScript(engine_.base()));
  auto client = Attached(0x7b02);
  ASSERT_TRUE(client);
  namespace init = tq_init_enrollment_msg;
  const _SPCH_MSG* r = Ask(client.get(), TQ_INIT_ENROLLMENT, TQ_INIT_ENROLLMENT_REPLY,
                           {Text(init::kUserId, "demo"), Text(init::kDefaultUserid, ""),
                            Text(init::kEnrollId, "demo01"), Text(init::kScriptName, "demom"),
                            Text(init::kDescription, "Demo reads"), Text(init::kDirectory, "mine"),
                            Text(init::kAudioSource, "pcm;audlinux.so;;file:demo_1.wav,realtime"),
                            Text(init::kPassword, ""), Text(init::kLanguage, "")});
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(TqReturnRc(r), TQ_RC_OK) << engine_.LogText();
  r = Ask(client.get(), TQ_SELECT_SCRIPT, TQ_SELECT_SCRIPT_REPLY,
          {Text(tq_select_script_msg::kScriptName, "demom"),
           Text(tq_select_script_msg::kLanguage, "")});
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(TqReturnRc(r), TQ_RC_OK);
  ASSERT_NO_FATAL_FAILURE(StartAsking(kAskers, kAskEveryMs));

  const std::vector<int32_t> read = {1, 2, 3, 4};
  for (int n : read) {
    SCOPED_TRACE(n);
    r = Ask(client.get(), TQ_SET_UTTERANCE_NUMBER, TQ_SET_UTTERANCE_NUMBER_REPLY,
            {I32(tq_uttno_msg::kUttno, n)});
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(TqReturnRc(r), TQ_RC_OK);
    ASSERT_EQ(engine_requests::SwitchInput(client.get(), "demo_" + std::to_string(n) + ".wav"), 0);
    // The sentence before ended by itself: the microphone is off again.
    const Clock::time_point on = Clock::now();
    r = Ask(client.get(), TQ_MIC_ON, TQ_MIC_ON_REPLY);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(TqReturnRc(r), TQ_RC_OK) << engine_.LogText();
    bool completed = false;
    int32_t completed_number = -1;
    int error = 0;
    while (!completed && error == 0 && SecondsSince(on) * 1000 < kSentenceEndMs) {
      SpchMsgPtr m = client->Next(100);
      if (m == nullptr) continue;
      if (m->type() == static_cast<uint32_t>(TQ_UTTERANCE_COMPLETED)) {
        completed = true;
        completed_number = m->I32(tq_utterance_completed_msg::kUttno);
      }
      if (m->type() == static_cast<uint32_t>(TQ_REPORT_ENGINE_ERROR)) error = m->rc();
    }
    EXPECT_TRUE(completed) << "no completion " << kSentenceEndMs << " ms after mic-on\n"
                           << engine_.LogText();
    EXPECT_EQ(completed_number, n);
    EXPECT_EQ(error, 0);
    char name[32];
    std::snprintf(name, sizeof name, "demo01.%03d", n);
    EXPECT_TRUE(engine_requests::Exists(engine_.base() + "/trn/demo/demom/cep/" + name)) << name;
  }
  StopAsking(kAskers);
  EXPECT_EQ(engine_requests::RecordedUtterances(client.get()), read);
}

// A live device that delivers nothing: the recording ends about 10 s after
// its microphone-on, alone or with a database client asking every second,
// and its client is told why.
TEST_F(RealtimeBesideDatabase, ASilentDeviceIsReportedAfterTenSecondsWhateverOthersAsk) {
  // Device libraries load from the engine's binary directory.
  std::error_code failed;
  std::filesystem::copy_file(STALLED_AUDIO_PATH, engine_.base() + "/bin/stalled_audio.so",
                             std::filesystem::copy_options::overwrite_existing, failed);
  ASSERT_FALSE(failed) << failed.message();
  auto client = DemoRecognizer(0x7b03, "pcm;stalled_audio.so;;null");
  ASSERT_TRUE(client);
  struct Case {
    const char* what;
    int askers;
  };
  for (const Case c : {Case{"beside a database client asking every second", 1}, Case{"alone", 0}}) {
    SCOPED_TRACE(c.what);
    if (c.askers > 0) {
      ASSERT_NO_FATAL_FAILURE(StartAsking(c.askers, 1000));
    }
    const Clock::time_point on = Clock::now();
    const _SPCH_MSG* r = Ask(client.get(), TQ_MIC_ON, TQ_MIC_ON_REPLY);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(TqReturnRc(r), TQ_RC_OK) << engine_.LogText();
    double after = -1;
    int code = 0;
    while (after < 0 && SecondsSince(on) < 20) {
      SpchMsgPtr m = client->Next(100);
      if (m == nullptr || m->type() != static_cast<uint32_t>(TQ_REPORT_ENGINE_ERROR)) continue;
      after = SecondsSince(on);
      code = m->rc();
    }
    ASSERT_GE(after, 0) << "no error in 20 s\n" << engine_.LogText();
    EXPECT_EQ(code, TQ_RC_AUDIO_TIMEOUT);
    EXPECT_GE(after, 9.0);
    EXPECT_LE(after, 13.0);
    r = Ask(client.get(), TQ_MIC_OFF, TQ_MIC_OFF_REPLY);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(TqReturnRc(r), TQ_RC_MIC_ALREADY_OFF) << "the recording ended";
    if (c.askers > 0) StopAsking(8);
  }
}

}  // namespace realtime_beside_database_e2e
