// What a killed engine, or a damaged store, leaves behind: user directories
// without their user file, a restore's staging directory, writers'
// temporaries, archives being saved by another engine, and the session
// directories of ended recognizers. The kills are made deterministic by
// planting what each leaves before the engine starts.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../handlers/archive_bytes.h"
#include "engine_requests.h"
#include "engine_test_base.h"
#include "fixtures/static_vocab_files.h"
#include "fixtures/held_lock.h"
#include "fixtures/session_fixtures.h"
#include "protocol/db_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "protocol/user_msgs.h"

namespace user_leftovers_e2e_test {

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;

using engine_requests::Ask;
using engine_requests::I32;
using engine_requests::Text;

constexpr int kLeftoverDbAppid = 0x5401;
constexpr int kLeftoverRecoAppid = 0x5402;

// Writes the file, making its directory first.
bool PlantFile(const std::string& path, const std::string& bytes) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  return fixtures::WriteFile(path, bytes);
}

class UserLeftoversE2E : public EngineTest {
 protected:
  std::string users() { return engine_.tree().users_root(); }
  std::string archives() const { return engine_.base() + "/archives"; }

  // alice with an enrollment, a pool and a data file; nothing started.
  void MakeAlice() {
    fixtures::UserTree& tree = engine_.tree();
    // The pool's stem must be an installed language for the archive to hold it.
    ASSERT_TRUE(tree.AddLanguage("en_US", "English (US)"));
    ASSERT_TRUE(tree.AddUser("alice", "Alice", "second speaker"));
    ASSERT_TRUE(fixtures::AddEnrollment(tree, "alice", "alice01",
                                        {{"", "Language", "EnUS"},
                                         {"", "Description", "Alice voice"},
                                         {"Status", "Enrollment", "Complete"}}));
    // Means as the front end keeps them: 13 values speech could give.
    ASSERT_TRUE(tree.AddUserData("alice", "alice01.mnr", std::string(13 * 4, '\0')));
    ASSERT_TRUE(tree.AddUserData("alice", "en_US.adp", fixtures::toy_text::PersonalPool("en_US")));
    std::filesystem::create_directories(archives());
  }

  void Start() {
    fixtures::EngineSetup setup;
    setup.config = {{"services", "database", "true"}};
    StartEngine(setup);
    db_ = Attached(kLeftoverDbAppid);
    ASSERT_NE(db_, nullptr);
  }

  int AddUser(const std::string& user, const std::string& name, const std::string& description) {
    namespace add = tq_add_user_msg;
    return TqReturnRc(Ask(db_.get(), TQ_ADD_USER, TQ_ADD_USER_REPLY,
                          {Text(add::kUserId, user.c_str()), Text(add::kUserName, name.c_str()),
                           Text(add::kDescription, description.c_str()),
                           Text(add::kPassword, "")}));
  }
  int RemoveUser(const char* user) {
    return TqReturnRc(Ask(db_.get(), TQ_REMOVE_USER, TQ_REMOVE_USER_REPLY,
                          {Text(tq_remove_user_msg::kUserId, user)}));
  }
  // The user's enrollment ids as the engine lists them, or {"<rc N>"}.
  std::vector<std::string> Enrollments(const char* user) {
    namespace qe = tq_query_enrollids_msg;
    const _SPCH_MSG* r = Ask(db_.get(), TQ_QUERY_ENROLLIDS, TQ_QUERY_ENROLLIDS_REPLY,
                             {Text(qe::kUserId, user), Text(qe::kEnrollId, ""), Text(qe::kLanguage, "")});
    if (r == nullptr || TqReturnRc(r) != TQ_RC_OK)
      return {"<rc " + std::to_string(r != nullptr ? TqReturnRc(r) : -1) + ">"};
    int count = 0;
    const char* const* ids = nullptr;
    if (TqGetEnrollIds(r, &count, &ids) != TQ_RC_OK) return {"<refused>"};
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.emplace_back(ids[i] != nullptr ? ids[i] : "");
    return out;
  }
  int Save(const char* user, const char* archive) {
    return TqReturnRc(engine_requests::SpeechUserRequest(
        db_.get(), TQ_SAVE_SPEECH_USER, TQ_SAVE_SPEECH_USER_REPLY, user, archive));
  }
  int Restore(const char* user, const char* archive) {
    return TqReturnRc(engine_requests::SpeechUserRequest(
        db_.get(), TQ_RESTORE_SPEECH_USER, TQ_RESTORE_SPEECH_USER_REPLY, user, archive));
  }
  // The member names of an archive in the archive directory.
  std::vector<std::string> Members(const char* archive) {
    std::vector<archive_test::Parsed> records;
    EXPECT_TRUE(archive_test::Parse(fixtures::ReadFile(archives() + "/" + archive), &records));
    std::vector<std::string> names;
    for (const archive_test::Parsed& p : records) names.push_back(p.name);
    return names;
  }
  // Names in the users root beginning with "." (hidden directories).
  std::vector<std::string> HiddenInUsers() {
    std::vector<std::string> out;
    for (const std::string& n : fixtures::Entries(users()))
      if (!n.empty() && n[0] == '.') out.push_back(n);
    return out;
  }

