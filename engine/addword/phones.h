#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class Stanza;

// One phone by internal number: texts point into the phone file's storage.
struct intphone {
  const char* name = nullptr;
  const char* description = nullptr;
  int32_t shape = 0;
};

// One phone by external name, for the sorted name table.
struct extphone {
  const char* name = nullptr;
  int32_t number = 0;
};

// The phone inventory of a phone file: stanzas "Phone1" .. "PhoneN", each
// with "Name", "Number" (equal to the stanza's own k), optional
// "Description" and "Shape". The file stays open while the inventory lives:
// every name and description points into it.
class phones {
 public:
  enum Shape : int32_t {
    kNoShape = 0,
    kNull = 1,
    kPhonetic = 2,
    kOnset = 3,
    kTrailer = 4,
    kFenemic = 5,
    kLexemic = 6,
  };
  // initialise results besides the phone count.
  static constexpr int kAlreadyInitialised = -1;
  static constexpr int kCannotOpen = -2;
  static constexpr int kMissingTag = -3;  // also a "Phone%d" stanza missing or misnumbered
  static constexpr int kBadShape = -4;

  phones();
  ~phones();
  phones(const phones&) = delete;
  phones& operator=(const phones&) = delete;

  // N (> 0), or one of the codes above. After a failure past the open the
  // inventory stays initialised (count N) but answers no name lookups.
  int initialise(const char* path);
  int maximum_phone_number() const { return count_; }
  // Phone number of name; 0 when unknown.
  int get_internal_name(const char* name) const;
  // Null outside 1..N.
  const char* get_external_name(int number) const;
  // Null outside 1..N or when the phone has none.
  const char* get_description(int number) const;
  // kNoShape outside 1..N.
  int get_phone_shape(int number) const;

 protected:
  int count_ = -1;
  bool usable_ = false;  // every stanza read
  std::vector<intphone> internal_;
  std::vector<extphone> external_;  // sorted by name, equal names in file order
  std::unique_ptr<Stanza> file_;
};
