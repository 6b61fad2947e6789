#include "handlers/wsc_binary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/build_info.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/sysvars.h"
#include "handlers/handler_frame.h"
#include "handlers/settings_back_end.h"
#include "handlers/wsc_set.h"
#include "protocol/connection_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/param_items.h"
#include "protocol/return_codes.h"
#include "server/clients.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/session_pool.h"
#include "server/utterance_in_flight.h"
#include "userdata/enrollid.h"

namespace {

constexpr int kBinaryInfoLevel = 1;
constexpr int16_t kBinaryItemTraceFile = 100;
// Two version numbers of four characters each: the product's and the
// state package's layout.
constexpr char kVersionFormat[] = "%-4.4s %-4.4s";
constexpr char kStateLayoutVersion[] = "01.0";
constexpr std::size_t kVersionLength = 9;
constexpr std::size_t kMaxCallIdLength = 63;
constexpr std::size_t kSignalNoiseRoom = 256;
constexpr char kDefaultTraceName[] = "engine.log";
constexpr char kRedirectRoutine[] = "Redirect_Engine_Tracing";
constexpr mode_t kTraceFileMode = 0644;

// Data of a binary item as text: up to its first NUL or its end.
std::string BinaryText(const void* data, int length) {
  if (!data || length <= 0) return std::string();
  const char* text = static_cast<const char*>(data);
  return std::string(text, strnlen(text, static_cast<std::size_t>(length)));
}

// A printable copy for the trace: control bytes as '?'.
std::string TraceCopy(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return text;
}

std::string BinaryItemName(int item) {
  const char* name = spch_binary_item_name(item);
  if (name && *name) return name;
  return "(item " + std::to_string(item) + ")";
}

// Call and request ids enter every log line: short and printable only.
bool IsLogIdText(const std::string& text) {
  if (text.size() > kMaxCallIdLength) return false;
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

// Items 9 and 10: the call id or the request id.
int SetLogIds(int item, const void* data, int length) {
  const std::string id = BinaryText(data, length);
  if (!IsLogIdText(id)) return TQ_RC_BAD_VALUE;
  const bool call = item == TQ_CALLID;
  (call ? wsi_current.second_option : wsi_current.first_option) = id;
  const std::string setting = (call ? "SD:New_Call=" : "SD:Req_Id=") + id;
  int rc = 0;
  if (Settings_Back_End().Set_Audio_Source(static_cast<int16_t>(setting.size() + 1),
                                           setting.c_str()) != 0)
    rc = TQ_RC_NOT_VALID_REQUEST;
  const std::string& call_id = wsi_current.second_option;
  const std::string& req_id = wsi_current.first_option;
  for (int i = 0;; ++i) {
    Session* s = sessionPile.getSession(i);
    if (!s) break;
    std::snprintf(s->logIdBuffer(), SessionContext::kLogIdSize, "[sid=%s]%s[turn=%d][pid=0x%x]",
                  call_id.c_str(), req_id.c_str(), s->turn().utterance,
                  static_cast<unsigned>(getpid()));
    if (call) s->setNewCall(1);
  }
  KEL_TRACE(Logfile::WSI, kBinaryInfoLevel, "    %-24s %s\n",
            call ? "Call id changed, new log_id" : "Req id changed, new log_id",
            Session::getLogId());
  return rc;
}

// Item 3: a plain file name that playback creates in the session's
// directory; "" plays to the device again.
int SetAudioSink(const void* data, int length) {
  if (length > static_cast<int>(sizeof wsi_current.audio_sink)) return TQ_RC_BAD_VALUE;
  const std::string sink = BinaryText(data, length);
  if (sink.size() >= sizeof wsi_current.audio_sink) return TQ_RC_BAD_VALUE;
  if (!sink.empty() && !Is_Plain_File_Name(sink.c_str())) return TQ_RC_BAD_VALUE;
  std::memcpy(wsi_current.audio_sink, sink.c_str(), sink.size() + 1);
  return 0;
}

// Set while the last switch of the input file was refused: the device
// still reads the file before it, which an enrollment must not record
// again as the next sentence.
bool g_input_switch_refused = false;

constexpr char kInputFile[] = "SD:Input_File=";
constexpr char kRecognitionTimeout[] = "SD:Recognition-Timeout=";
constexpr char kNoInputTimeout[] = "SD:No-Input-Timeout=";
constexpr char kFileSource[] = "file:";

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// A no-input time-out set between recordings waits in wsi_parms for the
// next one: whose it is, and what stood there before it.
uint64_t g_no_input_by = 0;
int32_t g_no_input_before = 0;

// Whose the recording in flight is: its client's, until the focus moves on
// with the microphone left on and the new owner hears the rest. A client
// whose microphone-on this recording refused (it raced for the microphone
// and lost) never owns it, focus or not.
int32_t RecordingOwner(const UtteranceInFlight& recording) {
  const int32_t focus = wsi_clients.header.focus_owner;
  if (focus != 0 && focus != recording.appid &&
      !Mic_On_Refused_During(recording.session, recording.utterance, focus))
    return focus;
  return recording.appid;
}

int SetSourceText(const std::string& text) {
  return Settings_Back_End().Set_Audio_Source(static_cast<int16_t>(text.size() + 1), text.c_str());
}

// The input the session's audio reads now, as a setting that switches back
// to it; "" when it is no file.
std::string CurrentInputSetting() {
  int16_t length = 0;
  void* text = nullptr;
  if (Settings_Back_End().Query_Audio_Source(&length, &text) != 0 || text == nullptr || length <= 0)
    return "";
  const std::string source(static_cast<const char*>(text),
                           strnlen(static_cast<const char*>(text), static_cast<std::size_t>(length)));
  if (!StartsWith(source, kFileSource) || source.size() == sizeof kFileSource - 1) return "";
  return kInputFile + source.substr(sizeof kFileSource - 1);
}

// Item 1: a device setting; a switch of input file is remembered. The
// recording in flight is its client's: another's setting is refused (3)
// rather than changing it. What a client sets is kept in its record for
// its own recordings (Apply_Client_Audio_Settings).
int SetAudioSource(int appid, const void* data, int length) {
  const std::string text = BinaryText(data, length);
  const bool input = StartsWith(text, kInputFile);
  const UtteranceInFlight* recording = Utterance_In_Flight();
  if (recording != nullptr && RecordingOwner(*recording) != appid) {
    KEL_TRACE(Logfile::WSI, kBinaryInfoLevel,
              "    Set_Binary: refused '%s' of client 0x%x: the recording is client 0x%x's\n",
              TraceCopy(text).c_str(), static_cast<unsigned>(appid),
              static_cast<unsigned>(RecordingOwner(*recording)));
    return TQ_RC_NOT_WHILE_MIC_ON;
  }
  WsiClientRecord* client = Client_Record(Find_Client(appid));
  Session* session = sessionState();
  std::string opened_with;
  if (input && client != nullptr && session != nullptr && session->input_switch().by == 0)
    opened_with = CurrentInputSetting();
  const int32_t no_input_before = wsi_parms.no_input_timeout_frame;

  const bool refused =
      Settings_Back_End().Set_Audio_Source(static_cast<int16_t>(length), data) != 0;
  if (input) g_input_switch_refused = refused;
  if (refused) return TQ_RC_NOT_VALID_REQUEST;
  if (client == nullptr) return 0;
  ClientAudioSettings& own = client->audio_settings;
  if (StartsWith(text, kRecognitionTimeout)) {
    own.has_recognition_timeout = true;
    own.recognition_timeout = wsi_parms.recognition_timeout;
  } else if (StartsWith(text, kNoInputTimeout) && recording == nullptr) {
    // Set during its own recording it counts from now and is spent there.
    if (g_no_input_by == 0) g_no_input_before = no_input_before;
    g_no_input_by = client->serial;
  } else if (input && session != nullptr) {
    own.input = text;
    own.input_session = session;
    Session::InputSwitch& on = session->input_switch();
    if (on.by == 0) on.opened_with = opened_with;
    on.by = client->serial;
  }
  return 0;
}

}  // namespace

void Forget_Input_Switches(Session* session) {
  if (session == nullptr) return;
  session->input_switch() = Session::InputSwitch{};
  for (WsiClientRecord& r : wsi_clients.records) r.audio_settings.ForgetInputOf(session);
}

bool Apply_Client_Audio_Settings(WsiClientRecord* client, Session* session) {
  if (client == nullptr) return true;
  const ClientAudioSettings& own = client->audio_settings;
  wsi_parms.recognition_timeout = own.has_recognition_timeout ? own.recognition_timeout
                                                              : WsiParms{}.recognition_timeout;
  if (g_no_input_by != 0 && g_no_input_by != client->serial)
    wsi_parms.no_input_timeout_frame = g_no_input_before;
  g_no_input_by = 0;
  if (session == nullptr) return true;
  Session::InputSwitch& on = session->input_switch();
  const bool has_own = !own.input.empty() && own.input_session == session;
  if (has_own ? on.by == client->serial : on.by == 0) return true;
  const std::string& wanted = has_own ? own.input : on.opened_with;
  if (wanted.empty() || SetSourceText(wanted) != 0) {
    LoggerP->Print("Mic_On: client 0x%x would record the input another client switched to; "
                   "switching back to '%s' failed",
                   static_cast<unsigned>(client->appid), TraceCopy(wanted).c_str());
    LoggerP->Flush();
    return false;
  }
  on.by = has_own ? client->serial : 0;
  return true;
}

namespace {

int SetBinaryItem(int appid, int item, const void* data, int length) {
  switch (item) {
    case TQ_AUDIO_SOURCE:
      return SetAudioSource(appid, data, length);
    case TQ_MNR_VALUE:
      return Restore_Engine_State(static_cast<const uint8_t*>(data), length);
    case TQ_AUDIO_SINK:
      return SetAudioSink(data, length);
    case TQ_SIGNAL_NOISE:
      return Set_Signal_Noise(appid, length, static_cast<const char*>(data));
    case TQ_CALLID:
    case TQ_LOGGING_ID:
      return SetLogIds(item, data, length);
    case kBinaryItemTraceFile:
      return Redirect_Engine_Tracing(BinaryText(data, length).c_str());
    default:
      return TQ_RC_NOT_VALID_REQUEST;
  }
}

int BinaryReply(const RequestFrame& frame, int rc, int item, int length, const void* data) {
  if (rc != 0) {
    length = 0;
    data = nullptr;
  }
  return spch_query_binary_reply(wsi_current.reply_handle, static_cast<int16_t>(rc),
                                 static_cast<int16_t>(item), static_cast<int16_t>(length), data,
                                 frame.synch());
}

int QueryAudioSource(const RequestFrame& frame, int item) {
  int16_t length = 0;
  void* text = nullptr;
  const int rc = Settings_Back_End().Query_Audio_Source(&length, &text);
  if (rc == 0 && (length < 0 || (length > 0 && !text))) length = 0;
  return BinaryReply(frame, rc, item, length, text);
}

int QueryEngineState(const RequestFrame& frame, int item) {
  std::vector<uint8_t> package;
  const int rc = Build_Engine_State(&package);
  return BinaryReply(frame, rc, item, static_cast<int>(package.size()), package.data());
}

int QuerySignalNoise(const RequestFrame& frame, int item) {
  char text[kSignalNoiseRoom] = {};
  const int rc = Query_Signal_Noise(frame.appid(), text, sizeof text);
  return BinaryReply(frame, rc, item, static_cast<int>(std::strlen(text)), text);
}

int QueryVersion(const RequestFrame& frame, int item) {
  char text[kVersionLength + 1] = {};
  std::snprintf(text, sizeof text, kVersionFormat, blddate()->version, kStateLayoutVersion);
  return BinaryReply(frame, 0, item, static_cast<int>(kVersionLength), text);
}

int QueryCallId(const RequestFrame& frame, int item) {
  const std::string& id = wsi_current.second_option;
  return BinaryReply(frame, 0, item, static_cast<int>(id.size()), id.c_str());
}

// The trace file, opened here so that no link is followed: a plain name in
// the log directory, a regular file, appended to or emptied as at start.
FILE* OpenTraceFile(const std::string& name, std::string* path) {
  const char* log_dir = sysvget(SPCH_LOG);
  std::string dir = log_dir && *log_dir ? log_dir : TextOrEmpty(wsi_parms.run_directory);
  if (dir.empty()) dir = ".";
  *path = dir + "/" + name;
  if (!Is_Plain_File_Name(name.c_str())) return nullptr;
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return nullptr;
  const bool append = wsi_parms.log_append != 0;
  // raw open: the trace file the operator names, in the log directory
  // (not a stored file); non-blocking so a FIFO there cannot hold the engine.
  const int fd = ::openat(
      dir_fd, name.c_str(),
      O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : O_TRUNC),
      kTraceFileMode);
  ::close(dir_fd);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, append ? O_APPEND : 0);
  FILE* stream = ::fdopen(fd, append ? "a" : "w");
  if (!stream) ::close(fd);
  return stream;
}

