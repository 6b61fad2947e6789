/*
 * Answers requests that have no subsystem behind them yet with the matching reply and the code
 * TQ_RC_NOT_YET. A table pairs request types with reply types; Absent_Request looks the pair up
 * and sends the reply, while Absent_Internal just logs its message and sends nothing. Both tables
 * can also be read from outside by pointer and count. Separately, Handler_Side gives out the
 * installed handler side or a do-nothing one.
 */
#include "server/absent_handlers.h"

#include <iterator>

#include "foundation/logfile.h"
#include "protocol/message.h"
#include "protocol/msg_types.h"
#include "protocol/reply_frame.h"
#include "protocol/return_codes.h"
#include "server/server_records.h"

namespace {

// Keeps calls through Handler_Side valid while nothing is installed, so callers need no null
// check.
class NoHandlers final : public HandlerSide {
 public:
  void Terminate_Recognizer(int) override {}
  void Exit_Reduced_CPU_Mode(int, int16_t, int) override {}
};

NoHandlers g_no_handlers;
HandlerSide* g_handlers = nullptr;

// A table is needed because replies lie at no fixed distance from requests: TQ_QUERY_WORD, 24, is
// answered by 76, but TQ_AUTO_COMPLETE, 192, by 193. Entries are found by request type, so their
// order has no effect as long as a type appears once.
constexpr AbsentRequest kAbsent[] = {
    {TQ_SET, TQ_SET_REPLY},
    {TQ_QUERY, TQ_QUERY_REPLY},
    {TQ_QUERY_ENROLLIDS, TQ_QUERY_ENROLLIDS_REPLY},
    {TQ_QUERY_TASKS, TQ_QUERY_TASKS_REPLY},
    {TQ_DEFINE_VOCABULARY, TQ_DEFINE_VOCABULARY_REPLY},
    {TQ_MIC_ON, TQ_MIC_ON_REPLY},
    {TQ_MIC_OFF, TQ_MIC_OFF_REPLY},
    {TQ_RECOGNIZE_NEXT_WORD, TQ_RECOGNIZE_NEXT_WORD_REPLY},
    {TQ_PLAY_WORDS, TQ_PLAY_WORDS_REPLY},
    {TQ_PLAY_UTTERANCE, TQ_PLAY_UTTERANCE_REPLY},
    {TQ_PLAY_MESSAGE, TQ_PLAY_MESSAGE_REPLY},
    {TQ_CANCEL_PLAYBACK, TQ_CANCEL_PLAYBACK_REPLY},
    {TQ_NEW_CONTEXT, TQ_NEW_CONTEXT_REPLY},
    {TQ_EVENT_NOTIFY, TQ_EVENT_NOTIFY_REPLY},
    {TQ_QUERY_ALTERNATES, TQ_QUERY_ALTERNATES_REPLY},
    {TQ_WORD_CORRECTION, TQ_WORD_CORRECTION_REPLY},
    {TQ_CORRECT_TEXT, TQ_CORRECT_TEXT_REPLY},
    {TQ_CORRECT_TEXT_CANCEL, TQ_CORRECT_TEXT_CANCEL_REPLY},
    {TQ_QUERY_WORD, TQ_QUERY_WORD_REPLY},
    {TQ_ADD_PRONUNCIATION, TQ_ADD_PRONUNCIATION_REPLY},
    {TQ_REMOVE_PRONUNCIATION, TQ_REMOVE_PRONUNCIATION_REPLY},
    {TQ_QUERY_PRONUNCIATIONS, TQ_QUERY_PRONUNCIATIONS_REPLY},
    {TQ_DEFINE_VOCAB, TQ_DEFINE_VOCAB_REPLY},
    {TQ_ADD_TO_VOCAB, TQ_ADD_TO_VOCAB_REPLY},
    {TQ_REMOVE_FROM_VOCAB, TQ_REMOVE_FROM_VOCAB_REPLY},
    {TQ_QUERY_ADDED_WORDS, TQ_QUERY_ADDED_WORDS_REPLY},
    {TQ_ENABLE_VOCAB, TQ_ENABLE_VOCAB_REPLY},
    {TQ_DISABLE_VOCAB, TQ_DISABLE_VOCAB_REPLY},
    {TQ_UNDEFINE_VOCAB, TQ_UNDEFINE_VOCAB_REPLY},
    {TQ_QUERY_VOCABS, TQ_QUERY_VOCABS_REPLY},
    {TQ_QUERY_ENABLED_VOCABS, TQ_QUERY_ENABLED_VOCABS_REPLY},
    {TQ_SET_USER_INFO, TQ_SET_USER_INFO_REPLY},
    {TQ_QUERY_USER_INFO, TQ_QUERY_USER_INFO_REPLY},
    {TQ_HALT_RECOGNIZER, TQ_HALT_RECOGNIZER_REPLY},
    {TQ_QUERY_PRONUNCIATION, TQ_QUERY_PRONUNCIATION_REPLY},
    {TQ_QUERY_SESSIONS, TQ_QUERY_SESSIONS_REPLY},
    {TQ_DETACH_SESSIONS, TQ_DETACH_SESSIONS_REPLY},
    {TQ_REQUEST_MIC_ON, TQ_REQUEST_MIC_ON_REPLY},
    {TQ_REQUEST_MIC_OFF, TQ_REQUEST_MIC_OFF_REPLY},
    {TQ_ADD_USER, TQ_ADD_USER_REPLY},
    {TQ_REQUEST_NEW_ENROLLID, TQ_REQUEST_NEW_ENROLLID_REPLY},
    {TQ_QUERY_SCRIPTS, TQ_QUERY_SCRIPTS_REPLY},
    {TQ_REQUEST_SCRIPT_TEXT, TQ_REQUEST_SCRIPT_TEXT_REPLY},
    {TQ_SELECT_SCRIPT, TQ_SELECT_SCRIPT_REPLY},
    {TQ_QUERY_UTTERANCES, TQ_QUERY_UTTERANCES_REPLY},
    {TQ_SET_UTTERANCE_NUMBER, TQ_SET_UTTERANCE_NUMBER_REPLY},
    {TQ_DISCARD_UTTERANCE, TQ_DISCARD_UTTERANCE_REPLY},
    {TQ_DEFINE_GRAMMAR, TQ_DEFINE_GRAMMAR_REPLY},
    {TQ_SET_DIRECTORY, TQ_SET_DIRECTORY_REPLY},
    {TQ_SET_VOCABS, TQ_SET_VOCABS_REPLY},
    {TQ_BIND_VOCAB, TQ_BIND_VOCAB_REPLY},
    {TQ_COPY_ENROLLID, TQ_COPY_ENROLLID_REPLY},
    {TQ_SET_VOCAB_PARAMS, TQ_SET_VOCAB_PARAMS_REPLY},
    {TQ_LOAD_LANGUAGE, TQ_LOAD_LANGUAGE_REPLY},
    {TQ_QUERY_VOCAB_WORDS, TQ_QUERY_VOCAB_WORDS_REPLY},
    {TQ_QUERY_SPELLING, TQ_QUERY_SPELLING_REPLY},
    {TQ_QUERY_SPEECH_DATA, TQ_QUERY_SPEECH_DATA_REPLY},
    {TQ_SAVE_SPEECH_DATA, TQ_SAVE_SPEECH_DATA_REPLY},
    {TQ_RESTORE_SPEECH_DATA, TQ_RESTORE_SPEECH_DATA_REPLY},
    {TQ_ADD_ENROLLID, TQ_ADD_ENROLLID_REPLY},
    {TQ_SET_BINARY, TQ_SET_BINARY_REPLY},
    {TQ_QUERY_BINARY, TQ_QUERY_BINARY_REPLY},
    {TQ_QUERY_PHRASE_ALTERNATIVES, TQ_QUERY_PHRASE_ALTERNATIVES_REPLY},
    {TQ_DISCARD_SPEECH_DATA, TQ_DISCARD_SPEECH_DATA_REPLY},
    {TQ_SET_TOPICS, TQ_SET_TOPICS_REPLY},
    {TQ_QUERY_TOPICS, TQ_QUERY_TOPICS_REPLY},
    {TQ_AUTO_COMPLETE, TQ_AUTO_COMPLETE_REPLY},
    {TQ_SET_USER_DEFAULT, TQ_SET_USER_DEFAULT_REPLY},
    {TQ_QUERY_USER_DEFAULT, TQ_QUERY_USER_DEFAULT_REPLY},
    {TQ_REMOVE_USER, TQ_REMOVE_USER_REPLY},
    {TQ_REMOVE_ENROLLID, TQ_REMOVE_ENROLLID_REPLY},
    {TQ_EVENT_TIME, TQ_EVENT_TIME_REPLY},
    {TQ_SAVE_SPEECH_USER, TQ_SAVE_SPEECH_USER_REPLY},
    {TQ_RESTORE_SPEECH_USER, TQ_RESTORE_SPEECH_USER_REPLY},
    {TQ_QUERY_SPEECH_USER_SIZE, TQ_QUERY_SPEECH_USER_SIZE_REPLY},
};

// The server core serves the audio condition, the event synch and the
// three play replies itself (wsi_direct.h).
constexpr int32_t kInternal[] = {
    TQ_ALERT_MSG,
    TQ_PACE_PLAYBACK_MSG,
    TQ_START_ITERATION_MSG,
};

}  // namespace

