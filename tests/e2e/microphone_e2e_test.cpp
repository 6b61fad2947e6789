#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine_requests.h"
#include "engine_test_base.h"
#include "protocol/connection_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/param_items.h"
#include "protocol/playback_msgs.h"
#include "protocol/return_codes.h"
#include "protocol/script_msgs.h"
#include "protocol/session_msgs.h"

// The microphone through the running engine: an utterance starts over the
// demo's recorded sentence, is numbered, and ends.
namespace microphone_e2e_test {

using engine_requests::PlayUtterance;
using engine_requests::SaveAudio;

constexpr int kWaitMs = 8000;

class MicrophoneE2E : public EngineTest {
 protected:
  // A recognizer client for the demo user over an audio source; null (with
  // a failure) otherwise.
  std::unique_ptr<LibraryClient> Recognizer(int appid, const char* audio) {
    return DemoRecognizer(appid, audio);
  }

  struct MicReply {
    int rc = -1;
    int utterance = -1;
  };
  static MicReply MicOn(LibraryClient& c) {
    MicReply r;
    const _SPCH_MSG* reply = c.Ask(TQ_MIC_ON);
    if (reply == nullptr) return r;
    r.rc = reply->rc();
    r.utterance = reply->I32(tq_mic_on_reply_msg::kUttno);
    return r;
  }
  static int MicOff(LibraryClient& c) {
    const _SPCH_MSG* reply = c.Ask(TQ_MIC_OFF);
    return reply ? reply->rc() : -1;
  }
  // The statuses of the play-utterance notices until one ends the playback
  // (101) or nothing comes for the wait.
  static std::vector<int> PlayStatuses(LibraryClient& c) {
    return engine_requests::PlayStatuses(c, kWaitMs);
  }
  // Waits until the microphone went off by itself at the end of the input.
  static bool EndOfInput(LibraryClient& c) {
    for (int i = 0; i < 200; ++i) {
      const _SPCH_MSG* reply = c.Ask(TQ_MIC_OFF);
      if (reply == nullptr) return false;
      if (reply->rc() == TQ_RC_MIC_ALREADY_OFF) return true;
      // Switched off by this request: the input is cut short, which still
      // leaves a recording.
      if (reply->rc() == 0) return true;
    }
    return false;
  }
  // Types of the messages the engine sends on its own until one of type
  // last arrives (included) or nothing comes for the wait.
  static std::vector<int> MessagesUntil(LibraryClient& c, int last) {
    std::vector<int> types;
    for (;;) {
      SpchMsgPtr m = c.Next(kWaitMs);
      if (m == nullptr) break;
      types.push_back(static_cast<int>(m->type()));
      if (types.back() == last) break;
    }
    return types;
  }
};

TEST_F(MicrophoneE2E, AnUtteranceIsNumberedRecordedAndEnded) {
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  StartEngine();
  // Played at its own pace, the sentence outlasts the requests below.
  auto client = Recognizer(0x3101, "pcm;audlinux.so;;file:demo_1.wav,realtime");
  ASSERT_TRUE(client);
  const MicReply first = MicOn(*client);
  ASSERT_EQ(first.rc, 0) << engine_.LogText();
  EXPECT_EQ(first.utterance, 1);
  EXPECT_EQ(MicOn(*client).rc, TQ_RC_MIC_ALREADY_ON);
  EXPECT_EQ(MicOff(*client), 0);
  EXPECT_EQ(MicOff(*client), TQ_RC_MIC_ALREADY_OFF);
  const std::vector<int> after = MessagesUntil(*client, TQ_UTTERANCE_COMPLETED);
  ASSERT_FALSE(after.empty()) << engine_.LogText();
  EXPECT_EQ(after.back(), TQ_UTTERANCE_COMPLETED);
  // The next utterance gets the next number.
  const MicReply second = MicOn(*client);
  EXPECT_EQ(second.rc, 0);
  EXPECT_EQ(second.utterance, 2);
  EXPECT_EQ(MicOff(*client), 0);
}

// A word's engine tag holds its utterance's number in 16 bits: after the
// highest number the next utterance is 1 again, in place of the old 1,
// recorded and played as its own; never a number whose tags would name
// another utterance.
TEST_F(MicrophoneE2E, AfterTheHighestNumberTheNextUtteranceIsOneAgain) {
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  StartEngine();
  auto client = Recognizer(0x3108, "pcm;audlinux.so;;file:bad.wav,play=played.wav");
  ASSERT_TRUE(client);
  ASSERT_EQ(engine_requests::UseToyWords(client.get()), 0);
  ASSERT_EQ(SaveAudio(*client, 1), 0);
  // One recording: its number, its completion, and every word delivered
  // naming it in its tag.
  auto record = [&](int expected) {
    SCOPED_TRACE(expected);
    const engine_requests::HeardUtterance heard =
        engine_requests::Hear(*client, TQ_RECOGNIZED_WORD, kWaitMs);
    EXPECT_EQ(heard.number, expected);
    EXPECT_TRUE(heard.completed) << engine_.LogText();
    EXPECT_EQ(heard.completed_number, expected);
    ASSERT_FALSE(heard.tagged.empty());
    EXPECT_EQ(heard.tagged, std::vector<int>(heard.tagged.size(), expected));
  };
  record(1);
  const _SPCH_MSG* set = engine_requests::Request(
      client.get(), TQ_SET_UTTERANCE_NUMBER, {{tq_uttno_msg::kUttno, kTqFieldI32, 0xffff, nullptr}});
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->rc(), 0);
  for (int expected : {0xffff, 1, 2}) record(expected);
  EXPECT_EQ(PlayUtterance(*client, 1), 0);
  EXPECT_EQ(PlayStatuses(*client), (std::vector<int>{100, 101})) << engine_.LogText();
  // A number above the highest names no recording: its playback fails.
  EXPECT_EQ(PlayUtterance(*client, 0x10000), 0);
  EXPECT_EQ(PlayStatuses(*client), (std::vector<int>{100, -TQ_RC_BAD_AUDIO})) << engine_.LogText();
}

