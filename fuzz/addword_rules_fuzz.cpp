// Add-word phonological rules fuzz target: compiles arbitrary phone, rules,
// classes and glottals files (ruleSystem::Initialize), then rewrites
// arbitrary phone strings with them (matchPhones, nextGlottals). The input
// is a "PKG1" package (entries: tools/addword_fixture/addword_fuzz_seeds.h);
// each file is written only when present. Whatever the bytes, compiling
// either fails with a code or gives rules whose rewriting stays inside its
// buffer and answers 0, 1 or a full buffer.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "addword/awrules.h"
#include "foundation/morvind.h"
#include "foundation/package.h"
#include "foundation/resolve.h"
#include "fuzz_util.h"

namespace {

Morvind g_log_holder;

using fuzz_util::Check;

// The phones of the model the rules write for.
constexpr int kModelPhones = 40;

const std::string& Scratch() {
  static const std::string dir = fuzz_util::ScratchDirectory("/tmp/addword_rules_fuzz.XXXXXX");
  return dir;
}

void Rewrite(const ruleSystem& rules, const std::vector<uint8_t>& src) {
  const int n = static_cast<int>(src.size()) - 1;
  for (unsigned short options : {0, 1, 2, 3, 7}) {
    for (int start : {0, 2}) {
      uint8_t dst[256];
      std::memset(dst, 0xcc, sizeof dst);
      for (int i = 0; i < start; ++i) dst[i] = static_cast<uint8_t>(1 + i);
      short decided = -1, length = -1;
      const int r = rules.matchPhones(src.data(), dst, sizeof dst, start, decided, length, options);
      Check(r == 0 || r == 1 || r == ruleSystem::kOutputFull);
      if (r < 0) continue;
      const int end = static_cast<int>(strnlen(reinterpret_cast<const char*>(dst), sizeof dst));
      Check(end < static_cast<int>(sizeof dst) && length == end && decided >= 0 &&
            decided <= length);
    }
  }
  for (int start = 0; start <= n; ++start) {
    int position = -1;
    const uint8_t* glottals = nullptr;
    if (rules.nextGlottals(src.data(), start, position, glottals) == 1) {
      Check(position >= start && position < n && glottals != nullptr);
      for (const uint8_t* g = glottals; *g != 0; ++g) Check(*g < kModelPhones);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 18)) return 0;
  PackageReader package;
  if (package.Open(data, size) != kPackageOk) return 0;
  const struct {
    const char* entry;
    const char* tag;
    const char* file;
  } files[] = {{"phn", "Phone File", "phones.phn"},
               {"rul", "Rules File", "rules.rul"},
               {"cls", "Classes File", "classes.cls"},
               {"glt", "Glottals File", "glottals.glt"}};
  std::string text = "Phonetic Baseform Builder:\n";
  PackageEntry entry;
  for (const auto& f : files) {
    const std::string path = Scratch() + "/" + f.file;
    std::remove(path.c_str());
    const int at = package.Find(f.entry);
    if (at <= 0 || !package.Entry(at, &entry)) continue;
    Check(fuzz_util::WriteAll(path, entry.data, entry.length));
    text += std::string("\t") + f.tag + "\t= " + f.file + "\n";
  }
  const std::string description = Scratch() + "/addword.adw";
  Check(fuzz_util::WriteAll(description, text.data(), text.size()));
  Resolve resolver("fuzz", 4, 4);
  if (resolver.open(description.c_str(), kStanzaReadOnly) != 0) return 0;
  ruleSystem rules;
  const int rc = rules.Initialize(&resolver, kModelPhones);
  Check(rc == ruleSystem::kOk || rc == ruleSystem::kFileFailed || rc == ruleSystem::kTableAlloc ||
        rc == ruleSystem::kCompileFailed);
  if (rc != ruleSystem::kOk) return 0;

  const int at = package.Find("str");
  if (at <= 0 || !package.Entry(at, &entry)) return 0;
  std::vector<uint8_t> src;
  int strings = 0;
  for (uint32_t i = 0; i <= entry.length && strings < 32; ++i) {
    const uint8_t c = i < entry.length ? entry.data[i] : 0;
    if (c != 0 && src.size() < 120) {
      src.push_back(c);
      continue;
    }
    if (c != 0) continue;  // the rest of an overlong string
    src.push_back(0);
    Rewrite(rules, src);
    src.clear();
    ++strings;
  }
  return 0;
}
