#pragma once

struct pathx;

// Results of dc_silence.
inline constexpr int kSilenceMoved = 0;    // the boundary stayed or moved on
inline constexpr int kSilenceEnd = 2;      // end of the utterance
inline constexpr int kSilenceWait = 3;     // labels missing; wait for more
inline constexpr int kSilenceFailed = 5;   // the detailed match failed

// The step run while the front end reports silence: matches silence from
// the boundary of px's stack with the current session's detailed match and
// moves that boundary past it. When the silence goes on but the boundary
// cannot move, the session's label buffer gets an alarm and the result is
// kSilenceWait. The second argument is not used.
int dc_silence(pathx* px, int unused);
