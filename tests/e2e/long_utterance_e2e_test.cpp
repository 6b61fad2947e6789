#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine_requests.h"
#include "engine_test_base.h"
#include "protocol/connection_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/param_items.h"
#include "protocol/vocab_msgs.h"
#include "said_sentences.h"

// One utterance longer than the label buffer holds, its audio read at
// once: the client hears all its words, one completion, and microphone
// states that are true and in order (adaptation's pending phrase once held
// every label, and the utterance stalled until the client's mic-off). The buffer is made small (801
// frames, the least it takes) so that a sentence of some fifteen seconds outgrows it.
namespace long_utterance_e2e_test {

using engine_requests::I16;
using engine_requests::I32;
using engine_requests::Text;

constexpr int kWords = 32;
constexpr int kQuietMs = 15000;

class LongUtteranceE2E : public EngineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeDemoTree(engine_.base()));
    // Every model set's parameters: two buffers of 400 frames.
    int edited = 0;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(engine_.base() + "/ro")) {
      if (entry.path().extension() != ".aid") continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      std::string aid = text.str();
      const std::size_t at = aid.find("Parameters:\n");
      ASSERT_NE(at, std::string::npos) << entry.path();
      aid.insert(at + 12, "\tFE-Number-Buffers\t= 2\n\tFE-Buffer-Length\t= 400\n");
      std::ofstream(entry.path(), std::ios::trunc) << aid;
      ++edited;
    }
    ASSERT_GT(edited, 0);
    StartEngine();
  }
};

// What one recording told the client, in the order it came.
struct Told {
  std::vector<std::string> words;
  std::vector<int> mic_states;  // 0 on, 1 off
  int completions = 0;
  bool off_before_completion = false;
};

TEST_F(LongUtteranceE2E, AnUtteranceOutgrowingTheLabelBufferEndsOnceWithTheTrueMicState) {
  const std::vector<said_sentences::Said> said = said_sentences::Write(
      engine_.run_dir() + "/audio", "outgrown", 1, 128, said_sentences::DemoWords(kWords, kWords),
      0, said_sentences::DictatingVoice());
  ASSERT_EQ(said.size(), 1u);
  ASSERT_GT(said[0].seconds, 12.0) << "longer than the 8 s the buffer holds";

  auto client = DemoRecognizer(0x8101, ("pcm;audlinux.so;;file:" + said[0].wav).c_str());
  ASSERT_TRUE(client);
  ASSERT_EQ(Rc(engine_requests::Request(
                client.get(), TQ_SET,
                {I16(tq_item_msg::kItem, TQ_NOTIFY_MIC_STATE), I32(tq_item_msg::kValue, 1)})),
            0);
  ASSERT_EQ(Rc(engine_requests::Request(client.get(), TQ_ENABLE_VOCAB,
                                        {Text(tq_vocab_name_msg::kVocab, "text")})),
            0);
  ASSERT_EQ(Rc(engine_requests::Request(client.get(), TQ_MIC_ON)), 0);

  // Next word after next word until the completion, then a while longer
  // for anything told after it.
  Told told;
  for (int asked = 0; asked < 2 * kWords && told.completions == 0; ++asked) {
    ASSERT_EQ(Rc(engine_requests::Request(client.get(), TQ_RECOGNIZE_NEXT_WORD)), 0);
    for (;;) {
      SpchMsgPtr m = client->Next(kQuietMs);
      ASSERT_NE(m, nullptr) << "nothing told for 15 s after " << told.words.size() << " words and "
                            << told.mic_states.size() << " microphone states\n"
                            << engine_.LogText();
      int state = -1;
      if (m->type() == static_cast<uint32_t>(TQ_MIC_STATE) && TqGetMicState(m.get(), &state) == 0) {
        told.mic_states.push_back(state);
        continue;
      }
      if (m->type() == static_cast<uint32_t>(TQ_UTTERANCE_COMPLETED)) {
        told.completions += 1;
        told.off_before_completion = !told.mic_states.empty() && told.mic_states.back() == 1;
        break;
      }
      if (m->type() != static_cast<uint32_t>(TQ_RECOGNIZED_TEXT)) continue;
      int count = 0;
      const _TQ_WORD* firm = nullptr;
      if (TqGetFirmWords(m.get(), &count, &firm) == 0) {
        const std::vector<std::string> more = engine_requests::Spellings(count, firm);
        told.words.insert(told.words.end(), more.begin(), more.end());
      }
      break;
    }
  }
  for (SpchMsgPtr m = client->Next(2000); m != nullptr; m = client->Next(2000)) {
    int state = -1;
    if (m->type() == static_cast<uint32_t>(TQ_MIC_STATE) && TqGetMicState(m.get(), &state) == 0)
      told.mic_states.push_back(state);
    if (m->type() == static_cast<uint32_t>(TQ_UTTERANCE_COMPLETED)) told.completions += 1;
  }

  EXPECT_EQ(told.completions, 1) << engine_.LogText();
  EXPECT_TRUE(told.off_before_completion) << "the microphone's end told before the completion";
  // Off when the notices were asked for, then on, then off, once each.
  EXPECT_EQ(told.mic_states, (std::vector<int>{1, 0, 1}));
  // The buffer drains as the search goes on: every word is heard.
  EXPECT_EQ(told.words, said[0].words);
  // The microphone is off: turning it off again changes nothing told.
  const _SPCH_MSG* off = engine_requests::Request(client.get(), TQ_MIC_OFF);
  ASSERT_NE(off, nullptr);
  for (SpchMsgPtr m = client->Next(1000); m != nullptr; m = client->Next(1000)) {
    EXPECT_NE(m->type(), static_cast<uint32_t>(TQ_MIC_STATE)) << "a second microphone state";
    EXPECT_NE(m->type(), static_cast<uint32_t>(TQ_UTTERANCE_COMPLETED)) << "a second completion";
  }
}

}  // namespace long_utterance_e2e_test
