#pragma once

#include <sys/types.h>

// The connect exit program: an outside program an administrator names in
// the "exits" stanza ("connect"), run after each session initialisation and
// each dropped client with two decimal arguments, the number of attached
// clients and the number of open sessions (plus 1 while an enrollment is
// open).
//
// It is started from its configured path with an argument vector, never
// through a shell, and inherits no descriptor but standard input, output
// and error, so it cannot hold a client's socket open. The engine never
// waits for it: an intermediate child starts it and ends at once, so the
// program is nobody's zombie.

// Runs the configured program with the current counts: 0 when it was
// started, -1 when none is configured or no child could be made.
int Connect_Exit();

// Starts program with the arguments program, first and second. 0 when the
// intermediate child started it, -1 when a child could not be made. A
// program that cannot be executed ends its child at once (status 127)
// without running any of the engine's exit routines.
int Run_Exit_Program(const char* program, const char* first, const char* second);
