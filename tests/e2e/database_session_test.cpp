// A database client does the user data work of an administration tool
// against the real engine: lists, users, enrollments, defaults, user
// information, and a user carried away in an archive and brought back.

#include <gmock/gmock.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "engine_requests.h"
#include "engine_test_base.h"
#include "fixtures/session_fixtures.h"
#include "protocol/db_msgs.h"
#include "protocol/enroll_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/lang_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/speech_data_msgs.h"
#include "protocol/topic_msgs.h"
#include "protocol/user_msgs.h"

namespace database_session_test {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using ::testing::Not;

// The fixture's own client attaches under this id. Tests that need a second connection beside it
// attach under the next one, so both can be present in the engine at once.
constexpr int kDatabaseAppid = 0x5101;
constexpr int kWatcherAppid = 0x5102;
// Enrollment list status of a finished enrollment.
constexpr int kEnrollmentComplete = 109;
// Compared with the first eight bytes of a saved archive. The comparison stops at the literal's
// closing zero, so exactly these eight characters count.
constexpr char kArchiveMagic[] = "VEVOVARA";
// The least size a saved archive may have; the test checks no header byte beyond the first eight.
constexpr std::size_t kArchiveHeaderBytes = 24;

using engine_requests::I16;
using engine_requests::I32;
using engine_requests::Text;

using TextsReader = int (*)(const _SPCH_MSG*, int*, const char* const**);
using IntsReader = int (*)(const _SPCH_MSG*, int*, const int32_t**);

// A reply's list, copied out (empty when the reader refuses the reply).
std::vector<std::string> Texts(TextsReader reader, const _SPCH_MSG* reply) {
  int count = 0;
  const char* const* texts = nullptr;
  std::vector<std::string> out;
  // A null reply is caught first, so the reader is never called with one. A refused reply and a
  // reply with no entries both come out empty, so an expected empty list proves something only
  // beside a check of the return code.
  if (reply == nullptr || reader(reply, &count, &texts) != TQ_RC_OK || texts == nullptr) return out;
  // A null entry becomes the text "(null)", because a std::string cannot be built from a null
  // pointer. The result keeps one entry per counted text, so positions still match those of the
  // reply's other lists.
  for (int i = 0; i < count; ++i) out.emplace_back(texts[i] ? texts[i] : "(null)");
  return out;
}
std::vector<int> Ints(IntsReader reader, const _SPCH_MSG* reply) {
  int count = 0;
  const int32_t* values = nullptr;
  std::vector<int> out;
  if (reply == nullptr || reader(reply, &count, &values) != TQ_RC_OK || values == nullptr)
    return out;
  // Copies count values out, so the result outlives the reply, which lasts only until the
  // connection's next one. A count of 0 gives an empty vector.
  out.assign(values, values + count);
  return out;
}
// A reference to the shared function, so a single text is read as Read(TqGetUserId, r), in the
// same form as Texts and Ints.
constexpr auto& Read = engine_requests::ReadText;

// The regular files at the top of a directory, with their bytes.
std::map<std::string, std::string> TopFiles(const std::string& dir) {
  // Keyed by name, so two snapshots compare equal whatever order the directory was listed in, and
  // one map comparison checks both the names and the bytes.
  std::map<std::string, std::string> out;
  for (const auto& [name, bytes] : fixtures::TreeContents(dir)) out[name] = bytes;
  return out;
}
// Adds up the files directly in dir without going into subdirectories: files of 10 and 30 bytes
// beside a subdirectory give 40. A directory that cannot be opened gives 0, since the error code
// overload ends the loop instead of throwing. The user size query is held against this sum.
uint64_t TopFilesSize(const std::string& dir) {
  uint64_t sum = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) sum += e.file_size(ec);
  return sum;
}

