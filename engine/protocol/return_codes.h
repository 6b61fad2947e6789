#pragma once

#include <cstdint>

class _SPCH_MSG;

// TQ return codes. Codes 0 and above are request results that travel in a
// message's rc field; negative codes are results of the library's own
// operations (connection table, sockets, mutexes).
inline constexpr int TQ_RC_ATTACH_MUTEX_SEM_FAILED = -27;
inline constexpr int TQ_RC_CREATE_MUTEX_SEM_FAILED = -26;
inline constexpr int TQ_RC_OPEN_QUEUE_FAILED = -25;
inline constexpr int TQ_RC_SUB_UNSET_ERROR = -24;
inline constexpr int TQ_RC_CLOSE_EVENT_SEM_FAILED = -23;
inline constexpr int TQ_RC_FREE_MEM_ERROR = -22;
inline constexpr int TQ_RC_QUEUE_CLOSE_ERROR = -21;
inline constexpr int TQ_RC_DEALLOCATING_SH_MEM = -20;
inline constexpr int TQ_RC_ASSOC_EVENT_SEM_FAILED = -19;
inline constexpr int TQ_RC_CREATE_EVENT_SEM_FAILED = -18;
inline constexpr int TQ_RC_CREATE_MBOX_FAILED = -17;
inline constexpr int TQ_RC_EALLBUSY = -16;
inline constexpr int TQ_RC_ENOACCEPT = -15;
inline constexpr int TQ_RC_EBADAPPNAME = -14;
inline constexpr int TQ_RC_EALLOC = -13;
inline constexpr int TQ_RC_ENOMEM = -12;
inline constexpr int TQ_RC_EBADHANDLES = -11;
inline constexpr int TQ_RC_ENOHANDLES = -10;
inline constexpr int TQ_RC_EMSGSIZE = -9;
inline constexpr int TQ_RC_EUNKMSG = -8;
inline constexpr int TQ_RC_ETIMEOUT = -7;
inline constexpr int TQ_RC_EUNEXP = -6;
inline constexpr int TQ_RC_EINVAL = -5;
inline constexpr int TQ_RC_ENOSERVER = -4;
inline constexpr int TQ_RC_ENOCONN = -3;
inline constexpr int TQ_RC_ENOMSG = -2;
inline constexpr int TQ_RC_EAPIVERSION = -1;
inline constexpr int TQ_RC_OK = 0;
inline constexpr int TQ_RC_NOT_VALID_REQUEST = 1;
inline constexpr int TQ_RC_BAD_MODE = 2;
inline constexpr int TQ_RC_NOT_WHILE_MIC_ON = 3;
inline constexpr int TQ_RC_MIC_ALREADY_ON = 4;
inline constexpr int TQ_RC_MIC_ALREADY_OFF = 5;
inline constexpr int TQ_RC_MIC_ON_PENDING = 6;
inline constexpr int TQ_RC_MIC_OFF_PENDING = 7;
inline constexpr int TQ_RC_NOT_WHILE_PLAYING = 8;
inline constexpr int TQ_RC_BAD_AUDIO = 10;
inline constexpr int TQ_RC_RECORD_OPEN_ERROR = 11;
inline constexpr int TQ_RC_PLAY_OPEN_ERROR = 12;
inline constexpr int TQ_RC_AUDIO_IN_USE = 13;
inline constexpr int TQ_RC_BAD_AUDIO_PROTOCOL = 14;
inline constexpr int TQ_RC_AUDIO_TIMEOUT = 15;
inline constexpr int TQ_RC_AUDIO_DISCONNECTED = 16;
inline constexpr int TQ_RC_AUDIO_OVERRUN = 17;
inline constexpr int TQ_RC_AUDIO_FORCED_MIC_OFF = 18;
inline constexpr int TQ_RC_NO_MORE_AUDIO_FILES = 19;
inline constexpr int TQ_RC_BAD_AP = 20;
inline constexpr int TQ_RC_BAD_DECO = 30;
inline constexpr int TQ_RC_BAD_ADDWORD = 40;
inline constexpr int TQ_RC_ADDED = 41;
inline constexpr int TQ_RC_NOT_ADDED = 42;
inline constexpr int TQ_RC_MULTIPLE_SPELLINGS = 43;
inline constexpr int TQ_RC_ILLEGAL_SPELLING = 44;
inline constexpr int TQ_RC_ILLEGAL_SOUNDSLIKE = 45;
inline constexpr int TQ_RC_MISMATCHED_ACOUSTICS = 46;
inline constexpr int TQ_RC_BAD_ACOUSTICS = 47;
inline constexpr int TQ_RC_SPELLING_TOO_LONG = 48;
inline constexpr int TQ_RC_ACOUSTICS_TOO_LONG = 49;
inline constexpr int TQ_RC_ADDWORD_LIMIT_EXCEEDED = 50;
inline constexpr int TQ_RC_EXTENDED_VOCAB_ADD = 51;
inline constexpr int TQ_RC_RECORDING_REQUIRED = 52;
inline constexpr int TQ_RC_SERVER_ERROR = 60;
inline constexpr int TQ_RC_SERVER_MALLOC_ERROR = 61;
inline constexpr int TQ_RC_SERVER_FILE_OPEN_ERROR = 62;
inline constexpr int TQ_RC_SERVER_FILE_WRITE_ERROR = 63;
inline constexpr int TQ_RC_SERVER_FILE_READ_ERROR = 64;
inline constexpr int TQ_RC_SERVER_FILE_CLOSE_ERROR = 65;
inline constexpr int TQ_RC_SERVER_PROCESS_ERROR = 66;
inline constexpr int TQ_RC_BAD_TAG = 70;
inline constexpr int TQ_RC_BAD_UTTNO = 71;
inline constexpr int TQ_RC_BAD_MESSAGE = 72;
inline constexpr int TQ_RC_NOT_DELETED = 80;
inline constexpr int TQ_RC_NOT_INVOCAB = 81;
inline constexpr int TQ_RC_INVOCAB = 82;
inline constexpr int TQ_RC_BAD_VOCAB = 83;
inline constexpr int TQ_RC_MISSING_EXTERN = 84;
inline constexpr int TQ_RC_BAD_USERID = 90;
inline constexpr int TQ_RC_BAD_ENROLLID = 91;
inline constexpr int TQ_RC_BAD_PASSWORD = 92;
inline constexpr int TQ_RC_BAD_TASKID = 93;
inline constexpr int TQ_RC_BAD_CLIENT = 94;
inline constexpr int TQ_RC_USERID_EXISTS = 95;
inline constexpr int TQ_RC_ENROLLID_EXISTS = 96;
inline constexpr int TQ_RC_USERID_BUSY = 97;
inline constexpr int TQ_RC_ENROLLID_BUSY = 98;
inline constexpr int TQ_RC_BAD_SCRIPT = 99;
inline constexpr int TQ_RC_BAD_DESCRIPTION = 100;
inline constexpr int TQ_RC_ENROLLID_RUNNING = 101;
inline constexpr int TQ_RC_ENROLLMENT_NOT_COMPLETE = 102;
inline constexpr int TQ_RC_MISMATCHED_LANGUAGE = 103;
inline constexpr int TQ_RC_MISMATCHED_ALPHABET = 104;
inline constexpr int TQ_RC_MISMATCHED_SCRIPT = 105;
inline constexpr int TQ_RC_BAD_LANGUAGE = 106;
inline constexpr int TQ_RC_BAD_NAME = 107;
inline constexpr int TQ_RC_INVALID_WINDOW_HANDLE = 108;
inline constexpr int TQ_RC_BAD_ITEM = 110;
inline constexpr int TQ_RC_BAD_VALUE = 111;
inline constexpr int TQ_RC_BUSY_LAST_UTTERANCE = 120;
inline constexpr int TQ_RC_BUSY_WORD_CORRECTION = 121;
inline constexpr int TQ_RC_NO_SPACE = 130;
inline constexpr int TQ_RC_NO_SPACE_INIT_RECO = 131;
inline constexpr int TQ_RC_NO_SPACE_INIT_ENROLL = 132;
inline constexpr int TQ_RC_NO_SPACE_TERM_ENROLL = 133;
inline constexpr int TQ_RC_NO_SPACE_MIC_ON = 134;
inline constexpr int TQ_RC_INVALID_PARM_MAX_LEN = 140;
inline constexpr int TQ_RC_NO_FOCUS_APP = 170;
inline constexpr int TQ_RC_FOCUS_REQUEST_PENDING = 172;
inline constexpr int TQ_RC_NAV_ALREADY_DEFINED = 174;
inline constexpr int TQ_RC_NOT_IN_NOTIFY = 175;
inline constexpr int TQ_RC_EXISTS_IN_NOTIFY = 176;
inline constexpr int TQ_RC_DOCUMENT_CACHED = 177;
inline constexpr int TQ_RC_INCOMPATIBLE_ENROLLMENT = 178;
inline constexpr int TQ_RC_TQ_NOT_OPEN = 200;
inline constexpr int TQ_RC_WRONG_TQ_VERSION = 201;
inline constexpr int TQ_RC_TQ_NOT_ACTIVE_CLIENT = 202;
inline constexpr int TQ_RC_TQ_EINVAL_MSG_TYPE = 203;
inline constexpr int TQ_RC_REPLY_NULL = 204;
inline constexpr int TQ_RC_NO_MORE_CONNECTIONS = 205;
inline constexpr int TQ_RC_NO_TOPLEVEL_WIDGET = 206;
inline constexpr int TQ_RC_CONNECTION_CHANGED = 207;
inline constexpr int TQ_RC_CALLBACK_LIST_CHANGED = 208;
inline constexpr int TQ_RC_ASCII_ALREADY_SET = 209;
inline constexpr int TQ_RC_NOTHING_TO_DISPATCH = 210;
inline constexpr int TQ_RC_MAX_MSG_QUEUES_EXCEEDED = 211;
inline constexpr int TQ_RC_ALREADY_OPENED = 215;
inline constexpr int TQ_RC_ALREADY_CONNECTED = 216;
inline constexpr int TQ_RC_NOT_YET = 1000;

