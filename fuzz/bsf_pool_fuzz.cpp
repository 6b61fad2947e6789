// A user pool file, as archives restore it, through Load, Find, Phones, Add
// and Flush. Byte 0 is the phone count; the rest is the file. Whatever loads
// must hold only legal phones and must read back the same after a rewrite.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/morvind.h"
#include "vocab/bsf_pool.h"

#include "fuzz_util.h"

namespace {

Morvind g_log_holder;

using fuzz_util::Check;

const std::string& PoolPath() {
  static const std::string path = fuzz_util::ScratchDirectory("/tmp/bsf_pool_fuzz.XXXXXX") + "/user.ppl";
  return path;
}

// Every entry's baseform, in iteration order.
std::vector<std::string> Contents(BsfPool& pool, int phones) {
  std::vector<std::string> out;
  const int count = pool.Iterate();
  for (int e = pool.Next(); e >= 0; e = pool.Next()) {
    const unsigned char* b = pool.Phones(e);
    Check(b != nullptr);
    for (int i = 0; i < b[0]; ++i) Check(b[1 + i] != 0 && b[1 + i] < phones);
    const char* spelling = pool.Spelling(e);
    Check(spelling != nullptr);
    Check(pool.Copy(e, nullptr) == b[0]);
    out.push_back(std::string(spelling) + '\0' + std::string(reinterpret_cast<const char*>(b + 1), b[0]));
  }
  Check(static_cast<int>(out.size()) == count);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  const int phones = data[0] > 1 ? data[0] : 2;
  const std::string& path = PoolPath();
  Check(fuzz_util::WriteAll(path, data + 1, size - 1));
  BsfPool pool(phones, nullptr);
  char lang[kLangAlphaSize] = "";
  if (pool.Load(path.c_str(), 1, lang) != 0) return 0;
  const std::vector<std::string> before = Contents(pool, phones);

  // Every stored spelling is found again, exactly and ignoring case.
  for (const std::string& entry : before) {
    const std::string spelling = entry.substr(0, entry.find('\0'));
    Word_ListIterator it;
    const int e = pool.Find(it, spelling.c_str(), 1);
    Check(e >= 0 && spelling == pool.Spelling(e));
    Check(pool.Find(it, spelling.c_str(), 0) >= 0);
  }

  // A rewrite reads back into the same entries.
  Check(pool.Flush(-1) == 0);
  {
    BsfPool again(phones, nullptr);
    char lang2[kLangAlphaSize] = "";
    Check(again.Load(path.c_str(), 1, lang2) == 0);
    Check(Contents(again, phones) == before);
  }

  // Adds with and without sounds-likes, a replacement and a deletion.
  const unsigned char one[] = {1};
  const unsigned char two[] = {1, 1};
  const std::string first = before.empty() ? std::string("x") : before.front().substr(0, before.front().find('\0'));
  Check(pool.Add(first.c_str(), nullptr, one, 3, 1) >= 0);
  Check(pool.Add("fuzz", "fuzzy", two, 1, 2) >= 1);
  Check(pool.Add(first.c_str(), nullptr, two, 1, 2) >= 1);
  pool.Delete("fuzz", "fuzzy", 1);
  const std::vector<std::string> after = Contents(pool, phones);
  BsfPool last(phones, nullptr);
  char lang3[kLangAlphaSize] = "";
  Check(last.Load(path.c_str(), 1, lang3) == 0);
  std::vector<std::string> reread = Contents(last, phones);
  Check(reread.size() == after.size());
  return 0;
}
