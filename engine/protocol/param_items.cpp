/*
 * Turns numeric item codes into names by direct array lookup. There are two tables because
 * parameter items and binary items are numbered separately: code 1 is TQ_SAVE_AUDIO in one and
 * TQ_AUDIO_SOURCE in the other. Both public functions go through the same bounds-checked template,
 * so a code without a name gives an empty string and not a null pointer.
 */
#include "protocol/param_items.h"

namespace {

// The position in the array is the item code, so the empty entries must stay: dropping the one for
// 34 would make code 35 return the name of 36. The trailing numbers are only comments, which the
// compiler does not check against the constants in the header.
constexpr const char* kParamItemNames[] = {
    "",                                       // 0
    "TQ_SAVE_AUDIO",                          // 1
    "TQ_AUDIO_INPUT_MODE",                    // 2
    "TQ_AUDIO_INPUT_GAIN",                    // 3
    "TQ_AUDIO_OUTPUT_MODE",                   // 4
    "TQ_AUDIO_OUTPUT_GAIN",                   // 5
    "TQ_PM_ENABLE",                           // 6
    "TQ_CONNECTION_ID",                       // 7
    "TQ_AUDIO_DEVICE",                        // 8
    "TQ_AVAILABLE_AUDIO_DEVICES",             // 9
    "TQ_AUDIO_CONFIGURATION",                 // 10
    "TQ_REJECTION_THRESHOLD",                 // 11
    "TQ_NOTIFY_AUDIO_LEVEL",                  // 12
    "TQ_NOTIFY_COMMAND_WORD",                 // 13
    "TQ_NOTIFY_MIC_STATE",                    // 14
    "TQ_NOTIFY_FOCUS_STATE",                  // 15
    "TQ_NOTIFY_ENGINE_STATE",                 // 16
    "TQ_NOTIFY_AUDIO_ECHO",                   // 17
    "TQ_NOTIFY_PHONETICS",                    // 18
    "",                                       // 19
    "",                                       // 20
    "",                                       // 21
    "",                                       // 22
    "",                                       // 23
    "",                                       // 24
    "",                                       // 25
    "",                                       // 26
    "",                                       // 27
    "",                                       // 28
    "",                                       // 29
    "TQ_ENABLE_EXCLUSIVE_VOCABS",             // 30
    "TQ_REDUCED_CPU_MODE",                    // 31
    "TQ_SAVE_ALL",                            // 32
    "TQ_IMMEDIATE_FIRMUP_MODE",               // 33
    "",                                       // 34
    "TQ_UNAMBIGUOUS_COMMAND_PHRASE_TIMEOUT",  // 35
    "TQ_COMMAND_PHRASE_TIMEOUT",              // 36
    "TQ_OPTIMIZE_PERFORMANCE",                // 37
    "TQ_RELOAD_ACOUSTICS",                    // 38
    "TQ_TEXT_PHRASE_TIMEOUT",                 // 39
    "TQ_PHRASE_ALTERNATIVES",                 // 40
    "TQ_SILENCE_DETECTION",                   // 41
    "TQ_DELAY_EXIT",                          // 42
    "TQ_RESET_TEMP_POOL",                     // 43
    "TQ_ALLOW_AUTO_ADDWORD",                  // 44
    "TQ_CANCEL_TRAINING",                     // 45
    "TQ_DYNAMIC_ADAPTATION",                  // 46
    "TQ_RECO_PHONETIC_PRONUNCIATIONS",        // 47
    "TQ_SCORE_TO_RETURN",                     // 48
    "TQ_FAVOUR_COMPLETE_PATH",                // 49
    "TQ_BACKGROUND_NOISE_REJECTION",          // 50
    "TQ_SPEEDVSACCURACY",                     // 51
    "TQ_ENGINE_LOG_TYPE",                     // 52
};

// Indexed by code in the same way, with slot 0 as a filler because binary items start at 1.
constexpr const char* kBinaryItemNames[] = {
    "",                     // 0
    "TQ_AUDIO_SOURCE",      // 1
    "TQ_MNR_VALUE",         // 2
    "TQ_AUDIO_SINK",        // 3
    "TQ_SIGNAL_NOISE",      // 4
    "TQ_VERSION_VALUE",     // 5
    "TQ_AUDVID_SOURCE",     // 6
    "TQ_AUDVID_DUMPPATH",   // 7
    "TQ_VISUAL_FE_CONFIG",  // 8
    "TQ_CALLID",            // 9
    "TQ_LOGGING_ID",        // 10
};

// N is deduced from the array, so the bound follows the table when entries are added: 53 for
// parameter items, 11 for binary ones.
template <int N>
const char* NameIn(const char* const (&table)[N], int item) {
  // The range is tested before the table is indexed: 52 gives TQ_ENGINE_LOG_TYPE, while 53 and -1
  // give the empty string.
  return item >= 0 && item < N ? table[item] : "";
}

}  // namespace

// The result points to a string literal, so it stays valid for the whole run and must not be
// freed.
const char* spch_param_item_name(int item) { return NameIn(kParamItemNames, item); }

const char* spch_binary_item_name(int item) { return NameIn(kBinaryItemNames, item); }
