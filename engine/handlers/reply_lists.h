#pragma once

#include <cstdint>
#include <initializer_list>

class ShortLst;
class StrLst;

// The result lists of the list handlers, made per request.

// One list to make: room for entries texts of average length bytes; name
// is what an allocation failure reports.
struct TextListSpec {
  StrLst* list;
  int entries;
  int average;
  const char* name;
};
struct ShortListSpec {
  ShortLst* list;
  int entries;
  const char* name;
};

// Makes every list; each that cannot be made is logged (KDZAE0001W, with
// routine). 0, or TQ_RC_SERVER_MALLOC_ERROR (61) when any failed.
int Make_Reply_Lists(const char* routine, std::initializer_list<TextListSpec> texts,
                     std::initializer_list<ShortListSpec> shorts = {});

// A list size as a reply's 16-bit count.
int16_t Reply_Count(int size);

