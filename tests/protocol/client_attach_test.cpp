/*
 * Runs the client's attach and close calls against a scripted engine that listens on a loopback
 * port and serves its one client on a thread of its own. The script stores what it received in
 * variables of the test, so these may be read only after the engine is joined. On the client side
 * the tests look at three things that must agree: the index in the caller's record, the entry
 * table behind it, and the select thread, which runs while a connection is open. The failure tests
 * check that all three are back at their idle state.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "client_fake_engine.h"
#include "protocol/field_readers.h"
#include "protocol/return_codes.h"

namespace {

using clienttest::FakeEngine;
using clienttest::Peer;

std::string Text(const _SPCH_MSG* msg, int (*reader)(const _SPCH_MSG*, const char**)) {
  const char* t = nullptr;
  return reader(msg, &t) == 0 && t ? t : "<none>";
}

TEST(ClientAttach, AcceptedAttachStoresHostApplicationAndHandleThenDetaches) {
  FakeEngine engine;
  SpchMsgPtr attach;
  SpchMsgPtr detach;
  engine.Run([&](Peer& peer) {
    attach = peer.Attach();
    detach = peer.Receive();
    peer.Close();
  });
  tq_connection c = clienttest::Record(engine, 0x4242);
  ASSERT_EQ(spch_find_server(&c, kTqServiceDatabase | kTqServiceRecognize, "my-app", "/run/x"),
            kTqClientOk);
  ASSERT_GE(c.index, 0);
  _SPCH_CONN_INFO* e = get_tconn_ptr(c.index);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->client_side, 1);
  EXPECT_STREQ(e->host.get(), "SPCHMCOM");
  EXPECT_STREQ(e->application.get(), kEngineProductText);
  EXPECT_EQ(e->handle, clienttest::kHandle);
  EXPECT_TRUE(spch_select_running());

  // The close is expected to set c.index to -1, so the old value is kept to check that its table
  // entry is gone.
  int index = c.index;
  EXPECT_EQ(spch_close_server(&c), kTqClientOk);
  // attach and detach are written on the script's thread; the join orders those writes before the
  // reads below.
  engine.Join();
  EXPECT_EQ(c.index, -1);
  EXPECT_EQ(get_tconn_ptr(index), nullptr);
  EXPECT_EQ(clienttest::OpenConnections(), 0);
  EXPECT_FALSE(spch_select_running()) << "the thread stops with the last connection";

  ASSERT_TRUE(attach);
  EXPECT_EQ(static_cast<int32_t>(attach->type()), TQ_CLIENT);
  EXPECT_EQ(attach->synch(), kSynchInternal);
  EXPECT_EQ(attach->appid(), 0x4242u);
  EXPECT_EQ(attach->connection_handle(), 0u);
  int services = 0;
  EXPECT_EQ(TqGetServices(attach.get(), &services), 0);
  EXPECT_EQ(services, kTqServiceDatabase | kTqServiceRecognize);
  char prefix[16];
  // The host text starts with the process id as eight hex digits and a dot: process 4660 gives
  // "00001234.". That is nine characters and a NUL, which fits prefix. The rfind from position 0
  // tests for a start, leaving what follows the dot open.
  std::snprintf(prefix, sizeof prefix, "%8.8x.", static_cast<unsigned>(getpid()));
  EXPECT_EQ(Text(attach.get(), TqGetHost).rfind(prefix, 0), 0u) << Text(attach.get(), TqGetHost);
  EXPECT_EQ(Text(attach.get(), TqGetApplication), "my-app");
  EXPECT_EQ(Text(attach.get(), TqGetApiVersion), "10.0");
  EXPECT_EQ(Text(attach.get(), TqGetSpchRun), "/run/x");

  ASSERT_TRUE(detach);
  EXPECT_EQ(static_cast<int32_t>(detach->type()), TQ_CLIENT_DETACH);
  EXPECT_EQ(detach->length(), kMsgHeaderSize);
  EXPECT_EQ(detach->synch(), kSynchInternal);
  EXPECT_EQ(detach->connection_handle(), clienttest::kHandle) << "the handle the engine gave";
}

// Whatever the engine answers other than 'Y' gives -4 and leaves nothing
// open; the engine sees the connection closed.
TEST(ClientAttach, AnythingButAcceptanceGivesMinus4AndCloses) {
  struct Case {
    const char* name;
    std::function<void(Peer&)> answer;
  };
  const Case cases[] = {
      {"refused", [](Peer& p) { p.Router(tq_router_msg::kRefused); }},
      {"another type", [](Peer& p) { p.Reply(TQ_QUERY_REPLY, 0); }},
      {"closed", [](Peer& p) { p.Close(); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FakeEngine engine;
    bool closed = false;
    engine.Run([&](Peer& peer) {
      ASSERT_TRUE(peer.Receive());
      k.answer(peer);
      // A script that closed its own end has fd -1 and counts as closed; the others wait here
      // until the client hangs up, so a client that keeps its socket open after a refusal fails
      // the test.
      closed = peer.fd() < 0 || peer.WaitClosed();
    });
    tq_connection c = clienttest::Record(engine);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(spch_find_server(&c, 0, "app", ""), kTqClientRefused);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
        << "not the 30-second wait";
    engine.Join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(c.index, -1);
    EXPECT_EQ(clienttest::OpenConnections(), 0);
    EXPECT_FALSE(spch_select_running());
    // With c.index at -1 nothing tells which entry the attempt used, so the whole table is
    // searched for one left behind.
    for (int i = 0; i < kSpchMaxConnections; ++i) EXPECT_EQ(get_tconn_ptr(i), nullptr) << i;
  }
}

TEST(ClientAttach, UnreachableOrMalformedAddressGivesMinus15) {
  // Opening and closing a listener yields a port number that was just free, so connecting to it
  // should be refused at once.
  int port = kSpchDynamicPort;
  int listener = spch_socket_create(&port);
  ASSERT_GE(listener, 0);
  spch_socket_close(listener);  // nobody listens there now
  for (std::string address : {std::to_string(port) + "@localhost", std::string("nonsense")}) {
    SCOPED_TRACE(address);
    // The zeroed record starts with index 0, a possible table index, so the -1 expected below has
    // to come from the failed call itself.
    tq_connection c{};
    std::snprintf(c.engine_address, sizeof c.engine_address, "%s", address.c_str());
    EXPECT_EQ(spch_find_server(&c, 0, "app", ""), kTqClientNoAccept);
    EXPECT_EQ(c.index, -1);
    EXPECT_EQ(clienttest::OpenConnections(), 0);
    for (int i = 0; i < kSpchMaxConnections; ++i) EXPECT_EQ(get_tconn_ptr(i), nullptr) << i;
  }
  EXPECT_EQ(spch_find_server(nullptr, 0, "app", ""), kTqClientBadHandle);
}

TEST(ClientAttach, TwoConnectionsShareOneSelectThread) {
  FakeEngine first;
  FakeEngine second;
  for (FakeEngine* e : {&first, &second})
    e->Run([](Peer& peer) {
      peer.Attach();
      peer.FinishOnDetach();
    });
  tq_connection a = clienttest::Record(first, 1);
  tq_connection b = clienttest::Record(second, 2);
  ASSERT_TRUE(clienttest::Attach(&a));
  ASSERT_TRUE(clienttest::Attach(&b));
  EXPECT_NE(a.index, b.index);
  EXPECT_EQ(clienttest::OpenConnections(), 2);
  // The connections close one at a time: the thread has to outlive the first close and end with
  // the second. After that b.index is -1, which makes a repeated close a bad handle.
  EXPECT_EQ(spch_close_server(&a), kTqClientOk);
  EXPECT_TRUE(spch_select_running()) << "b is still open";
  EXPECT_EQ(spch_close_server(&b), kTqClientOk);
  EXPECT_FALSE(spch_select_running());
  EXPECT_EQ(spch_close_server(&b), kTqClientBadHandle) << "closed twice";
}

}  // namespace
