/*
 * Sends one request per case to the recognition handlers and compares the reply, the calls the
 * decoder recorded and the global state left behind. That state lives in wsi_decode, wsi_status,
 * wsi_current, wsi_parms and wsi_clients, which the handlers read and change, so a test sets it up
 * after building its CtlWorld and before calling the handler. Values are often preset to something
 * the handler must overwrite or must leave alone, which tells a served request from a refused one.
 * Event_Frame is also tested directly, since it depends on its arguments alone.
 */
#include "handlers/wsc_ctl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctl_test_util.h"
#include "protocol/correction_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "server/clients.h"
#include "server/connection.h"
#include "server/server_records.h"
#include "server/wsi_direct.h"

// Next word, halt, events and their times, context words and alternates
// over a recording decoder.
namespace wsc_ctl_test {

using ctl_test::CtlWorld;
using handler_test::Request;

constexpr int kApp = CtlWorld::kApp;
constexpr int kOther = CtlWorld::kOther;
constexpr int16_t kSynch = 21;
constexpr char kRequestId[] = "1~71~21";

// The client's connection carries the request id results go back with.
int AttachWithId(CtlWorld& cw, int32_t state, bool focus) {
  const int n = cw.Attach(kApp, state, focus);
  Connection* c = cw.world.w.Record(n).connection;
  // A client without a connection has nowhere to keep the id and is left as it is.
  if (c) c->setRequestId(kRequestId);
  return n;
}

TEST(RecognizeNextWord, RunningClientsAreAnsweredFirstThenTheDecoderAsked) {
  struct Case {
    int32_t state;
    int rc;
  };
  // Recognition and enrollment clients are served without owning the focus; the other two states
  // are refused.
  const Case cases[] = {{kStateRecognition, 0},
                        {kStateEnrollment, 0},
                        {kStateAttached, TQ_RC_NOT_VALID_REQUEST},
                        {kStateTrainingStarted, TQ_RC_NOT_VALID_REQUEST}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    CtlWorld cw;
    const int n = AttachWithId(cw, c.state, false);
    // Preset to 1 so that the effect is visible: a served request clears it, a refused one must
    // leave it.
    wsi_decode.next_word_result = 1;
    Request q(TQ_RECOGNIZE_NEXT_WORD, kApp, kSynch);
    Recognize_Next_Word(q.get());
    std::vector<SpchMsgPtr> replies = cw.world.w.Replies(n);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]->type(), static_cast<uint32_t>(TQ_RECOGNIZE_NEXT_WORD_REPLY));
    EXPECT_EQ(replies[0]->rc(), c.rc);
    EXPECT_EQ(replies[0]->synch(), kSynch);
    if (c.rc == 0) {
      // The decoder gets the id stored on the connection, which is how its later results find
      // their request.
      EXPECT_EQ(cw.ctl.calls, (std::vector<std::string>{std::string("next ") + kRequestId}));
      EXPECT_EQ(wsi_decode.next_word, 1);
      EXPECT_EQ(wsi_decode.next_word_result, 0);
    } else {
      EXPECT_TRUE(cw.ctl.calls.empty());
      EXPECT_EQ(wsi_decode.next_word, 0);
      EXPECT_EQ(wsi_decode.next_word_result, 1);
    }
  }
}

