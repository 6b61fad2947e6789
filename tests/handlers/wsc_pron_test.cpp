/*
 * Checks the add, remove, list and query handlers for pronunciations by calling them directly with
 * hand-built requests. A PronWorld takes alice's user lock, installs a recording service in place
 * of the current one and attaches a client; the test then sets the service's results, calls a
 * handler and takes the one reply for that client. The service notes its calls as text, so
 * arguments and their order are compared as plain strings. The tables build a new world per row,
 * so recorded calls, results and engine states start afresh. Locks are judged by whether the
 * session lock file exists, both while the service runs and after the handler returned.
 */
#include "handlers/wsc_pron.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/held_lock.h"
#include "handlers/pron_service.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/word_msgs.h"
#include "reco_test_util.h"
#include "server/notify_side.h"
#include "server/clients.h"
#include "server/server_records.h"
#include "userdata/locks.h"

// The pronunciation handlers over a recording pronunciation service.
namespace wsc_pron_test {

using handler_test::Request;
using handler_test::Strs;
using reco_test::RecoWorld;
using reco_test::StateRecorder;

// Requests carry this id, Attach registers it and the focus is given to it, so the three must
// agree. In recorded calls it shows up in decimal: 0x71 reads 113.
constexpr int kApp = 0x71;
// Carried by the requests so that a reply can be matched to them; the add test checks that it
// comes back unchanged.
constexpr int16_t kPronSynch = 33;

// Building a std::string from a null pointer is undefined, and a null argument must not look like
// an empty one in a recorded call, hence the marker text.
std::string S(const char* s) { return s ? s : "<null>"; }

// Every call noted as a text; results and lists set by the test.
class FakePronService final : public PronService, public handler_test::CallLog {
 public:
  // Both outputs are written even when build_rc reports a failure. The numbers are noted in
  // decimal, so a request with option 0x2 for utterance 3 reads "build utt3.cep 1 2 bac b a c".
  int Build_Baseform(const char* recording, int repetitions, int options, const char* spelling,
                     const char* pronunciation, int* first, int* second) override {
    Note("build " + S(recording) + " " + std::to_string(repetitions) + " " +
         std::to_string(options) + " " + S(spelling) + " " + S(pronunciation));
    // The hook runs while the handler is still waiting for the service, the one moment at which a
    // test can see whether the session lock is held around the change.
    if (during_change) during_change();
    *first = 11;
    *second = 22;
    return build_rc;
  }
  int Delete_Baseform(const char* spelling, const char* pronunciation, int temporary) override {
    Note("delete " + S(spelling) + " " + S(pronunciation) + " " + std::to_string(temporary));
    if (during_change) during_change();
    return delete_rc;
  }
  // The arrays handed out point into spellings_ and prons_, so they stay good only until the next
  // listing or the next Entries. With no entries the count is 0 and the pointers must not be read.
  int Query_Baseforms(int* count, const char* const** spellings,
                      const char* const** pronunciations, int selector) override {
    Note("list " + std::to_string(selector));
    // The pointer arrays are rebuilt on every call; without the clearing a second listing would
    // keep the old pointers in front of the new ones while count still gave the shorter length.
    held_spellings_.clear();
    held_prons_.clear();
    for (const std::string& s : spellings_) held_spellings_.push_back(s.c_str());
    for (const std::string& p : prons_) held_prons_.push_back(p.c_str());
    *count = static_cast<int>(spellings_.size());
    *spellings = held_spellings_.data();
    *pronunciations = held_prons_.data();
    return list_rc;
  }
  // Serves two kinds of question. With a null count the caller only asks whether the word is
  // known, the note ends in " known?" and nothing is written; otherwise two fixed entries are
  // returned, whatever the spelling.
  int Query_Pronunciation(const char* spelling, int mode, const char* vocab, int client, int* count,
                          const char* const** sounds_likes, const char* const** phones) override {
    Note("query " + S(spelling) + " " + std::to_string(mode) + " " + S(vocab) + " " +
         std::to_string(client) + (count ? "" : " known?"));
    // Must come before the outputs are touched, because count is null here.
    if (count == nullptr) return known ? 0 : TQ_RC_NOT_INVOCAB;
    // Static, since the caller reads the texts after this function has returned.
    static const char* const kSounds[] = {"bee ay see", "b a c"};
    static const char* const kPhones[] = {"B AE K", "B AA K"};
    *count = 2;
    *sounds_likes = kSounds;
    *phones = kPhones;
    return 0;
  }
  bool Cepstra_Compressed() override { return compressed; }
  // The text lives in name_, so the pointer is good until the next call. Type "cep" and utterance
  // 3 give "utt3.cep".
  const char* Recognition(const char* type, int utterance) override {
    name_ = "utt" + std::to_string(utterance) + "." + S(type);
    return name_.c_str();
  }

