#include <algorithm>

#include "match/fm_item.h"
#include "match/fm_item_layout.h"
#include "match/phone_translator_view.h"

using namespace fm_layout;

namespace {

bool TranslatorHasAcceptors(const PhoneTranslatorView* t) {
  return t != nullptr && t->num_acceptors > 0 && t->acceptor_flags != nullptr;
}

}  // namespace

// Both trees hold their words in tree order (a prefix first, phones as
// unsigned numbers), so merging their leaf sequences, this tree's word
// first on a tie, and laying the result out again stores each common path
// once, puts this tree's leaves before the other's under a node and a
// word ending at a node before the node's phone children.
int FM_Item::Merge_Tree(const FM_Item* other, int vocabulary, const PhoneTranslatorView* translator) {
  if (merge_slots > 0 && parts_merged >= merge_slots) return -1;
  const int32_t raise = merge_slots > 0 ? merge_offsets[parts_merged] : 0;
  first_lexeme_.clear();
  first_lexeme = nullptr;
  lexeme_position_.clear();
  lexeme_position = nullptr;

  std::vector<Word> mine = Words(false);
  std::vector<Word> theirs = other != nullptr ? other->Words(true) : std::vector<Word>();
  int32_t highest = -1;
  for (Word& w : theirs) {
    highest = std::max(highest, w.lexeme);
    w.lexeme += raise;
  }
  // With liaisons each tree is taken in two ranges: up to its acceptor
  // boundary, then the rest.
  const bool two_passes = TranslatorHasAcceptors(translator);
  auto first_range_end = [&](const std::vector<Word>& words, const FM_Item* tree) {
    if (!two_passes || tree == nullptr) return words.size();
    const int32_t boundary = tree->header[kAcceptorBoundary];
    std::size_t i = 0;
    while (i < words.size() && words[i].position <= boundary) ++i;
    return i;
  };
  const std::size_t mine_split = first_range_end(mine, this);
  const std::size_t theirs_split = first_range_end(theirs, other);
  std::vector<Word> merged;
  merged.reserve(mine.size() + theirs.size());
  auto merge_range = [&](std::size_t a, std::size_t a_end, std::size_t b, std::size_t b_end) {
    while (a < a_end || b < b_end) {
      if (b >= b_end || (a < a_end && mine[a].phones <= theirs[b].phones)) {
        merged.push_back(std::move(mine[a++]));
      } else {
        merged.push_back(std::move(theirs[b++]));
      }
    }
  };
  merge_range(0, mine_split, 0, theirs_split);
  const std::size_t split = merged.size();
  merge_range(mine_split, mine.size(), theirs_split, theirs.size());

  const int32_t former_nodes = header[kNodes];
  const int32_t former_lexemes = header[kLexemes];
  const int32_t other_nodes = other != nullptr ? other->header[kNodes] : 0;
  const int32_t boundary = LayOut(merged, true, split);
  if (two_passes) header[kAcceptorBoundary] = boundary;

  if (merge_slots > 0) {
    header[kLexemes] = raise + std::max(highest, 0) + 1;
  } else {
    header[kLexemes] = std::max(former_lexemes, highest + 1);
  }
  nodes_saved = former_nodes + other_nodes - header[kNodes];
  complete = static_cast<int32_t>(merged.size()) == header[kLexemes] - 1 ? 1 : 0;
  if (merge_slots > 0) {
    merged_vocabs[parts_merged] = vocabulary;
    ++parts_merged;
    merge_offsets[parts_merged] = header[kLexemes];
  }
  getSilence(translator);
  return 0;
}
