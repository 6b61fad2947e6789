#pragma once

#include <string>

#include "fixtures/spelling_tree_files.h"
#include "fixtures/temp_dir.h"

// The small dictionary the spelling-tree tests share.
namespace spell_dictionary {

inline fixtures::SpellingTree Small(int version) {
  fixtures::SpellingTree t;
  t.version = version;
  t.spellings = {
      {"ab", {{"\x01\x02", "ay bee"}}},
      {"abc", {{"\x03", "first"}, {"\x04\x05", ""}, {"\x06", "third"}}},
      {"abd", {{"\x07", ""}}},
      {"b", {{"", "", true}}},
      {"xyz", {{"\x08\x09\x0A", ""}}},
  };
  return t;
}

// Marker limit 4: spellings sharing more than three characters repeat them.
inline fixtures::SpellingTree LongSpellings() {
  fixtures::SpellingTree t;
  t.version = -3;
  t.marker_limit = 4;
  t.spellings = {
      {"abcdef", {{"\x11", ""}, {"\x12", ""}}},
      {"abcdxx", {{"\x13", ""}}},
      {"abcdyy", {{"\x14", ""}}},
      {"abc", {{"\x15", ""}, {"\x16", ""}}},
  };
  return t;
}

// Baseform as text: its phone bytes without the length byte.
inline std::string Phones(const unsigned char* bsf) {
  if (bsf == nullptr) return "<null>";
  return std::string(reinterpret_cast<const char*>(bsf + 1), bsf[0]);
}

struct Files {
  fixtures::TempDir dir;
  std::string tree = dir.file("tree.spl");
  std::string bsf = dir.file("tree.bsf");
};

}  // namespace spell_dictionary