  // Fills the listing with n entries "w<i>" / "p<i>".
  void Entries(int n) {
    // This frees the strings that held_spellings_ and held_prons_ point into, so a listing taken
    // earlier must not be read after a refill.
    spellings_.clear();
    prons_.clear();
    for (int i = 0; i < n; ++i) {
      spellings_.push_back("w" + std::to_string(i));
      prons_.push_back("p" + std::to_string(i));
    }
  }

  int build_rc = 0;
  int delete_rc = 0;
  int list_rc = 0;
  // Answers only the lookups with a null count; the full query succeeds regardless of it.
  bool known = true;
  bool compressed = false;
  // Empty unless a test sets it; called from building and deleting, not from the queries.
  std::function<void()> during_change;

 private:
  std::string name_;
  std::vector<std::string> spellings_;
  std::vector<std::string> prons_;
  // Pointers into the two string vectors above, kept as members because the handler reads them
  // after Query_Baseforms has returned.
  std::vector<const char*> held_spellings_;
  std::vector<const char*> held_prons_;
};

// Installs a service for its own lifetime and puts the previous one back at the end. It cannot be
// copied, as a second destructor would restore the previous service twice.
class InstalledPron {
 public:
  explicit InstalledPron(PronService* s) : previous_(InstallPronService(s)) {}
  ~InstalledPron() { InstallPronService(previous_); }
  InstalledPron(const InstalledPron&) = delete;
  InstalledPron& operator=(const InstalledPron&) = delete;

 private:
  PronService* previous_;
};

// A null spelling is allowed and is how the "no spelling" row makes its request; options are the
// raw bits, repetitions a 16-bit field.
Request AddRequest(const char* spelling, const char* pron, int utterance, int16_t repetitions,
                   uint32_t options) {
  namespace p = tq_pronunciation_msg;
  Request q(TQ_ADD_PRONUNCIATION, kApp, kPronSynch);
  q.Text(p::kSpelling, spelling)
      .Text(p::kPronunciation, pron)
      .I32(p::kUttno, utterance)
      .I16(p::kRepetitions, repetitions)
      .U32(p::kOptions, options);
  return q;
}

Request RemoveRequest(const char* spelling, const char* pron) {
  namespace p = tq_pronunciation_msg;
  Request q(TQ_REMOVE_PRONUNCIATION, kApp, kPronSynch);
  q.Text(p::kSpelling, spelling).Text(p::kPronunciation, pron);
  return q;
}

Request ListRequest(uint32_t flags, uint32_t start) {
  namespace p = tq_query_pronunciations_msg;
  Request q(TQ_QUERY_PRONUNCIATIONS, kApp, kPronSynch);
  q.U32(p::kFlags, flags).U32(p::kStart, start);
  return q;
}

Request OneRequest(const char* spelling, const char* vocab, uint32_t flags) {
  namespace p = tq_query_pronunciation_msg;
  Request q(TQ_QUERY_PRONUNCIATION, kApp, kPronSynch);
  q.Text(p::kSpelling, spelling).Text(p::kVocab, vocab).U32(p::kFlags, flags);
  return q;
}

// Keeps three outcomes apart: a field the reader refuses, a null text and a real, possibly empty,
// spelling.
std::string SpellingOf(const _SPCH_MSG* m) {
  const char* s = nullptr;
  if (TqGetSpelling(m, &s) != 0) return "<refused>";
  return S(s);
}

// The flag picks the reader: spellings when true, pronunciations when false. A refused read gives
// one marker entry, so it cannot pass for an empty list.
std::vector<std::string> ListOf(const _SPCH_MSG* m, bool spellings) {
  int n = 0;
  const char* const* texts = nullptr;
  const int rc = spellings ? TqGetSpellings(m, &n, &texts) : TqGetPronunciations(m, &n, &texts);
  if (rc != 0) return {"<refused>"};
  return Strs(n, texts);
}

// A recognition world with user alice's lock path, the user lock held, a
// recording service and recorder of engine states.
struct PronWorld {
  // The result of locking is kept in a member, because a fatal assertion cannot be used in a
  // constructor; a test that depends on the lock asserts it itself.
  PronWorld() {
    user_dir = world.w.tree.user_dir("alice");
    locked = LockUserid(user_dir.c_str(), &lock_time, 0) == 0;
    world.w.clients.session.setUserId("alice");
  }
  // Runs before the members are destroyed, so the user directory is still there when the lock in
  // it is released.
  ~PronWorld() {
    if (locked) UnlockUserid(user_dir.c_str(), lock_time);
  }
  // The client holds the user lock as its own.
  int Attach(int32_t state, int no_user_lock, bool focus) {
    const int n = world.w.Attach(kApp, state);
    if (locked) Keep_Client_Lock(&world.w.Record(n), user_dir.c_str(), lock_time);
    // The flag is set independently of the lock taken in the constructor. A row with no_user_lock
    // 1 therefore checks that the handler goes by the flag, not by the lock file.
    world.w.Record(n).no_user_lock = no_user_lock;
    world.w.Send(n);
    // The focus is one value shared by all clients; 0 matches no client here, so it means that
    // nobody has it.
    wsi_clients.header.focus_owner = focus ? kApp : 0;
    return n;
  }
  bool SessionLocked() const { return RecoWorld::Exists(user_dir + "/locksess"); }

