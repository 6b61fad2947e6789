#pragma once

#include <cstdint>
#include <memory>

#include "foundation/morvind.h"
#include "frontend/math_lookup.h"

// Codeword-dependent cepstral normalisation: removes additive noise and a
// linear channel (tilt) from cepstral frames. A book of clean-speech
// codewords sharing one diagonal precision is shifted by the noise and tilt
// estimates into predicted noisy codewords; every frame becomes the
// minimum-mean-square-error estimate of its clean cepstrum. Codeword 0
// stands for the noise.
//
// Vectors hold c1 .. c(D-1), then c0. Inside, cepstra are in the units of
// an L-point natural-log spectrum: the front end's values divided by
// cepScale = L * 10 / ln 10. With pitchSlot set every exchanged vector has
// the pitch value at D-2, ahead of c0; normalisation works on the other
// D-1 values and puts the pitch back unchanged.
//
// The front end sets the configuration members, calls init once, then
// compute per frame. Dimensions are taken at init.
class CDCN2 : public Morvind {
 public:
  CDCN2() = default;
  ~CDCN2() override;
  CDCN2(const CDCN2&) = delete;
  CDCN2& operator=(const CDCN2&) = delete;

  // Loads the codebook means, the precisions and the initial environment
  // (noise and tilt in internal units); 0, or -1 with a warning.
  int init(const char* meanPath, const char* varPath, const char* nnqPath);
  // Normalises T frames of D floats from in into T frames of Dout floats
  // at out. Without the pitch slot, in is left divided by cepScale. 0; -1
  // before a successful init, for T < 0, or with the pitch slot and
  // Dout < D.
  int compute(float* in, float* out, int T);
  // Estimates noise and tilt from T frames as compute does when EM is not
  // frozen and writes them to path as an initial-environment file. The
  // frames are left as they were. 0 or -1.
  int static_nq_estimate(const float* frames, int T, const char* path);

  // Configuration, written by the front end before init.
  int32_t enable = 0;            // "CDCN Enable"
  int32_t numFilters = 24;       // "CDCN No Filters", L
  int32_t maxEMIterations = 6;   // "CDCN Max EM Iterations", M
  int32_t cepDimension = 13;     // "CDCN Cep Dimension", D (pitch slot included)
  int32_t outDimension = 13;     // "CDCN Out Dimension", Dout
  float percentile = 0.05f;      // "CDCN Percentile", p
  float speechThreshold = 1.0f;  // "CDCN Speech Threshold"
  int32_t freezeEM = 1;          // "CDCN Freeze EM"
  int32_t pitchSlot = 0;         // the front end computes pitch

  // State after init; vectors and books of dim() floats per entry, the
  // first workDim() of them in use.
  float cepScale = 0;
  int32_t bookSize = 0;
  std::unique_ptr<float[]> noise;
  std::unique_ptr<float[]> tilt;
  std::unique_ptr<float[]> cdcnMean;
  std::unique_ptr<float[]> weightVar;
  std::unique_ptr<float[]> invStdDev;
  std::unique_ptr<float[]> corrbook;
  std::unique_ptr<float[]> norm_corrbook;
  std::unique_ptr<float[]> tilt_corrbook;
  std::unique_ptr<float[]> mean_corrbook;
  std::unique_ptr<float[]> lp2cep_Mat;  // workDim rows of L
  std::unique_ptr<float[]> cep2lp_Mat;  // L rows of workDim
  Math_Lookup lookup;

  // Dimensions fixed by the last successful init (0 before).
  int dim() const { return dim_; }
  int workDim() const { return pitch_ ? dim_ - 1 : dim_; }
  int filters() const { return filters_; }
  const float* codeword(int k) const { return cdcnMean.get() + Row(k); }

  // Pieces of the computation, open to tests.
  void cep2lp(const float* c, float* lp) const;
  void lp2cep(const float* lp, float* c) const;
  // Rebuilds the corrected books from noise and tilt.
  void correction2();
  // Estimates noise and tilt from T working frames; the last distortion.
  float envParmEst(const float* frames, int T);
  // One EM pass over T working frames; the mean distortion.
  float EM_1iter_fast(const float* frames, int T);
  // T working frames into T frames of outDim floats.
  void mmse_norm_fast(const float* in, float* out, int T, int outDim);
  float percentile_of(float p, const float* values, int T) const;
  static int bucket(float value, float step);
  int converged(float ratio, int iteration) const;
  static void cep_rescale(float* v, int64_t n, float factor);
  // EM passes run by the last envParmEst.
  int lastPasses() const { return passes_; }

 private:
  int64_t Row(int k) const { return static_cast<int64_t>(k) * dim_; }
  int init_read_cdcn_book(const char* meanPath, const char* varPath);
  int ceplp_init();
  // Codeword likelihoods of one working frame into probs_; their sum.
  double Probabilities(const float* z);
  // Makes room for the pitch-slot copies of T frames; false without memory.
  bool Reserve(int T);
  void free_cdcn_data();

  int dim_ = 0;
  int out_dim_ = 0;
  int filters_ = 0;
  bool pitch_ = false;
  int passes_ = 0;
  // Per-frame scratch, sized at init.
  std::unique_ptr<double[]> probs_;
  std::unique_ptr<float[]> scaled_;
  std::unique_ptr<double[]> acc_;
  std::unique_ptr<double[]> acc2_;
  // Working copies of frames for the pitch slot and for estimates.
  std::unique_ptr<float[]> frames_;
  std::unique_ptr<float[]> pitch_values_;
  std::unique_ptr<float[]> c0_;
  int64_t reserved_ = 0;
  int64_t c0_reserved_ = 0;
};