HandlerSide& Handler_Side() { return g_handlers ? *g_handlers : g_no_handlers; }

// The side is neither copied nor freed, so it has to live as long as it is installed. The first
// call returns null, and passing a returned value back restores the earlier state.
HandlerSide* InstallHandlerSide(HandlerSide* side) {
  HandlerSide* previous = g_handlers;
  g_handlers = side;
  return previous;
}

// count is written without a check and so must not be null. The result points to a static table,
// which the caller must not free.
const AbsentRequest* Absent_Requests(int* count) {
  *count = static_cast<int>(std::size(kAbsent));
  return kAbsent;
}

int32_t Absent_Reply_Type(int32_t request) {
  for (const AbsentRequest& a : kAbsent)
    if (a.request == request) return a.reply;
  // Tells the caller that the table has no such request; Absent_Request tests for a negative
  // value.
  return -1;
}

// A null message or a type outside the table returns an error code and sends nothing. A type in
// the table is answered, and the result is then that of the send, not TQ_RC_NOT_YET.
int Absent_Request(_SPCH_MSG* msg) {
  if (msg == nullptr) return TQ_RC_REPLY_NULL;
  int32_t type = static_cast<int32_t>(msg->type());
  int32_t reply = Absent_Reply_Type(type);
  if (reply < 0) return TQ_RC_NOT_VALID_REQUEST;
  KEL_TRACE(Logfile::WSI, 2, "    Request type %d is not served yet: reply %d, rc %d.\n", type,
            reply, TQ_RC_NOT_YET);
  // The request's own synch value goes back with the reply, so the two can be matched. For a
  // TQ_QUERY_WORD message, type 24, this sends type 76.
  return spch_all_reply(wsi_current.reply_handle, TQ_RC_NOT_YET, reply, msg->synch());
}

const int32_t* Absent_Internal_Types(int* count) {
  *count = static_cast<int>(std::size(kInternal));
  return kInternal;
}

// Returns 0 for a null message too and does not compare the type with kInternal, so the result
// tells a caller nothing about the message.
int Absent_Internal(_SPCH_MSG* msg) {
  if (msg != nullptr)
    KEL_TRACE(Logfile::WSI, 2, "    Internal message type %u has no subsystem yet.\n", msg->type());
  return 0;
}
