#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace yqgp_library_test {

// Output of a shell command; empty when it cannot run.
std::string CommandOutput(const std::string& command) {
  std::string out;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(YqgpLibrary, ExportsExactlyTheElevenCalls) {
  const std::string out = CommandOutput(std::string("nm -D --defined-only '") + YQGP_LIBRARY_PATH + "'");
  ASSERT_FALSE(out.empty());
  std::set<std::string> symbols;
  std::istringstream lines(out);
  std::string address, type, name;
  while (lines >> address >> type >> name) symbols.insert(name);
  const std::set<std::string> expected = {
      "yqgpOpen",     "yqgpClose",  "yqgpMatch",  "yqgpMatchN",          "yqgpFind",           "yqgpDelete",
      "yqgpLanguage", "yqgpBgHead", "yqgpExpand", "_Z8expandsiPKcRPc", "_Z8expandatPKcRPc"};
  EXPECT_EQ(symbols, expected);
}

TEST(YqgpLibrary, NeedsStandardLibrariesOnly) {
  const std::string out = CommandOutput(std::string("ldd '") + YQGP_LIBRARY_PATH + "'");
  ASSERT_FALSE(out.empty());
  std::istringstream lines(out);
  std::string line;
  const char* const allowed[] = {"linux-vdso", "libstdc++", "libgcc_s", "libc.so", "libm.so", "ld-linux",
                                 // Sanitizer builds instrument the library too.
                                 "libasan", "libubsan"};
  while (std::getline(lines, line)) {
    bool ok = false;
    for (const char* a : allowed) ok = ok || line.find(a) != std::string::npos;
    EXPECT_TRUE(ok) << line;
  }
}

}  // namespace yqgp_library_test
