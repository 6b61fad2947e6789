#pragma once

// Helpers of the FSG file reader and writer: code-page tables, whole-or-fail
// transfers, the annotation offset table and the registry of extern grammars.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace grammar {

class TFSG;

inline constexpr int kFsgHeaderLength = 64;
inline constexpr int kPrivateHeaderLength = 24;
inline constexpr int32_t kByteOrderMark = static_cast<int32_t>(0xFF0000FFu);
inline constexpr int kMaxStoredText = 1023;
inline constexpr int kMaxExternName = 111;
inline constexpr int kMaxGrammarPath = 1023;

extern const char* const VERSION_NAMES[4];
extern const char* const PRIVATE_DATA_VERSION[6];

// Words and externs go through the 1252 -> 850 table when written and
// come back through its inverse (process-wide, set by the interface).
extern int zvTranslate;
extern unsigned char c1252to850[256];
extern unsigned char c850to1252[256];
// Maps text in place through table up to the terminator.
void Convert(char* text, const unsigned char* table);

// Whole-or-fail transfers: fewer bytes raise the system's error text.
void Write(FILE* file, const void* data, unsigned n);
unsigned Read(FILE* file, void* data, unsigned n);
void Seek(FILE* file, long offset);

// Appends "  name\n" to buffer when flags has bit.
void Flag(char* buffer, int flags, int bit, const char* name);

// Annotation offsets in ascending order; a position is an annotation index.
class OffsetTable {
 public:
  explicit OffsetTable(int maxsize);
  ~OffsetTable();
  OffsetTable(const OffsetTable&) = delete;
  OffsetTable& operator=(const OffsetTable&) = delete;

  void add(int offset);
  int findPosition(int offset) const;
  int getIndex(int offset) const;
  int count() const { return count_; }
  int entry(int i) const { return entries_[static_cast<std::size_t>(i)]; }

 private:
  std::vector<int32_t> entries_;
  int count_ = 0;
  int maxsize_;
  int largest_ = -1;
};

// What one file read shares with its grammar records.
// Offsets are relative to the start of the file or package entry.
struct FsgReadContext {
  FILE* file = nullptr;
  const char* path = "";
  long start = 0;
  long length = 0;
  long position = 0;    // next grammar record
  long internsEnd = 0;  // end of the grammar section
  int nWords = 0;
  int nExterns = 0;
  bool hasAnnotations = false;
  OffsetTable* offsets = nullptr;
  // The word and extern sections, read before the records so that entries
  // made by arcs get their texts (and index) at once.
  std::vector<std::string> words;
  std::vector<std::string> externs;
};

// States of every registered extern grammar and its sub-grammars.
int ExternStateTotal();
// Drops every registered extern grammar (tests).
void ClearExternRegistry();

}  // namespace grammar
