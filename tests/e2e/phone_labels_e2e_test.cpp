#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine_requests.h"
#include "engine_test_base.h"
#include "protocol/connection_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/vocab_msgs.h"

// A client registered for phone labels or for the audio echo gets them
// while the demo recognizes a word read from a WAVE file.
namespace phone_labels_e2e_test {

using engine_requests::I16;
using engine_requests::I32;
using engine_requests::Text;

constexpr int16_t kItemAudioEcho = 17;
constexpr int16_t kItemPhonetics = 18;
// The demo model's phone numbers: "X" is silence, tone k sounds phone 3 + k
// (a, b, c, d).
constexpr int16_t kSilencePhone = 2;
constexpr int16_t kPhoneA = 3;
constexpr int16_t kPhoneB = 4;
constexpr int16_t kPhoneD = 6;
// 22 kHz at 10 ms frames.
constexpr int kFrameShift = 220;

struct Heard {
  std::vector<int16_t> phones;  // every phone label in order, silence included
  int phonetics_messages = 0;
  int empty_phonetics = 0;
  std::vector<int> echo_sizes;  // samples of each echo, in order
  bool completed = false;
};

class PhoneLabelsE2E : public EngineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeDemoTree(engine_.base()));
    StartEngine();
  }


  // Registers client for item, defines and enables the toy words and
  // recognizes one utterance, keeping what came besides the results.
  static Heard Listen(LibraryClient& client, int16_t item) {
    Heard heard;
    const _SPCH_MSG* set = engine_requests::Request(
        &client, TQ_SET, {I16(tq_item_msg::kItem, item), I32(tq_item_msg::kValue, 1)});
    EXPECT_EQ(Rc(set), 0);
    EXPECT_EQ(engine_requests::UseToyWords(&client), 0);
    EXPECT_EQ(Rc(engine_requests::Request(&client, TQ_MIC_ON)), 0);
    EXPECT_EQ(Rc(engine_requests::Request(&client, TQ_RECOGNIZE_NEXT_WORD)), 0);
    for (int n = 0; n < 5000; ++n) {
      SpchMsgPtr m = client.Next(15000);
      if (m == nullptr) break;
      const int32_t type = static_cast<int32_t>(m->type());
      if (type == TQ_UTTERANCE_COMPLETED) {
        heard.completed = true;
        break;
      }
      if (type == TQ_RECOGNIZED_WORD) {
        // Ask for the next word until the utterance is completed.
        engine_requests::Request(&client, TQ_RECOGNIZE_NEXT_WORD);
      } else if (type == TQ_PHONETICS) {
        int frames = 0;
        const int16_t* ids = nullptr;
        const int16_t* scores = nullptr;
        const int16_t* third = nullptr;
        const int16_t* fourth = nullptr;
        if (TqGetPhonetics(m.get(), &frames, &ids, &scores, &third, &fourth) != 0) continue;
        ++heard.phonetics_messages;
        if (frames == 0) ++heard.empty_phonetics;
        heard.phones.insert(heard.phones.end(), ids, ids + frames);
      } else if (type == TQ_AUDIO_ECHO) {
        int count = 0;
        const int16_t* samples = nullptr;
        if (TqGetAudio(m.get(), &count, &samples) == 0) heard.echo_sizes.push_back(count);
      }
    }
    return heard;
  }
};

// "bad" said in the demo's tones: its phones come as phone labels, in the
// order said, between silence.
TEST_F(PhoneLabelsE2E, TheWordsPhonesComeAsPhoneLabels) {
  auto client = DemoRecognizer(0x4501, "pcm;audlinux.so;;file:bad.wav");
  ASSERT_TRUE(client);
  const Heard heard = Listen(*client, kItemPhonetics);
  EXPECT_TRUE(heard.completed);
  // The demo's model set has its phone network.
  EXPECT_EQ(engine_.CountInLog("Required tag 'Phonetics_Control' is missing"), 0) << engine_.LogText();
  EXPECT_GT(engine_.CountInLog("phones.pnc"), 0) << engine_.LogText();
  ASSERT_GT(heard.phonetics_messages, 0) << engine_.LogText();
  std::map<int16_t, int> counts;
  for (int16_t p : heard.phones) ++counts[p];
  EXPECT_GT(counts[kSilencePhone], 0);
  // The three phones of the word, each a run of frames, in the order said.
  std::vector<int16_t> runs;
  for (int16_t p : heard.phones)
    if (p != kSilencePhone && (runs.empty() || runs.back() != p)) runs.push_back(p);
  auto first = [&](int16_t p) { return std::find(runs.begin(), runs.end(), p) - runs.begin(); };
  ASSERT_GE(counts[kPhoneB], 5) << ::testing::PrintToString(heard.phones);
  ASSERT_GE(counts[kPhoneA], 5) << ::testing::PrintToString(heard.phones);
  ASSERT_GE(counts[kPhoneD], 5) << ::testing::PrintToString(heard.phones);
  EXPECT_LT(first(kPhoneB), first(kPhoneA)) << ::testing::PrintToString(heard.phones);
  EXPECT_LT(first(kPhoneA), first(kPhoneD)) << ::testing::PrintToString(heard.phones);
  EXPECT_GE(counts[kPhoneB] + counts[kPhoneA] + counts[kPhoneD],
            static_cast<int>(heard.phones.size() - counts[kSilencePhone]) * 3 / 4)
      << ::testing::PrintToString(heard.phones);
}

// Every frame that is not silent goes out as one echo of a frame shift of
// samples; the utterance ends with one empty echo.
TEST_F(PhoneLabelsE2E, EveryNonSilentFrameIsEchoedWhole) {
  auto client = DemoRecognizer(0x4502, "pcm;audlinux.so;;file:bad.wav");
  ASSERT_TRUE(client);
  const Heard heard = Listen(*client, kItemAudioEcho);
  EXPECT_TRUE(heard.completed);
  ASSERT_GE(heard.echo_sizes.size(), 2u) << engine_.LogText();
  EXPECT_EQ(heard.echo_sizes.back(), 0);
  const std::vector<int> frames(heard.echo_sizes.begin(), heard.echo_sizes.end() - 1);
  for (int n : frames) EXPECT_EQ(n, kFrameShift);
  // "bad" is three phones of about ten frames each.
  EXPECT_GE(frames.size(), 20u);
}

}  // namespace phone_labels_e2e_test
