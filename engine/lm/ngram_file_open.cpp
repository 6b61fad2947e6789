/*
 * Opens an index and data pair as a handle, and destroys it again. Both forms of lmopng build the
 * handle first, which wraps or maps the data, then obtain the index header and pass it to
 * CheckAndPoint. That step settles the version and proves that the unigram table and every class
 * block lie inside the data, which the lookups rely on. Any failure after construction is reported
 * through Complaints, and the half-built handle is deleted before null is returned.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>

#include "foundation/log_report.h"
#include "foundation/message_ids.h"
#include "foundation/stored_file.h"
#include "lm/ngram_file.h"
#include "lm/ngram_file_layout.h"

namespace {

using namespace ngram_layout;

constexpr const char* kOpenRoutine = "lmopng::lmopng";

// Where the opener's complaints go: the engine log, else a plain stream.
struct Complaints {
  // Either may be null. The log wins when both are given; with neither, a failure shows only as
  // the null handle.
  FILE* errors;
  Logfile* log;

  void MapFailed(const char* path, const char* failure) const {
    if (log)
      LogMessage(KDZAE0408W, kOpenRoutine, "Failed to map file '%s' (%s).", AsFileName(path), failure);
    else if (errors)
      std::fprintf(errors, "ERROR: unable to map file: %s (%s)\n", logreport::Safe(path), failure);
  }
  void SizeMismatch(int32_t have, int32_t wanted) const {
    if (log)
      LogMessage(KDZAE0409W, kOpenRoutine, "LM n-gram file size is %d but the index file expects %d.",
                 have, wanted);
    else if (errors)
      std::fprintf(errors, "ERROR: LM ngram file size is %d but index file expects %d\n", have,
                   wanted);
  }
  void Obsolete() const {
    if (log)
      LogMessage(KDZAE0410W, kOpenRoutine, "Obsolete LM n-gram file.");
    else if (errors)
      std::fprintf(errors, "ERROR: obsolete LM ngram file\n");
  }
  // Only the log message names the file; the plain text leaves the path out.
  void ReadFailed(const char* path) const {
    if (log)
      LogMessage(KDZAE0088W, kOpenRoutine, "Failed to read file '%s'.", AsFileName(path));
    else if (errors)
      std::fprintf(errors, ">> LM control file read error\n");
  }
};

// Sums are made in 64 bits but the messages print 32-bit numbers, so a sum past the range shows as
// the limit instead of wrapping to a negative size.
int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

int32_t VersionOf(const unsigned char* header) {
  const int32_t word = LoadI32(header + kVersionWord);
  // Newer versions are stored negated: -5 means version 5. Negating in 64 bits keeps the lowest
  // 32-bit value from overflowing. A word of 0 or above can only give version 1 or 2.
  if (word < 0) return Clamp32(-int64_t{word});
  if (word == 0)
    return LoadI32(header + kExpectedSizeWord) == LoadI32(header + kUnigramOffsetWord) ? 1 : 2;
  return 2;
}

// Steps shared by both forms once the data image exists and the header is
// read: the size check, the version and the bounds of every table the
// index names. classIndex holds indexRest bytes.
bool CheckAndPoint(LMOPNG* h, const unsigned char* header, const unsigned char* classIndex,
                   int64_t indexRest, const Complaints& say) {
  const int64_t dataLength = h->image->length;
  h->version = VersionOf(header);
  const int32_t expected = LoadI32(header + kExpectedSizeWord);
  // An expected size of 0 turns this check off.
  if (expected != 0 && expected != dataLength) {
    say.SizeMismatch(Clamp32(dataLength), expected);
    return false;
  }
  h->classIndex = classIndex;
  // Only version 1 is refused here. Version 2, or one above 5, still opens and serves unigram
  // scores, while OpenBlock returns empty blocks for it.
  if (h->version == 1) {
    say.Obsolete();
    return false;
  }
  // Index and data may come from users or clients: everything the index
  // points at must lie inside the data before any lookup trusts it.
  const int64_t uniOffset = LoadI32(header + kUnigramOffsetWord);
  const int64_t uniLength = LoadI32(header + kUnigramLengthWord);
  // Both values come from 32-bit words, so their 64-bit sum cannot overflow.
  if (uniOffset < 0 || uniLength < 0 || uniOffset + uniLength > dataLength) {
    say.SizeMismatch(Clamp32(dataLength), Clamp32(uniOffset + uniLength));
    return false;
  }
  // Each unigram score takes 2 bytes, so the table length sets the class count: 10 bytes make 5
  // classes, which need 40 bytes of class index. An odd last byte is ignored.
  const int32_t classes = static_cast<int32_t>(uniLength >> 1);
  if (int64_t{classes} * kIndexEntryBytes > indexRest) {
    say.SizeMismatch(Clamp32(indexRest + kHeaderBytes),
                     Clamp32(kHeaderBytes + int64_t{classes} * kIndexEntryBytes));
    return false;
  }
  // Checking every entry once here lets OpenBlock use offsets and lengths without testing them
  // against the image again. A zero length passes and later opens as an empty block.
  for (int32_t c = 0; c < classes; ++c) {
    const unsigned char* entry = classIndex + int64_t{c} * kIndexEntryBytes;
    const int64_t offset = LoadI32(entry);
    const int64_t length = LoadI32(entry + 4);
    if (offset < 0 || length < 0 || offset + length > dataLength) {
      say.SizeMismatch(Clamp32(dataLength), Clamp32(offset + length));
      return false;
    }
  }
  // These are set only after all checks, so a handle never has a class count above 0 with unproved
  // tables.
  h->unigrams = h->image->address + uniOffset;
  h->classCount = classes;
  return true;
}

// Reads exactly n bytes; false on a short read or an error.
bool ReadFully(int fd, unsigned char* to, int64_t n) {
  while (n > 0) {
    // A single read asks for at most 1 MiB and may return less; the loop carries on from where it
    // stopped.
    const ssize_t got = read(fd, to, static_cast<size_t>(std::min<int64_t>(n, 1 << 20)));
    // A read interrupted by a signal is tried again; it moved no data.
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ended before n bytes arrived, which counts as failure.
    if (got <= 0) return false;
    to += got;
    n -= got;
  }
  return true;
}

}  // namespace

// A failed mapping is left in image->failure, which both forms of lmopng test before using the
// image.
LMOPNG::LMOPNG(const char* dataPath, const void* data, int dataLength)
    : image(dataLength > 0 ? std::make_unique<SharedFileImage>(dataLength, data)
                           : std::make_unique<SharedFileImage>(dataPath, false)) {}

LMOPNG::~LMOPNG() {
  // classIndex points 16 bytes past the start of the allocation, so the delete steps back over the
  // header. Memory from the caller has ownsIndex false and is left alone.
  if (ownsIndex) delete[](classIndex - kHeaderBytes);
}

LMOPNG* lmopng(const char* indexPath, void* index, int indexLength, const char* dataPath,
               void* data, int dataLength, FILE* errors, Logfile* log) {
  const Complaints say{errors, log};
  auto* h = new LMOPNG(dataPath, data, dataLength);
  if (h->image->failure != nullptr) {
    say.MapFailed(dataPath, h->image->failure);
    delete h;
    return nullptr;
  }
  // The header is read from the caller's memory only when it holds one.
  if (index == nullptr || indexLength < kHeaderBytes) {
    say.ReadFailed(indexPath);
    delete h;
    return nullptr;
  }
  const auto* bytes = static_cast<const unsigned char*>(index);
  // An index of exactly 16 bytes leaves 0 for the class index and passes only with an empty
  // unigram table.
  if (!CheckAndPoint(h, bytes, bytes + kHeaderBytes, int64_t{indexLength} - kHeaderBytes, say)) {
    delete h;
    return nullptr;
  }
  return h;
}

LMOPNG* lmopng(const char* indexPath, const char* dataPath, FILE* errors, int, Logfile* log) {
  const Complaints say{errors, log};
  auto* h = new LMOPNG(dataPath, nullptr, 0);
  const int fd =
      indexPath != nullptr ? OpenStoredFile(indexPath, O_RDONLY, StoredLinks::kFollow) : -1;
  bool ok = false;
  // The index is tested first here, so when both files fail only the index is reported; the memory
  // form reports the data first.
  if (fd < 0) {
    say.ReadFailed(indexPath);
  } else if (h->image->failure != nullptr) {
    say.MapFailed(dataPath, h->image->failure);
  } else {
    unsigned char header[kHeaderBytes];
    struct stat st {};
    if (!ReadFully(fd, header, kHeaderBytes) || fstat(fd, &st) != 0 || st.st_size < kHeaderBytes) {
      say.ReadFailed(indexPath);
    } else {
      // The buffer keeps the header in front so that the class index is
      // one allocation the handle frees.
      const int64_t rest = static_cast<int64_t>(st.st_size) - kHeaderBytes;
      // The nothrow form turns a failed allocation into a read failure, so the descriptor is still
      // closed and the handle deleted below.
      auto* buffer = new (std::nothrow) unsigned char[static_cast<size_t>(kHeaderBytes + rest)];
      if (buffer != nullptr) std::copy(header, header + kHeaderBytes, buffer);
      if (buffer == nullptr || !ReadFully(fd, buffer + kHeaderBytes, rest)) {
        delete[] buffer;
        say.ReadFailed(indexPath);
      } else {
        // The handle takes the buffer before the check runs. If CheckAndPoint fails, deleting the
        // handle frees it, which needs both ownsIndex and classIndex set.
        h->ownsIndex = true;
        h->classIndex = buffer + kHeaderBytes;
        ok = CheckAndPoint(h, buffer, h->classIndex, rest, say);
      }
    }
  }
  // The index is fully in memory by now, so the descriptor is closed on success as well as
  // failure.
  if (fd >= 0) close(fd);
  if (!ok) {
    delete h;
    return nullptr;
  }
  return h;
}

void lmclng(LMOPNG* handle) { delete handle; }
