// Word list over a caller's buffer, the way grammar packages hand one in.
// Header bytes: options, map kind, word count, map data length / 4; then the
// map data (int32 offsets for kind 4), then the spellings buffer. The list
// must refuse what indexes nothing and answer every search from inside the
// buffer.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/growable_array.h"
#include "foundation/morvind.h"
#include "vocab/word_list.h"

#include "fuzz_util.h"

namespace {

Morvind g_log_holder;

using fuzz_util::Check;

constexpr int32_t kOptionBits[] = {kWlAppendable, kWlWriteBack, kWlReservedFirst, kWlSorted,
                                   kWlCaseless,   kWlCheckOrder, kWlEmptyFirst,    kWlExtraLast};

enum MapKind { kNoMap, kNarrowMap, kWideMap, kUnalignedWideMap, kOffsets, kOddMap, kKinds };

// Searches for spelling and follows the continuations until they wrap.
void FindAll(Word_List& list, const char* spelling) {
  const int n = list.count();
  const bool exact = !(list.options() & kWlCaseless);
  Word_ListIterator it;
  int w = list.Find(it, spelling);
  Check(w >= -1 && w < n);
  if (w >= 0 && exact) Check(std::strcmp(list.Get(w), spelling) == 0);
  // Unsorted lists are searched in full: a word of the list is always found.
  if (!(list.options() & kWlSorted) && !((list.options() & kWlReservedFirst) && n == 0))
    for (int i = (list.options() & kWlReservedFirst) ? 1 : 0; i < n; ++i)
      if (list.Get(i) == spelling) Check(w >= 0);
  for (int step = 0; step < n + 2; ++step) {
    w = list.Find(it, nullptr);
    Check(w >= -1 && w < n);
    if (w >= 0 && exact) Check(std::strcmp(list.Get(w), spelling) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 16)) return 0;
  int32_t options = 0;
  for (size_t b = 0; b < sizeof kOptionBits / sizeof kOptionBits[0]; ++b)
    if (data[0] & (1u << b)) options |= kOptionBits[b];
  const int kind = data[1] % kKinds;
  const int words = data[2] % 64 - 1;  // -1 and 0: count the NULs
  const size_t map_data = std::min<size_t>(size_t{data[3]} * 4, size - 4);
  std::vector<int32_t> aligned(map_data / 4 + 1 + 2 * 256);
  std::memcpy(aligned.data(), data + 4, map_data);
  std::vector<char> buffer(data + 4 + map_data, data + size);
  // A buffer that gives no words still has one byte to point at.
  if (buffer.empty()) buffer.reserve(1);

  Word_List list("fuzz", nullptr);
  // Without offsets the entries are the NUL-ended spellings, plus the
  // optional empty first and extra last word; the map sizes follow them.
  const size_t nuls = static_cast<size_t>(std::count(buffer.begin(), buffer.end(), '\0') +
                                          (!buffer.empty() && buffer.back() == 1));
  const size_t base = words >= 1 ? static_cast<size_t>(words) : nuls;
  const size_t entries = base + ((options & kWlReservedFirst) && (options & kWlEmptyFirst)) +
                         ((options & kWlExtraLast) != 0);
  const int32_t* offsets = nullptr;
  int offset_count = words;
  int map_bytes = 0;
  const void* map = nullptr;
  std::vector<unsigned char> unaligned;
  switch (kind) {
    case kNarrowMap:
    case kWideMap:
      map_bytes = static_cast<int>((kind == kNarrowMap ? 2 : 4) * entries);
      if (static_cast<size_t>(map_bytes) > 4 * aligned.size()) return 0;
      map = aligned.data();
      break;
    case kUnalignedWideMap:
      map_bytes = static_cast<int>(4 * entries);
      if (static_cast<size_t>(map_bytes) > 4 * aligned.size()) return 0;
      unaligned.assign(1 + map_bytes, 0);
      std::memcpy(unaligned.data() + 1, aligned.data(), map_bytes);
      map = unaligned.data() + 1;
      break;
    case kOffsets:
      offsets = aligned.data();
      offset_count = static_cast<int>(map_data / 4);
      break;
    case kOddMap:
      map_bytes = static_cast<int>(map_data);
      map = aligned.data();
      break;
    default:
      break;
  }
  const int n = list.Initialize(static_cast<int>(buffer.size()), buffer.data(), options,
                                kind == kOffsets ? offset_count : words, offsets, map_bytes, map,
                                (data[0] & 0x80) ? "extra" : nullptr);
  if (options & kWlWriteBack) Check(n < 0);
  if (n < 0) return 0;
  Check(n == list.count());

  // Every entry lies inside the buffer or is one of the list's own words.
  const char* const* all = nullptr;
  Check(list.All(&all) == n);
  for (int i = 0; i < n; ++i) {
    Check(all[i] == list.Get(i) && all[i] != nullptr);
    const bool inside = all[i] >= buffer.data() && all[i] < buffer.data() + buffer.size();
    Check(inside || all[i][0] == '\0' || std::strcmp(all[i], "extra") == 0);
    if (inside)
      Check(std::memchr(all[i], '\0', static_cast<size_t>(buffer.data() + buffer.size() - all[i])));
  }
  Check(list.Get(-1) == nullptr && list.Get(n) == nullptr);

  for (int i = 0; i < n && i < 8; ++i) FindAll(list, list.Get(i));
  if (n > 0) FindAll(list, list.Get(n - 1));
  FindAll(list, "");
  // A spelling from the raw input, not necessarily in the list.
  std::string raw(reinterpret_cast<const char*>(data + 4), std::min<size_t>(size - 4, 12));
  FindAll(list, raw.c_str());

  for (const char* prefix : {list.Get(0), list.Get(n / 2), raw.c_str(), ""}) {
    if (prefix == nullptr) continue;
    growable_array<int> found(0, 16);
    list.FindList(prefix, found);
    Check(found.size() <= n);
    for (int32_t i = 0; i < found.size(); ++i) {
      Check(found[i] >= 0 && found[i] < n);
      Check(std::strncmp(list.Get(found[i]), prefix, std::strlen(prefix)) == 0);
    }
  }

  Check(list.Iterate() == n);
  int visited = 0;
  for (int w = list.Next(); w != -1; w = list.Next()) {
    Check(w >= 0 && w < n);
    Check(++visited <= n);
  }
  Check(visited == n);
  Check(list.Next() == -1);
  return 0;
}
