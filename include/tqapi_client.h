#pragma once

// Client calls of the TQAPI message library (libtqapi.so): find a running
// kelmond, attach to it, send requests and wait for their replies, and
// receive the messages the engine sends on its own.
//
// Threads. The library runs one background thread (the select thread) that
// reads every connection of the process; it starts with the first
// connection and stops when the last one is closed. Connections may be
// opened and closed on any thread, but a connection must not be closed
// while another thread still uses it. The requests of one connection are
// serialised (one synchronous request is outstanding at a time); still, use
// a connection from one application thread at a time, because a reply
// stays valid only until that connection's later replies release it.
//
// Results are the named codes below; no call throws.

#include <cstdint>

#include "tqapi_records.h"

class _SPCH_MSG;

// Results of the calls below.
enum TqClientResult : int {
  kTqClientOk = 0,
  kTqClientNoReply = -2,      // no reply came in time, or the connection dropped
  kTqClientNoEngine = -3,     // no engine for the run directory; a failed write
  kTqClientRefused = -4,      // the engine did not accept the attach
  kTqClientBadArgument = -5,  // a request's type or field does not fit the frame
  kTqClientTableFull = -10,   // all 64 connection slots are in use
  kTqClientBadHandle = -11,   // not an open connection of this library
  kTqClientNoMemory = -12,
  kTqClientNoAccept = -15,    // the engine's address cannot be connected
  kTqClientNoThread = -25,    // the select thread cannot be started
  kTqClientNoMutex = -26,     // a connection's mutex cannot be made
  kTqClientLockFailed = -27,  // a connection's mutex cannot be taken or released
};

// Results of the default-user calls.
enum TqDefaultUserResult : int {
  kTqDefaultUserOk = 0,
  kTqDefaultUserNoFile = 62,      // neither file can be opened
  kTqDefaultUserNotWritten = 63,  // the name was not (fully) written, or is too long
  kTqDefaultUserEmpty = 64,       // the file holds no name
};

// Size of the engine address text, its NUL included.
inline constexpr int kTqEngineAddressSize = 96;
// Longest default-user name; buffers hold one more byte.
inline constexpr int kTqDefaultUserMax = 128;

// The application's record of one engine connection. Zero-initialise it,
// then set what the application knows; the library reads it in
// spch_find_server and writes index.
struct tq_connection {
  // "port@host"; spch_query_engine fills it ("<port>@localhost").
  char engine_address[kTqEngineAddressSize];
  // Sent in every message; the engine refuses a second attach of the same
  // id, so make it unique per engine (the process id is a good choice).
  int application_id;
  // Stored for the application; the library does not interpret them.
  int client_context;
  int client_option;
  // Receives the library's error texts (one line, no newline); null uses
  // TqDefaultLogger. Called on the thread that made the failing call.
  void (*trace_callback)(const char* text);
  // The connection's index while it is open; -1 otherwise.
  int index;
};

// Service bits of spch_find_server.
inline constexpr int kTqServiceRecognize = 1;
inline constexpr int kTqServiceEnroll = 2;
inline constexpr int kTqServiceDatabase = 512;

// Reads the autostart segment of run_directory and, when the engine that
// published it runs in that very directory, stores its address in
// connection->engine_address. 0, or kTqClientNoEngine (the address is then
// left unchanged).
int spch_query_engine(tq_connection* connection, const char* run_directory);

// Connects to connection->engine_address and attaches with the services
// asked (a mask of the bits above), the application's name and the run
// directory (null or "" accepts any). On 0 the connection is open and
// connection->index names it; otherwise index is -1 and nothing stays
// open. kTqClientRefused when the engine answered with a refusal or not
// within 30 seconds.
int spch_find_server(tq_connection* connection, int services, const char* application,
                     const char* run_directory);

// Detaches from the engine (waiting up to 10 seconds for it to let go), then
// frees the connection, its queued messages and its replies. 0, or
// kTqClientBadHandle.
int spch_close_server(tq_connection* connection);

