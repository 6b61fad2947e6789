/*
 * Defines the item codes as 16-bit constants in two overlapping number ranges and declares the
 * lookups from code to name. A code does not tell which range it belongs to, so the caller has to
 * pick the lookup that fits the message: 5 is TQ_AUDIO_OUTPUT_GAIN as a parameter item and
 * TQ_VERSION_VALUE as a binary one. The values index the name tables in param_items.cpp, so a
 * constant and its table entry must change together.
 */
#pragma once

#include <cstdint>

// Parameter items of TQ_SET and TQ_QUERY, and binary items of
// TQ_SET_BINARY and TQ_QUERY_BINARY. Which items are served, and what their
// values mean, belongs to the request handlers.

inline constexpr int16_t TQ_SAVE_AUDIO = 1;
inline constexpr int16_t TQ_AUDIO_INPUT_MODE = 2;
inline constexpr int16_t TQ_AUDIO_INPUT_GAIN = 3;
inline constexpr int16_t TQ_AUDIO_OUTPUT_MODE = 4;
inline constexpr int16_t TQ_AUDIO_OUTPUT_GAIN = 5;
inline constexpr int16_t TQ_PM_ENABLE = 6;
inline constexpr int16_t TQ_CONNECTION_ID = 7;
inline constexpr int16_t TQ_AUDIO_DEVICE = 8;
inline constexpr int16_t TQ_AVAILABLE_AUDIO_DEVICES = 9;
inline constexpr int16_t TQ_AUDIO_CONFIGURATION = 10;
inline constexpr int16_t TQ_REJECTION_THRESHOLD = 11;
inline constexpr int16_t TQ_NOTIFY_AUDIO_LEVEL = 12;
inline constexpr int16_t TQ_NOTIFY_COMMAND_WORD = 13;
inline constexpr int16_t TQ_NOTIFY_MIC_STATE = 14;
inline constexpr int16_t TQ_NOTIFY_FOCUS_STATE = 15;
inline constexpr int16_t TQ_NOTIFY_ENGINE_STATE = 16;
inline constexpr int16_t TQ_NOTIFY_AUDIO_ECHO = 17;
inline constexpr int16_t TQ_NOTIFY_PHONETICS = 18;
// Numbering jumps from 18 to 30; the name table fills the gap with empty entries.
inline constexpr int16_t TQ_ENABLE_EXCLUSIVE_VOCABS = 30;
inline constexpr int16_t TQ_REDUCED_CPU_MODE = 31;
inline constexpr int16_t TQ_SAVE_ALL = 32;
inline constexpr int16_t TQ_IMMEDIATE_FIRMUP_MODE = 33;
inline constexpr int16_t TQ_UNAMBIGUOUS_COMMAND_PHRASE_TIMEOUT = 35;
inline constexpr int16_t TQ_COMMAND_PHRASE_TIMEOUT = 36;
inline constexpr int16_t TQ_OPTIMIZE_PERFORMANCE = 37;
inline constexpr int16_t TQ_RELOAD_ACOUSTICS = 38;
inline constexpr int16_t TQ_TEXT_PHRASE_TIMEOUT = 39;
inline constexpr int16_t TQ_PHRASE_ALTERNATIVES = 40;
inline constexpr int16_t TQ_SILENCE_DETECTION = 41;
inline constexpr int16_t TQ_DELAY_EXIT = 42;
inline constexpr int16_t TQ_RESET_TEMP_POOL = 43;
inline constexpr int16_t TQ_ALLOW_AUTO_ADDWORD = 44;
inline constexpr int16_t TQ_CANCEL_TRAINING = 45;
inline constexpr int16_t TQ_DYNAMIC_ADAPTATION = 46;
inline constexpr int16_t TQ_RECO_PHONETIC_PRONUNCIATIONS = 47;
inline constexpr int16_t TQ_SCORE_TO_RETURN = 48;
inline constexpr int16_t TQ_FAVOUR_COMPLETE_PATH = 49;
inline constexpr int16_t TQ_BACKGROUND_NOISE_REJECTION = 50;
inline constexpr int16_t TQ_SPEEDVSACCURACY = 51;
// The highest parameter item. A larger code has an empty name until the table is extended up to
// it.
inline constexpr int16_t TQ_ENGINE_LOG_TYPE = 52;

// Binary items start again at 1. Both sets are int16_t, so the compiler cannot catch a mix-up:
// TQ_CALLID passed to spch_param_item_name yields TQ_AVAILABLE_AUDIO_DEVICES.
inline constexpr int16_t TQ_AUDIO_SOURCE = 1;
inline constexpr int16_t TQ_MNR_VALUE = 2;
inline constexpr int16_t TQ_AUDIO_SINK = 3;
inline constexpr int16_t TQ_SIGNAL_NOISE = 4;
inline constexpr int16_t TQ_VERSION_VALUE = 5;
inline constexpr int16_t TQ_AUDVID_SOURCE = 6;
inline constexpr int16_t TQ_AUDVID_DUMPPATH = 7;
inline constexpr int16_t TQ_VISUAL_FE_CONFIG = 8;
inline constexpr int16_t TQ_CALLID = 9;
inline constexpr int16_t TQ_LOGGING_ID = 10;

// The item's name; "" for codes without one (0, 19 to 29, 34, above 52,
// negative).
const char* spch_param_item_name(int item);
// The binary item's name; "" for codes without one (0, above 10, negative).
const char* spch_binary_item_name(int item);
