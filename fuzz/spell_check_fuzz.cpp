// Spelling dictionary from arbitrary files. The first two input bytes
// (little-endian) say how many of the rest form the tree file; the remainder
// is the baseform file. Lookups, continuations and completions must stay
// inside what was read and come to an end.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/growable_array.h"
#include "foundation/morvind.h"
#include "foundation/str_list.h"
#include "vocab/spell_check.h"

#include "fuzz_util.h"

namespace {

Morvind g_log_holder;

using fuzz_util::Check;

struct Paths {
  std::string tree;
  std::string baseforms;
};

const Paths& ThePaths() {
  static const Paths* p = [] {
    const std::string dir = fuzz_util::ScratchDirectory("/tmp/spell_check_fuzz.XXXXXX");
    return new Paths{dir + "/tree.bin", dir + "/baseforms.bin"};  // lives for the process
  }();
  return *p;
}

size_t g_touched = 0;

// Reads every byte a caller may read of a baseform and its sounds-like text.
void Touch(const SpellCheck& sc, const unsigned char* baseform) {
  if (baseform == nullptr) return;
  for (int i = 0; i <= baseform[0]; ++i) g_touched += baseform[i];
  if (const char* text = sc.Soundslike()) g_touched += std::strlen(text);
}

// Candidate spellings: runs of bytes above the marker limit in the tree.
std::vector<std::string> Spellings(const uint8_t* tree, size_t size) {
  std::vector<std::string> out;
  const unsigned char limit = size >= 6 ? tree[5] : 31;
  std::string run;
  for (size_t i = 6; i < size && out.size() < 6; ++i) {
    if (tree[i] > limit) {
      run.push_back(static_cast<char>(tree[i]));
    } else if (!run.empty()) {
      out.push_back(run);
      run.clear();
    }
  }
  if (!run.empty()) out.push_back(run);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 16)) return 0;
  const Paths& paths = ThePaths();
  const size_t split = std::min<size_t>(data[0] | size_t{data[1]} << 8, size - 2);
  const uint8_t* tree = data + 2;
  Check(fuzz_util::WriteAll(paths.tree, tree, split));
  Check(fuzz_util::WriteAll(paths.baseforms, tree + split, size - 2 - split));

  SpellCheck sc;
  const int rc = sc.Open(paths.tree.c_str(), paths.baseforms.c_str());
  Check(rc == SpellCheck::kOpened || rc == SpellCheck::kHeaderNotRead ||
        rc == SpellCheck::kTableNotRead || rc == SpellCheck::kBadVersion);
  Check(sc.IsOpen() == (rc == SpellCheck::kOpened));
  if (rc != SpellCheck::kOpened) {
    Check(sc.Match("a") == nullptr && sc.Match() == nullptr);
    return 0;
  }
  Check(sc.Open(paths.tree.c_str(), paths.baseforms.c_str()) == SpellCheck::kAlreadyOpen);

  std::vector<std::string> spellings = Spellings(tree, split);
  // Prefixes of the first one, and a spelling made of the input's last bytes.
  if (!spellings.empty() && spellings[0].size() > 1) spellings.push_back(spellings[0].substr(0, 1));
  spellings.emplace_back(reinterpret_cast<const char*>(tree + split),
                         std::min<size_t>(size - 2 - split, 8));
  spellings.back().erase(std::find(spellings.back().begin(), spellings.back().end(), '\0'),
                         spellings.back().end());

  for (const std::string& s : spellings) {
    Touch(sc, sc.Match(s.c_str()));
    // Every continuation moves through the loaded subtree, so they end.
    size_t steps = 0;
    for (const unsigned char* b = sc.Match(); b != nullptr; b = sc.Match()) {
      Touch(sc, b);
      Check(++steps <= split);
    }
  }

  const int limit = 1 + (size % 4);
  for (const std::string& s : spellings) {
    if (s.empty()) continue;
    growable_array<const char*> known(0, 4);
    if (size & 4) known.append(s.c_str());
    StrLst out;
    Check(out.Initialize(4, 16) == 0);
    const int done = sc.AutoComplete(s.c_str(), limit, known, &out);
    Check(done == 0 || done == 1);
    const int most = std::max(1, limit - static_cast<int>(known.size()));
    Check(out.Size() <= most);
    for (int i = 0; i < out.Size(); ++i) {
      const char* offer = out.Member(i);
      Check(offer != nullptr && std::strncmp(offer, s.c_str(), s.size()) == 0);
      Check(known.size() == 0 || std::strcmp(offer, known[0]) != 0);
      Touch(sc, sc.Match(offer));
    }
  }
  sc.Close();
  Check(!sc.IsOpen());
  return 0;
}