  RecoWorld world;
  std::string user_dir;
  LockTime lock_time;
  bool locked = false;
  FakePronService pron;
  // Has to follow pron: members are initialised in this order and destroyed in reverse, so the
  // service is uninstalled before it goes away.
  InstalledPron installed{&pron};
  StateRecorder notify;
};

// Options 0x2, 0x4 and 0x10 alone need neither focus nor user lock and leave the session lock
// untaken. Adding 0x8 demands the user lock, and option 0 demands the focus as well; both then
// build under the session lock. Without focus option 0 gives 1, without the user lock the answer
// is 97.
TEST(AddPronunciation, ChecksOfClientFocusLockAndRequest) {
  struct Case {
    const char* what;
    int32_t state;
    bool focus;
    int no_user_lock;
    uint32_t options;
    int16_t repetitions;
    const char* spelling;
    int expected;
    // Whether the request gets as far as the service; refused rows must not reach it.
    bool built;
    bool locked_during;
    int warned_284;
    int warned_279;
  };
  const Case cases[] = {
      {"sounds-like without focus or user lock", kStateRecognition, false, 1, 0x2, 1, "bac", 0,
       true, false, 0, 0},
      {"acoustic without focus", kStateRecognition, false, 1, 0x4, 1, "bac", 0, true, false, 0, 0},
      {"letter-to-sound without focus", kStateRecognition, false, 1, 0x10, 1, "bac", 0, true, false,
       0, 0},
      {"0x8 without user lock", kStateRecognition, false, 1, 0x2 | 0x8, 1, "bac", 97, false, false,
       0, 1},
      {"0x8 with user lock", kStateRecognition, false, 0, 0x2 | 0x8, 1, "bac", 0, true, true, 0, 0},
      {"no option, no focus", kStateRecognition, false, 0, 0, 1, "bac", 1, false, false, 0, 0},
      {"no option, focus, user lock", kStateRecognition, true, 0, 0, 1, "bac", 0, true, true, 0, 0},
      {"no option, focus, no user lock", kStateRecognition, true, 1, 0, 1, "bac", 97, false, false,
       0, 1},
      {"enrollment client", kStateEnrollment, true, 0, 0x2, 1, "bac", 1, false, false, 0, 0},
      {"attached client", kStateAttached, true, 0, 0x2, 1, "bac", 1, false, false, 0, 0},
      {"two repetitions", kStateRecognition, true, 0, 0x2, 2, "bac", 1000, false, false, 0, 0},
      {"empty spelling", kStateRecognition, true, 0, 0x2, 1, "", 44, false, false, 1, 0},
      {"no spelling", kStateRecognition, true, 0, 0x2, 1, nullptr, 44, false, false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PronWorld pw;
    ASSERT_TRUE(pw.locked);
    const int n = pw.Attach(c.state, c.no_user_lock, c.focus);
    // Stays false when nothing is built, since the hook then never runs.
    bool locked_during = false;
    pw.pron.during_change = [&] { locked_during = pw.SessionLocked(); };
    // Cleared after the attaching, so that the warnings counted below come from the handler alone.
    pw.world.w.log.clear();
    Request q = AddRequest(c.spelling, "b a c", 3, c.repetitions, c.options);
    Add_Pronunciation(q.get());
    SpchMsgPtr reply = pw.world.w.OneReply(n);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_ADD_PRONUNCIATION_REPLY));
    EXPECT_EQ(reply->rc(), c.expected);
    EXPECT_EQ(reply->synch(), kPronSynch);
    // The reply repeats the spelling on refusals too, and a null spelling comes back as an empty
    // text.
    EXPECT_EQ(SpellingOf(reply.get()), c.spelling ? c.spelling : "");
    // Only the "build " calls are looked at, because the handler may also ask the service whether
    // the word is known.
    EXPECT_EQ(pw.pron.CalledPrefix("build "), c.built);
    EXPECT_EQ(locked_during, c.locked_during);
    EXPECT_FALSE(pw.SessionLocked()) << "no session lock is left behind";
    EXPECT_EQ(fixtures::Count(pw.world.w.log, KDZAE0284W), c.warned_284);
    EXPECT_EQ(fixtures::Count(pw.world.w.log, KDZAE0279W), c.warned_279);
    if (c.built) {
      // The service's first output is the end time and its second the begin time; 11 and 22 differ
      // so that a swap would show.
      EXPECT_EQ(reply->U32(tq_pronunciation_reply_msg::kEndTime), 11u);
      EXPECT_EQ(reply->U32(tq_pronunciation_reply_msg::kBeginTime), 22u);
    }
  }
}

