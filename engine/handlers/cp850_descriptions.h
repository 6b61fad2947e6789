#pragma once

#include <string>
#include <vector>

// Descriptions of languages, tasks and topics are stored in their
// language's code page; replies carry code page 1252. A reply's
// descriptions are collected here, each converted through cdpgtbl when its
// language's code page is 850. The code page is looked up again only when
// the language differs from the previous entry's.
class Cp850Descriptions {
 public:
  Cp850Descriptions() = default;
  Cp850Descriptions(const Cp850Descriptions&) = delete;
  Cp850Descriptions& operator=(const Cp850Descriptions&) = delete;

  // Appends description (null: empty), converted when language (null:
  // empty) has code page 850.
  void Add(const char* language, const char* description);
  // Appends count descriptions; languages[i] is the language of
  // descriptions[i]. Null arrays count as empty.
  void AddAll(int count, const char* const* languages, const char* const* descriptions);

  int Size() const { return static_cast<int>(texts_.size()); }
  // The texts in order, null when there are none; valid until the next Add.
  const char* const* List();

 private:
  bool IsCp850(const char* language);

  std::string previous_language_ = " ";
  bool cp850_ = false;
  std::vector<std::string> texts_;
  std::vector<const char*> pointers_;
};

// Converts text in place from code page 850 to code page 1252.
void Convert_Cp850(std::string* text);
