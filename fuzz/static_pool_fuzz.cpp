// A static pool's description and files through Load and Phones. Header:
// five 16-bit little-endian lengths (description, spellings, spelling
// offsets, baseform offsets, baseforms), then a phone count byte, then the
// five parts. Whatever loads must keep every baseform inside its file.
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/morvind.h"
#include "vocab/bsf_pool.h"

#include "fuzz_util.h"

namespace {

Morvind g_log_holder;

using fuzz_util::Check;

const std::string& Dir() {
  static const std::string dir = fuzz_util::ScratchDirectory("/tmp/static_pool_fuzz.XXXXXX");
  return dir;
}

const char* const kNames[] = {"sys.pol", "sys.spl", "sys.plo", "sys.off", "sys.bsf"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 11 || size > (1u << 16)) return 0;
  size_t at = 11;
  for (int part = 0; part < 5; ++part) {
    size_t length = data[2 * part] | size_t{data[2 * part + 1]} << 8;
    if (length > size - at) length = size - at;
    Check(fuzz_util::WriteAll(Dir() + "/" + kNames[part], data + at, length));
    at += length;
  }
  const int phones = data[10] > 1 ? data[10] : 2;
  BsfPool pool(phones, nullptr);
  char lang[kLangAlphaSize] = "";
  const std::string path = Dir() + "/sys.pol";
  if (pool.Load(path.c_str(), lang, nullptr) != 0) return 0;
  const int count = pool.Iterate();
  for (int e = 0; e < count; ++e) {
    const unsigned char* b = pool.Phones(e);
    Check(b != nullptr);
    for (int i = 0; i < b[0]; ++i) Check(b[1 + i] < phones);
    short out[256];
    Check(pool.Copy(e, out) == b[0]);
    const char* spelling = pool.Spelling(e);
    Check(spelling != nullptr);
    Word_ListIterator it;
    const int found = pool.Find(it, spelling, 0);
    Check(found >= -1 && found < count);
    pool.SoundsLike(e);
  }
  Check(pool.Phones(count) == nullptr);
  return 0;
}
