#pragma once

#include <cstdint>

#include "fake_translator.h"

// A translator that only knows how many phones it has; enough for the parts
// of the fast match that read no trees.
namespace fmtest {

class FmTestTranslator : public match_test::FakeTranslator {
 public:
  explicit FmTestTranslator(int32_t phones) : FakeTranslator(phones, 0) {}
};

}  // namespace fmtest
