// Semantic-tag expansion of arbitrary texts: a script text on success, a
// constant message on failure, nothing read past the terminator.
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
  return 0;
}
