/*
 * Looks up letter outputs in tables that the caller builds and keeps alive. Initialize sets the
 * lists and the counts, setOutputPhones the phone strings; both are needed before output numbers
 * and phone strings can be matched.
 */
#include "addword/letteroutputs.h"

#include <cstring>

int LOs::Initialize(const int16_t* const* lists, int map_size, int letter_outputs,
                    int acronym_outputs) {
  lists_ = lists;
  map_size_ = map_size;
  letter_outputs_ = letter_outputs;
  acronym_outputs_ = acronym_outputs;
  return 0;
}

int LOs::setOutputPhones(const unsigned char* const* outputs, short null_output) {
  outputs_ = outputs;
  null_output_ = null_output;
  return 0;
}

const int16_t* LOs::getLoList(short letter) const {
  if (lists_ == nullptr || letter < 0 || letter >= map_size_) return nullptr;
  return lists_[letter];
}

const unsigned char* LOs::getLoPhones(int output) const {
  if (outputs_ == nullptr || output < 1 || output > letter_outputs_ + acronym_outputs_)
    return nullptr;
  return outputs_[output - 1];
}

int LOs::getLoNumber(const unsigned char* phones, int n) const {
  if (outputs_ == nullptr) return -1;
  if (n == 0 || phones == nullptr || phones[0] == 0) return null_output_;
  for (int k = 1; k <= letter_outputs_ + acronym_outputs_; ++k) {
    const unsigned char* counted = outputs_[k - 1];
    // Byte 0 holds the length: the entry {2, 7, 9} matches phones 7, 9 with n 2.
    if (counted != nullptr && counted[0] == n &&
        std::memcmp(counted + 1, phones, static_cast<std::size_t>(n)) == 0)
      return k;
  }
  return -1;
}