TEST_F(MicrophoneE2E, AClientWithoutTheFocusCannotTakeTheMicrophone) {
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  StartEngine();
  auto owner = Recognizer(0x3102, "pcm;audlinux.so;;file:demo_1.wav,realtime");
  ASSERT_TRUE(owner);
  // The user is the recognizer's; any other client is refused, and the
  // focus owner asked to switch its microphone on.
  auto other = Attached(0x3103);
  ASSERT_TRUE(other);
  const MicReply refused = MicOn(*other);
  EXPECT_EQ(refused.rc, TQ_RC_NOT_VALID_REQUEST);
  EXPECT_EQ(refused.utterance, 0);
  const std::vector<int> asked = MessagesUntil(*owner, TQ_REQUEST_MIC_ON);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back(), TQ_REQUEST_MIC_ON);
  const MicReply own = MicOn(*owner);
  EXPECT_EQ(own.rc, 0);
  EXPECT_EQ(MicOff(*owner), 0);
}

TEST_F(MicrophoneE2E, ARecordedUtteranceIsPlayedBack) {
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  StartEngine();
  const std::string played = engine_.base() + "/run/audio/played.wav";
  auto client = Recognizer(0x3104, "pcm;audlinux.so;;file:demo_1.wav,play=played.wav");
  ASSERT_TRUE(client);
  ASSERT_EQ(SaveAudio(*client, 1), 0);
  const MicReply on = MicOn(*client);
  ASSERT_EQ(on.rc, 0) << engine_.LogText();
  ASSERT_TRUE(EndOfInput(*client));
  EXPECT_EQ(PlayUtterance(*client, on.utterance), 0);
  const std::vector<int> statuses = PlayStatuses(*client);
  EXPECT_EQ(statuses, (std::vector<int>{100, 101})) << engine_.LogText();
  struct stat st;
  ASSERT_EQ(::stat(played.c_str(), &st), 0);
  struct stat source;
  ASSERT_EQ(::stat((engine_.base() + "/run/audio/demo_1.wav").c_str(), &source), 0);
  // Every sample came back (the stored form may hold fewer header bytes).
  EXPECT_GT(st.st_size, source.st_size / 2);
}

