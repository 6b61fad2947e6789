#pragma once

#include <string>

class _SPCH_MSG;

// The recognizer session: opening or joining it (TQ_INIT_RECOGNIZER,
// reached through the server's initialisation frame), moving a client to
// the session of another user, enrollment and task (TQ_LOAD_LANGUAGE), and
// ending it when the last client of the recognition or enrollment leaves.

// The handlers' initialisation of TQ_INIT_RECOGNIZER: 0 after its own
// success reply; otherwise the code, which the server's frame sends back
// (nothing was replied).
int Init_Recognizer(_SPCH_MSG* msg);
// Handler of TQ_LOAD_LANGUAGE; replies once.
int Load_Language(_SPCH_MSG* msg);
// Ends the recognizer of the client in that client-table slot, the last
// of its recognition or enrollment session to leave: its user lock, the
// microphone, the decoder and audio sessions and the session's objects.
// The client's session is current afterwards.
void Terminate_Recognizer(int record);
// A client that is not the last to leave: each session it opened, loaded,
// joined or is bound to in which no other live client takes part ends (its
// decoder session, objects and empty directory). The audio side, one for
// the engine and shared by the languages loaded beside the first, closes
// once no decoder session is open. The current session is kept.
void End_Client_Sessions(int record);
// Ends every pooled session that is no longer in use (Session_In_Use):
// its objects and acoustic data go, no connection stays bound to it, and
// the pool forgets it, so that the next client of its ids starts afresh.
// The number of sessions ended.
int End_Unused_Sessions();

// A start that would join the running session and that the decoder
// refused (what: "recognizer" or "enrollment"): the trace stream says
// whose session runs, since the reply's code alone cannot.
void Log_Refused_Join(const char* routine, const char* what, const std::string& user,
                      const std::string& enrollid, const std::string& task, int dc);

// Makes the handlers the server's HandlerSide (Terminate_Recognizer when a
// session's last client leaves); false puts back what it replaced.
void Install_Recognizer_Side(bool install);
