// Creating and removing speech users and enrollments by request.
#include "handlers/wsc_adm.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "admin_request.h"
#include "fixtures/user_tree.h"
#include "foundation/file_replacement.h"
#include "foundation/message_ids.h"
#include "protocol/enroll_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/user_msgs.h"
#include "server/server_test_util.h"
#include "userdata/enrollid.h"
#include "userdata/userid.h"

namespace {

using adm_test::Request;
using fixtures::Messages;

// A record slot no request of these tests takes.
constexpr int kRemovalSlot = 9;

// Each helper builds one request, passes it straight to its handler and returns the rc of the
// reply. What happened on disk is then checked through tree_ or the userdata classes.
class UserAdmin : public adm_test::AdminWorld {
 protected:
  int AddUser(const char* user, const char* password, const char* name = "Name") {
    namespace f = tq_add_user_msg;
    Request r(TQ_ADD_USER, kAppid, kSynch);
    r.Text(f::kUserId, user).Text(f::kUserName, name).Text(f::kDescription, "desc");
    r.Text(f::kPassword, password);
    return Send(Add_User, r);
  }
  int RemoveUser(const char* user) {
    Request r(TQ_REMOVE_USER, kAppid, kSynch);
    r.Text(tq_remove_user_msg::kUserId, user);
    return Send(Remove_User, r);
  }
  // Takes exactly one reply for each request. Without a reply the result is -999, which matches
  // none of the expected codes.
  int Send(int (*handler)(_SPCH_MSG*), Request& r) {
    handler(r.get());
    SpchMsgPtr reply = Reply();
    EXPECT_TRUE(Quiet()) << "replied more than once";
    return reply ? reply->rc() : -999;
  }
};

TEST_F(UserAdmin, AddUserChecksInOrder) {
  ASSERT_TRUE(tree_.AddUser("a.b", "Old", ""));
  const struct Case {
    const char* user;
    const char* password;
    int rc;
  } cases[] = {
      {"a.b", "p w", TQ_RC_USERID_EXISTS},  // existing, before the characters
      {"new.user", "pw", TQ_RC_BAD_USERID}, {"bob", "p w", TQ_RC_BAD_PASSWORD},
      {"bob", "p:w", TQ_RC_BAD_PASSWORD},   {"", "pw", TQ_RC_BAD_USERID},
      {nullptr, "pw", TQ_RC_BAD_USERID},    {"b\"ob", "pw", TQ_RC_BAD_USERID},
  };
  // "a.b" breaks the character rule that refuses "new.user" and comes with a bad password, yet it
  // answers TQ_RC_USERID_EXISTS, so the existence check runs first. A blank or a colon makes a
  // password bad.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user ? c.user : "<none>");
    EXPECT_EQ(AddUser(c.user, c.password), c.rc);
  }
  // A refusal must not leave a directory behind, since a directory alone already takes the id.
  EXPECT_FALSE(Exists(tree_.user_dir("bob")));
  EXPECT_FALSE(Exists(tree_.user_dir("new.user")));
}

TEST_F(UserAdmin, AddUserCreatesTheUser) {
  EXPECT_EQ(AddUser("bob", "secret", "Bob Smith"), TQ_RC_OK);
  // The new user is read back through Userid, so the file written by the handler must be one the
  // store can read.
  Userid users;
  EXPECT_EQ(users.Exists("bob"), 1);
  const char* name = nullptr;
  ASSERT_EQ(users.Query_Name("bob", &name), 0);
  EXPECT_STREQ(name, "Bob Smith");
}

TEST_F(UserAdmin, AFieldThatDoesNotReadIsABadRequest) {
  Request r(TQ_ADD_USER, kAppid, kSynch);
  // The password field holds a bare number instead of a text. The id is good, so the refusal comes
  // from the unreadable field, and the user must not be made without a password check.
  r.Text(tq_add_user_msg::kUserId, "bob").U32(tq_add_user_msg::kPassword, 0x7fff0000);
  EXPECT_EQ(Send(Add_User, r), TQ_RC_BAD_VALUE);
  EXPECT_FALSE(Exists(tree_.user_dir("bob")));
}

