#pragma once

// An identified message: "KDZAE" + four digits + severity letter, and its
// number in the outside library's message catalogue.
struct MessageId {
  const char* id;
  int number;
  constexpr char severity() const { return id[9]; }
};
