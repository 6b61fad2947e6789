#pragma once

#include <deque>
#include <vector>

#include "server/search_records.h"
#include "server/session_hooks.h"

namespace lm_fakes {

// A path table over selections the test builds; slots may stay empty.
class FakeSearch {
 public:
  explicit FakeSearch(int count) : slots_(count, nullptr), origin_(count, 0) {
    table_.paths = slots_.data();
    table_.origin = origin_.data();
    table_.count = static_cast<int16_t>(count);
    table_.size = static_cast<int16_t>(count);
    table_.added = -1;
  }
  // A selection of vocabulary voc, put at the end of path slot (when >= 0).
  sel& Add(int slot, int voc, int16_t silflag = 0, int lmst = 0) {
    sel& s = sels_.emplace_back();
    s.voc = static_cast<int16_t>(voc);
    s.silflag = silflag;
    s.lmst = lmst;
    s.bsf = -1;
    if (slot >= 0) slots_[slot] = &s;
    return s;
  }
  pathx* get() { return &table_; }

 private:
  std::deque<sel> sels_;
  std::vector<sel*> slots_;
  std::vector<int16_t> origin_;
  pathx table_{};
};

// Decoder settings with the fields the language models read.
struct FakeLmParms final : SessionRecoParms {
  int RejectionThreshold() const override { return 5; }
  void SetRejectionThreshold(int) override {}
  int SearchEnvelope() const override { return envelope; }
  int LmWeight() const override { return weight; }
  int ContinuousSpeech() const override { return continuous; }
  int envelope = 0;
  int weight = 256;
  int continuous = 1;
};

}  // namespace lm_fakes