TEST_F(UserAdmin, RemoveUserRefusesAUserInUse) {
  ASSERT_TRUE(tree_.AddUser("ann", "Ann", ""));
  ASSERT_TRUE(tree_.AddUser("cat", "Cat", ""));
  ASSERT_EQ(session_.setUserId("ann"), 0);
  // The session alone does not hold ann; this bound client does. It has to live until both
  // removals have been tried.
  server_test::BoundClient recognizer(kRemovalSlot, &session_);
  // Another engine holds cat.
  ASSERT_TRUE(tree_.AddUserData("cat", "lockuser", ""));

  EXPECT_EQ(RemoveUser("ann"), TQ_RC_NOT_VALID_REQUEST);
  EXPECT_EQ(RemoveUser("cat"), TQ_RC_NOT_VALID_REQUEST);
  // The user files are checked as well as the codes, because a removal that began before the check
  // would already have deleted data.
  EXPECT_TRUE(Exists(tree_.user_file("ann")));
  EXPECT_TRUE(Exists(tree_.user_file("cat")));
}

// The session's last client gone, its user is free, though the session is
// still the current one; so is a user whose session lock nobody holds.
TEST_F(UserAdmin, RemoveUserOfAnEndedSessionOrAStaleSessionLock) {
  ASSERT_TRUE(tree_.AddUser("ann", "Ann", ""));
  ASSERT_TRUE(tree_.AddUser("eve", "Eve", ""));
  // No client is bound to the session in this test, so having ann as its user is not enough to
  // block the removal.
  ASSERT_EQ(session_.setUserId("ann"), 0);
  ASSERT_TRUE(tree_.AddUserData("eve", "locksess", ""));
  EXPECT_EQ(RemoveUser("ann"), TQ_RC_OK);
  EXPECT_EQ(RemoveUser("eve"), TQ_RC_OK);
  EXPECT_FALSE(Exists(tree_.user_dir("ann")));
  EXPECT_FALSE(Exists(tree_.user_dir("eve")));
}

TEST_F(UserAdmin, RemoveUserOfABadOrMissingUser) {
  // The user is put into the tree directly, since Add_User would not accept an id with a blank.
  ASSERT_TRUE(tree_.AddUser("a b", "Blank", ""));
  for (const char* user : {"nobody", "", "a b"}) {
    SCOPED_TRACE(user);
    EXPECT_EQ(RemoveUser(user), TQ_RC_BAD_USERID);
  }
  // The id is refused for its characters even though such a user exists, and its file must
  // survive.
  EXPECT_TRUE(Exists(tree_.user_file("a b")));
}

TEST_F(UserAdmin, RemoveUserRemovesTheUser) {
  ASSERT_TRUE(tree_.AddUser("dan", "Dan", ""));
  // The enrollment makes the directory hold more than the user file, so the removal has to clear
  // the contents too.
  ASSERT_TRUE(tree_.AddEnrollment("dan", "e1", {{"Enroll", "Language", "en"}}));
  EXPECT_EQ(RemoveUser("dan"), TQ_RC_OK);
  EXPECT_FALSE(Exists(tree_.user_dir("dan")));
}

// A directory left without its user file is no user, yet its id is taken:
// remove-user removes it, add-user clears it first and never takes over its
// files; one that another engine's session holds stays as it is.
TEST_F(UserAdmin, ADirectoryWithoutItsUserFileIsRemovedOrClearedUnlessInUse) {
  // The three directories start out alike; what differs is the request made on each, and the lock
  // that gus gets below.
  for (const char* user : {"eve", "fay", "gus"}) {
    ASSERT_TRUE(tree_.AddUserDirectory(user));
    ASSERT_TRUE(tree_.AddUserData(user, "e1.eid", "old enrollment"));
    ASSERT_TRUE(tree_.AddUserData(user, "en_US.adp", "old pronunciations"));
  }
  ASSERT_TRUE(tree_.AddUserData("gus", "lockuser", ""));

  EXPECT_EQ(RemoveUser("eve"), TQ_RC_OK);
  EXPECT_FALSE(Exists(tree_.user_dir("eve")));
  EXPECT_EQ(AddUser("fay", "pw"), TQ_RC_OK);
  // Only the new user file may be there: a leftover e1.eid would give the new fay an enrollment of
  // the former user.
  EXPECT_EQ(fixtures::Entries(tree_.user_dir("fay")), std::vector<std::string>{"fay.uid"});

  // Names and contents are compared before and after, so a partly cleared directory fails even if
  // the lock file is still there.
  const auto gus_before = fixtures::TreeContents(tree_.user_dir("gus"));
  EXPECT_EQ(AddUser("gus", "pw"), TQ_RC_NOT_VALID_REQUEST);
  EXPECT_EQ(RemoveUser("gus"), TQ_RC_NOT_VALID_REQUEST);
  EXPECT_EQ(fixtures::TreeContents(tree_.user_dir("gus")), gus_before);
}

