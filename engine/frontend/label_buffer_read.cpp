/*
 * Answers the decoders' queries by frame time: a time is first checked against the oldest burst,
 * then FindBurst picks the burst, and the offset into it gives a ring position. Labels are handed
 * out in place, while energies come from differences of running sums. A private array, when set,
 * replaces the ring in readLabels and nextLabelledFrame. readLabels also drives the alarm, setting
 * it when the newest burst is too short and clearing it when labels are handed out from the ring.
 */
#include <algorithm>
#include <climits>
#include <vector>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "frontend/label_buffer.h"

namespace {

// t + fewest - 1 without leaving the int range.
int AlarmAt(int t, int fewest) {
  // The alarm time is the last frame of the wanted run: t 100 and fewest 10 give 109.
  int64_t at = int64_t{t} + fewest - 1;
  return static_cast<int>(std::clamp<int64_t>(at, INT_MIN, INT_MAX));
}

}  // namespace

// Returns the youngest burst that starts at or before t, which need not hold t. With bursts
// starting at 0 and 50, t 45 gives the first even if that holds just 30 frames, so callers must
// check the offset against numFrames.
int labelBuffer::FindBurst(int t) const {
  int b = oldest_;
  while (b != current_ && bursts_[bursts_[b].next].startTime <= t) b = bursts_[b].next;
  return b;
}

void labelBuffer::ReportReleased(int t) const {
  LogMessage(KDZAE0092W, "labelBuffer::readLabels",
             "Request to read labels already processed at time %d.", t);
  KEL_TRACE(Logfile::ENG, 1, "ERROR: readLabels - time %d already freed! (first at %d)\n", t,
            bursts_[oldest_].startTime);
}

int labelBuffer::readLabels(int most, int fewest, int fewestAtEnd, int t, int16_t** labels,
                            int* count) {
  const size_t r = static_cast<size_t>(ranks_);
  if (private_ != nullptr) {
    // Out-of-range times get an empty stretch inside the array.
    int64_t offset = int64_t{t} - privateStart_;
    int64_t n = std::min<int64_t>(privateCount_ - offset, most);
    if (offset < 0 || offset > privateCount_) {
      offset = 0;
      n = 0;
    }
    *labels = private_ + static_cast<size_t>(offset) * r;
    *count = static_cast<int>(std::max<int64_t>(n, 0));
    return kReadEnd;
  }
  if (!Started()) return kNoLabels;
  if (t < bursts_[oldest_].startTime) {
    ReportReleased(t);
    return kReleased;
  }

  const int ix = FindBurst(t);
  const LabelBurst& b = bursts_[ix];
  if (b.mode != 0) return kNoLabels;
  const int offset = t - b.startTime;
  int available = b.numFrames - offset;
  if (available < 0) {
    // Past the newest burst speech may still come, so the alarm is set even though the result is
    // kNoLabels. A t exactly at the burst's end has available 0 and goes on to the checks below.
    if (ix == current_ && !endOfUtterance_) {
      alarm_ = AlarmAt(t, fewest);
      KEL_TRACE(Logfile::SIG, 2, "labelBuffer:readLabels - set alarm in silence to %d\n", alarm_);
    }
    return kNoLabels;
  }

  int p = b.firstFrame + offset;
  bool cut = false;
  // Turns the position into a contiguous stretch below ringLimit_. With ringSize_ 1000 and
  // ringLimit_ 1399, a run of 300 at 1200 moves to its copy at 200, where it can run on, while a
  // run of 600 at 900 has no copy and is cut to 499 frames.
  if (p >= ringLimit_) {
    p -= ringSize_;
  } else if (p + available > ringLimit_) {
    if (p >= ringSize_) {
      p -= ringSize_;
    } else {
      available = ringLimit_ - p;
      cut = true;
    }
  }
  KEL_TRACE(Logfile::SIG, 2, "labelBuffer:readLabels - found %d frames @ %d (ix %d)\n", available,
            t, p);
  dumpBursts();

  int result;
  if (available > most) {
    *count = most;
    result = kRead;
  } else if (cut) {
    // The burst goes on past the contiguous stretch.
    *count = available;
    result = kRead;
  } else if (b.closed) {
    if (available < fewestAtEnd) return kNoLabels;
    *count = available;
    result = kReadEnd;
  } else if (available >= fewest) {
    *count = available;
    result = kRead;
  } else {
    alarm_ = AlarmAt(t, fewest);
    KEL_TRACE(Logfile::SIG, 2, "labelBuffer:readLabels - quietly set alarm to %d\n", alarm_);
    return kWait;
  }
  *labels = labels_.get() + static_cast<size_t>(p) * r;
  // A successful read makes an earlier alarm obsolete; the early returns above leave it as it was.
  alarm_ = 0;
  return result;
}

