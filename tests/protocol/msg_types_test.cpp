/*
 * Checks the tables that turn message types and return codes into names and descriptions, and the
 * readers that pull a type or a code out of a message. OfType supplies a message with no data
 * area, so a test controls the header's type and rc directly. Two readings of a return code are
 * kept apart: TqGetRc may look in a field that depends on the type, while TqReturnRc and
 * TqGetRcName use the header's rc.
 */
#include "protocol/msg_types.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/message.h"
#include "protocol/return_codes.h"

namespace {

// Fields other than length, type and rc stay zero from the allocation.
SpchMsgPtr OfType(int32_t type, int16_t rc = 0) {
  SpchMsgPtr msg = make_spch_msg_with_data_area(0);
  msg->SetU32(msg_hdr::kLength, kMsgHeaderSize);
  msg->SetU32(msg_hdr::kType, static_cast<uint32_t>(type));
  msg->SetI16(msg_hdr::kRc, rc);
  return msg;
}

TEST(MessageTypes, NamesByNumber) {
  struct Case {
    int type;
    const char* name;
  } cases[] = {
      {0, "TQ_ROUTER"},
      {2, "TQ_CLIENT"},
      {59, "TQ_INIT_RECOGNIZER_REPLY"},
      {63, "TQ_REQUEST_MIC_ON_REPLY"},
      {126, "TQ_CLIENT_DETACH"},
      {147, "TQ_BIND_VOCAB_REPLY"},
      {175, "TQ_RECOGNIZED_PHRASE"},
      {212, "TQ_RECOGNIZED_EVENT"},
      {220, "TQ_START_ITERATION_MSG"},
  };
  for (const auto& c : cases) {
    ASSERT_NE(spch_message_name(c.type), nullptr) << c.type;
    EXPECT_STREQ(spch_message_name(c.type), c.name);
    EXPECT_STREQ(message_names[c.type], c.name);
  }
  EXPECT_EQ(spch_message_name(-1), nullptr);
  // Types run from 0 to 220, so -1 and 221 are the nearest values outside the table.
  EXPECT_EQ(spch_message_name(221), nullptr);
}

TEST(MessageTypes, ExactlyTheNineGapsAreUnnamed) {
  const int unnamed[] = {111, 124, 125, 159, 160, 165, 166, 182, 183};
  int named = 0;
  for (int t = 0; t < kTqNumMessageTypes; ++t)
    if (message_names[t] != nullptr) ++named;
  // 221 types less the nine gaps leave 212; the count would also reveal a gap missing from the
  // list above.
  EXPECT_EQ(named, 212);
  for (int t : unnamed) EXPECT_EQ(message_names[t], nullptr) << t;
}

// Eight reply types collapse into two numbers, 124 and 125. Both are gaps in the name table, so a
// folded value cannot be mistaken for a named type, and folding it again changes nothing.
TEST(MessageTypes, InitialisationAndTerminationRepliesFold) {
  for (int t : {59, 94, 96, 167}) EXPECT_EQ(tq_fold_msg_type(t), 124) << t;
  for (int t : {93, 95, 97, 168}) EXPECT_EQ(tq_fold_msg_type(t), 125) << t;
  for (int t : {0, 9, 42, 44, 58, 60, 92, 98, 124, 125, 161, 166, 169, 220})
    EXPECT_EQ(tq_fold_msg_type(t), t) << t;

  int type = -1;
  // The temporary message lives until the end of the full expression, so the raw pointer stays
  // valid for the call.
  EXPECT_EQ(TqGetMsgType(OfType(TQ_INIT_ENROLLMENT_REPLY).get(), &type), 0);
  EXPECT_EQ(type, 124);
  EXPECT_EQ(TqGetMsgType(OfType(TQ_INIT_ENROLLMENT).get(), &type), 0);
  // The request keeps its own number, 42, while its reply above was folded to 124.
  EXPECT_EQ(type, 42);
  type = -1;
  EXPECT_EQ(TqGetMsgType(nullptr, &type), TQ_RC_REPLY_NULL);
  EXPECT_EQ(tq_errno, TQ_RC_REPLY_NULL);
  // On a null message the output keeps its earlier value.
  EXPECT_EQ(type, -1);
}

// A code without a name comes back as its decimal text, so 9 gives "9" and -28 gives "-28".
TEST(ReturnCodes, NamesOfCodes) {
  struct Case {
    int code;
    const char* name;
  } cases[] = {
      {0, "TQ_RC_OK"},
      {9, "9"},
      {-28, "-28"},
      {1000, "TQ_RC_NOT_YET"},
      {67, "67"},
      {-1, "TQ_RC_EAPIVERSION"},
      {-27, "TQ_RC_ATTACH_MUTEX_SEM_FAILED"},
      {-11, "TQ_RC_EBADHANDLES"},
      {216, "TQ_RC_ALREADY_CONNECTED"},
      {249, "249"},
      {250, "250"},
      {99999, "99999"},
  };
  for (const auto& c : cases) EXPECT_STREQ(TqReturnRcName(c.code), c.name) << c.code;
}

// There are two fallbacks: -28 and 250 give "Unknown error.", while -29 and 251, one step further
// out, give an empty text. 1000 lies beyond them and still has its own description.
TEST(ReturnCodes, DescriptionsOfCodes) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {0, "Successful completion."},
      {9, "Unknown error."},
      {251, ""},
      {-29, ""},
      {-28, "Unknown error."},
      {250, "Unknown error."},
      {67, "The recognition engine has terminated."},
      {171, "The application already has the speech focus."},
      {1000, "This feature is not yet implemented."},
      {-9, "IPC error: message is too long."},
      {52, "Unable to construct baseform.  Record this utterance again."},
      {175, "Application is not in specified group"},
  };
  for (const auto& c : cases) EXPECT_STREQ(TqReturnRcDescription(c.code), c.text) << c.code;
}

