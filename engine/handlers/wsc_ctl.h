#pragma once

#include <cstdint>

class _SPCH_MSG;

// Requests that steer a running recognition and feed corrections back:
// next word, halt, client events and their times, context words, word and
// phrase alternates, word and text corrections, and spelling completion.
// Each handler replies exactly once.
int Recognize_Next_Word(_SPCH_MSG* msg);
int Halt_Recognizer(_SPCH_MSG* msg);
int Event_Notify(_SPCH_MSG* msg);
int Event_Time(_SPCH_MSG* msg);
int New_Context(_SPCH_MSG* msg);
int Query_Alternates(_SPCH_MSG* msg);
int Query_Phrase_Alternatives(_SPCH_MSG* msg);
int Word_Correction(_SPCH_MSG* msg);
int Correct_Text(_SPCH_MSG* msg);
int Correct_Text_Cancel(_SPCH_MSG* msg);
int Auto_Complete(_SPCH_MSG* msg);

// A client's event time (the audio driver's clock, ms) as a frame of the
// current utterance: (time - base) / ms_per_frame + 0.5, truncated. Times
// before the base, and a session without a frame length, give frame 0.
int32_t Event_Frame(uint32_t time, uint32_t base, double ms_per_frame);

// The correction mode that the pronunciation service gets for a request's
// action word and number of spellings.
int Correction_Mode(int actions, int spellings);