// Texts the store could not give back whole are refused as a bad
// description (the id is fine), after the id and password checks and
// before anything is made or cleared.
TEST_F(UserAdmin, AddUserRefusesAnOverLongNameOrDescriptionWith100) {
  // hal is a directory without a user file, which a successful add would clear. It shows that the
  // text lengths are checked before the clearing.
  ASSERT_TRUE(tree_.AddUserDirectory("hal"));
  ASSERT_TRUE(tree_.AddUserData("hal", "e1.eid", "old enrollment"));
  const auto hal_before = fixtures::TreeContents(tree_.user_dir("hal"));
  const std::string long_text(600, 'x');
  const struct Case {
    const char* user;
    const char* password;
    std::string name;
    std::string description;
    int rc;
  } cases[] = {
      {"bob", "pw", long_text, "d", TQ_RC_BAD_DESCRIPTION},
      {"bob", "pw", "Bob", long_text, TQ_RC_BAD_DESCRIPTION},
      {"bob", "pw", std::string(512, 'n'), "", TQ_RC_BAD_DESCRIPTION},
      {"hal", "pw", long_text, "d", TQ_RC_BAD_DESCRIPTION},
      {"b.b", "pw", long_text, "d", TQ_RC_BAD_USERID},
      {"bob", "p w", "Bob", long_text, TQ_RC_BAD_PASSWORD},
  };
  // Names of 512 characters are refused like those of 600. Two rows pair an over-long text with
  // another fault: "b.b" answers for the id and "p w" for the password, so both checks come before
  // the lengths.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + std::to_string(c.name.size()) + "/" +
                 std::to_string(c.description.size()));
    namespace f = tq_add_user_msg;
    Request r(TQ_ADD_USER, kAppid, kSynch);
    r.Text(f::kUserId, c.user).Text(f::kUserName, c.name.c_str());
    r.Text(f::kDescription, c.description.c_str()).Text(f::kPassword, c.password);
    EXPECT_EQ(Send(Add_User, r), c.rc);
  }
  // Five rows tried to make bob, and none of them may leave a directory.
  EXPECT_FALSE(Exists(tree_.user_dir("bob")));
  EXPECT_EQ(fixtures::TreeContents(tree_.user_dir("hal")), hal_before);
}