TEST(ReturnCodes, GetRcReadsTheTypeSpecificFieldButRcNameReadsRc) {
  struct Case {
    int32_t type;
    uint32_t position;
  } cases[] = {{TQ_SET_USER_DEFAULT, 52}, {TQ_QUERY_USER_DEFAULT, 48}, {TQ_EVENT_SYNCH_MSG, 104}};
  for (const auto& c : cases) {
    // The header's rc is 5 and the field for the type is 90, so the value returned tells which of
    // the two a reader used.
    SpchMsgPtr msg = OfType(c.type, 5);
    msg->SetI32(c.position, 90);
    int rc = 0;
    EXPECT_EQ(TqGetRc(msg.get(), &rc), 0);
    EXPECT_EQ(rc, 90) << c.type;
    EXPECT_EQ(TqReturnRc(msg.get()), 5);
    const char* name = nullptr;
    EXPECT_EQ(TqGetRcName(msg.get(), &name), 0);
    EXPECT_STREQ(name, "TQ_RC_MIC_ALREADY_OFF");
  }
  // This type's code is read from the header's rc, and the negative value keeps its sign when
  // widened to int.
  SpchMsgPtr plain = OfType(TQ_MIC_OFF_REPLY, -3);
  int rc = 0;
  TqGetRc(plain.get(), &rc);
  EXPECT_EQ(rc, -3);
  const char* text = nullptr;
  EXPECT_EQ(TqGetRcDescription(plain.get(), &text), 0);
  EXPECT_STREQ(text, "IPC error: no connection.");

  const char* out = "untouched";
  EXPECT_EQ(TqGetRcName(nullptr, &out), TQ_RC_REPLY_NULL);
  // Unlike TqGetMsgType, the text readers overwrite their output with null when the message is
  // null.
  EXPECT_EQ(out, nullptr);
  out = "untouched";
  EXPECT_EQ(TqGetRcDescription(nullptr, &out), TQ_RC_REPLY_NULL);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(TqReturnRc(nullptr), TQ_RC_REPLY_NULL);
  EXPECT_EQ(TqGetRc(nullptr, &rc), TQ_RC_REPLY_NULL);
}

}  // namespace
