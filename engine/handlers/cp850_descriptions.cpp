/*
 * Collects descriptions, converting those whose language uses code page 850 byte by byte through
 * cdpgtbl, and serves them as an array of C strings.
 */
#include "handlers/cp850_descriptions.h"

#include <cstdint>

#include "foundation/codepage.h"
#include "protocol/msg_copy.h"
#include "userdata/language.h"

void Convert_Cp850(std::string* text) {
  for (char& c : *text) c = static_cast<char>(cdpgtbl[static_cast<unsigned char>(c)]);
}

// Remembers the answer for the last language, so a run of descriptions in one language needs a
// single query.
bool Cp850Descriptions::IsCp850(const char* language) {
  const char* name = language ? language : "";
  if (previous_language_ != name) {
    previous_language_ = name;
    uint32_t codepage = 0;
    Language languages;
    languages.Query_Codepage(name, &codepage);
    cp850_ = codepage == kCodePage850;
  }
  return cp850_;
}

void Cp850Descriptions::Add(const char* language, const char* description) {
  std::string text = description ? description : "";
  if (IsCp850(language)) Convert_Cp850(&text);
  texts_.push_back(std::move(text));
  // Adding can move the strings and leave the old pointers dangling, so List has to rebuild them.
  pointers_.clear();
}

void Cp850Descriptions::AddAll(int count, const char* const* languages,
                               const char* const* descriptions) {
  if (!languages || !descriptions) return;
  for (int i = 0; i < count; ++i) Add(languages[i], descriptions[i]);
}

// Null when nothing was added. The array and its texts belong to this object and hold until the
// next Add.
const char* const* Cp850Descriptions::List() {
  if (texts_.empty()) return nullptr;
  if (pointers_.size() != texts_.size()) {
    pointers_.clear();
    for (const std::string& t : texts_) pointers_.push_back(t.c_str());
  }
  return pointers_.data();
}
