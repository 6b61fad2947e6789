// Setting and querying a user's defaults by request.
#include "handlers/ws_defaults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin_request.h"
#include "foundation/message_ids.h"
#include "handlers/handler_frame.h"
#include "handlers/topic_side.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/user_msgs.h"
#include "server/clients.h"
#include "userdata/defaults.h"

namespace {

using adm_test::ReplyText;
using adm_test::Request;
using fixtures::Messages;

// A topic side that notes what it was asked to load.
class NotedTopics : public TopicSide {
 public:
  // InstallTopicSide returns the side it replaces, and the destructor installs that one again, so
  // later tests do not call into a dead object. Several of these must be destroyed in the reverse
  // of the order they were made.
  NotedTopics() : previous_(InstallTopicSide(this)) {}
  ~NotedTopics() override { InstallTopicSide(previous_); }
  bool Active_Topics(Session*, std::vector<std::string>* names) override {
    names->clear();
    return false;
  }
  // The topics are noted before the answer is given, so a load that is refused counts in loaded
  // too.
  bool Load_User_Topics(Session*, const char* topics) override {
    loaded.push_back(topics);
    return answer;
  }
  std::vector<std::string> loaded;
  bool answer = true;

 private:
  TopicSide* previous_;
};

struct Answer {
  // The starting rc and item stay in place when no reply arrives, so a comparison with an expected
  // code fails instead of passing by chance.
  int rc = -999;
  std::string user;
  int32_t item = -1;
  std::string value;
};

// ann starts without defaults, bob with a default enrollment only. One language with one task and
// two topics is installed, so "dictation", "legal" and "medical" pass the name checks and other
// names do not.
class UserDefaults : public adm_test::AdminWorld {
 protected:
  void SetUp() override {
    AdminWorld::SetUp();
    ASSERT_TRUE(tree_.AddUser("ann", "Ann", ""));
    // b2 exists as a stored default only; no enrollment of that name is added for bob.
    ASSERT_TRUE(tree_.AddUser("bob", "Bob", "", {{"Defaults", "Default_Enrollid", "b2"}}));
    // This id differs from "ann" in case alone, which lets a test see whether a reply folds the
    // id.
    ASSERT_TRUE(tree_.AddUser("Ann", "Ann upper", ""));
    ASSERT_TRUE(tree_.AddEnrollment("ann", "e1", {{"Enroll", "Language", "en"}}));
    ASSERT_TRUE(tree_.AddLanguage("en", "English"));
    ASSERT_TRUE(tree_.AddTask("en", "dictation", {{"Info", "Language", "en"}}));
    ASSERT_TRUE(tree_.AddTopic("en", "legal", {{"Info", "Language", "en"}}));
    ASSERT_TRUE(tree_.AddTopic("en", "medical", {{"Info", "Language", "en"}}));
  }

