// User data that clients store through the running engine: archives that
// cannot make a whole user, over-long texts, a pronunciation the pool file
// did not take, a configuration without its path variables, and the
// archives a killed save left behind.

#include <gmock/gmock.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../handlers/archive_bytes.h"
#include "engine_requests.h"
#include "engine_test_base.h"
#include "fixtures/session_fixtures.h"
#include "protocol/db_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/speech_data_msgs.h"
#include "protocol/user_msgs.h"

namespace user_data_e2e_test {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

using engine_requests::Ask;
using engine_requests::Text;

constexpr int kDatabaseAppid = 0x5301;
constexpr int kRecognizerAppid = 0x5302;
constexpr uint32_t kFromSoundsLike = 0x2;
constexpr uint32_t kLockAlways = 0x8;
// The longest spelling a lookup finds.
constexpr std::size_t kLongestSpelling = 80;

class UserDataE2E : public EngineTest {
 protected:
  std::string archive_dir() const { return engine_.base() + "/archives"; }

  // alice, a user with an enrollment and a data file, and the engine.
  void StartWithAlice() {
    fixtures::UserTree& tree = engine_.tree();
    ASSERT_TRUE(tree.AddUser("alice", "Alice", "second speaker"));
    ASSERT_TRUE(fixtures::AddEnrollment(tree, "alice", "alice01",
                                        {{"", "Language", "EnUS"},
                                         {"", "Description", "Alice voice"},
                                         {"Status", "Enrollment", "Complete"}}));
    // Means as the front end keeps them: 13 values speech could give.
    ASSERT_TRUE(tree.AddUserData("alice", "alice01.mnr", std::string(13 * 4, '\0')));
    std::filesystem::create_directories(archive_dir());
    fixtures::EngineSetup setup;
    setup.config = {{"services", "database", "true"}};
    StartEngine(setup);
    db_ = Attached(kDatabaseAppid);
    ASSERT_NE(db_, nullptr);
  }

  int Save(const char* user, const char* archive) {
    return TqReturnRc(engine_requests::SpeechUserRequest(
        db_.get(), TQ_SAVE_SPEECH_USER, TQ_SAVE_SPEECH_USER_REPLY, user, archive));
  }
  int Restore(const char* user, const char* archive) {
    return TqReturnRc(engine_requests::SpeechUserRequest(
        db_.get(), TQ_RESTORE_SPEECH_USER, TQ_RESTORE_SPEECH_USER_REPLY, user, archive));
  }
  int RemoveUser(const char* user) {
    return TqReturnRc(Ask(db_.get(), TQ_REMOVE_USER, TQ_REMOVE_USER_REPLY,
                          {Text(tq_remove_user_msg::kUserId, user)}));
  }
  int SetInfo(const char* enrollment, const std::string& name, const std::string& value) {
    namespace info = tq_user_info_msg;
    return TqReturnRc(Ask(db_.get(), TQ_SET_USER_INFO, TQ_SET_USER_INFO_REPLY,
                          {Text(info::kUserId, "alice"), Text(info::kEnrollId, enrollment),
                           Text(info::kItemName, name.c_str()),
                           Text(info::kItemValue, value.c_str())}));
  }