// One type field of a request: a 16-bit or 32-bit number stored at
// position, or something copied to the message's data area whose offset is
// stored at position: a text, or number elements at data (a list of texts,
// 16- or 32-bit values, vocabulary-word or word records, raw bytes).
// Positions count from the message start; type fields lie in 40..115. A
// list's count is a field of its own (kTqFieldI16 or kTqFieldI32 at the
// count's position), as the request's layout has it.
enum TqFieldKind : int {
  kTqFieldI16 = 1,
  kTqFieldI32 = 2,
  kTqFieldText = 3,
  kTqFieldTexts = 4,     // data: const char* const[number]; a null text goes empty
  kTqFieldI16List = 5,   // data: const int16_t[number]
  kTqFieldI32List = 6,   // data: const int32_t[number]
  kTqFieldVocWords = 7,  // data: const _TQ_VOCWORD[number]; spelling_len as given
  kTqFieldWords = 8,     // data: const _TQ_WORD[number]; the lengths are recomputed
  kTqFieldBytes = 9,     // data: number bytes, copied as they are
};
// Most elements one list field may carry.
inline constexpr int32_t kTqFieldMaxElements = 1 << 20;
struct tq_request_field {
  uint32_t position;
  TqFieldKind kind;
  int32_t number;              // the value, or the element count of a list
  const char* text;            // kTqFieldText; null sends an empty text
  const void* data = nullptr;  // the elements of a list kind
};

// Sends a request of type with count fields and waits up to seconds for
// its reply (longer when spch_set_user_timeout asks for more; -1 waits
// without limit). On 0, *reply is the reply: it belongs to the connection
// and stays valid until the connection's next reply (or, with
// TQ_NUM_SAVED_MESSAGES=n in the environment at attach time, until n
// further replies have come) or until spch_close_server. Do not free it.
// Otherwise *reply is null: kTqClientNoReply (time-out or dropped
// connection), kTqClientNoEngine (the write failed), kTqClientBadArgument
// (type outside 0..220, an attach or detach type, or a bad field),
// kTqClientBadHandle, kTqClientNoMemory, kTqClientLockFailed. A list field
// with a negative count, more than kTqFieldMaxElements, or elements at
// null is a bad field.
int spch_request(tq_connection* connection, int32_t type, const tq_request_field* fields, int count,
                 int seconds, _SPCH_MSG** reply);

// The next message the engine sent on its own (and, when the connection
// drops, a TQ_REPORT_ENGINE_ERROR whose rc is the read failure), in the
// order they came. Waits up to timeout_ms (0: only what is there; -1:
// without limit). On 0 the caller owns *message: its reference count is 1,
// release it with TqDecrementRefCount. kTqClientNoReply when none came;
// kTqClientBadHandle.
int spch_receive_async(tq_connection* connection, int timeout_ms, _SPCH_MSG** message);

// A descriptor that becomes readable when spch_receive_async has a message,
// for an application's own poll loop; the library owns it. 0, or
// kTqClientBadHandle (then *socket is 0).
int spch_query_comm_handle(int index, int* socket);

// The least number of seconds every synchronous wait lasts; -1 makes every
// wait unlimited. Default 0 (each call's own seconds).
void spch_set_user_timeout(int seconds);

// The default user: read from the file the path variable SPCH_DUF names,
// else from ".parlantorc" in $HOME. buffer holds kTqDefaultUserMax + 1
// bytes. 0 with the name (one trailing newline dropped), or
// kTqDefaultUserNoFile, kTqDefaultUserEmpty (buffer "").
int spch_query_default_user(char* buffer);
// Writes user and a newline to the same file (the first of the two that
// can be opened for writing). An empty name writes nothing and gives 0.
// 0, kTqDefaultUserNoFile, kTqDefaultUserNotWritten.
int spch_set_default_user(const char* user);

