#pragma once

#include <string>
#include <vector>

#include "acoustic_fixture/fuzz_seed.h"

// Inputs of the labeler's fuzz target (fuzz/rlabel_fuzz.cpp): a "PKG1"
// package whose entries are the labeler's items. An entry named as in
// package_entry is an entry the model description names under tag; an
// entry named as in disk_entry is written to disk as the file "f" +
// disk_suffix beside the description (prototype name "f", version "0").
namespace acoustic_fixture {

struct FuzzItem {
  const char* package_entry;  // null: never a package entry
  const char* disk_entry;
  const char* tag;  // null: never named by the description
  const char* disk_suffix;
};

const std::vector<FuzzItem>& RLabelFuzzItems();

// Seeds from generated sets in every form, in the package and on disk.
std::vector<FuzzSeed> RLabelFuzzSeeds();

}  // namespace acoustic_fixture
