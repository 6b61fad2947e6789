// Writes the add-word builder's data for the toy phone model into a
// directory, or the seed inputs of one of the add-word fuzz targets.
// Usage: addword_fixture <dir> [seed]
//        addword_fixture --data-fuzz-seeds <dir>
//        addword_fixture --rules-fuzz-seeds <dir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "acoustic_fixture/file_write.h"
#include "addword_fixture/addword_fuzz_seeds.h"
#include "addword_fixture/addword_set.h"

namespace {

int WriteSeeds(const std::vector<acoustic_fixture::FuzzSeed>& seeds, const char* dir) {
  for (const auto& seed : seeds) {
    const std::string path = std::string(dir) + "/" + seed.name;
    if (!acoustic_fixture::WriteFileAtomic(path, seed.bytes)) {
      std::fprintf(stderr, "addword_fixture: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--data-fuzz-seeds") == 0)
    return WriteSeeds(addword_fixture::DataFuzzSeeds(), argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--rules-fuzz-seeds") == 0)
    return WriteSeeds(addword_fixture::RulesFuzzSeeds(), argv[2]);
  if (argc < 2 || argc > 3 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: %s <directory> [seed]\n", argv[0]);
    return 2;
  }
  addword_fixture::AddwordSetOptions options;
  if (argc == 3) options.seed = std::strtoull(argv[2], nullptr, 10);
  addword_fixture::AddwordSetLayout layout;
  if (!addword_fixture::WriteAddwordSet(argv[1], options, &layout)) {
    std::fprintf(stderr, "addword_fixture: cannot write into %s\n", argv[1]);
    return 1;
  }
  std::printf("%s\n", layout.addword.c_str());
  return 0;
}
