#pragma once

#include <cstdint>
#include <memory>

#include "foundation/growable_array.h"
#include "foundation/morvind.h"
#include "server/session_hooks.h"

// One burst: a run of consecutive labelled frames of one mode. Records are
// chained oldest to newest through next; released records are chained the
// same way on the free list.
struct LabelBurst {
  int32_t startTime;   // frame time of the first held frame
  uint16_t numFrames;  // frames still held
  uint16_t firstFrame; // ring position of the first held frame
  int16_t next;        // next younger (or next free) record, -1 at the end
  uint8_t mode;        // readers treat any mode but 0 as silence
  uint8_t closed;      // silence or the end followed; nothing joins it
  uint32_t baseSum;    // running energy sum just before the first held frame
};

// The per-session ring of ranked labels and running energy sums that the
// front end writes and the decoders read. Silence is only counted: a gap in
// time between two bursts is silence. Single-threaded; the alarm is the
// hand-over from reader to writer.
//
// Ring positions 0 .. ring size - 1 form the ring; the 399 positions after it
// are slack that the writer fills before it wraps, copying the slack to
// positions 0 .. 398. A run that starts inside the ring can then be handed
// out as one contiguous stretch of at least 400 frames.
//
// Calling order: setSession, initBuffer, then per utterance startUtterance,
// writes, reads, releases and alarms, stopUtterance. Until the first
// startUtterance after a successful initBuffer, writes store nothing and
// reads find nothing.
class labelBuffer : public LabelBufferHead, public Morvind {
 public:
  // readLabels results.
  static constexpr int kRead = 0;      // handed out; the burst goes on
  static constexpr int kReadEnd = 1;   // handed out up to a closed burst's end
  static constexpr int kReleased = 2;  // the time was already released
  static constexpr int kWait = 3;      // too few frames yet; alarm set
  static constexpr int kNoLabels = 4;  // silence, another mode, or too few at the end

  // collapseSilence results.
  static constexpr int kSegments = 0;
  static constexpr int kNoSegments = 2;

  // Ring positions and burst lengths are 16-bit: capacity + slack < 65536.
  static constexpr int kSlack = 399;
  static constexpr int kMaxCapacity = 65535 - kSlack;
  static constexpr int kMinCapacity = 800;
  // Burst links are 16-bit signed.
  static constexpr int kMaxBursts = 32767;

  labelBuffer();
  ~labelBuffer() override;
  labelBuffer(const labelBuffer&) = delete;
  labelBuffer& operator=(const labelBuffer&) = delete;

  // The owning session (not owned): log id and Knob. Same field that
  // Session::setlabelBuf sets.
  void setSession(Session* s) { session = s; }

  // Sizes the rings for numBuffers * bufferLength + 1 frames (at least 800,
  // at most kMaxCapacity) of labelsPerFrame labels; drops what was held and
  // clears the profile. 0, or -1 when the rings cannot be had.
  int initBuffer(int numBuffers, int bufferLength, int labelsPerFrame);

  // Empties the buffer for a new utterance.
  void startUtterance();
  // Marks the end of the utterance and closes the newest burst.
  void stopUtterance();

  // Appends n frames of mode: labels holds n * numRanks() values, energies n.
  // Returns the frames written: fewer when the buffer is full, n itself when
  // n <= 0 (nothing written).
  int writeLabels(const int16_t* labels, int n, int mode, const uint32_t* energies);
  // Advances the clock by n silence frames (n <= 0: nothing).
  void writeSilence(int n);

  void setAlarm(int t);
  void clearAlarm() { alarm_ = 0; }
  int queryAlarm() const { return alarm_; }
  // 1 when an alarm is set and due at the writer's frame count, else 0.
  int Wakeup(int frames);

  // Releases every frame before dawn.
  void freeLabels(int dawn);

