#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/growable_array.h"

// A compiled finite-state grammar as the grammar models walk it. The
// vocabularies read grammar files and phrase lists into it; the arcs keep
// the file layout so images are used in place.

#pragma pack(push, 1)
// Arc of an FSG image and of a state list. Words from 0x10000 - n up stand
// for external slots 1 .. n (0xFFFF is slot 1); word 0 is a null arc.
struct FSGarc_ {
  uint16_t word;
  uint16_t next;
  int16_t score;  // 256 x log10 of the arc probability
  uint16_t anno;  // mapped through the annotation table when below its count
};
// Extended arc of format "03" images. Words above 0x7FFFFFFF - n stand for
// external slots (slot k is 0x80000000 - word).
struct FSGarcX_ {
  int32_t word;
  int32_t next;
  int32_t anno;  // used directly
  uint16_t unused;
  int16_t score;
};
#pragma pack(pop)

static_assert(sizeof(FSGarc_) == 8);
static_assert(offsetof(FSGarc_, next) == 2 && offsetof(FSGarc_, score) == 4 && offsetof(FSGarc_, anno) == 6);
static_assert(sizeof(FSGarcX_) == 16);
static_assert(offsetof(FSGarcX_, next) == 4 && offsetof(FSGarcX_, anno) == 8 && offsetof(FSGarcX_, score) == 14);

// One state of a state list: its arcs.
using fsgState = growable_array<FSGarc_>;

struct FSGram_ {
  // Flags.
  static constexpr int32_t kNormalize = 0x1;
  static constexpr int32_t kUpdateOnFetch = 0x2;  // rebuild the select grammar when fetched
  static constexpr int32_t kConstant = 0x4;
  static constexpr int32_t kRedefinable = 0x8;
  static constexpr int32_t kOwnsStateList = 0x10;
  static constexpr int32_t kFromImage = 0x20;  // format 2/3 image or a package

  int32_t states = 0;       // the last state is the final state, without arcs
  int32_t arcs = 0;
  int32_t annotations = 0;  // negative: the arcs are FSGarcX_
  const int32_t* firstArc = nullptr;  // states + 1 entries; null for a state list
  const void* arc = nullptr;          // FSGarc_ or FSGarcX_ records, grouped by state
  const int32_t* annotation = nullptr;
  int32_t flags = 0;
  int16_t constScore = 0;
  // Element s is state s's arcs, null once removed; used when firstArc is
  // null. Arcs leading to 0xFFFF reach the final state.
  growable_array<fsgState*>* stateList = nullptr;

  bool Extended() const { return annotations < 0; }
  const FSGarc_* Arcs() const { return static_cast<const FSGarc_*>(arc); }
  const FSGarcX_* ArcsX() const { return static_cast<const FSGarcX_*>(arc); }
};

// Frees a state list with its states.
inline void FreeStateList(growable_array<fsgState*>* states) {
  if (states == nullptr) return;
  for (int32_t s = 0; s < states->size(); ++s) delete (*states)[s];
  delete states;
}
