#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "addword/phones.h"

// The add-word builder's phone inventory: the phone file's names and numbers
// plus the null phone, and translations between texts of phone names
// (separated by blanks or tabs) and strings of phone numbers.
class adwPhones : public phones {
 public:
  adwPhones() = default;

  // 0, or -1 when the file does not yield at least one phone. The phone of
  // shape Null with the highest number becomes the null phone.
  int Initialize(const char* path);
  // The null phone's name, or null when the inventory has none.
  const char* getNullPhone() const { return null_number_ < 0 ? nullptr : null_name_.c_str(); }
  int getNullNumber() const { return null_number_; }

  // The first n names of text as phone numbers (bytes, then a 0) into out;
  // false when a name is unknown, a number does not fit a byte, or text has
  // fewer than n names.
  bool translate2Internal(const char* text, std::string& out, int n) const;
  // The same with 16-bit numbers, ended by a 0.
  bool translate2Internal(const char* text, std::vector<int16_t>& out, int n) const;
  // Appends the names of n byte phone numbers to out, one blank between
  // them; false (out as far as written) when a number is no phone.
  bool translate2External(const unsigned char* phone_numbers, std::string& out, int n) const;
  // Appends the names of n 16-bit phone numbers, each followed by a blank.
  bool translate2External(const int16_t* phone_numbers, std::string& out, int n) const;
  // Appends the names of a counted phone string (first byte the count),
  // each followed by a blank; nothing for count 0.
  bool translate2External(const unsigned char* counted, std::string& out) const;
  // 1 when some name of text is not a phone name (the first such name into
  // *bad when given), 0 when every name is known.
  int validatePhoneString(const char* text, std::string* bad) const;
  // Number of names in text.
  int phoneStrLen(const char* text) const;

 private:
  // The names of text in order.
  static std::vector<std::string> Names(const char* text);

  std::string null_name_;
  int null_number_ = -1;
};
