#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vitdec/array.h"

namespace vitdec {

// Head of a lexeme image: fifteen 32-bit words.
struct _LVHeader {
  int32_t unused0;
  int32_t lexemeOffset;  // image start to the lexeme table
  int32_t totalSize;     // bytes of the whole image
  int32_t nLexemes;
  int32_t nSpellings;
  int32_t spellingBytes;  // length of the spelling text
  int32_t unused24;
  int32_t regionBytes;  // region between the second table and the text
  int32_t nSecond;      // 8-byte entries of the second table
  int32_t nExterns;
  int32_t unused40;
  int32_t range1First;
  int32_t range1Count;
  int32_t range2First;
  int32_t range2Count;
};
static_assert(sizeof(_LVHeader) == 60);

// One pronunciation: bits 0-30 of word give the offset of the word's
// spelling in the spelling text (the word's identity), bit 31 is a flag.
struct LexemeEntry {
  uint32_t word;
  int32_t baseform;
};
static_assert(sizeof(LexemeEntry) == 8);

inline constexpr uint32_t kWordOffsetMask = 0x7FFFFFFFu;

// View over a lexeme image that its owner keeps alive and unchanged. The
// view owns only its word index.
class LexVocabAPI {
 public:
  // Checks image[0, length) (4-byte aligned) and makes a view over it; null
  // when the image is inconsistent: a table or the spelling text outside
  // the image, a total size other than length, an unterminated spelling
  // text, or a word count other than nSpellings + 1 + nExterns.
  static std::unique_ptr<LexVocabAPI> Open(const char* image, uint32_t length);

  LexVocabAPI(const LexVocabAPI&) = delete;
  LexVocabAPI& operator=(const LexVocabAPI&) = delete;

  int32_t lexemes() const { return hdr->nLexemes; }
  uint32_t word_of(int32_t lexeme) const { return lex_table[lexeme].word & kWordOffsetMask; }
  const char* spelling_of_word(uint32_t word_offset) const { return spelling_text + word_offset; }
  const char* spelling(int32_t lexeme) const { return spelling_of_word(word_of(lexeme)); }

  const _LVHeader* hdr = nullptr;
  const LexemeEntry* lex_table = nullptr;
  const char* second_table = nullptr;
  const char* region = nullptr;
  const char* spelling_text = nullptr;
  const char* remainder = nullptr;
  // Entry 0 is -1, entry k the first lexeme of the k-th distinct word.
  Array<int32_t> word_index;
  int32_t range1_begin = 0;
  int32_t range1_end = 0;
  int32_t range2_begin = 0;
  int32_t range2_end = 0;

 private:
  LexVocabAPI() = default;
};

// Writes lexeme images: the 60-byte header, 8-byte entries right after it,
// the spelling text and optional remainder bytes. Each word's lexemes are
// adjacent; nSpellings counts the words, nExterns and the unread fields
// are 0.
class LexImageBuilder {
 public:
  // One lexeme per baseform id; returns the first lexeme's index (the
  // number of lexemes so far when baseforms is empty: nothing is added).
  int32_t AddWord(const std::string& spelling, const std::vector<int32_t>& baseforms);
  void SetRemainder(const std::string& bytes) { remainder_ = bytes; }
  std::string Image() const;
  int32_t lexemes() const { return static_cast<int32_t>(entries_.size()); }

 private:
  std::vector<LexemeEntry> entries_;
  std::string text_;
  std::string remainder_;
  int32_t words_ = 0;
};

}  // namespace vitdec
