/*
 * Builds a small deterministic codebook and an environment derived from it, serializes both as
 * counted float records, and writes them as files or packs them into fuzz inputs. The book comes
 * first: its codeword 0 stands for silence, and the environment's noise is that codeword divided
 * by a filter-dependent scale, with zero tilt. File writers and fuzz seeds share the same byte
 * builders, so a layout change reaches both.
 */
#include "acoustic_fixture/cdcn_files.h"

#include <cmath>
#include <cstdint>

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/le_bytes.h"

namespace acoustic_fixture {

CdcnBook DefaultCdcnBook(int codewords, int dim) {
  CdcnBook book;
  // The fixed start value and unsigned wraparound make the sequence repeatable. Codeword 0 draws
  // nothing, so changing codewords only appends, while changing dim shifts the later values.
  uint32_t state = 12345;
  // Small linear congruential steps: the same book on every platform.
  auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    // Takes bits 8 to 23, giving a value in [0, 1); the caller stretches it to [-8, 8).
    return static_cast<float>((state >> 8) & 0xffff) / 65536.0f;
  };
  for (int k = 0; k < codewords; ++k) {
    std::vector<float> x(static_cast<std::size_t>(dim));
    for (int j = 0; j + 1 < dim; ++j)
      x[static_cast<std::size_t>(j)] =
          k == 0 ? 0.5f / static_cast<float>(j + 1) : 16.0f * next() - 8.0f;
    // The last component separates silence from the rest: 10 for codeword 0, then 42, 44 and so
    // on.
    x[static_cast<std::size_t>(dim - 1)] = k == 0 ? 10.0f : 40.0f + 2.0f * static_cast<float>(k);
    book.means.push_back(std::move(x));
  }
  book.precision.assign(static_cast<std::size_t>(dim), 0.25f);
  if (dim > 0) book.precision.back() = 0.04f;
  return book;
}

std::string CdcnRecord(const std::vector<float>& values) {
  std::string bytes;
  AppendI32(&bytes, static_cast<int32_t>(values.size()));
  AppendF32s(&bytes, values);
  return bytes;
}

// Each mean carries its own count after the codeword count, so 2 means of 4 floats take 4 + 2 * (4
// + 16) = 44 bytes.
std::string CdcnMeansBytes(const std::vector<std::vector<float>>& means) {
  std::string bytes;
  AppendI32(&bytes, static_cast<int32_t>(means.size()));
  for (const auto& x : means) bytes += CdcnRecord(x);
  return bytes;
}

std::string CdcnEnvironmentBytes(const std::vector<float>& noise, const std::vector<float>& tilt) {
  return CdcnRecord(noise) + CdcnRecord(tilt);
}

bool WriteCdcnMeans(const std::string& path, const std::vector<std::vector<float>>& means) {
  return WriteFileAtomic(path, CdcnMeansBytes(means));
}

bool WriteCdcnPrecision(const std::string& path, const std::vector<float>& precision) {
  return WriteFileAtomic(path, CdcnRecord(precision));
}

bool WriteCdcnEnvironment(const std::string& path, const std::vector<float>& noise,
                          const std::vector<float>& tilt) {
  return WriteFileAtomic(path, CdcnEnvironmentBytes(noise, tilt));
}

float CdcnScale(int filters) {
  // The divisor equals ln 10, so this is about 4.343 per filter, or 104.2 for 24 filters.
  return static_cast<float>(10.0 / (std::log(2.0) * std::log2(10.0)) * filters);
}

void SilenceEnvironment(const CdcnBook& book, int filters, std::vector<float>* noise,
                        std::vector<float>* tilt) {
  const float scale = CdcnScale(filters);
  noise->clear();
  // An empty book throws here, since at(0) is checked.
  for (float v : book.means.at(0)) noise->push_back(v / scale);
  tilt->assign(noise->size(), 0.0f);
}

