#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writer of "LBG1" grammar images (grammar packages and the tests): rules are
// lists of alternatives of tokens, written in the order they are added.
// Strings are numbered as first met: the tag-format text is string 0 (never
// a word), the language name string 1.
namespace lbg {

struct LbgToken {
  enum Kind { kWord, kNamed, kAnon, kEmbedded, kTag, kVoid, kSelf, kRaw };
  Kind kind = kRaw;
  std::string text;  // word, rule name or tag text
  int anon = 0;
  int repeat = 0;  // repetition kind, 0 to 7
  int min = 0;
  int max = 0;
  bool further = false;  // bit 27: one word between the reference and its bounds
  uint32_t further_word = 0x60000000u;
  uint32_t raw = 0;

  // Kind 1 optional, 2 zero or more, 3 one or more.
  LbgToken Rep(int kind) const;
  // Kind 4, min to max times.
  LbgToken Count(int low, int high) const;
  // Sets bit 27 with the word that stands before the bounds.
  LbgToken Further(uint32_t word = 0x60000000u) const;
};

LbgToken W(const std::string& word);
LbgToken Ref(const std::string& rule);
LbgToken Anon(int number);
LbgToken Emb(const std::string& word);
LbgToken Tag(const std::string& text);
LbgToken Void();
LbgToken Self();  // the word of the reference that entered the rule
LbgToken Raw(uint32_t word);

using Alt = std::vector<LbgToken>;

class LbgBuilder {
 public:
  explicit LbgBuilder(const std::string& format = "semantics/1.0", const std::string& language = "en_US");

  // A named rule; the first one added is the root unless Root* says other.
  LbgBuilder& Rule(const std::string& name, const std::vector<Alt>& alternatives);
  // An anonymous rule; its number.
  int AnonRule(const std::vector<Alt>& alternatives);
  LbgBuilder& Root(const std::string& name);
  LbgBuilder& RootAnon(int number);
  // Network words before the first rule.
  LbgBuilder& Prefix(const Alt& tokens);
  // Raw words appended after the rules, inside the definitions.
  LbgBuilder& RawNetwork(const std::vector<uint32_t>& words);
  // 2 * count words behind the definitions (H17 = count).
  LbgBuilder& Trailing(int count);
  LbgBuilder& LanguageValue(uint32_t value);
  // The language name in H13 with H18 = 0.
  LbgBuilder& OldLanguageField();
  // Sets header word index after everything else is laid out.
  LbgBuilder& Header(int index, uint32_t value);

  // The image: a 20-word header, the network, the strings.
  std::string Image() const;
  // A "PKG1" package holding the image as its "bgf" entry.
  std::string Package() const;
  // The string number the image gives text (adding it when new).
  int StringNumber(const std::string& text) const;
  // The network words of Image().
  std::vector<uint32_t> Network() const;

 private:
  struct RuleDef {
    bool named;
    std::string name;
    int anon;
    std::vector<Alt> alternatives;
  };
  void Emit(const LbgToken& t, std::vector<uint32_t>* out) const;

  std::string format_;
  std::string language_;
  std::vector<RuleDef> rules_;
  Alt prefix_;
  std::vector<uint32_t> raw_;
  int trailing_ = 0;
  int anons_ = 0;
  bool root_set_ = false;
  bool root_anon_ = false;
  std::string root_name_;
  int root_number_ = 0;
  uint32_t language_value_ = 0;
  bool old_language_ = false;
  std::vector<std::pair<int, uint32_t>> overrides_;
  // Grows as texts are met; numbers once given stay.
  mutable std::vector<std::string> strings_;
};

// Reads a header or network word of an image (little-endian).
uint32_t LoadWord(const std::string& bytes, std::size_t at);
void StoreWord(std::string* bytes, std::size_t at, uint32_t value);

}  // namespace lbg
