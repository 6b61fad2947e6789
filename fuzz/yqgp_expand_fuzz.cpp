// Semantic-tag expansion of arbitrary texts: a script text on success, a
// constant message on failure, nothing read past the terminator; without a
// result pointer the same code and no text left behind.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "yqgp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  char* out = nullptr;
  const int rc = yqgpExpand(text.c_str(), &out);
  fuzz_util::Check(out != nullptr && (rc == 0 || rc == 1));
  (void)std::strlen(out);
  if (rc == 1) yqgpDelete(out);
  // Without a place for the text: the same code, and nothing kept.
  fuzz_util::Check(yqgpExpand(text.c_str(), nullptr) == rc);
  return 0;
}
