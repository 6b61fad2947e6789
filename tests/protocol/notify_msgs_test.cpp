/*
 * Sends notifications through a connection, takes them from the other end and decodes them with
 * the client-side readers, so the layout written and the layout read are checked against each
 * other. The send functions find their connection by index and return 0 on success. Messages
 * arrive in the order they were sent, so the Take calls must follow the order of the sends.
 */
#include "protocol/notify_msgs.h"

#include <gtest/gtest.h>

#include <vector>

#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/wire.h"
#include "readers_test_util.h"

namespace {

using readertest::Str;

class NotifyMsgs : public readertest::SentTest {};

TEST_F(NotifyMsgs, AudioEchoOfNoSamplesIs116Bytes) {
  entry()->application_id = 3;
  ASSERT_EQ(spch_audio_echo(index(), 0, nullptr), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  // Starts from zeros so that every byte not set below, the sample count and the rc among them, is
  // also checked to be zero.
  std::vector<uint8_t> expected(116, 0);
  const uint8_t head[] = {'Y', 'Q', '8', '0', 116, 0, 0, 0, 204, 0, 0, 0};
  std::copy(std::begin(head), std::end(head), expected.begin());
  expected[20] = 3;
  // Even an empty array gets a position, the end of the header, but the reader turns a count of 0
  // into a null pointer.
  expected[44] = 116;  // the array offset
  EXPECT_EQ(readertest::Bytes(*msg), expected);
  int n = -1;
  const int16_t* samples = nullptr;
  EXPECT_EQ(TqGetAudio(msg.get(), &n, &samples), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(samples, nullptr);
}

TEST_F(NotifyMsgs, AudioEchoCarriesExactlyItsSamples) {
  const int16_t data[] = {1, -2, 3};
  ASSERT_EQ(spch_audio_echo(index(), 3, data), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  // Three samples take 6 bytes, and the sent length is not rounded up: 122.
  EXPECT_EQ(msg->length(), 116u + 6);
  EXPECT_EQ(msg->rc(), 0);
  int n = 0;
  const int16_t* samples = nullptr;
  ASSERT_EQ(TqGetAudio(msg.get(), &n, &samples), 0);
  EXPECT_EQ(std::vector<int16_t>(samples, samples + n), std::vector<int16_t>(data, data + 3));
}

TEST_F(NotifyMsgs, EchoCountsBeyondOneMessageAreCut) {
  // Ten samples over the limit are dropped and a count of -4 is treated as 0; both calls still
  // report success.
  std::vector<int16_t> many(kMaxEchoSamples + 10, 7);
  ASSERT_EQ(spch_audio_echo(index(), kMaxEchoSamples + 10, many.data()), 0);
  ASSERT_EQ(spch_audio_echo(index(), -4, nullptr), 0);
  // Declarators in one declaration are initialised from left to right, so cut gets the first
  // message and none the second.
  SpchMsgPtr cut = Take(), none = Take();
  ASSERT_TRUE(cut && none);
  EXPECT_EQ(cut->I32(tq_audio_echo_msg::kSamples), kMaxEchoSamples);
  EXPECT_EQ(cut->length(), 116u + 2 * kMaxEchoSamples);
  EXPECT_EQ(none->I32(tq_audio_echo_msg::kSamples), 0);
  EXPECT_EQ(none->length(), 116u);
}

TEST_F(NotifyMsgs, PhoneticsHoldsFourAlignedArrays) {
  const int16_t a[] = {1, 2, 3}, b[] = {4, 5, 6}, c[] = {7, 8, 9}, d[] = {10, 11, 12};
  ASSERT_EQ(spch_phonetics(index(), 3, a, b, c, d), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  // Three shorts take 6 bytes, so the arrays start 8 apart at 116, 124, 132 and 140. The last one
  // ends at 146, but the length is 116 + 24 + 8 = 148.
  EXPECT_EQ(msg->length(), 116u + 8 * 3 + 8);
  namespace m = tq_phonetics_msg;
  EXPECT_EQ(msg->U32(m::kFirst), 116u);
  EXPECT_EQ(msg->U32(m::kSecond), 124u);
  EXPECT_EQ(msg->U32(m::kThird), 132u);
  EXPECT_EQ(msg->U32(m::kFourth), 140u);
  int frames = 0;
  const int16_t* arrays[4] = {};
  ASSERT_EQ(TqGetPhonetics(msg.get(), &frames, &arrays[0], &arrays[1], &arrays[2], &arrays[3]), 0);
  ASSERT_EQ(frames, 3);
  EXPECT_EQ(arrays[0][2], 3);
  EXPECT_EQ(arrays[1][0], 4);
  EXPECT_EQ(arrays[2][1], 8);
  EXPECT_EQ(arrays[3][2], 12);
}

TEST_F(NotifyMsgs, FocusStateGrantHasReasonZero) {
  ASSERT_EQ(spch_notify_focus_state(index(), 0, tq_focus_state_msg::kGranted, "dictation"), 0);
  // The change word holds the state in its low 16 bits and the reason above them: 3 with 2 << 16
  // reads back as state 3, reason 2.
  ASSERT_EQ(spch_notify_focus_state(index(), 0, tq_focus_state_msg::kLost | (2u << 16), "mail"), 0);
  SpchMsgPtr granted = Take(), lost = Take();
  ASSERT_TRUE(granted && lost);
  EXPECT_EQ(granted->U8(tq_focus_state_msg::kChange), 0);

  int state = 0, reason = 77;
  EXPECT_EQ(TqGetFocusState(granted.get(), &state), 0);
  EXPECT_EQ(state, 1);
  // A grant has no reason to report, so the reader fails with an error code, yet it still replaces
  // the 77 with 0.
  EXPECT_EQ(TqGetFocusChangeReason(granted.get(), &reason), TQ_RC_TQ_EINVAL_MSG_TYPE);
  EXPECT_EQ(reason, 0);
  EXPECT_EQ(tq_errno, TQ_RC_TQ_EINVAL_MSG_TYPE);

  EXPECT_EQ(TqGetFocusState(lost.get(), &state), 0);
  EXPECT_EQ(state, 3);
  EXPECT_EQ(TqGetFocusChangeReason(lost.get(), &reason), 0);
  EXPECT_EQ(reason, 2);
  const char* app = nullptr;
  EXPECT_EQ(TqGetApplication(lost.get(), &app), 0);
  EXPECT_EQ(Str(app), "mail");
}

TEST_F(NotifyMsgs, EngineErrorCarriesTheCodeInRc) {
  // The 0 returned here concerns the sending; the error code itself travels in the message's rc
  // field.
  ASSERT_EQ(spch_report_engine_error(index(), kTqRcEngineTerminated, 1, 3), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->synch(), 0);
  int rc = 0, mic = 0, severity = 0;
  EXPECT_EQ(TqGetRc(msg.get(), &rc), 0);
  EXPECT_EQ(rc, kTqRcEngineTerminated);
  EXPECT_EQ(TqGetMicState(msg.get(), &mic), 0);
  EXPECT_EQ(mic, 1);
  EXPECT_EQ(TqGetSeverity(msg.get(), &severity), 0);
  EXPECT_EQ(severity, 3);
}

TEST_F(NotifyMsgs, StateNotificationsGiveValueAndTime) {
  ASSERT_EQ(spch_notify_audio_level(index(), 0, -12, 500), 0);
  ASSERT_EQ(spch_notify_mic_state(index(), 0, 1, 600), 0);
  ASSERT_EQ(spch_notify_engine_state(index(), 0, 13, 700), 0);
  ASSERT_EQ(spch_request_detach(index(), 0), 0);
  SpchMsgPtr level = Take(), mic = Take(), engine = Take(), detach = Take();
  ASSERT_TRUE(level && mic && engine && detach);

  int v = 0, n = 0;
  uint32_t u = 0;
  const uint32_t* times = nullptr;
  EXPECT_EQ(TqGetAudioLevel(level.get(), &v), 0);
  // A negative level must survive the trip with its sign.
  EXPECT_EQ(v, -12);
  // Has to be an ASSERT, because times stays null if the call fails and the next line reads
  // through it.
  ASSERT_EQ(TqGetTimes(level.get(), &n, &times), 0);
  EXPECT_EQ(times[0], 500u);
  EXPECT_EQ(TqGetMicState(mic.get(), &v), 0);
  EXPECT_EQ(v, 1);
  ASSERT_EQ(TqGetTimes(mic.get(), &n, &times), 0);
  EXPECT_EQ(times[0], 600u);
  EXPECT_EQ(TqGetEngineState(engine.get(), &u), 0);
  EXPECT_EQ(u, 13u);
  ASSERT_EQ(TqGetTimes(engine.get(), &n, &times), 0);
  EXPECT_EQ(times[0], 700u);
  EXPECT_EQ(detach->type(), static_cast<uint32_t>(TQ_REQUEST_DETACH));
  // A detach request is the header alone, with no data after it.
  EXPECT_EQ(detach->length(), 116u);
  // These were sent without being asked for, so no synch value ties them to a request.
  for (const _SPCH_MSG* m : {level.get(), mic.get(), engine.get(), detach.get()})
    EXPECT_EQ(m->synch(), 0);
}

}  // namespace