// Adds what an enrollment request needs to succeed: the user ann and an installed language "en"
// with an enrollment template. Tests that expect a refusal change one of these or the request.
class EnrollmentAdmin : public UserAdmin {
 protected:
  void SetUp() override {
    UserAdmin::SetUp();
    ASSERT_TRUE(tree_.AddUser("ann", "Ann", ""));
    ASSERT_TRUE(tree_.AddLanguage("en", "English"));
    ASSERT_TRUE(tree_.AddTemplate("en", "enrollid.eid", {{"Enroll", "Language", "en"}}));
  }
  int AddEnrollment(const char* user, const char* enrollment, const char* description, int16_t rate,
                    const char* language = "en") {
    namespace f = tq_add_enrollid_msg;
    Request r(TQ_ADD_ENROLLID, kAppid, kSynch);
    r.Text(f::kUserId, user).Text(f::kEnrollId, enrollment).Text(f::kDescription, description);
    r.Text(f::kLanguage, language).I16(f::kSampleRate, rate);
    return Send(Add_EnrollId, r);
  }
  // The flags are passed through unchanged, so a test can send bits the handler does not act on.
  int CopyEnrollment(uint32_t flags, const char* user, const char* source, const char* target) {
    namespace f = tq_copy_enrollid_msg;
    Request r(TQ_COPY_ENROLLID, kAppid, kSynch);
    r.U32(f::kFlags, flags).Text(f::kUserId, user);
    r.Text(f::kOldEnrollId, source).Text(f::kNewEnrollId, target);
    return Send(Copy_EnrollId, r);
  }
  int RemoveEnrollment(const char* user, const char* enrollment) {
    Request r(TQ_REMOVE_ENROLLID, kAppid, kSynch);
    r.Text(tq_remove_enrollid_msg::kUserId, user)
        .Text(tq_remove_enrollid_msg::kEnrollId, enrollment);
    return Send(Remove_EnrollId, r);
  }
  // Looks only at ann's enrollments and reads the file by its path. A failed query is reported by
  // the check here, and -1 is then returned unless the query set a rate.
  int16_t StoredRate(const char* enrollment) {
    Enrollid enrollments;
    int16_t rate = -1;
    EXPECT_EQ(
        enrollments.Query_SamplingRate(tree_.enrollment_file("ann", enrollment).c_str(), &rate), 0);
    return rate;
  }
};

TEST_F(EnrollmentAdmin, AddEnrollIdMakesACompleteEnrollment) {
  const struct Case {
    const char* enrollment;
    int16_t rate;
    int16_t stored;
  } cases[] = {{"e48", 48, 11}, {"e44", 44, 44}, {"e8", 8, 8}, {"ebig", -1, 11},
               // What new-enrollid proposes for a name without letters.
               {"_1", 11, 11}};
  // Rates 8, 11 and 44 are stored as sent, while 48 and -1 become 11. The request still answers
  // TQ_RC_OK, so a client learns of the change only by asking for the rate.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.enrollment);
    ASSERT_EQ(AddEnrollment("ann", c.enrollment, "my voice", c.rate), TQ_RC_OK);
    EXPECT_EQ(StoredRate(c.enrollment), c.stored);
  }
  Enrollid enrollments;
  const char* text = nullptr;
  ASSERT_EQ(enrollments.Query_Description("ann", "e48", &text), 0);
  EXPECT_STREQ(text, "my voice");
  ASSERT_EQ(enrollments.Query_Script("ann", "e48", &text), 0);
  // The request carries no script, yet the new enrollment has one stored.
  EXPECT_STREQ(text, "*");
  int status = 0;
  ASSERT_EQ(enrollments.Query_Status("ann", "e48", &status, "Status"), 0);
  // The enrollment is complete as soon as it is added; no later request is needed to finish it.
  EXPECT_EQ(status, Enrollid::kComplete);
}

// A disk that refuses the writes (full) is no bad id: 130, as for an
// enrollment, and nothing is left behind, not even a hidden directory.
TEST_F(EnrollmentAdmin, AFullDiskAnswers130AndLeavesNothing) {
  const auto before = fixtures::TreeContents(tree_.users_root());
  // The hook gets the name of each write step and returns an errno value to make it fail, or 0 to
  // let it go on. Only "write" fails here, so the cleanup that follows can still work.
  const FileWriteFault old = SetFileWriteFault(
      [](const char* step) { return std::strcmp(step, "write") == 0 ? ENOSPC : 0; });
  // Both results are kept and checked after the hook is put back, so the checks run with a working
  // disk. fred's empty password is accepted, as the second try shows.
  const int add_user = AddUser("fred", "", "Fred");
  const int add_enrollment = AddEnrollment("ann", "e1", "my voice", 11);
  SetFileWriteFault(old);
  EXPECT_EQ(add_user, TQ_RC_NO_SPACE);
  EXPECT_EQ(add_enrollment, TQ_RC_NO_SPACE);
  // The whole users tree is compared, so a leftover in ann's directory shows up as much as one of
  // fred's.
  EXPECT_EQ(fixtures::TreeContents(tree_.users_root()), before);
  // With room again both are made.
  EXPECT_EQ(AddUser("fred", "", "Fred"), TQ_RC_OK);
  EXPECT_EQ(AddEnrollment("ann", "e1", "my voice", 11), TQ_RC_OK);
}