TEST(HaltRecognizer, SynchZeroIsAnsweredAfterTheDecoderHaltedOtherSynchsBefore) {
  struct Case {
    int16_t synch;
    std::size_t replies_during_halt;
  };
  // With synch 0 the reply is absent while the decoder halts and arrives afterwards. With 1 or -4
  // it is already there during the halt, so any nonzero value counts, negative ones included.
  const Case cases[] = {{0, 0}, {1, 1}, {-4, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.synch);
    CtlWorld cw;
    const int n = AttachWithId(cw, kStateRecognition, false);
    wsi_status.recognizer_initialised = 2;
    wsi_decode.next_word = 1;
    // An impossible count, so the test fails if the hook never runs.
    std::size_t seen = 99;
    // Runs inside the decoder's halt call and takes the replies that have arrived by then.
    cw.ctl.during_halt = [&] { seen = cw.world.w.Replies(n).size(); };
    Request q(TQ_HALT_RECOGNIZER, kApp, c.synch);
    Halt_Recognizer(q.get());
    EXPECT_EQ(seen, c.replies_during_halt);
    EXPECT_EQ(cw.ctl.calls, (std::vector<std::string>{"halt " + std::to_string(kApp)}));
    std::vector<SpchMsgPtr> after = cw.world.w.Replies(n);
    // Replies removes what it returns, so a reply already taken in the hook isn't seen again. The
    // two counts must add up to exactly one.
    ASSERT_EQ(after.size(), 1u - c.replies_during_halt);
    // A halt takes the recognizer from state 2 back to 1.
    EXPECT_EQ(wsi_status.recognizer_initialised, 1);
    EXPECT_EQ(wsi_decode.next_word, 0);
  }
}

TEST(HaltRecognizer, ReplyCarriesZeroWordsAndARefusalTheDeliveredFlag) {
  struct Case {
    int32_t state;
    int32_t reco_state;
    int rc;
    int32_t words;
    int32_t reco_after;
  };
  // A served halt reports zero words, while the refused one reports the 1 preset in
  // next_word_result. The state after a halt is lowered only from 2: here 1 stays 1 and 0 stays 0,
  // and a refusal leaves even 2 untouched.
  const Case cases[] = {
      {kStateEnrollment, 1, 0, 0, 1},
      {kStateRecognition, 0, 0, 0, 0},
      {kStateAttached, 2, TQ_RC_NOT_VALID_REQUEST, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    CtlWorld cw;
    const int n = AttachWithId(cw, c.state, false);
    wsi_status.recognizer_initialised = c.reco_state;
    wsi_decode.next_word_result = 1;
    Request q(TQ_HALT_RECOGNIZER, kApp, kSynch);
    Halt_Recognizer(q.get());
    SpchMsgPtr reply = cw.world.w.OneReply(n);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_HALT_RECOGNIZER_REPLY));
    EXPECT_EQ(reply->rc(), c.rc);
    EXPECT_EQ(reply->I32(tq_halt_recognizer_reply_msg::kWords), c.words);
    EXPECT_EQ(wsi_status.recognizer_initialised, c.reco_after);
    EXPECT_EQ(cw.ctl.calls.empty(), c.rc != 0);
  }
}

// The event id, time and flags use the same field positions in the reply, so the tests read them
// back through the same constants.
Request EventRequest(int appid, int32_t id, uint32_t time, uint32_t flags) {
  namespace m = tq_event_notify_msg;
  Request q(TQ_EVENT_NOTIFY, appid, kSynch);
  q.I32(m::kEventId, id).U32(m::kTime, time).U32(m::kFlags, flags);
  return q;
}

