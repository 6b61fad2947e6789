// A minute of a mixed crowd on one engine (crowd.h): dictation and
// enrollment read at a microphone's pace beside database clients looping,
// half of them with a database session of their own, a client changing
// users, one coming and going, a recognizer that joins and loads a second
// task and one that joins and ends first. What one client asks must never change
// what another client's recording hears, when it ends or who is told:
// every word, completion, playback and kept sentence is checked, and a
// wrong word fails like a lost one.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "crowd.h"
#include "engine_test_base.h"
#include "said_sentences.h"

namespace crowd_e2e_test {

constexpr auto kCrowdTime = std::chrono::seconds(60);

class CrowdE2E : public DemoEngineTest {};

TEST_F(CrowdE2E, RecordingsBesideBusyDatabaseSessionsLoseNoWordCompletionOrSentence) {
  ASSERT_TRUE(WriteMicrophoneScript(engine_.base()));
  ASSERT_TRUE(crowd::WriteSecondTask(engine_.base()));
  const std::vector<said_sentences::Said> said = said_sentences::Write(
      engine_.base() + "/run/audio", "crowd", 40, 2094, said_sentences::DemoWords(4));
  ASSERT_EQ(said.size(), 40u);

  crowd::Options mix;
  mix.second_language = true;
  mix.joined = true;
  mix.enroll_and_leave = true;
  mix.database_visits = true;
  crowd::Crowd clients(engine_.port(), said, mix);
  std::string why;
  ASSERT_TRUE(clients.Start(&why)) << why;
  std::this_thread::sleep_for(kCrowdTime);
  clients.Stop();

  const crowd::Tally& t = clients.tally();
  EXPECT_EQ(clients.Failures(), "") << clients.Told() << engine_.LogText();
  // Every client got on with its work meanwhile: at a microphone's pace
  // a minute holds some 20 dictated sentences and 15 read ones; these are
  // well below that, so a slow machine still passes.
  EXPECT_GE(t.results.load(), 8);
  EXPECT_GE(t.sentences.load(), 6);
  EXPECT_GE(t.playbacks.load(), 1);
  EXPECT_GT(t.mutations.load(), 0);
  EXPECT_GT(t.attaches.load(), 0);
  EXPECT_GT(clients.db_answered(), 0);
  EXPECT_GT(t.left_enrollments.load(), 0);
  EXPECT_GT(t.db_visits.load(), 0);
}

}  // namespace crowd_e2e_test
