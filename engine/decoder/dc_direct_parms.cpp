/*
 * Stores and reads back decoder parameters by id. Values live in two places: the timeouts, the
 * phonetic flag and one rejection threshold in deco_parms, the rest in the current session's
 * settings. Both Set and Query find the rejection value through RejectionSlot, so they agree on
 * which of its two homes is active. Set also keeps the three timeouts in order, passes two of them
 * to the Viterbi host and logs the outcome.
 */
#include <algorithm>
#include <cstdint>

#include "decoder/dc_direct.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_settings.h"
#include "decoder/viterbi_host_link.h"
#include "foundation/logfile.h"

namespace {

constexpr int kRejectionLevelCap = 10;
constexpr int kRejectionThresholdCap = 100;

const char* ParameterName(int id) {
  switch (id) {
    case kParmRejectionThreshold: return "Rejection-Threshold";
    case kParmUnambigTimeout: return "UnambigCmd-Timeout";
    case kParmCommandTimeout: return "Command-Timeout";
    case kParmTextTimeout: return "Text-Timeout";
    case kParmRecoPhonetic: return "Reco-Phonetic";
    case kParmScoreToReturn: return "Score-To-Return";
    case kParmFavourCompletePath: return "Favour-Complete-Path";
    case kParmNoiseRejection: return "Background-Noise-Rejection";
    default: return nullptr;
  }
}

// Where the rejection threshold lives: the session's level (type 0) or the
// decoder's threshold. Without decoder settings there is no level to keep.
int* RejectionSlot(DecoderSettings* settings, int* cap) {
  // A null slot makes Set store nothing and Query report 0, yet both still return 0 because the id
  // itself is known.
  if (settings == nullptr) return nullptr;
  if (settings->rejection_type == 0) {
    *cap = kRejectionLevelCap;
    return &settings->rejection_level;
  }
  *cap = kRejectionThresholdCap;
  return &deco_parms.rejection_threshold;
}

void TellViterbiHost(int id, int value) { ActiveViterbiHost()->Set(id, value); }

}  // namespace

int DC_Direct::Set(int id, int value) {
  Morvind::Sequence(Trace, 3, "DC_Direct Set");
  DecoderSettings* settings = CurrentDecoderSettings();
  const char* name = ParameterName(id);
  int stored = value;
  switch (id) {
    case kParmRejectionThreshold: {
      int cap = 0;
      // The cap bounds the value from above only: with rejection type 0, 25 is stored as 10, while
      // a negative value is kept as given.
      if (int* slot = RejectionSlot(settings, &cap)) *slot = stored = std::min(value, cap);
      break;
    }
    case kParmUnambigTimeout:
      // The timeouts keep the order unambiguous <= command <= text, so raising one pushes the
      // longer ones up. From 50, 100 and 200, setting this one to 150 gives 150, 150 and 200.
      deco_parms.unambig_timeout = value;
      deco_parms.command_timeout = std::max(deco_parms.command_timeout, value);
      deco_parms.text_timeout = std::max(deco_parms.text_timeout, value);
      TellViterbiHost(id, value);
      break;
    case kParmCommandTimeout:
      deco_parms.command_timeout = value;
      deco_parms.unambig_timeout = std::min(deco_parms.unambig_timeout, value);
      deco_parms.text_timeout = std::max(deco_parms.text_timeout, value);
      TellViterbiHost(id, value);
      break;
    case kParmTextTimeout:
      // Text is the longest timeout, so lowering it pulls the other two down: from 50, 100 and
      // 200, a text timeout of 80 gives 50, 80 and 80.
      deco_parms.text_timeout = value;
      deco_parms.command_timeout = std::min(deco_parms.command_timeout, value);
      deco_parms.unambig_timeout = std::min(deco_parms.unambig_timeout, value);
      break;
    case kParmRecoPhonetic:
      deco_parms.reco_phonetic = value;
      break;
    case kParmScoreToReturn:
      // The setting is 16 bits wide, so the log shows the narrowed value rather than the request;
      // 70000 becomes 4464.
      stored = static_cast<int16_t>(value);
      if (settings != nullptr) settings->requested_score_type = static_cast<int16_t>(value);
      break;
    case kParmFavourCompletePath:
      if (settings != nullptr) settings->favour_complete_path = value;
      break;
    case kParmNoiseRejection:
      if (settings != nullptr) settings->noise_rejection = value;
      break;
    default:
      // For an unknown id the log line shows the id in place of a value, as nothing was stored.
      stored = id;
      break;
  }
  if (LoggerP->Enabled(Logfile::ENG, 2)) {
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::ENG);
    LoggerP->Header("Set decoder parameters");
    LoggerP->Log("    %-23s = %d\n", name != nullptr ? name : "*Invalid SPCH_SET flag*", stored);
    LoggerP->Unlock();
  }
  return name != nullptr ? 0 : 1;
}

int DC_Direct::Query(int id, int* value) {
  Morvind::Sequence(Trace, 3, "DC_Direct Query");
  *value = 0;
  DecoderSettings* settings = CurrentDecoderSettings();
  switch (id) {
    case kParmRejectionThreshold: {
      int cap = 0;
      if (const int* slot = RejectionSlot(settings, &cap)) *value = *slot;
      return 0;
    }
    case kParmUnambigTimeout: *value = deco_parms.unambig_timeout; return 0;
    case kParmCommandTimeout: *value = deco_parms.command_timeout; return 0;
    case kParmTextTimeout: *value = deco_parms.text_timeout; return 0;
    case kParmRecoPhonetic: *value = deco_parms.reco_phonetic; return 0;
    case kParmScoreToReturn:
      // Without session settings the value stays at the 0 set on entry, and the call still counts
      // as successful.
      if (settings != nullptr) *value = settings->requested_score_type;
      return 0;
    case kParmFavourCompletePath:
      if (settings != nullptr) *value = settings->favour_complete_path;
      return 0;
    case kParmNoiseRejection:
      if (settings != nullptr) *value = settings->noise_rejection;
      return 0;
    default: return 1;
  }
}