  std::unique_ptr<LibraryClient> db_;
};

// `rm users/eve/eve.uid` is what three of fourteen killed removals left:
// a directory that is no user. It is not listed, remove-user takes it, and
// an add-user of the id never takes over its enrollments or pronunciations.
TEST_F(UserLeftoversE2E, ADirectoryWithoutItsUserFileIsRemovableAndNeverAdopted) {
  ASSERT_NO_FATAL_FAILURE(MakeAlice());
  ASSERT_TRUE(std::filesystem::remove(engine_.tree().user_file("alice")));
  ASSERT_NO_FATAL_FAILURE(Start());

  EXPECT_THAT(engine_requests::UserIds(db_.get()), Not(Contains("alice")));
  EXPECT_EQ(RemoveUser("alice"), TQ_RC_OK);
  EXPECT_FALSE(std::filesystem::exists(engine_.tree().user_dir("alice")));
  EXPECT_THAT(HiddenInUsers(), IsEmpty());
  EXPECT_EQ(RemoveUser("alice"), TQ_RC_BAD_USERID);

  // Made through the engine, enrolled, then its user file lost.
  ASSERT_EQ(AddUser("eve", "Eve", "first"), TQ_RC_OK);
  ASSERT_TRUE(fixtures::AddEnrollment(engine_.tree(), "eve", "eve01",
                                      {{"", "Language", "EnUS"},
                                       {"Status", "Enrollment", "Complete"}}));
  ASSERT_TRUE(engine_.tree().AddUserData("eve", "en_US.adp", "eve's pronunciations"));
  ASSERT_EQ(Enrollments("eve"), std::vector<std::string>{"eve01"});
  ASSERT_TRUE(std::filesystem::remove(engine_.tree().user_file("eve")));
  EXPECT_THAT(engine_requests::UserIds(db_.get()), Not(Contains("eve")));

  EXPECT_EQ(AddUser("eve", "Eve", "second"), TQ_RC_OK);
  EXPECT_THAT(engine_requests::UserIds(db_.get()), Contains("eve"));
  EXPECT_THAT(Enrollments("eve"), IsEmpty());
  EXPECT_EQ(fixtures::Entries(engine_.tree().user_dir("eve")), std::vector<std::string>{"eve.uid"});
  EXPECT_THAT(HiddenInUsers(), IsEmpty());
}

// A removal and a restore over a user move the old directory aside under a
// hidden name before deleting it: nothing of the user is left, and no half
// user ever answers.
TEST_F(UserLeftoversE2E, RemoveAndRestoreLeaveNoHiddenDirectory) {
  ASSERT_NO_FATAL_FAILURE(MakeAlice());
  ASSERT_NO_FATAL_FAILURE(Start());
  const auto alice_before = fixtures::TreeContents(engine_.tree().user_dir("alice"));
  ASSERT_EQ(Save("alice", "alice.arc"), TQ_RC_OK);
  ASSERT_EQ(Restore("alice", "alice.arc"), TQ_RC_OK);
  EXPECT_EQ(fixtures::TreeContents(engine_.tree().user_dir("alice")), alice_before);
  EXPECT_THAT(HiddenInUsers(), IsEmpty());
  ASSERT_EQ(RemoveUser("alice"), TQ_RC_OK);
  EXPECT_FALSE(std::filesystem::exists(engine_.tree().user_dir("alice")));
  EXPECT_THAT(HiddenInUsers(), IsEmpty());
}

// What kills of restores, removals and file writers left is gone after the
// next start; what another live engine sharing the users root holds stays,
// and the writers' temporaries never reach an archive.
TEST_F(UserLeftoversE2E, StartUpSweepsWhatKillsLeftButNotWhatALiveEngineHolds) {
  ASSERT_NO_FATAL_FAILURE(MakeAlice());
  const std::string alice = engine_.tree().user_dir("alice");
  const std::vector<std::string> alice_files = fixtures::Entries(alice);
  // A restore killed while staging, a removal killed after its move aside.
  ASSERT_TRUE(PlantFile(users() + "/.uarc-Stg123/alice.uid", std::string(4096, 's')));
  ASSERT_TRUE(PlantFile(users() + "/.uarc-Asd456/bob.uid", "removed user"));
  // Writers killed before their rename, of this build and of earlier ones.
  ASSERT_TRUE(PlantFile(alice + "/.alice.uid.new-Ab12Cd", "half"));
  ASSERT_TRUE(PlantFile(alice + "/alice.uid.f8CGpe", "half, earlier build"));
  // Another engine's restore staging and writer, still at work.
  ASSERT_TRUE(PlantFile(users() + "/.uarc-Live01/alice.uid", "being staged"));
  ASSERT_TRUE(PlantFile(alice + "/.alice01.eid.new-Live01", "being written"));
  fixtures::ForeignFlock staging(users() + "/.uarc-Live01");
  fixtures::ForeignFlock writer(alice + "/.alice01.eid.new-Live01");
  ASSERT_TRUE(staging.held());
  ASSERT_TRUE(writer.held());

  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(HiddenInUsers(), std::vector<std::string>{".uarc-Live01"});
  EXPECT_EQ(fixtures::ReadFile(users() + "/.uarc-Live01/alice.uid"), "being staged");
  std::vector<std::string> want = alice_files;
  want.insert(want.begin(), ".alice01.eid.new-Live01");
  EXPECT_EQ(fixtures::Entries(alice), want);
  EXPECT_THAT(engine_requests::UserIds(db_.get()), Contains("alice"));

  // The archive holds the user's files and no temporary.
  ASSERT_EQ(Save("alice", "alice.arc"), TQ_RC_OK);
  std::vector<std::string> members = Members("alice.arc");
  std::sort(members.begin(), members.end());
  EXPECT_EQ(members, alice_files);
}

