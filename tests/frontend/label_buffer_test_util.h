#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "foundation/logfile.h"
#include "foundation/morvind.h"
#include "fixtures/trace_levels.h"
#include "frontend/label_buffer.h"

// Frames whose labels and energies follow from their time, so that any frame
// read back can be checked without keeping a copy.
namespace lbtest {

inline int16_t LabelOf(int utterance, int t, int rank) {
  return static_cast<int16_t>((t * 31 + rank * 7 + utterance * 1013) & 0x7fff);
}

inline uint32_t EnergyOf(int t) { return static_cast<uint32_t>(t * 17 % 1000 + 1); }

// Writes n frames at the buffer's frame count; the frame result.
inline int Write(labelBuffer& lb, int n, int mode = 0, int utterance = 0) {
  const int r = lb.numRanks();
  const int t0 = lb.numFrames();
  std::vector<int16_t> labels(static_cast<size_t>(n > 0 ? n : 0) * r);
  std::vector<uint32_t> energies(n > 0 ? n : 0);
  for (int i = 0; i < n; ++i) {
    energies[i] = EnergyOf(t0 + i);
    for (int k = 0; k < r; ++k) labels[static_cast<size_t>(i) * r + k] = LabelOf(utterance, t0 + i, k);
  }
  return lb.writeLabels(labels.data(), n, mode, energies.data());
}

// Do count frames at p carry the labels of times t, t + 1, ...?
inline ::testing::AssertionResult LabelsAre(const int16_t* p, int count, int t, int ranks,
                                            int utterance = 0) {
  if (p == nullptr) return ::testing::AssertionFailure() << "null labels";
  for (int i = 0; i < count; ++i)
    for (int k = 0; k < ranks; ++k)
      if (p[static_cast<size_t>(i) * ranks + k] != LabelOf(utterance, t + i, k))
        return ::testing::AssertionFailure()
               << "frame " << i << " of the stretch from " << t << ", rank " << k << ": got "
               << p[static_cast<size_t>(i) * ranks + k] << ", want "
               << LabelOf(utterance, t + i, k);
  return ::testing::AssertionSuccess();
}

// Mean of the test energies of times t .. t + n - 1.
inline uint32_t MeanEnergy(int t, int n) {
  uint64_t sum = 0;
  for (int i = 0; i < n; ++i) sum += EnergyOf(t + i);
  return static_cast<uint32_t>(sum / static_cast<uint64_t>(n));
}

using fixtures::TraceLevels;

}  // namespace lbtest
