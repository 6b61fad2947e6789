#include <cmath>
#include <string>
#include <vector>

#include "engine_requests.h"
#include "engine_test_base.h"
#include "protocol/msg_types.h"
#include "protocol/vocab_msgs.h"
#include "said_sentences.h"

// Dictation over a steady background: sentences said at about the demo's
// level over white noise from -60 to -40 dBFS, one session per level, come
// back word for word. At -60 dBFS the quiet room's cluster hears them, and a
// single-phone word can still gain the onset and decay of its phone
// ("a" as "bad"), as it did before the noisy cluster.
namespace noisy_dictation_e2e_test {

using engine_requests::Text;

constexpr int kSentences = 8;

double RmsOfDbfs(double dbfs) { return 32768.0 * std::pow(10.0, dbfs / 20.0); }

struct Level {
  int dbfs;
  int least_right;  // sentences of kSentences that come back whole
};

class NoisyDictationE2E : public DemoEngineTest, public ::testing::WithParamInterface<Level> {};

TEST_P(NoisyDictationE2E, SentencesOverSteadyNoiseComeBackWordForWord) {
  const int dbfs = GetParam().dbfs;
  const std::vector<said_sentences::Said> said = said_sentences::Write(
      engine_.run_dir() + "/audio", "noisy", kSentences, 500 + static_cast<uint64_t>(-dbfs),
      said_sentences::DemoWords(4), 0, said_sentences::Voice{-2.0, 2.0, RmsOfDbfs(dbfs)});
  ASSERT_EQ(said.size(), static_cast<std::size_t>(kSentences));

  auto client = DemoRecognizer(0x8001, ("pcm;audlinux.so;;file:" + said[0].wav).c_str());
  ASSERT_TRUE(client);
  ASSERT_EQ(Rc(engine_requests::Request(client.get(), TQ_ENABLE_VOCAB,
                                        {Text(tq_vocab_name_msg::kVocab, "text")})),
            0);
  int right = 0;
  std::string missed;
  for (std::size_t i = 0; i < said.size(); ++i) {
    if (i > 0) {
      ASSERT_EQ(engine_requests::SwitchInput(client.get(), said[i].wav), 0) << said[i].wav;
    }
    const std::vector<std::string> heard =
        engine_requests::SpokenWords(*client, TQ_RECOGNIZED_TEXT);
    if (heard == said[i].words) {
      ++right;
      continue;
    }
    missed += "\n  " + said[i].wav + ": said";
    for (const std::string& w : said[i].words) missed += " " + w;
    missed += ", heard";
    for (const std::string& w : heard) missed += " " + w;
  }
  EXPECT_GE(right, GetParam().least_right) << "at " << dbfs << " dBFS, missed:" << missed;
}

INSTANTIATE_TEST_SUITE_P(Levels, NoisyDictationE2E,
                         ::testing::Values(Level{-60, kSentences - 1}, Level{-55, kSentences},
                                           Level{-50, kSentences}, Level{-45, kSentences},
                                           Level{-40, kSentences}),
                         [](const ::testing::TestParamInfo<Level>& info) {
                           return std::to_string(-info.param.dbfs) + "dBFS";
                         });

}  // namespace noisy_dictation_e2e_test