// Negative results are folded into 42, while 0 and positive codes such as 46 and 40 reach the
// client unchanged.
TEST(AddPronunciation, BuilderResultsBecomeTheReplyCode) {
  struct Case {
    int build_rc;
    int expected;
  };
  const Case cases[] = {{0, 0}, {-3, 42}, {-1, 42}, {46, 46}, {40, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.build_rc);
    PronWorld pw;
    const int n = pw.Attach(kStateRecognition, 0, false);
    pw.pron.build_rc = c.build_rc;
    Request q = AddRequest("bac", "b a c", 3, 1, 0x2);
    Add_Pronunciation(q.get());
    SpchMsgPtr reply = pw.world.w.OneReply(n);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), c.expected);
  }
}

// The compression setting chooses between the types "cep" and "ccp". For utterance 0 the request
// still asks for one repetition, yet the service must get 0, although a recording name is made as
// usual.
TEST(AddPronunciation, RecordingIsTheUtterancesCepstraAndUtteranceZeroPassesNoRepetitions) {
  struct Case {
    int utterance;
    bool compressed;
    const char* call;
  };
  const Case cases[] = {
      {3, false, "build utt3.cep 1 2 bac b a c"},
      {3, true, "build utt3.ccp 1 2 bac b a c"},
      {0, false, "build utt0.cep 0 2 bac b a c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    PronWorld pw;
    const int n = pw.Attach(kStateRecognition, 0, false);
    pw.pron.compressed = c.compressed;
    Request q = AddRequest("bac", "b a c", c.utterance, 1, 0x2);
    Add_Pronunciation(q.get());
    ASSERT_NE(pw.world.w.OneReply(n), nullptr);
    EXPECT_TRUE(pw.pron.Called(c.call));
  }
}

// State 7 needs both an unknown spelling and a successful build: the unknown word with result -2
// or 46 announces nothing, nor does a known word with result 0.
TEST(AddPronunciation, EngineState7OnlyWhenNoVocabularyKnewTheSpelling) {
  struct Case {
    bool known;
    int build_rc;
    std::vector<uint32_t> states;
  };
  const Case cases[] = {
      {false, 0, {7}},
      {true, 0, {}},
      {false, -2, {}},
      {false, 46, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.known) + " " + std::to_string(c.build_rc));
    PronWorld pw;
    const int n = pw.Attach(kStateRecognition, 0, false);
    pw.pron.known = c.known;
    pw.pron.build_rc = c.build_rc;
    Request q = AddRequest("bac", "b a c", 0, 0, 0x2 | 0x8);
    Add_Pronunciation(q.get());
    ASSERT_NE(pw.world.w.OneReply(n), nullptr);
    // The lookup is made in every row, even where the build fails, with mode 0 and a null
    // vocabulary: "query bac 0 <null> 113 known?".
    EXPECT_TRUE(pw.pron.Called("query bac 0 <null> " + std::to_string(kApp) + " known?"));
    EXPECT_EQ(pw.notify.states, c.states);
  }
}