  std::unique_ptr<LibraryClient> db_;
};

// An archive cut at a record boundary or with one damaged byte in a member
// name used to restore a directory that was no user: not listed, not
// removable. Each is refused and leaves the users root as it was.
TEST_F(UserDataE2E, ArchivesThatCannotMakeAWholeUserAreRefusedAndLeaveNothing) {
  ASSERT_NO_FATAL_FAILURE(StartWithAlice());
  ASSERT_EQ(Save("alice", "alice.arc"), TQ_RC_OK);
  const std::string good = fixtures::ReadFile(archive_dir() + "/alice.arc");
  std::vector<archive_test::Parsed> records;
  ASSERT_TRUE(archive_test::Parse(good, &records));
  ASSERT_GE(records.size(), 3u);
  ASSERT_EQ(RemoveUser("alice"), TQ_RC_OK);
  const auto users_before = fixtures::TreeContents(engine_.tree().users_root());

  // The archive rebuilt from its records: without damage only the first
  // one keep takes (a cut at a record boundary that is not after the user
  // file), with damage all of them and "alice01.eid" ending in 0xf2.
  auto rebuilt = [&](bool (*keep)(const archive_test::Parsed&), bool damage) {
    std::string out = good.substr(0, user_archive::kHeaderSize);
    bool first_kept = false;
    for (const archive_test::Parsed& p : records) {
      if (!keep(p) || (first_kept && !damage)) continue;
      first_kept = true;
      archive_test::Record r;
      r.coding = p.head.coding;
      r.name = p.name + std::string(1, '\0');
      if (damage && p.name == "alice01.eid") r.name[p.name.size() - 1] = '\xf2';
      r.data = p.data;
      r.full_length = p.head.full_length;
      out += archive_test::RecordBytes(r);
    }
    return out;
  };
  struct Case {
    const char* label;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"header only", good.substr(0, user_archive::kHeaderSize)},
      {"first member only", rebuilt([](const archive_test::Parsed& p) { return p.name != "alice.uid"; },
                                    false)},
      {"damaged member name", rebuilt([](const archive_test::Parsed&) { return true; }, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(fixtures::WriteFile(archive_dir() + "/cut.arc", c.bytes));
    EXPECT_EQ(Restore("alice", "cut.arc"), TQ_RC_SERVER_FILE_READ_ERROR);
    EXPECT_EQ(fixtures::TreeContents(engine_.tree().users_root()), users_before);
    EXPECT_THAT(engine_requests::UserIds(db_.get()), Not(Contains("alice")));
    // Nothing half made answers as a user.
    EXPECT_EQ(RemoveUser("alice"), TQ_RC_BAD_USERID);

    // The good archive still makes the whole user, who can go again.
    EXPECT_EQ(Restore("alice", "alice.arc"), TQ_RC_OK);
    EXPECT_THAT(engine_requests::UserIds(db_.get()), Contains("alice"));
    EXPECT_EQ(RemoveUser("alice"), TQ_RC_OK);
  }
}

// A restore over a user that exists keeps that user whole when the archive
// is refused.
TEST_F(UserDataE2E, RefusedArchiveLeavesTheExistingUserAsItWas) {
  ASSERT_NO_FATAL_FAILURE(StartWithAlice());
  const std::string alice_dir = engine_.tree().user_dir("alice");
  const auto before = fixtures::TreeContents(alice_dir);
  ASSERT_TRUE(fixtures::WriteFile(archive_dir() + "/cut.arc", archive_test::Header("alice")));
  EXPECT_EQ(Restore("alice", "cut.arc"), TQ_RC_SERVER_FILE_READ_ERROR);
  EXPECT_EQ(fixtures::TreeContents(alice_dir), before);
  EXPECT_THAT(engine_requests::UserIds(db_.get()), Contains("alice"));
}

// Item names and values the store could not give back whole are refused
// and nothing is written; the longest storable value comes back whole.
TEST_F(UserDataE2E, OverLongUserInformationIsRefused) {
  ASSERT_NO_FATAL_FAILURE(StartWithAlice());
  const std::string alice_dir = engine_.tree().user_dir("alice");
  const auto before = fixtures::TreeContents(alice_dir);
  struct Case {
    const char* label;
    std::string name;
    std::string value;
    int rc;
  };
  const std::vector<Case> cases = {
      {"200 KB value", "team", std::string(200 * 1024, 'v'), TQ_RC_BAD_VALUE},
      {"512-byte value", "team", std::string(512, 'v'), TQ_RC_BAD_VALUE},
      {"512-byte name", std::string(512, 'n'), "blue", TQ_RC_BAD_ITEM},
  };
  for (const char* enrollment : {"(null)", "alice01"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(enrollment) + ": " + c.label);
      EXPECT_EQ(SetInfo(enrollment, c.name, c.value), c.rc);
    }
  }
  EXPECT_EQ(fixtures::TreeContents(alice_dir), before);

  const std::string longest(511, 'w');
  ASSERT_EQ(SetInfo("(null)", "team", longest), TQ_RC_OK);
  namespace info = tq_user_info_msg;
  const _SPCH_MSG* query =
      Ask(db_.get(), TQ_QUERY_USER_INFO, TQ_QUERY_USER_INFO_REPLY,
          {Text(info::kUserId, "alice"), Text(info::kEnrollId, "(null)"), Text(info::kItemName, "team")});
  ASSERT_EQ(TqReturnRc(query), TQ_RC_OK);
  const char* name = nullptr;
  const char* value = nullptr;
  ASSERT_EQ(TqGetNameValue(query, &name, &value), TQ_RC_OK);
  EXPECT_EQ(std::string(value != nullptr ? value : ""), longest);
}

class PronunciationDataE2E : public EngineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeDemoTree(engine_.base()));
    StartEngine();
    client_ = DemoRecognizer(kRecognizerAppid, "pcm;audlinux.so;;null");
    ASSERT_NE(client_, nullptr);
  }
  int Add(const std::string& spelling, const char* pron = "~bee ay see~ b a c") {
    return engine_requests::AddPronunciation(*client_, spelling.c_str(), 0, 0,
                                             kFromSoundsLike | kLockAlways, pron);
  }
  // The demo user's personal pool file (the language's ".adp").
  std::string PoolFile() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(engine_.tree().user_dir("demo"), ec))
      if (e.path().extension() == ".adp") return e.path().string();
    return {};
  }

  std::unique_ptr<LibraryClient> client_;
};

