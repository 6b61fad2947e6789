#pragma once

#include <cstddef>
#include <cstdint>

#include "vocab/graph_grammars.h"

// Layout of a compiled grammar file's engine data, and the grammar-image
// services the grammar vocabularies hand images to (graph images:
// vocab/graph_grammars.h).

// The 64-byte header, 32-bit fields in host byte order.
struct FsgHeader {
  int32_t lEngineData;   // header included
  int32_t lPrivateData;  // formats 2 and 3: the byte-order mark
  char version[8];       // "SACZEL00" .. "SACZEL03"
  int32_t lHeader;
  int32_t nSections;
  int32_t lParameters;
  int32_t nParameters;
  int32_t lInterns;
  int32_t nInterns;
  int32_t lExterns;
  int32_t nExterns;
  int32_t lWords;
  int32_t nWords;
  int32_t lPools;
  int32_t nPools;
};
static_assert(sizeof(FsgHeader) == 64);
static_assert(offsetof(FsgHeader, lHeader) == 16 && offsetof(FsgHeader, nPools) == 60);

inline constexpr int32_t kFsgByteOrderMark = static_cast<int32_t>(0xFF0000FFu);
inline constexpr int kFsgHeaderSize = 64;

// Grammar-parse images ("bgf" members), opened by the grammar parse
// library; tests install their own.
class GrammarParseImages {
 public:
  virtual ~GrammarParseImages() = default;
  // 0 with *handle, else non-zero.
  virtual int Open(const void* image, int length, int options, void** handle);
  // The grammar's language; null when unknown.
  virtual const char* Language(void* handle);
  virtual void Close(void* handle);
};
GrammarParseImages* grammar_parse_images();
// Installs images (null: the library's own); returns the previous one.
GrammarParseImages* set_grammar_parse_images(GrammarParseImages* images);