// Codes with a description but no name.
inline constexpr int kTqRcEngineTerminated = 67;
inline constexpr int kTqRcAlreadyHasFocus = 171;
inline constexpr int kTqRcFocusDenied = 173;
inline constexpr int kTqRcSyncQueueOpenFailed = 214;

// The code's name, or the code in decimal when it has none. The decimal
// form lies in a per-thread buffer valid until the next such call.
const char* TqReturnRcName(int code);
// The code's description; "Unknown error." for a code from -28 to 250
// without one; "" for any code outside -28 to 250.
const char* TqReturnRcDescription(int code);
// The tables are constant; these are kept for callers that fill them first.
void TqInitRcNames();
void TqInitRcDescriptions();

// rc as a signed 16-bit value, or 204 for a null message.
int TqReturnRc(const _SPCH_MSG* msg);

// Message readers of the return code: 0 with the result, or 204 for a null
// message (the out text is then null). tq_errno holds the result.
// The return code: the 32-bit field at 52 of TQ_SET_USER_DEFAULT, at 48 of
// TQ_QUERY_USER_DEFAULT, at 104 of TQ_EVENT_SYNCH_MSG, else rc.
int TqGetRc(const _SPCH_MSG* msg, int* rc);
// Name and description of the rc field (always rc).
int TqGetRcName(const _SPCH_MSG* msg, const char** name);
int TqGetRcDescription(const _SPCH_MSG* msg, const char** description);
