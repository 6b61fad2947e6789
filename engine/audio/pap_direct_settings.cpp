/*
 * Sets and reads the driver's audio settings, turns alerts on or off and stops saving. Numbered
 * items and source texts are served only while there is a front end and both labeling_open and
 * loaded are set. Some items live in fields of the driver, the others are passed through the
 * library's entries table. A source text being set has its paths confined first, then goes to a
 * front end, and reaches the library only when the answer is TQ_RC_BAD_ITEM. Alerts and saving
 * share label_fd, where -1 means closed.
 */
#include <unistd.h>

#include <cstring>
#include <string>

#include "audio/audio_paths.h"
#include "audio/pap_direct.h"
#include "foundation/logfile.h"
#include "frontend/file_sig_pro.h"
#include "frontend/label_buffer.h"
#include "frontend/sig_pro.h"
#include "protocol/internal_msgs.h"
#include "protocol/return_codes.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/session_pool.h"

namespace {

// Set and Query accept different subsets: modes, gains and the device can only be set, available
// devices and the configuration only queried, and the last two items work both ways.
enum : int {
  kItemInputMode = 2,
  kItemInputGain = 3,
  kItemOutputMode = 4,
  kItemOutputGain = 5,
  kItemDevice = 8,
  kItemAvailableDevices = 9,
  kItemConfiguration = 10,
  kItemNotifyAudioLevel = 12,
  kItemReducedCpuMode = 31,
};
constexpr int kMaxReducedCpuLevel = 10;
constexpr const char* kSilenceDetection = "SD:Silence_Detection";

}  // namespace

int PAP_Direct::Set(int item, int value) {
  if (FrontEnd() == nullptr || !labeling_open || !loaded) return TQ_RC_NOT_VALID_REQUEST;
  switch (item) {
    case kItemInputMode:
      return entries.AudioSetInput(value);
    case kItemInputGain:
      return entries.AudioSetInputGain(value);
    case kItemOutputMode:
      return entries.AudioSetOutput(value);
    case kItemOutputGain:
      return entries.AudioSetOutputGain(value);
    case kItemDevice:
      return entries.AudioSetDevice(value);
    case kItemNotifyAudioLevel:
      notify_audio_level = value;
      return 0;
    case kItemReducedCpuMode:
      // Levels 0 to 10 are accepted; 11 or -1 is refused here and the previous level stays in
      // force.
      if (value < 0 || value > kMaxReducedCpuLevel) return TQ_RC_BAD_VALUE;
      reduced_cpu_level = value;
      return 0;
    default:
      return TQ_RC_NOT_VALID_REQUEST;
  }
}

int PAP_Direct::Query(int item, int* value) {
  if (FrontEnd() == nullptr || !labeling_open || !loaded) return TQ_RC_NOT_VALID_REQUEST;
  int answer = 0;
  int rc = TQ_RC_NOT_VALID_REQUEST;
  switch (item) {
    case kItemAvailableDevices:
      rc = entries.AudioQueryDevices(&answer);
      break;
    case kItemConfiguration:
      rc = entries.AudioQueryConfig(&answer);
      break;
    case kItemNotifyAudioLevel:
      answer = notify_audio_level;
      rc = 0;
      break;
    case kItemReducedCpuMode:
      answer = reduced_cpu_level;
      rc = 0;
      break;
    default:
      break;
  }
  // An unknown item still stores 0 beside its error code, while the early return above leaves
  // *value untouched. A null value skips the store, so the caller gets only the code.
  if (value != nullptr) *value = answer;
  return rc;
}

// The reply says only that the setting was refused; the trace stream,
// where the device library writes its own refusals, says why.
namespace {
void LogRefusedSetting(const std::string& why) {
  LoggerP->Print("PAP_Direct::Set_Audio_Source: %s", why.c_str());
  LoggerP->Flush();
}
}  // namespace

