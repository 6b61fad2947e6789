#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// The count-prefixed little-endian records of the noise normaliser's files
// (codebook means, precisions, initial environment). The files come from
// outside the engine, the environment file from the user's directory, so
// every count is checked against the bytes that are really there before
// anything is sized or read by it.
namespace cdcn_records {

// The work arrays of the normaliser hold at most this many coefficients
// and log-spectrum points.
constexpr int kMaxDim = 128;
constexpr int kMaxFilters = 128;
// No normaliser file is anywhere near this; a larger one is refused
// rather than read.
constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;

// Sequential reads over bytes held elsewhere.
class Reader {
 public:
  Reader(const unsigned char* bytes, std::size_t size) : at_(bytes), left_(size) {}

  // false, reading nothing, when fewer than four bytes are left.
  bool ReadInt(int32_t* value);
  // One vector record: the count, then, when the count is expected, that
  // many floats into dst. The count read; -1 when it cannot be read or the
  // floats are short. A count other than expected stores nothing.
  int ReadVector(int expected, float* dst);
  std::size_t left() const { return left_; }

 private:
  const unsigned char* at_;
  std::size_t left_;
};

// The codeword count of a means file whose header n has been read, with
// left bytes after it and records of dim floats: n when the bytes can
// hold n such records, -1 otherwise (and for n below one).
int CheckedBookSize(int32_t n, std::size_t left, int dim);

// A file's bytes.
struct FileBytes {
  std::unique_ptr<unsigned char[]> data;
  std::size_t size = 0;
};

enum LoadResult { kLoaded = 0, kCannotOpen = -1, kCannotRead = -2 };

// Reads the regular file at path whole, without following a symlink in
// its last component and without blocking on a FIFO. kCannotOpen when it
// cannot be opened or is not a regular file; kCannotRead on a read error,
// a file above kMaxFileBytes or no memory.
LoadResult LoadFile(const char* path, FileBytes* out);

// The two vectors of an initial-environment image, dim floats each.
struct Environment {
  int noiseCount = 0;  // count read; -1 for a short record
  int tiltCount = 0;
  bool ok = false;
};
// Reads the noise record into noise and, when it is good, the tilt record
// into tilt; stops at the first record that is short or not of dim.
Environment ParseEnvironment(const unsigned char* bytes, std::size_t size, int dim,
                             float* noise, float* tilt);

}  // namespace cdcn_records
