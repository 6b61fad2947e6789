/*
 * Stores label frames and their energies in a ring that is filled at one end and released by frame
 * time at the other. Consecutive frames of one mode form a burst, and bursts are chained from
 * oldest_ to current_, with released records on a free list. Silence advances frameCount_ but
 * takes no ring space, so a burst records both its start time and its first position. Call
 * initBuffer, then startUtterance before each utterance; after that writeLabels appends,
 * freeLabels releases, and Wakeup tells whether a set alarm is due.
 */
#include "frontend/label_buffer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "foundation/log_report.h"
#include "foundation/logfile.h"

namespace {

constexpr int kRingStart = 2000;
constexpr int kGrowthUnit = 1000;
constexpr int kMaxGrowths = 4;

}  // namespace

labelBuffer::labelBuffer() : bursts_(80, 512) {}

labelBuffer::~labelBuffer() = default;

int labelBuffer::initBuffer(int numBuffers, int bufferLength, int labelsPerFrame) {
  Morvind::Sequence(Trace, 3, "labelBuffer initBuffer");
  // The extra position is the one writeLabels keeps free: 10 buffers of 100 ask for 1001 positions
  // to hold 1000 frames. The 64-bit product cannot overflow.
  int64_t wanted = int64_t{numBuffers} * bufferLength + 1;
  int capacity = static_cast<int>(std::clamp<int64_t>(wanted, kMinCapacity, kMaxCapacity));
  if (wanted > kMaxCapacity)
    KEL_TRACE(Logfile::ENG, 1, "labelBuffer:initBuffer - %lld frames cut to %d\n",
              static_cast<long long>(wanted), capacity);

  // Whatever was held refers to the old rings.
  labels_.reset();
  energies_.reset();
  bursts_.clear();
  oldest_ = -1;
  current_ = 0;
  firstFree_ = -1;
  alarm_ = 0;
  frameCount_ = 0;
  speechFrames_ = 0;
  firstSpeech_ = -1;
  runningSum_ = 0;
  endOfUtterance_ = false;
  profiled_ = 0;
  std::fill(std::begin(bins_), std::end(bins_), 0);
  overflow_ = 0;

  capacity_ = capacity;
  ranks_ = labelsPerFrame;
  // Splits the space above kRingStart into at most four equal steps and adds the remainder to the
  // starting ring. A capacity of 4501 gives k = 2, steps of 1250 and a start of 2001, so two
  // growths land exactly on 4501.
  int k = capacity < kRingStart + kGrowthUnit
              ? 0
              : std::min(kMaxGrowths, (capacity - kRingStart) / kGrowthUnit);
  if (k >= 1) {
    growthStep_ = (capacity - kRingStart) / k;
    initialRingSize_ = kRingStart + (capacity - kRingStart) % k;
  } else {
    growthStep_ = 0;
    initialRingSize_ = capacity;
  }
  ringSize_ = initialRingSize_;
  ringLimit_ = ringSize_ + kSlack;

  if (labelsPerFrame < 1) {
    KEL_TRACE(Logfile::ENG, 1, "labelBuffer:initBuffer - no labels per frame (%d)\n",
              labelsPerFrame);
    return -1;
  }
  // Allocated for full capacity at once, so growing the ring never reallocates.
  const size_t frames = static_cast<size_t>(capacity) + kSlack;
  // Left uninitialised: pages are touched only as the ring fills.
  labels_.reset(new (std::nothrow) int16_t[frames * static_cast<size_t>(labelsPerFrame)]);
  energies_.reset(new (std::nothrow) uint32_t[frames]);
  if (labels_ && energies_) return 0;

  KEL_TRACE(Logfile::ENG, 1, "\tError! Can't allocate label or energy buffers for %d frames\n",
            capacity);
  if (!labels_)
    LogMessage(KDZAE0001W, "labelBuffer::initBuffer", "Failed to allocate storage for '%s'.",
               "labels");
  if (!energies_)
    LogMessage(KDZAE0001W, "labelBuffer::initBuffer", "Failed to allocate storage for '%s'.",
               "enrgy");
  // startUtterance tests only labels_, so neither array may survive alone.
  labels_.reset();
  energies_.reset();
  return -1;
}

