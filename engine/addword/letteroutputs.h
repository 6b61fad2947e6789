#pragma once

#include <cstdint>
#include <vector>

// The letter-output table: per letter sequence its list of letter outputs
// (a count, then output numbers), and per output number its counted phone
// string. It owns nothing: lists and strings lie in the builder's tables.
class LOs {
 public:
  LOs() = default;

  // lists[s] for each letter sequence s of map_size. Returns 0.
  int Initialize(const int16_t* const* lists, int map_size, int letter_outputs,
                 int acronym_outputs);
  // outputs[k - 1] for output number k. Returns 0.
  int setOutputPhones(const unsigned char* const* outputs, short null_output);

  // The letter sequence's list; null outside 0 .. map size - 1.
  const int16_t* getLoList(short letter) const;
  // The output's counted phone string; null outside 1 .. letter plus
  // acronym outputs or before setOutputPhones.
  const unsigned char* getLoPhones(int output) const;
  // Number of the first output whose phones equal phones[0, n); the null
  // output's number for n 0 or an empty text; -1 when none matches or the
  // outputs are not set.
  int getLoNumber(const unsigned char* phones, int n) const;
  short nullOutput() const { return null_output_; }

 private:
  int map_size_ = 0;
  int letter_outputs_ = 0;
  int acronym_outputs_ = 0;
  short null_output_ = -1;
  const int16_t* const* lists_ = nullptr;
  const unsigned char* const* outputs_ = nullptr;
};
