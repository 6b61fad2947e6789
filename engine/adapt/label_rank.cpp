#include "adapt/label_rank.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if KEL_HAVE_AVX2_KERNELS
#include <immintrin.h>
#endif

#include "frontend/rlabel.h"
#include "frontend/rlabel_config.h"
#include "match/detailed_match.h"

namespace adapt {

namespace {

// y := b + sum over i of x_i A_i (rows of dq vectors), each element summed
// in the order of i.
KEL_WIDE_KERNEL void RankScoreTransform(int d, int dq, const Oct* A, const Oct* b, const float* x,
                                        Oct* y) {
  for (int c = 0; c < dq; ++c) y[c] = b[c];
  for (int i = 0; i < d; ++i) {
    const Oct* row = A + static_cast<std::size_t>(i) * dq;
    const float xi = x[i];
    for (int c = 0; c < dq; ++c) y[c] += row[c] * xi;
  }
}

// A frame's atoms: each band's base row, plus v x (x + m) over the band's
// dimensions in order.
KEL_WIDE_KERNEL void RankScoreAtoms(int d, int bands, int octs, const int* band_of_dim,
                                    const Oct* bp, const Oct* bv, const Oct* bm, const float* x,
                                    Oct* atoms) {
  const std::size_t all = static_cast<std::size_t>(bands) * octs;
  for (std::size_t c = 0; c < all; ++c) atoms[c] = bp[c];
  for (int k = 0; k < d; ++k) {
    Oct* a = atoms + static_cast<std::size_t>(band_of_dim[k]) * octs;
    const Oct* v = bv + static_cast<std::size_t>(k) * octs;
    const Oct* m = bm + static_cast<std::size_t>(k) * octs;
    const float xk = x[k];
    for (int c = 0; c < octs; ++c) a[c] += v[c] * xk * (xk + m[c]);
  }
}

// The widest band ranked in lanes.
constexpr int kLaneBandMax = 32;

#if KEL_HAVE_AVX2_KERNELS
// For bands of at most kLaneBandMax prototypes (rows of 8, 16, 24 or 32
// atoms), each band's atoms one to four registers.
//
// The rank of a frame's own label among the others (before the cap), eight
// prototypes a lane each: each lane sums its atoms in band order (a
// permutation picks them from the band's registers) and is passed over at
// the checkpoints exactly where the one-at-a-time loop passes that
// prototype over, with the same float operations; a lane counts when it
// is summed in full and beats own. Labels are counted once each, in order,
// until the rank passes ranks_kept.
KEL_AVX2_KERNEL int RankByLanes(int blocks, int B, int S, const int32_t* picks,
                                const float* priors, const int32_t* labels, const float* rest,
                                const float* atoms, int group, float own, float bound,
                                int ranks_kept) {
  const __m256i seven = _mm256_set1_epi32(7);
  const __m256i eight = _mm256_set1_epi32(8);
  const __m256 vown = _mm256_set1_ps(own);
  const __m256 vbound = _mm256_set1_ps(bound);
  const __m256i vgroup = _mm256_set1_epi32(group);
  int rank = 1;
  int last = -1;
  for (int j = 0; j < blocks && rank <= ranks_kept; ++j) {
    const int32_t* pick = picks + static_cast<std::size_t>(j) * B * 8;
    const __m256 p = _mm256_loadu_ps(priors + static_cast<std::size_t>(j) * 8);
    const int32_t* lab = labels + static_cast<std::size_t>(j) * 8;
    // The own label's lanes are not ranked against it.
    __m256 out = _mm256_castsi256_ps(
        _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lab)), vgroup));
    __m256 s = _mm256_setzero_ps();
    int c = 0;
    for (; c < B; ++c) {
      const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pick + 8 * c));
      const float* band = atoms + static_cast<std::size_t>(S) * c;
      __m256 picked = _mm256_permutevar8x32_ps(_mm256_loadu_ps(band), at);
      // An index past 8h - 1 takes register h's lane (the low three bits
      // pick it).
      __m256i past = seven;
      for (int h = 1; h < S / 8; ++h) {
        const __m256 next = _mm256_permutevar8x32_ps(_mm256_loadu_ps(band + 8 * h), at);
        picked = _mm256_blendv_ps(picked, next, _mm256_castsi256_ps(_mm256_cmpgt_epi32(at, past)));
        past = _mm256_add_epi32(past, eight);
      }
      s = _mm256_add_ps(s, picked);
      if ((c & 7) == 7) {
        const __m256 most = _mm256_add_ps(_mm256_add_ps(s, p), _mm256_set1_ps(rest[c + 1]));
        out = _mm256_or_ps(out, _mm256_cmp_ps(most, vbound, _CMP_LT_OQ));
        if (_mm256_movemask_ps(out) == 0xff) break;
      }
    }
    if (c < B) continue;
    const __m256 beats = _mm256_cmp_ps(_mm256_add_ps(s, p), vown, _CMP_GT_OQ);
    unsigned bits = static_cast<unsigned>(_mm256_movemask_ps(_mm256_andnot_ps(out, beats)));
    while (bits != 0 && rank <= ranks_kept) {
      const int l = lab[__builtin_ctz(bits)];
      bits &= bits - 1;
      if (l != last) {
        last = l;
        rank += 1;
      }
    }
  }
  return rank;
}