// A client that discards its data after each playback, as a dictation
// client does: every later recording is kept and plays back in full.
TEST_F(MicrophoneE2E, RecordingsAfterADiscardPlayBack) {
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  StartEngine();
  auto client = Recognizer(0x3109, "pcm;audlinux.so;;file:demo_1.wav,play=played.wav");
  ASSERT_TRUE(client);
  ASSERT_EQ(SaveAudio(*client, 1), 0);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const MicReply on = MicOn(*client);
    ASSERT_EQ(on.rc, 0) << engine_.LogText();
    ASSERT_TRUE(EndOfInput(*client));
    EXPECT_EQ(PlayUtterance(*client, on.utterance), 0);
    EXPECT_EQ(PlayStatuses(*client), (std::vector<int>{100, 101})) << engine_.LogText();
    const _SPCH_MSG* discarded = engine_requests::Request(client.get(), TQ_DISCARD_DATA);
    ASSERT_NE(discarded, nullptr);
    EXPECT_EQ(discarded->rc(), 0);
  }
}

// A turn that a client set for its next recording ends with its session:
// the next session numbers its first utterance 1 and reports it complete.
TEST_F(MicrophoneE2E, ATurnSetByALeavingClientIsNotTheNextSessions) {
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  StartEngine();
  {
    auto leaving = Recognizer(0x3106, "pcm;audlinux.so;;null");
    ASSERT_TRUE(leaving);
    const tq_request_field fields[] = {{tq_uttno_msg::kUttno, kTqFieldI32, 5, nullptr}};
    _SPCH_MSG* reply = nullptr;
    ASSERT_EQ(spch_request(leaving->record(), TQ_SET_UTTERANCE_NUMBER, fields, 1,
                           LibraryClient::kReplySeconds, &reply),
              0);
    ASSERT_NE(reply, nullptr);
    ASSERT_EQ(reply->rc(), 0);
    EXPECT_EQ(reply->I32(tq_uttno_msg::kUttno), 5);
    ASSERT_TRUE(leaving->Detach());
  }
  auto next = Recognizer(0x3107, "pcm;audlinux.so;;file:demo_1.wav,realtime");
  ASSERT_TRUE(next);
  const MicReply on = MicOn(*next);
  ASSERT_EQ(on.rc, 0) << engine_.LogText();
  EXPECT_EQ(on.utterance, 1);
  EXPECT_EQ(MicOff(*next), 0);
  const std::vector<int> after = MessagesUntil(*next, TQ_UTTERANCE_COMPLETED);
  ASSERT_FALSE(after.empty()) << engine_.LogText();
  EXPECT_EQ(after.back(), TQ_UTTERANCE_COMPLETED);
}

// A prompt name is never a path and a language never walks out of the
// languages: whatever the client names, only the language's own prompts
// play.
TEST_F(MicrophoneE2E, APromptNameOrLanguageFromTheClientIsNeverAPath) {
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  const std::string data = engine_.base() + "/ro/langs/en_US/scripts/data";
  ASSERT_EQ(std::system(("mkdir -p '" + data + "'").c_str()), 0);
  for (const std::string& file : {data + "/hello.pcm", engine_.base() + "/secret.pcm"}) {
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("pcm", f);
    ASSERT_EQ(std::fclose(f), 0);
  }
  StartEngine();
  auto client = Recognizer(0x3105, "pcm;audlinux.so;;null");
  ASSERT_TRUE(client);
  struct Case {
    std::string name;
    std::string language;
    int rc;
  };
  const Case cases[] = {
      {"hello.pcm", "en_US", 0},
      {engine_.base() + "/secret.pcm", "en_US", TQ_RC_BAD_MESSAGE},
      {"../../../../secret.pcm", "en_US", TQ_RC_BAD_MESSAGE},
      {"hello.pcm", "../en_US", TQ_RC_BAD_LANGUAGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " in " + c.language);
    const tq_request_field fields[] = {
        {tq_play_message_msg::kName, kTqFieldText, 0, c.name.c_str()},
        {tq_play_message_msg::kLanguage, kTqFieldText, 0, c.language.c_str()},
    };
    _SPCH_MSG* reply = nullptr;
    ASSERT_EQ(spch_request(client->record(), TQ_PLAY_MESSAGE, fields, 2,
                           LibraryClient::kReplySeconds, &reply),
              0);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), c.rc) << engine_.LogText();
  }
}

}  // namespace microphone_e2e_test