int labelBuffer::nextLabelledFrame(int t) const {
  if (private_ != nullptr) {
    const int64_t end = int64_t{privateStart_} + privateCount_;
    if (t < privateStart_) return privateCount_ > 0 ? privateStart_ : -1;
    return t < end ? t : -1;
  }
  if (!Started() || t < bursts_[oldest_].startTime) return -1;
  // Bursts are chained oldest to newest: at most one walk of the chain.
  for (int ix = FindBurst(t);; ix = bursts_[ix].next) {
    const LabelBurst& b = bursts_[ix];
    if (b.mode == 0 && b.numFrames > 0) {
      if (t < b.startTime) return b.startTime;
      if (int64_t{t} < int64_t{b.startTime} + b.numFrames) return t;
    }
    if (ix == current_) return -1;
  }
}

uint32_t labelBuffer::readEnergies(int t, int n, int* count) {
  *count = 1;
  if (!Started() || t < bursts_[oldest_].startTime) return 0;
  const LabelBurst& b = bursts_[FindBurst(t)];
  const int offset = t - b.startTime;
  const int available = std::min(b.numFrames - offset, n);
  // This also catches a t past the burst's end, where available is zero or negative.
  if (available < 2) return 0;
  auto at = [&](int i) {
    int p = b.firstFrame + i;
    if (p >= ringLimit_) p -= ringSize_;
    return energies_[p];
  };
  // The first held frame has no earlier sum in its burst, so baseSum stands in. With a base of 100
  // and a sum of 180 at the fourth frame, the mean is 80 / 4 = 20.
  const uint32_t base = offset == 0 ? b.baseSum : at(offset - 1);
  const uint32_t top = at(offset + available - 1);
  *count = available;
  return top > base ? (top - base) / static_cast<uint32_t>(available) : 0;
}

int labelBuffer::skipLabels(int* t) {
  if (!Started()) return 0;
  const LabelBurst& head = bursts_[oldest_];
  if (*t < head.startTime) {
    *t = head.startTime;
    return 0;
  }
  const int ix = FindBurst(*t);
  const bool inHead = ix == oldest_ && int64_t{*t} < int64_t{head.startTime} + head.numFrames;
  int result = 0;
  // No younger burst gives a place to jump to, so the writer's clock does; otherwise the jump also
  // passes the gap before the next burst.
  if (ix == current_) {
    *t = frameCount_;
    result = endOfUtterance_ ? 1 : 0;
  } else {
    *t = bursts_[bursts_[ix].next].startTime;
  }
  KEL_TRACE(Logfile::SIG, 2, "labelBuffer:skipLabels from %s head burst %d: %d to %d\n",
            inHead ? "in" : "AFTER", head.startTime, head.numFrames, *t);
  return result;
}

int labelBuffer::collapseSilence(int from, int to, int** starts, int** ends, int* segments,
                                 int* longest, int* index) {
  *starts = nullptr;
  *ends = nullptr;
  *segments = 0;
  *longest = 0;
  *index = 0;
  if (!Started()) return kNoSegments;
  if (from < bursts_[oldest_].startTime) {
    ReportReleased(from);
    return kNoSegments;
  }

  std::vector<int> s;
  std::vector<int> e;
  int b = oldest_;
  while (b != current_) {
    const LabelBurst& cur = bursts_[b];
    const int nx = cur.next;
    const LabelBurst& next = bursts_[nx];
    if (from < next.startTime) {
      int start;
      if (!cur.closed) {
        start = from;
        from = next.startTime;
      } else if (to < next.startTime) {
        start = std::max(cur.startTime, from);
        from = start;
      } else {
        start = next.startTime;
        from = next.startTime;
      }
      const int frames = (!cur.closed || to < next.startTime) ? cur.numFrames : next.numFrames;
      int end = start + frames - 1;
      // The segment is cut at to, and reaching it ends the walk: a start of 200 with 50 frames and
      // to 220 gives 200 to 220.
      const bool last = end > to;
      if (last) end = to;
      if (from > to) break;
      s.push_back(start);
      e.push_back(end);
      if (end - start + 1 > *longest) {
        *longest = end - start + 1;
        *index = static_cast<int>(s.size()) - 1;
      }
      if (last) break;
    }
    b = nx;
  }
  // With no segment collected, the burst where the walk stopped supplies one, so the arrays
  // allocated below are never empty.
  if (s.empty()) {
    const LabelBurst& at = bursts_[b];
    s.push_back(from);
    e.push_back(std::min(at.startTime + at.numFrames - 1, to));
    *longest = static_cast<int>(std::min<int64_t>(int64_t{to} - from + 1, INT_MAX));
    *index = 0;
  }

  *segments = static_cast<int>(s.size());
  *starts = new int[s.size()];
  *ends = new int[e.size()];
  std::copy(s.begin(), s.end(), *starts);
  std::copy(e.begin(), e.end(), *ends);
  // Both arrays are allocated even when this gives kNoSegments, so the caller must free them then
  // too.
  return *longest < 1 ? kNoSegments : kSegments;
}
