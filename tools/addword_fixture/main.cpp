// Writes the add-word builder's data for the toy phone model into a
// directory, or the seed inputs of one of the add-word fuzz targets.
// Usage: addword_fixture <dir> [seed]
//        addword_fixture --data-fuzz-seeds <dir>
//        addword_fixture --rules-fuzz-seeds <dir>
//        addword_fixture --help

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "acoustic_fixture/file_write.h"
#include "addword_fixture/addword_fuzz_seeds.h"
#include "addword_fixture/addword_set.h"

namespace {

// Stops at the first seed that can't be written and returns the process exit status; seeds already
// written remain.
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

// Wrong arguments end with 2 and a failed write with 1, so a calling script can tell them apart.
constexpr int kAddwordUsageStatus = 2;
constexpr char kAddwordUsage[] =
    "usage: addword_fixture DIRECTORY [SEED]\n"
    "         the add-word builder's data for the toy phone model, written into DIRECTORY\n"
    "         (made when missing); prints the add-word file's path\n"
    "       addword_fixture --data-fuzz-seeds DIRECTORY\n"
    "       addword_fixture --rules-fuzz-seeds DIRECTORY\n"
    "         an add-word fuzz target's seed inputs\n"
    "       addword_fixture --help\n"
    "         this text\n";

int AddwordUsageError(const std::string& why) {
  std::fprintf(stderr, "addword_fixture: %s\n%s", why.c_str(), kAddwordUsage);
  return kAddwordUsageStatus;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kAddwordUsage, stdout);
    return 0;
  }
  // Pairs each flag with the function that makes its seeds; another seed kind needs a row here and
  // a line in the usage text.
  const struct {
    const char* flag;
    std::vector<acoustic_fixture::FuzzSeed> (*seeds)();
  } kinds[] = {{"--data-fuzz-seeds", addword_fixture::DataFuzzSeeds},
               {"--rules-fuzz-seeds", addword_fixture::RulesFuzzSeeds}};
  // Must come before the option check below, which would reject these flags as unknown for their
  // leading dash.
  for (const auto& kind : kinds) {
    if (argc >= 2 && std::strcmp(argv[1], kind.flag) == 0) {
      if (argc != 3) return AddwordUsageError(std::string(kind.flag) + " needs one DIRECTORY");
      return WriteSeeds(kind.seeds(), argv[2]);
    }
  }
  // Looks at every argument, so a seed such as -5 is refused as an option, and a directory whose
  // name starts with a dash has to be given as ./-name.
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] == '-')
      return AddwordUsageError(std::string("unknown option '") + argv[i] + "'");
  if (argc < 2) return AddwordUsageError("missing the DIRECTORY to write into");
  if (argc > 3)
    return AddwordUsageError(std::string("too many arguments from '") + argv[3] + "' on");
  addword_fixture::AddwordSetOptions options;
  // strtoull reads the leading digits and ignores the rest: "12ab" gives 12, and text without a
  // number gives 0. Without this argument the default seed stays.
  if (argc == 3) options.seed = std::strtoull(argv[2], nullptr, 10);
  addword_fixture::AddwordSetLayout layout;
  if (!addword_fixture::WriteAddwordSet(argv[1], options, &layout)) {
    std::fprintf(stderr, "addword_fixture: cannot write into %s\n", argv[1]);
    return 1;
  }
  // The path is all that a successful run prints to stdout; errors go to stderr.
  std::printf("%s\n", layout.addword.c_str());
  return 0;
}
