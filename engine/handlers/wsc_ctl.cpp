/*
 * Answers the control requests of running recognizer and enrollment clients. A handler reads its
 * fields through a RequestFrame, and the first failure among reading, client check and, where
 * required, focus check becomes the reply code. Only a request with code 0 reaches a back end, and
 * whether the reply goes out before or after that call differs by handler. The next-word marks in
 * wsi_decode are shared: one request sets them, and a halt reports or clears them.
 */
#include "handlers/wsc_ctl.h"

#include <cstdint>
#include <limits>

#include "handlers/handler_frame.h"
#include "handlers/reco_back_end.h"
#include "handlers/wsc_ctl_back_end.h"
#include "handlers/wsc_ctl_internal.h"
#include "protocol/field_readers.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "server/clients.h"
#include "server/connection.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/wsi_direct.h"

namespace {

// New_Context does not use this list: it admits recognition clients only.
constexpr std::initializer_list<int32_t> kCtlRunningClients = {kStateRecognition, kStateEnrollment};

// Recognizer states of wsi_status.
constexpr int32_t kCtlRecognizerInitialised = 1;
constexpr int32_t kCtlRecognizerStreaming = 2;

// The decoder keeps bit 31 of an event's flags for the engine's own events.
constexpr uint32_t kCtlEngineEventBit = 0x80000000u;

// A request without times counts as time 0, so replies can echo a value even after a failed read.
uint32_t CtlFirstTime(int count, const uint32_t* times) {
  return count > 0 && times ? times[0] : 0;
}

}  // namespace

