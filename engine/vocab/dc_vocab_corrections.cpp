#include "vocab/dc_vocab.h"

int DC_Vocab::Flush() {
  if (!corrections_dirty_) return 0;
  // Written by the corrections set-up's owner.
  return 0;
}