// Each test gets a fresh tree with one language, one task, two topics and an enrolled user demo,
// and an engine started on it. SetUp only attaches db_; a test that needs a database session sends
// TQ_INIT_DATABASE itself. Several tests leave that out, as listing, adding, saving and restoring
// users work for a client that is merely attached.
class DatabaseSession : public EngineTest {
 protected:
  void SetUp() override {
    // The tree is filled before StartEngine, so the engine finds all of it from its first request
    // on. A failed ASSERT in here makes the test framework skip the test body, so the tests can
    // use db_ without checking it for null.
    fixtures::UserTree& tree = engine_.tree();
    ASSERT_TRUE(tree.AddTask("EnUS", "dictation",
                             {{"Info", "Language", "EnUS"},
                              {"Info", "Description", "General dictation"},
                              {"Info", "Alphabet", "ph"}}));
    // Preferred names the task dictation, and the medical topic below has no such key. That is why
    // the topic query for dictation expects legal first and a preferred count of 1.
    ASSERT_TRUE(tree.AddTopic("EnUS", "legal",
                              {{"Info", "Language", "EnUS"},
                               {"Info", "Description", "Legal terms"},
                               {"Info", "Preferred", "dictation"}}));
    ASSERT_TRUE(tree.AddTopic("EnUS", "medical",
                              {{"Info", "Language", "EnUS"},
                               {"Info", "Description", "Medical terms"}}));
    // New enrollments start from the language's template.
    ASSERT_TRUE(tree.AddTemplate("EnUS", "enrollid.eid", {{"Enroll", "Alphabet", "ph"}}));
    // The status Complete written here is what the enrollment query reports as
    // kEnrollmentComplete.
    ASSERT_TRUE(fixtures::AddEnrollment(tree, "demo", "demo01",
                                        {{"", "Language", "EnUS"},
                                         {"", "Description", "Demo voice"},
                                         {"", "Script", "*"},
                                         {"", "Alphabet", "ph"},
                                         {"Status", "Enrollment", "Complete"}}));
    // Removing an enrollment looks through the language's acoustic models.
    std::filesystem::create_directories(tree.models_dir("EnUS"));
    // Relative archive paths land here.
    std::filesystem::create_directories(archive_dir());
    fixtures::EngineSetup setup;
    setup.config = {{"services", "recognize", "true"},
                    {"services", "enroll", "true"},
                    {"services", "database", "true"}};
    StartEngine(setup);
    // Attaching needs a running engine, so this follows StartEngine.
    db_ = Attached(kDatabaseAppid);
    ASSERT_NE(db_, nullptr);
  }

  std::string archive_dir() const { return engine_.base() + "/archives"; }

  // Sends a request on client and returns its reply (the connection's until
  // its next reply), checking that the reply has the type expected.
  const _SPCH_MSG* Ask(LibraryClient* client, int32_t type, int32_t reply_type,
                       std::initializer_list<tq_request_field> fields = {}) {
    // The reply belongs to the connection that was asked, so a test has to read what it needs from
    // one reply before it asks again on the same client. Replies of two different clients do not
    // end each other.
    return engine_requests::Ask(client, type, reply_type, fields);
  }
  // The short form asks on db_. Tests with a second client pass it to the form above.
  const _SPCH_MSG* Ask(int32_t type, int32_t reply_type,
                       std::initializer_list<tq_request_field> fields = {}) {
    return Ask(db_.get(), type, reply_type, fields);
  }

  std::vector<std::string> Users() { return engine_requests::UserIds(db_.get()); }
  // The enrollment id and the language are sent empty, which lists the user's enrollments without
  // narrowing them: alice gives alice01 and alice02 while the copy exists. A bad return code is
  // reported with the user's name, and the list is still returned, so the caller's own check runs
  // too.
  std::vector<std::string> Enrollments(const char* user) {
    namespace qe = tq_query_enrollids_msg;
    const _SPCH_MSG* r =
        Ask(TQ_QUERY_ENROLLIDS, TQ_QUERY_ENROLLIDS_REPLY,
            {Text(qe::kUserId, user), Text(qe::kEnrollId, ""), Text(qe::kLanguage, "")});
    EXPECT_EQ(TqReturnRc(r), TQ_RC_OK) << user;
    return Texts(TqGetEnrollIds, r);
  }

  // Save and restore take the same fields and differ only in the message types handed to
  // ArchiveRequest. A relative archive name is taken from archive_dir().
  const _SPCH_MSG* SaveUser(const char* user, const char* archive) {
    return ArchiveRequest(TQ_SAVE_SPEECH_USER, TQ_SAVE_SPEECH_USER_REPLY, user, archive);
  }
  const _SPCH_MSG* RestoreUser(const char* user, const char* archive) {
    return ArchiveRequest(TQ_RESTORE_SPEECH_USER, TQ_RESTORE_SPEECH_USER_REPLY, user, archive);
  }
  const _SPCH_MSG* ArchiveRequest(int32_t type, int32_t reply, const char* user,
                                  const char* archive) {
    return engine_requests::SpeechUserRequest(db_.get(), type, reply, user, archive);
  }

