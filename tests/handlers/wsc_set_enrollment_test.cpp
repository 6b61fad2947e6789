// Settings that the enrollment keeps: rejection thresholds, optimisation,
// training cancellation, under the user lock.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "decoder/decoder_settings.h"
#include "fixtures/held_lock.h"
#include "fixtures/session_fixtures.h"
#include "fixtures/temp_dir.h"
#include "foundation/message_ids.h"
#include "frontend/knob.h"
#include "handlers/wsc_set.h"
#include "protocol/connection_msgs.h"
#include "protocol/param_items.h"
#include "protocol/return_codes.h"
#include "settings_test_util.h"
#include "userdata/enrollid.h"
#include "userdata/locks.h"

namespace wsc_set_enrollment_test {

using fixtures::Messages;
using handler_test::Request;
using handler_test::World;
using settings_test::FakeSettingsBackEnd;
using settings_test::InstalledSettingsBackEnd;

constexpr int kApp = 0x51;
constexpr int16_t kSynch = 4;

// The -1 defaults stand for no reply at all, so a handler that stays silent can't pass for rc 0.
struct Reply {
  int rc = -1;
  int item = -1;
  int32_t value = -1;
};

// Each test starts with user "ann", enrollment "e1" and one recognition client whose record holds
// the user lock. Requests go through Ask(). The tests then compare four places: the reply, the
// calls on the fake back end, the recorded notices, and what a fresh Enrollid reads back.
class EnrollmentSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(w_.tree.AddUser("ann", "Ann", ""));
    ASSERT_TRUE(fixtures::AddEnrollment(w_.tree, "ann", "e1", {{"", "Language", "en"}}));
    dir_ = w_.tree.user_dir("ann");
    // lock_time_ is filled here. The same value goes to the client record below and to
    // UnlockUserid in TearDown, so this has to come before both.
    ASSERT_EQ(LockUserid(dir_.c_str(), &lock_time_, 0), 0);
    me_ = w_.Attach(kApp, kStateRecognition);
    ASSERT_TRUE(Keep_Client_Lock(&w_.Record(me_), dir_.c_str(), lock_time_));
    w_.clients.session.setUserId("ann");
    w_.clients.session.setEnrollId("e1");
    knob_.automatic = 0;
    w_.clients.session.setKnob(&knob_);
  }
  // w_ is declared before knob_ and so is destroyed after it. Clearing the session's pointers here
  // keeps it from holding the address of a dead Knob or DecoderSettings.
  void TearDown() override {
    w_.clients.session.setKnob(nullptr);
    w_.clients.session.getProtData().RecoParms = nullptr;
    UnlockUserid(dir_.c_str(), lock_time_);
  }

  // Only a set carries the value field; for a query the value argument is ignored. Only the first
  // reply is read, and any further messages for the client are dropped.
  Reply Ask(int32_t type, int16_t item, int32_t value = 0) {
    Request q(type, kApp, kSynch);
    q.I16(tq_item_msg::kItem, item);
    if (type == TQ_SET) {
      q.I32(tq_item_msg::kValue, value);
      Set(q.get());
    } else {
      Query(q.get());
    }
    Reply r;
    std::vector<SpchMsgPtr> got = w_.Replies(me_);
    if (got.empty()) return r;
    r.rc = got[0]->rc();
    TqGetItemValue(got[0].get(), &r.item, &r.value);
    return r;
  }

  // A new Enrollid is used for each read, so the answer doesn't come from an object the test kept.
  // 999 marks a failed query; it lies outside the modes and the negative percentages used here.
  int StoredOptimize() {
    Enrollid e;
    int mode = 0;
    return e.Query_Optimize("ann", "e1", &mode) == 0 ? mode : 999;
  }
  // The threshold is chosen by its item number, and 999 again means that the query failed, as it
  // does when nothing was written.
  int StoredThreshold(short which) {
    Enrollid e;
    int value = 0;
    return e.Query_Rejection_Threshold("ann", "e1", which, &value) == 0 ? value : 999;
  }
  bool LockFileLeft() const { return std::ifstream(dir_ + "/locksess").good(); }
  // Counts over the whole log since it was last cleared, so a test compares running totals: 1
  // after the first change, 2 after the second.
  int Changes() const {
    int n = 0;
    for (const std::string& line : w_.log.texts())
      if (line.find("Optimization changed to:") != std::string::npos) ++n;
    return n;
  }

  World w_;
  FakeSettingsBackEnd back_;
  // Declared after back_, which it points to, so it is destroyed first and the fake outlives its
  // installation.
  InstalledSettingsBackEnd installed_{&back_};
  Knob knob_;
  std::string dir_;
  LockTime lock_time_;
  int me_ = -1;
};

