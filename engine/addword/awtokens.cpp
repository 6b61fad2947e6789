// Spellings as spoken tokens: exotic characters replaced, punctuation
// dropped, joined or made a token of its own, likely acronyms marked,
// digits split off, and the translation grammars' rewrites offered instead.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "addword/awpclass.h"
#include "foundation/codepage.h"
#include "foundation/logfile.h"
#include "grammar/zv.h"
#include "server/session.h"

namespace {

// Class of a character start, which picks the branch of Check_4_Acronyms. Capitals and kOther
// share one run loop, so punctuation between capitals is judged together with them.
enum class CharClass { kCapital, kDigit, kLetter, kOther };

// How a run of capitals and other characters ended, for its kind and the
// blank after it.
enum class RunEnd { kNone, kCapital, kRemoved, kRemovedAfterCapital, kTokenize, kRemoveJoin, kBreakJoin };

constexpr int kRemoveJoinType = 3;
constexpr int kBreakJoinType = 4;
constexpr int kRemoveType = 2;
constexpr int kTokenizeType = 1;
constexpr int kLetterType = 0;
constexpr int kAutoTokensAtBlanks = 2;  // "Allow Auto Addword": split at blanks only

// Tokens of text, counted as runs of non-blanks.
int TokenCount(const std::string& text) {
  int n = 0;
  bool in_token = false;
  for (char c : text) {
    if (c == ' ') {
      in_token = false;
    } else if (!in_token) {
      in_token = true;
      ++n;
    }
  }
  return n;
}

// Adds neither a leading nor a double blank, so callers can ask for a token break without checking
// how text ends.
void AddBlank(std::string& text) {
  if (!text.empty() && text.back() != ' ') text += ' ';
}

void DropBlank(std::string& text) {
  if (!text.empty() && text.back() == ' ') text.pop_back();
}

// Bytes of the character at text[i]: 2 for a double-byte character.
int CharBytes(const char* text, std::size_t i) {
  // A lead byte right before the terminator counts as one byte; with 2 a caller would step past
  // the end.
  return dbcsleadbyte(static_cast<unsigned char>(text[i])) != 0 && text[i + 1] != '\0' ? 2 : 1;
}

}  // namespace

// Replaces by position: a character found at index k of replace_chars becomes the one at index k
// of replacement_chars. With "&&" and "et", '&' becomes "et"; with "ab" and "x", 'b' has no
// partner and vanishes. out is terminated only when the result is kOk.
int AWP_Class::replaceExotics(const char* spelling, char* out, int size) const {
  if (spelling == nullptr || out == nullptr || size < 1) return kTooLong;
  const std::size_t length = std::strlen(spelling);
  if (!replace_chars.has_value()) {
    if (length >= static_cast<std::size_t>(size)) return kTooLong;
    std::memcpy(out, spelling, length + 1);
    return kOk;
  }
  const std::string& from = *replace_chars;
  const std::string to = replacement_chars.value_or(std::string());
  int o = 0;
  auto put = [&](char c) {
    if (o + 1 >= size - 1) return false;
    out[o++] = c;
    return true;
  };
  for (std::size_t i = 0; i < length;) {
    const int bytes = CharBytes(spelling, i);
    const char c = spelling[i];
    // Double-byte characters skip the search and are copied whole, so neither of their bytes can
    // be mistaken for a listed character.
    const char* found = bytes == 1 ? zv_strchr(from.c_str(), static_cast<unsigned char>(c), session)
                                   : nullptr;
    if (found == nullptr) {
      for (int b = 0; b < bytes; ++b)
        if (!put(spelling[i + static_cast<std::size_t>(b)])) return kTooLong;
    } else {
      // A character listed several times in a row becomes several.
      for (std::size_t at = static_cast<std::size_t>(found - from.c_str());
           at < from.size() && (at == static_cast<std::size_t>(found - from.c_str()) || from[at] == c);
           ++at)
        if (at < to.size() && !put(to[at])) return kTooLong;
    }
    i += static_cast<std::size_t>(bytes);
  }
  out[o] = '\0';
  return kOk;
}

// The first matching set wins, so a character in both remove_join_chars and tokenize_chars counts
// as remove-join. A character in no set is a letter when char_to_letter maps it to 0 or above, and
// is removed otherwise.
int AWP_Class::Get_Char_Type(unsigned char character) const {
  auto in = [&](const std::optional<std::string>& set) {
    return set.has_value() && character != 0 && zv_strchr(set->c_str(), character, session) != nullptr;
  };
  if (in(remove_join_chars)) return kRemoveJoinType;
  if (in(break_join_chars)) return kBreakJoinType;
  if (in(remove_chars)) return kRemoveType;
  if (in(tokenize_chars)) return kTokenizeType;
  if (char_to_letter.size() <= character || char_to_letter[character] < 0) return kRemoveType;
  return kLetterType;
}

