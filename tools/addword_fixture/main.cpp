// Writes the add-word builder's data for the toy phone model into a
// directory. Usage: addword_fixture <dir> [seed]

#include <cstdio>
#include <cstdlib>
#include <string>

#include "addword_fixture/addword_set.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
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