  // A member of the derived fixture, so it is destroyed before the members of EngineTest.
  std::unique_ptr<LibraryClient> db_;
};

// The blocks form one story and depend on their order: alice is added, enrolled, given defaults
// and information, saved, removed and restored, and each step works on what the earlier ones left.
// The inner scopes keep a reply from being used after the next request has replaced it.
TEST_F(DatabaseSession, AdministersUsersAndCarriesOneThroughAnArchive) {
  // Initialisation names the user it chose.
  {
    namespace init = tq_init_database_msg;
    // The session is opened for demo, not for alice. A user with a database session open cannot be
    // removed, so a session for alice would make the removal further down fail.
    const _SPCH_MSG* r = Ask(TQ_INIT_DATABASE, TQ_INIT_DATABASE_REPLY,
                             {Text(init::kUserId, "demo"), Text(init::kDefaultUserid, "")});
    // The engine ignores a client whose initialisation failed.
    ASSERT_EQ(TqReturnRc(r), TQ_RC_OK);
    EXPECT_EQ(Read(TqGetUserId, r), "demo");
  }

  // What the tree holds.
  {
    const _SPCH_MSG* r = Ask(TQ_QUERY_USERS, TQ_QUERY_USERS_REPLY);
    EXPECT_EQ(TqReturnRc(r), TQ_RC_OK);
    EXPECT_THAT(Texts(TqGetUserIds, r), ElementsAre("demo"));
    EXPECT_THAT(Texts(TqGetUsers, r), ElementsAre("Demo User"));
    EXPECT_THAT(Texts(TqGetDescriptions, r), ElementsAre("test user"));
  }
  {
    const _SPCH_MSG* r = Ask(TQ_QUERY_LANGUAGES, TQ_QUERY_LANGUAGES_REPLY);
    EXPECT_EQ(TqReturnRc(r), TQ_RC_OK);
    EXPECT_THAT(Texts(TqGetLanguages, r), ElementsAre("EnUS"));
    EXPECT_THAT(Texts(TqGetDescriptions, r), ElementsAre("English"));
  }
  // An empty language has to give the same answer as EnUS, since the tree's only task is of that
  // language.
  for (const char* language : {"EnUS", ""}) {
    const _SPCH_MSG* r = Ask(TQ_QUERY_TASKS, TQ_QUERY_TASKS_REPLY,
                             {Text(tq_query_tasks_msg::kLanguage, language)});
    EXPECT_EQ(TqReturnRc(r), TQ_RC_OK) << "'" << language << "'";
    EXPECT_THAT(Texts(TqGetTasks, r), ElementsAre("dictation")) << "'" << language << "'";
    EXPECT_THAT(Texts(TqGetLanguages, r), ElementsAre("EnUS"));
    EXPECT_THAT(Texts(TqGetAlphabets, r), ElementsAre("ph"));
    EXPECT_THAT(Texts(TqGetDescriptions, r), ElementsAre("General dictation"));
  }
  {
    namespace qt = tq_query_topics_msg;
    // The topic is left empty to list them all, and the task decides the order. Entry i of the
    // descriptions belongs to entry i of the topics.
    const _SPCH_MSG* r =
        Ask(TQ_QUERY_TOPICS, TQ_QUERY_TOPICS_REPLY,
            {I32(qt::kFlags, 0), Text(qt::kTask, "dictation"), Text(qt::kTopic, "")});
    EXPECT_EQ(TqReturnRc(r), TQ_RC_OK);
    // The task's preferred topics come first.
    EXPECT_THAT(Texts(TqGetTopics, r), ElementsAre("legal", "medical"));
    EXPECT_THAT(Texts(TqGetDescriptions, r), ElementsAre("Legal terms", "Medical terms"));
    // Starts at -1, so a reader that leaves it untouched fails the check. The expected 1 says that
    // only the first entry of the list, legal, is preferred by the task.
    int preferred = -1;
    EXPECT_EQ(TqGetPreferred(r, &preferred), TQ_RC_OK);
    EXPECT_EQ(preferred, 1);
  }
  {
    namespace qe = tq_query_enrollids_msg;
    const _SPCH_MSG* r =
        Ask(TQ_QUERY_ENROLLIDS, TQ_QUERY_ENROLLIDS_REPLY,
            {Text(qe::kUserId, "demo"), Text(qe::kEnrollId, ""), Text(qe::kLanguage, "")});
    EXPECT_EQ(TqReturnRc(r), TQ_RC_OK);
    EXPECT_THAT(Texts(TqGetEnrollIds, r), ElementsAre("demo01"));
    EXPECT_THAT(Texts(TqGetLanguages, r), ElementsAre("EnUS"));
    EXPECT_THAT(Texts(TqGetDescriptions, r), ElementsAre("Demo voice"));
    EXPECT_THAT(Ints(TqGetStates, r), ElementsAre(kEnrollmentComplete));
  }

  // A new user with an enrollment.
  {
    namespace add = tq_add_user_msg;
    const _SPCH_MSG* r = Ask(TQ_ADD_USER, TQ_ADD_USER_REPLY,
                             {Text(add::kUserId, "alice"), Text(add::kUserName, "Alice Example"),
                              Text(add::kDescription, "second speaker"), Text(add::kPassword, "")});
    EXPECT_EQ(TqReturnRc(r), TQ_RC_OK);
  }
  {
    const _SPCH_MSG* r = Ask(TQ_QUERY_USERS, TQ_QUERY_USERS_REPLY);
    std::vector<std::string> ids = Texts(TqGetUserIds, r);
    std::vector<std::string> names = Texts(TqGetUsers, r);
    // Contains, because demo is listed too and the order of users is not part of what is checked
    // here.
    EXPECT_THAT(ids, Contains("alice"));
    EXPECT_THAT(names, Contains("Alice Example"));
  }
  {
    namespace adde = tq_add_enrollid_msg;
    const _SPCH_MSG* r =
        Ask(TQ_ADD_ENROLLID, TQ_ADD_ENROLLID_REPLY,
            {Text(adde::kUserId, "alice"), Text(adde::kEnrollId, "alice01"),
             Text(adde::kDescription, "Alice voice"), Text(adde::kLanguage, "EnUS"),
             I16(adde::kSampleRate, 22)});
    EXPECT_EQ(TqReturnRc(r), TQ_RC_OK);
  }
  {
    namespace qe = tq_query_enrollids_msg;
    const _SPCH_MSG* r =
        Ask(TQ_QUERY_ENROLLIDS, TQ_QUERY_ENROLLIDS_REPLY,
            {Text(qe::kUserId, "alice"), Text(qe::kEnrollId, ""), Text(qe::kLanguage, "")});
    EXPECT_EQ(TqReturnRc(r), TQ_RC_OK);
    EXPECT_THAT(Texts(TqGetEnrollIds, r), ElementsAre("alice01"));
    EXPECT_THAT(Texts(TqGetLanguages, r), ElementsAre("EnUS"));
    EXPECT_THAT(Texts(TqGetDescriptions, r), ElementsAre("Alice voice"));
    // The added enrollment is listed as complete at once, without any training in between, and the
    // sample rate comes back as the 22 that was sent.
    EXPECT_THAT(Ints(TqGetStates, r), ElementsAre(kEnrollmentComplete));
    EXPECT_THAT(Ints(TqGetSampleRates, r), ElementsAre(22));
  }

  // Its defaults: each one set is read back.
  struct Default {
    int32_t item;
    const char* value;
    int (*reader)(const _SPCH_MSG*, const char**);
  };
  // Each item has its own reader for the reply, so the table pairs them. The topics value holds
  // two names, the second in quotes, and must come back character for character, quotes included.
  for (const Default& d : {Default{kUserDefaultEnrollId, "alice01", TqGetEnrollId},
                           Default{kUserDefaultTask, "dictation", TqGetTask},
                           Default{kUserDefaultTopics, "legal 'medical'", TqGetDefaultTopics}}) {
    namespace def = tq_user_default_msg;
    namespace qdef = tq_query_user_default_msg;
    const _SPCH_MSG* set =
        Ask(TQ_SET_USER_DEFAULT, TQ_SET_USER_DEFAULT_REPLY,
            {Text(def::kUserId, "alice"), I32(def::kItem, d.item), Text(def::kItemValue, d.value),
             I32(def::kRc, 0)});
    // Checked before the query is sent, because the query's reply takes the place of this one.
    EXPECT_EQ(TqReturnRc(set), TQ_RC_OK) << d.item;
    const _SPCH_MSG* query =
        Ask(TQ_QUERY_USER_DEFAULT, TQ_QUERY_USER_DEFAULT_REPLY,
            {Text(qdef::kUserId, "alice"), I32(qdef::kItem, d.item), I32(qdef::kRc, 0)});
    EXPECT_EQ(TqReturnRc(query), TQ_RC_OK) << d.item;
    EXPECT_EQ(Read(d.reader, query), d.value) << d.item;
  }

  // Information of the enrollment and of the user.
  struct Info {
    const char* enrollment;
    const char* name;
    const char* value;
  };
  // The literal text "(null)" as the enrollment id addresses information of the user itself
  // instead of one enrollment. The set reply has to echo that text unchanged, as it does alice01.
  for (const Info& i : {Info{"alice01", "voice", "warm"}, Info{"(null)", "team", "blue"}}) {
    namespace info = tq_user_info_msg;
    const _SPCH_MSG* set =
        Ask(TQ_SET_USER_INFO, TQ_SET_USER_INFO_REPLY,
            {Text(info::kUserId, "alice"), Text(info::kEnrollId, i.enrollment),
             Text(info::kItemName, i.name), Text(info::kItemValue, i.value)});
    EXPECT_EQ(TqReturnRc(set), TQ_RC_OK) << i.name;
    EXPECT_EQ(Read(TqGetUserId, set), "alice");
    EXPECT_EQ(Read(TqGetEnrollId, set), i.enrollment);
    const _SPCH_MSG* query =
        Ask(TQ_QUERY_USER_INFO, TQ_QUERY_USER_INFO_REPLY,
            {Text(info::kUserId, "alice"), Text(info::kEnrollId, i.enrollment),
             Text(info::kItemName, i.name)});
    EXPECT_EQ(TqReturnRc(query), TQ_RC_OK) << i.name;
    // Both start as null. EXPECT_STREQ counts a null pointer as a mismatch, so a value the reader
    // did not fill in shows up as a failed check and not as a crash.
    const char* name = nullptr;
    const char* value = nullptr;
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(TqGetNameValue(query, &name, &value), TQ_RC_OK);
    EXPECT_STREQ(name, i.name);
    EXPECT_STREQ(value, i.value);
  }

  // A copy of the enrollment, then gone again.
  {
    namespace copy = tq_copy_enrollid_msg;
    const _SPCH_MSG* r = Ask(TQ_COPY_ENROLLID, TQ_COPY_ENROLLID_REPLY,
                             {I32(copy::kFlags, 0), Text(copy::kUserId, "alice"),
                              Text(copy::kOldEnrollId, "alice01"),
                              Text(copy::kNewEnrollId, "alice02")});
    EXPECT_EQ(TqReturnRc(r), TQ_RC_OK);
  }
  EXPECT_THAT(Enrollments("alice"), UnorderedElementsAre("alice01", "alice02"));
  {
    namespace rm = tq_remove_enrollid_msg;
    // Takes the copy away again, so alice has only alice01 when she is saved; the list after the
    // restore is checked against that.
    const _SPCH_MSG* r = Ask(TQ_REMOVE_ENROLLID, TQ_REMOVE_ENROLLID_REPLY,
                             {Text(rm::kUserId, "alice"), Text(rm::kEnrollId, "alice02")});
    EXPECT_EQ(TqReturnRc(r), TQ_RC_OK);
  }
  EXPECT_THAT(Enrollments("alice"), ElementsAre("alice01"));

  // The user into an archive; its size is that of its own files.
  const std::string alice_dir = engine_.tree().user_dir("alice");
  // Taken after the last change to alice and before the save, so it is the state the restore has
  // to bring back.
  const std::map<std::string, std::string> before = TopFiles(alice_dir);
  // Shows that the snapshot holds real files. Without this, two empty maps would compare equal at
  // the end and prove nothing.
  EXPECT_THAT(before, Contains(::testing::Key("alice.uid")));
  EXPECT_THAT(before, Contains(::testing::Key("alice01.eid")));
  {
    namespace sz = tq_speech_user_size_msg;
    // With enrollment, language and script empty and no flags set, the size asked for is that of
    // the whole user.
    const _SPCH_MSG* r = Ask(TQ_QUERY_SPEECH_USER_SIZE, TQ_QUERY_SPEECH_USER_SIZE_REPLY,
                             {Text(sz::kUserId, "alice"), Text(sz::kEnrollId, ""),
                              Text(sz::kLanguage, ""), Text(sz::kScript, ""), I32(sz::kFlags, 0)});
    EXPECT_EQ(TqReturnRc(r), TQ_RC_OK);
    uint32_t size = 0;
    EXPECT_EQ(TqGetSpeechDataSize(r, &size), TQ_RC_OK);
    EXPECT_EQ(size, TopFilesSize(alice_dir));
  }
  {
    const _SPCH_MSG* r = SaveUser("alice", "alice.arc");
    EXPECT_EQ(TqReturnRc(r), TQ_RC_OK);
    // The reply repeats the name as it was asked for, not the full path; the file itself is looked
    // for under archive_dir().
    EXPECT_EQ(Read(TqGetSpeechDataArchive, r), "alice.arc");
    uint32_t size = 0;
    EXPECT_EQ(TqGetSpeechDataSize(r, &size), TQ_RC_OK);
    const std::string archive = archive_dir() + "/alice.arc";
    std::string bytes = fixtures::ReadFile(archive);
    // This size is that of the whole archive file, header included, whereas the size query above
    // counted only the user's own files.
    EXPECT_EQ(size, bytes.size()) << archive;
    EXPECT_GE(bytes.size(), kArchiveHeaderBytes);
    EXPECT_EQ(bytes.substr(0, 8), kArchiveMagic);
  }

  // Removed, and back from the archive byte for byte.
  {
    const _SPCH_MSG* r = Ask(TQ_REMOVE_USER, TQ_REMOVE_USER_REPLY,
                             {Text(tq_remove_user_msg::kUserId, "alice")});
    EXPECT_EQ(TqReturnRc(r), TQ_RC_OK);
  }
  // The directory has to be gone, so that what is found after the restore can only have come from
  // the archive.
  EXPECT_FALSE(std::filesystem::exists(alice_dir));
  EXPECT_THAT(Users(), Not(Contains("alice")));
  {
    const _SPCH_MSG* r = RestoreUser("alice", "alice.arc");
    EXPECT_EQ(TqReturnRc(r), TQ_RC_OK);
    EXPECT_EQ(Read(TqGetSpeechDataArchive, r), "alice.arc");
  }
  EXPECT_EQ(TopFiles(alice_dir), before);
  EXPECT_THAT(Users(), Contains("alice"));
  EXPECT_THAT(Enrollments("alice"), ElementsAre("alice01"));
}

