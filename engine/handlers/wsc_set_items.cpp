/*
 * Carries out the settings that need more than one call or store, such as a value that is clamped,
 * handed to the decoder, announced and then kept in the enrollment. Set_Rejection_Threshold and
 * Set_Optimize_Performance show the fullest path: gate, checks of value and user, reply,
 * engine-state notice, then the enrollment write between Acquire_Lock and Release_Lock, with the
 * reply's own result returned at the end. The query functions turn a stored form back into the
 * client's units. The trace items change the log levels and pass them to the connections and the
 * audio side.
 */
#include "handlers/wsc_set_items.h"

#include <cstdio>
#include <string>

#include "decoder/decoder_settings.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/morvind.h"
#include "foundation/sysvars.h"
#include "handlers/settings_back_end.h"
#include "handlers/wsc_set.h"
#include "protocol/conn_table.h"
#include "protocol/notify_msgs.h"
#include "protocol/param_items.h"
#include "protocol/return_codes.h"
#include "server/clients.h"
#include "server/notify_groups.h"
#include "server/recording_end.h"
#include "server/server_records.h"
#include "server/session.h"
#include "userdata/enrollid.h"

namespace {

constexpr char kOptimizeRoutine[] = "Set_Optimize_Performance";
constexpr char kCancelRoutine[] = "Cancel_Training";
constexpr int32_t kWideThresholdMax = 100;
constexpr int32_t kNarrowThresholdMax = 10;
constexpr int32_t kThresholdKept = -1;
constexpr int32_t kTimeoutMinMs = 100;
constexpr int32_t kTimeoutMaxMs = 10000;
constexpr int32_t kOptimizeFirst = 1;
constexpr int32_t kOptimizeLast = 4;
constexpr uint32_t kSpeedPercentMax = 100;
constexpr int32_t kOptimizeDynamic = 3;
constexpr int32_t kOptimizeAbsent = 3;
constexpr int32_t kReducedCpuState = 3;
constexpr int kOptimizeInfoLevel = 1;
constexpr int kTracerLevels = 1;  // the tracer takes 0 and 1
constexpr int kAudioLevelShift = 26;
constexpr uint32_t kAudioLevelBits = 3;
constexpr int kApiTraceConnection = 0;
constexpr std::size_t kAudioSettingText = 4200;
constexpr uint32_t kMicStateOnNotice = 0;
constexpr uint32_t kMicStateOffNotice = 1;
constexpr uint32_t kFocusStateHeld = 1;

// Gives "" both without a session and for a session without a user, so one test covers both.
const char* SessionUser() {
  Session* s = sessionState();
  return s ? TextOrEmpty(s->getUserId()) : "";
}
const char* SessionEnrollment() {
  Session* s = sessionState();
  return s ? TextOrEmpty(s->getEnrollId()) : "";
}

// The decoder settings of the session select the 0-100 threshold range.
bool WideThresholdScale() {
  Session* s = sessionState();
  // The cast gives null when there are no parameters or they are of another type, and the narrow
  // scale then applies.
  const auto* settings = s ? dynamic_cast<const DecoderSettings*>(s->getRecoParms()) : nullptr;
  return settings && settings->rejection_type != 0;
}

// Clamps to 0-100 on the wide scale and to 0-10 on the narrow one, where -1 alone passes
// untouched. So 25 stays 25 or becomes 10, -1 becomes 0 or stays -1, and -5 becomes 0 on both.
int32_t LimitThreshold(int32_t value, bool wide) {
  if (wide) return value < 0 ? 0 : value > kWideThresholdMax ? kWideThresholdMax : value;
  if (value == kThresholdKept) return value;
  return value < 0 ? 0 : value > kNarrowThresholdMax ? kNarrowThresholdMax : value;
}

// Sends one setting text (NUL counted) to the audio side.
int SendAudioSetting(const char* text) {
  // The NUL is part of the count: "SD:Log_Level=3" has 14 characters and is sent as 15.
  const std::size_t n = std::char_traits<char>::length(text) + 1;
  return Settings_Back_End().Set_Audio_Source(static_cast<int16_t>(n), text);
}

const char* OptimizationName(int32_t stored) {
  switch (stored) {
    case 1:
      return "Balanced";
    case 2:
      return "Accurate";
    case kOptimizeDynamic:
      return "Dynamic";
    default:
      return "Speed";
  }
}

// The session's speed and accuracy setting follows a stored optimisation:
// 3 makes it dynamic (the fixed mode stays), anything else fixes the mode.
void ApplyOptimization(int32_t stored) {
  Session* s = sessionState();
  SessionKnob* knob = s ? s->getKnob() : nullptr;
  if (!knob) return;
  // Worked out before the knob is touched and used for the log line alone; the setters below run
  // even when nothing changes.
  const bool changes =
      stored == kOptimizeDynamic ? !knob->IsDynamic() : knob->IsDynamic() || knob->Mode() != stored;
  if (changes) {
    // Below zero the value is a percentage p kept as -1 - p, so -31 is logged as 30 out of 100.
    if (stored >= 0)
      KEL_TRACE(Logfile::ENG, kOptimizeInfoLevel, "    %-24s %s\n",
                "Optimization changed to:", OptimizationName(stored));
    else
      KEL_TRACE(Logfile::ENG, kOptimizeInfoLevel, "    %-24s %s %d %s\n",
                "Optimization changed to:", "Variable", -1 - stored, "(out of 100)");
  }
  if (stored == kOptimizeDynamic) {
    knob->SetDynamic(true);
  } else {
    knob->SetMode(stored);
    knob->SetDynamic(false);
  }
}

// Tells a client that has just set a notification the present state, so that it need not wait for
// the next change. Items without a case get no notice.
void NoticeToRequester(int item) {
  const int handle = wsi_current.reply_handle;
  const WsiClientHeader& h = wsi_clients.header;
  switch (item) {
    case kNotifyAudioLevel:
      Settings_Back_End().Audio_Set(kNotifyAudioLevel, wsi_notify.flags[0]);
      break;
    case kNotifyMicState:
      if (Mic_On())
        spch_notify_mic_state(handle, 0, kMicStateOnNotice, wsi_parms.client_time_base);
      else
        spch_notify_mic_state(handle, 0, kMicStateOffNotice, wsi_parms.mic_off_time);
      break;
    case kNotifyFocusState:
      // With no focus owner nothing is sent. An owner missing from the client table is still
      // reported, with a null name.
      if (h.focus_owner != 0) {
        const int owner = Find_Client(h.focus_owner);
        spch_notify_focus_state(handle, 0, kFocusStateHeld,
                                owner >= 0 ? wsi_clients.records[owner].app_name : nullptr);
      }
      break;
    case kNotifyEngineState: {
      const uint32_t exclusive[] = {kSettingsStateNoExclusive, kSettingsStateNavigatorExclusive,
                                    kSettingsStateOtherExclusive};
      const int32_t state = wsi_parms.exclusive_vocabularies;
      // Four notices in a row describe the engine: CPU mode, exclusive vocabularies, last speech
      // state and last speech boundary.
      spch_notify_engine_state(
          handle, 0, h.reduced_cpu_client != 0 ? kSettingsStateReducedCpu : kSettingsStateNormal,
          0);
      // The state doubles as an index into exclusive, so anything outside 0 to 2 is sent as no
      // exclusive vocabularies.
      spch_notify_engine_state(handle, 0, exclusive[state >= 0 && state <= 2 ? state : 0], 0);
      spch_notify_engine_state(handle, 0, static_cast<uint32_t>(wsi_parms.last_speech_state), 0);
      spch_notify_engine_state(handle, 0, static_cast<uint32_t>(wsi_parms.last_speech_boundary), 0);
      break;
    }
    default:
      break;
  }
}

// The whole level word in two steps: its bits on, then the others off.
void SetLevelWord(uint32_t word) {
  // This call does not lower the bits missing from word; without the second one, levels set
  // earlier would stay on.
  LoggerP->Set_Log_Level(word, 3);
  LoggerP->Set_Log_Level(~word, 0);
}

}  // namespace

