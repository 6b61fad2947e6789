#pragma once

// The statistics kernel for full blocks of 16 frames.
namespace adapt {

// S[i][j] += V[i] . V[j] for 0 <= i <= j < n (S n x n, stride n); V holds n
// rows of exactly 16 floats. Elements below the diagonal are not touched;
// nothing happens for n <= 0. The 16 products of a sum are added in four
// 4-lane partial sums and then across the lanes, so the last bits may differ
// from rank_k_update's.
int rank_16_update(int n, float* S, const float* V);

// True when the processor has the 4-wide single-precision vector
// instructions rank_16_update is written for.
bool vector_kernel_supported();

}  // namespace adapt
