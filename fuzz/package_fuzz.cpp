// Package bytes from the fuzzer, read directly and as the package a
// description came with. Damaged input must be refused, never read beyond.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "foundation/morvind.h"
#include "foundation/package.h"
#include "foundation/resolve.h"
#include "foundation/shared_file_image.h"
#include "foundation/stanza.h"

namespace {

// In `far`, 4294967297 is 2^32 + 1, so an index cut to 32 bits would come out as 1, the same as
// `first`.
const char kDescription[] =
    "Parameters:\n"
    "\tfirst = [1]\n"
    "\tsecond = [2]\n"
    "\tzero = [0]\n"
    "\tnamed = [abc]\n"
    "\tlast = [8191]\n"
    "\tfar = [4294967297]\n";

const char* const kTags[] = {"first", "second", "zero", "named", "last", "far"};

unsigned Touch(const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  unsigned sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += b[i];
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 24)) return 0;
  static Morvind keeps_log_up;  // not torn down after every input
  // The volatile total makes each byte read count as used, so the compiler cannot drop the reads
  // that would expose a bad range.
  volatile unsigned sink = 0;

  PackageReader reader;
  if (reader.Open(data, size) == kPackageOk) {
    // Runs past both ends of the entry range, so Entry is also asked for numbers it may have to
    // refuse.
    for (int k = -1; k <= reader.entries() + 1; ++k) {
      PackageEntry e;
      if (!reader.Entry(k, &e)) continue;
      if (e.offset + std::size_t{e.length} > size) std::abort();
      sink = sink + Touch(e.data, e.length);
      int found = reader.Find(e.name);
      // With duplicate names Find may give an earlier entry but not a later one: if 2 and 5 share
      // a name, 2 passes for k = 5. An Entry that succeeds for k below 1 aborts here as well.
      if (found < 1 || found > k) std::abort();
    }
  }

  Resolve resolve("fuzz", 1, 1);
  // The size limit at the top keeps this cast to int from overflowing.
  auto image = std::make_unique<SharedFileImage>(static_cast<int>(size), data);
  if (resolve.open("/fuzz/desc", std::move(image), static_cast<int>(sizeof kDescription - 1),
                   kDescription) == kStanzaOk) {
    for (const char* tag : kTags) {
      const void* buffer = nullptr;
      int count = 0;
      if (resolve.File(tag, 1, buffer, count) != nullptr)
        sink = sink + Touch(buffer, static_cast<std::size_t>(count));
    }
  }
  return 0;
}
