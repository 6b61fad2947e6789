#include <algorithm>
#include <string>
#include <vector>

#include "acoustic_fixture/model_set.h"
#include "acoustic_fixture/sentence_audio.h"
#include "engine_requests.h"
#include "engine_test_base.h"
#include "foundation/logfile.h"
#include "protocol/connection_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/param_items.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "protocol/word_msgs.h"

// New words from recordings through the running engine: the demo's audio
// model sounds the toy phones a, b, c and d as its four tones, so words of
// those phones are recorded from WAVE files of the tones, saved
// (TQ_SAVE_AUDIO) and given to Add_Pronunciation by utterance number.
// Builds scored by letter to sound need the recognizer halted with the
// focus kept, which this engine cannot do yet.
namespace addword_recording_e2e_test {

using engine_requests::AddPronunciation;
using engine_requests::QueryPronunciation;

// Add_Pronunciation options.
constexpr uint32_t kAcousticOnly = 0x4;
constexpr uint32_t kLockAlways = 0x8;
constexpr uint32_t kTraceMask = Logfile::kInitialMask | 0x00030000u;
constexpr int kWaitMs = 8000;

class RecordingE2E : public EngineTest {
 protected:
  // A WAVE file of the phones (letters a-d) in the demo's run/audio.
  bool WriteWord(const std::string& name, const std::string& phones) {
    acoustic_fixture::ToneWord word;
    for (char c : phones) word.push_back(c - 'a');
    return acoustic_fixture::WriteSentenceWav(engine_.base() + "/run/audio/" + name,
                                              acoustic_fixture::ModelSetOptions{}, {word});
  }
  // A recognizer of the toy task listening to the file.
  std::unique_ptr<LibraryClient> Recognizer(int appid, const std::string& file) {
    const std::string audio = "pcm;audlinux.so;;file:" + file;
    return DemoRecognizer(appid, audio.c_str(), kTraceMask);
  }
  static int SaveAudio(LibraryClient& c) {
    const tq_request_field fields[] = {
        {tq_item_msg::kItem, kTqFieldI16, TQ_SAVE_AUDIO, nullptr},
        {tq_item_msg::kValue, kTqFieldI32, 1, nullptr},
    };
    _SPCH_MSG* reply = nullptr;
    if (spch_request(c.record(), TQ_SET, fields, 2, LibraryClient::kReplySeconds, &reply) != 0 ||
        reply == nullptr)
      return -1;
    return reply->rc();
  }
  // Records the whole file as one utterance: its number, -1 on failure.
  int Record(LibraryClient& c) {
    const _SPCH_MSG* on = c.Ask(TQ_MIC_ON);
    if (on == nullptr || on->rc() != 0) {
      ADD_FAILURE() << "mic on " << (on ? on->rc() : -1) << "\n" << engine_.LogText();
      return -1;
    }
    const int utterance = on->I32(tq_mic_on_reply_msg::kUttno);
    // The input ends by itself: the microphone is then already off.
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i) {
      const _SPCH_MSG* off = c.Ask(TQ_MIC_OFF);
      if (off == nullptr) return -1;
      ended = off->rc() == TQ_RC_MIC_ALREADY_OFF || off->rc() == 0;
    }
    // Pronunciations are added while no recognition runs: the focus goes
    // back, and the utterance's decoding ends.
    if (c.AskType(TQ_RELEASE_FOCUS) != TQ_RELEASE_FOCUS_REPLY) return -1;
    for (;;) {
      SpchMsgPtr m = c.Next(kWaitMs);
      if (m == nullptr) return -1;
      if (m->type() == static_cast<uint32_t>(TQ_UTTERANCE_COMPLETED)) break;
    }
    // The scored builds want the focus back, with recognition halted.
    if (c.AskType(TQ_REQUEST_FOCUS) != TQ_REQUEST_FOCUS_REPLY) return -1;
    if (c.AskType(TQ_HALT_RECOGNIZER) != TQ_HALT_RECOGNIZER_REPLY) return -1;
    return utterance;
  }
  // The engine with the words' recordings; a recognizer over file.
  std::unique_ptr<LibraryClient> Start(int appid, const std::string& file, const std::string& phones) {
    if (!MakeDemoTree(engine_.base())) {
      ADD_FAILURE() << "demo tree";
      return nullptr;
    }
    if (!WriteWord(file, phones)) {
      ADD_FAILURE() << "recording";
      return nullptr;
    }
    StartEngine();
    auto client = Recognizer(appid, file);
    if (client != nullptr && SaveAudio(*client) != 0) ADD_FAILURE() << "save audio";
    return client;
  }
};

// Acoustic only: the saved recording goes through the word's boundary and
// the acoustic-only builder, and the word is known afterwards.
TEST_F(RecordingE2E, AcousticOnlyPronunciationFromARecording) {
  auto client = Start(0x6301, "dac.wav", "dac");
  ASSERT_TRUE(client);
  const int utterance = Record(*client);
  ASSERT_GT(utterance, 0);
  EXPECT_EQ(AddPronunciation(*client, "dac", utterance, 1, kAcousticOnly | kLockAlways), 0)
      << engine_.LogText();
  EXPECT_TRUE(engine_.WaitForLog("Acadwo Info: speech length is")) << engine_.LogText();
  EXPECT_TRUE(engine_.WaitForLog("Acadwo::Fenemes_To_Phones candidate 0")) << engine_.LogText();
  const std::vector<std::string> listed = QueryPronunciation(*client, "dac");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].rfind("<", 0), std::string::npos) << listed[0];
}


}  // namespace addword_recording_e2e_test
