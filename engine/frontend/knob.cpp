/*
 * Maps a knob value to its trace name, range-checked before indexing.
 */
#include "frontend/knob.h"

const char* Knob::Name(int value) {
  static const char* const kNames[] = {"Unset", "Balanced", "Accurate", "Dynamic", "Speed"};
  if (value < 0 || value > 4) return "Variable";
  return kNames[value];
}
