/*
 * Brings the server object up and takes it down again. The constructor resets the shared records
 * first and reads the configuration after that, since the trace, the phrase hook and the dummy
 * image all go by what wsi_parms then holds. While the object lives, the item-name lookups answer
 * and recognized-phrase messages can gather in g_kept through the reply hooks. The destructor
 * closes the audio and decoder sessions, unhooks g_kept before writing or dropping what it
 * gathered, and frees the dummy image last.
 */
#include "server/wsi.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <vector>

#include "foundation/catcher.h"
#include "foundation/log_report.h"
#include "foundation/morvind.h"
#include "foundation/shared_file_image.h"
#include "foundation/sysvars.h"
#include "protocol/msg_types.h"
#include "protocol/reply_frame.h"
#include "protocol/tq_scratch.h"
#include "server/audio_side.h"
#include "server/decoder_side.h"
#include "server/clients.h"
#include "server/request_table.h"
#include "server/server_config.h"
#include "server/server_records.h"
#include "server/wsi_shutdown.h"

WSI* wsi = nullptr;

namespace {

// The position is the item number, so the null entries must stay: items 19 to 29 have no name,
// which puts TQ_ENABLE_EXCLUSIVE_VOCABS at 30.
constexpr const char* kSetNames[] = {
    nullptr,
    "TQ_SAVE_AUDIO",
    "TQ_AUDIO_INPUT_MODE",
    "TQ_AUDIO_INPUT_GAIN",
    "TQ_AUDIO_OUTPUT_MODE",
    "TQ_AUDIO_OUTPUT_GAIN",
    "TQ_PM_ENABLE",
    "TQ_CONNECTION_ID",
    "TQ_AUDIO_DEVICE",
    "TQ_AVAILABLE_AUDIO_DEVICES",
    "TQ_AUDIO_CONFIGURATION",
    "TQ_REJECTION_THRESHOLD",
    "TQ_NOTIFY_AUDIO_LEVEL",
    "TQ_NOTIFY_COMMAND_WORD",
    "TQ_NOTIFY_MIC_STATE",
    "TQ_NOTIFY_FOCUS_STATE",
    "TQ_NOTIFY_ENGINE_STATE",
    "TQ_NOTIFY_AUDIO_ECHO",
    "TQ_NOTIFY_PHONETICS",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "TQ_ENABLE_EXCLUSIVE_VOCABS",
    "TQ_REDUCED_CPU_MODE",
    "TQ_SAVE_ALL",
    "TQ_IMMEDIATE_FIRMUP_MODE",
    nullptr,
    "TQ_UNAMBIGUOUS_COMMAND_PHRASE_TIMEOUT",
    "TQ_COMMAND_PHRASE_TIMEOUT",
    "TQ_OPTIMIZE_PERFORMANCE",
    "TQ_RELOAD_ACOUSTICS",
    "TQ_TEXT_PHRASE_TIMEOUT",
    "TQ_PHRASE_ALTERNATIVES",
    "TQ_SILENCE_DETECTION",
    "TQ_DELAY_EXIT",
    "TQ_RESET_TEMP_POOL",
    "TQ_ALLOW_AUTO_ADDWORD",
    "TQ_CANCEL_TRAINING",
    "TQ_DYNAMIC_ADAPTATION",
    "TQ_RECO_PHONETIC_PRONUNCIATIONS",
    "TQ_SCORE_TO_RETURN",
    "TQ_FAVOUR_COMPLETE_PATH",
    "TQ_BACKGROUND_NOISE_REJECTION",
    "TQ_SPEEDVSACCURACY",
    "TQ_ENGINE_LOG_TYPE",
};
// Catches a row added or lost, which would shift the names after it; two rows swapped still pass.
static_assert(std::size(kSetNames) == 53);

constexpr const char* kSetBinaryNames[] = {
    nullptr,
    "TQ_AUDIO_SOURCE",
    "TQ_MNR_VALUE",
    "TQ_AUDIO_SINK",
    "TQ_SIGNAL_NOISE",
    "TQ_VERSION_VALUE",
    "TQ_AUDVID_SOURCE",
    "TQ_AUDVID_DUMPPATH",
    "TQ_VISUAL_FE_CONFIG",
    "TQ_CALLID",
    "TQ_LOGGING_ID",
};
static_assert(std::size(kSetBinaryNames) == 11);

bool g_names = false;

// Keeps the recognized-phrase messages sent while dummy_data is on; they
// are appended to the dummy file when the server goes.
class KeptResults final : public ReplyServerHooks {
 public:
  // Reads the mask on each call, so the answer follows the configuration even though the hooks are
  // installed whatever the mask says.
  bool RecordsPhraseResults() const override {
    return (wsi_parms.services_mask & kServiceDummyData) != 0;
  }
  // Takes the message over; it stays in memory until WriteTo or Clear.
  void RecordPhraseResult(SpchMsgPtr msg) override { kept_.push_back(std::move(msg)); }

