/*
 * Dispatches engine settings by item number, and checks and stores the audio sink name. Set and
 * Query read the item into a SettingRequest, find its row in kSettingRows and call that row's set
 * or query function, which does the work and sends the reply through Setting_Set_Reply or
 * Setting_Query_Reply; an item without a row is refused. Many of these functions first pass
 * Setting_Gate, which tests the client's state and can give its table slot. The values themselves
 * live elsewhere, for example in the session, the server parameters, the front end or behind
 * Settings_Back_End.
 */
#include "handlers/wsc_set.h"

#include <cstring>
#include <string>

#include "decoder/dc_send.h"
#include "foundation/logfile.h"
#include "frontend/sig_pro.h"
#include "handlers/handler_frame.h"
#include "handlers/settings_back_end.h"
#include "handlers/wsc_set_items.h"
#include "protocol/conn_table.h"
#include "protocol/connection_msgs.h"
#include "protocol/db_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/param_items.h"
#include "protocol/return_codes.h"
#include "server/notify_side.h"
#include "server/clients.h"
#include "server/notify_groups.h"
#include "server/server_records.h"
#include "server/session.h"
#include "userdata/defaults.h"
#include "vocab/bsi_direct.h"

namespace {

constexpr int16_t kSetItemSaveAudio = 1;
constexpr int32_t kSaveAudioOddFlags = 14;
constexpr int32_t kSaveAudioLowBits = 0xffff;
constexpr int32_t kNbestDepthMax = 100;
constexpr int kSetInfoLevel = 1;
constexpr int kMllrTraceLevel = 2;

using SettingFunction = int (*)(const SettingRequest&);

// One family of items: the function that sets them and the one that
// answers a query.
struct SettingRow {
  // Both ends are inclusive, so a row whose first and last differ covers every number between
  // them. Renumbering the items can pull an unrelated one into such a range.
  int16_t first;
  int16_t last;
  // Must send the reply itself, on refusal too, because Set returns its result without replying.
  SettingFunction set;
  // Gets a request whose value is 0, since Query does not pass on the one it read.
  SettingFunction query;
};

Session* SettingSession() { return sessionState(); }

// Callers test the result for null and answer TQ_RC_BAD_AP.
SigPro* SettingFrontEnd() { return FrontEndOf(sessionState()); }

// Null without a session; the callers turn that into TQ_RC_NOT_VALID_REQUEST.
BSI_Direct* SettingBaseforms() {
  Session* s = sessionState();
  return s ? s->getBSI_Dir() : nullptr;
}

// Echoes the refused value, whereas a refused query answers 0.
int SetRefused(const SettingRequest& q) {
  return Setting_Set_Reply(q, TQ_RC_NOT_VALID_REQUEST, q.value);
}
int QueryRefused(const SettingRequest& q) {
  return Setting_Query_Reply(q, TQ_RC_NOT_VALID_REQUEST, 0);
}
int SetNothing(const SettingRequest& q) { return Setting_Set_Reply(q, 0, q.value); }

int SetSaveAudio(const SettingRequest& q) {
  if (Setting_Gate(q, SettingGate::kB) != 0) return SetRefused(q);
  if (Session* s = SettingSession()) {
    // An odd value asks for the fixed flags 14 whatever its other bits say, and an even one is cut
    // to its low 16 bits. So 1 and 7 both store 14, 6 stores 6, and 0x10002 stores 2.
    const int asked = (q.value & 1) != 0 ? kSaveAudioOddFlags : (q.value & kSaveAudioLowBits);
    s->setsave_audio(asked);
    s->setasked_save_audio(asked);
  }
  // The reply echoes the value the client sent, not the flags derived from it.
  return Setting_Set_Reply(q, 0, q.value);
}
int QuerySaveAudio(const SettingRequest& q) {
  Session* s = SettingSession();
  return Setting_Query_Reply(q, 0, s ? s->getsave_audio() : 0);
}

// Items 2 to 5 and 8: the audio library's input and output.
int SetAudio(const SettingRequest& q) {
  const int rc = Settings_Back_End().Audio_Set(q.item, q.value);
  // Any failure of the audio side reaches the client as one code, TQ_RC_NOT_VALID_REQUEST.
  return Setting_Set_Reply(q, rc != 0 ? TQ_RC_NOT_VALID_REQUEST : 0, q.value);
}
// Answers from a Defaults object rather than from the back end that SetAudio writes to.
int QueryAudioDefault(const SettingRequest& q) {
  Defaults defaults;
  int value = 0;
  // Stands for an item with no case below; each case replaces it with the result of its own
  // lookup.
  int rc = TQ_RC_NOT_VALID_REQUEST;
  switch (q.item) {
    case TQ_AUDIO_INPUT_MODE:
      rc = defaults.Query_Audio_Input_Mode(&value);
      break;
    case TQ_AUDIO_INPUT_GAIN:
      rc = defaults.Query_Audio_Input_Gain(&value);
      break;
    case TQ_AUDIO_OUTPUT_MODE:
      rc = defaults.Query_Audio_Output_Mode(&value);
      break;
    case TQ_AUDIO_OUTPUT_GAIN:
      rc = defaults.Query_Audio_Output_Gain(&value);
      break;
    case TQ_AUDIO_DEVICE:
      rc = defaults.Query_Audio_Device(&value);
      break;
    default:
      break;
  }
  return Setting_Query_Reply(q, rc, value);
}
// Items 9, 10 and 31: the audio driver's own answer.
int QueryAudio(const SettingRequest& q) {
  int value = 0;
  const int rc = Settings_Back_End().Audio_Query(q.item, &value);
  return Setting_Query_Reply(q, rc, value);
}

int SetPmEnable(const SettingRequest& q) {
  if (Setting_Gate(q, SettingGate::kW) != 0) return SetRefused(q);
  spch_set_WindowSystemEnable(wsi_current.reply_handle, q.value);
  return Setting_Set_Reply(q, 0, q.value);
}
int QueryPmEnable(const SettingRequest& q) {
  int value = 0;
  spch_query_WindowSystemEnable(wsi_current.reply_handle, &value);
  return Setting_Query_Reply(q, 0, value);
}
int SetConnectionId(const SettingRequest& q) {
  if (Setting_Gate(q, SettingGate::kW) != 0) return SetRefused(q);
  spch_set_connection_id(wsi_current.reply_handle, q.value);
  return Setting_Set_Reply(q, 0, q.value);
}
int QueryConnectionId(const SettingRequest& q) {
  int value = 0;
  spch_query_connection_id(wsi_current.reply_handle, &value);
  return Setting_Query_Reply(q, 0, value);
}

// Items 11, 50, 47 to 49: what the decoder holds.
int QueryDecoderItem(const SettingRequest& q) {
  if (Setting_Gate(q, SettingGate::kA) != 0) return QueryRefused(q);
  int value = 0;
  Settings_Back_End().Decoder_Query(q.item, &value);
  return Setting_Query_Reply(q, 0, value);
}
int SetDecoderItem(const SettingRequest& q) {
  if (Setting_Gate(q, SettingGate::kA) != 0) return SetRefused(q);
  const int rc = Settings_Back_End().Decoder_Set(q.item, q.value);
  // The reply goes out before the notice of the new parameters, and the notice follows only when
  // the decoder took the value.
  const int sent = Setting_Set_Reply(q, rc, q.value);
  if (rc == 0) Setting_Engine_State(kSettingsStateParameters);
  return sent;
}

int QueryNotification(const SettingRequest& q) {
  int member = 0;
  // The answer depends on the asking client: the lookup goes by its application id as well as by
  // the item.
  const int rc = Query_Notification(q.frame->appid(), q.item, &member);
  return Setting_Query_Reply(q, rc, member);
}

int QueryExclusiveState(const SettingRequest& q) {
  return Setting_Query_Reply(q, 0, wsi_parms.exclusive_vocabularies);
}

int SetSaveAll(const SettingRequest& q) {
  if (Setting_Gate(q, SettingGate::kB) != 0) return SetRefused(q);
  wsi_parms.save_all = q.value != 0 ? 1 : 0;
  return Setting_Set_Reply(q, 0, q.value);
}
int QuerySaveAll(const SettingRequest& q) { return Setting_Query_Reply(q, 0, wsi_parms.save_all); }

int SetQuickFirmup(const SettingRequest& q) {
  if (Setting_Gate(q, SettingGate::kF) != 0) return SetRefused(q);
  QuickFirmup = q.value;
  return Setting_Set_Reply(q, 0, q.value);
}
int QueryQuickFirmup(const SettingRequest& q) { return Setting_Query_Reply(q, 0, QuickFirmup); }

int ReloadAcoustics(const SettingRequest& q) {
  SigPro* front_end = SettingFrontEnd();
  const int rc = front_end ? front_end->Reload_Acoustics(q.item, q.value) : TQ_RC_BAD_AP;
  return Setting_Set_Reply(q, rc, q.value);
}

int SetPhraseAlternatives(const SettingRequest& q) {
  if (Setting_Gate(q, SettingGate::kB) != 0) return SetRefused(q);
  // A depth out of range is clamped, not refused, and the reply carries the clamped depth: 250
  // sets and answers 100, -3 sets and answers 0.
  const int32_t depth = q.value < 0 ? 0 : q.value > kNbestDepthMax ? kNbestDepthMax : q.value;
  Settings_Back_End().Set_Nbest_Depth(depth);
  return Setting_Set_Reply(q, 0, depth);
}
int QueryPhraseAlternatives(const SettingRequest& q) {
  if (Setting_Gate(q, SettingGate::kB) != 0) return QueryRefused(q);
  int depth = 0;
  Settings_Back_End().Query_Nbest_Depth(&depth);
  return Setting_Query_Reply(q, 0, depth);
}

int SetSilenceDetection(const SettingRequest& q) {
  if (Setting_Gate(q, SettingGate::kB) != 0) return SetRefused(q);
  SigPro* front_end = SettingFrontEnd();
  const int rc = front_end ? front_end->Set_Silence_Detection(q.value) : TQ_RC_BAD_AP;
  return Setting_Set_Reply(q, rc, q.value);
}
int QuerySilenceDetection(const SettingRequest& q) {
  if (Setting_Gate(q, SettingGate::kB) != 0) return QueryRefused(q);
  SigPro* front_end = SettingFrontEnd();
  if (!front_end) return Setting_Query_Reply(q, TQ_RC_BAD_AP, 0);
  int mode = 0;
  front_end->Query_Silence_Detection(&mode);
  return Setting_Query_Reply(q, 0, mode);
}

int SetDelayExit(const SettingRequest& q) {
  wsi_parms.autokill_seconds = q.value;
  return Setting_Set_Reply(q, 0, q.value);
}
int QueryDelayExit(const SettingRequest& q) {
  return Setting_Query_Reply(q, 0, wsi_parms.autokill_seconds);
}

// Only the focus owner empties the temporary pool; no other check.
int ResetTempPool(const SettingRequest& q) {
  const int32_t owner = wsi_clients.header.focus_owner;
  BSI_Direct* baseforms = SettingBaseforms();
  int rc = TQ_RC_NOT_VALID_REQUEST;
  // The test for owner 0 keeps an application id of 0 from matching when no client holds the
  // focus.
  if (owner != 0 && q.frame->appid() == owner && baseforms) rc = baseforms->Reset_Temp_Pool();
  return Setting_Set_Reply(q, rc, q.value);
}

int SetAutoAddword(const SettingRequest& q) {
  BSI_Direct* baseforms = SettingBaseforms();
  const int rc = baseforms ? baseforms->SetAutoAddword(q.value) : TQ_RC_NOT_VALID_REQUEST;
  // Every failure of the baseform service becomes TQ_RC_NOT_VALID_REQUEST here, while
  // QueryAutoAddword passes the service's own code on.
  return Setting_Set_Reply(q, rc != 0 ? TQ_RC_NOT_VALID_REQUEST : 0, q.value);
}
int QueryAutoAddword(const SettingRequest& q) {
  BSI_Direct* baseforms = SettingBaseforms();
  int value = 0;
  const int rc = baseforms ? baseforms->QueryAutoAddword(&value) : TQ_RC_NOT_VALID_REQUEST;
  return Setting_Query_Reply(q, rc, value);
}

int SetMllr(const SettingRequest& q) {
  KEL_TRACE(Logfile::ENG, kMllrTraceLevel, "    %-24s %d.\n", "wsc_set: speaker_adapt", q.value);
  SigPro* front_end = SettingFrontEnd();
  if (!front_end) return Setting_Set_Reply(q, TQ_RC_BAD_AP, q.value);
  front_end->setMllr(q.value);
  return Setting_Set_Reply(q, 0, q.value);
}

// clang-format off
constexpr SettingRow kSettingRows[] = {
    {TQ_SAVE_AUDIO, TQ_SAVE_AUDIO, SetSaveAudio, QuerySaveAudio},
    {TQ_AUDIO_INPUT_MODE, TQ_AUDIO_OUTPUT_GAIN, SetAudio, QueryAudioDefault},
    {TQ_PM_ENABLE, TQ_PM_ENABLE, SetPmEnable, QueryPmEnable},
    {TQ_CONNECTION_ID, TQ_CONNECTION_ID, SetConnectionId, QueryConnectionId},
    {TQ_AUDIO_DEVICE, TQ_AUDIO_DEVICE, SetAudio, QueryAudioDefault},
    {TQ_AVAILABLE_AUDIO_DEVICES, TQ_AUDIO_CONFIGURATION, SetRefused, QueryAudio},
    {TQ_REJECTION_THRESHOLD, TQ_REJECTION_THRESHOLD, Set_Rejection_Threshold, QueryDecoderItem},
    {TQ_NOTIFY_AUDIO_LEVEL, TQ_NOTIFY_PHONETICS, Set_Notification, QueryNotification},
    {TQ_ENABLE_EXCLUSIVE_VOCABS, TQ_ENABLE_EXCLUSIVE_VOCABS, Set_Enable_Exclusive_Vocabs, QueryExclusiveState},
    {TQ_REDUCED_CPU_MODE, TQ_REDUCED_CPU_MODE, Set_Reduced_CPU_Mode, QueryAudio},
    {TQ_SAVE_ALL, TQ_SAVE_ALL, SetSaveAll, QuerySaveAll},
    {TQ_IMMEDIATE_FIRMUP_MODE, TQ_IMMEDIATE_FIRMUP_MODE, SetQuickFirmup, QueryQuickFirmup},
    {TQ_UNAMBIGUOUS_COMMAND_PHRASE_TIMEOUT, TQ_COMMAND_PHRASE_TIMEOUT, Set_Command_Timeout, Query_Command_Timeout},
    {TQ_OPTIMIZE_PERFORMANCE, TQ_OPTIMIZE_PERFORMANCE, Set_Optimize_Performance, Query_Optimize_Performance},
    {TQ_RELOAD_ACOUSTICS, TQ_RELOAD_ACOUSTICS, ReloadAcoustics, QueryRefused},
    {TQ_TEXT_PHRASE_TIMEOUT, TQ_TEXT_PHRASE_TIMEOUT, Set_Command_Timeout, Query_Command_Timeout},
    {TQ_PHRASE_ALTERNATIVES, TQ_PHRASE_ALTERNATIVES, SetPhraseAlternatives, QueryPhraseAlternatives},
    {TQ_SILENCE_DETECTION, TQ_SILENCE_DETECTION, SetSilenceDetection, QuerySilenceDetection},
    {TQ_DELAY_EXIT, TQ_DELAY_EXIT, SetDelayExit, QueryDelayExit},
    {TQ_RESET_TEMP_POOL, TQ_RESET_TEMP_POOL, ResetTempPool, QueryRefused},
    {TQ_ALLOW_AUTO_ADDWORD, TQ_ALLOW_AUTO_ADDWORD, SetAutoAddword, QueryAutoAddword},
    {TQ_CANCEL_TRAINING, TQ_CANCEL_TRAINING, Cancel_Training, QueryRefused},
    {TQ_DYNAMIC_ADAPTATION, TQ_DYNAMIC_ADAPTATION, SetMllr, QueryRefused},
    {TQ_RECO_PHONETIC_PRONUNCIATIONS, TQ_FAVOUR_COMPLETE_PATH, SetDecoderItem, QueryDecoderItem},
    {TQ_BACKGROUND_NOISE_REJECTION, TQ_BACKGROUND_NOISE_REJECTION, Set_Rejection_Threshold, QueryDecoderItem},
    {TQ_SPEEDVSACCURACY, TQ_SPEEDVSACCURACY, Set_Optimize_Performance, Query_Optimize_Performance},
    {TQ_ENGINE_LOG_TYPE, TQ_ENGINE_LOG_TYPE, Set_Trace_Level, Query_Trace_Level},
    {kSettingItemTracer, kSettingItemTracer, Set_Trace_Level, Query_Trace_Level},
    {kSettingItemApiTrace, kSettingItemApiTrace, Set_API_Trace_Level, Query_Trace_Level},
    {kSettingItemNoOp, kSettingItemNoOp, SetNothing, QueryRefused},
};
// clang-format on

const SettingRow* FindSettingRow(int item) {
  // The first row that holds the item wins, so a new row whose range overlaps an earlier one does
  // not get the shared items.
  for (const SettingRow& row : kSettingRows)
    if (item >= row.first && item <= row.last) return &row;
  return nullptr;
}

// Serves the log line only. An item without a name, say 999, shows as "(item 999)".
std::string SettingItemName(int item) {
  const char* name = spch_param_item_name(item);
  if (name && *name) return name;
  return "(item " + std::to_string(item) + ")";
}

// Reads the item (and for a set the value); 0, or 111 traced.
int ReadSetting(RequestFrame& frame, int* item, int32_t* value) {
  // The caller must look at the returned result before it uses item or value.
  frame.Read(TqGetItemValue(frame.msg(), item, value));
  return frame.ReadResult();
}

}  // namespace

