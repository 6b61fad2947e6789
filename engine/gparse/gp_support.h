#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// What the parse and the generators share. Only the C and C++ standard
// libraries are used: libyqgp.so is built from these sources alone.
namespace gparse {

// A growable array of trivially copyable T: an append past the capacity
// grows it to count + count / 8 + step. Appends report allocation failure.
template <class T>
class GpArray {
 public:
  GpArray(int capacity, int step) : capacity_(capacity), step_(step) {}
  ~GpArray() { std::free(items_); }
  GpArray(const GpArray&) = delete;
  GpArray& operator=(const GpArray&) = delete;

  bool Push(const T& item) {
    if (count_ >= capacity_ || items_ == nullptr) {
      const int want = items_ == nullptr && capacity_ > count_ ? capacity_ : count_ + 1 + (count_ + 1) / 8 + step_;
      void* grown = std::realloc(items_, static_cast<std::size_t>(want) * sizeof(T));
      if (grown == nullptr) return false;
      items_ = static_cast<T*>(grown);
      capacity_ = want;
    }
    items_[count_++] = item;
    return true;
  }
  void Resize(int count) { count_ = count; }  // shrinks only
  int Count() const { return count_; }
  T& operator[](int i) { return items_[i]; }
  const T& operator[](int i) const { return items_[i]; }

 private:
  T* items_ = nullptr;
  int count_ = 0;
  int capacity_;
  int step_;
};

// The generators' output text: grows to (needed end - start) + step, or to
// twice that with a step below 1. Keeps one byte for the terminator.
class GrowStr {
 public:
  GrowStr(int capacity, int step) : step_(step) {
    start_ = static_cast<char*>(std::malloc(static_cast<std::size_t>(capacity)));
    if (start_ == nullptr) {
      failed_ = true;
      return;
    }
    end_ = start_;
    limit_ = start_ + capacity - 1;
  }
  ~GrowStr() { std::free(start_); }
  GrowStr(const GrowStr&) = delete;
  GrowStr& operator=(const GrowStr&) = delete;

  void Append(const char* text, std::size_t length) {
    if (!Room(length)) return;
    std::memcpy(end_, text, length);
    end_ += length;
  }
  void Append(const char* text) { Append(text, std::strlen(text)); }
  void Append(char c) { Append(&c, 1); }
  void AppendNumber(int n);
  // text[0, length) with each backslash doubled, and each `quote` (when
  // not 0) escaped with a backslash.
  void AppendEscaped(const char* text, std::size_t length, char quote);
  bool Failed() const { return failed_; }
  // The terminated text, handed to the caller (free()); null after a
  // failed allocation.
  char* Release() {
    if (failed_) return nullptr;
    *end_ = '\0';
    char* text = start_;
    start_ = nullptr;
    return text;
  }

 private:
  bool Room(std::size_t length);

  char* start_ = nullptr;
  char* end_ = nullptr;
  char* limit_ = nullptr;
  int step_;
  bool failed_ = false;
};

inline bool GrowStr::Room(std::size_t length) {
  if (failed_) return false;
  const std::size_t used = static_cast<std::size_t>(end_ - start_);
  if (end_ + length <= limit_) return true;
  const std::size_t needed = used + length;
  const std::size_t capacity = step_ < 1 ? 2 * needed : needed + static_cast<std::size_t>(step_);
  char* grown = static_cast<char*>(std::malloc(capacity + 1));
  if (grown == nullptr) {
    failed_ = true;
    return false;
  }
  std::memcpy(grown, start_, used);
  std::free(start_);
  start_ = grown;
  end_ = grown + used;
  limit_ = grown + capacity;
  return true;
}

inline void GrowStr::AppendNumber(int n) {
  char digits[16];
  int k = 0;
  unsigned int u = n < 0 ? 0u - static_cast<unsigned int>(n) : static_cast<unsigned int>(n);
  do {
    digits[k++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (n < 0) digits[k++] = '-';
  char text[16];
  for (int i = 0; i < k; ++i) text[i] = digits[k - 1 - i];
  Append(text, static_cast<std::size_t>(k));
}

inline void GrowStr::AppendEscaped(const char* text, std::size_t length, char quote) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '\\' || (quote != '\0' && text[i] == quote)) {
      Append(text + from, i - from);
      Append('\\');
      from = i;
    }
  }
  Append(text + from, length - from);
}

// The end of a rule name: the first "(", ")", double quote, or "{" that
// is followed by "!{"; the terminator when none comes.
inline const char* RuleNameEnd(const char* s) {
  for (; *s != '\0'; ++s) {
    if (*s == '(' || *s == ')' || *s == '"') return s;
    if (s[0] == '{' && s[1] == '!' && s[2] == '{') return s;
  }
  return s;
}

inline bool StartsTag(const char* s) { return s[0] == '{' && s[1] == '!' && s[2] == '{'; }

inline constexpr const char kTagClose[] = "}}!}";

}  // namespace gparse
