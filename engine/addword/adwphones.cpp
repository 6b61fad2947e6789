/*
 * Turns texts of phone names into phone numbers and back through the lookups inherited from
 * phones. One splitter, Names, serves the counting, checking and translating of texts, so they
 * agree on what a name is. Initialize loads the inventory and picks the null phone that the
 * getters report.
 */
#include "addword/adwphones.h"

#include <cstring>

std::vector<std::string> adwPhones::Names(const char* text) {
  std::vector<std::string> names;
  if (text == nullptr) return names;
  const char* p = text;
  while (*p != '\0') {
    while (*p == ' ' || *p == '\t') ++p;
    const char* start = p;
    while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
    // For "AA B " the last pass skips the closing blank and stops at the terminator with p equal
    // to start, so no empty name is added.
    if (p > start) names.emplace_back(start, static_cast<std::size_t>(p - start));
  }
  return names;
}

int adwPhones::Initialize(const char* path) {
  if (initialise(path) <= 0) return -1;
  for (int k = 1; k <= count_; ++k) {
    if (get_phone_shape(k) != kNull) continue;
    null_name_ = get_external_name(k);
    null_number_ = k;
  }
  return 0;
}

bool adwPhones::translate2Internal(const char* text, std::string& out, int n) const {
  out.clear();
  const std::vector<std::string> names = Names(text);
  if (n < 0 || static_cast<std::size_t>(n) > names.size()) return false;
  for (int i = 0; i < n; ++i) {
    const int number = get_internal_name(names[static_cast<std::size_t>(i)].c_str());
    // 0 ends a phone string and cannot be a member of it, and 255 is the most a byte holds: 256
    // would be cut to 0.
    if (number < 1 || number > 255) return false;
    out.push_back(static_cast<char>(number));
  }
  return true;
}

bool adwPhones::translate2Internal(const char* text, std::vector<int16_t>& out, int n) const {
  out.clear();
  const std::vector<std::string> names = Names(text);
  if (n < 0 || static_cast<std::size_t>(n) > names.size()) return false;
  for (int i = 0; i < n; ++i) {
    const int number = get_internal_name(names[static_cast<std::size_t>(i)].c_str());
    if (number < 1 || number > INT16_MAX) return false;
    out.push_back(static_cast<int16_t>(number));
  }
  // A vector has no terminator of its own, unlike the string of the byte form, so the 0 is stored
  // as an element and size() is n + 1.
  out.push_back(0);
  return true;
}

bool adwPhones::translate2External(const unsigned char* phone_numbers, std::string& out,
                                   int n) const {
  for (int i = 0; i < n; ++i) {
    const char* name = get_external_name(phone_numbers[i]);
    if (name == nullptr) return false;
    // The blank goes between names of this call; text already in out is joined to the first name
    // without one.
    if (i > 0) out += ' ';
    out += name;
  }
  return true;
}

bool adwPhones::translate2External(const int16_t* phone_numbers, std::string& out, int n) const {
  for (int i = 0; i < n; ++i) {
    const char* name = get_external_name(phone_numbers[i]);
    if (name == nullptr) return false;
    out += name;
    out += ' ';
  }
  return true;
}

bool adwPhones::translate2External(const unsigned char* counted, std::string& out) const {
  if (counted == nullptr) return false;
  // For the bytes 2, 7, 9 the loop reads entries 1 and 2 and so names phones 7 and 9.
  for (int i = 1; i <= counted[0]; ++i) {
    const char* name = get_external_name(counted[i]);
    if (name == nullptr) return false;
    out += name;
    out += ' ';
  }
  return true;
}

int adwPhones::validatePhoneString(const char* text, std::string* bad) const {
  for (const std::string& name : Names(text)) {
    if (get_internal_name(name.c_str()) != 0) continue;
    if (bad != nullptr) *bad = name;
    return 1;
  }
  return 0;
}

int adwPhones::phoneStrLen(const char* text) const { return static_cast<int>(Names(text).size()); }
