#include "lm/count_keys.h"

#include "foundation/ghash.h"

namespace {

// Hash table rows; part of the cache file layout.
constexpr int kKeyI1Row = 43;
constexpr int kKeyI2Row = 4;

}  // namespace

int KeyI1::Hash() const {
  unsigned char image[kBytes];
  Store(image);
  return ghashr(kBytes, image, kKeyI1Row);
}

int KeyI2::Hash() const {
  unsigned char image[kBytes];
  Store(image);
  return ghashr(kBytes, image, kKeyI2Row);
}
