#pragma once

#include <cstddef>
#include <cstdint>

// Boundary of a search stack: the range of frames where the words that
// follow may start, and one start score per frame of it. The fast and the
// detailed match read it; the stack decoder writes it.
struct bndy {
  static constexpr int kMaxScores = 100;

  int16_t silence;            // 1 when the boundary lies in silence
  int16_t count;              // frames in the range, 1 .. kMaxScores
  int32_t lb;                 // first frame of the range
  int32_t mlb;                // most likely boundary frame
  int16_t score[kMaxScores];  // start score of frame lb + i
};

static_assert(offsetof(bndy, silence) == 0);
static_assert(offsetof(bndy, count) == 2);
static_assert(offsetof(bndy, lb) == 4);
static_assert(offsetof(bndy, mlb) == 8);
static_assert(offsetof(bndy, score) == 12);
static_assert(sizeof(bndy) == 212);
