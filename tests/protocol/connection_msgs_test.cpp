/*
 * Checks the replies that the engine side builds for attach and parameter requests by reading them
 * from the other end of a socket. The fixture stores one end of a socket pair in a connection
 * entry; a builder called with that entry's index writes the message, and Sent() reads it back so
 * that header fields, offsets and texts can be compared. The last test uses a TCP connection
 * between table entries instead, and carries an attach request one way and its answer the other.
 */
#include "protocol/connection_msgs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "protocol/msg_copy.h"
#include "protocol/msg_types.h"
#include "protocol/param_items.h"
#include "protocol/reply_frame.h"
#include "protocol/resolve.h"
#include "protocol/return_codes.h"
#include "protocol/spch_mutex.h"
#include "protocol_test_util.h"

namespace {

using prototest::Conn;
using prototest::SocketPair;

class ConnMsgs : public ::testing::Test {
 protected:
  void SetUp() override { conn_.entry()->accepted_socket = pair_.a(); }
  // Takes one message per call, so each builder call needs its own Sent(); a skipped one would
  // hand the older reply to the next check.
  SpchMsgPtr Sent() { return prototest::ReadOne(pair_.b()); }
  int index() const { return conn_.index(); }

  SocketPair pair_;
  // Declared after pair_ and therefore destroyed first, so the entry is gone before the pair that
  // supplies its descriptor.
  Conn conn_;
};

TEST_F(ConnMsgs, RouterAcceptanceBytesAreExact) {
  conn_.entry()->application_id = 0x2A;
  ASSERT_EQ(spch_client_reply(index(), tq_router_msg::kAccepted, kEngineProductText, 0x1234), 0);
  SpchMsgPtr msg = Sent();
  ASSERT_TRUE(msg);
  std::vector<uint8_t> expected(116, 0);
  // 138 is the whole message length: 116 for the header, 9 for the host text and 13 for the
  // product text, terminators included. The four zero bytes after it are the type, which is 0 for
  // TQ_ROUTER.
  const uint8_t head[] = {'Y', 'Q', '8', '0', 138, 0, 0, 0, 0, 0, 0, 0};
  std::copy(std::begin(head), std::end(head), expected.begin());
  expected[20] = 0x2A;  // appid
  expected[34] = 1;     // synch
  expected[40] = 'Y';   // code
  expected[44] = 116;   // host
  // The second text starts where the first one ends: 116 + 9 = 125.
  expected[48] = 125;   // product
  // Numbers are stored low byte first, so 0x1234 appears as 0x34, 0x12.
  expected[52] = 0x34;  // handle
  expected[53] = 0x12;
  const std::string data = std::string("SPCHMCOM") + '\0' + "ZEL Parlanto" + '\0';
  expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_EQ(prototest::Wire(*msg), expected);
  EXPECT_EQ(conn_.entry()->last_type, TQ_ROUTER);
}

TEST_F(ConnMsgs, RouterRefusalKeepsBothTexts) {
  ASSERT_EQ(spch_client_reply(index(), tq_router_msg::kRefused, kEngineProductText, 0), 0);
  SpchMsgPtr msg = Sent();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->U8(tq_router_msg::kCode), 'N');
  EXPECT_EQ(msg->U32(tq_router_msg::kHandle), 0u);
  const char *host = nullptr, *app = nullptr;
  ASSERT_TRUE(spch_resolve_string(msg.get(), tq_router_msg::kHost, &host));
  ASSERT_TRUE(spch_resolve_string(msg.get(), tq_router_msg::kApp, &app));
  EXPECT_STREQ(host, "SPCHMCOM");
  EXPECT_STREQ(app, "ZEL Parlanto");
  // The refusal is told by code 'N' and handle 0 alone; the return code in the header stays 0.
  EXPECT_EQ(msg->rc(), 0);
  EXPECT_EQ(msg->U8(msg_hdr::kLanguage), 0);
}