  // Appends the raw message bytes back to back in the order they were recorded, with no separator
  // added. The list is emptied whether or not the file opened.
  void WriteTo(const char* path) {
    // raw open: the dummy-data file the operator names at start.
    if (FILE* f = std::fopen(path, "abe")) {
      for (const SpchMsgPtr& m : kept_) std::fwrite(m->bytes(), 1, m->length(), f);
      std::fclose(f);
    }
    kept_.clear();
  }
  void Clear() { kept_.clear(); }

 private:
  std::vector<SpchMsgPtr> kept_;
};

KeptResults g_kept;
std::unique_ptr<SharedFileImage> g_dummy_image;

void StartValues() {
  // What main has set before the server exists stays.
  WsiParms from_main = wsi_parms;
  // Everything not copied back below falls to its default, so a further field that main sets
  // before the server exists needs its own line here.
  wsi_parms = WsiParms{};
  wsi_parms.run_directory = from_main.run_directory;
  wsi_parms.listening_port = from_main.listening_port;
  wsi_parms.autostart_port = from_main.autostart_port;
  wsi_parms.autostart_segment = from_main.autostart_segment;
  wsi_parms.autostart_segment_id = from_main.autostart_segment_id;
  wsi_parms.autostart_key_fd = from_main.autostart_key_fd;
  wsi_parms.log_append = from_main.log_append;
  wsi_parms.backup_days = from_main.backup_days;
  wsi_current = WsiCurrent{};
  // The assignment above clears the decoder's session but not the hold on it; this call, finding
  // no session, lets the hold go as well.
  Set_Decoding_Busy(0);
  wsi_status = WsiStatus{};
  wsi_notify = WsiNotify{};
  Reset_Client_Table();
}

const char* TrueFalse(uint32_t mask, uint32_t bit) { return (mask & bit) ? "True" : "False"; }

}  // namespace

const char* Set_Item_Name(int item) {
  if (!g_names || item < 0 || item >= static_cast<int>(std::size(kSetNames))) return nullptr;
  return kSetNames[item];
}

const char* Set_Binary_Item_Name(int item) {
  if (!g_names || item < 0 || item >= static_cast<int>(std::size(kSetBinaryNames))) return nullptr;
  return kSetBinaryNames[item];
}

WSI::WSI(Stanza& config) {
  Morvind::Sequence(Trace, 1, "WSI Constructor");
  // The routine is registered with atexit once per process; a second WSI would otherwise make it
  // run twice at exit.
  static bool registered = false;
  if (!registered) {
    std::atexit(inform_clients_of_termination);
    registered = true;
  }
  Catcher::Set_Exit_Routine(inform_clients_of_termination);
  // Must come before Process_Config_File, whose settings it would otherwise wipe.
  StartValues();
  g_names = true;
  Process_Config_File(config);
  Increase_Priority(config);
  // std::exit runs the atexit routine registered above, so that must already be in place here.
  if (Check_Constraints() != 0) std::exit(-1);
  Log_State();
  g_kept.Clear();
  spch_set_reply_hooks(&g_kept);
  if (wsi_parms.services_mask & kServiceDummy) {
    g_dummy_image = std::make_unique<SharedFileImage>(wsi_parms.dummy_file, false);
    // A failed mapping is only traced and start-up goes on. wsi_parms.dummy_image is set either
    // way, so a non-null pointer does not mean that the data is mapped.
    if (g_dummy_image->failure)
      KEL_TRACE(
          Logfile::ENG, 1, "    %-24s %s %s", "Error!",
          "WSI: Can't memory map dummy result data. Shared image error:", g_dummy_image->failure);
    wsi_parms.dummy_image = g_dummy_image.get();
  }
}

