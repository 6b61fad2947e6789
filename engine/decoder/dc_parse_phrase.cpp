#include <cstring>
#include <vector>

#include "decoder/dc_send.h"
#include "protocol/word_records.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"
#include "yqgp.h"

namespace {

// Sub-parse texts of one level, freed on every way out.
class SubParses {
 public:
  SubParses() = default;
  ~SubParses() {
    for (char* text : texts_) yqgpDelete(text);
  }
  SubParses(const SubParses&) = delete;
  SubParses& operator=(const SubParses&) = delete;

  void Add(char* text) { texts_.push_back(text); }
  // The list ended by null, for yqgpMatchN.
  const char* const* Terminated() {
    list_.assign(texts_.begin(), texts_.end());
    list_.push_back(nullptr);
    return list_.data();
  }

 private:
  std::vector<char*> texts_;
  std::vector<const char*> list_;
};

bool SameVocabulary(const char* a, const char* b) {
  return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

}  // namespace

char* parsePhrase(_TQ_EVENT_WORD* words, int& i, int end, int client, int nested) {
  if (words == nullptr || i < 0 || i >= end) return nullptr;
  const char* name = words[i].vocab;
  const DC_Vocab* v = Vocab_List.Find(name, client, 0);
  auto* image = static_cast<fsgHandle*>(v != nullptr ? v->ParseHandle() : nullptr);
  if (image == nullptr) {
    // The run is consumed all the same, so that the caller goes on after it.
    while (i < end && SameVocabulary(words[i].vocab, name)) ++i;
    return nullptr;
  }

  std::vector<int> numbers;
  SubParses subs;
  bool parsable = true;
  while (i < end) {
    if (SameVocabulary(words[i].vocab, name)) {
      const int number = yqgpFind(image, words[i].spelling != nullptr ? words[i].spelling : "");
      if (number == 0) parsable = false;
      numbers.push_back(number);
      ++i;
    } else if (nested != 0) {
      break;
    } else {
      // A run of an embedded grammar; parsing goes on at the word it
      // stopped at.
      char* sub = parsePhrase(words, i, end, client, 1);
      if (sub == nullptr) parsable = false;
      subs.Add(sub);
    }
  }
  if (!parsable || numbers.empty()) return nullptr;
  numbers.push_back(0);
  int more = 0;
  char* parse = nullptr;
  yqgpMatchN(image, numbers.data(), subs.Terminated(), &more, &parse);
  return parse;
}
