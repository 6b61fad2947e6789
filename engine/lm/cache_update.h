#pragma once

#include <cstdint>

#include "foundation/growable_area.h"
#include "foundation/growable_array.h"

class LmVocabulary;
class TagMap;

// One word gathered from an utterance's tag map for a cache update.
struct updateStruct {
  int32_t word = 0;                      // 0: no "text" vocabulary holds it
  LmVocabulary* vocabulary = nullptr;    // holder, else the first "text" one
  uint8_t corrected = 0;                 // from a tag a correction rewrote
  uint8_t deletion = 0;                  // a taken-back tag followed it
  uint8_t adapted = 0;                   // lies in trigrams already learnt
};

// Learns a correction of tags first..last of map into n new spellings
// (n = 0 takes the words back): earlier learning around the range is taken
// back, the new words are learnt with two words of context on each side,
// and the first tag is rewritten so a later correction can undo this one.
// soundslikes may be null; null or empty entries stand for the spelling.
void Update_Cache(int client, TagMap* map, int n, const char** spellings,
                  const char** soundslikes, int first, int last);

// Appends the records of tag to records (index 0 is a placeholder).
void parseTags(int client, TagMap* map, growable_array<updateStruct>& records,
               growable_area<char>& arena, int tag);

// Marks records from..to adapted, clipped to 1 .. size() - 1.
void markAdapted(growable_array<updateStruct>& records, int from, int to);
