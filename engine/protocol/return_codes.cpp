/*
 * Translates numeric return codes into symbolic names and descriptions, and reads the code out of
 * a reply message. One list of entries is spread at compile time over tables indexed by the code,
 * or by its magnitude when negative, so a lookup is a range check and an array read. A code
 * without a name is given as its decimal number; one without a description gives a general text or
 * an empty one. The TqGet functions use tq_errno and their return value to tell whether the call
 * itself worked, and pass the message's code, name or description through the pointer argument.
 */
#include "protocol/return_codes.h"

#include <cstdio>

#include "protocol/internal_msgs.h"
#include "protocol/message.h"
#include "protocol/msg_types.h"
#include "protocol/user_msgs.h"

namespace {

// One code with its texts. The texts are string literals, so pointers copied from here into the
// tables stay valid for the whole run. An entry without a name is reported by number: code 67 has
// the name "67".
struct RcEntry {
  int code;
  const char* name;  // null: the code has a description only
  // Set in every entry of the list; the tables use null for codes that have no entry.
  const char* description;
};

// The order is only for the reader, since BuildTables places each entry by its code. If a code
// were listed twice, the later entry would win. Gaps such as 9 or 21 leave null slots. An entry
// outside -27..249 never reaches the tables; that is the case for 1000, which the two lookup
// functions answer themselves.
constexpr RcEntry kRcEntries[] = {
    {-27, "TQ_RC_ATTACH_MUTEX_SEM_FAILED", "IPC error: unable to attach mutex semaphore."},
    {-26, "TQ_RC_CREATE_MUTEX_SEM_FAILED", "IPC error: unable to create mutex semaphore."},
    {-25, "TQ_RC_OPEN_QUEUE_FAILED", "IPC error: unable to open queue."},
    {-24, "TQ_RC_SUB_UNSET_ERROR", "IPC error: error unsetting memory."},
    {-23, "TQ_RC_CLOSE_EVENT_SEM_FAILED", "IPC error: error closing semaphore."},
    {-22, "TQ_RC_FREE_MEM_ERROR", "IPC error: error freeing memory."},
    {-21, "TQ_RC_QUEUE_CLOSE_ERROR", "IPC error: error closing queue."},
    {-20, "TQ_RC_DEALLOCATING_SH_MEM", "IPC error: unable to deallocate shared memory."},
    {-19, "TQ_RC_ASSOC_EVENT_SEM_FAILED", "IPC error: unable to associate semaphore."},
    {-18, "TQ_RC_CREATE_EVENT_SEM_FAILED", "IPC error: unable to create event semaphore."},
    {-17, "TQ_RC_CREATE_MBOX_FAILED", "IPC error: unable to create mbox."},
    {-16, "TQ_RC_EALLBUSY", "Recognition engine too busy."},
    {-15, "TQ_RC_ENOACCEPT", "Recognition engine won't accept connection."},
    {-14, "TQ_RC_EBADAPPNAME", "Invalid application name."},
    {-13, "TQ_RC_EALLOC", "Unable to allocate memory."},
    {-12, "TQ_RC_ENOMEM", "No memory."},
    {-11, "TQ_RC_EBADHANDLES", "Invalid handle used."},
    {-10, "TQ_RC_ENOHANDLES", "No handles available."},
    {-9, "TQ_RC_EMSGSIZE", "IPC error: message is too long."},
    {-8, "TQ_RC_EUNKMSG", "Received unknown message."},
    {-7, "TQ_RC_ETIMEOUT", "IPC error: timeout."},
    {-6, "TQ_RC_EUNEXP", "Unexpected message error."},
    {-5, "TQ_RC_EINVAL", "Invalid parameter."},
    {-4, "TQ_RC_ENOSERVER", "IPC error: no server."},
    {-3, "TQ_RC_ENOCONN", "IPC error: no connection."},
    {-2, "TQ_RC_ENOMSG", "IPC error: no message."},
    {-1, "TQ_RC_EAPIVERSION", "Wrong API Version."},
    {0, "TQ_RC_OK", "Successful completion."},
    {1, "TQ_RC_NOT_VALID_REQUEST",
     "Recognition engine not in the correct mode to accept the request."},
    {2, "TQ_RC_BAD_MODE", "Request is not valid in this mode."},
    {3, "TQ_RC_NOT_WHILE_MIC_ON", "The request is not valid while the microphone is on."},
    {4, "TQ_RC_MIC_ALREADY_ON", "Microphone is already on."},
    {5, "TQ_RC_MIC_ALREADY_OFF", "Microphone is already off."},
    {6, "TQ_RC_MIC_ON_PENDING", "Microphone on request is pending."},
    {7, "TQ_RC_MIC_OFF_PENDING", "Microphone off request is pending."},
    {8, "TQ_RC_NOT_WHILE_PLAYING", "Request is not valid while the system is playing audio."},
    {10, "TQ_RC_BAD_AUDIO", "The server detected an error with the audio source."},
    {11, "TQ_RC_RECORD_OPEN_ERROR", "The server was unable to open the recording device."},
    {12, "TQ_RC_PLAY_OPEN_ERROR", "The server was unable to open the play device."},
    {13, "TQ_RC_AUDIO_IN_USE", "The audio server is already in use."},
    {14, "TQ_RC_BAD_AUDIO_PROTOCOL", "The audio server protocol is in error."},
    {15, "TQ_RC_AUDIO_TIMEOUT", "The audio server timed out."},
    {16, "TQ_RC_AUDIO_DISCONNECTED", "The audio server disconnected."},
    {17, "TQ_RC_AUDIO_OVERRUN", "The Audio Server has suffered an overrun."},
    {18, "TQ_RC_AUDIO_FORCED_MIC_OFF", "The Audio Server has forced the microphone off."},
    {19, "TQ_RC_NO_MORE_AUDIO_FILES", "The Audio Subsystem has run out of files."},
    {20, "TQ_RC_BAD_AP", "The server detected an error with the acoustic processor."},
    {30, "TQ_RC_BAD_DECO",
     "The server detected an error with the speech recognition decoder. Possible full disk or "
     "error initializing user or task."},
    {40, "TQ_RC_BAD_ADDWORD", "The server addword process could not be initiated."},
    {41, "TQ_RC_ADDED", "The specified word has been added to the vocabulary."},
    {42, "TQ_RC_NOT_ADDED", "The specified word has not been added to the vocabulary."},
    {43, "TQ_RC_MULTIPLE_SPELLINGS", "Multiple spellings specified."},
    {44, "TQ_RC_ILLEGAL_SPELLING", "An illegal spelling has been specified."},
    {45, "TQ_RC_ILLEGAL_SOUNDSLIKE", "An illegal sounds like spelling has been specified."},
    {46, "TQ_RC_MISMATCHED_ACOUSTICS", "An acoustics mismatch has occurred."},
    {47, "TQ_RC_BAD_ACOUSTICS", "Bad acoustic data has been found."},
    {48, "TQ_RC_SPELLING_TOO_LONG", "The spelling specified is too long."},
    {49, "TQ_RC_ACOUSTICS_TOO_LONG", "The acoustics specified are too long."},
    {50, "TQ_RC_ADDWORD_LIMIT_EXCEEDED", "The addword limit has been reached."},
    {51, "TQ_RC_EXTENDED_VOCAB_ADD", "Added word that exists in extended vocabulary."},
    {52, "TQ_RC_RECORDING_REQUIRED", "Unable to construct baseform.  Record this utterance again."},
    {60, "TQ_RC_SERVER_ERROR", "The recognition engine has an internal error."},
    {61, "TQ_RC_SERVER_MALLOC_ERROR", "The recognition engine has an internal malloc error."},
    {62, "TQ_RC_SERVER_FILE_OPEN_ERROR", "The recognition engine has an internal open error."},
    {63, "TQ_RC_SERVER_FILE_WRITE_ERROR", "The recognition engine has an internal write error."},
    {64, "TQ_RC_SERVER_FILE_READ_ERROR", "The recognition engine has an internal read error."},
    {65, "TQ_RC_SERVER_FILE_CLOSE_ERROR", "The recognition engine has an internal close error."},
    {66, "TQ_RC_SERVER_PROCESS_ERROR", "The recognition engine has an internal process error."},
    {67, nullptr, "The recognition engine has terminated."},
    {70, "TQ_RC_BAD_TAG", "An bad word tag value has been specified."},
    {71, "TQ_RC_BAD_UTTNO", "An bad utterance number has been specified."},
    {72, "TQ_RC_BAD_MESSAGE", "An bad audio message name has been specified."},
    {80, "TQ_RC_NOT_DELETED", "Unable to delete the specified added word."},
    {81, "TQ_RC_NOT_INVOCAB", "The specified word is not in the vocabulary."},
    {82, "TQ_RC_INVOCAB", "The specified word is in the vocabulary."},
    {83, "TQ_RC_BAD_VOCAB", "The specified vocabulary is not valid."},
    {84, "TQ_RC_MISSING_EXTERN", "A required external vocabulary does not exist."},
    {90, "TQ_RC_BAD_USERID", "Invalid user identifier has been specified."},
    {91, "TQ_RC_BAD_ENROLLID", "Incorrect enrollid has been specified."},
    {92, "TQ_RC_BAD_PASSWORD",
     "Invalid user identifier - password combination has been specified."},
    {93, "TQ_RC_BAD_TASKID", "The specified task identifier is invalid."},
    {94, "TQ_RC_BAD_CLIENT", "Invalid client specified."},
    {95, "TQ_RC_USERID_EXISTS", "User Identifier already exits."},
    {96, "TQ_RC_ENROLLID_EXISTS", "The specified enrollid already exists."},
    {97, "TQ_RC_USERID_BUSY", "Speaker Identifier is busy."},
    {98, "TQ_RC_ENROLLID_BUSY", "Enrollment is busy."},
    {99, "TQ_RC_BAD_SCRIPT", "Invalid script has been specified, or no scripts are available."},
    {100, "TQ_RC_BAD_DESCRIPTION", "Invalid description has been specified."},
    {101, "TQ_RC_ENROLLID_RUNNING", "The Enrollment Dataset specified is being processed."},
    {102, "TQ_RC_ENROLLMENT_NOT_COMPLETE", "Enrollment has not completed for this identifier."},
    {103, "TQ_RC_MISMATCHED_LANGUAGE",
     "The task and enrollid specified are in different languages."},
    {104, "TQ_RC_MISMATCHED_ALPHABET",
     "The task and enrollid specified are in different alphabets."},
    {105, "TQ_RC_MISMATCHED_SCRIPT",
     "The script specified does not match the previously specified script."},
    {106, "TQ_RC_BAD_LANGUAGE", "An invalid language has been specified."},
    {107, "TQ_RC_BAD_NAME", "Name field is invalid."},
    {108, "TQ_RC_INVALID_WINDOW_HANDLE", "Client Window Handle is invalid."},
    {110, "TQ_RC_BAD_ITEM", "Invalid item name specified."},
    {111, "TQ_RC_BAD_VALUE", "Invalid value specified."},
    {120, "TQ_RC_BUSY_LAST_UTTERANCE", "Recognition engine busy processing the last utterance."},
    {121, "TQ_RC_BUSY_WORD_CORRECTION",
     "Recognition engine busy processing the last word correction."},
    {130, "TQ_RC_NO_SPACE", "No space left on disk."},
    {131, "TQ_RC_NO_SPACE_INIT_RECO", "No space left on disk for recognition session."},
    {132, "TQ_RC_NO_SPACE_INIT_ENROLL", "No space left on disk for enrollment session."},
    {133, "TQ_RC_NO_SPACE_TERM_ENROLL", "No space left on disk for complete enrollment session."},
    {134, "TQ_RC_NO_SPACE_MIC_ON", "No space left on disk for PCM."},
    {140, "TQ_RC_INVALID_PARM_MAX_LEN", "Invalid parameter.  Parameter exceeded maximum value."},
    {170, "TQ_RC_NO_FOCUS_APP", "No application has the speech focus."},
    {171, nullptr, "The application already has the speech focus."},
    {172, "TQ_RC_FOCUS_REQUEST_PENDING", "A request for the speech focus is pending."},
    {173, nullptr, "A focus request has been denied."},
    {174, "TQ_RC_NAV_ALREADY_DEFINED", "Navigator application already defined."},
    {175, "TQ_RC_NOT_IN_NOTIFY", "Application is not in specified group"},
    {176, "TQ_RC_EXISTS_IN_NOTIFY", "Application is already in specified group"},
    {177, "TQ_RC_DOCUMENT_CACHED", "All trigrams in this document are already in the cache."},
    {178, "TQ_RC_INCOMPATIBLE_ENROLLMENT",
     "The enrollment files are incompatible with this engine"},
    {200, "TQ_RC_TQ_NOT_OPEN", "TQAPI is not open."},
    {201, "TQ_RC_WRONG_TQ_VERSION", "TQAPI version mismatch."},
    {202, "TQ_RC_TQ_NOT_ACTIVE_CLIENT", "Client application not active."},
    {203, "TQ_RC_TQ_EINVAL_MSG_TYPE", "Invalid value."},
    {204, "TQ_RC_REPLY_NULL", "Message is null."},
    {205, "TQ_RC_NO_MORE_CONNECTIONS", "No more connections."},
    {206, "TQ_RC_NO_TOPLEVEL_WIDGET", "No top level widgets."},
    {207, "TQ_RC_CONNECTION_CHANGED", "Connection has changed."},
    {208, "TQ_RC_CALLBACK_LIST_CHANGED", "Callback list has been altered."},
    {209, "TQ_RC_ASCII_ALREADY_SET", "Ascii is already set."},
    {210, "TQ_RC_NOTHING_TO_DISPATCH", "No messages to dispatch."},
    {211, "TQ_RC_MAX_MSG_QUEUES_EXCEEDED", "No more queues left."},
    {214, nullptr, "Unable to open TQAPI synchronous message queue."},
    {215, "TQ_RC_ALREADY_OPENED", "Already opened for connection to speech engine."},
    {216, "TQ_RC_ALREADY_CONNECTED", "Already connected to speech engine."},
    {1000, "TQ_RC_NOT_YET", "This feature is not yet implemented."},
};

// Request codes 0..249 and library codes -1..-27 (by magnitude).
constexpr int kRcTableSize = 250;
// Slot 0 stays unused, because code 0 belongs to the request codes. Code -27 takes slot 27, the
// last one, so adding -28 to the list means raising this to 29.
constexpr int kApiTableSize = 28;

// Names and descriptions side by side, indexed alike. The initializers make every slot null, which
// the lookups read as no entry, and they also let BuildTables create the object in a constant
// expression.
struct RcTables {
  const char* names[kRcTableSize] = {};
  const char* descriptions[kRcTableSize] = {};
  const char* api_names[kApiTableSize] = {};
  const char* api_descriptions[kApiTableSize] = {};
};

// Sorts each entry into the pair of tables for its sign. It runs at compile time for kTables, so
// the lookups never meet a half-filled table.
constexpr RcTables BuildTables() {
  RcTables t;
  for (const RcEntry& e : kRcEntries) {
    // Code 83 goes to slot 83 here. Code 1000 fails this test and the next one and is skipped.
    if (e.code >= 0 && e.code < kRcTableSize) {
      t.names[e.code] = e.name;
      t.descriptions[e.code] = e.description;
    } else if (e.code < 0 && -e.code < kApiTableSize) {
      // Negated to get a valid index: -5 goes to slot 5 of the library tables.
      t.api_names[-e.code] = e.name;
      t.api_descriptions[-e.code] = e.description;
    }
  }
  return t;
}

// A compile-time constant that is never written afterwards, so threads can read it without locking
// and static initializers in other sources can already use it.
constexpr RcTables kTables = BuildTables();

// Lowest and highest codes that get "Unknown error." rather than "".
constexpr int kDescribedLow = -28;
// Both bounds reach one step past the tables: -28 and 250 have no slot but still count as
// described codes. They are tied to the table sizes only by their values, so a change of size has
// to be carried over by hand.
constexpr int kDescribedHigh = 250;

// Null means either a code outside the tables, a gap in the list or an entry without a name. The
// caller treats these alike and falls back to the number.
const char* TableName(int code) {
  if (code >= 0 && code < kRcTableSize) return kTables.names[code];
  if (code < 0 && -code < kApiTableSize) return kTables.api_names[-code];
  return nullptr;
}

// Uses the same slots as TableName, but the two can differ in outcome: 67, 171, 173 and 214 have a
// description and no name.
const char* TableDescription(int code) {
  if (code >= 0 && code < kRcTableSize) return kTables.descriptions[code];
  if (code < 0 && -code < kApiTableSize) return kTables.api_descriptions[-code];
  return nullptr;
}

}  // namespace

