#pragma once

// A focus move that takes the client table's focus from the speaker of the
// utterance being decoded waits for the end of that utterance: the rest of
// it is decoded with the speaker's vocabularies and run state, so its words
// and its completion reach the speaker and none reach the new focus client.
// Later moves of the same utterance wait behind the first, one per client
// (its last), and are applied in order. One thread.

// True when the move (DC_Clients::Enable's client and level) is held.
bool Hold_Focus_Move(int client, int level);
// Applies the held moves; called when the utterance has ended.
void Apply_Held_Focus_Moves();
// The number of moves held.
int Held_Focus_Moves();
// Drops the held moves unapplied (the decoder's start state).
void Forget_Held_Focus_Moves();
