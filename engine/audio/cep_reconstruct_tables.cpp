#include <array>
#include <cstddef>
#include <cstdint>

#include "audio/cep_reconstruct.h"

namespace {

// Phases of unvoiced lines: hundredths of a radian in -314 .. 314, drawn
// evenly by a fixed generator between a fixed start and end.
constexpr int kHead[8] = {-137, 240, 239, -183, -153, 260, 120, 269};
constexpr int kTail[4] = {-219, -94, -278, 0};

std::array<float, CepReconstruct::kUnvoicedPhases> MakeTable() {
  std::array<float, CepReconstruct::kUnvoicedPhases> t{};
  constexpr int n = CepReconstruct::kUnvoicedPhases;
  uint32_t state = 0x2545f491u;
  for (int i = 0; i < n; ++i) {
    int hundredths;
    if (i < 8) {
      hundredths = kHead[i];
    } else if (i >= n - 4) {
      hundredths = kTail[i - (n - 4)];
    } else {
      state = state * 1664525u + 1013904223u;
      // The top bits carry the generator's best spread.
      hundredths = static_cast<int>((uint64_t{state >> 8} * 629u) >> 24) - 314;
    }
    t[static_cast<size_t>(i)] = static_cast<float>(hundredths) * 0.01f;
  }
  return t;
}

}  // namespace

const float* CepReconstruct::UnvoicedPhaseTable() {
  static const std::array<float, kUnvoicedPhases> table = MakeTable();
  return table.data();
}