bool labelBuffer::TakeBurst() {
  int ix;
  if (firstFree_ >= 0) {
    ix = firstFree_;
    firstFree_ = bursts_[ix].next;
  } else {
    if (bursts_.size() >= kMaxBursts) return false;
    bursts_.append(LabelBurst{});
    ix = bursts_.size() - 1;
  }
  if (oldest_ < 0)
    oldest_ = ix;
  else
    bursts_[current_].next = static_cast<int16_t>(ix);
  current_ = ix;
  LabelBurst& b = bursts_[ix];
  b.startTime = frameCount_;
  b.numFrames = 0;
  b.firstFrame = 0;
  b.next = -1;
  b.mode = 0;
  b.closed = 0;
  b.baseSum = 0;
  return true;
}

void labelBuffer::startUtterance() {
  Morvind::Sequence(Trace, 3, "labelBuffer startUtterance");
  if (!labels_) return;
  ringSize_ = initialRingSize_;
  ringLimit_ = ringSize_ + kSlack;
  endOfUtterance_ = false;
  alarm_ = 0;
  if (oldest_ >= 0) {
    bursts_[current_].next = static_cast<int16_t>(firstFree_);
    firstFree_ = oldest_;
    oldest_ = -1;
  }
  frameCount_ = 0;
  speechFrames_ = 0;
  firstSpeech_ = -1;
  TakeBurst();  // the free list holds at least the records just released
  runningSum_ = 0;
  KEL_TRACE(Logfile::SIG, 1, "labelBuffer:startUtterance - in mode %d\n", 0);
}

void labelBuffer::stopUtterance() {
  Morvind::Sequence(Trace, 3, "labelBuffer stopUtterance");
  endOfUtterance_ = true;
  if (Started()) bursts_[current_].closed = 1;
}

int labelBuffer::writePosition() const {
  if (!Started()) return 0;
  const LabelBurst& c = bursts_[current_];
  int pos = c.firstFrame + c.numFrames;
  // A position equal to ringLimit_ is not wrapped, because writeLabels must first copy the slack
  // down. With a ring of 2000 and a slack of 10, 2020 becomes 20 but 2010 stays.
  if (pos > ringLimit_) pos -= ringSize_;
  return pos;
}

void labelBuffer::Grow(int pos) {
  const size_t r = static_cast<size_t>(ranks_);
  const int step = growthStep_;
  const int first = bursts_[oldest_].firstFrame;
  if (first > pos) {
    // The held frames wrap: lift the upper stretch, slack included, so that
    // the frames after the wrap stay where they are.
    const size_t len = static_cast<size_t>(ringLimit_ - first);
    std::memmove(labels_.get() + (first + step) * r, labels_.get() + first * r,
                 len * r * sizeof(int16_t));
    std::memmove(energies_.get() + first + step, energies_.get() + first, len * sizeof(uint32_t));
    // Bursts that begin after the wrap lie below first and keep their positions, so the first such
    // burst ends the loop.
    for (int b = oldest_; b >= 0 && bursts_[b].firstFrame >= first; b = bursts_[b].next)
      bursts_[b].firstFrame = static_cast<uint16_t>(bursts_[b].firstFrame + step);
  }
  ringSize_ += step;
  ringLimit_ += step;
}