// rest[c] := rest[c + 1] + the best atom of band c, rest[B] = 0; eight
// bands transposed into a band a lane. A lane keeps its best unless an
// atom is strictly above it (maxps with the new atom first), as
// std::max_element walks the band: the same value, a NaN or -0 included.
KEL_AVX2_KERNEL void BandRestByLanes(int B, int S, int P, const float* atoms, float* best,
                                     float* rest) {
  for (int c0 = 0; c0 < B; c0 += 8) {
    // col[j]: atom j of each band. Lanes past the last band read the last
    // band again; they are not kept.
    __m256 col[kLaneBandMax];
    for (int half = 0; half < S / 8; ++half) {
      __m256 r[8];
      for (int l = 0; l < 8; ++l)
        r[l] = _mm256_loadu_ps(atoms + static_cast<std::size_t>(S) * std::min(c0 + l, B - 1) +
                               8 * half);
      const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
      const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
      const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
      const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
      const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
      const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
      const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
      const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
      __m256* out = col + 8 * half;
      out[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
      out[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
      out[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
      out[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
      out[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
      out[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
      out[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
      out[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
    }
    __m256 largest = col[0];
    for (int j = 1; j < P; ++j) largest = _mm256_max_ps(col[j], largest);
    _mm256_storeu_ps(best + c0, largest);
  }
  rest[B] = 0.0f;
  for (int c = B - 1; c >= 0; --c) rest[c] = rest[c + 1] + best[c];
}
#endif

}  // namespace

bool LabelRankScore::Attach(const RLabel3& labeler, int ranks_kept) {
  // Every update asks again; the tables only change with the labeler's
  // active set.
  Source source;
  source.labeler = &labeler;
  const rlabel::LeFloats tables[] = {labeler.get_aaa(), labeler.get_bbb(), labeler.get_ccc(),
                                     labeler.getL3Prior()};
  for (int k = 0; k < 4; ++k) {
    source.tables[k] = tables[k].bytes();
    source.sizes[k] = tables[k].size();
  }
  source.tables[4] = labeler.getL3Map().bytes();
  source.sizes[4] = labeler.getL3Map().size();
  source.tables[5] = labeler.getL3Index();
  source.sizes[5] = labeler.get_numL3Prots();
  source.dims[0] = labeler.get_dim();
  source.dims[1] = labeler.get_bands();
  source.dims[2] = labeler.get_protsPerBand();
  source.ranks_kept = ranks_kept;
  if (dim_ > 0 && source == source_) return true;
  source_ = source;
  copies_ += 1;
  return Copy(labeler, ranks_kept);
}

bool LabelRankScore::Copy(const RLabel3& labeler, int ranks_kept) {
  dim_ = 0;
  const int d = labeler.get_dim();
  const int B = labeler.get_bands();
  const int P = labeler.get_protsPerBand();
  const int n3 = labeler.get_numL3Prots();
  const rlabel::LeFloats bp = labeler.get_aaa(), bv = labeler.get_bbb(), bm = labeler.get_ccc();
  const rlabel::LeFloats prior = labeler.getL3Prior();
  const rlabel::LeInts map = labeler.getL3Map();
  const uint8_t* index = labeler.getL3Index();
  if (d < 1 || B < 1 || B > d || P < 1 || n3 < 1 || index == nullptr || bp.size() < B * P ||
      bv.size() < d * P || bm.size() < d * P || prior.size() < n3 || map.size() < n3)
    return false;
  const int octs = (P + 7) / 8;
  stride_ = 8 * octs;
  bp_.assign(static_cast<std::size_t>(B) * octs, Oct{});
  bv_.assign(static_cast<std::size_t>(d) * octs, Oct{});
  bm_.assign(static_cast<std::size_t>(d) * octs, Oct{});
  float* bpf = reinterpret_cast<float*>(bp_.data());
  float* bvf = reinterpret_cast<float*>(bv_.data());
  float* bmf = reinterpret_cast<float*>(bm_.data());
  for (int c = 0; c < B; ++c)
    for (int j = 0; j < P; ++j) bpf[static_cast<std::size_t>(c) * stride_ + j] = bp[c * P + j];
  for (int k = 0; k < d; ++k)
    for (int j = 0; j < P; ++j) {
      bvf[static_cast<std::size_t>(k) * stride_ + j] = bv[k * P + j];
      bmf[static_cast<std::size_t>(k) * stride_ + j] = bm[k * P + j];
    }
  prior_.resize(static_cast<std::size_t>(n3));
  label_of_.resize(static_cast<std::size_t>(n3));
  int labels = 0;
  for (int q = 0; q < n3; ++q) {
    prior_[q] = prior[q];
    label_of_[q] = map[q];
    // Model data: a label out of range or an index past the band's
    // prototypes leaves nothing to score with.
    if (map[q] < 0 || map[q] > std::numeric_limits<int16_t>::max()) return false;
    labels = std::max(labels, map[q] + 1);
  }
  index_.assign(index, index + static_cast<std::size_t>(n3) * B);
  for (uint8_t j : index_)
    if (j >= P) return false;
  // The prototypes of each label together.
  label_first_.assign(static_cast<std::size_t>(labels) + 1, 0);
  for (int q = 0; q < n3; ++q) label_first_[static_cast<std::size_t>(label_of_[q]) + 1] += 1;
  for (int l = 0; l < labels; ++l) label_first_[l + 1] += label_first_[l];
  by_label_.assign(static_cast<std::size_t>(n3), 0);
  std::vector<int32_t> next(label_first_.begin(), label_first_.end() - 1);
  for (int q = 0; q < n3; ++q) by_label_[static_cast<std::size_t>(next[label_of_[q]]++)] = q;
  band_of_dim_.assign(static_cast<std::size_t>(d), 0);
  for (int b = 0; b < B; ++b) {
    int first = 0, count = 0;
    rlabel::BandDimensions(b, B, d, &first, &count);
    for (int k = first; k < first + count && k < d; ++k) band_of_dim_[k] = b;
  }
  bands_ = B;
  band_prots_ = P;
  ranks_kept_ = std::clamp(ranks_kept, 0, std::numeric_limits<int16_t>::max() - 1);
  labels_ = labels;
  const int dq = (d + 7) / 8;
  y_q_.assign(static_cast<std::size_t>(dq), Oct{});
  A_q_.assign(static_cast<std::size_t>(d) * dq, Oct{});
  b_q_.assign(static_cast<std::size_t>(dq), Oct{});
  atoms_q_.assign(static_cast<std::size_t>(B) * octs, Oct{});
  rest_.resize(static_cast<std::size_t>(B) + 1);
  band_best_.resize(static_cast<std::size_t>(B) + 7);
  blocks_ = (n3 + 7) / 8;
  lane_picks_.assign(static_cast<std::size_t>(blocks_) * B * 8, 0);
  lane_priors_.assign(static_cast<std::size_t>(blocks_) * 8,
                      -std::numeric_limits<float>::infinity());
  lane_labels_.assign(static_cast<std::size_t>(blocks_) * 8, -1);
  for (int k = 0; k < n3; ++k) {
    const int q = by_label_[k];
    const std::size_t block = static_cast<std::size_t>(k / 8);
    const int lane = k % 8;
    for (int c = 0; c < B; ++c)
      lane_picks_[(block * B + c) * 8 + lane] = index_[static_cast<std::size_t>(q) * B + c];
    lane_priors_[block * 8 + lane] = prior_[q];
    lane_labels_[block * 8 + lane] = label_of_[q];
  }
  dim_ = d;
  return true;
}

void LabelRankScore::PadTransform(const float* A, const float* b) {
  // The transform's rows padded once per call, not per frame.
  const int d = dim_;
  const std::size_t row = static_cast<std::size_t>(8) * ((d + 7) / 8);
  float* Af = reinterpret_cast<float*>(A_q_.data());
  float* bf = reinterpret_cast<float*>(b_q_.data());
  for (int i = 0; i < d; ++i) {
    std::copy_n(A + static_cast<std::size_t>(i) * d, d, Af + i * row);
    bf[i] = b[i];
  }
}

void LabelRankScore::FrameAtoms(const float* x, bool transformed) {
  const int d = dim_;
  if (transformed) {
    // Row by row of A: each y_j still sums in the order of i.
    RankScoreTransform(d, (d + 7) / 8, A_q_.data(), b_q_.data(), x, y_q_.data());
    x = reinterpret_cast<const float*>(y_q_.data());
  }
  RankScoreAtoms(d, bands_, stride_ / 8, band_of_dim_.data(), bp_.data(), bv_.data(), bm_.data(),
                 x, atoms_q_.data());
}

std::vector<float> LabelRankScore::AtomsOf(const float* A, const float* b, const float* x) {
  std::vector<float> out;
  if (dim_ <= 0) return out;
  const bool transformed = A != nullptr || b != nullptr;
  if (transformed) PadTransform(A, b);
  FrameAtoms(x, transformed);
  const float* atoms = reinterpret_cast<const float*>(atoms_q_.data());
  for (int c = 0; c < bands_; ++c)
    out.insert(out.end(), atoms + static_cast<std::size_t>(c) * stride_,
               atoms + static_cast<std::size_t>(c) * stride_ + band_prots_);
  return out;
}

int64_t LabelRankScore::Score(detailedMatch& dm, const float* A, const float* b,
                              const std::vector<AlignedFeature>& frames) {
  const int P = band_prots_;
  const int B = bands_;
  int64_t sum = 0;
  const bool transformed = A != nullptr || b != nullptr;
  const int S = stride_;
#if KEL_HAVE_AVX2_KERNELS
  const bool lanes = use_lanes && stride_ <= kLaneBandMax;
#else
  const bool lanes = false;
#endif
  if (transformed) PadTransform(A, b);
  for (const AlignedFeature& f : frames) {
    if (f.group < 0 || f.group >= labels_) continue;
    FrameAtoms(f.x, transformed);
    // A prototype's score: its bands' atoms summed in band order, then its
    // prior (the labeler halves it, which changes no order).
    const uint8_t* index = index_.data();
    const float* atoms = reinterpret_cast<const float*>(atoms_q_.data());
    auto full = [&](int q) {
      const uint8_t* row = index + static_cast<std::size_t>(q) * B;
      float s = 0.0f;
      for (int c = 0; c < B; ++c) s += atoms[static_cast<std::size_t>(c) * S + row[c]];
      return s + prior_[q];
    };
    float own = -std::numeric_limits<float>::infinity();
    for (int k = label_first_[f.group]; k < label_first_[f.group + 1]; ++k)
      own = std::max(own, full(by_label_[k]));
    // No prototype's bands can add more than each band's best atom: one
    // whose sum so far, with the best of the bands left, stays below the
    // own label's score is passed over (with room for rounding); the
    // others are summed in full, as above. The rank stops at ranks kept.
#if KEL_HAVE_AVX2_KERNELS
    if (lanes) BandRestByLanes(B, S, P, atoms, band_best_.data(), rest_.data());
#endif
    if (!lanes) {
      rest_[B] = 0.0f;
      for (int c = B - 1; c >= 0; --c) {
        const float* a = atoms + static_cast<std::size_t>(c) * S;
        rest_[c] = rest_[c + 1] + *std::max_element(a, a + P);
      }
    }
    const float bound = std::isfinite(own) ? own - (1e-3f + 1e-4f * std::fabs(own))
                                           : -std::numeric_limits<float>::infinity();
    int rank = 1;
#if KEL_HAVE_AVX2_KERNELS
    if (lanes) {
      rank = RankByLanes(blocks_, B, S, lane_picks_.data(), lane_priors_.data(),
                         lane_labels_.data(), rest_.data(), atoms, f.group, own, bound,
                         ranks_kept_);
      if (rank > ranks_kept_) rank = ranks_kept_ + 1;
      sum += dm.getRankProb(static_cast<int16_t>(rank));
      continue;
    }
#endif
    for (int l = 0; l < labels_ && rank <= ranks_kept_; ++l) {
      if (l == f.group) continue;
      for (int k = label_first_[l]; k < label_first_[l + 1]; ++k) {
        const int q = by_label_[k];
        const uint8_t* row = index + static_cast<std::size_t>(q) * B;
        float s = 0.0f;
        int c = 0;
        for (; c < B; ++c) {
          s += atoms[static_cast<std::size_t>(c) * S + row[c]];
          if ((c & 7) == 7 && s + prior_[q] + rest_[c + 1] < bound) break;
        }
        if (c == B && s + prior_[q] > own) {
          rank += 1;
          break;
        }
      }
    }
    if (rank > ranks_kept_) rank = ranks_kept_ + 1;
    sum += dm.getRankProb(static_cast<int16_t>(rank));
  }
  return sum;
}

}  // namespace adapt