  // The preset goes into the request's own rc field before the handler runs, as if an earlier step
  // had already failed; 0 means no failure.
  Answer Set(const char* user, int32_t item, const char* value, int32_t preset = 0) {
    namespace f = tq_user_default_msg;
    Request r(TQ_SET_USER_DEFAULT, kAppid, kSynch);
    r.Text(f::kUserId, user).I32(f::kItem, item).Text(f::kItemValue, value).I32(f::kRc, preset);
    Set_User_Default(r.get());
    return Read();
  }
  Answer Query(const char* user, int32_t item, int32_t preset = 0) {
    namespace f = tq_query_user_default_msg;
    Request r(TQ_QUERY_USER_DEFAULT, kAppid, kSynch);
    r.Text(f::kUserId, user).I32(f::kItem, item).I32(f::kRc, preset);
    Query_User_Default(r.get());
    return Read();
  }
  // Query replies are read with the set message's offsets as well, so both layouts must keep user,
  // item and value in the same places.
  Answer Read() {
    Answer a;
    SpchMsgPtr reply = Reply();
    if (!reply) return a;
    a.rc = reply->rc();
    a.user = ReplyText(*reply, tq_user_default_msg::kUserId);
    a.item = reply->I32(tq_user_default_msg::kItem);
    a.value = ReplyText(*reply, tq_user_default_msg::kItemValue);
    // The first reply has been taken by now, so anything still waiting is a second one.
    EXPECT_TRUE(Quiet()) << "replied more than once";
    return a;
  }
  // Reads the store directly instead of asking the handler, so a wrong reply cannot hide a wrong
  // write. A query that fails gives "<unset>", which keeps a missing default apart from an empty
  // one.
  std::string Stored(int item, const char* user = "ann") {
    Defaults defaults;
    const char* text = nullptr;
    // Item 1 is the enrollment and 2 the task; any other number reads the topics, so callers must
    // not pass the user item.
    int rc = item == 1   ? defaults.Query_Enrollid(user, &text)
             : item == 2 ? defaults.Query_Taskid(user, &text)
                         : defaults.Query_Topics(user, &text);
    return rc == 0 ? text : "<unset>";
  }
};

TEST_F(UserDefaults, APresetCodeIsEchoedAndNothingElseHappens) {
  // The user does not exist, so 77 coming back instead of TQ_RC_BAD_USERID shows that the preset
  // code is looked at before the user is.
  Answer a = Set("nobody", kUserDefaultTask, "dictation", 77);
  EXPECT_EQ(a.rc, 77);
  EXPECT_EQ(a.user, "nobody");
  EXPECT_EQ(a.value, "dictation");
  a = Query("nobody", kUserDefaultTask, 78);
  EXPECT_EQ(a.rc, 78);
  EXPECT_EQ(a.value, "") << "no value";
  EXPECT_TRUE(Messages(log_, KDZAE0087W).empty());
}

TEST_F(UserDefaults, UnknownUser) {
  EXPECT_EQ(Set("nobody", kUserDefaultTask, "dictation").rc, TQ_RC_BAD_USERID);
  Answer a = Query("nobody", kUserDefaultUserId);
  EXPECT_EQ(a.rc, TQ_RC_BAD_USERID);
  EXPECT_EQ(a.value, "") << "no value";
  // One warning comes from the set and one from the query.
  EXPECT_EQ(Messages(log_, KDZAE0087W).size(), 2u);
}

TEST_F(UserDefaults, EnrollmentAndTaskAreCheckedThenStored) {
  const struct Case {
    int32_t item;
    const char* value;
    int rc;
    const MessageId* warning;
    std::string stored;
  } cases[] = {
      {kUserDefaultEnrollId, "nope", TQ_RC_BAD_ENROLLID, &KDZAE0254W, "<unset>"},
      {kUserDefaultTask, "nope", TQ_RC_BAD_TASKID, &KDZAE0255W, "<unset>"},
      {kUserDefaultEnrollId, "e1", TQ_RC_OK, nullptr, "e1"},
      {kUserDefaultTask, "dictation", TQ_RC_OK, nullptr, "dictation"},
  };
  // The refused rows come first: "<unset>" after them proves that a bad name was not written,
  // which could not be seen once a good value was stored.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    log_.clear();
    Answer a = Set("ann", c.item, c.value);
    EXPECT_EQ(a.rc, c.rc);
    EXPECT_EQ(a.value, c.value);
    if (c.warning) {
      EXPECT_EQ(Messages(log_, *c.warning).size(), 1u);
    }
    EXPECT_EQ(Stored(c.item), c.stored);
  }
}

TEST_F(UserDefaults, TopicsAreStoredAsSentAfterEveryNameIsChecked) {
  const struct Case {
    const char* topics;
    int rc;
    size_t warnings;
  } cases[] = {
      {"legal 'unknown'", TQ_RC_BAD_TASKID, 1},
      {"one\ttwo", TQ_RC_BAD_TASKID, 2},
      {"legal 'medical'", TQ_RC_OK, 0},
  };
  // A tab parts names as a blank does, and quotes are not part of a name. "one\ttwo" gives two
  // warnings, so checking goes on after the first unknown name, and one bad name keeps the whole
  // list out of the store.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.topics);
    log_.clear();
    EXPECT_EQ(Set("ann", kUserDefaultTopics, c.topics).rc, c.rc);
    EXPECT_EQ(Messages(log_, KDZAE0256W).size(), c.warnings);
    EXPECT_EQ(Stored(kUserDefaultTopics), c.rc == 0 ? c.topics : "<unset>");
  }
}

TEST_F(UserDefaults, OverlongTopicsAreRefusedNotCut) {
  // The text is 1106 characters long and starts with a valid topic, so a handler that cut it could
  // end up storing something.
  const std::string topics = "legal " + std::string(1100, 'x');
  EXPECT_EQ(Set("ann", kUserDefaultTopics, topics.c_str()).rc, TQ_RC_BAD_TASKID);
  EXPECT_EQ(Stored(kUserDefaultTopics), "<unset>");
}

TEST_F(UserDefaults, OnlyATopicsSetFoldsTheUserIdOfTheReply) {
  Answer a = Set("Ann", kUserDefaultTopics, "legal");
  EXPECT_EQ(a.rc, TQ_RC_OK);
  EXPECT_EQ(a.user, "ann");
  // The value is found under the id as it was sent, although the reply carried the folded one.
  EXPECT_EQ(Stored(kUserDefaultTopics, "Ann"), "legal");
  a = Set("Ann", kUserDefaultTask, "dictation");
  EXPECT_EQ(a.rc, TQ_RC_OK);
  EXPECT_EQ(a.user, "Ann");
}