int PAP_Direct::Set_Audio_Source(int16_t length, void* text) {
  SigPro* front_end = FrontEnd();
  const char* given = static_cast<const char*>(text);
  if (front_end == nullptr || !labeling_open || !loaded) {
    // A client's switch of input file is told why; the engine's own
    // settings (turns, call ids) simply wait for a source.
    static constexpr char kInputFile[] = "SD:Input_File=";
    // This branch runs before the argument check below, so a null text or a length of zero or less
    // must become an empty string here.
    const std::string refused =
        given != nullptr && length > 0
            ? std::string(given, strnlen(given, static_cast<std::size_t>(length)))
            : std::string();
    // sizeof counts the closing NUL, so 14 characters are compared. A shorter text simply fails to
    // match.
    if (refused.compare(0, sizeof kInputFile - 1, kInputFile) == 0) {
      LoggerP->Print("PAP_Direct::Set_Audio_Source: refused input '%s': the session has no audio "
                     "source open",
                     refused.substr(sizeof kInputFile - 1).c_str());
      LoggerP->Flush();
    }
    return TQ_RC_NOT_VALID_REQUEST;
  }
  if (text == nullptr || length <= 0) return TQ_RC_BAD_VALUE;
  // The length is an upper limit: the copy ends at the first NUL, or at length when there is none.
  const std::string setting(given, strnlen(given, static_cast<std::size_t>(length)));

  // Paths in a setting are the client's: only resolved ones inside the
  // audio directory go on, to the front end or the library.
  std::string confined;
  bool rewritten = false;
  // With stored labels the whole text is a path and is resolved as one, an empty text passing
  // through as it is. Otherwise the text is a setting that may contain a path, and
  // ConfineSettingText decides whether it has to change.
  if (stored_labels) {
    if (!setting.empty()) {
      if (!audio_paths::ResolveSource(audio_directory, setting, &confined))
        return TQ_RC_BAD_VALUE;
      rewritten = true;
    }
  } else {
    std::string why;
    switch (audio_paths::ConfineSettingText(audio_directory, setting, &confined, &why)) {
      case audio_paths::SettingCheck::kRefused:
        LogRefusedSetting(why);
        return TQ_RC_BAD_VALUE;
      case audio_paths::SettingCheck::kRewritten:
        rewritten = true;
        break;
      case audio_paths::SettingCheck::kUnchanged:
        break;
    }
  }
  if (rewritten) {
    // The length passed on includes the NUL and must fit int16_t: 32766 characters give 32767 and
    // pass, one more is refused.
    if (confined.size() + 1 > INT16_MAX) return TQ_RC_BAD_VALUE;
    length = static_cast<int16_t>(confined.size() + 1);
    // From here text points into confined, which therefore has to stay alive and unchanged until
    // the last call below returns.
    text = const_cast<char*>(confined.c_str());
  }

  if (stored_labels) return front_end->Set_Source(length, text);

  int rc = 0;
  if (setting.compare(0, std::strlen(kSilenceDetection), kSilenceDetection) == 0) {
    for (int i = 0;; ++i) {
      Session* session = sessionPile.getSession(i);
      // The first null session ends the walk, so silence detection reaches the front ends of the
      // sessions before it, not just the caller's.
      if (session == nullptr) break;
      SigPro* pooled = FrontEndOf(session);
      // A stored-label front end takes any source text as its label file;
      // silence means nothing to it.
      if (pooled == nullptr || dynamic_cast<File_SigPro*>(pooled) != nullptr) continue;
      rc = pooled->Set_Source(length, text);
    }
  } else {
    rc = front_end->Set_Source(length, text);
  }
  // Any answer other than TQ_RC_BAD_ITEM is final and the library is not asked.
  if (rc == TQ_RC_BAD_ITEM) rc = entries.AudioSetSource(length, static_cast<const char*>(text));
  return rc;
}

int PAP_Direct::Query_Audio_Source(int16_t* length, void** text) {
  SigPro* front_end = FrontEnd();
  if (front_end == nullptr || !labeling_open || !loaded) return TQ_RC_NOT_VALID_REQUEST;
  if (stored_labels) return front_end->Query_Source(length, text);
  return entries.AudioQuerySource(length, reinterpret_cast<char**>(text));
}

int PAP_Direct::Enable_Alerts() {
  alerts_enabled = 1;
  labelBuffer* labels = LabelBuf();
  // If Wakeup already answers true for alert_frames, the alert is posted at once, with end_marked
  // as its reason.
  if (labels != nullptr && labels->Wakeup(alert_frames)) PostAlert(end_marked);
  return 0;
}

int PAP_Direct::Disable_Alerts() {
  alerts_enabled = 0;
  if (label_fd >= 0) ::close(label_fd);
  // Resetting to -1 keeps a later call from closing a descriptor number that has since been
  // reused.
  label_fd = -1;
  if (!end_marked) {
    if (labelBuffer* labels = LabelBuf()) labels->stopUtterance();
    // Marking the end here means a repeated call does not stop the utterance a second time.
    end_marked = 1;
  }
  return 0;
}

int PAP_Direct::Stop_Saving() {
  Close_PCM_Out_File();
  // The utterance goes on in the label buffer; only its file closes.
  if (label_fd >= 0) ::close(label_fd);
  label_fd = -1;
  return 0;
}

int PAP_Direct::get_compress() const { return codec.get_compress(); }

int PAP_Direct::Decompress_Ceps(char* path, float** cepstra, float** pitch) {
  return codec.Decompress_CepsAndPitch(path, cepstra, pitch);
}

void PAP_Direct::PostAlert(int reason) {
  spch_alert_msg(wsi_current.mailbox_handle, alert_utterance, alert_frames,
                 static_cast<uint32_t>(reason));
}
