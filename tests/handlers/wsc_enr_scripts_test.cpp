/*
 * Checks two enrollment handlers through a pair of helpers that send one request and turn the
 * reply into a plain struct. The helpers copy the texts out of the reply, so results stay usable
 * after the message is gone, and a code of -1 tells that no reply came. The tests prepare
 * enrollments and scripts in the world's store first, then compare proposals or rows with what
 * that store should give. Scripts are found by name, as the order of the list is not part of the
 * checks.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "enr_test_util.h"
#include "handlers/wsc_enr.h"
#include "protocol/enroll_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/script_msgs.h"
#include "userdata/id_check.h"

// Proposals of new enrollment ids and the list of enrollment scripts with
// each one's progress in an enrollment.
namespace wsc_enr_scripts_test {

using enr_test::EnrollWorld;
using enr_test::ScriptSpec;
using handler_test::Request;

constexpr int kClient = 0x71;
constexpr int16_t kSynch = 9;

// ---- Request_New_Enrollid ----

struct Proposal {
  // Stays at -1 when no reply arrives, which no test accepts as a result.
  int rc = -1;
  std::string user;
  std::string enrollid;
};

// Sends one request as client n. The text goes into the user name field, from which the handler
// derives the proposed id.
Proposal Propose(EnrollWorld& world, int n, const char* user, const char* text) {
  namespace m = tq_request_new_enrollid_msg;
  world.r.w.Send(n);
  Request q(TQ_REQUEST_NEW_ENROLLID, world.r.w.Record(n).appid, kSynch);
  q.Text(m::kUserId, user).Text(m::kUserName, text);
  Request_New_Enrollid(q.get());
  Proposal p;
  SpchMsgPtr reply = world.r.w.OneReply(n);
  if (!reply) return p;
  p.rc = reply->rc();
  // Shared by both getters, so the user id has to be copied before the second call overwrites the
  // pointer.
  const char* text_out = nullptr;
  if (TqGetUserId(reply.get(), &text_out) == 0 && text_out) p.user = text_out;
  if (TqGetEnrollId(reply.get(), &text_out) == 0 && text_out) p.enrollid = text_out;
  return p;
}

// An id is made of the first three usable characters of the text and the lowest free number for
// that user. An unknown user is no error: the proposal starts at 1 and the user id is returned as
// sent.
TEST(RequestNewEnrollid, ProposalsFromNameTexts) {
  struct Case {
    const char* user;
    const char* text;
    const char* expected;
  };
  // In "Dr. J. O'Neil" full stops and blanks are skipped, which leaves D, r and J, then 1 is
  // added. Text that is empty or all blanks gives five question marks, but text made of
  // punctuation alone falls back to an underscore.
  const Case cases[] = {
      {"nobody", "Dr. J. O'Neil", "DrJ1"},
      {"nobody", "", "?????"},
      {"nobody", " \t\r\n", "?????"},
      {"nobody", "!!!", "_1"},
      {"nobody", "Al", "Al1"},
      {"nobody",
       "a\x01"
       "b\x7f"
       "cd",
       "abc1"},  // control bytes skipped like punctuation
      {"nobody", "x/y\\z.w", "xyz1"},
      {"alice", "Eve Adams", "Eve1"},
      {"alice", "Abc", "Abc3"},  // Abc1 and Abc2 exist
      {"", "Dr. J. O'Neil", "DrJ1"},
  };
  EnrollWorld world;
  // Takes the numbers 1 and 2 for the prefix "Abc", so the proposal for alice has to move on to 3.
  ASSERT_TRUE(world.r.w.tree.AddEnrollment("alice", "Abc1", {{"Enroll", "Language", "en_US"}}));
  ASSERT_TRUE(world.r.w.tree.AddEnrollment("alice", "Abc2", {{"Enroll", "Language", "en_US"}}));
  const int n = world.Attach(kClient);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " / " + c.text);
    const Proposal p = Propose(world, n, c.user, c.text);
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.user, c.user);
    EXPECT_EQ(p.enrollid, c.expected);
  }
}

// Numbers run from 1 to 99 for each prefix. Once all are taken, two question marks stand in the
// place of the number.
TEST(RequestNewEnrollid, AUserWithAllNinetyNineGetsQuestionMarks) {
  EnrollWorld world;
  for (int j = 1; j <= 99; ++j)
    ASSERT_TRUE(world.r.w.tree.AddEnrollment("alice", "Abc" + std::to_string(j),
                                             {{"Enroll", "Language", "en_US"}}));
  const int n = world.Attach(kClient);
  EXPECT_EQ(Propose(world, n, "alice", "Abc").enrollid, "Abc??");
  // "Abcd" is cut to "Abc" and so meets the same full range, while "Abd" below has a range of its
  // own and starts at 1.
  EXPECT_EQ(Propose(world, n, "alice", "Abcd").enrollid, "Abc??");
  EXPECT_EQ(Propose(world, n, "alice", "Abd").enrollid, "Abd1");
}

// The prefix is limited to three characters, not three bytes: a two-byte character followed by x
// and y makes four bytes. A lead byte without a valid trail is dropped, and the blank or full stop
// after it is then skipped as usual.
TEST(RequestNewEnrollid, DoubleByteCharactersKeepTheirTrailByte) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  // 0x82 leads a two-byte character in code page 932; 0x5c as its trail is
  // no backslash.
  const Case cases[] = {
      {"a lead byte and its trail", "\x82\xa0xyz", "\x82\xa0xy"},
      {"a trail that looks like a backslash",
       "\x82\x5c"
       "ab",
       "\x82\x5c"
       "ab"},
      {"a lead byte at the end", "ab\x82", "ab"},
      {"a lead byte before a blank", "a\x82 bc", "abc"},
      {"a lead byte before a full stop", "\x82.ab", "ab"},
  };
  EnrollWorld world;
  // Must be in force before the prefix is built, because the code page decides which bytes are
  // lead bytes.
  enr_test::CodepageScope codepage(932);
  const int n = world.Attach(kClient);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Tests the prefix by itself first, so a wrong cut can be told apart from a wrong number.
    EXPECT_EQ(Enrollid_Prefix(c.text.c_str()), c.expected);
    const std::string id = Propose(world, n, "nobody", c.text.c_str()).enrollid;
    EXPECT_EQ(id, c.expected + "1");
    // A proposal is of use only if the store's own id check accepts it, including one whose trail
    // byte is 0x5c.
    EXPECT_TRUE(userdata::IsValidId(userdata::IdKind::kEnrollment, id.c_str()));
  }
  // In a single-byte code page the same byte is a character of its own.
  enr_test::CodepageScope single(850);
  // Here 0x82 and 0xa0 count as two characters, which leaves room for the x alone.
  EXPECT_EQ(Enrollid_Prefix("\x82\xa0xyz"), "\x82\xa0x");
}

// ---- Query_Scripts ----

struct ScriptRow {
  std::string name;
  std::string description;
  std::string task;
  int32_t flags;
  // Codes seen in these tests are 106 for recording, 108 for failed and 109 for complete.
  int32_t status;
  int32_t trained;
  int32_t size;
  // For an unsupervised script with stored iterations this is a computed value and not the
  // increment from the script.
  int32_t increment;
  int32_t recorded;
};

struct ScriptList {
  int rc = -1;
  std::vector<ScriptRow> rows;
};

// Flattens the parallel lists of the reply into one row per script. An empty enrollment, user or
// task is passed on as it is and widens the list.
ScriptList QueryScripts(EnrollWorld& world, int n, const char* user, const char* enrollid,
                        const char* task) {
  namespace m = tq_query_scripts_msg;
  world.r.w.Send(n);
  Request q(TQ_QUERY_SCRIPTS, world.r.w.Record(n).appid, kSynch);
  q.Text(m::kUserId, user).Text(m::kEnrollId, enrollid).Text(m::kTask, task);
  Query_Scripts(q.get());
  ScriptList out;
  SpchMsgPtr reply = world.r.w.OneReply(n);
  if (!reply) return out;
  out.rc = reply->rc();
  int count = 0;
  const char* const* names = nullptr;
  const char* const* descriptions = nullptr;
  const char* const* tasks = nullptr;
  const int32_t* lists[6] = {};
  if (TqGetScripts(reply.get(), &count, &names) != 0) return out;
  // Takes the counts of the other lists, which are not looked at: the rows are built by the count
  // of script names.
  int k = 0;
  TqGetDescriptions(reply.get(), &k, &descriptions);
  TqGetTasks(reply.get(), &k, &tasks);
  TqGetScriptFlags(reply.get(), &k, &lists[0]);
  TqGetStates(reply.get(), &k, &lists[1]);
  TqGetTrained(reply.get(), &k, &lists[2]);
  TqGetSizes(reply.get(), &k, &lists[3]);
  TqGetIncrements(reply.get(), &k, &lists[4]);
  TqGetNumberRecorded(reply.get(), &k, &lists[5]);
  for (int i = 0; i < count; ++i)
    out.rows.push_back({names[i], descriptions[i], tasks[i], lists[0][i], lists[1][i], lists[2][i],
                        lists[3][i], lists[4][i], lists[5][i]});
  return out;
}

// Returns a pointer into the given list, or null if the name is not there. The list must outlive
// the pointer, so callers keep it in a variable.
const ScriptRow* Row(const ScriptList& list, const std::string& name) {
  for (const ScriptRow& r : list.rows)
    if (r.name == name) return &r;
  return nullptr;
}

// en_US: "demo" (c, 4), "unsup" (u, 60 sentences, increment 10) and
// "watch" (c, monitored by "dict"); de_DE (code page 850): "lesen".
class ScriptsWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world_.AddScript("unsup", {.type = "u", .sentences = 60, .increment = 10}));
    ASSERT_TRUE(world_.AddScript("watch", {.monitor = "dict"}));
    // The language has to exist before its script is added, and its code page governs how the
    // script's description is converted.
    ASSERT_TRUE(world_.r.w.tree.AddLanguage("de_DE", "Deutsch", "850"));
    // "Übung" in code page 850.
    ASSERT_TRUE(world_.AddScript("lesen", {.language = "de_DE",
                                           .description = "\x9a"
                                                          "bung"}));
    n_ = world_.Attach(kClient);
  }
  EnrollWorld world_;
  int n_ = -1;
};

// Without an enrollment there is no progress to report: each script counts as complete with
// nothing trained or recorded, and the scripts of both languages are listed.
TEST_F(ScriptsWorld, EmptyIdsListEveryLanguagesScriptsAsComplete) {
  const ScriptList list = QueryScripts(world_, n_, "", "", "");
  ASSERT_EQ(list.rc, 0);
  ASSERT_EQ(list.rows.size(), 4u);
  for (const ScriptRow& r : list.rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.status, 109);
    EXPECT_EQ(r.trained, 0);
    EXPECT_EQ(r.recorded, 0);
  }
  const ScriptRow* lesen = Row(list, "lesen");
  ASSERT_NE(lesen, nullptr);
  EXPECT_EQ(lesen->description,
            "\xdc"
            "bung")
      << "converted to code page 1252";
  const ScriptRow* unsup = Row(list, "unsup");
  ASSERT_NE(unsup, nullptr);
  EXPECT_EQ(unsup->flags, 0x400);
  EXPECT_EQ(unsup->size, 60);
  EXPECT_EQ(unsup->increment, 10);
  EXPECT_EQ(Row(list, "demo")->description, "Demo script");
  // The task shown for a script is the one set as its monitor.
  EXPECT_EQ(Row(list, "watch")->task, "dict");
}

// The increment doubles with each iteration and is capped at the script's number of sentences: 10,
// 20, 40, then 60 in place of 80. The case of 40 iterations must hit the cap too, although 10
// doubled that often no longer fits into 32 bits.
TEST_F(ScriptsWorld, StatusesOfTheEnrollmentAndTheUnsupervisedIncrement) {
  struct Case {
    const char* iterations;  // null: none stored
    int32_t increment;
  };
  const Case cases[] = {{nullptr, 10}, {"0", 10}, {"1", 20}, {"2", 40}, {"3", 60}, {"40", 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iterations ? c.iterations : "none");
    fixtures::StanzaLines lines = {{"Enroll", "Language", "en_US"},
                                   {"script.demo", "Enrollment", "Recording"},
                                   {"script.demo", "Processed", "2"},
                                   {"script.demo", "Percent", "50"},
                                   {"script.demo", "Recorded", "3"},
                                   {"script.watch", "Enrollment", "Failed"},
                                   {"script.watch", "Processed", "0"},
                                   {"script.watch", "Percent", "0"},
                                   {"script.unsup", "Enrollment", "Complete"},
                                   {"script.unsup", "Processed", "60"},
                                   {"script.unsup", "Percent", "100"},
                                   {"script.unsup", "Recorded", "120"}};
    if (c.iterations) lines.push_back({"script.unsup", "Iterations", c.iterations});
    // Writes the same enrollment anew in each turn, so the iterations of the case before are gone.
    ASSERT_TRUE(world_.r.w.tree.AddEnrollment("alice", "ea", lines));
    const ScriptList list = QueryScripts(world_, n_, "alice", "ea", "");
    ASSERT_EQ(list.rc, 0);
    ASSERT_EQ(list.rows.size(), 3u) << "the enrollment's language only";
    const ScriptRow* demo = Row(list, "demo");
    ASSERT_NE(demo, nullptr);
    EXPECT_EQ(demo->status, 106);
    // The trained number is the stored Processed value, not the percentage.
    EXPECT_EQ(demo->trained, 2);
    EXPECT_EQ(demo->recorded, 3);
    EXPECT_EQ(Row(list, "watch")->status, 108);
    const ScriptRow* unsup = Row(list, "unsup");
    EXPECT_EQ(unsup->status, 109);
    EXPECT_EQ(unsup->recorded, 120);
    EXPECT_EQ(unsup->increment, c.increment);
  }
}

// The task acts as a filter on the monitor, which leaves "watch" out of the four scripts. No
// enrollment is stored for alice here, so the status falls back to complete.
TEST_F(ScriptsWorld, ATaskListsTheScriptsItMonitors) {
  const ScriptList list = QueryScripts(world_, n_, "alice", "ea", "dict");
  ASSERT_EQ(list.rc, 0);
  ASSERT_EQ(list.rows.size(), 1u);
  EXPECT_EQ(list.rows[0].name, "watch");
  EXPECT_EQ(list.rows[0].status, 109) << "no status stored yet";
}

TEST_F(ScriptsWorld, RefusedIdsAndLanguages) {
  struct Case {
    const char* user;
    const char* enrollid;
    const char* task;
    int expected;
    const MessageId* message;
  };
  // The first three ids are refused for their form, each with its own code and message. "xx" is
  // well formed but unknown, and that is no error: the answer is the same as for empty ids.
  const Case cases[] = {
      {"../alice", "ea", "", 90, &KDZAE0087W},
      {"alice", "e.a", "", 91, &KDZAE0254W},
      {"alice", "ea", "a/b", 93, &KDZAE0258W},
      {"alice", "xx", "", 0, nullptr},  // no such enrollment: every language, as complete
  };
  ASSERT_TRUE(world_.r.w.tree.AddEnrollment("alice", "ex", {{"Enroll", "Language", "xx_XX"}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.enrollid + "/" + c.task);
    // Clears the messages of the case before, so that the count of one belongs to this request.
    world_.r.w.log.clear();
    const ScriptList list = QueryScripts(world_, n_, c.user, c.enrollid, c.task);
    EXPECT_EQ(list.rc, c.expected);
    if (c.message) {
      EXPECT_TRUE(list.rows.empty());
      EXPECT_EQ(fixtures::Count(world_.r.w.log, *c.message), 1);
    } else {
      EXPECT_EQ(list.rows.size(), 4u);
    }
  }
  // An enrollment whose language is not installed.
  world_.r.w.log.clear();
  const ScriptList list = QueryScripts(world_, n_, "alice", "ex", "");
  // A return code this time, not the status 106 that a script in recording shows.
  EXPECT_EQ(list.rc, 106);
  EXPECT_TRUE(list.rows.empty());
}

TEST_F(ScriptsWorld, TheListsServeRequestAfterRequest) {
  // More scripts than the lists' first room, then fewer again.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(world_.AddScript("s" + std::to_string(i), {}));
  // The four scripts of the fixture and the 30 added here.
  EXPECT_EQ(QueryScripts(world_, n_, "", "", "").rows.size(), 34u);
  // A short list after a long one must not show rows left over from the request before.
  EXPECT_EQ(QueryScripts(world_, n_, "alice", "ea", "dict").rows.size(), 1u);
  EXPECT_EQ(QueryScripts(world_, n_, "", "", "").rows.size(), 34u);
}

}  // namespace wsc_enr_scripts_test