TEST_F(ConnMsgs, RouterTextsFollowTheConnectionCodePage) {
  conn_.entry()->codepage = 850;
  ASSERT_EQ(spch_client_reply(index(), 'Y', "\x80", 1), 0);
  SpchMsgPtr msg = Sent();
  ASSERT_TRUE(msg);
  // kApp holds an offset from the start of the message, so the inner read finds the text and the
  // outer one its first byte. Byte 0x80 of code page 850 arrives as 0xC7, the same letter in 1252.
  EXPECT_EQ(msg->U8(msg->U32(tq_router_msg::kApp)), 0xC7);
}

TEST_F(ConnMsgs, SetAndQueryRepliesCarryItemAndValue) {
  struct Case {
    // Both builders take the same arguments and differ only in the message type, so one set of
    // checks runs over a table of function pointers.
    int (*build)(int, int16_t, int16_t, int32_t, int16_t);
    uint32_t type;
  } cases[] = {{spch_set_reply, 53}, {spch_query_reply, 54}};
  for (const auto& c : cases) {
    ASSERT_EQ(c.build(index(), TQ_RC_NOT_VALID_REQUEST, TQ_ENGINE_LOG_TYPE, -2, 11), 0);
    SpchMsgPtr msg = Sent();
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->type(), c.type);
    EXPECT_EQ(msg->length(), 116u);
    EXPECT_EQ(msg->rc(), 1);
    EXPECT_EQ(msg->synch(), 11);
    EXPECT_EQ(msg->I16(tq_item_msg::kItem), 52);
    // The value is negative to show that its sign survives the trip.
    EXPECT_EQ(msg->I32(tq_item_msg::kValue), -2);
  }
}

TEST_F(ConnMsgs, BinaryRepliesCopyTheValueUnalignedAtTheDataStart) {
  struct Case {
    int (*build)(int, int16_t, int16_t, int16_t, const void*, int16_t);
    uint32_t type;
  } cases[] = {{spch_set_binary_reply, 179}, {spch_query_binary_reply, 181}};
  for (const auto& c : cases) {
    // Five bytes give a length of 116 + 5 = 121, with no padding to an even size. The value field
    // holds the offset 116, not the bytes themselves.
    ASSERT_EQ(c.build(index(), 0, TQ_MNR_VALUE, 5, "\x80\x01\x02\x03\x04", 3), 0);
    SpchMsgPtr msg = Sent();
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->type(), c.type);
    EXPECT_EQ(msg->length(), 121u);
    EXPECT_EQ(msg->I16(tq_binary_msg::kItem), 2);
    EXPECT_EQ(msg->I16(tq_binary_msg::kLength), 5);
    EXPECT_EQ(msg->U32(tq_binary_msg::kValue), 116u);
    EXPECT_EQ(msg->U8(116), 0x80);

    // With no data the offset is still 116, which now equals the message length and points just
    // past its end.
    ASSERT_EQ(c.build(index(), 0, TQ_AUDIO_SOURCE, 0, nullptr, 3), 0);
    msg = Sent();
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->length(), 116u);
    EXPECT_EQ(msg->U32(tq_binary_msg::kValue), 116u);

    // A negative length is treated as 0: nothing is copied although the pointer is good, and the
    // stored length is 0 rather than -4.
    ASSERT_EQ(c.build(index(), 0, TQ_AUDIO_SOURCE, -4, "abcd", 3), 0);
    msg = Sent();
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->length(), 116u);
    EXPECT_EQ(msg->I16(tq_binary_msg::kLength), 0);
  }
}

