/*
 * Turns frame numbers into 32-bit millisecond times using the current session's frame length; each
 * frame conversion ends in Keep32.
 */
#include "server/client_time.h"

#include <sys/times.h>

#include <cmath>

#include "protocol/word_records.h"
#include "server/server_records.h"
#include "server/session.h"

namespace {

double MsecsPerFrame() {
  Session* s = sessionState();
  return s ? s->getmsecs_per_frame() : 0.0;
}

// Truncates toward zero and keeps the low 32 bits; values no 64-bit integer
// holds give 0.
uint32_t Keep32(double v) {
  // Written as a negated "less than" so that NaN is caught too.
  if (!(std::fabs(v) < 9.0e18)) return 0;
  return static_cast<uint32_t>(static_cast<int64_t>(v));
}

}  // namespace

uint32_t ClientTime(double frames) {
  // With 10 ms frames and a base of 500, frame 100 gives 1500.5, kept as 1500.
  return Keep32(frames * MsecsPerFrame() + wsi_parms.client_time_base + 0.5);
}

void ExportTimes(uint32_t* begin, uint32_t* end, int n) {
  for (int i = 0; i < n; ++i) {
    begin[i] = ClientTime(begin[i]);
    end[i] = ClientTime(end[i]);
  }
}

void ExportEventTimes(_TQ_EVENT_WORD* words, int n) {
  for (int i = 0; i < n; ++i) {
    // The cast makes a stored 0xFFFFFFFF count as frame -1, not 4294967295.
    words[i].begin_time = ClientTime(static_cast<int32_t>(words[i].begin_time));
    words[i].end_time = ClientTime(static_cast<int32_t>(words[i].end_time));
  }
}

uint32_t Frames2Msec(uint32_t frames) { return Keep32(frames * MsecsPerFrame() + 0.5); }

uint32_t GetCurrentTime() {
  struct tms t;
  return static_cast<uint32_t>(static_cast<uint64_t>(times(&t)) * 10u);
}
