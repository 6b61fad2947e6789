#pragma once

#include <string>
#include <vector>

#include "acoustic_fixture/fuzz_seed.h"

// Files of the noise normaliser: codebook means, precisions and an
// enrollment's initial environment ("<enrollment>.nnq"), little-endian
// count-prefixed float records. Writers put down exactly what they are
// given, so records that disagree with the reader's dimension make damaged
// files on purpose.
namespace acoustic_fixture {

struct CdcnBook {
  std::vector<std::vector<float>> means;  // codeword 0: the silence centroid
  std::vector<float> precision;           // inverse variances, front-end units
};

// A deterministic book of codewords codewords of dim values in front-end
// units (c1 .. c(dim-1), then c0): codeword 0 is quiet and flat, the others
// louder with varied spectral shapes.
CdcnBook DefaultCdcnBook(int codewords = 16, int dim = 13);

// One record: the count, then the floats.
std::string CdcnRecord(const std::vector<float>& values);
// The means file (the codeword count, then one record each) and the
// precision file (one record).
std::string CdcnMeansBytes(const std::vector<std::vector<float>>& means);
std::string CdcnEnvironmentBytes(const std::vector<float>& noise, const std::vector<float>& tilt);

bool WriteCdcnMeans(const std::string& path, const std::vector<std::vector<float>>& means);
bool WriteCdcnPrecision(const std::string& path, const std::vector<float>& precision);
bool WriteCdcnEnvironment(const std::string& path, const std::vector<float>& noise,
                          const std::vector<float>& tilt);

// The normaliser's internal scale for filters log-spectrum points.
float CdcnScale(int filters);
// The environment a fresh enrollment starts from: the silence centroid as
// the noise (internal units) and no tilt.
void SilenceEnvironment(const CdcnBook& book, int filters, std::vector<float>* noise,
                        std::vector<float>* tilt);

// Writes <dir>/cdcn.mean, <dir>/cdcn.var and <dir>/<enrollment>.nnq from
// the default book for 24 filters.
bool WriteCdcnSet(const std::string& dir, const std::string& enrollment);

// Inputs of the normaliser's fuzz target (fuzz/cdcn_fuzz.cpp): a flags
// byte (1 pitch slot, 2 re-estimation on, 4 output one shorter), the
// dimension D - 2 and the filter count L - 1 (one byte each, taken modulo
// 15 and 32 by the target), the lengths of the means and precision images
// (16 bits each, little-endian), then the means, precision and
// initial-environment images.
std::string CdcnFuzzInput(int flags, int dim, int filters, const std::string& means,
                          const std::string& precision, const std::string& environment);

// Seeds from the generated book: sound sets in every mode and damaged ones.
std::vector<FuzzSeed> CdcnFuzzSeeds();

}  // namespace acoustic_fixture
