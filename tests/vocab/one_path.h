#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "server/search_records.h"

namespace one_path {

// A path table of one path built word by word, the first the oldest.
class OnePath {
 public:
  OnePath() {
    table_.paths = &slot_;
    table_.origin = &origin_;
    table_.count = 1;
    table_.size = 1;
    table_.added = -1;
  }
  OnePath(int vocabulary, const std::vector<int>& words) : OnePath() {
    for (int w : words) Add(vocabulary, w);
  }
  OnePath(const OnePath&) = delete;
  OnePath& operator=(const OnePath&) = delete;

  // Extends the path by a word of vocabulary.
  sel& Add(int vocabulary, int word) {
    sel& s = sels_.emplace_back();
    s.voc = static_cast<int16_t>(vocabulary);
    s.word = word;
    s.bsf = -1;
    s.from = slot_;
    s.id = static_cast<int32_t>(sels_.size());
    slot_ = &s;
    return s;
  }
  pathx* get() { return &table_; }

 private:
  std::deque<sel> sels_;
  sel* slot_ = nullptr;
  int16_t origin_ = 0;
  pathx table_{};
};

// One path whose last selection is vocabulary's own in grammar state, or,
// with flags kPhraseBoundary, ends a phrase of vocabulary (state 0 next).
class StatePath : public OnePath {
 public:
  StatePath(int vocabulary, int state, int16_t flags = 0) {
    sel& s = Add(vocabulary, 0);
    s.silflag = flags;
    s.lmst = state;
    s.start = -1;
  }
};

}  // namespace one_path
