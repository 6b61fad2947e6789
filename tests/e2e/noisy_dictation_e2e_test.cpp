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
constexpr int kLongSentences = 40;

double RmsOfDbfs(double dbfs) { return 32768.0 * std::pow(10.0, dbfs / 20.0); }

struct Level {
  int dbfs;
  int least_right;  // sentences of kSentences that come back whole
};

// Sentences dictated one after another in one session: how many come back
// word for word, and what was heard instead for the others.
struct Dictated {
  int right = 0;
  std::string missed;
};

class NoisyDictationE2E : public DemoEngineTest {
 protected:
  void Dictate(const std::vector<said_sentences::Said>& said, Dictated* out) {
    ASSERT_FALSE(said.empty());
    auto client = DemoRecognizer(0x8001, ("pcm;audlinux.so;;file:" + said[0].wav).c_str());
    ASSERT_TRUE(client);
    ASSERT_EQ(Rc(engine_requests::Request(client.get(), TQ_ENABLE_VOCAB,
                                          {Text(tq_vocab_name_msg::kVocab, "text")})),
              0);
    for (std::size_t i = 0; i < said.size(); ++i) {
      if (i > 0) {
        ASSERT_EQ(engine_requests::SwitchInput(client.get(), said[i].wav), 0) << said[i].wav;
      }
      const std::vector<std::string> heard =
          engine_requests::SpokenWords(*client, TQ_RECOGNIZED_TEXT);
      if (heard == said[i].words) {
        ++out->right;
        continue;
      }
      out->missed += "\n  " + said[i].wav + ": said";
      for (const std::string& w : said[i].words) out->missed += " " + w;
      out->missed += ", heard";
      for (const std::string& w : heard) out->missed += " " + w;
    }
  }
};

class SteadyNoiseE2E : public NoisyDictationE2E, public ::testing::WithParamInterface<Level> {};

TEST_P(SteadyNoiseE2E, SentencesOverSteadyNoiseComeBackWordForWord) {
  const int dbfs = GetParam().dbfs;
  const std::vector<said_sentences::Said> said = said_sentences::Write(
      engine_.run_dir() + "/audio", "noisy", kSentences, 500 + static_cast<uint64_t>(-dbfs),
      said_sentences::DemoWords(4), 0, said_sentences::Voice{-2.0, 2.0, RmsOfDbfs(dbfs)});
  ASSERT_EQ(said.size(), static_cast<std::size_t>(kSentences));
  Dictated got;
  ASSERT_NO_FATAL_FAILURE(Dictate(said, &got));
  EXPECT_GE(got.right, GetParam().least_right) << "at " << dbfs << " dBFS, missed:" << got.missed;
}

// The background changes from one sentence to the next, from none to
// -40 dBFS and back, as when a fan or a window is switched during a
// session: the labeler follows it each sentence.
TEST_F(NoisyDictationE2E, BackgroundThatChangesBetweenSentencesIsFollowed) {
  const int kBackgrounds[] = {0, -50, -40, -60, -45, 0, -55, -40, 0, -50, -60, -45};
  std::vector<said_sentences::Said> said;
  for (int dbfs : kBackgrounds) {
    const std::string stem = "changing" + std::to_string(said.size());
    const std::vector<said_sentences::Said> one = said_sentences::Write(
        engine_.run_dir() + "/audio", stem.c_str(), 1, 700 + said.size(),
        said_sentences::DemoWords(4), 0,
        said_sentences::Voice{-2.0, 2.0, dbfs == 0 ? 0.0 : RmsOfDbfs(dbfs)});
    ASSERT_EQ(one.size(), 1u);
    said.push_back(one[0]);
  }
  Dictated got;
  ASSERT_NO_FATAL_FAILURE(Dictate(said, &got));
  EXPECT_EQ(got.right, static_cast<int>(said.size())) << "missed:" << got.missed;
}

INSTANTIATE_TEST_SUITE_P(Levels, SteadyNoiseE2E,
                         ::testing::Values(Level{-60, kSentences - 1}, Level{-55, kSentences},
                                           Level{-50, kSentences}, Level{-45, kSentences},
                                           Level{-40, kSentences}),
                         [](const ::testing::TestParamInfo<Level>& info) {
                           return std::to_string(-info.param.dbfs) + "dBFS";
                         });

// Over a minute of dictation in one session over a steady background, with
// the adaptation on. The running means follow the background, so late in
// the session a gap's noise can label as a tone and a sentence loses its
// words; nine in ten come back whole (of these, 37 and 40).
class LongNoisySessionE2E : public NoisyDictationE2E, public ::testing::WithParamInterface<Level> {};

TEST_P(LongNoisySessionE2E, AMinuteOfSentencesOverSteadyNoiseComeBackWordForWord) {
  const int dbfs = GetParam().dbfs;
  const std::vector<said_sentences::Said> said = said_sentences::Write(
      engine_.run_dir() + "/audio", "longnoisy", kLongSentences, 900 + static_cast<uint64_t>(-dbfs),
      said_sentences::DemoWords(4), 60.0, said_sentences::Voice{-2.0, 2.0, RmsOfDbfs(dbfs)});
  ASSERT_GE(said.size(), static_cast<std::size_t>(kLongSentences));
  Dictated got;
  ASSERT_NO_FATAL_FAILURE(Dictate(said, &got));
  EXPECT_GE(got.right, GetParam().least_right)
      << "at " << dbfs << " dBFS, " << got.right << " of " << said.size()
      << " right, missed:" << got.missed;
}

INSTANTIATE_TEST_SUITE_P(Levels, LongNoisySessionE2E,
                         ::testing::Values(Level{-50, kLongSentences * 9 / 10},
                                           Level{-40, kLongSentences * 9 / 10}),
                         [](const ::testing::TestParamInfo<Level>& info) {
                           return std::to_string(-info.param.dbfs) + "dBFS";
                         });

}  // namespace noisy_dictation_e2e_test
