#include "acoustic_fixture/cdcn_files.h"

#include <cmath>
#include <cstdint>

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/le_bytes.h"

namespace acoustic_fixture {

CdcnBook DefaultCdcnBook(int codewords, int dim) {
  CdcnBook book;
  uint32_t state = 12345;
  // Small linear congruential steps: the same book on every platform.
  auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    return static_cast<float>((state >> 8) & 0xffff) / 65536.0f;
  };
  for (int k = 0; k < codewords; ++k) {
    std::vector<float> x(static_cast<std::size_t>(dim));
    for (int j = 0; j + 1 < dim; ++j)
      x[static_cast<std::size_t>(j)] =
          k == 0 ? 0.5f / static_cast<float>(j + 1) : 16.0f * next() - 8.0f;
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
  return static_cast<float>(10.0 / (std::log(2.0) * std::log2(10.0)) * filters);
}

void SilenceEnvironment(const CdcnBook& book, int filters, std::vector<float>* noise,
                        std::vector<float>* tilt) {
  const float scale = CdcnScale(filters);
  noise->clear();
  for (float v : book.means.at(0)) noise->push_back(v / scale);
  tilt->assign(noise->size(), 0.0f);
}

bool WriteCdcnSet(const std::string& dir, const std::string& enrollment) {
  const CdcnBook book = DefaultCdcnBook();
  std::vector<float> noise, tilt;
  SilenceEnvironment(book, 24, &noise, &tilt);
  return WriteCdcnMeans(dir + "/cdcn.mean", book.means) &&
         WriteCdcnPrecision(dir + "/cdcn.var", book.precision) &&
         WriteCdcnEnvironment(dir + "/" + enrollment + ".nnq", noise, tilt);
}

}  // namespace acoustic_fixture
