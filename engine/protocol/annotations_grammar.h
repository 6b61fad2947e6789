#pragma once

#include <cstdint>
#include <string>

// What the annotation tables use of the grammar parser (yqgp.h): telling
// grammar images from files with an annotation block, and parsing the
// words of an event phrase. Tests may install another parser.

inline constexpr int kGrammarOpened = 0;
inline constexpr int kGrammarNotImage = 1;
inline constexpr int kGrammarNoneInPackage = 3;

class AnnotGrammar {
 public:
  virtual ~AnnotGrammar() = default;
  // Opens the grammar of a mapped image (which must stay mapped while the
  // handle lives): kGrammarOpened with *handle, kGrammarNotImage, or
  // kGrammarNoneInPackage; *handle is untouched on failure.
  virtual int Open(const unsigned char* image, uint32_t size, uint32_t flags, void** handle);
  // Frees a handle; null is ignored.
  virtual void Close(void* handle);
  // Parses count words, words pointing at the first record's spelling
  // with the records the stride of the open flags apart: 0 when they do
  // not parse, else non-zero with the parse text in *parse.
  virtual int Match(void* handle, int count, const char* const* words, int* flag,
                    std::string* parse);
};

// The installed parser (the grammar parse by default).
AnnotGrammar* annot_grammar();
// Installs grammar (null: the grammar parse). The caller keeps it alive.
void annot_set_grammar(AnnotGrammar* grammar);