// Fills the list that starts at first and returns its number of alternatives: one per grammar that
// translates the text, or the plain tokens alone when none does. 0 means first was null, -kTooLong
// that a text or its tokens did not fit; alternatives filled before that stay in the list. kinds
// holds 1 at the position of a likely acronym or of a number with several digits.
int AWP_Class::Check_4_Acronyms(const char* spelling, translation_output* first) {
  if (first == nullptr) return 0;
  first->next.reset();
  const std::string s = spelling != nullptr ? spelling : "";
  std::string text;
  std::array<uint8_t, kMaxTokens> kinds{};
  bool overflow = false;

  // Returns false, leaving alt unchanged, when t with its terminator or its token count exceeds
  // the limits. Unless zero_kinds is set, the kinds found for text are copied by position, even
  // when t is a grammar's rewrite.
  auto fill = [&](translation_output* alt, const std::string& t, bool zero_kinds) {
    const int tokens = TokenCount(t);
    if (t.size() >= static_cast<std::size_t>(kTokenTextBytes) || tokens > kMaxTokens) return false;
    std::memcpy(alt->text, t.c_str(), t.size() + 1);
    alt->token_count = static_cast<int16_t>(tokens);
    if (zero_kinds)
      std::memset(alt->kinds, 0, sizeof alt->kinds);
    else
      std::memcpy(alt->kinds, kinds.data(), sizeof alt->kinds);
    return true;
  };

  // This mode bypasses character classes and grammars: blanks between tokens shrink to one, outer
  // blanks go, and all kinds are 0.
  if ((allow_auto_ & kAutoTokensAtBlanks) != 0) {
    for (std::size_t i = 0; i < s.size();) {
      while (i < s.size() && s[i] == ' ') ++i;
      const std::size_t end = std::min(s.find(' ', i), s.size());
      if (end > i) {
        AddBlank(text);
        text.append(s, i, end - i);
      }
      i = end;
    }
    return fill(first, text, true) ? 1 : -kTooLong;
  }

  // Classes per character start; a double-byte character counts as a letter.
  std::vector<CharClass> classes(s.size(), CharClass::kLetter);
  std::vector<int> widths(s.size(), 1);
  bool has_digit = false;
  for (std::size_t i = 0; i < s.size();) {
    const int bytes = CharBytes(s.c_str(), i);
    widths[i] = bytes;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (bytes == 1) {
      char lower[2] = {s[i], '\0'};
      zv_strlwr(lower, session);
      // A character that lowercasing changes is a capital. This and the digit test come before
      // Get_Char_Type, so listing a capital or a digit in one of the character sets has no effect
      // here.
      if (lower[0] != s[i]) {
        classes[i] = CharClass::kCapital;
      } else if (c >= '0' && c <= '9') {
        classes[i] = CharClass::kDigit;
        has_digit = true;
      } else if (Get_Char_Type(c) != kLetterType) {
        classes[i] = CharClass::kOther;
      }
    }
    i += static_cast<std::size_t>(bytes);
  }
  auto set_kind = [&](int index, uint8_t kind) {
    if (index >= kMaxTokens)
      overflow = true;
    else
      kinds[static_cast<std::size_t>(index)] = kind;
  };
  auto runs_on = [&](std::size_t i) {
    return i < s.size() &&
           (classes[i] == CharClass::kCapital || classes[i] == CharClass::kOther);
  };

  for (std::size_t i = 0; i < s.size();) {
    const int index = TokenCount(text);
    if (runs_on(i)) {
      int count = 0;
      RunEnd last = RunEnd::kNone;
      bool ended = false;
      // Capitals and removed characters keep the run going, while a tokenized or joining character
      // closes it, so that what follows is counted and marked afresh.
      while (!ended && runs_on(i)) {
        const char c = s[i++];
        if (classes[i - 1] == CharClass::kCapital) {
          text += c;
          ++count;
          last = RunEnd::kCapital;
          continue;
        }
        switch (Get_Char_Type(static_cast<unsigned char>(c))) {
          case kTokenizeType:
            AddBlank(text);
            text += c;
            ++count;
            last = RunEnd::kTokenize;
            ended = true;
            break;
          case kRemoveJoinType:
            // Leaves no blank on either side: with '-' in remove_join_chars, "e-mail" becomes
            // "email".
            DropBlank(text);
            last = RunEnd::kRemoveJoin;
            ended = true;
            break;
          case kBreakJoinType:
            // The character stays on the token before it and the break follows: with '.' in
            // break_join_chars, "U.S." becomes "U. S.".
            DropBlank(text);
            text += c;
            ++count;
            last = RunEnd::kBreakJoin;
            ended = true;
            break;
          default:  // removed
            AddBlank(text);
            // Remembers that a capital came before the removed characters. With '.' in
            // remove_chars, "U.S." ends with text "U S ", count 2 and this state, so position 0
            // still gets kind 1.
            last = last == RunEnd::kCapital || last == RunEnd::kRemovedAfterCapital
                       ? RunEnd::kRemovedAfterCapital
                       : RunEnd::kRemoved;
            break;
        }
      }
      // count covers the capitals and any other character kept in the run. "IBM" gets 1; "A" and
      // "ABCDEF" fall outside 2 to 5 and keep the initial 0.
      if (count >= 2 && count <= 5)
        set_kind(index,
                 last == RunEnd::kCapital || last == RunEnd::kRemovedAfterCapital ? 1 : 0);
      // A lone capital gets no blank, so "Hello" stays one token, whereas "IBMs" splits into "IBM
      // s".
      const bool blank_after = count > 1 || last == RunEnd::kRemoved ||
                               last == RunEnd::kRemovedAfterCapital ||
                               last == RunEnd::kTokenize || last == RunEnd::kBreakJoin;
      if (blank_after && i < s.size()) AddBlank(text);
    } else if (classes[i] == CharClass::kLetter) {
      while (i < s.size() && classes[i] == CharClass::kLetter) {
        text.append(s, i, static_cast<std::size_t>(widths[i]));
        i += static_cast<std::size_t>(widths[i]);
      }
      set_kind(index, 0);
      // camelCase: the capital starts a token of its own.
      if (i < s.size() && classes[i] == CharClass::kCapital) AddBlank(text);
    } else {
      // Digits are set off by blanks, and two or more are marked like an acronym: "B52" becomes "B
      // 52" with kinds 0 and 1.
      AddBlank(text);
      int digits = 0;
      for (; i < s.size() && classes[i] == CharClass::kDigit; ++i, ++digits) text += s[i];
      set_kind(index, digits >= 2 ? 1 : 0);
      if (i < s.size()) AddBlank(text);
    }
  }
  DropBlank(text);
  if (overflow) return -kTooLong;

  int slot = -1;
  std::string translation =
      RunGrammarTokenizers(text.c_str(), static_cast<int>(text.size()), has_digit, 0, &slot);
  if (translation.empty()) {
    KEL_TRACE(Logfile::AW, 2, " %s", text.c_str());
    return fill(first, text, false) ? 1 : -kTooLong;
  }
  int alternatives = 0;
  translation_output* alt = first;
  for (;;) {
    if (!fill(alt, translation, has_digit)) return -kTooLong;
    ++alternatives;
    // On after the grammar that translated: one alternative per grammar.
    translation = RunGrammarTokenizers(text.c_str(), static_cast<int>(text.size()), has_digit,
                                       slot + 1, &slot);
    if (translation.empty()) break;
    alt->next = std::make_unique<translation_output>();
    alt = alt->next.get();
  }
  return alternatives;
}

