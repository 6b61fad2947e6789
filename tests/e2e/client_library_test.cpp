/*
 * Drives a running engine through the client library, from finding it by run directory to losing
 * it. The fixture starts an engine for each test, and its helper first queries that engine for its
 * address and then attaches with an application id. The tests build on that pair: requests and
 * their replies, refused attaches, a connection cut while a request waits, and the messages that
 * arrive when the engine shuts down.
 */
#include <signal.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "engine_test_base.h"
#include "protocol/conn_table.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "tqapi_client.h"

namespace client_library_test {

constexpr int kSeconds = 30;
constexpr int kServices = kTqServiceRecognize | kTqServiceEnroll | kTqServiceDatabase;

// The real engine, reached the way a client program reaches it: through its
// autostart segment and the client library.
class ClientLibrary : public EngineTest {
 protected:
  void SetUp() override { StartEngine(); }
  void TearDown() override {
    for (tq_connection* c : {&c_, &other_})
      if (c->index >= 0) spch_close_server(c);
  }
  // Finds the engine of the run directory and attaches c with appid.
  int Attach(tq_connection* c, int appid, const std::string& run_directory) {
    c->application_id = appid;
    c->index = -1;
    // The query uses the engine's own directory, whatever run_directory says, so a wrong
    // run_directory gets past this step and is judged only by the attach below.
    if (int rc = spch_query_engine(c, engine_.run_dir().c_str()); rc != kTqClientOk) return rc;
    return spch_find_server(c, kServices, "e2e-client", run_directory.c_str());
  }

  tq_connection c_{};
  tq_connection other_{};
};

TEST_F(ClientLibrary, FindsTheEngineThroughItsSegmentAttachesAsksAndDetaches) {
  ASSERT_EQ(spch_query_engine(&c_, engine_.run_dir().c_str()), kTqClientOk);
  EXPECT_EQ(std::string(c_.engine_address), std::to_string(engine_.port()) + "@localhost");
  ASSERT_EQ(Attach(&c_, 0x600, engine_.run_dir()), kTqClientOk);
  const _SPCH_CONN_INFO* e = get_tconn_ptr(c_.index);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->host.get(), "SPCHMCOM");
  EXPECT_STREQ(e->application.get(), "ZEL Parlanto");
  EXPECT_NE(e->handle, 0u);

  for (int32_t type : {TQ_QUERY_USERS, TQ_QUERY_LANGUAGES}) {
    _SPCH_MSG* reply = nullptr;
    // The reply stays the connection's until its next one, so the loop reads it at once and does
    // not release it.
    ASSERT_EQ(spch_request(&c_, type, nullptr, 0, kSeconds, &reply), kTqClientOk) << type;
    int reply_type = -1;
    int synch = 0;
    EXPECT_EQ(TqGetMsgType(reply, &reply_type), 0);
    EXPECT_EQ(TqGetMsgSynch(reply, &synch), 0);
    EXPECT_EQ(reply_type, type == TQ_QUERY_USERS ? TQ_QUERY_USERS_REPLY : TQ_QUERY_LANGUAGES_REPLY);
    EXPECT_EQ(synch, 1);
  }

  EXPECT_EQ(spch_close_server(&c_), kTqClientOk);
  // The engine let the application id go: it may attach again.
  EXPECT_EQ(Attach(&other_, 0x600, engine_.run_dir()), kTqClientOk);
}

TEST_F(ClientLibrary, RunDirectoryDifferingFromTheSegmentsGivesMinus3) {
  // A marker value: a query that fails must leave the address as it was.
  std::strcpy(c_.engine_address, "unset");
  EXPECT_EQ(spch_query_engine(&c_, (engine_.base() + "/nowhere").c_str()), kTqClientNoEngine);
  EXPECT_STREQ(c_.engine_address, "unset");
  // The same directory spelt differently is the same run directory.
  EXPECT_EQ(spch_query_engine(&c_, (engine_.run_dir() + "/.").c_str()), kTqClientOk);
  EXPECT_EQ(c_.engine_address, std::to_string(engine_.port()) + "@localhost");
  // Only the attach sees this spelling, so it checks the second comparison of directories, not the
  // query's.
  EXPECT_EQ(Attach(&c_, 0x612, engine_.run_dir() + "/../run"), kTqClientOk);
}