// Decides whether the client may use an item in its present state. kA takes attached, recognition
// and enrollment clients, kB only the last two, kF those two when the client also owns the focus,
// and kW the kA states plus training started. Returns 0 or the code to refuse with; the slot in
// *record is usable only after 0.
int Setting_Gate(const SettingRequest& q, SettingGate gate, int* record) {
  // Set first so that a refusal leaves -1 and not a stale slot.
  if (record) *record = -1;
  WsiClientRecord* client = nullptr;
  int rc = TQ_RC_NOT_VALID_REQUEST;
  switch (gate) {
    case SettingGate::kA:
      rc = q.frame->Client({kStateAttached, kStateRecognition, kStateEnrollment}, &client);
      break;
    case SettingGate::kB:
    case SettingGate::kF:
      rc = q.frame->Client({kStateRecognition, kStateEnrollment}, &client);
      break;
    case SettingGate::kW:
      rc = q.frame->Client(
          {kStateAttached, kStateRecognition, kStateTrainingStarted, kStateEnrollment}, &client);
      break;
  }
  // The rc test stands first because client can be relied on only after a successful lookup.
  if (rc == 0 && gate == SettingGate::kF && wsi_clients.header.focus_owner != client->appid)
    rc = TQ_RC_NOT_VALID_REQUEST;
  // The distance from the start of the table is the slot index: the third record gives 2.
  // Acquire_Lock and direct updates of the client's record need this number.
  if (rc == 0 && record) *record = static_cast<int>(client - wsi_clients.records);
  return rc;
}

