// Work that answers after its client's request (decoder steps, the audio
// pass, playback) while other clients keep the engine busy: database
// clients asking for the user list, with and without a database session
// of their own. Every word, every completion and every playback status
// must reach the client that started the work.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <ostream>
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
#include "protocol/vocab_msgs.h"
#include "said_sentences.h"

namespace many_clients_e2e_test {

using engine_requests::Ask;
using engine_requests::I32;
using engine_requests::Text;

constexpr int kBusyClients = 4;
constexpr int kFirstBusyAppid = 0x7a10;
constexpr int kSentences = 20;
// Long enough for any sentence here; a lost completion shows as this wait.
constexpr int kResultMs = 5000;

struct Busy {
  const char* name;
  bool open_database;
};
void PrintTo(const Busy& b, std::ostream* os) { *os << b.name; }

class ManyClientsE2E : public DemoEngineTest, public ::testing::WithParamInterface<Busy> {
 protected:
  void StartBusy() {
    std::string why;
    ASSERT_TRUE(busy_.Start(engine_.port(), kBusyClients, kFirstBusyAppid, GetParam().open_database,
                            &why))
        << why << "\n"
        << engine_.LogText();
  }
  // The busy clients were served throughout, and none was refused.
  void StopBusy() {
    busy_.Stop();
    EXPECT_GT(busy_.answered(), kBusyClients);
    EXPECT_EQ(busy_.refused(), 0);
  }

  busy_clients::BusyClients busy_;
};

TEST_P(ManyClientsE2E, EveryDictatedSentenceIsHeardAndCompleted) {
  const std::vector<said_sentences::Said> said = said_sentences::Write(
      engine_.run_dir() + "/audio", "busy", kSentences, 90, said_sentences::DemoWords(4));
  ASSERT_EQ(said.size(), static_cast<std::size_t>(kSentences));
  auto client = DemoRecognizer(0x7a01, ("pcm;audlinux.so;;file:" + said[0].wav).c_str());
  ASSERT_TRUE(client);
  ASSERT_EQ(Rc(engine_requests::Request(client.get(), TQ_ENABLE_VOCAB,
                                        {Text(tq_vocab_name_msg::kVocab, "text")})),
            0);
  StartBusy();
  int heard_right = 0;
  int completed = 0;
  for (std::size_t i = 0; i < said.size(); ++i) {
    SCOPED_TRACE(said[i].wav);
    if (i > 0) {
      ASSERT_EQ(engine_requests::SwitchInput(client.get(), said[i].wav), 0);
    }
    const engine_requests::HeardUtterance heard =
        engine_requests::Hear(*client, TQ_RECOGNIZED_TEXT, kResultMs);
    EXPECT_EQ(heard.words, said[i].words) << "sentence " << i;
    heard_right += heard.words == said[i].words ? 1 : 0;
    completed += heard.completed ? 1 : 0;
  }
  StopBusy();
  EXPECT_EQ(heard_right, kSentences);
  EXPECT_EQ(completed, kSentences) << engine_.LogText();
}

// The messages a client gets until the utterance completes or nothing
// comes for wait_ms: true when it completed. An engine error ends the wait
// too (its code in *error).
bool Completed(LibraryClient& c, int wait_ms, int* error) {
  for (;;) {
    SpchMsgPtr m = c.Next(wait_ms);
    if (m == nullptr) return false;
    if (m->type() == static_cast<uint32_t>(TQ_UTTERANCE_COMPLETED)) return true;
    if (m->type() == static_cast<uint32_t>(TQ_REPORT_ENGINE_ERROR)) {
      *error = m->rc();
      return false;
    }
  }
}

TEST_P(ManyClientsE2E, EveryEnrollmentSentenceIsRecordedAndCompleted) {
  // The demo script read at the microphone ("m"), so its recordings count.
  ASSERT_TRUE(WriteMicrophoneScript(engine_.base()));
  auto client = Attached(0x7a02);
  ASSERT_TRUE(client);
  namespace init = tq_init_enrollment_msg;
  const _SPCH_MSG* r = Ask(
      client.get(), TQ_INIT_ENROLLMENT, TQ_INIT_ENROLLMENT_REPLY,
      {Text(init::kUserId, "demo"), Text(init::kDefaultUserid, ""), Text(init::kEnrollId, "demo01"),
       Text(init::kScriptName, "demom"), Text(init::kDescription, "Demo reads"),
       Text(init::kDirectory, "mine"), Text(init::kAudioSource, "pcm;audlinux.so;;file:demo_1.wav"),
       Text(init::kPassword, ""), Text(init::kLanguage, "")});
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(TqReturnRc(r), TQ_RC_OK) << engine_.LogText();
  StartBusy();
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    r = Ask(client.get(), TQ_SET_UTTERANCE_NUMBER, TQ_SET_UTTERANCE_NUMBER_REPLY,
            {I32(tq_uttno_msg::kUttno, n)});
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(TqReturnRc(r), TQ_RC_OK);
    ASSERT_EQ(engine_requests::SwitchInput(client.get(), "demo_" + std::to_string(n) + ".wav"), 0);
    r = Ask(client.get(), TQ_MIC_ON, TQ_MIC_ON_REPLY);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(TqReturnRc(r), TQ_RC_OK) << engine_.LogText();
    // Completed with the end of its labels, the last sentence too: no
    // later microphone on flushes it.
    int error = 0;
    EXPECT_TRUE(Completed(*client, kResultMs, &error)) << "engine error " << error;
    EXPECT_EQ(error, 0);
    char name[32];
    std::snprintf(name, sizeof name, "demo01.%03d", n);
    EXPECT_TRUE(engine_requests::Exists(engine_.base() + "/trn/demo/demom/cep/" + name)) << name;
  }
  StopBusy();
  r = Ask(client.get(), TQ_QUERY_UTTERANCES, TQ_QUERY_UTTERANCES_REPLY);
  int count = 0;
  const int32_t* list = nullptr;
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(TqGetUtteranceList(r, &count, &list), 0);
  EXPECT_EQ(std::vector<int32_t>(list, list + count), (std::vector<int32_t>{1, 2, 3, 4}));
  if (HasFailure()) ADD_FAILURE() << engine_.LogText();
}