int labelBuffer::writeLabels(const int16_t* labels, int n, int mode, const uint32_t* energies) {
  if (n <= 0) return n;
  if (!Started() || labels == nullptr || energies == nullptr) return 0;
  n = std::min(n, INT_MAX - frameCount_);  // frame times stay 32-bit
  const uint8_t m = static_cast<uint8_t>(mode);

  int pos = writePosition();
  if (bursts_[current_].closed || bursts_[current_].mode != m) {
    // An empty open burst is reused for the new mode: silence would have closed it, so its start
    // time is still current.
    if (bursts_[current_].closed || bursts_[current_].numFrames != 0) {
      if (!TakeBurst()) {
        KEL_TRACE(Logfile::SIG, 1, "labelBuffer:writeLabels - no burst record left for %d frames\n",
                  n);
        return 0;
      }
    }
    if (pos >= ringSize_) pos -= ringSize_;
    LabelBurst& c = bursts_[current_];
    c.firstFrame = static_cast<uint16_t>(pos);
    c.mode = m;
    c.baseSum = 0;
    runningSum_ = 0;
  }

  // Free positions from pos up to the oldest held frame, one lap at most.
  int room = bursts_[oldest_].firstFrame - pos;
  while (room <= 0) room += ringSize_;
  while (room > ringSize_) room -= ringSize_;
  // One position stays free, since a write position equal to the oldest frame's means an empty
  // ring. With room 100 and n 120, a step of 1250 makes room 1350; at full capacity n is cut to
  // 99, which the caller sees in the result.
  while (n >= room && ringSize_ < capacity_) {
    Grow(pos);
    room += growthStep_;
    KEL_TRACE(Logfile::SIG, 1, "labelBuffer:writeLabels - expand to %d .. %d empty\n", ringSize_,
              room);
  }
  if (n >= room) {
    n = room - 1;
    KEL_TRACE(Logfile::SIG, 1, "labelBuffer:writeLabels - buffer full!\n");
  }

  const size_t r = static_cast<size_t>(ranks_);
  auto put = [&](int at, int from, int count) {
    std::memcpy(labels_.get() + static_cast<size_t>(at) * r, labels + static_cast<size_t>(from) * r,
                static_cast<size_t>(count) * r * sizeof(int16_t));
    uint32_t sum = runningSum_;
    uint32_t* out = energies_.get() + at;
    for (int i = 0; i < count; ++i) {
      // Energies are stored as running sums: 5, 7, 4 become 5, 12, 16, so the total of the last
      // two is one subtraction, 16 - 5 = 11.
      sum += energies[from + i];
      out[i] = sum;
    }
    runningSum_ = sum;
  };
  const int first = std::min(n, ringLimit_ - pos);
  put(pos, 0, first);
  if (n > first) {
    // The slack above ringSize_ and the first kSlack positions stand for the same frames, so the
    // copy comes first and writing resumes behind it.
    std::memcpy(labels_.get(), labels_.get() + static_cast<size_t>(ringSize_) * r,
                kSlack * r * sizeof(int16_t));
    std::memcpy(energies_.get(), energies_.get() + ringSize_, kSlack * sizeof(uint32_t));
    put(kSlack, first, n - first);
  }

  const int before = frameCount_;
  LabelBurst& c = bursts_[current_];
  c.numFrames = static_cast<uint16_t>(c.numFrames + n);
  frameCount_ += n;
  speechFrames_ += n;
  if (m == 0 && firstSpeech_ < 0) firstSpeech_ = before;
  updateProfile(n);
  KEL_TRACE(Logfile::SIG, 1, "labelBuffer:writeLabels - wrote %d frames @ %d in mode %d\n", n,
            before, mode);
  dumpBursts();
  return n;
}

void labelBuffer::writeSilence(int n) {
  if (n <= 0 || !Started()) return;
  // Closing the burst makes the next labels start a new one, whose start time lies after the gap.
  bursts_[current_].closed = 1;
  KEL_TRACE(Logfile::SIG, 1, "labelBuffer:writeSilence - wrote %d frames @ %d\n", n, frameCount_);
  frameCount_ = n > INT_MAX - frameCount_ ? INT_MAX : frameCount_ + n;
  if (alarm_ > 0) {
    // At 500 frames the alarm becomes 499, so Wakeup(500) rings. It stays at least 1 because 0
    // means no alarm.
    alarm_ = std::max(frameCount_ - 1, 1);
    KEL_TRACE(Logfile::SIG, 2, "labelBuffer:writeSilence - set wakeup to %d\n", alarm_);
  }
}