// The trace file this module opened last; the log never closes a stream it
// was given, so it is closed here once the log has moved on.
FILE* g_redirected_trace = nullptr;

}  // namespace

int Set_Signal_Noise(int appid, int length, const char* text) {
  const int record = Find_Client(appid);
  const WsiClientRecord* client = Client_Record(record);
  if (!client ||
      (client->session_kind != kStateRecognition && client->session_kind != kStateEnrollment))
    return TQ_RC_NOT_VALID_REQUEST;
  Session* s = sessionState();
  const char* user = s ? TextOrEmpty(s->getUserId()) : "";
  const char* enrollment = s ? TextOrEmpty(s->getEnrollId()) : "";
  // The client's bytes need not end in a NUL; the store reads a text.
  const std::string noise = BinaryText(text, length);
  if (!Acquire_Lock(record)) return 0;
  Enrollid enrollments;
  const int rc = enrollments.Set_SignalNoise(user, enrollment, static_cast<int16_t>(noise.size()),
                                             noise.c_str());
  Release_Lock(record);
  return rc == 0 ? 0 : TQ_RC_SERVER_FILE_OPEN_ERROR;
}

int Query_Signal_Noise(int appid, char* buffer, int size) {
  if (size > 0) buffer[0] = '\0';
  const WsiClientRecord* client = Client_Record(Find_Client(appid));
  if (!client ||
      (client->session_kind != kStateRecognition && client->session_kind != kStateEnrollment))
    return TQ_RC_NOT_VALID_REQUEST;
  Session* s = sessionState();
  const char* text = nullptr;
  Enrollid enrollments;
  const int rc = enrollments.Query_SignalNoise(s ? TextOrEmpty(s->getUserId()) : "",
                                               s ? TextOrEmpty(s->getEnrollId()) : "", &text);
  // Absent (-1) is an empty text; an enrollment that cannot be read fails.
  if (rc != 0 && rc != -1) return TQ_RC_NOT_VALID_REQUEST;
  if (size > 0) std::snprintf(buffer, static_cast<std::size_t>(size), "%s", TextOrEmpty(text));
  return 0;
}