TEST_F(ClientLibrary, RefusedAttachGivesMinus4AndLeavesNothingOpen) {
  EXPECT_EQ(Attach(&c_, 0x610, "/elsewhere"), kTqClientRefused);
  EXPECT_EQ(c_.index, -1);
  EXPECT_EQ(engine_.CountIdentified("KDZAE0306W"), 1);

  // An empty run directory is accepted, unlike one that names another place.
  ASSERT_EQ(Attach(&c_, 0x611, ""), kTqClientOk);
  EXPECT_EQ(Attach(&other_, 0x611, ""), kTqClientRefused) << "the id is taken";
  EXPECT_EQ(other_.index, -1);
  _SPCH_MSG* reply = nullptr;
  EXPECT_EQ(spch_request(&c_, TQ_QUERY_TASKS, nullptr, 0, kSeconds, &reply), kTqClientOk)
      << "the first is still served";
}

TEST_F(ClientLibrary, ADroppedConnectionWakesTheWaitingRequestWithMinus2) {
  ASSERT_EQ(Attach(&c_, 0x620, ""), kTqClientOk);
  // TQ_SET_DEFAULT has no handler: the engine logs it and never answers.
  auto waiting = std::async(std::launch::async, [this] {
    // A non-null start value shows that a failed request sets reply to null; if it did not, the
    // lambda would return 1 and the check for kTqClientNoReply would fail.
    _SPCH_MSG* reply = reinterpret_cast<_SPCH_MSG*>(1);
    int rc = spch_request(&c_, TQ_SET_DEFAULT, nullptr, 0, kSeconds, &reply);
    return reply == nullptr ? rc : 1;
  });
  // The log line proves that the request has reached the engine, so the kill hits a client already
  // waiting for its answer.
  ASSERT_TRUE(engine_.WaitForLog("No handler defined for message 51")) << engine_.LogText();
  auto start = std::chrono::steady_clock::now();
  // SIGKILL cannot be caught, so the engine gets no chance to send a notice as it does on SIGTERM.
  ASSERT_TRUE(engine_.Signal(SIGKILL));
  // Half of the request's own limit, 15 of 30 seconds: a return within it comes from the lost
  // connection and not from the timeout.
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(kSeconds / 2)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), kTqClientNoReply);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(kSeconds / 2));
}

TEST_F(ClientLibrary, EngineShutdownArrivesAsAsynchronousMessagesInOrder) {
  ASSERT_EQ(Attach(&c_, 0x630, ""), kTqClientOk);
  ASSERT_TRUE(engine_.Signal(SIGTERM));
  const int expected_rcs[] = {67, TQ_RC_ENOCONN};  // the engine's notice, then the lost socket
  for (int rc : expected_rcs) {
    _SPCH_MSG* m = nullptr;
    ASSERT_EQ(spch_receive_async(&c_, kReplyMs, &m), kTqClientOk) << rc;
    int type = -1;
    int severity = 0;
    TqGetMsgType(m, &type);
    TqGetSeverity(m, &severity);
    EXPECT_EQ(type, TQ_REPORT_ENGINE_ERROR);
    EXPECT_EQ(TqReturnRc(m), rc);
    EXPECT_EQ(severity, 3);
    // Unlike a request's reply, a message taken from the asynchronous queue is released by its
    // receiver.
    TqDecrementRefCount(m);
  }
  _SPCH_MSG* none = nullptr;
  // With a wait of 0 this only looks at the queue, showing that nothing follows the two messages.
  EXPECT_EQ(spch_receive_async(&c_, 0, &none), kTqClientNoReply);
  int status = -1;
  EXPECT_TRUE(engine_.WaitExit(kReplyMs, &status));
  EXPECT_EQ(status, 255);
}

}  // namespace client_library_test
