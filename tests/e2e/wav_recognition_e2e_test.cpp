#include <string>
#include <vector>

#include "engine_requests.h"
#include "engine_test_base.h"
#include "foundation/logfile.h"
#include "protocol/msg_types.h"
#include "protocol/session_msgs.h"
#include "protocol/vocab_msgs.h"
#include "protocol/word_msgs.h"

// Words said in the demo's tones come back through the whole road: the
// audio device library reads the WAVE file, the front end labels it with
// the demo model, and the decoder finds the words.
namespace wav_recognition_e2e_test {

using engine_requests::I16;
using engine_requests::Text;

class WavRecognitionE2E : public DemoEngineTest {};

// Each word said alone, over a command vocabulary of the toy words.
TEST_F(WavRecognitionE2E, EachToyWordSaidAloneComesBack) {
  for (const char* word : {"a", "bad", "cab", "dab"}) {
    SCOPED_TRACE(word);
    const std::string audio = std::string("pcm;audlinux.so;;file:") + word + ".wav";
    auto client = DemoRecognizer(0x4401, audio.c_str());
    ASSERT_TRUE(client);
    ASSERT_EQ(engine_requests::UseToyWords(client.get()), 0);
    EXPECT_EQ(engine_requests::SpokenWords(*client, TQ_RECOGNIZED_WORD), std::vector<std::string>{word})
        << engine_.LogText();
  }
}

// The demo's enrollment sentences, dictated over the toy "text"
// vocabulary, and two words said one after the other.
TEST_F(WavRecognitionE2E, DictatedSentencesComeBackWordForWord) {
  std::vector<engine_requests::SpokenSentence> cases = engine_requests::DemoSentences();
  cases.push_back({"cab_cab.wav", {"cab", "cab"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wav);
    const std::string audio = std::string("pcm;audlinux.so;;file:") + c.wav;
    auto client = DemoRecognizer(0x4402, audio.c_str());
    ASSERT_TRUE(client);
    ASSERT_EQ(Rc(engine_requests::Request(client.get(), TQ_ENABLE_VOCAB,
                                          {Text(tq_vocab_name_msg::kVocab, "text")})),
              0);
    EXPECT_EQ(engine_requests::SpokenWords(*client, TQ_RECOGNIZED_TEXT), c.words) << engine_.LogText();
  }
}

// Tracing the trainer keeps each utterance's data beside the trace, in a
// directory the engine makes at start-up: a traced session recognizes as an
// untraced one does.
TEST_F(WavRecognitionE2E, ATracedSessionStillRecognizes) {
  constexpr uint32_t kTrainerTraceMask = Logfile::kInitialMask | 0x00004000u;
  auto client = DemoRecognizer(0x4403, "pcm;audlinux.so;;file:demo_1.wav", kTrainerTraceMask);
  ASSERT_TRUE(client);
  ASSERT_EQ(Rc(engine_requests::Request(client.get(), TQ_ENABLE_VOCAB,
                                        {Text(tq_vocab_name_msg::kVocab, "text")})),
            0);
  EXPECT_EQ(engine_requests::SpokenWords(*client, TQ_RECOGNIZED_TEXT),
            (std::vector<std::string>{"bad", "cab"}))
      << engine_.LogText();
}

}  // namespace wav_recognition_e2e_test