int Redirect_Engine_Tracing(const char* name) {
  const std::string file = name && *name ? name : kDefaultTraceName;
  std::string path;
  FILE* stream = OpenTraceFile(file, &path);
  if (!stream) {
    LogMessage(KDZAE0004W, kRedirectRoutine, "Failed to open file '%s'.", AsFileName(path.c_str()));
    return TQ_RC_SERVER_FILE_OPEN_ERROR;
  }
  LoggerP->Close();
  LoggerP->Open(path.c_str(), stream);
  if (g_redirected_trace) std::fclose(g_redirected_trace);
  g_redirected_trace = stream;
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::ENG);
  LoggerP->Header("Engine logging redirected.");
  LoggerP->Log("\n");
  LoggerP->Unlock();
  LoggerP->Flush();
  return 0;
}

int Set_Binary(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Set_Binary");
  int item = 0;
  int32_t unused = 0;
  int length = 0;
  const void* data = nullptr;
  frame.Read(TqGetItemValue(msg, &item, &unused));
  frame.Read(TqGetDataLen(msg, &length));
  frame.Read(TqGetData(msg, &data));
  if (frame.ReadResult() != 0 || length < 0 || (length > 0 && !data))
    return spch_set_binary_reply(wsi_current.reply_handle, TQ_RC_BAD_VALUE, 0, 0, nullptr,
                                 frame.synch());
  if (LoggerP->Enabled(Logfile::WSI, kBinaryInfoLevel)) {
    const std::string name = BinaryItemName(item);
    if (item == TQ_MNR_VALUE)
      KEL_TRACE(Logfile::WSI, kBinaryInfoLevel, "    %-24s %s, length %d\n",
                "Set_Binary: ", name.c_str(), length);
    else
      KEL_TRACE(Logfile::WSI, kBinaryInfoLevel, "    %-24s %s, value %s\n",
                "Set_Binary: ", name.c_str(), TraceCopy(BinaryText(data, length)).c_str());
  }
  const int rc = SetBinaryItem(frame.appid(), item, data, length);
  return spch_set_binary_reply(wsi_current.reply_handle, static_cast<int16_t>(rc),
                               static_cast<int16_t>(item), static_cast<int16_t>(length), data,
                               frame.synch());
}

int Query_Binary(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Query_Binary");
  int item = 0;
  int32_t unused = 0;
  frame.Read(TqGetItemValue(msg, &item, &unused));
  if (frame.ReadResult() != 0) return BinaryReply(frame, TQ_RC_BAD_VALUE, 0, 0, nullptr);
  switch (item) {
    case TQ_AUDIO_SOURCE:
      return QueryAudioSource(frame, item);
    case TQ_MNR_VALUE:
      return QueryEngineState(frame, item);
    case TQ_SIGNAL_NOISE:
      return QuerySignalNoise(frame, item);
    case TQ_VERSION_VALUE:
      return QueryVersion(frame, item);
    case TQ_CALLID:
      return QueryCallId(frame, item);
    default:
      return BinaryReply(frame, TQ_RC_NOT_VALID_REQUEST, item, 0, nullptr);
  }
}

bool Input_Switch_Refused() { return g_input_switch_refused; }

void Forget_Refused_Input_Switch() { g_input_switch_refused = false; }