// The default trace callback: formats into 1,024 bytes and writes the text
// and a newline to the standard error stream. Returns 0.
int TqDefaultLogger(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reading messages. Every reader returns 0, or 203 when the message's type
// does not carry the field (outputs zeroed), 204 for a null message, 111
// for a malformed one. Texts and lists point into the message and live as
// long as it does.
int TqGetMsgType(const _SPCH_MSG* msg, int* type);
int TqGetMsgSynch(const _SPCH_MSG* msg, int* synch);
int TqGetMsgAppid(const _SPCH_MSG* msg, int* appid);
// The rc field as a signed 16-bit value; 204 for a null message.
int TqReturnRc(const _SPCH_MSG* msg);
// The code's name ("TQ_RC_OK") or decimal text, and its description.
const char* TqReturnRcName(int code);
const char* TqReturnRcDescription(int code);
// The type's name, or null for an unnamed type.
const char* spch_message_name(int32_t type);
// The name of a TQ_SET / TQ_QUERY item; "" for an unnamed code.
const char* spch_param_item_name(int item);
// The name of a TQ_SET_BINARY / TQ_QUERY_BINARY item; "" for an unnamed code.
const char* spch_binary_item_name(int item);
int TqGetItemValue(const _SPCH_MSG* msg, int* item, int32_t* value);
int TqGetSeverity(const _SPCH_MSG* msg, int* severity);
int TqGetUserIds(const _SPCH_MSG* msg, int* count, const char* const** texts);
int TqGetUsers(const _SPCH_MSG* msg, int* count, const char* const** texts);
int TqGetDescriptions(const _SPCH_MSG* msg, int* count, const char* const** texts);
int TqGetLanguages(const _SPCH_MSG* msg, int* count, const char* const** texts);

// Readers of the database replies. Lists of the list replies: enrollments
// (TQ_QUERY_ENROLLIDS_REPLY), tasks (TQ_QUERY_TASKS_REPLY), topics
// (TQ_QUERY_TOPICS_REPLY) and sessions (TQ_QUERY_SESSIONS_REPLY); the
// 16-bit lists (states, percentages, sample rates) come widened to 32 bits.
int TqGetEnrollIds(const _SPCH_MSG* msg, int* count, const char* const** texts);
int TqGetAlphabets(const _SPCH_MSG* msg, int* count, const char* const** texts);
int TqGetScripts(const _SPCH_MSG* msg, int* count, const char* const** texts);
int TqGetTasks(const _SPCH_MSG* msg, int* count, const char* const** texts);
int TqGetTopics(const _SPCH_MSG* msg, int* count, const char* const** texts);
int TqGetApplications(const _SPCH_MSG* msg, int* count, const char* const** texts);
int TqGetApplicationTypes(const _SPCH_MSG* msg, int* count, const char* const** texts);
int TqGetDirectories(const _SPCH_MSG* msg, int* count, const char* const** texts);
int TqGetStates(const _SPCH_MSG* msg, int* count, const int32_t** values);
int TqGetPercentages(const _SPCH_MSG* msg, int* count, const int32_t** values);
int TqGetSampleRates(const _SPCH_MSG* msg, int* count, const int32_t** values);
int TqGetTaskFlags(const _SPCH_MSG* msg, int* count, const uint32_t** values);
// The preferred-topic count of TQ_QUERY_TOPICS_REPLY.
int TqGetPreferred(const _SPCH_MSG* msg, int* preferred);
// Single fields: the user and enrollment ids of the initialisation, user
// information, default and speech user replies; the item name and value of
// TQ_QUERY_USER_INFO_REPLY; the item and value of TQ_SET_USER_DEFAULT_REPLY
// (TQ_QUERY_USER_DEFAULT_REPLY gives its value through the reader of the
// item: TqGetUserId, TqGetEnrollId, TqGetTask or TqGetDefaultTopics); the
// archive path and size of the speech user replies.
int TqGetUserId(const _SPCH_MSG* msg, const char** text);
int TqGetEnrollId(const _SPCH_MSG* msg, const char** text);
int TqGetTask(const _SPCH_MSG* msg, const char** text);
int TqGetDefaultTopics(const _SPCH_MSG* msg, const char** text);
int TqGetNameValue(const _SPCH_MSG* msg, const char** name, const char** value);
int TqGetItemString(const _SPCH_MSG* msg, int* item, const char** text);
int TqGetSpeechDataArchive(const _SPCH_MSG* msg, const char** text);
int TqGetSpeechDataSize(const _SPCH_MSG* msg, uint32_t* size);

// Readers of the enrollment replies: the enrollment start
// (TQ_INIT_ENROLLMENT_REPLY: session path through TqGetSessionId, language
// through TqGetLanguages, the request's directory, the script's sentences,
// the space estimates and the free space in bytes, the code page), the
// proposed enrollment id (TQ_REQUEST_NEW_ENROLLID_REPLY, TqGetEnrollId), the
// script list (TQ_QUERY_SCRIPTS_REPLY: TqGetScripts, TqGetDescriptions,
// TqGetTasks, TqGetStates and the lists below, 16-bit lists widened to 32
// bits), a sentence's comment and words (TQ_REQUEST_SCRIPT_TEXT_REPLY,
// TqGetWords), the sentences of a selected script (TQ_SELECT_SCRIPT_REPLY,
// TqGetNumberUtterances) and the recorded sentences (TQ_QUERY_UTTERANCES_REPLY:
// processed, required and recorded counts and the list of their numbers),
// and the end of an enrollment (TQ_TERMINATE_ENROLLMENT_REPLY: the space a
// training needs and the free space, in bytes, through TqGetFreeSpace).
// TQ_SET_UTTERANCE_NUMBER_REPLY has no reader: its i32 at position 40 is
// the turn.
int TqGetEnrollPath(const _SPCH_MSG* msg, const char** text);
int TqGetNumberUtterances(const _SPCH_MSG* msg, int* count);
int TqGetExpectedRecordingSpace(const _SPCH_MSG* msg, uint32_t* space);
int TqGetExpectedTrainingSpace(const _SPCH_MSG* msg, uint32_t* space);
int TqGetFreeSpace(const _SPCH_MSG* msg, uint32_t* space);
int TqGetRequiredTrainingSpace(const _SPCH_MSG* msg, uint32_t* space);
int TqGetScriptFlags(const _SPCH_MSG* msg, int* count, const int32_t** values);
int TqGetTrained(const _SPCH_MSG* msg, int* count, const int32_t** values);
int TqGetSizes(const _SPCH_MSG* msg, int* count, const int32_t** values);
int TqGetIncrements(const _SPCH_MSG* msg, int* count, const int32_t** values);
int TqGetNumberRecorded(const _SPCH_MSG* msg, int* count, const int32_t** values);
int TqGetComment(const _SPCH_MSG* msg, const char** text);
int TqGetNumberProcessed(const _SPCH_MSG* msg, int* count);
int TqGetNumberRequired(const _SPCH_MSG* msg, int* count);
int TqGetUtteranceList(const _SPCH_MSG* msg, int* count, const int32_t** values);

// Readers of the recognizer, language and vocabulary replies: the session
// path (TQ_INIT_RECOGNIZER_REPLY), the code page (also TQ_SET_VOCABS_REPLY
// and TQ_LOAD_LANGUAGE_REPLY; the language of the first comes through
// TqGetLanguages), the vocabulary name, grammar path, options, flags,
// named entity, language model and parameter string of the vocabulary
// replies, their word records, the name lists of TQ_QUERY_VOCABS_REPLY,
// TQ_QUERY_ENABLED_VOCABS_REPLY and TQ_SET_VOCABS_REPLY, and per word the
// vocabularies of TQ_QUERY_WORD_REPLY (TqGetNextVocabList, one word a call).
int TqGetSessionId(const _SPCH_MSG* msg, const char** text);
int TqGetCodepage(const _SPCH_MSG* msg, uint32_t* codepage);
int TqGetVocabName(const _SPCH_MSG* msg, const char** text);
int TqGetGrammarPath(const _SPCH_MSG* msg, const char** text);
int TqGetOptions(const _SPCH_MSG* msg, uint32_t* options);
int TqGetFlags(const _SPCH_MSG* msg, uint32_t* flags);
int TqGetNamedEntity(const _SPCH_MSG* msg, const char** text);
int TqGetSLM(const _SPCH_MSG* msg, const char** text);
int TqGetParamString(const _SPCH_MSG* msg, const char** text);
int TqGetMapState(const _SPCH_MSG* msg, int* state);
int TqGetVocWords(const _SPCH_MSG* msg, int* count, const _TQ_VOCWORD** words);
int TqGetWords(const _SPCH_MSG* msg, int* count, const _TQ_WORD** words);
int TqGetVocabList(const _SPCH_MSG* msg, int* count, const char* const** names);
int TqGetNextVocabList(const _SPCH_MSG* msg, int* count, const char* const** names);

// Readers of the recognition messages and of the word and pronunciation
// replies: words (firm, infirm, alternates, event words), their times and
// tags, annotations, the phrase and event iterators, spellings and
// pronunciations, binary items and data blocks, utterance numbers and the
// notification states. Iterators return the next entry per call (0 with
// zero counts after the last) and a message is iterated once.
int TqGetFirmWords(const _SPCH_MSG* msg, int* count, const _TQ_WORD** words);
int TqGetInfirmWords(const _SPCH_MSG* msg, int* count, const _TQ_WORD** words);
int TqGetAlternates(const _SPCH_MSG* msg, int* count, const _TQ_WORD** words);
int TqGetEventWords(const _SPCH_MSG* msg, int* count, const _TQ_EVENT_WORD** words);
int TqGetAnnotations(const _SPCH_MSG* msg, int* count, const _TQ_ANNOTATION** annotations);
int TqGetWordTimes(const _SPCH_MSG* msg, int* count, const uint32_t** begin_times,
                   const uint32_t** end_times);
int TqGetTimes(const _SPCH_MSG* msg, int* count, const uint32_t** values);
int TqGetTags(const _SPCH_MSG* msg, int* count, const int32_t** values);
int TqGetEngineTags(const _SPCH_MSG* msg, int* count, const int32_t** values);
int TqGetNextAlternate(const _SPCH_MSG* msg, int* count, const _TQ_WORD** words);
int TqGetNextPhraseAlt(const _SPCH_MSG* msg, const char** vocab, int* score, int* count,
                       const _TQ_WORD** words, const uint32_t** begin_times,
                       const uint32_t** end_times, const _TQ_ANNOTATION** annotations);
int TqGetNextEventPhrase(const _SPCH_MSG* msg, int* score, const char** vocab,
                         const char** phrase_text, const char** parse_text, int* count,
                         const _TQ_EVENT_WORD** words);
int TqGetSpelling(const _SPCH_MSG* msg, const char** text);
int TqGetSpellings(const _SPCH_MSG* msg, int* count, const char* const** texts);
int TqGetPronunciations(const _SPCH_MSG* msg, int* count, const char* const** texts);
int TqGetPhoneticPronunciations(const _SPCH_MSG* msg, int* count, const char* const** texts);
int TqGetBinaryItemValue(const _SPCH_MSG* msg, int* item, int* length, const void** value);
int TqGetData(const _SPCH_MSG* msg, const void** data);
int TqGetDataLen(const _SPCH_MSG* msg, int* length);
int TqGetUtteranceNumber(const _SPCH_MSG* msg, int* number);
int TqGetMicState(const _SPCH_MSG* msg, int* state);
int TqGetFocusState(const _SPCH_MSG* msg, int* state);
int TqGetEngineState(const _SPCH_MSG* msg, uint32_t* state);

// Reference counts of messages the application owns (spch_receive_async).
// Decrement frees the message when its count reaches 0.
_SPCH_MSG* TqIncrementRefCount(_SPCH_MSG* msg);
void TqDecrementRefCount(_SPCH_MSG* msg);
