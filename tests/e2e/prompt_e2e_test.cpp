#include <cstdlib>
#include <string>
#include <vector>

#include "engine_requests.h"
#include "engine_test_base.h"
#include "foundation/logfile.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/session_msgs.h"
#include "protocol/vocab_msgs.h"

// A word said over a prompt: the device library flags the blocks recorded
// while the prompt played, the front end hands the prompt's end frame to
// the decoder, and a phrase that ended before the prompt stopped carries
// flag 0x40 to the client.
namespace prompt_e2e_test {

using engine_requests::I16;
using engine_requests::Text;

constexpr uint32_t kEndedBeforePromptStopped = 0x40;
constexpr int kEventResults = 1;

class PromptE2E : public DemoEngineTest {
 protected:
  // The flags of the phrase that "bad.wav" with the audio options gives a
  // recognizer taking events over the toy words; -1 (with a failure) when
  // no phrase came.
  int64_t PhraseFlags(int appid, const std::string& options, std::string* spelling) {
    std::unique_ptr<LibraryClient> client = Attached(appid);
    if (client == nullptr) return -1;
    const std::string audio = "pcm;audlinux.so;;file:bad.wav" + options;
    namespace init = tq_init_recognizer_msg;
    const tq_request_field fields[] = {
        {init::kUserId, kTqFieldText, 0, "demo"},
        {init::kEnrollId, kTqFieldText, 0, "demo01"},
        {init::kTask, kTqFieldText, 0, "toy"},
        {init::kAudioSource, kTqFieldText, 0, audio.c_str()},
        {init::kResultMode, kTqFieldI32, kEventResults, nullptr},
    };
    _SPCH_MSG* reply = nullptr;
    if (spch_request(client->record(), TQ_INIT_RECOGNIZER, fields, 5, 30, &reply) != 0 || Rc(reply) != 0) {
      ADD_FAILURE() << "init rc " << Rc(reply) << "\n" << engine_.LogText();
      return -1;
    }
    EXPECT_EQ(engine_requests::UseToyWords(client.get()), 0);
    EXPECT_EQ(Rc(engine_requests::Request(client.get(), TQ_MIC_ON)), 0);
    EXPECT_EQ(Rc(engine_requests::Request(client.get(), TQ_RECOGNIZE_NEXT_WORD)), 0);
    for (;;) {
      SpchMsgPtr m = client->Next(15000);
      if (m == nullptr || m->type() == static_cast<uint32_t>(TQ_UTTERANCE_COMPLETED)) break;
      if (m->type() != static_cast<uint32_t>(TQ_RECOGNIZED_EVENT)) continue;
      uint32_t flags = 0;
      int score = 0;
      int count = 0;
      const char* vocab = nullptr;
      const char* text = nullptr;
      const char* parse = nullptr;
      const _TQ_EVENT_WORD* words = nullptr;
      if (TqGetFlags(m.get(), &flags) != 0 ||
          TqGetNextEventPhrase(m.get(), &score, &vocab, &text, &parse, &count, &words) != 0)
        break;
      *spelling = text != nullptr ? text : "";
      return flags;
    }
    ADD_FAILURE() << "no phrase\n" << engine_.LogText();
    return -1;
  }
};

TEST_F(PromptE2E, APhraseThatEndedWhileThePromptPlayedCarries0x40) {
  struct Case {
    const char* what;
    const char* options;
    bool before_prompt_end;
  };
  const Case cases[] = {
      {"no prompt", "", false},
      {"a prompt that stops before the word", ",prompt=50", false},
      {"a prompt that plays on past the word", ",prompt=100000", true},
  };
  int appid = 0x4601;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string spelling;
    const int64_t flags = PhraseFlags(appid++, c.options, &spelling);
    ASSERT_GE(flags, 0);
    EXPECT_EQ(spelling, "bad");
    EXPECT_EQ((flags & kEndedBeforePromptStopped) != 0, c.before_prompt_end)
        << "flags 0x" << std::hex << flags << "\n" << engine_.LogText();
  }
}

// The audio side and the front end charge their work to the decoder's time
// categories: the utterance summary of a traced recognizer lists them.
TEST_F(PromptE2E, TheFrontEndsWorkIsChargedToItsTimeCategories) {
  constexpr uint32_t kEngineTraceMask = Logfile::kInitialMask | 0xc0000000u;
  auto client = DemoRecognizer(0x4611, "pcm;audlinux.so;;file:bad.wav", kEngineTraceMask);
  ASSERT_TRUE(client);
  ASSERT_EQ(Rc(engine_requests::Request(client.get(), TQ_ENABLE_VOCAB,
                                        {Text(tq_vocab_name_msg::kVocab, "text")})),
            0);
  EXPECT_EQ(engine_requests::SpokenWords(*client, TQ_RECOGNIZED_TEXT), std::vector<std::string>{"bad"})
      << engine_.LogText();
  // The summary may reach the log file after the completion reached us.
  ASSERT_TRUE(engine_.WaitForLog("==>> Utterance", 10000)) << engine_.LogText();
  const std::string log = engine_.LogText();
  for (const char* category : {"GetPCM", "GetFes", "Label", "SigPro"}) {
    SCOPED_TRACE(category);
    // A row "\t<name> <elapsed> <%>\t<cpu> <total>\t<count>" with a count.
    const std::string row = std::string("\t") + category + " ";
    const std::size_t at = log.find(row, log.find("==>> Utterance"));
    ASSERT_NE(at, std::string::npos) << log;
    const std::size_t end = log.find('\n', at);
    const std::string line = log.substr(at, end - at);
    const int count = std::atoi(line.substr(line.rfind('\t') + 1).c_str());
    EXPECT_GT(count, 0) << line;
  }
}

}  // namespace prompt_e2e_test
