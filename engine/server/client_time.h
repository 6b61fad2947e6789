#pragma once

#include <cstdint>

struct _TQ_EVENT_WORD;

// Client times are milliseconds: frames times the current session's
// milliseconds per frame, plus the client time base of wsi_parms, plus 0.5,
// truncated toward zero and kept as 32 bits. With no current session a
// frame counts 0 ms.

// Converts n begin and n end frame numbers in place.
void ExportTimes(uint32_t* begin, uint32_t* end, int n);
// Converts the begin and end frames (signed) of n event words in place.
void ExportEventTimes(_TQ_EVENT_WORD* words, int n);
// frames in ms, without the time base.
uint32_t Frames2Msec(uint32_t frames);
// One client time from a frame number.
uint32_t ClientTime(double frames);
// The process's elapsed clock ticks times 10.
uint32_t GetCurrentTime();
