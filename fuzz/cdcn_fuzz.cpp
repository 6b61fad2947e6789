// Noise normaliser fuzz target: the codebook means, precision and
// initial-environment files (the last lives in the user's directory) from
// arbitrary bytes, then frames through the loaded normaliser. Input layout:
// tools/acoustic_fixture/cdcn_files.h (CdcnFuzzInput). Whatever the bytes,
// loading either refuses them or gives a normaliser whose every read stays
// in its data; the record readers are run over the raw bytes as well.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/morvind.h"
#include "frontend/cdcn.h"
#include "frontend/cdcn_records.h"

#include "fuzz_util.h"

namespace {

Morvind g_log_holder;

using fuzz_util::Check;
using fuzz_util::WriteAll;

const std::string& Dir() {
  static const std::string dir = fuzz_util::ScratchDirectory("/tmp/cdcn_fuzz.XXXXXX");
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  const int flags = data[0];
  const int dim = 2 + data[1] % 15;
  const int filters = 1 + data[2] % 32;
  size_t meansSize = data[3] | static_cast<size_t>(data[4]) << 8;
  size_t varSize = data[5] | static_cast<size_t>(data[6]) << 8;
  const uint8_t* rest = data + 7;
  size_t left = size - 7;
  if (meansSize > left) meansSize = left;
  const uint8_t* means = rest;
  rest += meansSize;
  left -= meansSize;
  if (varSize > left) varSize = left;
  const uint8_t* var = rest;
  rest += varSize;
  left -= varSize;
  const uint8_t* nnq = rest;
  const size_t nnqSize = left;

  // The readers over the bytes themselves.
  {
    float noise[cdcn_records::kMaxDim], tilt[cdcn_records::kMaxDim];
    const cdcn_records::Environment env =
        cdcn_records::ParseEnvironment(nnq, nnqSize, dim, noise, tilt);
    Check(!env.ok || (env.noiseCount == dim && env.tiltCount == dim));
    cdcn_records::Reader reader(means, meansSize);
    int32_t n = 0;
    if (reader.ReadInt(&n)) {
      const int checked = cdcn_records::CheckedBookSize(n, reader.left(), dim);
      // Records the count allows are all there.
      for (int k = 0; k < checked; ++k) {
        Check(reader.left() >= 4 + 4 * static_cast<size_t>(dim));
        reader.ReadVector(dim, noise);
      }
    }
  }

  const std::string dir = Dir();
  const std::string meansPath = dir + "/m", varPath = dir + "/v", nnqPath = dir + "/e.nnq";
  Check(WriteAll(meansPath, means, meansSize));
  Check(WriteAll(varPath, var, varSize));
  Check(WriteAll(nnqPath, nnq, nnqSize));

  CDCN2 cdcn;
  cdcn.pitchSlot = flags & 1;
  cdcn.freezeEM = (flags & 2) ? 0 : 1;
  cdcn.maxEMIterations = 2;
  cdcn.cepDimension = dim;
  cdcn.outDimension = (flags & 4) ? dim - 1 : dim;
  cdcn.numFilters = filters;
  if (cdcn.init(meansPath.c_str(), varPath.c_str(), nnqPath.c_str()) != 0) return 0;
  Check(cdcn.bookSize >= 1);

  // Frames from the environment bytes (any values, NaN included), then
  // fixed ones.
  constexpr int kFrames = 3;
  std::vector<float> in(static_cast<size_t>(kFrames * dim));
  for (size_t i = 0; i < in.size(); ++i) {
    if (4 * i + 4 <= nnqSize)
      std::memcpy(&in[i], nnq + 4 * i, 4);
    else
      in[i] = static_cast<float>(i % 7) * 3.0f;
  }
  std::vector<float> out(static_cast<size_t>(kFrames * dim));
  cdcn.compute(in.data(), out.data(), kFrames);
  cdcn.compute(in.data(), out.data(), 1);
  return 0;
}