// On the narrow scale the limits are 0 to 10, except that the rejection threshold keeps -1 as a
// value of its own: -1 stays -1 while -7 becomes 0. On the wide scale they are 0 to 100, and -1
// becomes 0 like other negatives.
TEST_F(EnrollmentSettings, RejectionThresholdIsLimitedByItsScale) {
  struct Case {
    int16_t item;
    bool wide;
    int32_t value;
    int32_t limited;
    int stored_11;  // 999: not written
    int stored_50;
  };
  // The wide rejection threshold is set in the decoder but not written to the enrollment, hence
  // 999 in both stored columns. Background noise rejection is written on either scale.
  const Case cases[] = {
      {TQ_REJECTION_THRESHOLD, false, -1, -1, -1, 999},
      {TQ_REJECTION_THRESHOLD, false, -7, 0, 0, 999},
      {TQ_REJECTION_THRESHOLD, false, 50, 10, 10, 999},
      {TQ_REJECTION_THRESHOLD, true, -1, 0, 999, 999},
      {TQ_REJECTION_THRESHOLD, true, 150, 100, 999, 999},
      {TQ_BACKGROUND_NOISE_REJECTION, true, 7, 7, 999, 7},
      {TQ_BACKGROUND_NOISE_REJECTION, false, 11, 10, 999, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.item) + (c.wide ? " wide " : " narrow ") +
                 std::to_string(c.value));
    // Written again for each case, because a stored value would otherwise carry over: the third
    // row stores 10 and the fourth expects 999.
    ASSERT_TRUE(fixtures::AddEnrollment(w_.tree, "ann", "e1", {{"", "Language", "en"}}));
    DecoderSettings parms;
    parms.rejection_type = c.wide ? 1 : 0;
    w_.clients.session.getProtData().RecoParms = &parms;
    back_.calls.clear();
    w_.clients.recorder.calls.clear();
    Reply r = Ask(TQ_SET, c.item, c.value);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.value, c.limited);
    // The decoder is given the limited value, not the requested one: a request for 150 on the wide
    // scale arrives as 100.
    EXPECT_EQ(back_.calls, std::vector<std::string>{"dc set " + std::to_string(c.item) + " " +
                                                    std::to_string(c.limited)});
    EXPECT_EQ(w_.clients.recorder.calls, std::vector<std::string>{"engine state 0 9 0"});
    EXPECT_EQ(StoredThreshold(TQ_REJECTION_THRESHOLD), c.stored_11);
    EXPECT_EQ(StoredThreshold(TQ_BACKGROUND_NOISE_REJECTION), c.stored_50);
    // The set may take the session lock while it writes the enrollment, but must not leave its
    // file behind.
    EXPECT_FALSE(LockFileLeft());
    Reply q = Ask(TQ_QUERY, c.item);
    EXPECT_EQ(q.rc, 0);
    EXPECT_EQ(q.value, c.limited);
    // parms dies at the end of this pass, so the session must let go of it first.
    w_.clients.session.getProtData().RecoParms = nullptr;
  }
}