TEST(EventNotify, TheFocusOwnerOrTheNavigatorIsServedOthersGetTheirValuesBackWith1) {
  struct Case {
    const char* what;
    int32_t state;
    bool focus;      // the sender owns the focus (else kOther does)
    bool navigator;  // the sender is the navigator
    int sender;      // application id of the request
    int rc;
  };
  // Either the focus or the navigator role is enough, but only for a client that is running: an
  // attached client is refused although it owns the focus. The unknown sender is refused even
  // though the focus owner is a valid client.
  const Case cases[] = {
      {"focus owner", kStateRecognition, true, false, kApp, 0},
      {"enrollment focus owner", kStateEnrollment, true, false, kApp, 0},
      {"navigator without focus", kStateRecognition, false, true, kApp, 0},
      {"neither", kStateRecognition, false, false, kApp, TQ_RC_NOT_VALID_REQUEST},
      {"attached focus owner", kStateAttached, true, false, kApp, TQ_RC_NOT_VALID_REQUEST},
      {"unknown client", kStateRecognition, true, false, 0x99, TQ_RC_NOT_VALID_REQUEST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CtlWorld cw;
    // Attached in every case, and given the focus when the sender is not meant to have it, so
    // there is always one definite owner.
    cw.Attach(kOther, kStateRecognition, !c.focus);
    const int n = AttachWithId(cw, c.state, c.focus);
    // The role is stored as an application id in the shared header, apart from the client's own
    // record.
    if (c.navigator) wsi_clients.header.navigator = kApp;
    Request q = EventRequest(c.sender, 7, 4321, 0x80000003u);
    Event_Notify(q.get());
    SpchMsgPtr reply = cw.world.w.OneReply(n);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_EVENT_NOTIFY_REPLY));
    EXPECT_EQ(reply->rc(), c.rc);
    EXPECT_EQ(reply->synch(), kSynch);
    EXPECT_EQ(reply->I32(tq_event_notify_msg::kEventId), 7);
    EXPECT_EQ(reply->U32(tq_event_notify_msg::kTime), 4321u);
    // The reply returns the flags with bit 31 still set; only the value handed to the decoder has
    // it cleared.
    EXPECT_EQ(reply->U32(tq_event_notify_msg::kFlags), 0x80000003u);
    EXPECT_EQ(cw.ctl.CalledPrefix("event "), c.rc == 0);
    // Serving the navigator must not move the focus to it.
    EXPECT_EQ(wsi_clients.header.focus_owner, c.focus ? kApp : kOther) << "the focus stays";
  }
}

TEST(EventNotify, TheTimeBecomesAFrameOfTheUtteranceWhileDecodingAndBit31IsCleared) {
  struct Case {
    int32_t decoding;
    uint32_t base;
    uint32_t time;
    int frame;
  };
  // 10 ms frames.
  const Case cases[] = {
      {1, 1000, 1000, 0},
      {1, 1000, 1234, 23},
      {1, 1000, 1235, 24},
      {1, 1000, 999, 0},
      {1, 0xfffff000u, 0xfffff064u, 10},
      {0, 1000, 1234, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    CtlWorld cw;
    const int n = AttachWithId(cw, kStateRecognition, true);
    wsi_current.decoding_busy = c.decoding;
    // Reappears in the recorded call as the 5 after the event id, also in the row where nothing is
    // being decoded.
    wsi_current.decoding_utterance = 5;
    wsi_parms.client_time_base = c.base;
    Request q = EventRequest(kApp, 9, c.time, 0x80000006u);
    Event_Notify(q.get());
    ASSERT_NE(cw.world.w.OneReply(n), nullptr);
    // The flags 0x80000006 arrive as 0x6. The exact list also proves that the event is passed on
    // once.
    EXPECT_EQ(cw.ctl.calls, (std::vector<std::string>{std::string("event ") + kRequestId + " 9 5 " +
                                                      std::to_string(c.frame) + " 0x6"}));
  }
}

TEST(EventFrame, HalfUpFramesFromTheStartTimeAndNoneBeforeIt) {
  struct Case {
    uint32_t time;
    uint32_t base;
    double ms;
    int32_t frame;
  };
  // With 10 ms frames, 4 ms is 0.4 and gives 0, while 5 ms is exactly half and gives 1. A frame
  // length of 0 yields frame 0, so it must never be used as a divisor. The largest time at 1 ms
  // per frame would be 4294967295, beyond a signed 32-bit frame, and is capped at 2147483647.
  // Fractional lengths count in full: 30 / 6.25 is 4.8 and rounds to 5.
  const Case cases[] = {
      {100, 100, 10.0, 0},
      {104, 100, 10.0, 0},
      {105, 100, 10.0, 1},
      {99, 100, 10.0, 0},
      {0, 0xffffffffu, 10.0, 0},
      {500, 0, 0.0, 0},
      {0xffffffffu, 0, 1.0, 2147483647},
      {30, 0, 6.25, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.time) + " " + std::to_string(c.base));
    EXPECT_EQ(Event_Frame(c.time, c.base, c.ms), c.frame);
  }
}