// The enrollment file is written once, whole: the number, the settings and
// the status together.
TEST_F(EnrollmentAdmin, AddEnrollIdWritesTheEnrollmentFileOnce) {
  // Static storage lets the hook count without capturing anything. It also outlives the test body,
  // so the count is set back to 0 on every run.
  static int renames = 0;
  renames = 0;
  const FileWriteFault old = SetFileWriteFault([](const char* step) {
    // A file replacement ends with one rename, so counting renames counts finished files.
    // Returning 0 lets each step go ahead.
    if (std::strcmp(step, "rename") == 0) ++renames;
    return 0;
  });
  const int rc = AddEnrollment("ann", "e1", "my voice", 22);
  // Put back before the first ASSERT, which could leave the test early with the hook still
  // installed.
  SetFileWriteFault(old);
  ASSERT_EQ(rc, TQ_RC_OK);
  EXPECT_EQ(renames, 1);
  EXPECT_EQ(StoredRate("e1"), 22);
  // An exact listing also catches a temporary file left beside the enrollment.
  EXPECT_EQ(fixtures::Entries(tree_.user_dir("ann")), (std::vector<std::string>{"ann.uid", "e1.eid"}));
}

TEST_F(EnrollmentAdmin, AddEnrollIdRefusals) {
  // The existing enrollment is used with a two-line description below: TQ_RC_ENROLLID_EXISTS wins,
  // so existence is checked before the description.
  ASSERT_TRUE(tree_.AddEnrollment("ann", "old", {{"Enroll", "Language", "en"}}));
  const struct Case {
    const char* user;
    const char* enrollment;
    const char* description;
    const char* language;
    int rc;
  } cases[] = {
      {"nobody", "e1", "d", "en", TQ_RC_BAD_USERID},
      {"ann", "", "d", "en", TQ_RC_BAD_ENROLLID},
      {"ann", "old", "two\nlines", "en", TQ_RC_ENROLLID_EXISTS},
      {"ann", "e1", "two\nlines", "en", TQ_RC_BAD_DESCRIPTION},
      // Ids a user archive could not carry.
      {"ann", " e1", "d", "en", TQ_RC_BAD_ENROLLID},
      {"ann", "-e1", "d", "en", TQ_RC_BAD_ENROLLID},
      {"ann", "e 1", "d", "en", TQ_RC_BAD_ENROLLID},
      {"ann", "CON", "d", "en", TQ_RC_BAD_ENROLLID},
      {"ann", "\xff\xfe", "d", "en", TQ_RC_BAD_ENROLLID},
      {"ann", "e1.x", "d", "en", TQ_RC_BAD_ENROLLID},
      // Not installed, or no language id at all: the client's mistake.
      {"ann", "e1", "d", "fr_FR", TQ_RC_BAD_LANGUAGE},
      {"ann", "e1", "d", "", TQ_RC_BAD_LANGUAGE},
      {"ann", "e1", "d", "../en", TQ_RC_BAD_LANGUAGE},
  };
  const std::string long_id(200, 'e');
  // 200 characters are refused and 128 accepted, so the limit lies from 128 to 199. The accepted
  // id is a real enrollment of ann's but not "e1", so it does not disturb the check at the end.
  EXPECT_EQ(AddEnrollment("ann", long_id.c_str(), "d", 11), TQ_RC_BAD_ENROLLID);
  EXPECT_EQ(AddEnrollment("ann", std::string(128, 'e').c_str(), "d", 11), TQ_RC_OK);
  // Longer than the store gives back whole; refused before anything is made.
  const std::string long_description(512, 'd');
  // The same length is refused here as for a user's name.
  EXPECT_EQ(AddEnrollment("ann", "e1", long_description.c_str(), 11), TQ_RC_BAD_DESCRIPTION);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.enrollment);
    EXPECT_EQ(AddEnrollment(c.user, c.enrollment, c.description, 11, c.language), c.rc);
  }
  // Most rows ask for e1, and this one check covers them together: had any refusal still written
  // the file, it would be found here.
  EXPECT_FALSE(Exists(tree_.enrollment_file("ann", "e1")));
  // Refusals caused by the request must not be logged as a storage failure, which would point an
  // operator at the disk.
  EXPECT_TRUE(Messages(log_, KDZAE0001W).empty()) << "no storage failure reported";
}

