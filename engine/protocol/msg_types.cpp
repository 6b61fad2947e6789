/*
 * Turns message type numbers into names and reads the type out of a message in the form callers
 * switch on. The name table is indexed directly by type number, and its lookup reports the exact
 * type. Reading through TqGetMsgType is different: the type first passes through tq_fold_msg_type,
 * which merges the replies to the several kinds of init into one value and the replies to the
 * several kinds of terminate into another. Code that must tell those replies apart therefore has
 * to work from the raw type in the message. Only TqGetMsgType touches shared state, the tq_errno
 * it sets on both of its paths.
 */
#include "protocol/msg_types.h"

#include "protocol/message.h"
#include "protocol/return_codes.h"

// The position of an entry is its type number, so an entry inserted or dropped in the middle
// renames every type after it. Unnamed numbers keep a nullptr to hold their place, as 111 and 124
// do. An initializer too many fails to compile, but one too few silently leaves a null at the end.
// There is no single distance from request to reply: TQ_SET is 3 and its reply 53, TQ_MIC_OFF is
// 12 and its reply 62, but TQ_RECOGNIZE_NEXT_WORD is 13 and its reply 65, while TQ_BIND_VOCAB at
// 146 is directly followed by its reply.
constinit const char* const message_names[kTqNumMessageTypes] = {
    "TQ_ROUTER",                           // 0
    "TQ_SERVER",                           // 1
    "TQ_CLIENT",                           // 2
    "TQ_SET",                              // 3
    "TQ_QUERY",                            // 4
    "TQ_QUERY_LANGUAGES",                  // 5
    "TQ_QUERY_USERS",                      // 6
    "TQ_QUERY_ENROLLIDS",                  // 7
    "TQ_QUERY_TASKS",                      // 8
    "TQ_INIT_RECOGNIZER",                  // 9
    "TQ_DEFINE_VOCABULARY",                // 10
    "TQ_MIC_ON",                           // 11
    "TQ_MIC_OFF",                          // 12
    "TQ_RECOGNIZE_NEXT_WORD",              // 13
    "TQ_PLAY_WORDS",                       // 14
    "TQ_PLAY_UTTERANCE",                   // 15
    "TQ_PLAY_MESSAGE",                     // 16
    "TQ_CANCEL_PLAYBACK",                  // 17
    "TQ_NEW_CONTEXT",                      // 18
    "TQ_EVENT_NOTIFY",                     // 19
    "TQ_QUERY_ALTERNATES",                 // 20
    "TQ_WORD_CORRECTION",                  // 21
    "TQ_CORRECT_TEXT",                     // 22
    "TQ_CORRECT_TEXT_CANCEL",              // 23
    "TQ_QUERY_WORD",                       // 24
    "TQ_ADD_PRONUNCIATION",                // 25
    "TQ_REMOVE_PRONUNCIATION",             // 26
    "TQ_QUERY_PRONUNCIATIONS",             // 27
    "TQ_DEFINE_VOCAB",                     // 28
    "TQ_ADD_TO_VOCAB",                     // 29
    "TQ_REMOVE_FROM_VOCAB",                // 30
    "TQ_QUERY_ADDED_WORDS",                // 31
    "TQ_ENABLE_VOCAB",                     // 32
    "TQ_DISABLE_VOCAB",                    // 33
    "TQ_UNDEFINE_VOCAB",                   // 34
    "TQ_QUERY_VOCABS",                     // 35
    "TQ_QUERY_ENABLED_VOCABS",             // 36
    "TQ_SET_USER_INFO",                    // 37
    "TQ_QUERY_USER_INFO",                  // 38
    "TQ_DISCARD_DATA",                     // 39
    "TQ_HALT_RECOGNIZER",                  // 40
    "TQ_TERMINATE_RECOGNIZER",             // 41
    "TQ_INIT_ENROLLMENT",                  // 42
    "TQ_TERMINATE_ENROLLMENT",             // 43
    "TQ_INIT_DATABASE",                    // 44
    "TQ_TERMINATE_DATABASE",               // 45
    "TQ_QUERY_PRONUNCIATION",              // 46
    "TQ_REQUEST_FOCUS",                    // 47
    "TQ_RELEASE_FOCUS",                    // 48
    "TQ_QUERY_SESSIONS",                   // 49
    "TQ_DETACH_SESSIONS",                  // 50
    "TQ_SET_DEFAULT",                      // 51
    "TQ_QUERY_DEFAULT",                    // 52
    "TQ_SET_REPLY",                        // 53
    "TQ_QUERY_REPLY",                      // 54
    "TQ_QUERY_LANGUAGES_REPLY",            // 55
    "TQ_QUERY_USERS_REPLY",                // 56
    "TQ_QUERY_ENROLLIDS_REPLY",            // 57
    "TQ_QUERY_TASKS_REPLY",                // 58
    "TQ_INIT_RECOGNIZER_REPLY",            // 59
    "TQ_DEFINE_VOCABULARY_REPLY",          // 60
    "TQ_MIC_ON_REPLY",                     // 61
    "TQ_MIC_OFF_REPLY",                    // 62
    "TQ_REQUEST_MIC_ON_REPLY",             // 63
    "TQ_REQUEST_MIC_OFF_REPLY",            // 64
    "TQ_RECOGNIZE_NEXT_WORD_REPLY",        // 65
    "TQ_PLAY_WORDS_REPLY",                 // 66
    "TQ_PLAY_UTTERANCE_REPLY",             // 67
    "TQ_PLAY_MESSAGE_REPLY",               // 68
    "TQ_CANCEL_PLAYBACK_REPLY",            // 69
    "TQ_NEW_CONTEXT_REPLY",                // 70
    "TQ_EVENT_NOTIFY_REPLY",               // 71
    "TQ_QUERY_ALTERNATES_REPLY",           // 72
    "TQ_WORD_CORRECTION_REPLY",            // 73
    "TQ_CORRECT_TEXT_REPLY",               // 74
    "TQ_CORRECT_TEXT_CANCEL_REPLY",        // 75
    "TQ_QUERY_WORD_REPLY",                 // 76
    "TQ_ADD_PRONUNCIATION_REPLY",          // 77
    "TQ_REMOVE_PRONUNCIATION_REPLY",       // 78
    "TQ_QUERY_PRONUNCIATIONS_REPLY",       // 79
    "TQ_DEFINE_VOCAB_REPLY",               // 80
    "TQ_ADD_TO_VOCAB_REPLY",               // 81
    "TQ_REMOVE_FROM_VOCAB_REPLY",          // 82
    "TQ_QUERY_ADDED_WORDS_REPLY",          // 83
    "TQ_ENABLE_VOCAB_REPLY",               // 84
    "TQ_DISABLE_VOCAB_REPLY",              // 85
    "TQ_UNDEFINE_VOCAB_REPLY",             // 86
    "TQ_QUERY_VOCABS_REPLY",               // 87
    "TQ_QUERY_ENABLED_VOCABS_REPLY",       // 88
    "TQ_SET_USER_INFO_REPLY",              // 89
    "TQ_QUERY_USER_INFO_REPLY",            // 90
    "TQ_DISCARD_DATA_REPLY",               // 91
    "TQ_HALT_RECOGNIZER_REPLY",            // 92
    "TQ_TERMINATE_RECOGNIZER_REPLY",       // 93
    "TQ_INIT_ENROLLMENT_REPLY",            // 94
    "TQ_TERMINATE_ENROLLMENT_REPLY",       // 95
    "TQ_INIT_DATABASE_REPLY",              // 96
    "TQ_TERMINATE_DATABASE_REPLY",         // 97
    "TQ_QUERY_PRONUNCIATION_REPLY",        // 98
    "TQ_REQUEST_FOCUS_REPLY",              // 99
    "TQ_RELEASE_FOCUS_REPLY",              // 100
    "TQ_QUERY_SESSIONS_REPLY",             // 101
    "TQ_DETACH_SESSIONS_REPLY",            // 102
    "TQ_SET_DEFAULT_REPLY",                // 103
    "TQ_QUERY_DEFAULT_REPLY",              // 104
    "TQ_RECOGNIZED_TEXT",                  // 105
    "TQ_RECOGNIZED_WORD",                  // 106
    "TQ_UTTERANCE_COMPLETED",              // 107
    "TQ_PLAY_WORDS_STATUS",                // 108
    "TQ_PLAY_UTTERANCE_STATUS",            // 109
    "TQ_PLAY_MESSAGE_STATUS",              // 110
    nullptr,                               // 111
    "TQ_EVENT_SYNCH",                      // 112
    "TQ_REPORT_ENGINE_ERROR",              // 113
    "TQ_FOCUS_LOST",                       // 114
    "TQ_FOCUS_GRANTED",                    // 115
    "TQ_REQUEST_DETACH",                   // 116
    "TQ_AUDIO_LEVEL",                      // 117
    "TQ_COMMAND_WORD",                     // 118
    "TQ_MIC_STATE",                        // 119
    "TQ_FOCUS_STATE",                      // 120
    "TQ_ENGINE_STATE",                     // 121
    "TQ_REQUEST_MIC_ON",                   // 122
    "TQ_REQUEST_MIC_OFF",                  // 123
    nullptr,                               // 124
    nullptr,                               // 125
    "TQ_CLIENT_DETACH",                    // 126
    "TQ_ADD_USER",                         // 127
    "TQ_REQUEST_NEW_ENROLLID",             // 128
    "TQ_QUERY_SCRIPTS",                    // 129
    "TQ_REQUEST_SCRIPT_TEXT",              // 130
    "TQ_SELECT_SCRIPT",                    // 131
    "TQ_QUERY_UTTERANCES",                 // 132
    "TQ_SET_UTTERANCE_NUMBER",             // 133
    "TQ_DISCARD_UTTERANCE",                // 134
    "TQ_ADD_USER_REPLY",                   // 135
    "TQ_REQUEST_NEW_ENROLLID_REPLY",       // 136
    "TQ_QUERY_SCRIPTS_REPLY",              // 137
    "TQ_REQUEST_SCRIPT_TEXT_REPLY",        // 138
    "TQ_SELECT_SCRIPT_REPLY",              // 139
    "TQ_QUERY_UTTERANCES_REPLY",           // 140
    "TQ_SET_UTTERANCE_NUMBER_REPLY",       // 141
    "TQ_DISCARD_UTTERANCE_REPLY",          // 142
    "TQ_DEFINE_GRAMMAR",                   // 143
    "TQ_SET_DIRECTORY",                    // 144
    "TQ_SET_VOCABS",                       // 145
    "TQ_BIND_VOCAB",                       // 146
    "TQ_BIND_VOCAB_REPLY",                 // 147
    "TQ_COPY_ENROLLID",                    // 148
    "TQ_COPY_ENROLLID_REPLY",              // 149
    "TQ_DEFINE_GRAMMAR_REPLY",             // 150
    "TQ_SET_DIRECTORY_REPLY",              // 151
    "TQ_SET_VOCABS_REPLY",                 // 152
    "TQ_SET_VOCAB_PARAMS",                 // 153
    "TQ_SET_VOCAB_PARAMS_REPLY",           // 154
    "TQ_LOAD_LANGUAGE",                    // 155
    "TQ_LOAD_LANGUAGE_REPLY",              // 156
    "TQ_QUERY_VOCAB_WORDS",                // 157
    "TQ_QUERY_SPELLING",                   // 158
    nullptr,                               // 159
    nullptr,                               // 160
    "TQ_INIT_ADMIN",                       // 161
    "TQ_TERMINATE_ADMIN",                  // 162
    "TQ_QUERY_VOCAB_WORDS_REPLY",          // 163
    "TQ_QUERY_SPELLING_REPLY",             // 164
    nullptr,                               // 165
    nullptr,                               // 166
    "TQ_INIT_ADMIN_REPLY",                 // 167
    "TQ_TERMINATE_ADMIN_REPLY",            // 168
    "TQ_QUERY_SPEECH_DATA",                // 169
    "TQ_QUERY_SPEECH_DATA_REPLY",          // 170
    "TQ_SAVE_SPEECH_DATA",                 // 171
    "TQ_SAVE_SPEECH_DATA_REPLY",           // 172
    "TQ_RESTORE_SPEECH_DATA",              // 173
    "TQ_RESTORE_SPEECH_DATA_REPLY",        // 174
    "TQ_RECOGNIZED_PHRASE",                // 175
    "TQ_ADD_ENROLLID",                     // 176
    "TQ_ADD_ENROLLID_REPLY",               // 177
    "TQ_SET_BINARY",                       // 178
    "TQ_SET_BINARY_REPLY",                 // 179
    "TQ_QUERY_BINARY",                     // 180
    "TQ_QUERY_BINARY_REPLY",               // 181
    nullptr,                               // 182
    nullptr,                               // 183
    "TQ_QUERY_PHRASE_ALTERNATIVES",        // 184
    "TQ_QUERY_PHRASE_ALTERNATIVES_REPLY",  // 185
    "TQ_DISCARD_SPEECH_DATA",              // 186
    "TQ_DISCARD_SPEECH_DATA_REPLY",        // 187
    "TQ_SET_TOPICS",                       // 188
    "TQ_SET_TOPICS_REPLY",                 // 189
    "TQ_QUERY_TOPICS",                     // 190
    "TQ_QUERY_TOPICS_REPLY",               // 191
    "TQ_AUTO_COMPLETE",                    // 192
    "TQ_AUTO_COMPLETE_REPLY",              // 193
    "TQ_SET_USER_DEFAULT",                 // 194
    "TQ_SET_USER_DEFAULT_REPLY",           // 195
    "TQ_QUERY_USER_DEFAULT",               // 196
    "TQ_QUERY_USER_DEFAULT_REPLY",         // 197
    "TQ_REMOVE_USER",                      // 198
    "TQ_REMOVE_USER_REPLY",                // 199
    "TQ_REMOVE_ENROLLID",                  // 200
    "TQ_REMOVE_ENROLLID_REPLY",            // 201
    "TQ_EVENT_TIME",                       // 202
    "TQ_EVENT_TIME_REPLY",                 // 203
    "TQ_AUDIO_ECHO",                       // 204
    "TQ_PHONETICS",                        // 205
    "TQ_SAVE_SPEECH_USER",                 // 206
    "TQ_SAVE_SPEECH_USER_REPLY",           // 207
    "TQ_RESTORE_SPEECH_USER",              // 208
    "TQ_RESTORE_SPEECH_USER_REPLY",        // 209
    "TQ_QUERY_SPEECH_USER_SIZE",           // 210
    "TQ_QUERY_SPEECH_USER_SIZE_REPLY",     // 211
    "TQ_RECOGNIZED_EVENT",                 // 212
    "TQ_ALERT_MSG",                        // 213
    "TQ_AUDIO_CONDITION_MSG",              // 214
    "TQ_EVENT_SYNCH_MSG",                  // 215
    "TQ_PACE_PLAYBACK_MSG",                // 216
    "TQ_PLAY_MESSAGE_REPLY_MSG",           // 217
    "TQ_PLAY_UTTERANCE_REPLY_MSG",         // 218
    "TQ_PLAY_WORDS_REPLY_MSG",             // 219
    "TQ_START_ITERATION_MSG",              // 220
};