int Set_Rejection_Threshold(const SettingRequest& q) {
  int record = -1;
  if (Setting_Gate(q, SettingGate::kA, &record) != 0)
    return Setting_Set_Reply(q, TQ_RC_NOT_VALID_REQUEST, q.value);
  const char* user = SessionUser();
  if (*user == '\0') return Setting_Set_Reply(q, TQ_RC_BAD_USERID, q.value);
  // The background noise item also comes through here and is held to the narrow range whatever the
  // decoder settings say.
  const bool wide = q.item == TQ_REJECTION_THRESHOLD && WideThresholdScale();
  const int32_t limited = LimitThreshold(q.value, wide);
  const int rc = Settings_Back_End().Decoder_Set(q.item, limited);
  const int sent = Setting_Set_Reply(q, rc, limited);
  if (rc != 0) return sent;
  Setting_Engine_State(kSettingsStateParameters);
  // The 0-100 threshold belongs to the acoustic model; the enrollment
  // keeps the others.
  if (!wide && Acquire_Lock(record)) {
    Enrollid enrollments;
    enrollments.Set_Rejection_Threshold(user, SessionEnrollment(), q.item, limited);
    Release_Lock(record);
  }
  return sent;
}

int Set_Command_Timeout(const SettingRequest& q) {
  if (Setting_Gate(q, SettingGate::kB) != 0)
    return Setting_Set_Reply(q, TQ_RC_NOT_VALID_REQUEST, q.value);
  // A time out of range is limited, not refused: 50 becomes 100 ms and 20000 becomes 10000 ms.
  const int32_t ms = q.value < kTimeoutMinMs   ? kTimeoutMinMs
                     : q.value > kTimeoutMaxMs ? kTimeoutMaxMs
                                               : q.value;
  Session* s = sessionState();
  const double per_frame = s ? s->getmsecs_per_frame() : 0.0;
  // Without a frame length there is nothing to count the time-out in.
  if (!(per_frame > 0.0)) return Setting_Set_Reply(q, TQ_RC_NOT_VALID_REQUEST, ms);
  // Adding 0.5 rounds to the nearest frame. At 15 ms per frame, 100 ms is 6.67 frames and becomes
  // 7, which Query_Command_Timeout turns back into 105 ms, while the reply to the set still says
  // 100.
  const int frames = static_cast<int>(ms / per_frame + 0.5);
  const int rc = Settings_Back_End().Decoder_Set(q.item, frames);
  const int sent = Setting_Set_Reply(q, rc, ms);
  if (rc == 0) Setting_Engine_State(kSettingsStateParameters);
  return sent;
}

