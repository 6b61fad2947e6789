#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

// The live front end's output of one audio pass: up to kMaxFrames label
// rows of W labels, a mode and an energy per row, lent to the caller by
// Get_Labels. A row whose first label is -1 is a run of silent frames whose
// second label counts them.
class HostOutput {
 public:
  static constexpr int kMaxFrames = 500;

  // W labels per row; false when storage could not be had (nothing kept).
  bool Allocate(int labels_per_row) {
    labels_.reset(new (std::nothrow) int16_t[static_cast<std::size_t>(kMaxFrames) * labels_per_row]);
    modes_.reset(new (std::nothrow) int16_t[kMaxFrames]);
    energies_.reset(new (std::nothrow) uint32_t[kMaxFrames]);
    if (!labels_ || !modes_ || !energies_) {
      Free();
      return false;
    }
    width_ = labels_per_row;
    std::memset(energies_.get(), 0, sizeof(uint32_t) * kMaxFrames);
    ready = 0;
    return true;
  }
  void Free() {
    labels_.reset();
    modes_.reset();
    energies_.reset();
    width_ = 0;
    ready = 0;
  }
  bool Allocated() const { return labels_ != nullptr; }
  int Width() const { return width_; }

  int16_t* Labels() { return labels_.get(); }
  int16_t* Modes() { return modes_.get(); }
  uint32_t* Energies() { return energies_.get(); }
  int16_t* Row(int index) { return labels_.get() + static_cast<std::size_t>(index) * width_; }

  // Silent frame: extends the last row when it is a silence run, else
  // opens a run of one with mode and energy 0. True when a row was opened.
  bool AppendSilence(int mode) {
    if (ready > 0 && Row(ready - 1)[0] == -1) {
      ++Row(ready - 1)[1];
      ++frames_output;
      return false;
    }
    if (ready >= kMaxFrames) return false;
    int16_t* row = Row(ready);
    std::memset(row, 0, sizeof(int16_t) * width_);
    row[0] = -1;
    if (width_ > 1) row[1] = 1;
    modes_[ready] = static_cast<int16_t>(mode);
    energies_[ready] = 0;
    ++ready;
    ++frames_output;
    return true;
  }
  // Labelled frame: W labels; the energy is set by the caller.
  void AppendLabels(const int16_t* labels, int mode) {
    if (ready >= kMaxFrames) return;
    std::memcpy(Row(ready), labels, sizeof(int16_t) * width_);
    modes_[ready] = static_cast<int16_t>(mode);
    energies_[ready] = 0;
    ++ready;
    ++frames_output;
  }

  // Rows waiting for Get_Labels, frames output in the utterance (a silence
  // run counts its frames), frames handed out in the utterance.
  int ready = 0;
  int frames_output = 0;
  int handed_out = 0;

 private:
  std::unique_ptr<int16_t[]> labels_;
  std::unique_ptr<int16_t[]> modes_;
  std::unique_ptr<uint32_t[]> energies_;
  int width_ = 0;
};
