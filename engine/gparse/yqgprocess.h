#pragma once

#include <cstdint>

#include "gparse/gp_support.h"
#include "yqgp.h"

// The parse handle. Positions of the parse stack index one token space:
// the rule network's definition words [0, defLen), two zero words, then the
// handle's own words (the root network, then the built-in word rule).

// One rule entered on the current derivation.
struct parsRul {
  int32_t parent;  // entry whose rule referenced this one; -1 for the bottom
  int32_t ret;     // the parent's position (the reference) at the push
  int32_t pos;     // the current token
  int32_t start;   // input position at the push
  int32_t state;   // repetition state
};

struct fsgHandle {
  fsgHandle() : stack(100, 512) {}
  ~fsgHandle();
  fsgHandle(const fsgHandle&) = delete;
  fsgHandle& operator=(const fsgHandle&) = delete;

  int32_t options = 0;
  int32_t nStrings = 0;
  const char** strings = nullptr;
  int32_t more = 0;  // continuation flag of the last parse
  int (*compare)(const char*, const char*) = nullptr;
  int32_t* named = nullptr;  // nStrings slots: first token of the named rule, or 0
  int32_t* anon = nullptr;   // nAnon slots, the same for anonymous rules
  int32_t nAnon = 0;
  uint32_t* own = nullptr;  // the root network (prefix + 4 words), then the word rule
  int32_t prefix = 0;
  const unsigned char* header = nullptr;
  const unsigned char* network = nullptr;
  gparse::GpArray<parsRul> stack;
  const char* const* cursor = nullptr;  // next unread sub-parse text

  int32_t defLen = 0;   // network words that hold rule definitions
  int32_t ownBase = 0;  // token index of own[0]
  int32_t ownLen = 0;
  int32_t format = 0;    // string number of the tag-format text
  int32_t language = 0;  // string number of the language name
  int32_t languageValue = 0;
};

namespace gparse {

// Bounds on one search, so that a hostile image costs bounded time and
// memory: loop steps, parse-stack entries and parse-text bytes. A search
// that reaches one stops as if the words were spent.
inline constexpr int64_t kSearchStepLimit = int64_t{1} << 24;
inline constexpr int kStackLimit = 1 << 20;
inline constexpr std::size_t kParseTextLimit = std::size_t{1} << 26;

}  // namespace gparse
