#include "vocab/dc_vocab.h"

int DC_Vocab::First_Lexeme(int word) const {
  int lo = 1;
  int hi = lexeme_count_ - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    if (words_[mid] < word)
      lo = mid + 1;
    else if (words_[mid] > word)
      hi = mid - 1;
    else {
      int first = mid;
      while (first > 1 && words_[first - 1] == word) --first;
      return first;
    }
  }
  return -lo;
}

int DC_Vocab::In_Vocab(int word) const {
  if (word <= 0) return 0;
  const int first = First_Lexeme(word);
  return first > 0 && baseforms_[first] >= 0;
}
