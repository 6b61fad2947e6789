/*
 * Turns the buffer's backlog into a knob mode and traces the profile and the burst chain.
 * updateProfile adds its frames to counters kept across calls, so a choice rests on past backlogs
 * as well as the current one. The knob is set only when the session has a dynamic one in another
 * mode, and TraceProfile runs only after such a change.
 */
#include <climits>

#include "foundation/logfile.h"
#include "frontend/knob.h"
#include "frontend/label_buffer.h"
#include "server/session.h"

namespace {

constexpr int kBinFrames = 512;
constexpr int kProfiledHeld = 4 * kBinFrames;  // backlog beyond which speed wins at once
constexpr int kSettledFrames = 3000;           // profile length before it is trusted

// Stops at INT_MAX; the 64-bit sum keeps the addition itself from overflowing.
void Add(int32_t* counter, int64_t n) {
  int64_t sum = int64_t{*counter} + n;
  *counter = static_cast<int32_t>(sum > INT_MAX ? INT_MAX : sum);
}

}  // namespace

// Picks the speed/accuracy setting from how far the decoder lags: the
// frames held after each write, binned, over every utterance since
// initBuffer.
void labelBuffer::updateProfile(int n) {
  const int held = numUsed();
  int choice = Knob::kBalanced;
  if (held >= kProfiledHeld) {
    choice = Knob::kSpeed;
    // A long backlog counts double, but enters neither profiled_ nor bins_, so it brings the
    // settled length no nearer.
    Add(&overflow_, 2 * int64_t{n});
  } else {
    const int bin = held / kBinFrames;
    Add(&profiled_, n);
    Add(&bins_[bin], n);
    if (profiled_ > kSettledFrames) {
      const int64_t low = int64_t{bins_[0]} + bins_[1];
      const int64_t high = overflow_;
      const int64_t mid = int64_t{overflow_} + bins_[2];
      // The fuller the buffer is now, the less the choice leans to accuracy. With bins_ {2000,
      // 500, 600, 0} and overflow_ 400, low is 2500 and mid is 1000: a held of 700 (bin 1) gives
      // kAccurate, while 1100 (bin 2) stays kBalanced.
      switch (bin) {
        case 0:
          if (low > high) choice = Knob::kAccurate;
          break;
        case 1:
          if (low > mid)
            choice = Knob::kAccurate;
          else if (low <= high)
            choice = Knob::kSpeed;
          break;
        case 2:
          if (low <= high) choice = Knob::kSpeed;
          break;
        default:
          if (low <= mid) choice = Knob::kSpeed;
          break;
      }
    }
  }

  SessionKnob* knob = session != nullptr ? session->getKnob() : nullptr;
  if (knob == nullptr || !knob->IsDynamic() || knob->Mode() == choice) return;
  const int was = knob->Mode();
  knob->SetMode(choice);
  KEL_TRACE(Logfile::ENG, 1, "Optimization automatically changed to: %s\n", Knob::Name(choice));
  KEL_TRACE(Logfile::SIG, 1, "Twisted knob from %s to %s\n", Knob::Name(was), Knob::Name(choice));
  TraceProfile(held);
}

void labelBuffer::TraceProfile(int held) const {
  if (!LoggerP->Enabled(Logfile::SIG, 2)) return;
  const int mark = held >= kProfiledHeld ? 3 : held / kBinFrames;
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::SIG);
  LoggerP->Log("\t@ %d\tnumUsed = %d\n", frameCount_, held);
  for (int bin = 0; bin < 4 && bins_[bin] != 0; ++bin)
    LoggerP->Log("\t%s\t[%d]\t%d\n", bin == mark ? "===>" : " ", bin, bins_[bin]);
  LoggerP->Unlock();
}

void labelBuffer::dumpBursts() const {
  // Before the first burst oldest_ is negative, so there is no chain to walk.
  if (!LoggerP->Enabled(Logfile::SIG, 3) || !Started()) return;
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::SIG);
  LoggerP->Log("labelBuffer:dumpBursts\twrap=%d\t%s\n", ringSize_, endOfUtterance_ ? "EOU" : "");
  int ordinal = 0;
  for (int b = oldest_; b >= 0; b = bursts_[b].next) {
    const LabelBurst& burst = bursts_[b];
    LoggerP->Log("%-3d:\tburst[%d]\n", ordinal++, b);
    LoggerP->Log("\t\t\tstartTime = %d\n", burst.startTime);
    LoggerP->Log("\t\t\tfirstFrame = %d\n", burst.firstFrame);
    LoggerP->Log("\t\t\tnumFrames = %d\n", burst.numFrames);
    LoggerP->Log("\t\t\tmode = %d\n", burst.mode);
  }
  LoggerP->Unlock();
}
