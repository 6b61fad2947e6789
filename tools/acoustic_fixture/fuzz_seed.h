#pragma once

#include <string>

namespace acoustic_fixture {

// One seed input of a fuzz target: its corpus file name and bytes.
struct FuzzSeed {
  std::string name;
  std::string bytes;
};

}  // namespace acoustic_fixture
