// N-gram index and data bytes opened in the memory form, then every block
// opened and searched. Input: index length (uint32, little-endian), the
// index bytes, the data bytes. Whatever the index names must be refused or
// read from inside the data.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "foundation/logfile.h"
#include "foundation/morvind.h"
#include "lm/ngram_file.h"
#include "lm/ngram_file_layout.h"

#include "fuzz_util.h"

namespace {

Morvind g_log_holder;

using fuzz_util::Check;

// Blocks whose lists are searched for every class; the rest for a few.
constexpr int32_t kFullBlocks = 16;

struct Bounds {
  const unsigned char* begin;
  const unsigned char* end;
};

void CheckList(const NgramList& list, const Bounds& data, bool packed) {
  Check(list.count >= 0);
  if (list.count == 0) return;
  Check(list.packed == packed);
  Check(list.entries >= data.begin);
  Check(list.entries + int64_t{list.count} * ngram_layout::kListEntryBytes <= data.end);
}

void Lookups(const NgramList& list, int32_t classes, bool every) {
  const int32_t last = every ? classes : std::min<int32_t>(classes, 4);
  for (int32_t c = -1; c <= last; ++c) {
    const int s = LMOPNG::ListScore(list, c);
    Check(s == kNgramAbsent || (s <= 0 && s >= -32768));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 4 || size > (1u << 14)) return 0;
  const size_t indexLength = std::min<size_t>(ngram_layout::LoadLe32(bytes), size - 4);
  // Exact-size copies, so that any read past either one is caught.
  std::vector<unsigned char> index(bytes + 4, bytes + 4 + indexLength);
  std::vector<unsigned char> data(bytes + 4 + indexLength, bytes + size);
  LMOPNG* h = lmopng("fuzz.idx", index.data(), static_cast<int>(index.size()), "/nonexistent/fuzz.dat",
                     data.data(), static_cast<int>(data.size()), nullptr, LoggerP);
  if (h == nullptr) return 0;
  const Bounds inside{data.data(), data.data() + data.size()};
  const bool packed = h->version == ngram_layout::kPackedVersion;
  const int32_t classes = h->classCount;
  Check(classes >= 0 && int64_t{classes} * ngram_layout::kIndexEntryBytes <= int64_t(index.size()));
  for (int32_t c = -1; c <= classes; ++c) {
    const int s = h->UnigramScore(c);
    Check(s >= -32768 && s <= 32767);
  }
  for (int32_t c1 = 0; c1 <= classes; ++c1) {
    const bool every = c1 < kFullBlocks;
    const NgramBlock b = h->OpenBlock(c1);
    CheckList(b.successors, inside, packed);
    if (h->block != nullptr) {
      Check(h->block >= inside.begin && h->block < inside.end);
      Check(int64_t{h->blockEnd} <= int64_t(data.size()));
      Check(b.successors.entries + int64_t{b.successors.count} * ngram_layout::kListEntryBytes <=
            inside.begin + h->blockEnd);
    } else {
      Check(b.successors.count == 0 && h->blockEntries == 0);
    }
    Lookups(b.successors, classes, every);
    const int32_t histories = every ? classes : std::min<int32_t>(classes, 4);
    for (int32_t c2 = -1; c2 <= histories; ++c2) {
      const NgramHistory hist = h->FindHistory(c2);
      CheckList(hist.trigrams, inside, packed);
      Lookups(hist.trigrams, classes, every && c2 < kFullBlocks);
    }
  }
  lmclng(h);
  return 0;
}
