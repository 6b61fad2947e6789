/*
 * Lays a read-only view over a binary lexicon image, and builds such images. Open checks sizes,
 * offsets and the word table and returns null at the first mismatch; the view points into the
 * caller's bytes, which must outlive it. The builder appends words one at a time, and Image packs
 * header, lexeme entries, spelling text and remainder in the order that Open expects.
 */
#include "vitdec/lex_vocab.h"

#include <cstring>

namespace vitdec {

std::unique_ptr<LexVocabAPI> LexVocabAPI::Open(const char* image, uint32_t length) {
  if (image == nullptr || length < sizeof(_LVHeader) || reinterpret_cast<uintptr_t>(image) % 4 != 0)
    return nullptr;
  const auto* h = reinterpret_cast<const _LVHeader*>(image);
  if (h->totalSize < 0 || static_cast<uint32_t>(h->totalSize) != length) return nullptr;
  if (h->lexemeOffset < static_cast<int32_t>(sizeof(_LVHeader)) || h->lexemeOffset % 4 != 0)
    return nullptr;
  if (h->nLexemes < 0 || h->nSecond < 0 || h->regionBytes < 0 || h->spellingBytes < 0)
    return nullptr;
  // The sections follow one another, and 64-bit sums cannot overflow with 32-bit counts.
  const int64_t second = h->lexemeOffset + 8 * static_cast<int64_t>(h->nLexemes);
  const int64_t third = second + 8 * static_cast<int64_t>(h->nSecond);
  const int64_t text = third + h->regionBytes;
  const int64_t rest = text + h->spellingBytes;
  if (rest > length) return nullptr;
  // Every word offset must land on a terminated spelling.
  if (h->nLexemes > 0 && (h->spellingBytes == 0 || image[rest - 1] != '\0')) return nullptr;

  std::unique_ptr<LexVocabAPI> view(new LexVocabAPI());
  view->hdr = h;
  view->lex_table = reinterpret_cast<const LexemeEntry*>(image + h->lexemeOffset);
  view->second_table = image + second;
  view->region = image + third;
  view->spelling_text = image + text;
  view->remainder = image + rest;

  // A word needs at least one lexeme, so the counts may claim no more words than lexemes. The
  // extra one is the leading -1 entry.
  const int64_t words = static_cast<int64_t>(h->nSpellings) + 1 + h->nExterns;
  if (words < 1 || words > static_cast<int64_t>(h->nLexemes) + 1) return nullptr;
  view->word_index.resize(static_cast<int32_t>(words), 0);
  view->word_index.resize(0, 0);
  view->word_index.push_back(-1);
  // Neighbouring lexemes with the same offset form one word, and the index keeps the first of each
  // run: offsets 0, 0, 5 give -1, 0, 2. The start value -1 matches no offset.
  int64_t previous = -1;
  for (int32_t i = 0; i < h->nLexemes; ++i) {
    const uint32_t word = view->lex_table[i].word & kWordOffsetMask;
    if (word >= static_cast<uint32_t>(h->spellingBytes)) return nullptr;
    if (word == previous) continue;
    if (view->word_index.getSize() >= words) return nullptr;
    view->word_index.push_back(i);
    previous = word;
  }
  if (view->word_index.getSize() != words) return nullptr;
  view->range1_begin = h->range1First;
  // Unsigned addition wraps where a signed sum could overflow, which is undefined.
  view->range1_end = static_cast<int32_t>(static_cast<uint32_t>(h->range1First) +
                                          static_cast<uint32_t>(h->range1Count));
  view->range2_begin = h->range2First;
  view->range2_end = static_cast<int32_t>(static_cast<uint32_t>(h->range2First) +
                                          static_cast<uint32_t>(h->range2Count));
  return view;
}

int32_t LexImageBuilder::AddWord(const std::string& spelling,
                                 const std::vector<int32_t>& baseforms) {
  const int32_t first = lexemes();
  // Without baseforms nothing is stored, and the result is the index that the next word will get.
  if (baseforms.empty()) return first;
  // Taken before the text grows: "ab" with two baseforms and then "c" with one give offsets 0, 0,
  // 3.
  const uint32_t offset = static_cast<uint32_t>(text_.size());
  text_ += spelling;
  text_ += '\0';
  for (int32_t id : baseforms) entries_.push_back(LexemeEntry{offset, id});
  ++words_;
  return first;
}

std::string LexImageBuilder::Image() const {
  _LVHeader h{};
  h.lexemeOffset = sizeof(_LVHeader);
  h.nLexemes = lexemes();
  h.nSpellings = words_;
  h.spellingBytes = static_cast<int32_t>(text_.size());
  const size_t table = entries_.size() * sizeof(LexemeEntry);
  h.totalSize = static_cast<int32_t>(sizeof(_LVHeader) + table + text_.size() + remainder_.size());
  std::string image(static_cast<size_t>(h.totalSize), '\0');
  std::memcpy(image.data(), &h, sizeof h);
  // Skipped when there are no entries, as an empty vector's data may be null, which memcpy does
  // not allow.
  if (table != 0) std::memcpy(image.data() + sizeof h, entries_.data(), table);
  std::memcpy(image.data() + sizeof h + table, text_.data(), text_.size());
  std::memcpy(image.data() + sizeof h + table + text_.size(), remainder_.data(), remainder_.size());
  return image;
}

}  // namespace vitdec
