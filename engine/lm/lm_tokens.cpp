#include "lm/lm_tokens.h"

#include <cstdlib>
#include <cstring>

std::vector<std::string> SplitTokens(const char* text, const char* separators) {
  std::vector<std::string> out;
  if (text == nullptr) return out;
  const char* p = text;
  while (*p != '\0') {
    p += std::strspn(p, separators);
    const std::size_t n = std::strcspn(p, separators);
    if (n > 0) out.emplace_back(p, n);
    p += n;
  }
  return out;
}

float TokenNumber(const std::string& token) {
  return static_cast<float>(std::strtod(token.c_str(), nullptr));
}