// The last number of the delete call tells the pools apart: 1 is temporary, chosen without a user
// lock, and 0 permanent. State 8 follows only a deletion that returned 0. When the session lock is
// held elsewhere, a permanent deletion is refused with 97 before the service is called.
TEST(RemovePronunciation, TemporaryPoolWithoutUserLockElsePermanentUnderTheSessionLock) {
  struct Case {
    const char* what;
    int no_user_lock;
    bool session_lock_elsewhere;
    int delete_rc;
    int expected;
    const char* call;  // null: no deletion
    bool locked_during;  // the session lock file is there during the deletion
    std::vector<uint32_t> states;
  };
  const Case cases[] = {
      {"no user lock", 1, false, 0, 0, "delete bac b a c 1", false, {8}},
      // Another's session lock does not stop a temporary deletion.
      {"no user lock, session lock elsewhere", 1, true, 0, 0, "delete bac b a c 1", true, {8}},
      {"user lock", 0, false, 0, 0, "delete bac b a c 0", true, {8}},
      {"user lock, service refuses", 0, false, 1, 1, "delete bac b a c 0", true, {}},
      {"session lock elsewhere", 0, true, 0, 97, nullptr, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PronWorld pw;
    // Declared after the world, so it is destroyed first, while the directory that contains the
    // lock file still exists.
    std::optional<fixtures::HeldLockFile> elsewhere;
    if (c.session_lock_elsewhere) {
      elsewhere.emplace(pw.world.w.tree.user_dir("alice") + "/locksess");
      ASSERT_TRUE(elsewhere->held());
    }
    const int n = pw.Attach(kStateRecognition, c.no_user_lock, true);
    pw.pron.delete_rc = c.delete_rc;
    bool locked_during = false;
    pw.pron.during_change = [&] { locked_during = pw.SessionLocked(); };
    Request q = RemoveRequest("bac", "b a c");
    Remove_Pronunciation(q.get());
    SpchMsgPtr reply = pw.world.w.OneReply(n);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_REMOVE_PRONUNCIATION_REPLY));
    EXPECT_EQ(reply->rc(), c.expected);
    EXPECT_EQ(SpellingOf(reply.get()), "bac");
    if (c.call) {
      EXPECT_EQ(pw.pron.calls, (std::vector<std::string>{c.call}));
    } else {
      EXPECT_TRUE(pw.pron.calls.empty());
    }
    EXPECT_EQ(locked_during, c.locked_during);
    // The handler must remove a session lock it took and leave one that belongs to someone else.
    EXPECT_EQ(pw.SessionLocked(), c.session_lock_elsewhere);
    EXPECT_EQ(pw.notify.states, c.states);
  }
}

// Each row breaks a single condition: the first lacks the focus, the other two have it but are not
// in the recognition state. The user lock is present throughout, so it cannot be the cause of the
// refusal.
TEST(RemovePronunciation, NeedsTheFocusAndARecognitionClient) {
  struct Case {
    int32_t state;
    bool focus;
  };
  for (const Case& c : {Case{kStateRecognition, false}, Case{kStateEnrollment, true},
                        Case{kStateAttached, true}}) {
    PronWorld pw;
    const int n = pw.Attach(c.state, 0, c.focus);
    Request q = RemoveRequest("bac", "b a c");
    Remove_Pronunciation(q.get());
    SpchMsgPtr reply = pw.world.w.OneReply(n);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), TQ_RC_NOT_VALID_REQUEST);
    EXPECT_TRUE(pw.pron.calls.empty());
    EXPECT_TRUE(pw.notify.states.empty());
  }
}

