#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "dictating_test.h"
#include "said_sentences.h"

// Dictation over a steady background: sentences said at about the demo's
// level over white noise from -60 to -40 dBFS, one session per level, come
// back word for word. The room is told by its pauses: at -60 dBFS a
// single-phone word heard through the quiet room's cluster gained the onset
// and decay of its phone ("a" as "bad") when the speech chose the cluster.
namespace noisy_dictation_e2e_test {

constexpr int kSentences = 8;
constexpr int kLongSentences = 40;

double RmsOfDbfs(double dbfs) { return 32768.0 * std::pow(10.0, dbfs / 20.0); }

// One session over a steady background: its sentences (and more until
// they last min_seconds), drawn from seed, and how many must come back whole.
struct Background {
  int dbfs;
  int sentences;
  double min_seconds;
  uint64_t seed;
  int least_right;
};

// A short session at each level, and over a minute at two of them.
Background Short(int dbfs, int least_right) {
  return {dbfs, kSentences, 0.0, 500 + static_cast<uint64_t>(-dbfs), least_right};
}
Background Long(int dbfs, int least_right) {
  return {dbfs, kLongSentences, 60.0, 900 + static_cast<uint64_t>(-dbfs), least_right};
}

// Sentences dictated one after another in one session: how many come back
// word for word, and what was heard instead for the others.
struct Dictated {
  int right = 0;
  std::string missed;
  std::vector<std::size_t> lost;  // indices of the sentences missed
};

class NoisyDictationE2E : public DictatingTest {
 protected:
  void Dictate(const std::vector<said_sentences::Said>& said, Dictated* out) {
    DictateInTurn(said, 0x8001, [&](std::size_t i, const std::vector<std::string>& heard) {
      if (heard == said[i].words) {
        ++out->right;
        return true;
      }
      out->lost.push_back(i);
      out->missed += "\n  " + said[i].wav + ": said";
      for (const std::string& w : said[i].words) out->missed += " " + w;
      out->missed += ", heard";
      for (const std::string& w : heard) out->missed += " " + w;
      return true;
    });
  }
};

class SteadyNoiseE2E : public NoisyDictationE2E,
                       public ::testing::WithParamInterface<Background> {};

TEST_P(SteadyNoiseE2E, SentencesOverSteadyNoiseComeBackWordForWord) {
  const Background& p = GetParam();
  const std::vector<said_sentences::Said> said = said_sentences::Write(
      engine_.run_dir() + "/audio", "noisy", p.sentences, p.seed, said_sentences::DemoWords(4),
      p.min_seconds, said_sentences::Voice{-2.0, 2.0, RmsOfDbfs(p.dbfs)});
  ASSERT_GE(said.size(), static_cast<std::size_t>(p.sentences));
  Dictated got;
  ASSERT_NO_FATAL_FAILURE(Dictate(said, &got));
  EXPECT_GE(got.right, p.least_right) << "at " << p.dbfs << " dBFS, " << got.right << " of "
                                      << said.size() << " right, missed:" << got.missed;
}

// The background changes from one sentence to the next, from none to
// -40 dBFS and back, as when a fan or a window is switched during a
// session: the labeler follows it each sentence, and every sentence comes
// back whole.
TEST_F(NoisyDictationE2E, BackgroundThatChangesBetweenSentencesIsFollowed) {
  const int kBackgrounds[] = {0, -50, -40, -60, -45, 0, -55, -40, 0, -50, -60, -45};
  std::vector<said_sentences::Said> said;
  for (int dbfs : kBackgrounds) {
    const std::string stem = "changing" + std::to_string(said.size());
    const std::vector<said_sentences::Said> one =
        said_sentences::Write(engine_.run_dir() + "/audio", stem.c_str(), 1, 700 + said.size(),
                              said_sentences::DemoWords(4), 0,
                              said_sentences::Voice{-2.0, 2.0, dbfs == 0 ? 0.0 : RmsOfDbfs(dbfs)});
    ASSERT_EQ(one.size(), 1u);
    said.push_back(one[0]);
  }
  Dictated got;
  ASSERT_NO_FATAL_FAILURE(Dictate(said, &got));
  for (std::size_t i : got.lost)
    ADD_FAILURE() << "lost over " << kBackgrounds[i] << " dBFS:" << got.missed;
}

std::string BackgroundName(const ::testing::TestParamInfo<Background>& info) {
  return std::to_string(-info.param.dbfs) + "dBFS";
}

INSTANTIATE_TEST_SUITE_P(Levels, SteadyNoiseE2E,
                         ::testing::Values(Short(-60, kSentences), Short(-55, kSentences),
                                           Short(-50, kSentences), Short(-45, kSentences),
                                           Short(-40, kSentences)),
                         BackgroundName);

// Over a minute of dictation in one session, with the adaptation on. Now
// and then a pause's noise labels as a tone and a sentence gains or loses
// a word; nine in ten come back whole (of these, 37 and 40).
INSTANTIATE_TEST_SUITE_P(AMinute, SteadyNoiseE2E,
                         ::testing::Values(Long(-50, kLongSentences * 9 / 10),
                                           Long(-40, kLongSentences * 9 / 10)),
                         BackgroundName);

}  // namespace noisy_dictation_e2e_test