// Lookups find no spelling over 80 characters; the add refuses it with the
// spelling error instead of filling the pool.
TEST_F(PronunciationDataE2E, SpellingsLongerThanALookupFindsAreRefused) {
  const std::string longest(kLongestSpelling, 'b');
  ASSERT_EQ(Add(longest), TQ_RC_OK) << engine_.LogText();
  const std::string pool = PoolFile();
  ASSERT_FALSE(pool.empty());
  const auto pool_size = std::filesystem::file_size(pool);

  for (std::size_t length : {kLongestSpelling + 1, std::size_t{1024 * 1024}}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(Add(std::string(length, 'c')), TQ_RC_SPELLING_TOO_LONG);
  }
  // A sounds-like text no conversion is meant for is refused as well.
  EXPECT_EQ(Add("cab", ("~" + std::string(100, 's') + "~ b a c").c_str()),
            TQ_RC_ILLEGAL_SOUNDSLIKE);
  EXPECT_EQ(std::filesystem::file_size(pool), pool_size);
  const std::vector<std::string> listed = engine_requests::ListedPronunciations(*client_);
  EXPECT_THAT(listed, Contains(longest));
  for (const std::string& spelling : listed) EXPECT_LE(spelling.size(), kLongestSpelling);
}

// An add whose pool file cannot be written answers 63 and is not listed
// afterwards: the session holds only what the file holds.
TEST_F(PronunciationDataE2E, AnAddThePoolFileDidNotTakeIsNotListed) {
  ASSERT_EQ(Add("bac"), TQ_RC_OK) << engine_.LogText();
  const std::string pool = PoolFile();
  ASSERT_FALSE(pool.empty());
  const std::vector<std::string> listed_before = engine_requests::ListedPronunciations(*client_);
  const std::vector<std::string> bac_before = engine_requests::QueryPronunciation(*client_, "bac");
  ASSERT_THAT(listed_before, Contains("bac"));
  // A directory in the pool file's place takes no write.
  ASSERT_TRUE(std::filesystem::remove(pool));
  ASSERT_TRUE(std::filesystem::create_directory(pool));

  EXPECT_EQ(Add("zork"), TQ_RC_SERVER_FILE_WRITE_ERROR);
  EXPECT_EQ(Add("bac", "~bee~ b a c a"), TQ_RC_SERVER_FILE_WRITE_ERROR);
  EXPECT_EQ(engine_requests::ListedPronunciations(*client_), listed_before);
  EXPECT_EQ(engine_requests::QueryPronunciation(*client_, "bac"), bac_before);
}

class EngineConfigE2E : public EngineTest {
 protected:
  // engine.cfg as the fixture writes it.
  std::string GoodConfig() {
    const std::string path = engine_.base() + "/good.cfg";
    EXPECT_TRUE(fixtures::WriteStanzaFile(path, engine_.ConfigLines({})));
    return fixtures::ReadFile(path);
  }
};

