/*
 * Wraps the C grammar-parse calls so that tests get plain values and need not free anything: Open
 * gives a handle that closes itself, and Match and MatchN pass their raw results through Take.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "yqgp.h"

// Shared by the grammar-parse test files: an owned handle and a parse.
namespace gparse_test_util {

struct HandleCloser {
  void operator()(fsgHandle* h) const { yqgpClose(h); }
};
using Handle = std::unique_ptr<fsgHandle, HandleCloser>;

// Opens image (which must outlive the handle); null on failure.
inline Handle Open(const std::string& image, int options = 0) {
  fsgHandle* h = nullptr;
  if (yqgpOpen(image.data(), static_cast<int>(image.size()), options, &h) != YQGP_OPENED) return nullptr;
  return Handle(h);
}

struct Parsed {
  int rc = -1;
  int more = -1;
  bool has_text = false;
  std::string text;
};

// Takes over text: it is copied and then released, so callers must not use the pointer again.
// has_text keeps a null result apart from an empty string.
inline Parsed Take(int rc, int more, char* text) {
  Parsed p{rc, more, text != nullptr, text != nullptr ? text : ""};
  yqgpDelete(text);
  return p;
}

inline Parsed Match(fsgHandle* h, const std::vector<const char*>& words) {
  int more = -1;
  char* text = nullptr;
  const int rc = yqgpMatch(h, static_cast<int>(words.size()), words.data(), &more, &text);
  return Take(rc, more, text);
}

inline Parsed MatchN(fsgHandle* h, const std::vector<int>& numbers, const std::vector<const char*>& subparses) {
  // Both arrays go in without a length, so copies are ended with 0 and a null pointer; a 0 inside
  // numbers would end the list early.
  std::vector<int> list = numbers;
  list.push_back(0);
  std::vector<const char*> subs = subparses;
  subs.push_back(nullptr);
  int more = -1;
  char* text = nullptr;
  const int rc = yqgpMatchN(h, list.data(), subs.data(), &more, &text);
  return Take(rc, more, text);
}

}  // namespace gparse_test_util
