#pragma once

// When another client takes the focus during an utterance, the speaker
// keeps its place in the decoder's client table until the utterance ends:
// the rest of it is decoded with the speaker's vocabularies and run state,
// so its words and its completion reach the speaker and none reach the new
// focus client. The focus moves made meanwhile wait, one per client (its
// last), and are applied in order. One thread.

// Starts holding the table (the focus flush of a take-away, while an
// utterance is decoded); holding already, nothing changes. mic_on: the
// speaker's microphone was still on at the move, so what follows its first
// end of speech after its own speech was said for the new owner and the
// hold ends there (the decoder keeps it on for a new owner whose
// microphone-on the recording refused); else
// every label left is the speaker's and the hold lasts to the utterance's
// end (as it does for an enrolling speaker, whose recording is its
// sentence's whatever follows the pause).
void Hold_Focus_For_Speaker(bool mic_on);
// True while the table is held.
bool Focus_Held();
// True while the table is held to the speaker's first end of speech.
bool Focus_Held_To_Pause();
// The client the held moves leave focused (the last of them with a focus
// level), 0 when they leave nobody.
int Held_Focus_Owner();
// True when the move (DC_Clients::Enable's client and level) is held.
bool Hold_Focus_Move(int client, int level);
// Applies the held moves and ends the hold; called when the utterance has
// ended.
void Apply_Held_Focus_Moves();
// The number of moves held.
int Held_Focus_Moves();
// Drops the hold and its moves unapplied (the decoder's start state).
void Forget_Held_Focus_Moves();

// The speaker was told at its end of speech that its utterance completed,
// and the recording goes on for the new owner. The utterance's end is told
// to that owner only when it was given words of the rest: else the
// utterance was the speaker's alone and its number is no one else's.
void Speaker_Told_At_Pause(int utterance);
// Words were delivered for the utterance being decoded.
void Words_Delivered();
// True, once, when the end of utterance is to be told to nobody.
bool Take_End_Told_Already(int utterance);