// Gives the symbolic name if there is one, otherwise the number as text, so the result is never
// null. The two kinds of result differ in how long they last.
const char* TqReturnRcName(int code) {
  // This code lies past the end of the tables; without the test it would come out as "1000".
  if (code == TQ_RC_NOT_YET) return "TQ_RC_NOT_YET";
  if (const char* name = TableName(code)) return name;
  // Each thread has its own buffer, so threads do not disturb each other, but the next unnamed
  // code on the same thread overwrites the text. A caller that keeps such a result must copy it;
  // names from the table are literals and stay. A 32-bit int needs at most 11 characters and the
  // NUL, so 24 bytes are enough.
  thread_local char tq_rc_name[24];
  std::snprintf(tq_rc_name, sizeof tq_rc_name, "%d", code);
  return tq_rc_name;
}

// Each result is a string literal: never null, valid for the whole run and, unlike a numeric name,
// not overwritten by a later call.
const char* TqReturnRcDescription(int code) {
  // Has to come before the range test, which would answer 1000 with an empty text.
  if (code == TQ_RC_NOT_YET) return "This feature is not yet implemented.";
  // Codes far outside the tables get an empty text instead of a general one: 251 and -29 give "",
  // while 250 and -28 go on to the lookup.
  if (code < kDescribedLow || code > kDescribedHigh) return "";
  if (const char* d = TableDescription(code)) return d;
  // Reached by gaps such as 9 or 212, and by the two bounds -28 and 250, for which
  // TableDescription returns null.
  return "Unknown error.";
}

