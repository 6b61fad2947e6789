/*
 * Sends word and text corrections through their handlers and follows each one to the service call,
 * the reply and the client records. CorrectionRequest and TextRequest build the messages and Read
 * unpacks a word correction reply. The fields known, correct_rc, cache and cache_rc of the fixture
 * decide what the service answers, so they are set before the handler is called. A hook that runs
 * inside the service call samples the session lock, which must be held there and free again once
 * the handler returns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctl_test_util.h"
#include "handlers/wsc_ctl.h"
#include "protocol/correction_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "server/clients.h"
#include "server/server_records.h"

// Word and text corrections over a recording pronunciation service and
// cache, under the session lock.
namespace wsc_ctl_correct_test {

using ctl_test::CtlWorld;
using handler_test::Request;
using handler_test::Strs;

constexpr int kApp = CtlWorld::kApp;
constexpr int kOther = CtlWorld::kOther;
constexpr int16_t kSynch = 44;

// Spellings and pronunciations are written with the same count field, so pass equally many of
// both; an empty string stands for a missing pronunciation.
Request CorrectionRequest(int appid, const std::vector<int32_t>& tags,
                          const std::vector<const char*>& spellings,
                          const std::vector<const char*>& prons, int16_t actions) {
  namespace m = tq_word_correction_msg;
  Request q(TQ_WORD_CORRECTION, appid, kSynch);
  q.I16(m::kTagCount, static_cast<int16_t>(tags.size()));
  const uint32_t at = 3000;  // clear of the texts
  // Each tag takes four bytes: three tags lie at 3000, 3004 and 3008. An empty list gets offset 0
  // instead.
  for (std::size_t i = 0; i < tags.size(); ++i) q.I32(static_cast<uint32_t>(at + 4 * i), tags[i]);
  q.U32(m::kTags, tags.empty() ? 0 : at);
  q.Texts(m::kSpellings, m::kSpellingCount, spellings);
  q.Texts(m::kPronunciations, m::kSpellingCount, prons);
  q.I16(m::kPronActions, actions);
  return q;
}

struct Reply {
  // Both codes start at -1, a value that no case here expects from a handler.
  int rc = -1;
  int added = -1;
  std::vector<int32_t> tags;
  std::vector<std::string> spellings;
  std::vector<std::string> prons;
};

Reply Read(const _SPCH_MSG* m) {
  Reply r;
  r.rc = m->rc();
  r.added = m->I16(tq_word_correction_reply_msg::kWordAdded);
  int n = 0;
  const int32_t* tags = nullptr;
  // The reader can succeed and still leave a null pointer, in which case the tag list stays empty.
  if (TqGetTags(m, &n, &tags) == 0 && tags) r.tags.assign(tags, tags + n);
  const char* const* texts = nullptr;
  if (TqGetSpellings(m, &n, &texts) == 0) r.spellings = Strs(n, texts);
  if (TqGetPronunciations(m, &n, &texts) == 0) r.prons = Strs(n, texts);
  return r;
}

TEST(CorrectionMode, TheActionWordChoosesAndSeveralSpellingsMake0x20) {
  struct Case {
    int actions;
    int spellings;
    int mode;
  };
  // The rows fix the precedence of the bits: 0x4 wins over 0x1 (0x5 gives 4), 0x1 over 0x2 (0x3
  // gives 1) and 0x2 over 0x8 (0xa gives 2). With none of them set the mode is 2, and 0x10 changes
  // nothing, so 0x18 gives 8. Two or more spellings give 0x20 whatever the bits say, while a count
  // of zero is treated like one.
  const Case cases[] = {
      {0x4, 1, 4}, {0x5, 1, 4}, {0x1, 1, 1},  {0x3, 1, 1},  {0x8, 1, 8},    {0xa, 1, 2},
      {0x2, 1, 2}, {0x0, 1, 2}, {0x10, 1, 2}, {0x18, 0, 8}, {0x4, 2, 0x20}, {0x1, 3, 0x20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.actions) + " " + std::to_string(c.spellings));
    EXPECT_EQ(Correction_Mode(c.actions, c.spellings), c.mode);
  }
}

TEST(WordCorrection, RefusalsAnswer1Or97WithNotAddedAndTheRequestsOwnLists) {
  struct Case {
    const char* what;
    int sender;
    int32_t state;
    bool focus;
    int no_user_lock;
    std::vector<int32_t> tags;
    int rc;
    int warned_283;
    int warned_279;
  };
  // The tags 5, 3 are refused because they descend, and that is the only refusal logged as 283.
  // The missing user lock has its own code, 97, and its own warning; its tags ascend, so the order
  // check can't be what stops it.
  const Case cases[] = {
      {"unknown client", 0x99, kStateRecognition, true, 0, {3}, 1, 0, 0},
      {"no focus", kApp, kStateRecognition, false, 0, {3}, 1, 0, 0},
      {"enrollment client", kApp, kStateEnrollment, true, 0, {3}, 1, 0, 0},
      {"tags 5, 3", kApp, kStateRecognition, true, 0, {5, 3}, 1, 1, 0},
      {"no user lock", kApp, kStateRecognition, true, 1, {3, 5}, 97, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CtlWorld cw;
    ASSERT_TRUE(cw.locked);
    // Another client holds the focus here, so the sender is refused as a bystander and not for
    // want of any focus owner.
    if (!c.focus) cw.Attach(kOther, kStateRecognition, true);
    const int n = cw.Attach(kApp, c.state, c.focus);
    cw.world.w.Record(n).no_user_lock = c.no_user_lock;
    cw.world.w.log.clear();
    Request q = CorrectionRequest(c.sender, c.tags, {"dab"}, {"d ae b"}, 0);
    Word_Correction(q.get());
    SpchMsgPtr m = cw.world.w.OneReply(n);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type(), static_cast<uint32_t>(TQ_WORD_CORRECTION_REPLY));
    EXPECT_EQ(m->synch(), kSynch);
    const Reply r = Read(m.get());
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.added, TQ_RC_NOT_ADDED);
    // The lists come from the request itself, so even the badly ordered tags return unchanged.
    EXPECT_EQ(r.tags, c.tags);
    EXPECT_EQ(r.spellings, (std::vector<std::string>{"dab"}));
    EXPECT_TRUE(cw.ctl.calls.empty()) << "nothing changed";
    EXPECT_TRUE(cw.notify.states.empty());
    // A refusal has to leave the session lock free for the next request.
    EXPECT_FALSE(cw.SessionLocked());
    EXPECT_EQ(fixtures::Count(cw.world.w.log, KDZAE0283W), c.warned_283);
    EXPECT_EQ(fixtures::Count(cw.world.w.log, KDZAE0279W), c.warned_279);
  }
}

TEST(WordCorrection, TrimmedCopiesReachTheServiceUnderTheSessionLock) {
  CtlWorld cw;
  const int n = cw.Attach(kApp, kStateRecognition, true);
  // Starts false, so the check below also fails if the service is never reached.
  bool locked_during = false;
  cw.ctl.during_change = [&] { locked_during = cw.SessionLocked(); };
  cw.ctl.correct_rc = TQ_RC_ADDED;
  // Blanks and tabs are cut at both ends, but the single blanks inside "d ae b" must survive. The
  // repeated tag 0x10001 is accepted, since equal neighbours don't descend. In the action word
  // 0x14 the bit 0x4 selects mode 4.
  Request q =
      CorrectionRequest(kApp, {0x10001, 0x10001, 0x10002}, {" \tdab \t"}, {"\td ae b  "}, 0x14);
  Word_Correction(q.get());
  SpchMsgPtr m = cw.world.w.OneReply(n);
  ASSERT_NE(m, nullptr);
  const Reply r = Read(m.get());
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.added, TQ_RC_ADDED);
  EXPECT_EQ(r.tags, (std::vector<int32_t>{0x10001, 0x10001, 0x10002}));
  EXPECT_EQ(r.spellings, (std::vector<std::string>{"dab"}));
  EXPECT_EQ(r.prons, (std::vector<std::string>{"d ae b"}));
  const std::string app = std::to_string(kApp);
  // Comparing the whole list also fixes the order: the spelling is looked up first and corrected
  // after. Tags are recorded in decimal, so 0x10001 appears as 65537.
  EXPECT_EQ(cw.ctl.calls,
            (std::vector<std::string>{
                "known? dab " + app,
                "correct " + app + " tags 65537 65537 65538 mode 4 known 16 [dab|d ae b]"}));
  EXPECT_TRUE(locked_during);
  EXPECT_FALSE(cw.SessionLocked());
}

TEST(WordCorrection, SeveralSpellingsGoTogetherWithoutTheKnownCheck) {
  CtlWorld cw;
  const int n = cw.Attach(kApp, kStateRecognition, true);
  // Would lead to a new word notification with a single spelling. With two, no lookup is recorded
  // and no state is sent, although the service accepts the correction. Mode 32 is the 0x20 for
  // several spellings and overrides action 0x1.
  cw.ctl.known = false;
  Request q = CorrectionRequest(kApp, {7, 9}, {"bad", "cab"}, {"", "k ae b"}, 0x1);
  Word_Correction(q.get());
  ASSERT_NE(cw.world.w.OneReply(n), nullptr);
  EXPECT_EQ(cw.ctl.calls,
            (std::vector<std::string>{"correct " + std::to_string(kApp) +
                                      " tags 7 9 mode 32 known 0 [bad|] [cab|k ae b]"}));
  EXPECT_TRUE(cw.notify.states.empty());
}

TEST(WordCorrection, ServiceResultsAndTheNewWordNotification) {
  struct Case {
    const char* what;
    bool known;
    int service;
    int rc;
    int added;
    std::vector<uint32_t> states;
  };
  // Service result 1 is the one that becomes the reply's return code, with the added field set to
  // TQ_RC_NOT_ADDED. Any other result here, such as 82 or 70, travels in the added field under
  // return code 0. State 7 is sent when the spelling was unknown and the service did not answer 1,
  // so 82 still notifies.
  const Case cases[] = {
      {"unknown spelling accepted", false, 0, 0, 0, {7}},
      {"unknown spelling added", false, TQ_RC_ADDED, 0, TQ_RC_ADDED, {7}},
      {"unknown spelling, service 82", false, 82, 0, 82, {7}},
      {"unknown spelling, invalid", false, 1, 1, TQ_RC_NOT_ADDED, {}},
      {"known spelling", true, TQ_RC_ADDED, 0, TQ_RC_ADDED, {}},
      {"known spelling, service 1", true, 1, 1, TQ_RC_NOT_ADDED, {}},
      {"known spelling, service 70", true, 70, 0, 70, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CtlWorld cw;
    const int n = cw.Attach(kApp, kStateRecognition, true);
    cw.ctl.known = c.known;
    cw.ctl.correct_rc = c.service;
    Request q = CorrectionRequest(kApp, {0x20003}, {"dab"}, {"d ae b"}, 0);
    Word_Correction(q.get());
    SpchMsgPtr m = cw.world.w.OneReply(n);
    ASSERT_NE(m, nullptr);
    const Reply r = Read(m.get());
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.added, c.added);
    EXPECT_EQ(cw.notify.states, c.states);
  }
}

TEST(WordCorrection, ACacheChangeMarksTheClientOnce) {
  CtlWorld cw;
  const int n = cw.Attach(kApp, kStateRecognition, true);
  // Makes the service report a changed cache for both corrections.
  cw.ctl.cache = 1;
  for (int i = 0; i < 2; ++i) {
    Request q = CorrectionRequest(kApp, {0x20003}, {"dab"}, {""}, 0);
    Word_Correction(q.get());
    ASSERT_NE(cw.world.w.OneReply(n), nullptr);
  }
  EXPECT_EQ(cw.world.w.Record(n).correcting, 1);
  // Counts clients and not corrections: the second change finds the client already marked and must
  // not raise this to 2.
  EXPECT_EQ(wsi_clients.header.correcting_clients, 1);
}

// Each record keeps a pointer to the caller's text, so the words must stay alive until Words has
// run.
Request TextRequest(int appid, uint32_t flags, int document,
                    const std::vector<const char*>& words) {
  namespace m = tq_correct_text_msg;
  Request q(TQ_CORRECT_TEXT, appid, kSynch);
  std::vector<_TQ_WORD> records;
  for (const char* w : words) {
    // Zero-initialised, so fields not set below hold no stray values.
    _TQ_WORD r{};
    r.spelling = w;
    // The length includes the terminating zero: "cab" gives 4.
    r.spelling_len = static_cast<int16_t>(std::string(w).size() + 1);
    records.push_back(r);
  }
  q.U32(m::kFlags, flags).I32(m::kDocId, document).Words(m::kWords, m::kCount, records);
  return q;
}

TEST(CorrectText, TheCacheIsUpdatedUnderTheLockAndItsResultReplied) {
  struct Case {
    const char* what;
    int32_t state;
    int no_user_lock;
    int cache_rc;
    int rc;
    bool updated;
  };
  // Result 107 from the cache becomes the return code, yet the client is still marked as
  // correcting, because the update was attempted. The last two rows never reach the cache. The
  // client is attached without focus throughout, so text correction doesn't depend on it as word
  // correction does.
  const Case cases[] = {
      {"done", kStateRecognition, 0, 0, 0, true},
      {"unknown document", kStateRecognition, 0, 107, 107, true},
      {"no user lock", kStateRecognition, 1, 0, 97, false},
      {"enrollment client", kStateEnrollment, 0, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CtlWorld cw;
    const int n = cw.Attach(kApp, c.state, false);
    cw.world.w.Record(n).no_user_lock = c.no_user_lock;
    cw.ctl.cache_rc = c.cache_rc;
    bool locked_during = false;
    cw.ctl.during_change = [&] { locked_during = cw.SessionLocked(); };
    Request q = TextRequest(kApp, 0x5, 12, {"a", "cab"});
    Correct_Text(q.get());
    SpchMsgPtr m = cw.world.w.OneReply(n);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type(), static_cast<uint32_t>(TQ_CORRECT_TEXT_REPLY));
    EXPECT_EQ(m->rc(), c.rc);
    EXPECT_EQ(cw.ctl.Called("cache " + std::to_string(kApp) + " 5 12 a cab"), c.updated);
    // Remains false when no update ran, so one comparison covers both the lock and the refusals.
    EXPECT_EQ(locked_during, c.updated);
    EXPECT_FALSE(cw.SessionLocked());
    EXPECT_EQ(cw.world.w.Record(n).correcting, c.updated ? 1 : 0);
    EXPECT_EQ(wsi_clients.header.correcting_clients, c.updated ? 1 : 0);
  }
}

TEST(CorrectTextCancel, EveryClientGets1) {
  // One attached client with the focus and one unknown id: neither makes a difference to the
  // answer.
  for (int sender : {kApp, 0x99}) {
    CtlWorld cw;
    const int n = cw.Attach(kApp, kStateRecognition, true);
    Request q(TQ_CORRECT_TEXT_CANCEL, sender, kSynch);
    Correct_Text_Cancel(q.get());
    SpchMsgPtr m = cw.world.w.OneReply(n);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type(), static_cast<uint32_t>(TQ_CORRECT_TEXT_CANCEL_REPLY));
    EXPECT_EQ(m->rc(), 1);
    EXPECT_EQ(m->synch(), kSynch);
    EXPECT_TRUE(cw.ctl.calls.empty());
  }
}

}  // namespace wsc_ctl_correct_test
