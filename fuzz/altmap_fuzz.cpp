// Alternates file fuzz target: the first 16 bytes choose the queried range
// (four little-endian 16-bit frames, shifted), the rest is the file that
// AltMap::Get_List reads back, with a small tag map of three words.
#include <cstdint>
#include <cstring>
#include <string>

#include "decoder/altmap.h"
#include "foundation/morvind.h"
#include "fuzz_util.h"
#include "server/tag_map.h"

namespace {

Morvind g_log_holder;

using fuzz_util::Check;

int Frame(const uint8_t* p) { return static_cast<int>(p[0] | (p[1] << 8)) - 100; }

struct Scratch {
  Scratch() : dir(fuzz_util::ScratchDirectory("/tmp/altmap_fuzz.XXXXXX")) {
    Check(tags.Open_For_Update((dir + "/1.tag").c_str()) == 0);
    tags.Define_Tag(1, "hello", "text", 10, 30, 0, 0, 0, 30, 0, 0, 0, 0);
    tags.Define_Tag(2, "'new york'", "text", 30, 50, 0, 0, 0, 50, 0, 0, 0, 0);
    tags.Set_SoundsLike(2, "'nu york'");
    tags.Define_Tag(3, "world", "text", 50, 70, 0, 0, 0, 70, 0, 0, 0, 0);
  }
  std::string dir;
  TagMap tags;
  AltMap map;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch* s = new Scratch();
  if (size < 8) return 0;
  const int from = Frame(data);
  const int fromMax = Frame(data + 2);
  const int toMin = Frame(data + 4);
  const int to = Frame(data + 6);
  const std::string path = s->dir + "/1.alt";
  Check(fuzz_util::WriteAll(path, data + 8, size - 8));
  int tagList[] = {1, 2, 3};
  int nphrases = -1;
  int* indices = nullptr;
  int nwords = -1;
  _TQ_WORD* words = nullptr;
  const int rc =
      s->map.Get_List(path.c_str(), from, fromMax, toMin, to, &s->tags, 3, tagList, &nphrases, &indices, &nwords, &words);
  if (rc != 0) {
    Check(nphrases == 0 && nwords == 0 && words == nullptr);
    return 0;
  }
  Check(nphrases >= 1 && nphrases <= AltMap::kOutPhrases);
  Check(nwords >= 0 && nwords <= AltMap::kOutWords);
  Check(indices[0] == 0 && indices[nphrases] == nwords);
  for (int p = 0; p < nphrases; ++p) Check(indices[p] <= indices[p + 1]);
  for (int k = 0; k < nwords; ++k) {
    Check(words[k].spelling != nullptr);
    Check(std::strlen(words[k].spelling) < size + 64);
  }
  Check(s->map.Retrievals() <= AltMap::kRetrievalCap);
  // Nothing of one file's size outlives its query.
  Check(s->map.NodeBlocksKept() <= 4 && s->map.LineBytesKept() <= (1u << 16));
  return 0;
}