int Query_Command_Timeout(const SettingRequest& q) {
  if (Setting_Gate(q, SettingGate::kB) != 0)
    return Setting_Query_Reply(q, TQ_RC_NOT_VALID_REQUEST, 0);
  int frames = 0;
  const int rc = Settings_Back_End().Decoder_Query(q.item, &frames);
  Session* s = sessionState();
  const double per_frame = s ? s->getmsecs_per_frame() : 0.0;
  // Without a session per_frame is 0 and so is the time; after a decoder error Setting_Query_Reply
  // sends 0 as well.
  return Setting_Query_Reply(q, rc, static_cast<int32_t>(frames * per_frame + 0.5));
}

int Set_Optimize_Performance(const SettingRequest& q) {
  int record = -1;
  if (Setting_Gate(q, SettingGate::kA, &record) != 0)
    return Setting_Set_Reply(q, TQ_RC_NOT_VALID_REQUEST, q.value);
  const bool percentage = q.item == TQ_SPEEDVSACCURACY;
  // The cast to unsigned lets one comparison cover both ends: -1 becomes 4294967295 and fails.
  const bool valid = percentage ? static_cast<uint32_t>(q.value) <= kSpeedPercentMax
                                : q.value >= kOptimizeFirst && q.value <= kOptimizeLast;
  if (!valid) {
    LogMessage(KDZAE0003W, kOptimizeRoutine, "Received invalid parameter for '%s'.", "value");
    return Setting_Set_Reply(q, TQ_RC_BAD_VALUE, q.value);
  }
  const char* user = SessionUser();
  if (*user == '\0') {
    LogMessage(KDZAE0273W, kOptimizeRoutine, "No userid has been specified.");
    return Setting_Set_Reply(q, TQ_RC_BAD_USERID, q.value);
  }
  // The client is answered before the enrollment lock is tried, so the reply does not depend on
  // the lock. ApplyOptimization changes the running session either way.
  const int sent = Setting_Set_Reply(q, 0, q.value);
  // Percentages are stored below zero so that they cannot be mistaken for modes 1 to 4: 0 becomes
  // -1, 30 becomes -31 and 100 becomes -101.
  const int32_t stored = percentage ? -1 - q.value : q.value;
  if (percentage) Settings_Back_End().Viterbi_Set(TQ_SPEEDVSACCURACY, stored);
  Setting_Engine_State(kSettingsStateParameters);
  if (Acquire_Lock(record)) {
    Enrollid enrollments;
    enrollments.Set_Optimize(user, SessionEnrollment(), stored);
    Release_Lock(record);
  }
  ApplyOptimization(stored);
  return sent;
}

