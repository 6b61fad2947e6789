#include <string>
#include <vector>

#include "engine_requests.h"
#include "engine_test_base.h"
#include "protocol/msg_types.h"
#include "protocol/vocab_msgs.h"
#include "said_sentences.h"

// A session that lasts: over a minute of dictation in one recognizer
// session, sentence after sentence at varied speed and level, with the
// running means and speaker adaptation going on throughout.
namespace long_session_e2e_test {

using engine_requests::Text;

constexpr int kSentences = 40;

class LongSessionE2E : public DemoEngineTest {
 protected:
  // One session dictating the sentences in turn: for each, its index and
  // the words heard; the input switched to it first. Stops when each
  // returns false.
  template <typename Each>
  void Dictate(const std::vector<said_sentences::Said>& said, int appid, Each each) {
    ASSERT_FALSE(said.empty());
    auto client = DemoRecognizer(appid, ("pcm;audlinux.so;;file:" + said[0].wav).c_str());
    ASSERT_TRUE(client);
    ASSERT_EQ(Rc(engine_requests::Request(client.get(), TQ_ENABLE_VOCAB,
                                          {Text(tq_vocab_name_msg::kVocab, "text")})),
              0);
    for (std::size_t i = 0; i < said.size(); ++i) {
      if (i > 0) {
        ASSERT_EQ(engine_requests::SwitchInput(client.get(), said[i].wav), 0) << said[i].wav;
      }
      if (!each(i, engine_requests::SpokenWords(*client, TQ_RECOGNIZED_TEXT))) return;
    }
  }
};

TEST_F(LongSessionE2E, FortySentencesDictatedInOneSessionComeBackWordForWord) {
  const std::vector<said_sentences::Said> said = said_sentences::Write(
      engine_.run_dir() + "/audio", "long", kSentences, 80, said_sentences::DemoWords(5));
  ASSERT_EQ(said.size(), static_cast<std::size_t>(kSentences));
  double seconds = 0;
  for (const auto& s : said) seconds += s.seconds;
  ASSERT_GT(seconds, 60.0) << "a long session";

  int right = 0;
  Dictate(said, 0x8001, [&](std::size_t i, const std::vector<std::string>& heard) {
    EXPECT_EQ(heard, said[i].words) << "sentence " << i << " of " << said[i].wav;
    right += heard == said[i].words ? 1 : 0;
    return true;
  });
  EXPECT_EQ(right, kSentences) << engine_.LogText();
}

// Adaptation keeps what it gains: hundreds of sentences of the demo's own
// voice at dictation's pace of variation, read as fast as the engine takes
// them, into one adapted session; not one word may be lost or added (an
// adapted transform once walked away and the first wrong sentence came
// near the 190th).
TEST_F(LongSessionE2E, AnAdaptedSessionStillHearsEveryWordAfterHundredsOfSentences) {
  constexpr int kMany = 400;
  const std::vector<said_sentences::Said> said =
      said_sentences::Write(engine_.run_dir() + "/audio", "adapted", kMany, 2026,
                            said_sentences::DemoWords(4, 2), 0, said_sentences::DictatingVoice());
  ASSERT_EQ(said.size(), static_cast<std::size_t>(kMany));
  Dictate(said, 0x8002, [&](std::size_t i, const std::vector<std::string>& heard) {
    EXPECT_EQ(heard, said[i].words) << "the first wrong: sentence " << i << " of " << said[i].wav;
    return heard == said[i].words;
  });
}

}  // namespace long_session_e2e_test