TEST_F(ConnMsgs, DefaultRepliesAndTheValueAsAName) {
  conn_.entry()->codepage = 850;
  ASSERT_EQ(spch_query_default_reply(index(), 0, 1, "\x80user", 4), 0);
  SpchMsgPtr msg = Sent();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->type(), 104u);
  // The data is five characters and a terminator, 6 bytes.
  EXPECT_EQ(msg->length(), 116u + 6u);
  EXPECT_EQ(msg->I32(tq_default_msg::kItem), 1);
  // The item value keeps byte 0x80 although the entry uses code page 850, unlike the router texts,
  // which are converted.
  EXPECT_EQ(prototest::TextAt(*msg, msg->U32(tq_default_msg::kItemValue)), "\x80user");

  ASSERT_EQ(spch_set_default_reply(index(), 0, 4), 0);
  msg = Sent();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->type(), 103u);
  EXPECT_EQ(msg->length(), 116u);
  EXPECT_EQ(spch_set_default_reply(-1, 0, 4), TQ_RC_EBADHANDLES);
}

TEST(ConnectionMsgs, RecvApiMsgHandsTheMessageOver) {
  Conn conn;
  SpchMsgPtr received = make_spch_msg_with_data_area(0);
  _SPCH_MSG* out = nullptr;
  EXPECT_EQ(spch_recv_api_msg(conn.index(), &out, received.get()), 0);
  // The caller gets the same pointer and not a copy, so out is usable only as long as received
  // owns the message.
  EXPECT_EQ(out, received.get());
  out = nullptr;
  EXPECT_EQ(spch_recv_api_msg(kSpchMaxConnections, &out, received.get()), TQ_RC_EBADHANDLES);
  // A refused index leaves the output pointer as it was.
  EXPECT_EQ(out, nullptr);
}

TEST(ConnectionMsgs, ParameterItemNames) {
  EXPECT_STREQ(spch_param_item_name(TQ_SAVE_AUDIO), "TQ_SAVE_AUDIO");
  EXPECT_STREQ(spch_param_item_name(52), "TQ_ENGINE_LOG_TYPE");
  EXPECT_STREQ(spch_param_item_name(30), "TQ_ENABLE_EXCLUSIVE_VOCABS");
  // Numbers in the gaps between named items are treated like those outside the range. The result
  // is an empty string and not null, which EXPECT_STREQ would tell apart.
  for (int unnamed : {0, 19, 20, 29, 34, 53, 100, -1})
    EXPECT_STREQ(spch_param_item_name(unnamed), "");
  EXPECT_STREQ(spch_binary_item_name(TQ_LOGGING_ID), "TQ_LOGGING_ID");
  EXPECT_STREQ(spch_binary_item_name(2), "TQ_MNR_VALUE");
  for (int unnamed : {0, 11, -3}) EXPECT_STREQ(spch_binary_item_name(unnamed), "");
}