int Query_Optimize_Performance(const SettingRequest& q) {
  if (Setting_Gate(q, SettingGate::kA) != 0)
    return Setting_Query_Reply(q, TQ_RC_NOT_VALID_REQUEST, 0);
  Enrollid enrollments;
  int stored = kOptimizeAbsent;
  // A failed lookup may have left something in stored, so the default 3 is put back.
  if (enrollments.Query_Optimize(SessionUser(), SessionEnrollment(), &stored) != 0)
    stored = kOptimizeAbsent;
  // The mapping is its own inverse: a stored -31 answers 30.
  return Setting_Query_Reply(q, 0, q.item == TQ_SPEEDVSACCURACY ? -1 - stored : stored);
}

int Cancel_Training(const SettingRequest& q) {
  // The client is only looked up, without the test of its state that Setting_Gate makes.
  const int record = Find_Client(q.frame->appid());
  if (record < 0) return Setting_Set_Reply(q, TQ_RC_NOT_VALID_REQUEST, q.value);
  const char* user = SessionUser();
  if (*user == '\0') {
    LogMessage(KDZAE0273W, kCancelRoutine, "No userid has been specified.");
    return Setting_Set_Reply(q, TQ_RC_BAD_USERID, q.value);
  }
  // The enrollment write is the whole request here, so a refused lock must fail it, unlike in the
  // handlers that write as a later step.
  if (!Acquire_Lock(record)) return Setting_Set_Reply(q, TQ_RC_USERID_BUSY, q.value);
  Enrollid enrollments;
  enrollments.Set_Cancel_Training(user, SessionEnrollment());
  Release_Lock(record);
  return Setting_Set_Reply(q, 0, q.value);
}

int Set_Enable_Exclusive_Vocabs(const SettingRequest& q) {
  int record = -1;
  if (Setting_Gate(q, SettingGate::kW, &record) != 0)
    return Setting_Set_Reply(q, TQ_RC_NOT_VALID_REQUEST, q.value);
  // Kept for the client even when it lacks the focus; record is a valid index because the gate
  // returned 0.
  wsi_clients.records[record].exclusive_vocabs = q.value;
  const int sent = Setting_Set_Reply(q, 0, q.value);
  const int appid = q.frame->appid();
  if (appid == wsi_clients.header.focus_owner) {
    Settings_Back_End().Decoder_Enable_Session(appid, q.value);
    Notify_Exclusive_Vocabs(appid, q.value);
  }
  return sent;
}