// The value goes out even when rc is an error, so the client sees what it asked for or, where a
// handler clamps, the limited value.
int Setting_Set_Reply(const SettingRequest& q, int rc, int32_t value) {
  return spch_set_reply(wsi_current.reply_handle, static_cast<int16_t>(rc), q.item, value,
                        q.frame->synch());
}

// An error overrides the value: callers may pass whatever they hold, since a nonzero rc sends 0.
int Setting_Query_Reply(const SettingRequest& q, int rc, int32_t value) {
  return spch_query_reply(wsi_current.reply_handle, static_cast<int16_t>(rc), q.item,
                          rc == 0 ? value : 0, q.frame->synch());
}

void Setting_Engine_State(uint32_t state) { Notify_Side().Notify_Engine_State(0, state, 0); }

// The pointer is tested before the text, so null is refused. Only a slash and the two exact names
// are barred: "a..b" and ".x" pass.
bool Is_Plain_File_Name(const char* name) {
  return name && *name && !std::strchr(name, '/') && std::strcmp(name, ".") != 0 &&
         std::strcmp(name, "..") != 0;
}

int Set(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Set");
  int item = 0;
  int32_t value = 0;
  // After a failed read the item cannot be relied on, so the reply carries item 0 and value 0.
  if (ReadSetting(frame, &item, &value) != 0)
    return spch_set_reply(wsi_current.reply_handle, TQ_RC_BAD_VALUE, 0, 0, frame.synch());
  // The test keeps SettingItemName from building a string when this log level is off.
  if (LoggerP->Enabled(Logfile::WSI, kSetInfoLevel)) {
    const std::string name = SettingItemName(item);
    KEL_TRACE(Logfile::WSI, kSetInfoLevel, "    %-24s %s %s, value %d\n", "Set: Info!",
              "Request to set", name.c_str(), value);
  }
  const SettingRequest q{&frame, static_cast<int16_t>(item), value};
  // The lookup takes the full int, not the 16-bit item of the request: 65537 would shrink to 1
  // there but finds no row here.
  const SettingRow* row = FindSettingRow(item);
  return row ? row->set(q) : SetRefused(q);
}

