#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

// The live front end's output: label rows of W labels, a mode and an energy
// per row. Get_Labels lends at most kMaxFrames rows at a time; rows beyond
// that (a flush at the end of an utterance can add more after a full pass)
// wait for the next read, so no frame is lost. A row whose first label is
// -1 is a run of silent frames whose second label counts them.
class HostOutput {
 public:
  static constexpr int kMaxFrames = 500;

  // W labels per row; false when storage could not be had (nothing kept).
  bool Allocate(int labels_per_row) {
    Free();
    if (labels_per_row < 1 || !Reserve(kMaxFrames, labels_per_row)) {
      Free();
      return false;
    }
    width_ = labels_per_row;
    return true;
  }
  void Free() {
    labels_ = {};
    modes_ = {};
    energies_ = {};
    lent_labels_ = {};
    lent_modes_ = {};
    lent_energies_ = {};
    width_ = 0;
    ready = 0;
  }
  bool Allocated() const { return !labels_.empty(); }
  int Width() const { return width_; }

  int16_t* Labels() { return labels_.data(); }
  int16_t* Modes() { return modes_.data(); }
  uint32_t* Energies() { return energies_.data(); }
  int16_t* Row(int index) { return labels_.data() + static_cast<std::size_t>(index) * width_; }

  // Silent frame: extends the last row when it is a silence run, else
  // opens a run of one with mode and energy 0. True when a row was opened;
  // false too when no room could be had (reported, the frame not counted).
  bool AppendSilence(int mode) {
    if (ready > 0 && Row(ready - 1)[0] == -1) {
      ++Row(ready - 1)[1];
      ++frames_output;
      return false;
    }
    if (!Room()) return false;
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
    if (!Room()) return;
    std::memcpy(Row(ready), labels, sizeof(int16_t) * width_);
    modes_[ready] = static_cast<int16_t>(mode);
    energies_[ready] = 0;
    ++ready;
    ++frames_output;
  }

  // Lends the oldest rows, at most kMaxFrames, until the next call: their
  // count (0 when none). Rows beyond them stay, first in line.
  int Lend(int16_t** labels, int16_t** modes, uint32_t** energies) {
    const int n = ready < kMaxFrames ? ready : kMaxFrames;
    if (n <= 0) return 0;
    if (ready == n) {
      *labels = labels_.data();
      *modes = modes_.data();
      *energies = energies_.data();
      ready = 0;
      return n;
    }
    const std::size_t w = static_cast<std::size_t>(width_);
    const std::size_t rest = static_cast<std::size_t>(ready - n);
    lent_labels_.assign(labels_.begin(), labels_.begin() + static_cast<std::ptrdiff_t>(n * w));
    lent_modes_.assign(modes_.begin(), modes_.begin() + n);
    lent_energies_.assign(energies_.begin(), energies_.begin() + n);
    std::memmove(labels_.data(), labels_.data() + n * w, sizeof(int16_t) * rest * w);
    std::memmove(modes_.data(), modes_.data() + n, sizeof(int16_t) * rest);
    std::memmove(energies_.data(), energies_.data() + n, sizeof(uint32_t) * rest);
    ready -= n;
    *labels = lent_labels_.data();
    *modes = lent_modes_.data();
    *energies = lent_energies_.data();
    return n;
  }

  // Rows waiting for Get_Labels, frames output in the utterance (a silence
  // run counts its frames), rows handed out in the utterance.
  int ready = 0;
  int frames_output = 0;
  int handed_out = 0;

 private:
  // Room for rows rows of width labels; false when it cannot be had.
  bool Reserve(int rows, int width) {
    const std::size_t r = static_cast<std::size_t>(rows);
    try {
      labels_.resize(r * static_cast<std::size_t>(width), 0);
      modes_.resize(r, 0);
      energies_.resize(r, 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  // Room for one more row: the store doubles when full.
  bool Room();

  std::vector<int16_t> labels_;
  std::vector<int16_t> modes_;
  std::vector<uint32_t> energies_;
  // A part of the rows lent while later ones wait.
  std::vector<int16_t> lent_labels_;
  std::vector<int16_t> lent_modes_;
  std::vector<uint32_t> lent_energies_;
  int width_ = 0;
};