// Returns the rewrite of the first grammar from start on that has one, or an empty string, in
// which case *slot keeps its value. per_character hands over each non-blank character as a word of
// its own, so "mp 3" goes in as "m", "p", "3"; otherwise the whole text is a single word.
std::string AWP_Class::RunGrammarTokenizers(const char* text, int length, bool per_character,
                                            int start, int* slot) {
  if (text == nullptr || length <= 0 || *text == '\0') return {};
  if (std::none_of(grammars.begin(), grammars.end(), [](grammar::TFSG* g) { return g != nullptr; }))
    return {};
  const std::string whole(text, strnlen(text, static_cast<std::size_t>(length)));
  std::vector<std::string> words;
  if (per_character) {
    for (std::size_t i = 0; i < whole.size();) {
      const int bytes = CharBytes(whole.c_str(), i);
      if (whole[i] != ' ') words.push_back(whole.substr(i, static_cast<std::size_t>(bytes)));
      i += static_cast<std::size_t>(bytes);
    }
  } else {
    words.push_back(whole);
  }
  // The entries point into words, so words must not change until the last grammar has run. The
  // closing null pointer marks the end of the list.
  std::vector<const char*> list;
  for (const std::string& w : words) list.push_back(w.c_str());
  list.push_back(nullptr);
  const int slots = std::min<int>(grammar_capacity, kGrammarSlots);
  // A grammar that failed to load leaves its slot empty: the later ones
  // still serve.
  for (int g = std::max(start, 0); g < slots; ++g) {
    grammar::TFSG* fsg = grammars[static_cast<std::size_t>(g)];
    if (fsg == nullptr) continue;
    char* translated = nullptr;
    if (grammar::ZvGetTranslation(fsg, list.data(), &translated) != grammar::kZvOk ||
        translated == nullptr)
      continue;
    std::string out = translated;
    // The buffer comes from the grammar library and goes back through its own call, after the text
    // has been copied.
    grammar::ZvDelete(translated);
    out.erase(0, out.find_first_not_of(' ') == std::string::npos ? out.size()
                                                                  : out.find_first_not_of(' '));
    // A rewrite of blanks alone counts as none, and the next grammar gets its turn.
    if (out.empty()) continue;
    KEL_TRACE(Logfile::AW, 2, " FST[%d] translated '%s' into '%s'\n", g, whole.c_str(),
              out.c_str());
    if (slot != nullptr) *slot = g;
    return out;
  }
  return {};
}