// A configuration without its path variables used to start an engine that
// logged nothing and refused every recognizer. Start-up now ends, naming
// the file and the key.
TEST_F(EngineConfigE2E, AConfigurationWithoutItsPathVariablesIsRefusedAtStart) {
  const std::string good = GoodConfig();
  const std::size_t users_at = good.find("SPCH_USERS");
  const std::size_t stanza_at = good.find("Variables");
  ASSERT_NE(users_at, std::string::npos);
  ASSERT_NE(stanza_at, std::string::npos);
  std::string damaged_stanza = good;
  damaged_stanza[stanza_at + 3] = 'x';
  std::string damaged_key = good;
  damaged_key[users_at + 9] = 'Z';
  struct Case {
    const char* label;
    std::string text;
    const char* key;
    bool logged;  // the log's settings (SPCH_BIN) survived
  };
  const std::vector<Case> cases = {
      {"empty", "", "SPCH_BIN", false},
      {"cut before SPCH_USERS", good.substr(0, users_at), "SPCH_USERS", true},
      {"stanza name damaged", damaged_stanza, "SPCH_BIN", false},
      {"key damaged", damaged_key, "SPCH_USERS", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fixtures::EngineSetup setup;
    setup.config_text = c.text;
    std::string why;
    EXPECT_FALSE(engine_.Start(setup, &why));
    EXPECT_EQ(engine_.exit_status(), 255) << why;
    const std::string err = fixtures::ReadFile(engine_.stderr_file());
    EXPECT_THAT(err, HasSubstr(engine_.config_file()));
    EXPECT_THAT(err, HasSubstr(std::string("'") + c.key + "'"));
    if (c.logged) {
      EXPECT_EQ(engine_.CountIdentified("KDZAE0099W"), 1);
      EXPECT_THAT(engine_.LogText(), HasSubstr(std::string("'") + c.key + "'"));
    }
    ASSERT_TRUE(fixtures::WriteFile(engine_.log_file(), ""));
  }
  // The fixture's own configuration starts.
  StartEngine();
}

// A save killed before its rename leaves its temporary archive; start-up
// removes those, and only those: no client-named archive, no link and
// nothing a link points at.
TEST_F(EngineConfigE2E, StartUpRemovesTheArchivesAKilledSaveLeft) {
  const std::string archives = engine_.base() + "/archives";
  const std::string outside = engine_.tree().outside_dir();
  std::filesystem::create_directories(archives + "/sub");
  std::filesystem::create_directories(outside);
  ASSERT_TRUE(fixtures::WriteFile(archives + "/demo.arc.saving-Ab12Cd", "half"));
  ASSERT_TRUE(fixtures::WriteFile(archives + "/sub/x.arc.saving-Zz99Yy", "half"));
  ASSERT_TRUE(fixtures::WriteFile(archives + "/keep.arc", "whole"));
  ASSERT_TRUE(fixtures::WriteFile(archives + "/keep.arc.XXXXXX", "a client's"));
  ASSERT_TRUE(fixtures::WriteFile(outside + "/t.arc.saving-Qq11Ww", "not the engine's"));
  ASSERT_TRUE(engine_.tree().PlantLink(archives + "/l.arc.saving-Qq11Ww",
                                       outside + "/t.arc.saving-Qq11Ww"));
  ASSERT_TRUE(engine_.tree().PlantLink(archives + "/out", outside));

  fixtures::EngineSetup setup;
  setup.config = {{"services", "database", "true"}};
  StartEngine(setup);
  std::map<std::string, std::string> want = {
      {"keep.arc", "whole"},
      {"keep.arc.XXXXXX", "a client's"},
      {"l.arc.saving-Qq11Ww", "-> " + outside + "/t.arc.saving-Qq11Ww"},
      {"out", "-> " + outside},
      {"sub", "<dir>"},
  };
  EXPECT_EQ(fixtures::TreeContents(archives), want);
  EXPECT_EQ(fixtures::ReadFile(outside + "/t.arc.saving-Qq11Ww"), "not the engine's");

  // Clients cannot name an archive so.
  std::unique_ptr<LibraryClient> db = Attached(kDatabaseAppid);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(TqReturnRc(engine_requests::SpeechUserRequest(
                db.get(), TQ_SAVE_SPEECH_USER, TQ_SAVE_SPEECH_USER_REPLY, "demo",
                "demo.arc.saving-abcdef")),
            TQ_RC_SERVER_FILE_OPEN_ERROR);
  EXPECT_EQ(TqReturnRc(engine_requests::SpeechUserRequest(
                db.get(), TQ_SAVE_SPEECH_USER, TQ_SAVE_SPEECH_USER_REPLY, "demo", "demo.arc")),
            TQ_RC_OK);
  EXPECT_FALSE(std::filesystem::exists(archives + "/demo.arc.saving-abcdef"));
}

}  // namespace user_data_e2e_test
