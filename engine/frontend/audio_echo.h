#pragma once

#include <cstdint>
#include <vector>

#include "foundation/morvind.h"

// Sends the samples of non-silent frames back to the clients registered
// for audio echo, in blocks of a fixed size; each utterance's echo ends
// with an empty block.
class AudioEcho : public Morvind {
 public:
  // The most samples one echo can carry.
  static constexpr int kMaxBlock = 16383;

  AudioEcho() = default;
  ~AudioEcho() override = default;
  AudioEcho(const AudioEcho&) = delete;
  AudioEcho& operator=(const AudioEcho&) = delete;

  // Blocks of n samples (n above kMaxBlock: kMaxBlock; below 1: nothing is
  // echoed but the end of each utterance). Drops what was collected. 0.
  int Init_AudioEcho(int n);

  // One call of the front end's loop: frame_flag set when samples[0, count)
  // is a new frame, start and end on the utterance's first and final calls,
  // silence when the frame was judged silent. A frame's samples beyond the
  // block's free space are dropped. 0.
  int Process_Frame(const int16_t* samples, int count, int frame_flag, int start, int end,
                    int silence);

  int Filled() const { return filled_; }
  int BlockSize() const { return static_cast<int>(buffer_.size()); }

 private:
  std::vector<int16_t> buffer_;
  int32_t filled_ = 0;
  int32_t ended_ = 0;
};
