/*
 * Tests synchronous requests: a caller sends a message and sleeps until its reply arrives, the
 * connection drops or the time runs out. The scripted engine decides which of these happens, and
 * the tests compare the result code, the reply and what the connection still holds. A reply
 * belongs to its connection, not to the caller, and lives until later replies push it out or the
 * connection closes. The tests at the end cover that limit on kept replies and the semaphore calls
 * by themselves.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "client_fake_engine.h"
#include "fixtures/scoped_env.h"
#include "protocol/field_readers.h"
#include "protocol/param_items.h"
#include "protocol/return_codes.h"

namespace client_sync_test {

using clienttest::FakeEngine;
using clienttest::Peer;

constexpr int kSeconds = 30;

// Attaches c_ to engine_; every connection is closed afterwards.
class ClientSync : public clienttest::AttachedClient {
 protected:
  // The base class closes c_ and joins the engine first; counting before that would still find the
  // open connection.
  void TearDown() override {
    AttachedClient::TearDown();
    EXPECT_EQ(clienttest::OpenConnections(), 0);
  }
  int Request(int32_t type, _SPCH_MSG** reply, int seconds = kSeconds) {
    return spch_request(&c_, type, nullptr, 0, seconds, reply);
  }
};

TEST_F(ClientSync, RequestCarriesItsFieldsAndGetsItsReply) {
  SpchMsgPtr request;
  // request is stored before the reply is sent, so it is complete once spch_request has returned
  // successfully, although the script's thread is still running.
  Start([&](Peer& peer) {
    request = peer.Receive();
    peer.Reply(TQ_QUERY_REPLY, TQ_RC_NOT_YET);
  });
  const tq_request_field fields[] = {
      {40, kTqFieldI16, TQ_SAVE_AUDIO, nullptr},
      {44, kTqFieldI32, -7, nullptr},
      {48, kTqFieldText, 0, "first"},
      {52, kTqFieldText, 0, nullptr},
  };
  _SPCH_MSG* reply = nullptr;
  ASSERT_EQ(spch_request(&c_, TQ_QUERY, fields, 4, kSeconds, &reply), kTqClientOk);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(static_cast<int32_t>(reply->type()), TQ_QUERY_REPLY);
  // The engine's return code does not become the result of spch_request: the call succeeds because
  // a reply came, and the caller has to read the code from the reply.
  EXPECT_EQ(TqReturnRc(reply), TQ_RC_NOT_YET);
  EXPECT_EQ(reply, get_tconn_ptr(c_.index)->received_msg.get()) << "the connection keeps it";

  ASSERT_TRUE(request);
  EXPECT_EQ(static_cast<int32_t>(request->type()), TQ_QUERY);
  EXPECT_EQ(request->synch(), kSynchInternal);
  EXPECT_EQ(request->appid(), 0x77u);
  EXPECT_EQ(request->connection_handle(), clienttest::kHandle);
  EXPECT_EQ(request->I16(40), TQ_SAVE_AUDIO);
  EXPECT_EQ(request->I32(44), -7);
  EXPECT_EQ(layouttest::TextOf(*request, 48), "first");
  EXPECT_EQ(layouttest::TextOf(*request, 52), "");
  // The texts follow the header with their NULs: "first" takes 6 bytes and the null text, sent as
  // an empty one, takes 1, which makes 7. The two numbers lie inside the header size and add
  // nothing.
  EXPECT_EQ(request->length(), kMsgHeaderSize + 7);
}

TEST_F(ClientSync, BadRequestsAreRefusedBeforeAnythingIsSent) {
  Start([](Peer&) {});
  // Offset 39 is one below the 40 that the accepted request above uses, and a 32-bit value at 114
  // would fill bytes 114 to 117. The third field has a good offset and an invalid kind.
  const tq_request_field low{39, kTqFieldI16, 0, nullptr};
  const tq_request_field past{114, kTqFieldI32, 0, nullptr};
  const tq_request_field odd{40, static_cast<TqFieldKind>(0), 0, nullptr};
  struct Case {
    int32_t type;
    // The first two types lie just outside the valid range at either end. Attach and detach are
    // real types, but they are sent by spch_find_server and spch_close_server and are refused as
    // plain requests.
    const tq_request_field* field;
  } cases[] = {{-1, nullptr},        {kTqNumMessageTypes, nullptr},
               {TQ_CLIENT, nullptr}, {TQ_CLIENT_DETACH, nullptr},
               {TQ_QUERY, &low},     {TQ_QUERY, &past},
               {TQ_QUERY, &odd}};
  for (const Case& k : cases) {
    // A pointer that is not null and is never followed; finding null afterwards proves that the
    // refused call reset it.
    _SPCH_MSG* reply = reinterpret_cast<_SPCH_MSG*>(1);
    EXPECT_EQ(spch_request(&c_, k.type, k.field, k.field ? 1 : 0, kSeconds, &reply),
              kTqClientBadArgument)
        << k.type;
    EXPECT_EQ(reply, nullptr);
  }
  tq_connection closed{};
  closed.index = -1;
  _SPCH_MSG* reply = nullptr;
  EXPECT_EQ(spch_request(&closed, TQ_QUERY, nullptr, 0, kSeconds, &reply), kTqClientBadHandle);
}

TEST_F(ClientSync, DroppedConnectionWakesTheWaitingRequestWithMinus2) {
  Start([](Peer& peer) {
    // Reading the request first makes sure that it was sent, so the drop meets a caller waiting
    // for a reply and not one still writing.
    peer.Receive();
    peer.Close();
  });
  _SPCH_MSG* reply = reinterpret_cast<_SPCH_MSG*>(1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Request(TQ_QUERY_USERS, &reply), kTqClientNoReply);
  // Half the time limit, 15 seconds, separates being woken by the drop from timing out, since both
  // give the same code.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(kSeconds / 2));
  EXPECT_EQ(reply, nullptr);
  // The waiter was told; no engine-error message is queued for it.
  _SPCH_MSG* note = nullptr;
  EXPECT_EQ(spch_receive_async(&c_, 0, &note), kTqClientNoReply);
  // Later requests fail at the write.
  EXPECT_EQ(Request(TQ_QUERY_USERS, &reply), kTqClientNoEngine);
}

TEST_F(ClientSync, ALateReplyIsNotTakenForTheNextRequest) {
  // The first request gets no answer within its one second. Only after the second request has
  // arrived are both replies sent, the late one first, so the client has to pass over the reply
  // with rc 1 and return the one with rc 2.
  Start([](Peer& peer) {
    peer.Receive();  // not answered in time
    peer.Receive();
    peer.Reply(TQ_QUERY_USERS_REPLY, 1);
    peer.Reply(TQ_QUERY_LANGUAGES_REPLY, 2);
  });
  _SPCH_MSG* reply = nullptr;
  EXPECT_EQ(Request(TQ_QUERY_USERS, &reply, 1), kTqClientNoReply);
  ASSERT_EQ(Request(TQ_QUERY_LANGUAGES, &reply), kTqClientOk);
  EXPECT_EQ(static_cast<int32_t>(reply->type()), TQ_QUERY_LANGUAGES_REPLY);
  EXPECT_EQ(TqReturnRc(reply), 2);
}

// A second thread's request waits for the first one's answer instead of
// taking it. Two saved replies keep both alive for the checks.
TEST(ClientSyncThreads, TwoThreadsOnOneConnectionEachGetTheirOwnReply) {
  fixtures::ScopedEnv env;
  env.Set(kSavedMessagesVariable, "2");
  FakeEngine engine;
  engine.Run([](Peer& peer) {
    peer.Attach();
    for (int i = 0; i < 2; ++i) {
      SpchMsgPtr request = peer.Receive();
      // Leaving the script destroys peer, which closes the connection, so a client still waiting
      // fails at once and does not sit out its time limit.
      if (!request) return;
      // For the two request types used here the reply's type is the request's plus 50; another
      // type would need checking before it is added.
      peer.Reply(static_cast<int32_t>(request->type()) + 50, 0);
    }
    peer.FinishOnDetach();
  });
  tq_connection c = clienttest::Record(engine);
  ASSERT_TRUE(clienttest::Attach(&c));
  auto ask = [&c](int32_t type) {
    _SPCH_MSG* reply = nullptr;
    int rc = spch_request(&c, type, nullptr, 0, kSeconds, &reply);
    // A failure returns the error code in place of the type, so it shows up in the comparisons
    // below.
    return rc == kTqClientOk ? static_cast<int32_t>(reply->type()) : rc;
  };
  int32_t languages = 0;
  std::thread other([&] { languages = ask(TQ_QUERY_LANGUAGES); });
  int32_t users = ask(TQ_QUERY_USERS);
  other.join();
  EXPECT_EQ(users, TQ_QUERY_USERS_REPLY);
  EXPECT_EQ(languages, TQ_QUERY_LANGUAGES_REPLY);
  EXPECT_EQ(spch_close_server(&c), kTqClientOk);
  engine.Join();
}

// TQ_NUM_SAVED_MESSAGES counts the replies a connection keeps, the newest
// included: with 2, the third reply releases the first.
TEST(ClientSavedReplies, TheLimitCountsTheNewestReply) {
  // saved_rcs leaves out the newest reply, which received_msg holds, and lists the others from
  // newest to oldest. With "3" the reply with rc 3 is the current one and 2 and 1 are saved; with
  // "1" nothing is left to save. Text that is not a number acts like an unset variable.
  struct Case {
    const char* limit;               // null: unset
    std::vector<int16_t> saved_rcs;  // after three replies with rc 1, 2, 3
  } cases[] = {{nullptr, {}}, {"0", {}}, {"1", {}}, {"2", {2}}, {"3", {2, 1}}, {"junk", {}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.limit ? k.limit : "unset");
    fixtures::ScopedEnv env;
    if (k.limit)
      env.Set(kSavedMessagesVariable, k.limit);
    else
      env.Unset(kSavedMessagesVariable);
    FakeEngine engine;
    engine.Run([](Peer& peer) {
      peer.Attach();
      for (int16_t rc = 1; rc <= 3; ++rc) {
        peer.Receive();
        peer.Reply(TQ_QUERY_TASKS_REPLY, rc);
      }
      peer.FinishOnDetach();
    });
    tq_connection c = clienttest::Record(engine);
    ASSERT_TRUE(clienttest::Attach(&c));
    // The earlier pointers may be dangling by the end: with a limit of 2 the first reply is gone
    // once the third arrives. Only the last one may be followed.
    std::vector<_SPCH_MSG*> replies;
    for (int i = 0; i < 3; ++i) {
      _SPCH_MSG* reply = nullptr;
      ASSERT_EQ(spch_request(&c, TQ_QUERY_TASKS, nullptr, 0, kSeconds, &reply), kTqClientOk);
      replies.push_back(reply);
    }
    _SPCH_CONN_INFO* e = get_tconn_ptr(c.index);
    EXPECT_EQ(e->received_msg.get(), replies[2]);
    EXPECT_EQ(TqReturnRc(replies[2]), 3);
    std::vector<int16_t> saved;
    for (const SpchMsgPtr& m : e->saved_replies) saved.push_back(m->rc());
    EXPECT_EQ(saved, k.saved_rcs);
    EXPECT_EQ(spch_close_server(&c), kTqClientOk);
    engine.Join();
  }
}

TEST(ClientSemaphore, SignalWaitAndTimeOut) {
  EXPECT_EQ(spch_sync_sem_create(nullptr), TQ_RC_CREATE_EVENT_SEM_FAILED);
  // Makes a table entry without any engine, so the semaphore can be tested alone.
  // spch_remove_client has to give the entry back at the end.
  int index = spch_init_connect("sem");
  ASSERT_GE(index, 0);
  _SPCH_CONN_INFO* e = get_tconn_ptr(index);
  EXPECT_EQ(spch_sync_sem_create(e), 0);
  EXPECT_EQ(spch_sync_sem_wait(e, 0), TQ_RC_ENOMSG);
  // Despite its name this call gives the signal that a wait takes, as the next two waits show.
  EXPECT_EQ(spch_sync_sem_clear(e), 0);
  EXPECT_EQ(spch_sync_sem_wait(e, 0), 0) << "a signal before the wait is kept";
  EXPECT_EQ(spch_sync_sem_wait(e, 0), TQ_RC_ENOMSG) << "and taken once";
  // The signal may come before or after the wait begins; both orders pass because an early signal
  // is kept.
  std::thread signaller([e] { spch_sync_sem_clear(e); });
  EXPECT_EQ(spch_sync_sem_wait(e, -1), 0);
  signaller.join();
  EXPECT_EQ(spch_sync_sem_uncreate(e), 0);
  spch_remove_client(index);
}

}  // namespace client_sync_test
