#pragma once

class Session;

// The per-session objects of a recognition session: its topic set (empty
// TopicClass), excluded-phrase list (texts, room for 2, growing by 2),
// label buffer (owned by the session in the buffer's sense: its session
// field names it) and speed/accuracy knob (Balanced, automatic). The
// handlers make them at initialisation and destroy them at termination or
// when a failed initialisation gives them up; in between the session's
// slots are their only reference, and the session never frees them.

//
// An enrollment session has a fifth, its script accessor (Script), which
// holds the selected script open for the sentence requests.

// Gives the session new objects, destroying any it held.
void Make_Session_Objects(Session* session);
// The same with a new script accessor as well.
void Make_Enrollment_Objects(Session* session);
// Destroys the session's objects, the script accessor among them, and
// leaves its slots null. Destroying the excluded-phrase list frees the
// list, not texts it points to.
void Destroy_Session_Objects(Session* session);