WSI::~WSI() {
  Morvind::Sequence(Trace, 1, "WSI Destructor");
  PAP_Side().Close_Session();
  DC_Side().Close_Session();
  tq_delete();
  g_names = false;
  // Unhooked before the list is written, so that no reply can be added to g_kept while WriteTo
  // walks it or after it was emptied.
  spch_set_reply_hooks(nullptr);
  if (wsi_parms.services_mask & kServiceDummyData)
    g_kept.WriteTo(wsi_parms.dummy_file);
  else
    g_kept.Clear();
  // wsi_parms only borrows the image that g_dummy_image owns, so the pointer goes before the image
  // does.
  wsi_parms.dummy_image = nullptr;
  g_dummy_image.reset();
}

void WSI::OnSignal(int signal) {
  if (!LoggerP->Enabled(Logfile::ENG, 1)) return;
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::ENG);
  LoggerP->Log("    WsInt - Exiting on Signal\n");
  LoggerP->Log("    %-24s %d\n", "Signal", signal);
  LoggerP->Log("\n");
  LoggerP->Unlock();
}

void WSI::LoadHandlers() { Load_Request_Handlers(); }

void WSI::Increase_Priority(Stanza&) {}

// Tests the working directory itself; wsi_parms.run_directory only supplies the name for the
// message. The errno value is saved at once because later calls may change it.
int WSI::Check_Constraints() {
  if (access(".", R_OK | W_OK | X_OK) == 0) return 0;
  int e = errno;
  LogMessage(KDZAE0301E, "WSI::WSI", "Current run directory '%s' is not accessible, errno %d.",
             AsFileName(wsi_parms.run_directory ? wsi_parms.run_directory : ""), e);
  return -1;
}

void WSI::Log_State() {
  if (LoggerP->Enabled(Logfile::ENG, 1)) {
    uint32_t mask = wsi_parms.services_mask;
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::ENG);
    LoggerP->Log("\n");
    LoggerP->Header("WsInt - System Variables");
    LoggerP->Log("    %-24s %s\n", "SPCH_RUN",
                 wsi_parms.run_directory ? wsi_parms.run_directory : "");
    LoggerP->Log("    %-24s %s\n", "SPCH_ROOT", sysvget(SPCH_ROOT));
    LoggerP->Log("    %-24s %s\n", "SPCH_BIN", sysvget(SPCH_BIN));
    LoggerP->Log("    %-24s %s\n", "SPCH_USERS", sysvget(SPCH_USERS));
    LoggerP->Log("    %-24s %s\n", "SPCH_PATH", sysvget(SPCH_PATH));
    LoggerP->Log("    %-24s %s\n", "SPCH_TRN", sysvget(SPCH_TRN));
    LoggerP->Log("    %-24s %s\n", "SPCH_LOG", sysvget(SPCH_LOG));
    // A port of -1 means none was given, and the line is left out; the two variables below are
    // likewise traced only when not empty.
    if (wsi_parms.listening_port != -1)
      LoggerP->Log("    %-24s %d\n", "SPCH_PORT", wsi_parms.listening_port);
    if (*sysvget(SPCH_PCMSAV)) LoggerP->Log("    %-24s %s\n", "SPCH_PCMSAV", sysvget(SPCH_PCMSAV));
    if (*sysvget(SPCH_PCMFMT)) LoggerP->Log("    %-24s %s\n", "SPCH_PCMFMT", sysvget(SPCH_PCMFMT));
    LoggerP->Log("\n");
    LoggerP->Header("WsInt - Services");
    LoggerP->Log("    %-24s %s\n", "Recognize", TrueFalse(mask, kServiceRecognize));
    LoggerP->Log("    %-24s %s\n", "Enroll", TrueFalse(mask, kServiceEnroll));
    LoggerP->Log("    %-24s %s\n", "Database", TrueFalse(mask, kServiceDatabase));
    LoggerP->Log("    %-24s %s\n", "Dummy", TrueFalse(mask, kServiceDummy));
    LoggerP->Log("    %-24s %s\n", "Dummy Data", TrueFalse(mask, kServiceDummyData));
    LoggerP->Log("\n");
    LoggerP->Unlock();
  }
  // Outside the condition, so the log is flushed even when this trace level is off.
  LoggerP->Flush();
}
