#pragma once

#include <climits>
#include <cstdint>

// plisk: 12-bit dictionary coder for one memory buffer. The stream format is
// shared by every writer and reader of plisk data (speech user archives).
//
// plisk(direction, in_len, in, out_cap, out)
//   direction != 0 compresses `in` into `out`; 0 expands.
//   Returns the number of output bytes when they all fit in out_cap.
//   When they do not, the bytes that fit are stored (the exact prefix of the
//   full output) and the result is out_cap minus the bytes needed, a negative
//   number (clamped above kPliskBadArgs). When expanding a stream that the
//   compressor did not write, the expander may stop early once the capacity
//   is exceeded; the result is still negative.
//
// Expanding a foreign or damaged stream (an undefined code, code 257, or input
// ending inside a code with non-zero bits) returns kPliskCorrupt; nothing is
// ever written past out_cap. A negative in_len or out_cap, or a null buffer
// with a positive size, returns kPliskBadArgs.
//
// Working tables (about 200 KB) are allocated per call with operator new and
// released before return, so an allocation failure goes to the process's
// out-of-memory handler. Calls share no state.
int plisk(int direction, int in_len, const uint8_t* in, int out_cap, uint8_t* out);

inline constexpr int kPliskCompress = 1;
inline constexpr int kPliskExpand = 0;

inline constexpr int kPliskCorrupt = INT_MIN;
inline constexpr int kPliskBadArgs = INT_MIN + 1;
