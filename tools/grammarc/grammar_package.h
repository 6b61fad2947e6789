#pragma once

#include <cstdint>
#include <string>
#include <vector>

class BsfCloud;

// Grammar packages for the grammar decoder: a "PKG1" holding the graph
// ("fsm", a VITIMAGE over the words' alloarcs) and the parse image ("bgf",
// LBG1) of one BNF grammar.
//
// The graph has a null state per grammar state; each word arc and each
// pronunciation of its word become a chain of emitting states, one per
// alloarc (self-loops implicit), whose last state leads by the word's
// lexeme into the target's null state. The arc's probability is the first
// arc's cost (log10 p). An optional "~SIL" chain stands before the grammar
// and after its exits, which end in one final null state. A lexeme's
// baseform id is the offset, from the lexicon image's start, of its phone
// string in the image's remainder: an int16 count, the silence phone as left
// context, then the word's phones.
namespace grammarc {

class Pronunciations {
 public:
  struct Entry {
    std::vector<int16_t> alloarcs;  // as the matches render the baseform
    std::vector<int16_t> phones;    // the pool's phones
  };
  virtual ~Pronunciations() = default;
  // false when the word has none.
  virtual bool Find(const std::string& spelling, std::vector<Entry>* out) = 0;
  virtual std::vector<int16_t> SilenceAlloarcs() = 0;
  virtual int16_t SilencePhone() = 0;
};

// Pronunciations from a session's pools, rendered by its phone translator
// (both kept alive by the caller).
class CloudPronunciations final : public Pronunciations {
 public:
  explicit CloudPronunciations(BsfCloud* cloud) : cloud_(cloud) {}
  bool Find(const std::string& spelling, std::vector<Entry>* out) override;
  std::vector<int16_t> SilenceAlloarcs() override;
  int16_t SilencePhone() override;

 private:
  BsfCloud* cloud_;
};

struct PackageOptions {
  std::string bnf_path;
  std::string language = "en_US";
};

// The package's bytes; false with *error set (a compile failure, an extern
// or translation, a word without pronunciation, named).
bool BuildGrammarPackage(const PackageOptions& options, Pronunciations& pronunciations,
                         std::string* package, std::string* error);

// The parts, for tests.
bool BuildGraphImage(const std::string& bnf_path, Pronunciations& pronunciations, std::string* image,
                     std::string* error);
bool BuildParseImage(const std::string& bnf_path, const std::string& language, std::string* image,
                     std::string* error);

}  // namespace grammarc
