#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fake_baseforms.h"
#include "fm_test_translator.h"
#include "match/fm_item.h"
#include "match/fm_item_layout.h"

namespace fmtest {

// A word of a test vocabulary: its phones and its lexeme.
struct TestWord {
  std::vector<int16_t> phones;
  int lexeme;
};

// Builds words into tree (lexemes base .. base + count - 1; baseform id of
// lexeme l is l, a missing word's id -1).
inline int BuildWords(FM_Item& tree, const std::vector<TestWord>& words, int count, int base,
                      PhoneTranslatorView& translator, FakeBaseforms& forms) {
  std::vector<int> ids(static_cast<std::size_t>(count), -1);
  for (const TestWord& w : words) {
    forms.Add(w.lexeme, w.phones);
    ids[static_cast<std::size_t>(w.lexeme - base)] = w.lexeme;
  }
  return tree.Define_Vocab(count, ids.data(), base, &forms, &translator);
}

inline std::vector<int32_t> NodeWords(const FM_Item& tree) {
  return std::vector<int32_t>(tree.nodes, tree.nodes + tree.node_count());
}

// Leaves in tree order as (lexeme, phone path).
inline std::vector<std::pair<int, std::string>> Leaves(const FM_Item& tree) {
  std::vector<std::pair<int, std::string>> out;
  std::string path;
  for (int32_t p = 0; p < tree.node_count(); ++p) {
    const int32_t w = tree.nodes[p];
    if (!fm_layout::IsLeaf(w)) {
      path.push_back(static_cast<char>(fm_layout::Phone(w)));
      continue;
    }
    out.emplace_back(fm_layout::Lexeme(w), path);
    path.resize(std::min<std::size_t>(path.size(), static_cast<std::size_t>(fm_layout::ReturnLevel(w) - 1)));
  }
  return out;
}

inline bool Bit(const FM_Item& tree, int32_t p) { return fm_layout::TestBit(tree.active, p); }

}  // namespace fmtest