TEST_F(EnrollmentSettings, RefusedThresholdsChangeNothing) {
  // The decoder is asked before anything is stored, so its refusal leaves the enrollment untouched
  // and sends no notice.
  back_.decoder_set_rc = TQ_RC_NOT_VALID_REQUEST;
  EXPECT_EQ(Ask(TQ_SET, TQ_REJECTION_THRESHOLD, 3).rc, TQ_RC_NOT_VALID_REQUEST);
  EXPECT_EQ(StoredThreshold(TQ_REJECTION_THRESHOLD), 999);
  EXPECT_TRUE(w_.clients.recorder.calls.empty());

  // The decoder accepts again, so the next refusal can only come from the user id.
  back_.decoder_set_rc = 0;
  w_.clients.session.setUserId("");
  EXPECT_EQ(Ask(TQ_SET, TQ_REJECTION_THRESHOLD, 3).rc, TQ_RC_BAD_USERID);

  // A client that does not hold the user lock: the decoder changes, the
  // enrollment does not.
  w_.clients.session.setUserId("ann");
  w_.Record(me_).no_user_lock = 1;
  EXPECT_EQ(Ask(TQ_SET, TQ_REJECTION_THRESHOLD, 3).rc, 0);
  EXPECT_EQ(StoredThreshold(TQ_REJECTION_THRESHOLD), 999);
}

// A percentage p is stored as -1 - p, so 40 gives -41, 0 would give -1 and 100 would give -101.
// All are negative and can't collide with the positive fixed modes.
TEST_F(EnrollmentSettings, SpeedVersusAccuracyIsStoredAsMinusOneMinusThePercentage) {
  Reply r = Ask(TQ_SET, TQ_SPEEDVSACCURACY, 40);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.item, TQ_SPEEDVSACCURACY);
  EXPECT_EQ(r.value, 40);
  EXPECT_EQ(StoredOptimize(), -41);
  EXPECT_EQ(back_.calls, std::vector<std::string>{"viterbi 51 -41"});
  EXPECT_EQ(w_.clients.recorder.calls, std::vector<std::string>{"engine state 0 9 0"});
  EXPECT_EQ(knob_.Mode(), -41);
  EXPECT_FALSE(knob_.IsDynamic());
  EXPECT_TRUE(fixtures::Traced(w_.log, "Optimization changed to: Variable 40 (out of 100)"));
  EXPECT_FALSE(LockFileLeft());

  Reply q = Ask(TQ_QUERY, TQ_SPEEDVSACCURACY);
  EXPECT_EQ(q.rc, 0);
  EXPECT_EQ(q.value, 40);
  // Both items read the same stored number: the percentage item turns -41 back into 40, the mode
  // item returns it as it is.
  q = Ask(TQ_QUERY, TQ_OPTIMIZE_PERFORMANCE);
  EXPECT_EQ(q.rc, 0);
  EXPECT_EQ(q.value, -41);
}

// Mode 3 is the dynamic one and also the answer while nothing is stored. The first set of 3 still
// counts as a change, since it is the first to be written; the second finds 3 stored and logs
// nothing.
TEST_F(EnrollmentSettings, OptimisationIsLoggedOnlyWhenItChanges) {
  EXPECT_EQ(Ask(TQ_QUERY, TQ_OPTIMIZE_PERFORMANCE).value, 3);  // nothing stored yet
  EXPECT_EQ(Ask(TQ_SET, TQ_OPTIMIZE_PERFORMANCE, 3).rc, 0);
  EXPECT_EQ(Ask(TQ_SET, TQ_OPTIMIZE_PERFORMANCE, 3).rc, 0);
  EXPECT_EQ(Changes(), 1);
  EXPECT_TRUE(knob_.IsDynamic());
  EXPECT_EQ(knob_.Mode(), Knob::kBalanced);  // a dynamic setting keeps the fixed mode
  EXPECT_EQ(StoredOptimize(), 3);

  EXPECT_EQ(Ask(TQ_SET, TQ_OPTIMIZE_PERFORMANCE, 4).rc, 0);
  EXPECT_TRUE(fixtures::Traced(w_.log, "Optimization changed to: Speed"));
  EXPECT_FALSE(knob_.IsDynamic());
  EXPECT_EQ(knob_.Mode(), Knob::kSpeed);
  EXPECT_EQ(Changes(), 2);
  // No grammar decoder hears of a fixed mode.
  EXPECT_TRUE(back_.calls.empty());
}

