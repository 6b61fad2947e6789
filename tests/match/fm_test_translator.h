#pragma once

#include <cstdint>

#include "match/phone_translator_view.h"

// A translator that only knows how many phones it has; enough for the parts
// of the fast match that read no trees.
namespace fmtest {

class FmTestTranslator : public PhoneTranslatorView {
 public:
  explicit FmTestTranslator(int32_t phones) { num_phones_ = phones; }
  int Phones2Alloarcs(int, const int16_t*, int16_t*) const override { return -1; }
  int ContextBounds(int& left, int& right) const override {
    left = 0;
    right = 0;
    return 0;
  }
  const char* PhoneName(int16_t) const override { return nullptr; }
  int PhoneNumber(const char*) override { return -1; }
  bool IsActivePhone(int16_t) const override { return false; }
};

}  // namespace fmtest