// From start 100 of 700 entries the reply holds 500, w100 to w599. A start at or past the end, 700
// or 900, is no error but an empty list with code 0. Flag 1 selects list 1, while flags 0 and 2
// both select list 0.
TEST(QueryPronunciations, AtMost500EntriesFromTheOffset) {
  struct Case {
    int entries;
    uint32_t start;
    uint32_t flags;
    int listed;
    const char* first;
    const char* last;
    const char* selector_call;
  };
  const Case cases[] = {
      {700, 100, 0, 500, "w100", "w599", "list 0"},
      {700, 700, 0, 0, nullptr, nullptr, "list 0"},
      {700, 900, 1, 0, nullptr, nullptr, "list 1"},
      {3, 1, 1, 2, "w1", "w2", "list 1"},
      {3, 0, 2, 3, "w0", "w2", "list 0"},
      {0, 0, 0, 0, nullptr, nullptr, "list 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.entries) + " from " + std::to_string(c.start));
    PronWorld pw;
    const int n = pw.Attach(kStateRecognition, 1, false);
    pw.pron.Entries(c.entries);
    Request q = ListRequest(c.flags, c.start);
    Query_Pronunciations(q.get());
    SpchMsgPtr reply = pw.world.w.OneReply(n);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_QUERY_PRONUNCIATIONS_REPLY));
    EXPECT_EQ(reply->rc(), 0);
    EXPECT_EQ(pw.pron.calls, (std::vector<std::string>{c.selector_call}));
    const std::vector<std::string> spellings = ListOf(reply.get(), true);
    const std::vector<std::string> prons = ListOf(reply.get(), false);
    ASSERT_EQ(spellings.size(), static_cast<std::size_t>(c.listed));
    ASSERT_EQ(prons.size(), static_cast<std::size_t>(c.listed));
    if (c.listed > 0) {
      EXPECT_EQ(spellings.front(), c.first);
      EXPECT_EQ(spellings.back(), c.last);
      // Skips the leading "w", so "w100" must pair with "p100"; this shows that both lists were
      // cut at the same offset.
      EXPECT_EQ(prons.front(), "p" + std::string(c.first + 1));
    }
  }
}

// The clients have the focus and the user lock, so their state is the only reason for the refusal.
// The reply must still be readable and give an empty list.
TEST(QueryPronunciations, ServesRecognitionClientsOnly) {
  for (int32_t state : {int32_t{kStateAttached}, int32_t{kStateEnrollment}}) {
    PronWorld pw;
    const int n = pw.Attach(state, 0, true);
    pw.pron.Entries(3);
    Request q = ListRequest(0, 0);
    Query_Pronunciations(q.get());
    SpchMsgPtr reply = pw.world.w.OneReply(n);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), TQ_RC_NOT_VALID_REQUEST);
    EXPECT_TRUE(ListOf(reply.get(), true).empty());
    EXPECT_TRUE(pw.pron.calls.empty());
  }
}

TEST(QueryPronunciation, RepliesTheServicesListsOrRefuses) {
  {
    PronWorld pw;
    const int n = pw.Attach(kStateRecognition, 1, false);
    Request q = OneRequest("bac", "text", 0);
    Query_Pronunciation(q.get());
    SpchMsgPtr reply = pw.world.w.OneReply(n);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_QUERY_PRONUNCIATION_REPLY));
    EXPECT_EQ(reply->rc(), 0);
    // Flags 0 reach the service as mode 1, unlike the known-word lookup of the add handler, which
    // uses mode 0.
    EXPECT_TRUE(pw.pron.Called("query bac 1 text " + std::to_string(kApp)));
    EXPECT_EQ(SpellingOf(reply.get()), "bac");
    EXPECT_EQ(ListOf(reply.get(), false), (std::vector<std::string>{"bee ay see", "b a c"}));
    int count = 0;
    const char* const* phones = nullptr;
    ASSERT_EQ(TqGetPhoneticPronunciations(reply.get(), &count, &phones), 0);
    EXPECT_EQ(Strs(count, phones), (std::vector<std::string>{"B AE K", "B AA K"}));
  }
  struct Case {
    const char* what;
    int32_t state;
    const char* spelling;
    uint32_t flags;
    int expected;
    int warned_284;
    int warned_274;
  };
  // A null or empty spelling is refused with 81 and a warning. Reserved flags such as 4 are only
  // warned about: with a good spelling the query goes ahead and answers 0.
  const Case cases[] = {
      {"no spelling", kStateRecognition, nullptr, 0, 81, 1, 0},
      {"empty spelling, reserved flags", kStateRecognition, "", 4, 81, 1, 1},
      {"reserved flags", kStateRecognition, "bac", 4, 0, 0, 1},
      {"enrollment client", kStateEnrollment, "bac", 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PronWorld pw;
    const int n = pw.Attach(c.state, 1, false);
    pw.world.w.log.clear();
    Request q = OneRequest(c.spelling, "text", c.flags);
    Query_Pronunciation(q.get());
    SpchMsgPtr reply = pw.world.w.OneReply(n);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), c.expected);
    EXPECT_EQ(fixtures::Count(pw.world.w.log, KDZAE0284W), c.warned_284);
    EXPECT_EQ(fixtures::Count(pw.world.w.log, KDZAE0274W), c.warned_274);
    // The service is asked exactly in the rows that succeed.
    EXPECT_EQ(pw.pron.CalledPrefix("query "), c.expected == 0);
  }
}

}  // namespace wsc_pron_test
