/*
 * Looks up unigram, bigram and trigram entries directly in the bytes of the data image, copying
 * nothing. OpenBlock positions a cursor on the block of one last class, and FindHistory bisects
 * the histories of that block, so OpenBlock has to come first. The successor and trigram lists
 * they return point into the image and go to ListScore, which needs no cursor. The 16-bit and
 * packed layouts share entry sizes and differ in how the words are decoded.
 */
#include <cstdint>

#include "lm/ngram_file.h"
#include "lm/ngram_file_layout.h"

using namespace ngram_layout;

namespace {

bool KnownLayout(int32_t version) {
  return version >= kFirst16BitVersion && version <= kPackedVersion;
}

// Class of block entry k (1 .. N).
uint32_t EntryClass(const unsigned char* entry, bool packed) {
  // A packed second word shares its bits with the key: 0x12300045 gives class 0x45, and the top
  // 0x123 is left for PackedKey.
  return packed ? LoadLe32(entry + 4) & kClassMask : LoadLe16(entry + 4);
}

// Cumulative end of a history entry, in bytes after the block.
int64_t EntryEnd(const unsigned char* entry, bool packed) {
  // Packed ends count list entries, so an end of 3 is byte 12. The 16-bit layouts store signed
  // bytes, which is why callers also test for negative values.
  return packed ? int64_t{LoadLe32(entry) & kEndMask} * kListEntryBytes : int64_t{LoadI32(entry)};
}

// Where the first history's list starts, in bytes after the block.
int64_t FirstStart(const unsigned char* header, bool packed) {
  // Entry 0 is the block header. Only the packed layout stores a start there.
  return packed ? int64_t{LoadLe32(header) & kEndMask} * kListEntryBytes : 0;
}

}  // namespace

NgramBlock LMOPNG::OpenBlock(int32_t c1) {
  // The cursor is cleared before any early return, so a failed open makes FindHistory find nothing
  // instead of searching the previous block.
  block = nullptr;
  blockEnd = 0;
  blockEntries = 0;
  NgramBlock out;
  const bool packed = version == kPackedVersion;
  out.successors.packed = packed;
  if (c1 < 0 || c1 >= classCount || !KnownLayout(version)) return out;

  // The opener checked that every index entry lies inside the data.
  const unsigned char* entry = classIndex + int64_t{c1} * kIndexEntryBytes;
  const int64_t offset = LoadI32(entry);
  const int64_t length = LoadI32(entry + 4);
  // The header entry alone takes 8 bytes; a shorter block would make the header reads below run
  // past it.
  if (length < kBlockEntryBytes) return out;
  const unsigned char* header = image->address + offset;
  int64_t n;
  uint16_t key;
  if (packed) {
    const uint32_t second = LoadLe32(header + 4);
    n = second & kClassMask;
    key = PackedKey(LoadLe32(header), second);
  } else {
    n = LoadLe16(header + 4);
    key = LoadLe16(header + 6);
  }
  // The extra one is the header entry: n = 3 needs 32 bytes of block.
  if ((n + 1) * kBlockEntryBytes > length) return out;
  // Ends are meant to rise; checking the first start and the last end here
  // keeps the open constant, and FindHistory checks the entry it uses.
  const int64_t after = int64_t{image->length} - (offset + length);
  if (n > 0) {
    const int64_t last = EntryEnd(header + n * kBlockEntryBytes, packed);
    const int64_t first = FirstStart(header, packed);
    if (last < 0 || last > after || first > after) return out;
  }
  block = header;
  blockEnd = static_cast<int32_t>(offset + length);
  blockEntries = static_cast<int32_t>(n);
  out.lambdaKey = key;
  out.successors.entries = header + (n + 1) * kBlockEntryBytes;
  // Each 8-byte entry takes the room of two list entries. With length 64 and n = 3 that is 16 - 6
  // - 2 = 8 successors.
  out.successors.count = static_cast<int32_t>(length / kListEntryBytes - 2 * n - 2);
  return out;
}

NgramHistory LMOPNG::FindHistory(int32_t c2) const {
  NgramHistory out;
  const bool packed = version == kPackedVersion;
  out.trigrams.packed = packed;
  if (block == nullptr || blockEntries <= 0 || c2 < 0) return out;
  // Entry 0 is the header, so histories run from 1 to blockEntries. The bisection relies on their
  // classes ascending.
  int32_t lo = 1;
  int32_t hi = blockEntries;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const unsigned char* entry = block + int64_t{mid} * kBlockEntryBytes;
    const uint32_t cls = EntryClass(entry, packed);
    if (cls == static_cast<uint32_t>(c2)) {
      // A list starts where the previous entry's list ends. With byte ends 12 and 20, entry 2
      // covers bytes 12 to 20, which is two trigrams.
      const int64_t start =
          mid == 1 ? FirstStart(block, packed) : EntryEnd(entry - kBlockEntryBytes, packed);
      const int64_t end = EntryEnd(entry, packed);
      const int64_t after = int64_t{image->length} - blockEnd;
      // Equal start and end pass: the history is found, with its key and an empty list.
      if (start < 0 || end < start || end > after) return out;
      out.lambdaKey =
          packed ? PackedKey(LoadLe32(entry), LoadLe32(entry + 4)) : LoadLe16(entry + 6);
      out.trigrams.entries = image->address + blockEnd + start;
      out.trigrams.count = static_cast<int32_t>((end - start) / kListEntryBytes);
      return out;
    }
    if (cls < static_cast<uint32_t>(c2))
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return out;
}

int LMOPNG::ListScore(const NgramList& list, int32_t c) {
  if (list.entries == nullptr || c < 0) return kNgramAbsent;
  int32_t lo = 0;
  int32_t hi = list.count - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const unsigned char* entry = list.entries + int64_t{mid} * kListEntryBytes;
    uint32_t cls;
    int score;
    if (list.packed) {
      const uint32_t word = LoadLe32(entry);
      cls = word & kClassMask;
      // The code has 12 bits, so packed scores run from -4095 (code 0) to 0 (code 4095). Only
      // 16-bit lists can hold a score above 0.
      score = static_cast<int>(word >> kScoreCodeShift) - kScoreCodeBias;
    } else {
      cls = LoadLe16(entry);
      score = LoadI16(entry + 2);
    }
    if (cls == static_cast<uint32_t>(c)) return score > 0 ? kNgramAbsent : score;
    if (cls < static_cast<uint32_t>(c))
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return kNgramAbsent;
}

int LMOPNG::UnigramScore(int32_t c) const {
  // classCount stays 0 until the opener has set unigrams, so this test also covers a handle
  // without a table.
  if (c < 0 || c >= classCount) return kLogZero;
  return LoadI16(unigrams + int64_t{c} * 2);
}