// Returns the table's own string, which lives as long as the program and must not be freed. The
// result is null both for a number outside the table and for an unnamed slot inside it, so 111 and
// -1 look the same to the caller, who must test for null before printing. Pass the raw type: a
// folded one no longer says which of four replies arrived.
const char* spch_message_name(int32_t type) {
  // The type is signed and may come straight from a message, so both ends are checked before it is
  // used as an index. The upper test uses >= because the last valid index is kTqNumMessageTypes -
  // 1.
  if (type < 0 || type >= kTqNumMessageTypes) return nullptr;
  return message_names[type];
}

// Gives callers one value to wait for whichever kind of session they opened or closed. The mapping
// loses information and cannot be undone: after folding, a recognizer reply and a database reply
// are equal. Requests are not folded, so TQ_INIT_RECOGNIZER and TQ_INIT_DATABASE stay distinct,
// and only their replies meet.
int32_t tq_fold_msg_type(int32_t type) {
  switch (type) {
    // The cases are listed one by one because the numbers do not form a range. In the name table
    // the init replies stand at 59, 94, 96 and 167, with terminate replies in between at 93, 95
    // and 97, so a comparison from lowest to highest would mix the two groups.
    case TQ_INIT_RECOGNIZER_REPLY:
    case TQ_INIT_ENROLLMENT_REPLY:
    case TQ_INIT_DATABASE_REPLY:
    case TQ_INIT_ADMIN_REPLY:
      return kTqFoldedInitReply;
    // These are the counterparts of the four init replies above. A new kind of session needs its
    // reply added to both groups, or callers waiting for the folded value will see the raw one
    // instead.
    case TQ_TERMINATE_RECOGNIZER_REPLY:
    case TQ_TERMINATE_ENROLLMENT_REPLY:
    case TQ_TERMINATE_DATABASE_REPLY:
    case TQ_TERMINATE_ADMIN_REPLY:
      return kTqFoldedTermReply;
    // Everything else passes through unchanged, including negative numbers and numbers without a
    // name. Folding is therefore no check that a type is known; spch_message_name returning null
    // is the nearest thing to that here.
    default:
      return type;
  }
}

// Stores the folded type of msg in *type and returns the same code it leaves in tq_errno. For a
// message of type TQ_INIT_DATABASE_REPLY the caller receives kTqFoldedInitReply, not the number in
// the message. The message itself is only read, so its raw type is still available afterwards.
int TqGetMsgType(const _SPCH_MSG* msg, int* type) {
  // The assignment is also the return value, which keeps tq_errno and the result in step. *type is
  // not written on this path, so the caller must look at the return code before using it.
  if (msg == nullptr) return tq_errno = TQ_RC_REPLY_NULL;
  *type = tq_fold_msg_type(static_cast<int32_t>(msg->type()));
  // Success overwrites tq_errno too, so an earlier error must be read before this call. TQ_RC_OK
  // means only that a message was given, not that its type is a known one.
  return tq_errno = TQ_RC_OK;
}
