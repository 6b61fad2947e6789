/*
 * Maps message types to handlers through an array indexed by type, which the dispatcher reads with
 * Find_Request_Handler. Load_Request_Handlers rebuilds that array from nothing, so entries made
 * with Register_Request_Handler must come after it. Handlers given to Install_Internal_Handler are
 * also kept in a second array and survive the rebuild.
 */
#include "server/request_table.h"

#include "foundation/morvind.h"
#include "protocol/msg_types.h"
#include "server/attach.h"
#include "server/focus.h"
#include "server/init_term.h"
#include "server/wsi_direct.h"

RequestHandler WS_Request[kRequestTableSize] = {};

namespace {
// Handlers of internal messages installed by their subsystems.
RequestHandler g_internal[kRequestTableSize] = {};

// The internal messages whose handlers belong to the audio side and the
// decoder.
constexpr int32_t kSubsystemInternalTypes[] = {
    TQ_ALERT_MSG,
    TQ_PACE_PLAYBACK_MSG,
    TQ_START_ITERATION_MSG,
};

bool IsSubsystemInternal(int32_t type) {
  for (int32_t t : kSubsystemInternalTypes)
    if (t == type) return true;
  return false;
}
}  // namespace

void Load_Request_Handlers() {
  Morvind::Sequence(Trace, 1, "WSI LoadHandlers");
  for (RequestHandler& h : WS_Request) h = nullptr;
  // A type whose subsystem has installed nothing copies null here and stays without a handler.
  for (int32_t type : kSubsystemInternalTypes) WS_Request[type] = g_internal[type];
  WS_Request[TQ_CLIENT] = Client_Attach;
  WS_Request[TQ_CLIENT_DETACH] = Client_Detach;
  // Session frame and focus.
  for (int32_t type : {TQ_INIT_RECOGNIZER, TQ_INIT_ENROLLMENT, TQ_INIT_DATABASE, TQ_INIT_ADMIN})
    WS_Request[type] = Process_Initialization_Request;
  for (int32_t type : {TQ_TERMINATE_RECOGNIZER, TQ_TERMINATE_ENROLLMENT, TQ_TERMINATE_DATABASE,
                       TQ_TERMINATE_ADMIN})
    WS_Request[type] = Process_Termination_Request;
  WS_Request[TQ_DISCARD_DATA] = Discard_Data;
  WS_Request[TQ_REQUEST_FOCUS] = Request_Focus;
  WS_Request[TQ_RELEASE_FOCUS] = Release_Focus;
  // Internal messages answered by the engine-event bridge.
  WS_Request[TQ_AUDIO_CONDITION_MSG] = PAP_Audio_Condition;
  WS_Request[TQ_EVENT_SYNCH_MSG] = DC_Event_Synch;
  WS_Request[TQ_PLAY_MESSAGE_REPLY_MSG] = PAP_Play_Message_Reply;
  WS_Request[TQ_PLAY_UTTERANCE_REPLY_MSG] = PAP_Play_Utterance_Reply;
  WS_Request[TQ_PLAY_WORDS_REPLY_MSG] = PAP_Play_Words_Reply;
}

// Writes both arrays: g_internal so that a later load restores the handler, WS_Request so that it
// serves at once.
int Install_Internal_Handler(int32_t type, RequestHandler handler) {
  if (!IsSubsystemInternal(type)) return -1;
  g_internal[type] = handler;
  WS_Request[type] = handler;
  return 0;
}

// Writes WS_Request alone, so the next load drops the entry; a subsystem's internal type then goes
// back to its g_internal handler.
int Register_Request_Handler(int32_t type, RequestHandler handler) {
  if (type < 0 || type >= kRequestTableSize) return -1;
  WS_Request[type] = handler;
  return 0;
}

// The dispatcher passes the type just as the message carries it, so the range check must come
// before the array is indexed.
RequestHandler Find_Request_Handler(int32_t type) {
  if (type < 0 || type >= kRequestTableSize) return nullptr;
  return WS_Request[type];
}

int Count_Request_Handlers() {
  int n = 0;
  for (RequestHandler h : WS_Request)
    if (h) ++n;
  return n;
}
