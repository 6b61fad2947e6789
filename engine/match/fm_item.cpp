/*
 * Manages the storage of a flat, depth-first phone tree and the bits that select its leaves. The
 * public pointers are mostly views into privately owned arrays, so they have to be set and cleared
 * together with their owners. A bit at one leaf answers for the next leaf, and bit -1 for the
 * first; the selection methods and Words rely on this offset. Init_Merge turns an item into an
 * empty merge target, and Convert_StateZero_Lex maps a merged lexeme back to its part.
 */
#include "match/fm_item.h"

#include <algorithm>
#include <cstring>

#include "match/fm_item_layout.h"
#include "match/phone_translator_view.h"

using namespace fm_layout;

FM_Item::FM_Item(int vocabulary, const char* vocab_name) : vocab(vocabulary) {
  // The copy may fill 32 characters without a terminator; the zeroed array's extra last byte
  // supplies it.
  if (vocab_name != nullptr) std::strncpy(name, vocab_name, kNameSize);
}

FM_Item::~FM_Item() { freeTree(); }

void FM_Item::freeTree() {
  node_store_.reset();
  bit_store_.reset();
  nodes = nullptr;
  active = nullptr;
  package_entry = nullptr;
  first_lexeme_.clear();
  first_lexeme = nullptr;
  lexeme_position_.clear();
  lexeme_position = nullptr;
  offsets_.clear();
  merge_offsets = nullptr;
  vocabs_.clear();
  merged_vocabs = nullptr;
  merge_slots = 0;
  parts_merged = 0;
  silence_words = 0;
  // Of the header just the node count is cleared. kind and the other header words keep their old
  // values until a caller sets them.
  header[kNodes] = 0;
}

void FM_Item::Allocate(int32_t n) {
  node_store_ = std::make_unique<int32_t[]>(static_cast<std::size_t>(n) + 2);
  // One spare word at either end lets nodes[-1] and nodes[n] be read. The bit set starts one word
  // in, so that bit -1 has a place. The caller still has to set header[kNodes].
  nodes = node_store_.get() + 1;
  nodes[-1] = 1;
  nodes[n] = 0;
  bit_store_ = std::make_unique<uint32_t[]>(static_cast<std::size_t>(BitWords(n)));
  active = bit_store_.get() + 1;
  package_entry = nullptr;
}

void FM_Item::AllActive() {
  const int32_t n = header[kNodes];
  for (int32_t p = 0; p < n; ++p)
    if (IsLeaf(nodes[p])) SetBit(active, p);
  SetBit(active, -1);
  SetBit(active, n);
}

void FM_Item::getSilence(const PhoneTranslatorView* translator) {
  silence_words = 0;
  if (nodes == nullptr || translator == nullptr) return;
  const int32_t n = header[kNodes];
  // Root to root: a root leaf stands alone, a root phone's offset reaches
  // the last leaf of its subtree.
  for (int32_t p = 0; p < n && silence_words < 2;) {
    // A phone directly followed by a leaf is a one-phone word, and just the first such leaf under
    // a matching root is taken.
    const int32_t w = nodes[p];
    if (IsLeaf(w)) {
      ++p;
      continue;
    }
    const int32_t phone = Phone(w);
    if (p + 1 < n && IsLeaf(nodes[p + 1]) &&
        (phone == translator->silence_phone || phone == translator->ddollar_phone))
      silence_lexemes[silence_words++] = Lexeme(nodes[p + 1]);
    p += Skip(w) + 1;
  }
}

std::vector<FM_Item::Word> FM_Item::Words(bool active_only) const {
  std::vector<Word> words;
  if (nodes == nullptr) return words;
  const int32_t n = header[kNodes];
  std::string path;
  int32_t previous_leaf = -1;
  for (int32_t p = 0; p < n; ++p) {
    const int32_t w = nodes[p];
    if (!IsLeaf(w)) {
      path.push_back(static_cast<char>(Phone(w)));
      continue;
    }
    if (!active_only || TestBit(active, previous_leaf)) words.push_back({path, Lexeme(w), p});
    previous_leaf = p;
    // A return level of 2 after the word ab keeps a, and the next node continues from there. The
    // floor of 1 keeps level - 1 from going below zero.
    const std::size_t level = static_cast<std::size_t>(std::max(ReturnLevel(w), 1));
    if (path.size() >= level) path.resize(level - 1);
  }
  return words;
}

