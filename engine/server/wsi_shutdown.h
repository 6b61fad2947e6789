#pragma once

class DecoderSide;

// The routines that run when the engine ends other than by leaving its
// loop, and the pieces of main they need.

// The decoder start-up while it exists (set by main after DecoderSide::Start,
// cleared before Finish); a late signal skips its share when null.
extern DecoderSide* deco;

// The on-signal routine registered with the catcher: the server's, the
// audio side's and the decoder's trace, then the log is closed.
void OnSignal(int signal);
// The out-of-memory handler: KDZAE0414E, then exit status 801.
void OnNomemory();
// The exit routine: tells every attached client that the engine is going
// (TQ_REPORT_ENGINE_ERROR 67, microphone off, severity 3) without waiting
// more than a second in all for clients that do not read, releases this
// engine's user lock, closes the listening socket and the mailbox, removes
// the autostart segment and, when a client was told, logs KDZAE0308E. Runs
// once; later calls do nothing.
void inform_clients_of_termination();
