#pragma once

#include <cstdint>
#include <vector>

#include "match/phone_translator_view.h"

namespace match_test {

// A translator with only counts and the alloarc -> arc table: what the rank
// tables read. Alloarc l belongs to arc arcs[l].
class FakeTranslator : public PhoneTranslatorView {
 public:
  FakeTranslator(int phones, int arcs, std::vector<int16_t> alloarc_arcs)
      : alloarcs_(std::move(alloarc_arcs)) {
    num_phones_ = phones;
    num_arcs_ = arcs;
    num_alloarcs_ = static_cast<int32_t>(alloarcs_.size());
    alloarc_arc_ = alloarcs_.data();
  }
  // One alloarc per arc.
  FakeTranslator(int phones, int arcs) : FakeTranslator(phones, arcs, Identity(arcs)) {}

  int Phones2Alloarcs(int, const int16_t*, int16_t*) const override { return -1; }
  int ContextBounds(int& left, int& right) const override {
    left = right = 0;
    return 0;
  }
  const char* PhoneName(int16_t) const override { return nullptr; }
  int PhoneNumber(const char*) override { return -1; }
  bool IsActivePhone(int16_t) const override { return false; }

 private:
  static std::vector<int16_t> Identity(int n) {
    std::vector<int16_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<int16_t>(i);
    return v;
  }
  std::vector<int16_t> alloarcs_;
};

}  // namespace match_test
