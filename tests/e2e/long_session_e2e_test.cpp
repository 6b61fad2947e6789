#include <string>
#include <vector>

#include "dictating_test.h"
#include "said_sentences.h"

// A session that lasts: over a minute of dictation in one recognizer
// session, sentence after sentence at varied speed and level, with the
// running means and speaker adaptation going on throughout.
namespace long_session_e2e_test {

constexpr int kSentences = 40;

class LongSessionE2E : public DictatingTest {};

TEST_F(LongSessionE2E, FortySentencesDictatedInOneSessionComeBackWordForWord) {
  const std::vector<said_sentences::Said> said = said_sentences::Write(
      engine_.run_dir() + "/audio", "long", kSentences, 80, said_sentences::DemoWords(5));
  ASSERT_EQ(said.size(), static_cast<std::size_t>(kSentences));
  double seconds = 0;
  for (const auto& s : said) seconds += s.seconds;
  ASSERT_GT(seconds, 60.0) << "a long session";

  int right = 0;
  DictateInTurn(said, 0x8001, [&](std::size_t i, const std::vector<std::string>& heard) {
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
  DictateInTurn(said, 0x8002, [&](std::size_t i, const std::vector<std::string>& heard) {
    EXPECT_EQ(heard, said[i].words) << "the first wrong: sentence " << i << " of " << said[i].wav;
    return heard == said[i].words;
  });
}

// A speaker who waits before the first word, as after switching the
// microphone on: over a few hundred sentences the transform is updated
// after most of them and every word is still heard (a pause kept as
// silence before the first word once read as no labels at all, and no
// phrase was ever aligned).
TEST_F(LongSessionE2E, APauseBeforeTheFirstWordStillAdaptsTheSession) {
  constexpr int kMany = 300;
  said_sentences::Voice voice = said_sentences::DictatingVoice();
  voice.lead_ms = 600;
  const std::vector<said_sentences::Said> said = said_sentences::Write(
      engine_.run_dir() + "/audio", "lead", kMany, 2027, said_sentences::DemoWords(4, 2), 0, voice);
  ASSERT_EQ(said.size(), static_cast<std::size_t>(kMany));
  int wrong = 0;
  DictateInTurn(said, 0x8004, [&](std::size_t i, const std::vector<std::string>& heard) {
    EXPECT_EQ(heard, said[i].words) << "sentence " << i << " of " << said[i].wav;
    wrong += heard == said[i].words ? 0 : 1;
    return wrong < 5;
  });
  const int updated = engine_.CountInLog("Transform updated");
  const int skipped = engine_.CountInLog("Phrase skipped");
  EXPECT_GE(updated, kMany / 2) << "skipped " << skipped;
  EXPECT_EQ(skipped, 0);
}

// A sentence of the long-session benchmark's demo voice on its own: "a a",
// its first "a" trailing off into frames labelled as other phones. The fast
// match once kept too few of that phone's ends even when it searched again
// for a poor match, so the one-phone word was never judged and "dab" was
// heard in its place.
TEST_F(LongSessionE2E, AOnePhoneWordThatTrailsOffIsHeard) {
  said_sentences::Voice voice = said_sentences::DictatingVoice();
  voice.noise_share = 0;  // drawn for, as the benchmark's quiet voice
  const std::vector<said_sentences::Said> said = said_sentences::WriteSome(
      engine_.run_dir() + "/audio", "long", {1188}, 2026, said_sentences::DemoWords(4, 2), voice);
  ASSERT_EQ(said.size(), 1u);
  ASSERT_EQ(said[0].words, (std::vector<std::string>{"a", "a"}));
  DictateInTurn(said, 0x8003, [&](std::size_t, const std::vector<std::string>& heard) {
    EXPECT_EQ(heard, said[0].words);
    return true;
  });
}

}  // namespace long_session_e2e_test
