// Writes the acoustic fixture model set into a models directory, or the seed
// inputs of the labeler's or the phone labeller's fuzz target into a directory.
// Usage: acoustic_fixture [--id <acoustic id>] [--seed <n>] <models directory>
//        acoustic_fixture --fuzz-seeds <directory>
//        acoustic_fixture --cdcn-fuzz-seeds <directory>
//        acoustic_fixture --phonetics-fuzz-seeds <directory>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "acoustic_fixture/cdcn_files.h"
#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/model_set.h"
#include "acoustic_fixture/phone_network_files.h"
#include "acoustic_fixture/rlabel_fuzz_seeds.h"

int main(int argc, char** argv) {
  const bool phonetics_seeds = argc == 3 && std::strcmp(argv[1], "--phonetics-fuzz-seeds") == 0;
  if (phonetics_seeds || (argc == 3 && std::strcmp(argv[1], "--fuzz-seeds") == 0)) {
    for (const auto& seed : phonetics_seeds ? acoustic_fixture::PhoneticsFuzzSeeds()
                                            : acoustic_fixture::RLabelFuzzSeeds()) {
      const std::string path = std::string(argv[2]) + "/" + seed.name;
      if (!acoustic_fixture::WriteFileAtomic(path, seed.bytes)) {
        std::fprintf(stderr, "acoustic_fixture: cannot write %s\n", path.c_str());
        return 1;
      }
    }
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--cdcn-fuzz-seeds") == 0) {
    for (const auto& seed : acoustic_fixture::CdcnFuzzSeeds()) {
      const std::string path = std::string(argv[2]) + "/" + seed.name;
      if (!acoustic_fixture::WriteFileAtomic(path, seed.bytes)) {
        std::fprintf(stderr, "acoustic_fixture: cannot write %s\n", path.c_str());
        return 1;
      }
    }
    return 0;
  }
  acoustic_fixture::ModelSetOptions options;
  const char* dir = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--id") == 0 && i + 1 < argc) {
      options.id = argv[++i];
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      options.set.seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (dir == nullptr && argv[i][0] != '-') {
      dir = argv[i];
    } else {
      dir = nullptr;
      break;
    }
  }
  if (dir == nullptr || options.id.empty() || options.id.find('/') != std::string::npos) {
    std::fprintf(stderr,
                 "usage: %s [--id <acoustic id>] [--seed <n>] <models directory>\n"
                 "       %s --fuzz-seeds <directory>\n"
                 "       %s --phonetics-fuzz-seeds <directory>\n",
                 argv[0], argv[0], argv[0]);
    return 2;
  }
  if (!acoustic_fixture::WriteModelSet(dir, options)) {
    std::fprintf(stderr, "acoustic_fixture: cannot write the model set in %s\n", dir);
    return 1;
  }
  return 0;
}
