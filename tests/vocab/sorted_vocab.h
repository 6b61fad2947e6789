#pragma once

#include <string>
#include <vector>

#include "vocab/dc_vocab.h"
#include "vocab/word_list.h"

namespace sorted_vocab {

// A vocabulary over sorted spellings (none: no word list) whose first
// words get their lexemes through the lexeme builder.
class SortedVocab : public DC_Vocab {
 public:
  SortedVocab(const char* name, int type, const std::vector<std::string>& spellings = {}) : DC_Vocab(name, type) {
    if (spellings.empty()) return;
    Spellings()->Initialize(0, 0, kWlAppendable | kWlSorted);
    for (const std::string& s : spellings) Spellings()->AddSorted(s.c_str(), 0, 0);
  }
  // Lexemes for words 1..n.
  int Build(int n) {
    std::vector<int> words;
    for (int w = 1; w <= n; ++w) words.push_back(w);
    int missing = 0;
    return FindBsfs(n, words.data(), 0, nullptr, &missing, nullptr);
  }
};

}  // namespace sorted_vocab
