// Expands arbitrary bytes as a plisk stream (must never overrun or crash) and
// checks that compressing the same bytes expands back to them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/plisk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const int n = static_cast<int>(size);

  // Exactly-sized heap buffers so the sanitizer sees any write past capacity.
  {
    const int cap = 4096;
    std::vector<uint8_t> out(cap);
    const int r = plisk(kPliskExpand, n, data, cap, out.data());
    if (r > cap) abort();
  }

  std::vector<uint8_t> z(size * 3 / 2 + 3);
  const int zn = plisk(kPliskCompress, n, data, static_cast<int>(z.size()), z.data());
  if (zn < 0 || zn > static_cast<int>(z.size())) abort();

  std::vector<uint8_t> back(size);
  if (plisk(kPliskExpand, zn, z.data(), n, back.data()) != n) abort();
  if (size > 0 && std::memcmp(back.data(), data, size) != 0) abort();

  // One byte short: the result is -1 and the prefix is intact.
  if (size > 0) {
    std::vector<uint8_t> shorter(size - 1);
    if (plisk(kPliskExpand, zn, z.data(), n - 1, shorter.data()) != -1) abort();
    if (size > 1 && std::memcmp(shorter.data(), data, size - 1) != 0) abort();
  }
  return 0;
}
