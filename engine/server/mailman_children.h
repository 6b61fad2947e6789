#pragma once

// Ended child processes wake the loop instead of being looked for at every
// turn: a SIGCHLD handler notes the end and writes to a pipe the loop
// watches, and the child check runs only after such a note.

// Installs the SIGCHLD handler and makes its pipe; main calls it before any
// child can start. Idempotent. False when the pipe cannot be made (then
// every check looks for children, as without the watch).
bool Install_Child_Watch();
// Readable after a child ended; -1 without the watch.
int Child_Watch_Fd();
// Empties the pipe (the note itself stays for Take_Child_Note).
void Drain_Child_Watch();
// True when a child ended since the last call, or the adopted training
// program has ended (server/trainer_record.h); always without the watch.
bool Take_Child_Note();