bool WriteCdcnSet(const std::string& dir, const std::string& enrollment) {
  const CdcnBook book = DefaultCdcnBook();
  std::vector<float> noise, tilt;
  SilenceEnvironment(book, 24, &noise, &tilt);
  // Writing stops at the first failure; files already written stay.
  return WriteCdcnMeans(dir + "/cdcn.mean", book.means) &&
         WriteCdcnPrecision(dir + "/cdcn.var", book.precision) &&
         WriteCdcnEnvironment(dir + "/" + enrollment + ".nnq", noise, tilt);
}

std::string CdcnFuzzInput(int flags, int dim, int filters, const std::string& means,
                          const std::string& precision, const std::string& environment) {
  std::string bytes;
  bytes.push_back(static_cast<char>(flags));
  bytes.push_back(static_cast<char>(dim - 2));
  bytes.push_back(static_cast<char>(filters - 1));
  // Low byte first, 16 bits each: 452 bytes becomes C4 01. Longer parts would lose their high
  // bits. The environment has no length because it takes the remainder.
  for (std::size_t n : {means.size(), precision.size()}) {
    bytes.push_back(static_cast<char>(n & 0xff));
    bytes.push_back(static_cast<char>((n >> 8) & 0xff));
  }
  return bytes + means + precision + environment;
}

std::vector<FuzzSeed> CdcnFuzzSeeds() {
  std::vector<FuzzSeed> seeds;
  const int filters = 24;
  for (int flags : {0, 1, 2, 3, 4}) {
    const bool pitch = (flags & 1) != 0;
    const int dim = pitch ? 14 : 13;
    const CdcnBook plain = DefaultCdcnBook(8, 13);
    CdcnBook book = plain;
    if (pitch) {
      // Inserting before the end keeps the last component last. The environment is built from the
      // plain book and so stays at 13 values.
      for (auto& x : book.means) x.insert(x.end() - 1, 100.0f);
      book.precision.insert(book.precision.end() - 1, 1.0f);
    }
    std::vector<float> noise, tilt;
    SilenceEnvironment(plain, filters, &noise, &tilt);
    seeds.push_back({"book8_flags" + std::to_string(flags),
                     CdcnFuzzInput(flags, dim, filters, CdcnMeansBytes(book.means),
                                   CdcnRecord(book.precision), CdcnEnvironmentBytes(noise, tilt))});
  }
  const CdcnBook small = DefaultCdcnBook(2, 4);
  std::vector<float> noise, tilt;
  SilenceEnvironment(small, 6, &noise, &tilt);
  const std::string means = CdcnMeansBytes(small.means);
  const std::string precision = CdcnRecord(small.precision);
  seeds.push_back({"small_em", CdcnFuzzInput(2, 4, 6, means, precision,
                                            CdcnEnvironmentBytes(noise, tilt))});
  // The full environment is 40 bytes; 30 leaves the noise record whole and cuts the tilt inside
  // its second float.
  seeds.push_back({"short_tilt", CdcnFuzzInput(0, 4, 6, means, precision,
                                              CdcnEnvironmentBytes(noise, tilt).substr(0, 30))});
  std::vector<float> longNoise = noise;
  longNoise.push_back(1.0f);
  seeds.push_back({"long_noise", CdcnFuzzInput(0, 4, 6, means, precision,
                                              CdcnEnvironmentBytes(longNoise, tilt))});
  std::string overCount = means;
  // Changes only the count's low byte, so the header claims 9 codewords while 2 follow.
  overCount[0] = 9;
  seeds.push_back({"over_count", CdcnFuzzInput(0, 4, 6, overCount, precision,
                                              CdcnEnvironmentBytes(noise, tilt))});
  seeds.push_back({"one_codeword",
                   CdcnFuzzInput(2, 4, 6, CdcnMeansBytes({small.means[0]}), precision,
                                 CdcnEnvironmentBytes(noise, tilt))});
  return seeds;
}

}  // namespace acoustic_fixture
