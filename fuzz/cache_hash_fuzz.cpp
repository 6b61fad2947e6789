// Personal cache file as a user archive may bring it back: any bytes. What
// ReadHash accepts must answer lookups, take new counts and write a file
// that reads back to the same bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "lm/cache_bytes.h"
#include "lm/cache_io.h"

#include "fuzz_util.h"

namespace {

using fuzz_util::Check;

const std::string& Dir() {
  static const std::string dir = fuzz_util::ScratchDirectory("/tmp/cache_hash_fuzz.XXXXXX");
  return dir;
}

std::string Slurp(const std::string& path) {
  std::string bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  Check(f != nullptr);
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
  std::fclose(f);
  return bytes;
}

void CheckSet(const SetI1& set) { Check(set.size() <= set.capacity()); }
void CheckSet(const SetI2& set) { Check(set.size() <= set.capacity()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string in = Dir() + "/in.pc";
  const std::string out = Dir() + "/out.pc";
  Check(fuzz_util::WriteAll(in, data, size));
  Cache_IO cache;
  const int read = cache.ReadHash(in.c_str(), nullptr, nullptr);
  Check(read <= 0 && read >= kCacheBadSignature);
  CheckSet(cache.words());
  CheckSet(cache.pairs());
  CheckSet(cache.triples());

  // Every member is found at its own index.
  for (int m = 0; m < cache.words().size() && m < 64; ++m) {
    int index = -1;
    Check(cache.words().member(cache.words().key(m), &index) == 1 && index == m);
  }
  for (int m = 0; m < cache.triples().size() && m < 64; ++m) {
    int index = -1;
    Check(cache.triples().member(cache.triples().key(m), &index) == 1 && index == m);
    trigcnt t;
    cache.Read(m, t);
  }

  // New counts from the input's own words; each is a member afterwards.
  const std::size_t words = size / 4;
  for (std::size_t i = 0; i + 3 <= words && i < 3 * 32; i += 3) {
    const auto* p = data + 4 * i;
    const trigcnt t{cache_bytes::LoadI32(p), cache_bytes::LoadI32(p + 4), cache_bytes::LoadI32(p + 8),
                    static_cast<int32_t>(i % 7)};
    cache.Write(t);
    int pair = -1;
    Check(cache.words().member(KeyI1{t.w1}) == 1);
    Check(cache.pairs().member(KeyI2{t.w1, t.w2}, &pair) == 1);
    Check(cache.triples().member(KeyI2{pair, t.w3}) == 1);
  }

  // What is written reads back and writes the same bytes again.
  Check(cache.WriteHash(out.c_str(), nullptr) == kCacheOk);
  const std::string first = Slurp(out);
  Cache_IO back;
  Check(back.ReadHash(out.c_str(), nullptr, nullptr) == kCacheOk);
  Check(back.total() == cache.total());
  Check(back.WriteHash(out.c_str(), nullptr) == kCacheOk);
  Check(Slurp(out) == first);
  return 0;
}