TEST_F(UserDefaults, TopicsReachTheRunningSessionOfThatUser) {
  NotedTopics topics;
  // The running session takes up new topics here because recognition is initialised and the
  // session's user is the one named in the request.
  wsi_status.init_state = kInitRecognition;
  ASSERT_EQ(session_.setUserId("ann"), 0);

  EXPECT_EQ(Set("ann", kUserDefaultTopics, "legal medical").rc, TQ_RC_OK);
  // The list is handed over as one string, not as one call for each name.
  EXPECT_EQ(topics.loaded, std::vector<std::string>{"legal medical"});
  EXPECT_STREQ(session_.getTopics(), "legal medical");
  EXPECT_TRUE(recorder_.Called("engine state 0 9 0"));

  // A session without a topic set takes nothing up: no notice.
  recorder_.calls.clear();
  topics.answer = false;
  EXPECT_EQ(Set("ann", kUserDefaultTopics, "legal").rc, TQ_RC_OK);
  EXPECT_TRUE(recorder_.calls.empty());

  // Another user's topics leave the session alone.
  EXPECT_EQ(Set("bob", kUserDefaultTopics, "medical").rc, TQ_RC_OK);
  // The two loads are ann's, the second of them refused; bob's request added none.
  EXPECT_EQ(topics.loaded.size(), 2u);
  // The refused load still changed the session's topic text from "legal medical" to "legal"; only
  // the notice was left out.
  EXPECT_STREQ(session_.getTopics(), "legal");
}

TEST_F(UserDefaults, ItemOutsideTheTableIsInvalid) {
  EXPECT_EQ(Set("ann", 4, "x").rc, TQ_RC_NOT_VALID_REQUEST);
  Answer a = Query("ann", 4);
  EXPECT_EQ(a.rc, TQ_RC_NOT_VALID_REQUEST);
  EXPECT_EQ(a.value, "") << "no value";
  EXPECT_EQ(Messages(log_, KDZAE0003W).size(), 2u);
}

TEST_F(UserDefaults, UserItemFromAClientWithoutADatabaseSessionIsRefused) {
  wsi_status.init_state = kInitClients;
  ASSERT_EQ(session_.setUserId("ann"), 0);
  for (int32_t open : {kSessionNone, kSessionRecognizer, kSessionEnrollment}) {
    SCOPED_TRACE(open);
    // The client's open kind is what varies; the request stays the same, and the session must
    // still belong to ann after the three refusals.
    Set_Open_Session(&Record(), open);
    EXPECT_EQ(Set("bob", kUserDefaultUserId, "bob").rc, TQ_RC_NOT_VALID_REQUEST);
  }
  EXPECT_STREQ(session_.getUserId(), "ann");
}

TEST_F(UserDefaults, UserItemRetargetsTheDatabaseSession) {
  wsi_status.init_state = kInitClients;
  Set_Open_Session(&Record(), kSessionDatabase);
  ASSERT_EQ(session_.setUserId("ann"), 0);
  // e1 is set so that the switch to bob has an enrollment to replace; a leftover e1 would pair bob
  // with ann's enrollment.
  ASSERT_EQ(session_.setEnrollId("e1"), 0);

  Answer a = Set("bob", kUserDefaultUserId, "bob");
  EXPECT_EQ(a.rc, TQ_RC_OK);
  EXPECT_EQ(a.user, "bob");
  EXPECT_STREQ(session_.getUserId(), "bob");
  // Changing the user also brings in that user's default enrollment, here b2 from bob's user file.
  EXPECT_STREQ(session_.getEnrollId(), "b2");
  EXPECT_EQ(Stored(kUserDefaultEnrollId, "bob"), "b2") << "nothing stored";
}

TEST_F(UserDefaults, QueryAnswersTheStoredDefault) {
  ASSERT_EQ(Set("bob", kUserDefaultTask, "dictation").rc, TQ_RC_OK);
  const struct Case {
    const char* user;
    int32_t item;
    const char* value;
  } cases[] = {
      {"ann", kUserDefaultUserId, "ann"},     {"ann", kUserDefaultEnrollId, ""},
      {"ann", kUserDefaultTopics, ""},        {"bob", kUserDefaultEnrollId, "b2"},
      {"bob", kUserDefaultTask, "dictation"},
  };
  // A default that was never set is answered with TQ_RC_OK and an empty value, not with an error.
  // The user item simply gives back the id that was asked about.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + std::to_string(c.item));
    Answer a = Query(c.user, c.item);
    EXPECT_EQ(a.rc, TQ_RC_OK);
    EXPECT_EQ(a.user, c.user);
    EXPECT_EQ(a.item, c.item);
    EXPECT_EQ(a.value, c.value);
  }
}

TEST_F(UserDefaults, AFieldThatDoesNotReadIsABadRequest) {
  Request r(TQ_SET_USER_DEFAULT, kAppid, kSynch);
  r.Text(tq_user_default_msg::kUserId, "ann").I32(tq_user_default_msg::kItem, kUserDefaultTask);
  // A bare number takes the place of the text field, so the value cannot be read. User and item
  // are good, which leaves this field as the only cause of TQ_RC_BAD_VALUE.
  r.U32(tq_user_default_msg::kItemValue, 0x7fff0000);
  Set_User_Default(r.get());
  Answer a = Read();
  EXPECT_EQ(a.rc, TQ_RC_BAD_VALUE);
  EXPECT_EQ(Stored(kUserDefaultTask), "<unset>");
}

}  // namespace
