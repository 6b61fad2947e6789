#pragma once

class _SPCH_MSG;

// The driver of decoding: one search step per call of Iterate, run when a
// start-iteration message the decoder posted to itself comes back or when
// the labels it waits for have arrived. Between two steps the engine serves
// clients and audio. The state moves between idle, decoding and stopping
// (deco_parms.state). One thread.

// Internal-message handlers the decoder installs in the request table.
// TQ_ALERT_MSG (213): labels arrived; the search goes on when it waited
// for them. TQ_START_ITERATION_MSG (220): the step the decoder posted.
// Both return 0.
int Label_Alert(_SPCH_MSG* msg);
int Start_Iteration(_SPCH_MSG* msg);

// One step of the search or of the silence step, and what follows its
// result: firm-up, the next post or the wait for labels, the end of the
// utterance.
void Iterate();
// Ends the utterance: firms up all, saves the end context, tells the
// client, runs the events left and closes the result files.
void Send_EOU();
// Runs the queued events of earlier utterances and those of utterance up
// to frame time; 1 when one of them stopped a client.
int Check_Events(int utterance, int time);