// Archive names come from clients: only the archive directory is theirs.
TEST_F(DatabaseSession, ArchivePathsStayInsideTheArchiveDirectory) {
  const std::string outside = engine_.base() + "/outside.arc";
  // Three names that do not lead to a file in the archive directory: a step up to its parent, an
  // absolute path and an empty name. All are answered as a file that cannot be opened.
  for (const std::string& path : {std::string("../escape.arc"), outside, std::string("")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(TqReturnRc(SaveUser("demo", path.c_str())), TQ_RC_SERVER_FILE_OPEN_ERROR);
  }
  // Joined to the archive directory, "../escape.arc" would land directly in the engine's base
  // directory, so that is where a stray file is looked for.
  EXPECT_FALSE(std::filesystem::exists(engine_.base() + "/escape.arc"));
  EXPECT_FALSE(std::filesystem::exists(outside));
  // The same request with a plain name succeeds, which shows that the refusals above came from the
  // paths and not from the user or the save itself.
  EXPECT_EQ(TqReturnRc(SaveUser("demo", "demo.arc")), TQ_RC_OK);
  EXPECT_TRUE(std::filesystem::exists(archive_dir() + "/demo.arc"));
}

// A user whose lock another engine holds keeps its files.
TEST_F(DatabaseSession, AUserHeldByAnotherEngineIsNeitherRemovedNorReplaced) {
  // Saved before the lock is put in place, so the restore below has a real archive to read and can
  // be refused only because of the user.
  ASSERT_EQ(TqReturnRc(SaveUser("demo", "demo.arc")), TQ_RC_OK);
  ASSERT_TRUE(engine_.tree().AddUserData("demo", "lockuser", std::string(264, '\1')));
  const std::string demo_dir = engine_.tree().user_dir("demo");
  // Taken after the lock data was added, so the lock itself must also be left as it was.
  const std::map<std::string, std::string> before = TopFiles(demo_dir);

  const _SPCH_MSG* removed =
      Ask(TQ_REMOVE_USER, TQ_REMOVE_USER_REPLY, {Text(tq_remove_user_msg::kUserId, "demo")});
  // The two refusals differ: a removal answers that the request is not valid, a restore that the
  // user is busy. This reply is read before RestoreUser asks again on the same client.
  EXPECT_EQ(TqReturnRc(removed), TQ_RC_NOT_VALID_REQUEST);
  EXPECT_EQ(TqReturnRc(RestoreUser("demo", "demo.arc")), TQ_RC_USERID_BUSY);
  EXPECT_EQ(TopFiles(demo_dir), before);
}

// A user is in use while a database session of it lasts, the asking
// client's own included, with or without a default enrollment; once that
// client has gone it may be removed.
TEST_F(DatabaseSession, AUserOfTheClientsOwnDatabaseSessionIsNotRemoved) {
  namespace add = tq_add_enrollid_msg;
  namespace def = tq_user_default_msg;
  // Each round makes its own user, dave without a default enrollment and erin with one, so the
  // removal that ends the first round takes nothing from the second.
  for (const bool with_default : {false, true}) {
    SCOPED_TRACE(with_default);
    const char* user = with_default ? "erin" : "dave";
    const std::string enrollment = std::string(user) + "01";
    namespace au = tq_add_user_msg;
    ASSERT_EQ(TqReturnRc(Ask(TQ_ADD_USER, TQ_ADD_USER_REPLY,
                             {Text(au::kUserId, user), Text(au::kUserName, user),
                              Text(au::kDescription, ""), Text(au::kPassword, "")})),
              TQ_RC_OK);
    ASSERT_EQ(TqReturnRc(Ask(TQ_ADD_ENROLLID, TQ_ADD_ENROLLID_REPLY,
                             {Text(add::kUserId, user), Text(add::kEnrollId, enrollment.c_str()),
                              Text(add::kDescription, "d"), Text(add::kLanguage, "EnUS"),
                              I16(add::kSampleRate, 22)})),
              TQ_RC_OK);
    if (with_default) {
      ASSERT_EQ(TqReturnRc(Ask(TQ_SET_USER_DEFAULT, TQ_SET_USER_DEFAULT_REPLY,
                               {Text(def::kUserId, user), I32(def::kItem, kUserDefaultEnrollId),
                                Text(def::kItemValue, enrollment.c_str()), I32(def::kRc, 0)})),
                TQ_RC_OK);
    }
    // The session under test belongs to this second client. db_ stays outside it and prepares the
    // user, looks at the lists and does the final removal.
    std::unique_ptr<LibraryClient> own = Attached(kWatcherAppid);
    ASSERT_NE(own, nullptr);
    const _SPCH_MSG* init = Ask(own.get(), TQ_INIT_DATABASE, TQ_INIT_DATABASE_REPLY,
                                {Text(tq_init_database_msg::kUserId, user),
                                 Text(tq_init_database_msg::kDefaultUserid, "")});
    ASSERT_EQ(TqReturnRc(init), TQ_RC_OK);
    EXPECT_EQ(Read(TqGetUserId, init), user);
    const _SPCH_MSG* removed = Ask(own.get(), TQ_REMOVE_USER, TQ_REMOVE_USER_REPLY,
                                   {Text(tq_remove_user_msg::kUserId, user)});
    EXPECT_EQ(TqReturnRc(removed), TQ_RC_NOT_VALID_REQUEST);
    // Asked through db_, so the refusal is confirmed by another client: the user is still listed
    // and its enrollment, dave01 or erin01, is still there.
    EXPECT_THAT(Users(), Contains(user));
    EXPECT_THAT(Enrollments(user), ElementsAre(enrollment));

    // The detach has to succeed before the removal is tried again, since the session is what keeps
    // the user in use. The request that was refused before is now accepted from db_.
    ASSERT_TRUE(own->Detach());
    own.reset();
    removed = Ask(TQ_REMOVE_USER, TQ_REMOVE_USER_REPLY, {Text(tq_remove_user_msg::kUserId, user)});
    EXPECT_EQ(TqReturnRc(removed), TQ_RC_OK);
    EXPECT_THAT(Users(), Not(Contains(user)));
  }
}

// Item 0 moves a database session to another user; nobody else's.
TEST_F(DatabaseSession, OnlyADatabaseClientMovesItsSessionToAnotherUser) {
  namespace def = tq_user_default_msg;
  // Both clients send the identical request through this lambda, so a difference in the answer
  // comes from the client that asks and not from the fields.
  auto retarget = [&](LibraryClient* client) {
    return TqReturnRc(Ask(client, TQ_SET_USER_DEFAULT, TQ_SET_USER_DEFAULT_REPLY,
                          {Text(def::kUserId, "demo"), I32(def::kItem, kUserDefaultUserId),
                           Text(def::kItemValue, ""), I32(def::kRc, 0)}));
  };
  std::unique_ptr<LibraryClient> watcher = Attached(kWatcherAppid);
  ASSERT_NE(watcher, nullptr);
  // The watcher is attached but has opened no database session, so it has none to move.
  EXPECT_EQ(retarget(watcher.get()), TQ_RC_NOT_VALID_REQUEST);
  // This request is what gives db_ a database session; without it, it would be in the watcher's
  // position.
  const _SPCH_MSG* init =
      Ask(TQ_INIT_DATABASE, TQ_INIT_DATABASE_REPLY,
          {Text(tq_init_database_msg::kUserId, "demo"),
           Text(tq_init_database_msg::kDefaultUserid, "")});
  ASSERT_EQ(TqReturnRc(init), TQ_RC_OK);
  EXPECT_EQ(retarget(db_.get()), TQ_RC_OK);
}

// A text field whose offset points outside the message is a bad request,
// never an empty text.
TEST_F(DatabaseSession, AFieldThatDoesNotReadIsRefused) {
  namespace au = tq_add_user_msg;
  // I32 puts a raw number where the password's text offset belongs. 0x7fff0000 is 2147418112, far
  // past the end of so small a message, so the text cannot be read.
  const _SPCH_MSG* r = Ask(TQ_ADD_USER, TQ_ADD_USER_REPLY,
                           {Text(au::kUserId, "carol"), I32(au::kPassword, 0x7fff0000)});
  EXPECT_EQ(TqReturnRc(r), TQ_RC_BAD_VALUE);
  // The user id in the same request was readable, so this checks that the refusal left no
  // half-made user behind.
  EXPECT_THAT(Users(), Not(Contains("carol")));
}

// Only recognizer and enrollment clients are sessions: a database client
// and a bare attached one are not listed, whoever asks.
TEST_F(DatabaseSession, SessionListLeavesOutDatabaseAndAttachedClients) {
  {
    // Opens the session on db_, so the engine has one database client and, with the watcher, one
    // merely attached client while the list is asked for.
    const _SPCH_MSG* r =
        Ask(TQ_INIT_DATABASE, TQ_INIT_DATABASE_REPLY,
            {Text(tq_init_database_msg::kUserId, "demo"),
             Text(tq_init_database_msg::kDefaultUserid, "")});
    ASSERT_EQ(TqReturnRc(r), TQ_RC_OK);
  }
  std::unique_ptr<LibraryClient> watcher = Attached(kWatcherAppid);
  ASSERT_NE(watcher, nullptr);
  for (LibraryClient* asking : {watcher.get(), db_.get()}) {
    const _SPCH_MSG* r = Ask(asking, TQ_QUERY_SESSIONS, TQ_QUERY_SESSIONS_REPLY);
    // Has to be checked along with the lists: Texts also gives an empty list for a reply it could
    // not read, and only a good return code makes the emptiness mean that no session is listed.
    EXPECT_EQ(TqReturnRc(r), TQ_RC_OK) << asking->appid();
    EXPECT_THAT(Texts(TqGetApplications, r), ::testing::IsEmpty()) << asking->appid();
    EXPECT_THAT(Texts(TqGetApplicationTypes, r), ::testing::IsEmpty());
  }
}

}  // namespace database_session_test