TEST_F(EnrollmentAdmin, RemoveEnrollId) {
  ASSERT_TRUE(tree_.AddAcousticId("en", "abc", {{"Prototypes", "PCMrate", "11"}}));
  // e1 has to exist while the refusals run: the row "e1.eid" names its file instead of its id, and
  // must not remove it.
  ASSERT_TRUE(tree_.AddEnrollment("ann", "e1", {{"Enroll", "Language", "en"}}));
  // A removal that removes nothing says why: no such enrollment, or an id
  // that is no enrollment's name (a path into another user's directory).
  const struct {
    const char* user;
    const char* enrollment;
    int rc;
  } refused[] = {
      {"ann", "missing", TQ_RC_BAD_ENROLLID},   {"ann", "", TQ_RC_BAD_ENROLLID},
      {"nobody", "e1", TQ_RC_BAD_USERID},       {"ann", "../demo/demo01", TQ_RC_BAD_ENROLLID},
      {"ann", "e1.eid", TQ_RC_BAD_ENROLLID},    {"ann", "..", TQ_RC_BAD_ENROLLID},
  };
  for (const auto& c : refused)
    EXPECT_EQ(RemoveEnrollment(c.user, c.enrollment), c.rc) << c.user << " " << c.enrollment;
  // Checked before the valid removal, since afterwards a file lost to one of the refused requests
  // could not be told apart.
  EXPECT_TRUE(Exists(tree_.enrollment_file("ann", "e1")));
  EXPECT_EQ(RemoveEnrollment("ann", "e1"), TQ_RC_OK);
  EXPECT_FALSE(Exists(tree_.enrollment_file("ann", "e1")));
}

TEST_F(EnrollmentAdmin, CopyEnrollIdWithReservedFlagsStillCopies) {
  ASSERT_TRUE(tree_.AddEnrollment("ann", "src", {{"Enroll", "Language", "en"}}));
  // Flag 4 costs one warning but does not stop the copy; the answer is still TQ_RC_OK.
  EXPECT_EQ(CopyEnrollment(4, "ann", "src", "dst"), TQ_RC_OK);
  EXPECT_EQ(Messages(log_, KDZAE0274W).size(), 1u);
  EXPECT_TRUE(Exists(tree_.enrollment_file("ann", "dst")));
}

TEST_F(EnrollmentAdmin, CopyEnrollIdRefusals) {
  ASSERT_TRUE(tree_.AddEnrollment("ann", "src", {{"Enroll", "Language", "en"}}));
  // The target has another language than the source, so an overwrite would show as "en" in the
  // query at the end.
  ASSERT_TRUE(tree_.AddEnrollment("ann", "dst", {{"Enroll", "Language", "fr"}}));
  // A target that exists answers TQ_RC_BAD_ENROLLID, not the TQ_RC_ENROLLID_EXISTS that adding an
  // enrollment gives.
  EXPECT_EQ(CopyEnrollment(0, "ann", "src", "dst"), TQ_RC_BAD_ENROLLID);
  EXPECT_EQ(CopyEnrollment(0, "nobody", "src", "new"), TQ_RC_BAD_USERID);
  // With flags 0 the reserved-flags warning must stay away, even when the copy is refused.
  EXPECT_TRUE(Messages(log_, KDZAE0274W).empty());
  Enrollid enrollments;
  const char* language = nullptr;
  ASSERT_EQ(enrollments.Query_Language("ann", "dst", &language), 0);
  EXPECT_STREQ(language, "fr");
}

}  // namespace