// A client attaches over TCP: its TQ_CLIENT reaches the engine's entry, the
// engine answers TQ_ROUTER with a handle that names the new connection.
TEST(ConnectionMsgs, AttachRoundTripBetweenTableEntries) {
  // The port is passed by address because the listener reports the number it was given; the client
  // needs that number to connect.
  int port = kSpchDynamicPort;
  int listener = spch_socket_create(&port);
  ASSERT_GE(listener, 0);
  Conn engine_listen("listen");
  // A listening entry keeps its listening socket in the field that other entries use for their
  // accepted connection.
  engine_listen.entry()->accepted_socket = listener;

  Conn client("client");
  client.entry()->client_side = 1;
  client.entry()->application_id = 0x77;
  // The path has the form port@host, for example 5000@localhost.
  std::string path = std::to_string(port) + "@localhost";
  client.entry()->connecting_socket = spch_socket_connect(path.c_str());
  ASSERT_GE(client.entry()->connecting_socket, 0);

  // The connection must be pending before it is accepted, so the test fails here rather than
  // waiting in the accept.
  ASSERT_TRUE(prototest::Readable(listener));
  int accepted = spch_socket_accept(listener);
  ASSERT_GE(accepted, 0);
  int engine_client = spch_create_client(engine_listen.index());
  ASSERT_GE(engine_client, 0);
  get_tconn_ptr(engine_client)->accepted_socket = accepted;

  // The client's request, built as the client half will build it.
  const char* host = "clienthost";
  const char* app = "dictation";
  // The sizer must be given the same texts as the copies below, because the data area is allocated
  // from this sum. The first three need 11 + 10 + 5 bytes with their terminators.
  std::size_t size = DataSizer().Text(host).Text(app).Text("10.0").Text(nullptr).size();
  SpchMsgPtr request = make_spch_msg_with_data_area(size);
  // Running position in the data area; spch_copy_name moves it on, so each text lands behind the
  // one before.
  uint32_t fill = 0;
  // The length in the header covers header and data together, which is how much the receiver must
  // read.
  build_spch_msg_hdr(request.get(), client.entry(), TQ_CLIENT,
                     static_cast<uint32_t>(kMsgHeaderSize + size), kSynchInternal);
  request->SetI32(tq_client_msg::kServices, 0x201);
  request->SetU32(tq_client_msg::kHost, spch_copy_name(request.get(), host, &fill));
  request->SetU32(tq_client_msg::kApp, spch_copy_name(request.get(), app, &fill));
  request->SetU32(tq_client_msg::kApi, spch_copy_name(request.get(), "10.0", &fill));
  request->SetU32(tq_client_msg::kSpchRun, spch_copy_name(request.get(), nullptr, &fill));
  ASSERT_EQ(spch_put_msg(client.entry(), &request, kPutClientLocked), 0);

  SpchMsgPtr got = prototest::ReadOne(accepted);
  ASSERT_TRUE(got);
  _SPCH_MSG* dispatched = nullptr;
  ASSERT_EQ(spch_recv_api_msg(engine_client, &dispatched, got.get()), 0);
  EXPECT_EQ(dispatched->type(), static_cast<uint32_t>(TQ_CLIENT));
  EXPECT_EQ(dispatched->appid(), 0x77u);
  EXPECT_EQ(dispatched->I32(tq_client_msg::kServices), 0x201);
  const char *h = nullptr, *a = nullptr, *api = nullptr, *run = nullptr;
  ASSERT_TRUE(spch_resolve_string(dispatched, tq_client_msg::kHost, &h));
  ASSERT_TRUE(spch_resolve_string(dispatched, tq_client_msg::kApp, &a));
  ASSERT_TRUE(spch_resolve_string(dispatched, tq_client_msg::kApi, &api));
  ASSERT_TRUE(spch_resolve_string(dispatched, tq_client_msg::kSpchRun, &run));
  EXPECT_STREQ(h, "clienthost");
  EXPECT_STREQ(a, "dictation");
  EXPECT_STREQ(api, "10.0");
  // The null text given by the client reads back as an empty string, so the receiver needs no null
  // check for it.
  EXPECT_STREQ(run, "");

  uint32_t handle = spch_connection_handle(engine_client);
  ASSERT_EQ(spch_client_reply(engine_client, 'Y', kEngineProductText, handle), 0);
  SpchMsgPtr answer = prototest::ReadOne(client.entry()->connecting_socket);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->type(), static_cast<uint32_t>(TQ_ROUTER));
  EXPECT_EQ(answer->synch(), 1);
  // The handle sent to the client leads back to the entry made for it, which ties the two ends
  // together.
  EXPECT_EQ(spch_handle_index(answer->U32(tq_router_msg::kHandle)), engine_client);
  // The synchronous request kept the sync mutex until its reply was taken.
  EXPECT_EQ(spch_mutex_clear(&client.entry()->sync_mutex), 0);

  // The entry is removed before its accepted socket is closed, so it never refers to a closed
  // descriptor.
  spch_remove_client(engine_client);
  spch_socket_close(accepted);
  spch_socket_close(client.entry()->connecting_socket);
  spch_socket_close(listener);
}

}  // namespace