  // Hands out in place at most `most` frames from time t: *labels points
  // into the ring (numRanks() values per frame, frames contiguous) and stays
  // valid until those frames are released, a write grows the ring, or
  // startUtterance or initBuffer runs. fewest: frames a growing burst must
  // offer; fewestAtEnd: frames a closed burst must offer. Returns kRead ..
  // kNoLabels; *labels and *count are set only for kRead and kReadEnd.
  int readLabels(int most, int fewest, int fewestAtEnd, int t, int16_t** labels, int* count);
  // The first frame at or after t that readLabels can hand out labels of
  // (a held frame of a mode-0 burst): t itself when it is one; -1 when no
  // such frame has been written yet or t was released. Frames skipped lie
  // in silence (a gap or a run of another mode).
  int nextLabelledFrame(int t) const;
  // Mean energy of up to n frames from t within t's burst; *count gets the
  // frames averaged (1 when the result is 0 for lack of frames).
  uint32_t readEnergies(int t, int n, int* count);
  // Moves *t past the burst that holds it. 1 at the end of the utterance.
  int skipLabels(int* t);
  // Speech segments of from .. to: *starts and *ends become new arrays of
  // *segments values that the caller frees with delete[]. kNoSegments when
  // the longest is shorter than one frame; at a released time also, and then
  // both arrays are null.
  int collapseSilence(int from, int to, int** starts, int** ends, int* segments, int* longest,
                      int* index);

  int numUsed() const;
  int numFree() const { return capacity_ - 1 - numUsed(); }
  int numFrames() const { return frameCount_; }
  int numSpeechFrames() const { return speechFrames_; }
  // Frame time of the utterance's first frame labelled in mode 0 (speech);
  // -1 while there is none.
  int firstSpeechFrame() const { return firstSpeech_; }
  int numRanks() const { return ranks_; }
  // 1 when t is at or after the end of the newest burst and it holds frames.
  int inLastSilence(int t) const;
  // 1 once stopUtterance marked the end: every label of the utterance is in.
  int utteranceEnded() const { return endOfUtterance_ ? 1 : 0; }

  // Serves every read from the caller's count * numRanks() labels, the first
  // at frame time start, until clearPrivate. The caller keeps them alive.
  void setPrivate(int16_t* labels, int count, int start);
  void clearPrivate() { private_ = nullptr; }

  // Ring state, for tests and the trace.
  int capacity() const { return capacity_; }
  int ringSize() const { return ringSize_; }
  int growthStep() const { return growthStep_; }
  int initialRingSize() const { return initialRingSize_; }
  // Ring position where the next frame of the newest burst goes.
  int writePosition() const;
  const int16_t* labelRing() const { return labels_.get(); }

 private:
  bool Started() const { return oldest_ >= 0; }
  // Takes a record as the new current burst; false when none is left.
  bool TakeBurst();
  // Grows the ring by one step; pos is the write position.
  void Grow(int pos);
  // Burst holding t (t not before the oldest burst).
  int FindBurst(int t) const;
  void ReportReleased(int t) const;
  void updateProfile(int n);
  void TraceProfile(int held) const;
  void dumpBursts() const;

  int32_t alarm_ = 0;
  int32_t ranks_ = 0;
  int32_t frameCount_ = 0;
  int32_t speechFrames_ = 0;
  int32_t firstSpeech_ = -1;
  std::unique_ptr<int16_t[]> labels_;
  std::unique_ptr<uint32_t[]> energies_;
  uint32_t runningSum_ = 0;
  int32_t capacity_ = 0;
  int32_t initialRingSize_ = 0;
  int32_t growthStep_ = 0;
  int32_t ringSize_ = 0;
  int32_t ringLimit_ = 0;
  bool endOfUtterance_ = false;
  growable_array<LabelBurst> bursts_;
  int32_t oldest_ = -1;
  int32_t current_ = 0;
  int32_t firstFree_ = -1;
  int16_t* private_ = nullptr;
  int32_t privateCount_ = 0;
  int32_t privateStart_ = 0;
  int32_t profiled_ = 0;
  int32_t bins_[4] = {};
  int32_t overflow_ = 0;
};