TEST(EventTime, AnyClientGetsZeroWithItsTimeAndReservedFlagsAreWarnedAbout) {
  struct Case {
    int sender;
    uint32_t flags;
    int warnings;
  };
  // The last row shows that a reserved flag costs a warning but not the request: the code is still
  // 0 and 0x40 comes back in the reply.
  const Case cases[] = {{kApp, 0, 0}, {0x99, 0, 0}, {0x99, 0x40, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sender);
    CtlWorld cw;
    // Neither running nor holding the focus, the least a client can be here, and still answered
    // with 0.
    const int n = cw.Attach(kApp, kStateAttached, false);
    // Removes the messages of the setup, leaving only those of the request to be counted.
    cw.world.w.log.clear();
    Request q(TQ_EVENT_TIME, c.sender, kSynch);
    q.U32(tq_event_time_msg::kTime, 777).U32(tq_event_time_msg::kFlags, c.flags);
    Event_Time(q.get());
    SpchMsgPtr reply = cw.world.w.OneReply(n);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_EVENT_TIME_REPLY));
    EXPECT_EQ(reply->rc(), 0);
    EXPECT_EQ(reply->U32(tq_event_time_msg::kTime), 777u);
    EXPECT_EQ(reply->U32(tq_event_time_msg::kFlags), c.flags);
    EXPECT_EQ(fixtures::Count(cw.world.w.log, KDZAE0274W), c.warnings);
    EXPECT_TRUE(cw.ctl.calls.empty());
  }
}

// The caller must keep the word list in step with the three numbers, since the message carries no
// separate count for it.
Request ContextRequest(const char* vocab, int left, int exclude, int right,
                       const std::vector<const char*>& words) {
  namespace m = tq_new_context_msg;
  Request q(TQ_NEW_CONTEXT, kApp, kSynch);
  q.Text(m::kVocab, vocab).I32(m::kLeft, left).I32(m::kExclude, exclude).I32(m::kRight, right);
  // The array has no count of its own: an unused header position takes it.
  q.Texts(m::kContext, 100, words);
  return q;
}

TEST(NewContext, TheFocusedRecognitionClientSetsTheWordsOthersGet1) {
  struct Case {
    int32_t state;
    bool focus;
    int rc;
  };
  // Both conditions are needed: the second row lacks the focus and the third has it in the wrong
  // state.
  const Case cases[] = {{kStateRecognition, true, 0},
                        {kStateRecognition, false, TQ_RC_NOT_VALID_REQUEST},
                        {kStateEnrollment, true, TQ_RC_NOT_VALID_REQUEST}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.state) + (c.focus ? " focus" : ""));
    CtlWorld cw;
    // Gives the focus to somebody else, so that the request comes from a client that is merely not
    // the owner.
    if (!c.focus) cw.Attach(kOther, kStateRecognition, true);
    const int n = cw.Attach(kApp, c.state, c.focus);
    // The numbers 2, 1 and 1 add up to the four words given. "no such" is a single word containing
    // a blank and has to stay one.
    Request q = ContextRequest("dict", 2, 1, 1, {"the", "big", "no such", "dog"});
    New_Context(q.get());
    SpchMsgPtr reply = cw.world.w.OneReply(n);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_NEW_CONTEXT_REPLY));
    EXPECT_EQ(reply->rc(), c.rc);
    const std::string call = "context " + std::to_string(kApp) + " dict 2 1 1 the big no such dog";
    // This call is recorded by the world's back object and not by cw.ctl, where the decoder calls
    // of the other tests are found.
    EXPECT_EQ(cw.world.back.Called(call), c.rc == 0);
  }
}

Request AlternatesRequest(const std::vector<int32_t>& tags) {
  namespace m = tq_query_alternates_msg;
  Request q(TQ_QUERY_ALTERNATES, kApp, kSynch);
  q.I16(m::kCount, static_cast<int16_t>(tags.size()));
  // Far into the data area, clear of any text.
  const uint32_t at = 3000;
  // Tags are four bytes apart, so two of them lie at 3000 and 3004.
  for (std::size_t i = 0; i < tags.size(); ++i) q.I32(static_cast<uint32_t>(at + 4 * i), tags[i]);
  q.U32(m::kTags, tags.empty() ? 0 : at);
  return q;
}