TEST_P(ManyClientsE2E, ARecordingPlayedBackReportsItsStartAndEnd) {
  auto client = DemoRecognizer(0x7a03, "pcm;audlinux.so;;file:demo_1.wav,play=played.wav");
  ASSERT_TRUE(client);
  namespace item = tq_item_msg;
  ASSERT_EQ(Rc(engine_requests::Request(
                client.get(), TQ_SET,
                {engine_requests::I16(item::kItem, TQ_SAVE_AUDIO), I32(item::kValue, 1)})),
            0);
  StartBusy();
  const _SPCH_MSG* on = Ask(client.get(), TQ_MIC_ON, TQ_MIC_ON_REPLY);
  ASSERT_NE(on, nullptr);
  ASSERT_EQ(on->rc(), 0) << engine_.LogText();
  const int utterance = on->I32(tq_mic_on_reply_msg::kUttno);
  // The input's end switches the microphone off (or this request does).
  int off = -1;
  for (int i = 0; i < 200 && off != TQ_RC_MIC_ALREADY_OFF; ++i) {
    off = Rc(engine_requests::Request(client.get(), TQ_MIC_OFF));
    ASSERT_TRUE(off == 0 || off == TQ_RC_MIC_ALREADY_OFF) << off;
    if (off == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const _SPCH_MSG* play = engine_requests::Request(
      client.get(), TQ_PLAY_UTTERANCE, {I32(tq_play_utterance_msg::kUttno, utterance)});
  ASSERT_EQ(Rc(play), 0) << engine_.LogText();
  EXPECT_EQ(engine_requests::PlayStatuses(*client, kResultMs), (std::vector<int>{100, 101}))
      << engine_.LogText();
  StopBusy();
}

INSTANTIATE_TEST_SUITE_P(BusyDatabaseClients, ManyClientsE2E,
                         ::testing::Values(Busy{"WithoutSessions", false},
                                           Busy{"WithDatabaseSessions", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace many_clients_e2e_test
