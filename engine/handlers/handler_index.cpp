/*
 * Ties each request type to the function that serves it and hands those functions to the parts of
 * the server that call them. A constant table gives type, trace name, handler and route, and the
 * route decides where a handler goes. Register_Handler_Index walks the table twice, first for the
 * request table and then for internal messages. Session-opening requests bypass both walks: they
 * arrive through the InitHandlers object, whose methods forward to the free functions of the same
 * names.
 */
#include "handlers/handler_index.h"

#include "handlers/wsc_adm.h"
#include "handlers/wsc_binary.h"
#include "handlers/wsc_db.h"
#include "handlers/wsc_enr.h"
#include "handlers/wsc_pron.h"
#include "handlers/wsc_mic.h"
#include "handlers/wsc_reco.h"
#include "handlers/wsc_sess.h"
#include "handlers/wsc_set.h"
#include "handlers/wsc_uarc.h"
#include "handlers/wsc_voc.h"
#include "handlers/ws_defaults.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "server/init_term.h"
#include "server/request_table.h"

namespace {

// Short names that keep the table's rows on one line. A row with this route is registered only
// when its handler is not null; a null handler just records that the type exists, and registration
// leaves the request table's own entry for that type alone. A new request normally needs one row
// here, placed in type order, with its function declared in one of the included headers.
constexpr HandlerRoute kTable = HandlerRoute::kRequestTable;
// Rows with this route are skipped by both loops of Register_Handler_Index, even when they name a
// handler. Adding such a row is therefore not enough to make it reachable: SessionOpeners needs a
// matching override as well.
constexpr HandlerRoute kInit = HandlerRoute::kInitialisation;
// Used by the pacing message alone, which goes to Install_Internal_Handler instead of the request
// table.
constexpr HandlerRoute kInternal = HandlerRoute::kInternal;

// clang-format off
constexpr HandlerIndexEntry kIndex[] = {
    {TQ_SET, "Set", Set, kTable},
    {TQ_QUERY, "Query", Query, kTable},
    {TQ_QUERY_LANGUAGES, "Query_Languages", Query_Languages, kTable},
    {TQ_QUERY_USERS, "Query_Users", Query_Users, kTable},
    {TQ_QUERY_ENROLLIDS, "Query_Enrollids", Query_Enrollids, kTable},
    {TQ_QUERY_TASKS, "Query_Tasks", Query_Tasks, kTable},
    {TQ_INIT_RECOGNIZER, "Init_Recognizer", Init_Recognizer, kInit},
    {TQ_DEFINE_VOCABULARY, "Define_Vocabulary", Define_Vocabulary, kTable},
    {TQ_MIC_ON, "Mic_On", Mic_On, kTable},
    {TQ_MIC_OFF, "Mic_Off", Mic_Off, kTable},
    {TQ_RECOGNIZE_NEXT_WORD, "Recognize_Next_Word", nullptr, kTable},
    {TQ_PLAY_WORDS, "Play_Words", Play_Words, kTable},
    {TQ_PLAY_UTTERANCE, "Play_Utterance", Play_Utterance, kTable},
    {TQ_PLAY_MESSAGE, "Play_Message", Play_Message, kTable},
    {TQ_CANCEL_PLAYBACK, "Cancel_Playback", Cancel_Playback, kTable},
    {TQ_NEW_CONTEXT, "New_Context", nullptr, kTable},
    {TQ_EVENT_NOTIFY, "Event_Notify", nullptr, kTable},
    {TQ_QUERY_ALTERNATES, "Query_Alternates", nullptr, kTable},
    {TQ_WORD_CORRECTION, "Word_Correction", nullptr, kTable},
    {TQ_CORRECT_TEXT, "Correct_Text", nullptr, kTable},
    {TQ_CORRECT_TEXT_CANCEL, "Correct_Text_Cancel", nullptr, kTable},
    {TQ_QUERY_WORD, "Query_Word", Query_Word, kTable},
    {TQ_ADD_PRONUNCIATION, "Add_Pronunciation", Add_Pronunciation, kTable},
    {TQ_REMOVE_PRONUNCIATION, "Remove_Pronunciation", Remove_Pronunciation, kTable},
    {TQ_QUERY_PRONUNCIATIONS, "Query_Pronunciations", Query_Pronunciations, kTable},
    {TQ_DEFINE_VOCAB, "Define_Vocab", Define_Vocab, kTable},
    {TQ_ADD_TO_VOCAB, "Add_To_Vocab", Add_To_Vocab, kTable},
    {TQ_REMOVE_FROM_VOCAB, "Remove_From_Vocab", Remove_From_Vocab, kTable},
    {TQ_QUERY_ADDED_WORDS, "Query_Added_Words", Query_Added_Words, kTable},
    {TQ_ENABLE_VOCAB, "Enable_Vocab", Enable_Vocab, kTable},
    {TQ_DISABLE_VOCAB, "Disable_Vocab", Disable_Vocab, kTable},
    {TQ_UNDEFINE_VOCAB, "Undefine_Vocab", Undefine_Vocab, kTable},
    {TQ_QUERY_VOCABS, "Query_Vocabs", Query_Vocabs, kTable},
    {TQ_QUERY_ENABLED_VOCABS, "Query_Enabled_Vocabs", Query_Enabled_Vocabs, kTable},
    {TQ_SET_USER_INFO, "Set_User_Info", Set_User_Info, kTable},
    {TQ_QUERY_USER_INFO, "Query_User_Info", Query_User_Info, kTable},
    {TQ_HALT_RECOGNIZER, "Halt_Recognizer", nullptr, kTable},
    {TQ_INIT_ENROLLMENT, "Init_Enrollment", Init_Enrollment, kInit},
    {TQ_TERMINATE_ENROLLMENT, "Terminate_Enrollment", nullptr, kInit},
    {TQ_INIT_DATABASE, "Init_Database", Init_Database, kInit},
    {TQ_QUERY_PRONUNCIATION, "Query_Pronunciation", Query_Pronunciation, kTable},
    {TQ_QUERY_SESSIONS, "Query_Sessions", Query_Sessions, kTable},
    {TQ_DETACH_SESSIONS, "Detach_Sessions", Detach_Sessions, kTable},
    {TQ_REQUEST_MIC_ON, "Request_Mic_On", Request_Mic_On, kTable},
    {TQ_REQUEST_MIC_OFF, "Request_Mic_Off", Request_Mic_Off, kTable},
    {TQ_ADD_USER, "Add_User", Add_User, kTable},
    {TQ_REQUEST_NEW_ENROLLID, "Request_New_Enrollid", Request_New_Enrollid, kTable},
    {TQ_QUERY_SCRIPTS, "Query_Scripts", Query_Scripts, kTable},
    {TQ_REQUEST_SCRIPT_TEXT, "Request_Script_Text", Request_Script_Text, kTable},
    {TQ_SELECT_SCRIPT, "Select_Script", Select_Script, kTable},
    {TQ_QUERY_UTTERANCES, "Query_Utterances", Query_Utterances, kTable},
    {TQ_SET_UTTERANCE_NUMBER, "Set_Utterance_Number", Set_Utterance_Number, kTable},
    {TQ_DISCARD_UTTERANCE, "Discard_Utterance", Discard_Utterance, kTable},
    {TQ_DEFINE_GRAMMAR, "Define_Grammar", Define_Grammar, kTable},
    {TQ_SET_DIRECTORY, "Set_Directory", Set_Directory, kTable},
    {TQ_SET_VOCABS, "Set_Vocabs", Set_Vocabs, kTable},
    {TQ_BIND_VOCAB, "Bind_Vocab", Bind_Vocab, kTable},
    {TQ_COPY_ENROLLID, "Copy_EnrollId", Copy_EnrollId, kTable},
    {TQ_SET_VOCAB_PARAMS, "Set_Vocab_Params", Set_Vocab_Params, kTable},
    {TQ_LOAD_LANGUAGE, "Load_Language", Load_Language, kTable},
    {TQ_QUERY_VOCAB_WORDS, "Query_Vocab_Words", Query_Vocab_Words, kTable},
    {TQ_QUERY_SPELLING, "Query_Spelling", Query_Spelling, kTable},
    {TQ_QUERY_SPEECH_DATA, "Query_Speech_Data", nullptr, kTable},
    {TQ_SAVE_SPEECH_DATA, "Save_Speech_Data", nullptr, kTable},
    {TQ_RESTORE_SPEECH_DATA, "Restore_Speech_Data", nullptr, kTable},
    {TQ_ADD_ENROLLID, "Add_EnrollId", Add_EnrollId, kTable},
    {TQ_SET_BINARY, "Set_Binary", Set_Binary, kTable},
    {TQ_QUERY_BINARY, "Query_Binary", Query_Binary, kTable},
    {TQ_QUERY_PHRASE_ALTERNATIVES, "Query_Phrase_Alternatives", nullptr, kTable},
    {TQ_DISCARD_SPEECH_DATA, "Discard_Speech_Data", nullptr, kTable},
    {TQ_SET_TOPICS, "Set_Topics", Set_Topics, kTable},
    {TQ_QUERY_TOPICS, "Query_Topics", Query_Topics, kTable},
    {TQ_AUTO_COMPLETE, "Auto_Complete", nullptr, kTable},
    {TQ_SET_USER_DEFAULT, "Set_User_Default", Set_User_Default, kTable},
    {TQ_QUERY_USER_DEFAULT, "Query_User_Default", Query_User_Default, kTable},
    {TQ_REMOVE_USER, "Remove_User", Remove_User, kTable},
    {TQ_REMOVE_ENROLLID, "Remove_EnrollId", Remove_EnrollId, kTable},
    {TQ_EVENT_TIME, "Event_Time", nullptr, kTable},
    {TQ_SAVE_SPEECH_USER, "Save_Speech_User", Save_Speech_User, kTable},
    {TQ_RESTORE_SPEECH_USER, "Restore_Speech_User", Restore_Speech_User, kTable},
    {TQ_QUERY_SPEECH_USER_SIZE, "Query_Speech_User_Size", Query_Speech_User_Size, kTable},
    {TQ_PACE_PLAYBACK_MSG, "Pace_Playback", Pace_Playback, kInternal},
};
// clang-format on

// The session-opening work: database, recognizer and enrollment sessions
// are built; ending an enrollment still answers "not yet implemented".
class SessionOpeners : public InitHandlers {
 public:
  // The leading :: is needed in these overrides. Without it the name would find the member
  // function itself, and the call would recurse without end instead of reaching the handler.
  int Init_Recognizer(_SPCH_MSG* msg) override { return ::Init_Recognizer(msg); }
  int Init_Enrollment(_SPCH_MSG* msg) override { return ::Init_Enrollment(msg); }
  int Init_Database(_SPCH_MSG* msg) override { return ::Init_Database(msg); }
  int Terminate_Enrollment(_SPCH_MSG*) override { return TQ_RC_NOT_YET; }
};
// Static storage keeps the address given to InstallInitHandlers valid for as long as the program
// runs.
SessionOpeners g_openers;

}  // namespace

// Count must not be null. It covers every row, including those without a handler, so a caller has
// to test handler before calling through it.
const HandlerIndexEntry* Handler_Index(int* count) {
  *count = static_cast<int>(sizeof kIndex / sizeof kIndex[0]);
  // The array is constant and static: the caller may keep the pointer and must not free it.
  return kIndex;
}

void Register_Handler_Index() {
  // Both conditions matter. TQ_SET has a handler and the table route, so it is registered;
  // TQ_NEW_CONTEXT has the table route but a null handler and is passed over; TQ_INIT_DATABASE has
  // a handler but the initialisation route, so it is left to g_openers.
  for (const HandlerIndexEntry& e : kIndex)
    if (e.handler && e.route == kTable) Register_Request_Handler(e.type, e.handler);
  // The audio side installed its own pacing; the handlers' one takes over.
  for (const HandlerIndexEntry& e : kIndex)
    if (e.handler && e.route == kInternal) Install_Internal_Handler(e.type, e.handler);
  // From here on the server's session-opening requests reach the handlers through g_openers, which
  // has no state of its own.
  InstallInitHandlers(&g_openers);
  Install_Recognizer_Side(true);
  Install_Settings_Side(true);
}
