#include <string>
#include <vector>

#include "engine_requests.h"
#include "engine_test_base.h"
#include "fixtures/temp_dir.h"
#include "foundation/logfile.h"
#include "protocol/msg_types.h"
#include "protocol/vocab_msgs.h"

// The language models decide by the decoded session's settings: with the
// model's "DC-continuous-speech" on, a command vocabulary is entered only
// where a phrase may begin, never as in isolated-word decoding, where
// every path shares path 0's context.
namespace continuous_speech_e2e_test {

using engine_requests::I16;
using engine_requests::Text;

// The language models' trace at level 3.
constexpr uint32_t kLmTraceMask = Logfile::kInitialMask | 0x000c0000u;

class ContinuousSpeechE2E : public EngineTest {
 protected:
  void SetUp() override { ASSERT_TRUE(MakeDemoTree(engine_.base())); }

  // Sets the demo model's "DC-continuous-speech".
  void Continuous(const char* value) {
    const std::string aid = engine_.base() + "/ro/langs/en_US/models/vec39.aid";
    std::string text = fixtures::ReadFile(aid);
    const std::string stanza = "Parameters:\n";
    const std::size_t at = text.find(stanza);
    ASSERT_NE(at, std::string::npos);
    text.insert(at + stanza.size(), std::string("\tDC-continuous-speech\t= ") + value + "\n");
    ASSERT_TRUE(fixtures::WriteFile(aid, text));
  }


  // "bad" said to a recognizer of the toy words, with the language models
  // traced.
  std::vector<std::string> SayBad() {
    auto client = DemoRecognizer(0x4801, "pcm;audlinux.so;;file:bad.wav", kLmTraceMask);
    if (client == nullptr) return {"<no recognizer>"};
    EXPECT_EQ(engine_requests::UseToyWords(client.get()), 0);
    return engine_requests::SpokenWords(*client, TQ_RECOGNIZED_WORD);
  }
};

TEST_F(ContinuousSpeechE2E, CommandWordsFollowPhraseBoundariesOnly) {
  ASSERT_NO_FATAL_FAILURE(Continuous("1"));
  StartEngine();
  EXPECT_EQ(SayBad(), std::vector<std::string>{"bad"}) << engine_.LogText();
  // The command vocabulary was fetched as in continuous decoding.
  EXPECT_GT(engine_.CountInLog("LM_Zerogram: () can extend path"), 0) << engine_.LogText();
  EXPECT_EQ(engine_.CountInLog("LM_Zerogram: (isol)"), 0) << engine_.LogText();
}

TEST_F(ContinuousSpeechE2E, IsolatedWordDecodingSharesPathZerosContext) {
  ASSERT_NO_FATAL_FAILURE(Continuous("0"));
  StartEngine();
  EXPECT_EQ(SayBad(), std::vector<std::string>{"bad"}) << engine_.LogText();
  EXPECT_GT(engine_.CountInLog("LM_Zerogram: (isol) can extend path"), 0) << engine_.LogText();
}

}  // namespace continuous_speech_e2e_test