// Engines may share the archive directory: an engine starting while another
// saves leaves that save's temporary alone; a dead save's goes.
TEST_F(UserLeftoversE2E, StartUpLeavesTheArchiveAnotherEngineIsSaving) {
  ASSERT_NO_FATAL_FAILURE(MakeAlice());
  ASSERT_TRUE(PlantFile(archives() + "/live.arc.saving-Live01", "being saved"));
  ASSERT_TRUE(PlantFile(archives() + "/dead.arc.saving-Dead01", "killed"));
  fixtures::ForeignFlock saving(archives() + "/live.arc.saving-Live01");
  ASSERT_TRUE(saving.held());
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(fixtures::Entries(archives()), std::vector<std::string>{"live.arc.saving-Live01"});
  EXPECT_EQ(fixtures::ReadFile(archives() + "/live.arc.saving-Live01"), "being saved");
}

// A name or description the store could not give back whole is the
// client's text, not a bad id: 100, as for an enrollment's description,
// and no user is made.
TEST_F(UserLeftoversE2E, AddUserWithOverLongTextIsRefusedAsABadDescription) {
  ASSERT_NO_FATAL_FAILURE(MakeAlice());
  ASSERT_NO_FATAL_FAILURE(Start());
  const auto before = fixtures::TreeContents(users());
  struct Case {
    const char* label;
    std::string name;
    std::string description;
    int rc;
  };
  const std::vector<Case> cases = {
      {"600-character name", std::string(600, 'n'), "d", TQ_RC_BAD_DESCRIPTION},
      {"600-character description", "Eve", std::string(600, 'd'), TQ_RC_BAD_DESCRIPTION},
      {"512-character name", std::string(512, 'n'), "", TQ_RC_BAD_DESCRIPTION},
      {"line break in the description", "Eve", "a\nb", TQ_RC_BAD_DESCRIPTION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(AddUser("eve", c.name, c.description), c.rc);
    EXPECT_EQ(fixtures::TreeContents(users()), before);
  }
  EXPECT_EQ(AddUser("eve", std::string(511, 'n'), std::string(511, 'd')), TQ_RC_OK);
  EXPECT_THAT(engine_requests::UserIds(db_.get()), Contains("eve"));
}

class SessionDirectoryE2E : public DemoEngineTest {};

// Each ended recognizer session used to leave an empty run/<user>/<n>
// (974 after about 1,000 sessions). However it ends, an empty one goes,
// and so does run/<user> once empty.
TEST_F(SessionDirectoryE2E, EndedRecognizerSessionsLeaveNoEmptyDirectories) {
  namespace term = tq_terminate_recognizer_msg;
  const std::string run_user = engine_.run_dir() + "/demo";
  struct Ending {
    const char* label;
    int options;  // -1: the client detaches without a terminate
  };
  const Ending endings[] = {
      {"terminate", 0}, {"terminate keeping session data", 0x4}, {"detach", -1},
      {"terminate", 0}, {"terminate keeping session data", 0x4}, {"detach", -1},
  };
  int appid = kLeftoverRecoAppid;
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.label);
    std::unique_ptr<LibraryClient> reco = DemoRecognizer(appid++, "pcm;audlinux.so;;null");
    ASSERT_NE(reco, nullptr);
    EXPECT_TRUE(fixtures::IsDir(run_user));
    if (e.options >= 0) {
      EXPECT_EQ(TqReturnRc(Ask(reco.get(), TQ_TERMINATE_RECOGNIZER, TQ_TERMINATE_RECOGNIZER_REPLY,
                               {I32(term::kOptions, e.options)})),
                TQ_RC_OK);
    }
    reco->Detach();
    reco.reset();
    // The engine serves the detach after the client has gone.
    EXPECT_TRUE(engine_requests::WaitGone(run_user))
        << fixtures::Entries(run_user).size() << " entries left";
  }
}

}  // namespace user_leftovers_e2e_test