int Query(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Query");
  int item = 0;
  int32_t value = 0;
  if (ReadSetting(frame, &item, &value) != 0)
    return spch_query_reply(wsi_current.reply_handle, TQ_RC_BAD_VALUE, 0, 0, frame.synch());
  const SettingRequest q{&frame, static_cast<int16_t>(item), 0};
  const SettingRow* row = FindSettingRow(item);
  return row ? row->query(q) : QueryRefused(q);
}

int Set_Directory(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Set_Directory");
  const char* directory = nullptr;
  frame.Read(TqGetDirectory(msg, &directory));
  int rc = frame.ReadResult();
  const char* path = TextOrEmpty(directory);
  // The sink is a file that playback creates in the session's directory:
  // a plain name that fits the path field, or "" to play to the device.
  if (rc == 0 && (std::strlen(path) >= sizeof wsi_current.audio_sink ||
                  (*path != '\0' && !Is_Plain_File_Name(path))))
    rc = TQ_RC_BAD_VALUE;
  // The copy fits because the length was refused with >= against the field size, which leaves room
  // for the NUL. After an error the earlier sink stays as it was, and "" clears it.
  if (rc == 0) std::strcpy(wsi_current.audio_sink, path);
  return spch_set_directory_reply(wsi_current.reply_handle, static_cast<int16_t>(rc),
                                  frame.synch());
}
