/*
 * Checks a package's table once, then answers lookups by position or name straight from the
 * caller's bytes. Open sets the members only after every entry has passed, so a failed Open leaves
 * the reader empty. Entry and Find rely on those checks and don't test offsets again.
 */
#include "foundation/package.h"

#include <cstring>

namespace {

// Built byte by byte, so neither host byte order nor the alignment of p matters.
uint32_t LoadLe32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

int PackageReader::Open(const unsigned char* bytes, std::size_t size) {
  Reset();
  if (bytes == nullptr || size < kPackageHeaderSize) return kPackageTooShort;
  if (std::memcmp(bytes, kPackageMagic, sizeof kPackageMagic) != 0) return kPackageBadMagic;
  uint32_t table = LoadLe32(bytes + 4);
  if (table < kPackageHeaderSize || table % kPackageEntrySize != 0 || table >= kPackageTableLimit ||
      table > size)
    return kPackageBadTable;
  // The header fills the first row: T = 24 gives 24 / 8 - 1 = 2 entries, T = 8 gives none.
  int count = static_cast<int>(table / kPackageEntrySize) - 1;
  uint32_t begin = table;
  for (int k = 1; k <= count; ++k) {
    uint32_t end =
        LoadLe32(bytes + kPackageEntrySize * static_cast<uint32_t>(k) + kPackageNameSize);
    // Ends may not decrease, so end - begin in Entry can't wrap; equal ends mean an empty entry.
    if (end < begin || end > size) return kPackageBadEntry;
    begin = end;
  }
  bytes_ = bytes;
  size_ = size;
  table_ = table;
  entries_ = count;
  return kPackageOk;
}

void PackageReader::Reset() {
  bytes_ = nullptr;
  size_ = 0;
  table_ = 0;
  entries_ = 0;
}

bool PackageReader::Entry(int position, PackageEntry* out) const {
  if (!valid() || position < 1 || position > entries_) return false;
  const unsigned char* row = bytes_ + kPackageEntrySize * static_cast<uint32_t>(position);
  // The row before entry 1 is the header, which holds no end offset, so its data starts at T.
  uint32_t begin = position == 1 ? table_ : LoadLe32(row - kPackageEntrySize + kPackageNameSize);
  uint32_t end = LoadLe32(row + kPackageNameSize);
  std::memcpy(out->name, row, kPackageNameSize);
  out->name[kPackageNameSize] = '\0';
  out->offset = begin;
  out->length = end - begin;
  out->data = bytes_ + begin;
  return true;
}

int PackageReader::Find(const char* name) const {
  if (!valid() || name == nullptr) return 0;
  std::size_t n = std::strlen(name);
  if (n > kPackageNameSize) return 0;
  for (int k = 1; k <= entries_; ++k) {
    const unsigned char* row = bytes_ + kPackageEntrySize * static_cast<uint32_t>(k);
    // The stored name ends at its first NUL or after four bytes.
    if (std::memcmp(row, name, n) == 0 && (n == kPackageNameSize || row[n] == '\0')) return k;
  }
  return 0;
}
