// Stored user data that the engine cannot write or finds damaged, through
// the running engine on the demo tree: the answer says what happened and
// the warning names the file.

#include <gmock/gmock.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine_requests.h"
#include "engine_test_base.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/vocab_msgs.h"
#include "protocol/word_msgs.h"

namespace damaged_user_files_e2e_test {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kPronAppid = 0x5501;
constexpr int kMeansAppid = 0x5502;
constexpr int kTaskAppid = 0x5503;
constexpr uint32_t kPronFromSoundsLike = 0x2;
constexpr uint32_t kPronLockAlways = 0x8;

class DamagedUserFilesE2E : public DemoEngineTest {
 protected:
  std::string demo_dir() { return engine_.tree().user_dir("demo"); }

  // The demo user's files whose names end in suffix.
  std::vector<std::string> DemoFiles(const std::string& suffix) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(demo_dir(), ec)) {
      const std::string name = e.path().filename().string();
      if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        out.push_back(e.path().string());
    }
    return out;
  }


  // The words heard in file over the toy words, by a new demo recognizer.
  std::vector<std::string> Heard(int appid, const char* file) {
    const std::string audio = std::string("pcm;audlinux.so;;file:") + file;
    auto client = DemoRecognizer(appid, audio.c_str());
    if (!client) return {"<no recognizer>"};
    if (engine_requests::UseToyWords(client.get()) != 0) return {"<no toy words>"};
    return engine_requests::SpokenWords(*client, TQ_RECOGNIZED_WORD);
  }
};

// A removal whose pool file could not be rewritten used to answer 0: the
// word was gone for the session and back in the next. It answers 63 as a
// failed add does, and the word stays listed in this session and the next.
TEST_F(DamagedUserFilesE2E, ARemovalThePoolFileDidNotTakeAnswers63AndTheWordStays) {
  std::unique_ptr<LibraryClient> client = DemoRecognizer(kPronAppid, "pcm;audlinux.so;;null");
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(engine_requests::AddPronunciation(*client, "bac", 0, 0, kPronFromSoundsLike | kPronLockAlways,
                                              "~bee ay see~ b a c"),
            0)
      << engine_.LogText();
  const std::vector<std::string> pools = DemoFiles(".adp");
  ASSERT_EQ(pools.size(), 1u);
  const std::string pool = pools[0];
  const std::string held = fixtures::ReadFile(pool);
  const std::vector<std::string> bac = engine_requests::QueryPronunciation(*client, "bac");
  ASSERT_THAT(engine_requests::ListedPronunciations(*client), Contains("bac"));

  // A directory in the pool file's place takes no rewrite.
  ASSERT_TRUE(std::filesystem::remove(pool));
  ASSERT_TRUE(std::filesystem::create_directory(pool));
  EXPECT_EQ(engine_requests::RemovePronunciation(*client, "bac", ""), TQ_RC_SERVER_FILE_WRITE_ERROR) << engine_.LogText();
  EXPECT_THAT(engine_requests::ListedPronunciations(*client), Contains("bac"));
  EXPECT_EQ(engine_requests::QueryPronunciation(*client, "bac"), bac);

  // The next session reads the file as it was: the word is still there,
  // and a removal the file takes answers 0 and lasts.
  ASSERT_TRUE(std::filesystem::remove(pool));
  ASSERT_TRUE(fixtures::WriteFile(pool, held));
  client.reset();
  client = DemoRecognizer(kPronAppid, "pcm;audlinux.so;;null");
  ASSERT_NE(client, nullptr);
  EXPECT_THAT(engine_requests::ListedPronunciations(*client), Contains("bac"));
  EXPECT_EQ(engine_requests::RemovePronunciation(*client, "bac", ""), 0) << engine_.LogText();
  client.reset();
  client = DemoRecognizer(kPronAppid, "pcm;audlinux.so;;null");
  ASSERT_NE(client, nullptr);
  EXPECT_THAT(engine_requests::ListedPronunciations(*client), Not(Contains("bac")));
}

// The user's mean file with fifty random bytes used to start a session that
// heard no word and warned of nothing. The file is set aside with a warning
// naming it, and the session starts from the model's means.
TEST_F(DamagedUserFilesE2E, ADamagedMeanFileIsNamedAndWordsAreStillHeard) {
  // A first session names the user's mean file it looks for.
  EXPECT_EQ(Heard(kMeansAppid, "bad.wav"), std::vector<std::string>{"bad"}) << engine_.LogText();
  const std::string log = engine_.LogText();
  const std::size_t at = log.find(demo_dir() + "/", log.find("User mean file"));
  ASSERT_NE(at, std::string::npos) << log;
  const std::string means = log.substr(at, log.find('\n', at) - at);
  std::string random(50, '\0');
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>(i * 151 + 7);
  ASSERT_TRUE(fixtures::WriteFile(means, random));
  EXPECT_EQ(Heard(kMeansAppid, "cab.wav"), std::vector<std::string>{"cab"}) << engine_.LogText();
  EXPECT_EQ(engine_.CountIdentified("KDZAE0183W"), 1) << engine_.LogText();
  EXPECT_THAT(engine_.LogText(), HasSubstr("in file '" + means + "'"));

  // Means no speech gives, at the right size, are set aside the same way.
  std::string wild = fixtures::ReadFile(engine_.tree().models_dir("en_US") + "/vec39.mnr");
  ASSERT_EQ(wild.size(), 52u);
  for (std::size_t i = 4; i < 8; ++i) wild[i] = '\x7f';
  ASSERT_TRUE(fixtures::WriteFile(means, wild));
  EXPECT_EQ(Heard(kMeansAppid, "dab.wav"), std::vector<std::string>{"dab"}) << engine_.LogText();
  EXPECT_EQ(engine_.CountIdentified("KDZAE0009W"), 1) << engine_.LogText();
  EXPECT_THAT(engine_.LogText(), HasSubstr("Bad data in file '" + means + "'"));
}

// An emptied task file used to give 103 "Taskid language '' does not
// match" without naming the file. The answer stays 103; the warning names
// the file and the key it lacks.
TEST_F(DamagedUserFilesE2E, AnEmptiedTaskFileIsNamed) {
  const std::string toy = engine_.tree().task_dir("en_US") + "/toy.tid";
  ASSERT_TRUE(std::filesystem::exists(toy));
  ASSERT_TRUE(fixtures::WriteFile(toy, ""));
  std::unique_ptr<LibraryClient> client = Attached(kTaskAppid);
  ASSERT_NE(client, nullptr);
  const _SPCH_MSG* reply = engine_requests::InitRecognizer(client.get(), "demo", "demo01", "toy",
                                                           "pcm;audlinux.so;;null", 0);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), 103);
  EXPECT_EQ(engine_.CountIdentified("KDZAE0099W"), 1) << engine_.LogText();
  EXPECT_THAT(engine_.LogText(), HasSubstr("Required tag 'Language' is missing in file"));
  EXPECT_THAT(engine_.LogText(), HasSubstr("toy.tid"));
  EXPECT_EQ(engine_.CountIdentified("KDZAE0259W"), 0);
}


}  // namespace damaged_user_files_e2e_test
