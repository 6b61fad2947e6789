#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "foundation/shared_file_image.h"

class Logfile;

// The class n-gram statistics: an index file (version, expected data size,
// class unigram table and one (offset, length) entry per class) and a data
// file read in place, never parsed into structures. Layout constants live
// in ngram_file_layout.h.

// A successor or trigram list inside the data image: count 4-byte entries,
// packed (version 5) or 16-bit (versions 3 and 4). Valid while its handle
// lives.
struct NgramList {
  const unsigned char* entries = nullptr;
  int32_t count = 0;
  bool packed = false;
};

// What opening the block of a last class gives: the block's lambda key and
// its successor list (bigrams).
struct NgramBlock {
  uint16_t lambdaKey = 0;
  NgramList successors;
};

// A history (c2, c1) of the open block: its lambda key and trigram list;
// key 0 and an empty list when the block has no such history.
struct NgramHistory {
  uint16_t lambdaKey = 0;
  NgramList trigrams;
};

// Score a list search gives for a class that is absent (also for a found
// score above 0).
inline constexpr int kNgramAbsent = 0x7fff;

// Handle of an opened n-gram file pair. Made by lmopng, destroyed by lmclng.
class LMOPNG {
 public:
  // Wraps data (dataLength > 0; the caller keeps it alive) or maps dataPath.
  LMOPNG(const char* dataPath, const void* data, int dataLength);
  virtual ~LMOPNG();
  LMOPNG(const LMOPNG&) = delete;
  LMOPNG& operator=(const LMOPNG&) = delete;

  // Opens the block of last class c1 and moves the block cursor to it. A
  // class at or above the class count, a version without a known layout, or
  // a block whose header or history entries do not fit it, or whose lists
  // reach past the data, is empty.
  NgramBlock OpenBlock(int32_t c1);
  // Bisects the open block's histories for class c2. An entry whose list
  // lies outside the data or runs backwards counts as not found.
  NgramHistory FindHistory(int32_t c2) const;
  // Bisects list for class c: its score, or kNgramAbsent.
  static int ListScore(const NgramList& list, int32_t c);
  // Class unigram score; 0x8000 for a class outside the table.
  int UnigramScore(int32_t c) const;

  std::unique_ptr<SharedFileImage> image;
  int32_t version = 0;
  const unsigned char* classIndex = nullptr;  // index file bytes from offset 16
  bool ownsIndex = false;
  const unsigned char* unigrams = nullptr;
  int32_t classCount = 0;
  // Cursor of the last block opened.
  int32_t blockEnd = 0;
  const unsigned char* block = nullptr;
  int32_t blockEntries = 0;
};

// Memory form: index (indexLength bytes, the whole index file) is used in
// place and must outlive the handle. The data is the block data when
// dataLength > 0, else the file dataPath mapped whole. Failures go to log
// when given, else as plain text to errors (when given). Null on failure.
LMOPNG* lmopng(const char* indexPath, void* index, int indexLength, const char* dataPath,
               void* data, int dataLength, FILE* errors, Logfile* log);
// File form: reads indexPath into memory the handle owns; maps dataPath.
LMOPNG* lmopng(const char* indexPath, const char* dataPath, FILE* errors, int unused, Logfile* log);
// Destroys the handle (and the index memory it owns). Null is ignored.
void lmclng(LMOPNG* handle);
