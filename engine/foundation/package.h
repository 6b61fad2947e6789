#pragma once

#include <cstddef>
#include <cstdint>

// Reader of "PKG1" package files: a table of named entries followed by their
// data. All integers are 32-bit little-endian, offsets from the file start:
//
//   0        magic "PKG1"
//   4        T, the table length: 8 * (entries + 1), below 65536
//   8k       name of entry k (1-based): up to three characters, NUL-padded
//   8k + 4   end offset of entry k's data
//   T        the data, entry after entry; entry k runs from the end of
//            entry k - 1 (T for the first) to its own end
//
// Open validates the whole table against the size of the bytes once, so that
// no later lookup can reach outside them, however the file was damaged.

inline constexpr char kPackageMagic[4] = {'P', 'K', 'G', '1'};
inline constexpr uint32_t kPackageHeaderSize = 8;
inline constexpr uint32_t kPackageEntrySize = 8;
inline constexpr uint32_t kPackageNameSize = 4;
// T must be below this.
inline constexpr uint32_t kPackageTableLimit = 65536;

// Open results.
enum : int {
  kPackageOk = 0,
  // Fewer bytes than the magic and the table length.
  kPackageTooShort = -1,
  kPackageBadMagic = -2,
  // T below 8, not a multiple of 8, 65536 or more, or longer than the bytes.
  kPackageBadTable = -3,
  // An entry that ends before it starts or past the end of the bytes.
  kPackageBadEntry = -4,
};

struct PackageEntry {
  char name[kPackageNameSize + 1];  // NUL-terminated
  uint32_t offset;                  // first byte of the data
  uint32_t length;
  const unsigned char* data;  // into the reader's bytes
};

// A view of package bytes the caller keeps alive and unchanged while the
// reader is used. Copies are views of the same bytes.
class PackageReader {
 public:
  PackageReader() = default;

  // Checks bytes[0, size) as a package; one of the results above. On
  // failure the reader holds no entries.
  int Open(const unsigned char* bytes, std::size_t size);
  // Forgets the bytes.
  void Reset();

  bool valid() const { return bytes_ != nullptr; }
  // Number of entries, 0 when not valid.
  int entries() const { return entries_; }
  // Entry at position 1..entries(); false outside.
  bool Entry(int position, PackageEntry* out) const;
  // Position of the first entry named name, or 0 when none is.
  int Find(const char* name) const;

 private:
  const unsigned char* bytes_ = nullptr;
  std::size_t size_ = 0;
  uint32_t table_ = 0;
  int entries_ = 0;
};
