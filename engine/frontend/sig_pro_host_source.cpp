/*
 * Applies settings sent as text of the form "SD:name=value" to the host's timeouts, prompt frames
 * and silence detection. Set_Source looks the name up in a table, parses a whole integer and
 * converts times to frames. It returns 0 only for the recognition timeout; the other settings
 * return kNotTaken even after being applied, and malformed text gives kRefused. A change of
 * silence mode is only noted as pending, and the query reports a pending mode ahead of the active
 * one.
 */
#include <climits>
#include <cmath>
#include <cstring>
#include <string_view>

#include "foundation/logfile.h"
#include "frontend/sig_pro_host.h"
#include "server/server_records.h"
#include "server/session.h"

namespace {

constexpr int kNotTaken = 110;
constexpr std::size_t kNameCompared = 127;
// Once no_input_timeout_frame holds this value, a zero or positive No-Input-Timeout leaves it
// alone; a negative one still replaces it.
constexpr int32_t kNoInputDisabled = 0x7fffffff;
constexpr int32_t kNoInputNegative = 0x7ffffff0;

enum class Setting { kRecognitionTimeout, kNoInputTimeout, kSilenceDetection, kPromptStart, kPromptEnd };

struct Named {
  std::string_view name;
  Setting setting;
};

constexpr Named kSettings[] = {
    {"Recognition-Timeout", Setting::kRecognitionTimeout},
    {"No-Input-Timeout", Setting::kNoInputTimeout},
    {"Silence_Detection", Setting::kSilenceDetection},
    {"Prompt_Start", Setting::kPromptStart},
    {"Prompt_End", Setting::kPromptEnd},
};

// A whole decimal integer with an optional sign; false for anything else
// (empty, other characters, out of the int range).
bool ParseValue(std::string_view text, int* value) {
  if (text.empty()) return false;
  bool negative = false;
  std::size_t i = 0;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return false;
  long long v = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    // One more than INT_MAX is let through because -2147483648 is valid; the final range test
    // refuses the positive form. Stopping here also keeps v from overflowing on long digit
    // strings.
    if (v > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (negative) v = -v;
  if (v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

// Milliseconds to frames, truncated; false without a usable frame length.
bool ToFrames(int msecs, int* frames) {
  Session* session = sessionState();
  const double per_frame = session != nullptr ? session->getmsecs_per_frame() : 0.0;
  // The negated comparison refuses NaN as well as zero and negative lengths.
  if (!(per_frame > 0.0) || !std::isfinite(per_frame)) return false;
  // Truncates toward zero: at 10 ms per frame, 155 gives 15 and -155 gives -15. The clamping below
  // is needed because casting a double outside the int range is undefined.
  const double f = std::trunc(msecs / per_frame);
  if (f >= static_cast<double>(INT_MAX)) {
    *frames = INT_MAX;
  } else if (f <= static_cast<double>(INT_MIN)) {
    *frames = INT_MIN;
  } else {
    *frames = static_cast<int>(f);
  }
  return true;
}

int SaturatedSum(int a, int b) {
  const long long s = static_cast<long long>(a) + b;
  if (s > INT_MAX) return INT_MAX;
  if (s < INT_MIN) return INT_MIN;
  return static_cast<int>(s);
}

}  // namespace

int SigPro_Host::Set_Source(int16_t length, void* text) {
  if (text == nullptr || length < 0) return kRefused;
  // The text need not be terminated: it ends at the first zero byte or after length characters.
  std::string_view all(static_cast<const char*>(text),
                       strnlen(static_cast<const char*>(text), static_cast<std::size_t>(length)));
  constexpr std::string_view kPrefix = "SD:";
  if (all.substr(0, kPrefix.size()) != kPrefix) return kNotTaken;
  all.remove_prefix(kPrefix.size());
  const std::size_t equals = all.find('=');
  if (equals == std::string_view::npos) return kRefused;
  std::string_view name = all.substr(0, equals);
  if (name.size() > kNameCompared) return kNotTaken;
  const Named* found = nullptr;
  // Names must match exactly, including case.
  for (const Named& n : kSettings)
    if (n.name == name) found = &n;
  if (found == nullptr) return kNotTaken;
  int value = 0;
  if (!ParseValue(all.substr(equals + 1), &value)) return kRefused;

  int frames_value = 0;
  switch (found->setting) {
    case Setting::kRecognitionTimeout:
      if (!ToFrames(value, &frames_value)) return kRefused;
      // Kept as a duration in frames, unlike the no-input timeout, which is an absolute frame.
      wsi_parms.recognition_timeout = frames_value;
      KEL_TRACE(Logfile::API, 1, "SigHst.SetSource:  Set reco-timeout to %d frames\n",
                frames_value);
      return 0;
    case Setting::kNoInputTimeout:
      if (!ToFrames(value, &frames_value)) return kRefused;
      if (value < 0) {
        wsi_parms.no_input_timeout_frame = kNoInputNegative;
      } else if (wsi_parms.no_input_timeout_frame != kNoInputDisabled) {
        // With frame_time at 200 and 10 ms frames, 3000 msecs fire at frame 500.
        wsi_parms.no_input_timeout_frame = SaturatedSum(frame_time, frames_value);
        KEL_TRACE(Logfile::AUD, 1,
                  "SigHst.SetSource: No-input timeout of %d msecs set to fire at frame %d\n", value,
                  wsi_parms.no_input_timeout_frame);
      }
      return kNotTaken;
    case Setting::kSilenceDetection: {
      // One number carries two settings: value / 3 is the speech detection, and a nonzero
      // remainder asks for external silence detection. So 7 means speech detection 2 with the
      // internal detector off.
      settings.speech_detection = speech_det != nullptr ? value / 3 : 0;
      int mode = 0;
      Query_Silence_Detection(&mode);
      if (mode != 0 && value % 3 != 0) {
        KEL_TRACE(Logfile::AUD, 1,
                  "Load_PCM: Disabling internal Silence Detection %d for %s as external is "
                  "requested\n",
                  mode, user);
        Set_Silence_Detection(0);
      }
      return kNotTaken;
    }
    case Setting::kPromptStart:
      if (!ToFrames(value, &frames_value)) return kRefused;
      speech_detect.prompt_start = frames_value;
      return kNotTaken;
    case Setting::kPromptEnd:
      if (!ToFrames(value, &frames_value)) return kRefused;
      speech_detect.prompt_end = frames_value;
      return kNotTaken;
  }
  return kNotTaken;
}

int SigPro_Host::Set_Silence_Detection(int mode) {
  Morvind::Sequence(Trace, 3, "SigPro_Host Set_Silence_Detection");
  // Mode 2 is accepted only when sildet_loaded is set.
  const bool accepted = (mode >= 0 && mode <= 3) && (mode != 2 || sildet_loaded);
  if (!accepted) return kRefused;
  frames.pending_mode = DummyMode() ? -1 : mode;
  return 0;
}

void SigPro_Host::Query_Silence_Detection(int* mode) {
  // A pending 0 also wins over the active mode, so an accepted request to switch off shows at
  // once.
  if (mode != nullptr) *mode = frames.pending_mode >= 0 ? frames.pending_mode : frames.silence_mode;
}

void SigPro_Host::setUsePlayFlag(int on) { frames.use_play_flag = on; }