void labelBuffer::setAlarm(int t) {
  if (endOfUtterance_) {
    LogMessage(KDZAE0091W, "labelBuffer::setAlarm", "End of utterance, ignoring setalarm at time %d.",
               t);
    KEL_TRACE(Logfile::ENG, 1, "ERROR: Ignoring setAlarm @ %d : EOU\n", t);
    LoggerP->Flush();
    alarm_ = 0;
    return;
  }
  if (t <= frameCount_) {
    KEL_TRACE(Logfile::SIG, 2, "labelBuffer:setAlarm - ignored set to %d have %d\n", t,
              frameCount_);
    return;
  }
  KEL_TRACE(Logfile::SIG, 2, "labelBuffer:setAlarm - was %d, now %d\n", alarm_, t);
  alarm_ = t;
}

// Nothing is cleared here, so a due alarm rings on each call until it is changed.
int labelBuffer::Wakeup(int frames) {
  if (alarm_ > 0 && (endOfUtterance_ || frames > alarm_)) {
    KEL_TRACE(Logfile::SIG, 2, "labelBuffer:Wakeup - RING! %d > %d\t(%sEOU)\n", frames, alarm_,
              endOfUtterance_ ? "" : "not ");
    return 1;
  }
  return 0;
}

void labelBuffer::freeLabels(int dawn) {
  KEL_TRACE(Logfile::SIG, 1, "labelBuffer:freeLabels - dawn %d\n", dawn);
  if (!Started()) return;
  // A burst can go once its successor starts at or before dawn; current_ stays, so the chain never
  // runs empty.
  while (oldest_ != current_ && bursts_[bursts_[oldest_].next].startTime <= dawn) {
    const int ix = oldest_;
    oldest_ = bursts_[ix].next;
    bursts_[ix].next = static_cast<int16_t>(firstFree_);
    firstFree_ = ix;
  }
  LabelBurst& b = bursts_[oldest_];
  if (dawn >= frameCount_) {
    b.startTime = frameCount_;
    b.numFrames = 0;
    b.firstFrame = 0;
    b.closed = 0;
    b.baseSum = runningSum_;  // a write of the same mode carries the sum on
  } else if (dawn > b.startTime) {
    // dawn may lie in the silence after the burst, hence the cap. Start time 100, 50 frames from
    // position 10 and dawn 120 release 20: baseSum comes from position 29, firstFrame becomes 30
    // and 30 frames remain.
    const int released = std::min(dawn - b.startTime, int{b.numFrames});
    b.startTime = dawn;
    if (released > 0) {
      // Means from the first held frame need the sum before it.
      int last = b.firstFrame + released - 1;
      if (last >= ringLimit_) last -= ringSize_;
      b.baseSum = energies_[last];
      int first = b.firstFrame + released;
      if (first >= ringLimit_) first -= ringSize_;
      b.firstFrame = static_cast<uint16_t>(first);
      b.numFrames = static_cast<uint16_t>(b.numFrames - released);
    }
  }
  dumpBursts();
}

int labelBuffer::numUsed() const {
  if (!Started()) return 0;
  const LabelBurst& c = bursts_[current_];
  int held = c.firstFrame + c.numFrames - bursts_[oldest_].firstFrame;
  // A negative difference means the held frames wrap: in a ring of 2000, oldest at 1900 and end at
  // 80 give -1820 + 2000 = 180.
  for (int i = 0; i < 2 && held < 0; ++i) held += ringSize_;
  return held;
}

int labelBuffer::inLastSilence(int t) const {
  if (!Started()) return 0;
  const LabelBurst& c = bursts_[current_];
  return c.numFrames > 0 && int64_t{t} >= int64_t{c.startTime} + c.numFrames ? 1 : 0;
}

void labelBuffer::setPrivate(int16_t* labels, int count, int start) {
  // Only the pointer is kept, so the caller's array must outlive its use here.
  private_ = labels;
  privateCount_ = std::max(count, 0);
  privateStart_ = start;
  KEL_TRACE(Logfile::SIG, 1, "labelBuffer:setPrivate - %d at time %d\n", count, start);
}