// Copies the tags out of the reply. A failed read gives the single value -1, which can't be
// mistaken for an empty list.
std::vector<int32_t> TagsOf(const _SPCH_MSG* reply) {
  int n = 0;
  const int32_t* tags = nullptr;
  if (TqGetTags(reply, &n, &tags) != 0) return {-1};
  return std::vector<int32_t>(tags, tags + n);
}

TEST(QueryAlternates, TheDecodersWordsAndPhrasesComeBackWithTheRequestsTags) {
  CtlWorld cw;
  const int n = cw.Attach(kApp, kStateRecognition, false);
  cw.ctl.alt_rc = 0;
  cw.ctl.alt_words = {"bad", "dab", "cab"};
  // Each index is the first word of a phrase and the last one closes the list. Phrase 0 covers
  // words 0 and 1, "bad dab", and phrase 1 covers word 2, "cab". Three indices therefore make two
  // phrases, as kPhraseCount confirms.
  cw.ctl.alt_indices = {0, 2, 3};
  Request q = AlternatesRequest({0x10001, 0x10002});
  Query_Alternates(q.get());
  SpchMsgPtr reply = cw.world.w.OneReply(n);
  ASSERT_NE(reply, nullptr);
  namespace m = tq_query_alternates_reply_msg;
  EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_QUERY_ALTERNATES_REPLY));
  EXPECT_EQ(reply->rc(), 0);
  EXPECT_TRUE(cw.ctl.Called("alternates 65537 65538"));
  EXPECT_EQ(TagsOf(reply.get()), (std::vector<int32_t>{0x10001, 0x10002}));
  EXPECT_EQ(reply->I16(m::kPhraseCount), 2);
  EXPECT_EQ(reply->I16(m::kWordCount), 3);
  std::vector<std::string> phrases;
  // One step more than there are phrases: each call moves on to the next phrase, and the third
  // still succeeds but reports zero words, which leaves an empty string.
  for (int i = 0; i < 3; ++i) {
    int count = 0;
    const _TQ_WORD* words = nullptr;
    ASSERT_EQ(TqGetNextAlternate(reply.get(), &count, &words), 0);
    std::string p;
    // Puts a blank before every word except the first.
    for (int k = 0; k < count; ++k) p += std::string(k ? " " : "") + words[k].spelling;
    phrases.push_back(p);
  }
  EXPECT_EQ(phrases, (std::vector<std::string>{"bad dab", "cab", ""}));
}

TEST(QueryAlternates, NoWordsMeanNoListsAndOtherClientsGet1) {
  struct Case {
    int32_t state;
    int decoder_rc;
    int rc;
  };
  // The decoder's code 70 passes through as the reply's code. For the refused clients the decoder
  // would have answered 0, so their code can only come from the state check.
  const Case cases[] = {{kStateRecognition, 70, 70},
                        {kStateEnrollment, 0, TQ_RC_NOT_VALID_REQUEST},
                        {kStateAttached, 0, TQ_RC_NOT_VALID_REQUEST}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    CtlWorld cw;
    const int n = cw.Attach(kApp, c.state, false);
    cw.ctl.alt_rc = c.decoder_rc;
    cw.ctl.alt_indices = {0, 1};  // a phrase index without words is not sent
    Request q = AlternatesRequest({0x30004});
    Query_Alternates(q.get());
    SpchMsgPtr reply = cw.world.w.OneReply(n);
    ASSERT_NE(reply, nullptr);
    namespace m = tq_query_alternates_reply_msg;
    EXPECT_EQ(reply->rc(), c.rc);
    // The tags are returned in every case, even when there are no alternates to go with them.
    EXPECT_EQ(TagsOf(reply.get()), (std::vector<int32_t>{0x30004}));
    EXPECT_EQ(reply->I16(m::kPhraseCount), 0);
    EXPECT_EQ(reply->I16(m::kWordCount), 0);
    EXPECT_EQ(cw.ctl.CalledPrefix("alternates"), c.state == kStateRecognition);
  }
}