int Set_Reduced_CPU_Mode(const SettingRequest& q) {
  const int appid = q.frame->appid();
  WsiClientHeader& h = wsi_clients.header;
  // Only a real change is accepted, and only from the focus owner: entering while no client holds
  // the mode, or leaving while one does. Entering twice is refused.
  const bool accepted =
      Setting_Gate(q, SettingGate::kW) == 0 && h.focus_owner == appid &&
      ((q.value != 0 && h.reduced_cpu_client == 0) || (q.value == 0 && h.reduced_cpu_client != 0));
  if (!accepted) return Setting_Set_Reply(q, TQ_RC_NOT_VALID_REQUEST, q.value);
  const int sent = Setting_Set_Reply(q, 0, q.value);
  if (q.value == 0) {
    Exit_Reduced_CPU_Mode(appid, TQ_REDUCED_CPU_MODE, 0);
    return sent;
  }
  // Marks the mode as on: the acceptance test above and the engine-state notice in
  // NoticeToRequester both read this field.
  h.reduced_cpu_client = appid;
  Settings_Back_End().Audio_Set(TQ_REDUCED_CPU_MODE, q.value);
  Setting_Engine_State(kSettingsStateReducedCpu);
  Settings_Back_End().Decoder_Enable_Session(appid, kReducedCpuState);
  return sent;
}

int Set_Trace_Level(const SettingRequest& q) {
  if (q.item == kSettingItemTracer) {
    if (q.value < 0 || q.value > kTracerLevels)
      return Setting_Set_Reply(q, TQ_RC_NOT_VALID_REQUEST, q.value);
    Morvind::Trace.Set_Log_Level(q.value);
    return Setting_Set_Reply(q, 0, q.value);
  }
  SetLevelWord(static_cast<uint32_t>(q.value));
  // Enabled sees the levels SetLevelWord has just set, so the order matters. Connection 0 comes
  // first, and the loop over the clients stops at the first failure.
  if (LoggerP->Enabled(Logfile::API, 1) &&
      spch_set_api_logging(kApiTraceConnection, q.value, Logfile::stream()) == 0) {
    for (const WsiClientRecord& r : wsi_clients.records)
      if (r.in_use && spch_set_api_logging(r.handle, q.value, Logfile::stream()) != 0) break;
  }
  if (LoggerP->Enabled(Logfile::AUD, 1)) {
    char text[kAudioSettingText];
    // The audio level is cut out of bits 26 and 27 of the word: 0x08000000 gives 2.
    std::snprintf(
        text, sizeof text, "SD:Log_Level=%d",
        static_cast<int>((static_cast<uint32_t>(q.value) >> kAudioLevelShift) & kAudioLevelBits));
    SendAudioSetting(text);
    if (LoggerP->Enabled(Logfile::API, 2)) {
      const char* log_dir = sysvget(SPCH_LOG);
      // A null directory is sent as empty text, since %s must not be given a null pointer.
      std::snprintf(text, sizeof text, "SD:Save_Audio=%s", log_dir ? log_dir : "");
      SendAudioSetting(text);
    }
  }
  return Setting_Set_Reply(q, 0, q.value);
}

int Set_API_Trace_Level(const SettingRequest& q) {
  // The mask limits the change to the API log type, where Set_Trace_Level rewrites the whole word.
  LoggerP->Set_Log_Level(Logfile::StaticLogTypes[Logfile::API].mask, q.value);
  return Setting_Set_Reply(q, 0, q.value);
}

int Query_Trace_Level(const SettingRequest& q) {
  int32_t value = 0;
  if (q.item == TQ_ENGINE_LOG_TYPE)
    value = static_cast<int32_t>(LoggerP->LevelMask());
  else if (q.item == kSettingItemTracer)
    value = Morvind::Trace.Level();
  else
    spch_query_api_logging(wsi_current.reply_handle, &value);
  return Setting_Query_Reply(q, 0, value);
}

int Set_Notification(const SettingRequest& q) {
  const int rc = Register_Notification(q.frame->appid(), wsi_current.reply_handle, q.item, q.value);
  const int sent = Setting_Set_Reply(q, rc, q.value);
  // Comes after the reply, so the result is sent before the first notice.
  NoticeToRequester(q.item);
  return sent;
}