TEST_F(EnrollmentSettings, BadOptimisationValuesAreRefusedWith111) {
  struct Case {
    int16_t item;
    int32_t value;
  };
  // The values sit just outside the limits: 0 and 5 around the modes, -1 and 101 around the
  // percentages.
  const Case cases[] = {{TQ_OPTIMIZE_PERFORMANCE, 5},
                        {TQ_OPTIMIZE_PERFORMANCE, 0},
                        {TQ_SPEEDVSACCURACY, -1},
                        {TQ_SPEEDVSACCURACY, 101}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Cleared for each case so that exactly one warning can be counted for it.
    w_.log.clear();
    Reply r = Ask(TQ_SET, c.item, c.value);
    EXPECT_EQ(r.rc, TQ_RC_BAD_VALUE);
    EXPECT_EQ(r.item, c.item);
    EXPECT_EQ(Messages(w_.log, KDZAE0003W).size(), 1u);
    EXPECT_EQ(StoredOptimize(), 999);
    EXPECT_EQ(knob_.Mode(), Knob::kBalanced);
    EXPECT_TRUE(w_.clients.recorder.calls.empty());
    EXPECT_TRUE(back_.calls.empty());
  }
  w_.clients.session.setUserId("");
  // The value 2 is a valid mode, so this refusal and its different message come from the user id
  // check.
  EXPECT_EQ(Ask(TQ_SET, TQ_OPTIMIZE_PERFORMANCE, 2).rc, TQ_RC_BAD_USERID);
  EXPECT_EQ(Messages(w_.log, KDZAE0273W).size(), 1u);
}

TEST_F(EnrollmentSettings, CancelTrainingNeedsTheLock) {
  const std::string status = w_.tree.status_file("ann", "e1");
  ASSERT_TRUE(fixtures::WriteStanzaFile(status, {{"Status", "Train Pgm State", "Running"}}));
  EXPECT_EQ(Ask(TQ_SET, TQ_CANCEL_TRAINING, 1).rc, 0);
  // Cancelling rewrites the state in the enrollment's status file, which the test created as
  // "Running".
  EXPECT_NE(fixtures::ReadFile(status).find("Cancelled"), std::string::npos);
  EXPECT_FALSE(LockFileLeft());

  {
    fixtures::HeldLockFile elsewhere(dir_ + "/locksess");  // another engine's session lock
    ASSERT_TRUE(elsewhere.held());
    EXPECT_EQ(Ask(TQ_SET, TQ_CANCEL_TRAINING, 1).rc, TQ_RC_USERID_BUSY);
  }
  // Removes a lock file that may remain, so that the last request meets the user id check and not
  // a busy lock. A missing file does no harm, as the result is ignored.
  std::remove((dir_ + "/locksess").c_str());

  w_.clients.session.setUserId("");
  EXPECT_EQ(Ask(TQ_SET, TQ_CANCEL_TRAINING, 1).rc, TQ_RC_BAD_USERID);
  EXPECT_EQ(Messages(w_.log, KDZAE0273W).size(), 1u);
}

// For an attached client Acquire_Lock succeeds without creating a file, and Release_Lock is still
// called. For a recognition client the file exists exactly between the two calls. Without the user
// lock, or with record index -1, acquiring fails.
TEST_F(EnrollmentSettings, LocksAreSkippedForAttachedClientsAndRefusedWithoutTheUserLock) {
  w_.Record(me_).session_kind = kStateAttached;
  const int record = Find_Client(kApp);
  EXPECT_TRUE(Acquire_Lock(record));
  EXPECT_FALSE(LockFileLeft());
  Release_Lock(record);

  w_.Record(me_).session_kind = kStateRecognition;
  EXPECT_TRUE(Acquire_Lock(record));
  EXPECT_TRUE(LockFileLeft());
  Release_Lock(record);
  EXPECT_FALSE(LockFileLeft());

  w_.Record(me_).no_user_lock = 1;
  EXPECT_FALSE(Acquire_Lock(record));
  EXPECT_FALSE(Acquire_Lock(-1));
}

}  // namespace wsc_set_enrollment_test