// Gives the frame nearest to time, counted from base. With base 1000, time 1256 and 10 ms per
// frame, 25.6 + 0.5 is cut to frame 26. The negated comparison also turns away a NaN frame length.
int32_t Event_Frame(uint32_t time, uint32_t base, double ms_per_frame) {
  // An earlier time has no frame of this utterance; the 32-bit difference
  // would wrap to a huge one.
  if (time < base || !(ms_per_frame > 0.0)) return 0;
  const int64_t elapsed = int64_t{time} - int64_t{base};
  const double frames = static_cast<double>(elapsed) / ms_per_frame + 0.5;
  // Converting a double beyond the int32_t range is undefined, so it is capped first: 4000000000
  // ms at 1 ms per frame gives 2147483647.
  if (frames >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(frames);
}

// The client is answered before the back end starts on the word, so the reply says only that the
// request was accepted.
int Recognize_Next_Word(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Recognize_Next_Word");
  uint32_t connection_handle = 0;
  frame.Read(TqGetConnectionHandle(msg, &connection_handle));
  int rc = frame.ReadResult();
  WsiClientRecord* client = nullptr;
  if (rc == 0) rc = frame.Client(kCtlRunningClients, &client);
  const int sent =
      spch_recognize_next_word_reply(wsi_current.reply_handle, ctl::Rc(rc), frame.synch());
  if (rc != 0) return sent;
  Ctl_Back_End().Recognize_Word(ctl::RequestIdOf(client));
  // Set only for an accepted request; a refused one leaves the state of an earlier next-word
  // request alone.
  wsi_decode.next_word = 1;
  wsi_decode.next_word_result = 0;
  return sent;
}

// A refused halt replies with the stored next_word_result and changes nothing; an accepted one
// replies with 0 in that place. The back end is called once, whichever side of it the reply falls
// on.
int Halt_Recognizer(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Halt_Recognizer");
  int rc = frame.ReadResult();
  if (rc == 0) rc = frame.Client(kCtlRunningClients);
  if (rc != 0)
    return spch_halt_recognizer_reply(wsi_current.reply_handle, ctl::Rc(rc),
                                      wsi_decode.next_word_result, frame.synch());
  // A client that synchronises (synch 0) hears back only once the decoder
  // has halted; the others are answered first.
  const bool reply_first = frame.synch() != 0;
  int sent = 0;
  if (reply_first) sent = spch_halt_recognizer_reply(wsi_current.reply_handle, 0, 0, frame.synch());
  Ctl_Back_End().Halt_Recognizer(wsi_current.application_id);
  if (!reply_first)
    sent = spch_halt_recognizer_reply(wsi_current.reply_handle, 0, 0, frame.synch());
  // Only a streaming recognizer steps back to initialised; any other status is left as it is.
  if (wsi_status.recognizer_initialised == kCtlRecognizerStreaming)
    wsi_status.recognizer_initialised = kCtlRecognizerInitialised;
  wsi_decode.next_word = 0;
  return sent;
}

// The reply echoes id, time and flags as they were read, and goes out before the event reaches the
// back end, which gets a frame number in place of the time.
int Event_Notify(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Event_Notify");
  int event_id = 0;
  int ntimes = 0;
  const uint32_t* times = nullptr;
  uint32_t flags = 0;
  uint32_t connection_handle = 0;
  frame.Read(TqGetEventId(msg, &event_id));
  frame.Read(TqGetTimes(msg, &ntimes, &times));
  frame.Read(TqGetFlags(msg, &flags));
  frame.Read(TqGetConnectionHandle(msg, &connection_handle));
  int rc = frame.ReadResult();
  const uint32_t time = CtlFirstTime(ntimes, times);
  WsiClientRecord* client = nullptr;
  if (rc == 0) rc = frame.Client(kCtlRunningClients, &client);
  if (rc == 0) {
    // The navigator places events whoever holds the focus.
    const int32_t appid = wsi_current.application_id;
    // Id 0 is excluded, since it would otherwise match a navigator field that is 0 and skip the
    // focus check.
    const bool navigator = appid != 0 && appid == wsi_clients.header.navigator;
    if (!navigator) rc = frame.Focus();
  }
  const int sent = spch_event_notify_reply(wsi_current.reply_handle, ctl::Rc(rc), event_id, time,
                                           flags, frame.synch());
  if (rc != 0) return sent;
  // Stays 0 when nothing is being decoded. A missing session passes 0.0 ms per frame, which
  // Event_Frame also turns into 0.
  int32_t at = 0;
  if (wsi_current.decoding_busy != 0) {
    const Session* s = sessionState();
    at = Event_Frame(time, wsi_parms.client_time_base, s ? s->getmsecs_per_frame() : 0.0);
  }
  // Bit 31 is cleared for the back end only: flags of 0x80000005 arrive there as 5, so a client's
  // event cannot pass for one of the engine's.
  Ctl_Back_End().Event_Notify(ctl::RequestIdOf(client), event_id, wsi_current.decoding_utterance,
                              at, flags & ~kCtlEngineEventBit);
  return sent;
}

int Event_Time(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Event_Time");
  int ntimes = 0;
  const uint32_t* times = nullptr;
  uint32_t flags = 0;
  frame.Read(TqGetTimes(msg, &ntimes, &times));
  frame.Read(TqGetFlags(msg, &flags));
  const int rc = frame.ReadResult();
  // Called once rc is fixed, so it has no influence on the reply code.
  frame.ReservedFlags(flags);
  // Any sender is answered, attached or not: the reply only echoes.
  return spch_event_time_reply(wsi_current.reply_handle, ctl::Rc(rc), CtlFirstTime(ntimes, times),
                               flags, frame.synch());
}

// The sender must be a recognition client and hold the focus. The reply follows the context
// change, but its code reflects only the reading and those two checks.
int New_Context(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "New_Context");
  const char* vocab = nullptr;
  int left = 0;
  int exclude = 0;
  int right = 0;
  int n = 0;
  const char* const* words = nullptr;
  frame.Read(TqGetVocabName(msg, &vocab));
  frame.Read(TqGetNumLeftContext(msg, &left));
  frame.Read(TqGetNumExcludeContext(msg, &exclude));
  frame.Read(TqGetNumRightContext(msg, &right));
  frame.Read(TqGetContext(msg, &n, &words));
  int rc = frame.ReadResult();
  if (rc == 0) rc = frame.Client({kStateRecognition});
  if (rc == 0) rc = frame.Focus();
  // The reader gave exactly left + exclude + right words; the decoder's
  // own refusal is not the client's business.
  if (rc == 0)
    Reco_Back_End().Change_Context(wsi_current.application_id, TextOrEmpty(vocab), left, exclude,
                                   right, words);
  return spch_new_context_reply(wsi_current.reply_handle, ctl::Rc(rc), frame.synch());
}