TEST(QueryPhraseAlternatives, FrameTimesBecomeClientMillisecondsAndTheDecoderKeepsItsOwn) {
  CtlWorld cw;
  const int n = cw.Attach(kApp, kStateRecognition, false);
  // Frame numbers become client time as base plus frame times this length: frame 3 gives 5000 + 3
  // * 10 = 5030, and frame 80 gives 5800.
  cw.world.w.clients.session.setmsecs_per_frame(10.0);
  wsi_parms.client_time_base = 5000;
  cw.ctl.phrase_words = {"cab", "dab"};
  cw.ctl.begins = {3, 40};
  cw.ctl.ends = {39, 80};
  cw.ctl.phrase_score = -12;
  cw.world.w.log.clear();
  Request q(TQ_QUERY_PHRASE_ALTERNATIVES, kApp, kSynch);
  // A reserved flag: it is warned about once but the request is served.
  q.U32(tq_query_phrase_alternatives_msg::kFlags, 2);
  Query_Phrase_Alternatives(q.get());
  SpchMsgPtr reply = cw.world.w.OneReply(n);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_QUERY_PHRASE_ALTERNATIVES_REPLY));
  EXPECT_EQ(reply->rc(), 0);
  EXPECT_EQ(fixtures::Count(cw.world.w.log, KDZAE0274W), 1);
  namespace m = tq_query_phrase_alternatives_reply_msg;
  EXPECT_EQ(reply->I16(m::kCount), 2);
  EXPECT_EQ(reply->I16(m::kScore), -12);
  // The reply's flags are the decoder's and not an echo of the request, which sent 2.
  EXPECT_EQ(reply->U32(m::kFlags), 0u);
  int count = 0;
  const uint32_t* begins = nullptr;
  const uint32_t* ends = nullptr;
  ASSERT_EQ(TqGetWordTimes(reply.get(), &count, &begins, &ends), 0);
  // Must stop the test on a wrong count, because the next lines read two elements from each array.
  ASSERT_EQ(count, 2);
  EXPECT_EQ((std::vector<uint32_t>(begins, begins + 2)), (std::vector<uint32_t>{5030, 5400}));
  EXPECT_EQ((std::vector<uint32_t>(ends, ends + 2)), (std::vector<uint32_t>{5390, 5800}));
  // The decoder's own times are still frames, so the conversion worked on a copy; changing them in
  // place would shift them again at the next query.
  EXPECT_EQ(cw.ctl.begins, (std::vector<uint32_t>{3, 40}));
}

TEST(QueryPhraseAlternatives, NoneLeftRepliesTheFlagsAloneAndOtherClientsGet1) {
  struct Case {
    int32_t state;
    int rc;
    uint32_t flags;
  };
  // The first row has no phrase words left, so the decoder's flags 8 arrive with code 0 and a
  // count of 0. In the second the same 8 is set, but a refused client must see 0.
  const Case cases[] = {{kStateRecognition, 0, 8}, {kStateEnrollment, TQ_RC_NOT_VALID_REQUEST, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    CtlWorld cw;
    const int n = cw.Attach(kApp, c.state, false);
    cw.ctl.phrase_flags = 8;
    Request q(TQ_QUERY_PHRASE_ALTERNATIVES, kApp, kSynch);
    Query_Phrase_Alternatives(q.get());
    SpchMsgPtr reply = cw.world.w.OneReply(n);
    ASSERT_NE(reply, nullptr);
    namespace m = tq_query_phrase_alternatives_reply_msg;
    EXPECT_EQ(reply->rc(), c.rc);
    EXPECT_EQ(reply->U32(m::kFlags), c.flags);
    EXPECT_EQ(reply->I16(m::kCount), 0);
  }
}

}  // namespace wsc_ctl_test