// Both do nothing, as the tables are complete at compile time. The lookups work whether or not
// these were called.
void TqInitRcNames() {}
void TqInitRcDescriptions() {}

// Returns the code directly and leaves tq_errno alone. A null message yields TQ_RC_REPLY_NULL in
// the same return value, so the caller cannot tell it from a message that carries that code;
// TqGetRc keeps the two apart.
int TqReturnRc(const _SPCH_MSG* msg) {
  if (msg == nullptr) return TQ_RC_REPLY_NULL;
  return msg->rc();
}

// Delivers the message's code through rc and the outcome of the call as the return value. rc must
// point to an int.
int TqGetRc(const _SPCH_MSG* msg, int* rc) {
  // The assignment's value is returned, so tq_errno and the result always agree. *rc is not
  // written on this path and keeps what the caller had there.
  if (msg == nullptr) return tq_errno = TQ_RC_REPLY_NULL;
  // These three types carry a result code of their own as a 32-bit type field, and that one is
  // read. Other types use the code from msg->rc(). The layout constant must belong to the type of
  // its case, since each names a position inside that message.
  switch (msg->type()) {
    case TQ_SET_USER_DEFAULT:
      *rc = msg->I32(tq_user_default_msg::kRc);
      break;
    case TQ_QUERY_USER_DEFAULT:
      *rc = msg->I32(tq_query_user_default_msg::kRc);
      break;
    case TQ_EVENT_SYNCH_MSG:
      *rc = msg->I32(tq_event_synch_msg::kRc);
      break;
    default:
      *rc = msg->rc();
  }
  // Says that the code was read, not that it is good: for a message with code 83, *rc is 83 and
  // the return value is TQ_RC_OK.
  return tq_errno = TQ_RC_OK;
}

// Unlike TqGetRc, this clears its output for a null message, so the caller never sees an old
// pointer. The code is taken from msg->rc() whatever the message type.
int TqGetRcName(const _SPCH_MSG* msg, const char** name) {
  if (msg == nullptr) {
    *name = nullptr;
    return tq_errno = TQ_RC_REPLY_NULL;
  }
  *name = TqReturnRcName(msg->rc());
  // A code without a name leaves *name pointing at the thread's number buffer, which the next such
  // lookup on this thread rewrites.
  return tq_errno = TQ_RC_OK;
}

// Works like TqGetRcName, with a null *description for a null message. On success the pointer is
// to a literal and can be kept.
int TqGetRcDescription(const _SPCH_MSG* msg, const char** description) {
  if (msg == nullptr) {
    *description = nullptr;
    return tq_errno = TQ_RC_REPLY_NULL;
  }
  *description = TqReturnRcDescription(msg->rc());
  // Also returned when the code has no description; the caller then gets "Unknown error." or an
  // empty text, not an error.
  return tq_errno = TQ_RC_OK;
}