void FM_Item::initActive(const int* wordOfLexeme, int count) {
  if (merge_slots > 0 || lexeme_position != nullptr || nodes == nullptr) return;
  // The header's count comes from a file: only lexemes the caller's table
  // covers can be selected.
  const int32_t lexemes = std::min(header[kLexemes], count);
  const int32_t n = header[kNodes];
  if (lexemes <= 0 || wordOfLexeme == nullptr) return;
  // The table must be in ascending order. The table 0, 0, 1, 3 gives first_lexeme 0, 2, 3, 3, 4:
  // word 2 has an empty range, and the last entry closes word 3.
  const int32_t words = wordOfLexeme[lexemes - 1] + 1;
  first_lexeme_.assign(static_cast<std::size_t>(std::max(words, 0)) + 1, lexemes);
  int32_t lexeme = 0;
  for (int32_t w = 0; w < words; ++w) {
    while (lexeme < lexemes && wordOfLexeme[lexeme] < w) ++lexeme;
    first_lexeme_[w] = lexeme;
  }
  first_lexeme = first_lexeme_.data();
  lexeme_position_.assign(static_cast<std::size_t>(lexemes), complete ? 0 : n);
  int32_t previous_leaf = -1;
  for (int32_t p = 0; p < n; ++p) {
    if (!IsLeaf(nodes[p])) continue;
    const int32_t l = Lexeme(nodes[p]);
    if (l >= 0 && l < lexemes) lexeme_position_[l] = previous_leaf;
    ClearBit(active, p);
    previous_leaf = p;
  }
  ClearBit(active, -1);
  if (n > 0) SetBit(active, n - 1);
  // Bit n lies past the positions the search tests, so selecting lexeme 0 changes nothing.
  lexeme_position_[0] = n;
  lexeme_position = lexeme_position_.data();
}

void FM_Item::setActive(int lexeme) {
  if (lexeme_position == nullptr || lexeme < 0 || lexeme >= static_cast<int>(lexeme_position_.size())) return;
  SetBit(active, lexeme_position[lexeme]);
}

void FM_Item::setInactive(int lexeme) {
  if (lexeme_position == nullptr || lexeme < 0 || lexeme >= static_cast<int>(lexeme_position_.size())) return;
  ClearBit(active, lexeme_position[lexeme]);
}

// Makes room in the numbering for a changed stretch of lexemes and activates the leaves outside
// it. With start 5, removed 1 and inserted 3, leaf 5 is deactivated but stays in place, keeping
// positions and skips valid, while leaf 6 is renumbered 8. Inserted lexemes get no leaf here.
void FM_Item::resetLexemes(int start, int removed, int inserted) {
  if (nodes == nullptr) return;
  const int32_t d = inserted - removed;
  if (d > 0) header[kLexemes] += d;
  const int32_t n = header[kNodes];
  if (package_entry != nullptr && d > 0) {
    // Package bytes are read-only: renumber a copy.
    auto store = std::make_unique<int32_t[]>(static_cast<std::size_t>(n) + 2);
    std::memcpy(store.get(), nodes - 1, (static_cast<std::size_t>(n) + 2) * sizeof(int32_t));
    node_store_ = std::move(store);
    nodes = node_store_.get() + 1;
    package_entry = nullptr;
  }
  int32_t previous_leaf = -1;
  for (int32_t p = 0; p < n; ++p) {
    const int32_t w = nodes[p];
    if (!IsLeaf(w)) continue;
    SetBit(active, previous_leaf);
    const int32_t l = Lexeme(w);
    if (l >= start && l < start + removed) {
      ClearBit(active, previous_leaf);
    } else if (l >= start + removed && d > 0) {
      nodes[p] = LeafWord(l + d) | ReturnLevel(w);
    }
    previous_leaf = p;
  }
}

void FM_Item::Init_Merge(int slots, const PhoneTranslatorView* translator) {
  const int32_t saved_slots = merge_slots;
  // Moved out because freeTree clears both; with an unchanged slot count the arrays are used
  // again.
  std::vector<int32_t> offsets = std::move(offsets_);
  std::vector<int32_t> vocabs = std::move(vocabs_);
  freeTree();
  header[kLexemes] = 0;
  header[kNodes] = 0;
  header[kPhoneCount] = translator != nullptr ? translator->GetPhoneNum() : 0;
  header[kSilencePhone] = translator != nullptr ? translator->silence_phone : -1;
  header[kAcceptorBoundary] = 0;
  header[kUnused] = 0;
  header[kVersion] = 4;
  kind = kBuilt;
  complete = 1;
  nodes_saved = 0;
  silence_words = 0;
  Allocate(0);
  SetBit(active, -1);
  SetBit(active, 0);
  if (saved_slots != slots) {
    offsets.clear();
    vocabs.clear();
  }
  if (slots > 0) {
    offsets.resize(static_cast<std::size_t>(slots) + 1);
    vocabs.resize(static_cast<std::size_t>(slots));
    offsets_ = std::move(offsets);
    vocabs_ = std::move(vocabs);
    merge_offsets = offsets_.data();
    merged_vocabs = vocabs_.data();
    merge_offsets[0] = 0;
  }
  merge_slots = std::max(slots, 0);
  parts_merged = 0;
}

void FM_Item::Convert_StateZero_Lex(int& lexeme, int& vocabulary) const {
  vocabulary = -1;
  if (merge_offsets == nullptr) return;
  // Finds the last part that starts at or below the lexeme. With offsets 0, 100, 250 and two
  // parts, 130 becomes lexeme 30 of part 1. From 250 on the lexeme stays as it is and the
  // vocabulary is -1; the unsigned comparison treats a negative lexeme the same way.
  for (int32_t i = parts_merged; i >= 0; --i) {
    if (static_cast<uint32_t>(merge_offsets[i]) > static_cast<uint32_t>(lexeme)) continue;
    if (i != parts_merged) {
      lexeme -= merge_offsets[i];
      vocabulary = merged_vocabs[i];
    }
    return;
  }
}
