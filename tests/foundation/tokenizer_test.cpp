/*
 * Checks stretok, which cuts a text into tokens in place, stretokn, which counts the same tokens
 * without touching the text, and strquote, which writes a quoted form that stretok reads back.
 * Each stretok call returns one token and moves the caller's cursor on, until the cursor is null.
 * What counts as one character depends on the code page of the current SessionContext, so the
 * double-byte tests switch it for a scope. Most cases run through both stretok and stretokn to
 * keep the two in step.
 */
#include "foundation/tokenizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/codepage.h"
#include "foundation/session_context.h"

namespace {

// Works on a writable copy because stretok changes the text it cuts. The tokens point into that
// copy and are turned into strings before it goes away.
std::vector<std::string> AllTokens(std::string text, const char* delims, const char* quotes) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  std::vector<std::string> out;
  char* cursor = buf.data();
  while (char* t = stretok(cursor, delims, quotes)) out.emplace_back(t);
  EXPECT_EQ(cursor, nullptr) << "cursor after the last token";
  EXPECT_EQ(stretok(cursor, delims, quotes), nullptr) << "a null cursor yields nothing";
  return out;
}

// Runs the tokenizers under a code page of its own, leaving the rest alone.
class ScopedCodePage {
 public:
  // The code page is set before the context becomes current, so the tokenizers do not run under a
  // half-prepared one.
  explicit ScopedCodePage(uint32_t cp) {
    zv_set_cp(cp, &ctx_);
    prev_ = SessionContext::SetCurrent(&ctx_);
  }
  // Runs while ctx_ still exists, so the current pointer does not dangle. Nested scopes have to
  // end in reverse order, as each restores the context it found.
  ~ScopedCodePage() { SessionContext::SetCurrent(prev_); }

 private:
  SessionContext ctx_;
  SessionContext* prev_;
};

// A null quotes pointer turns quoting off. The expected tokens are given without their enclosing
// quotes and with doubled quotes collapsed.
struct TokCase {
  const char* name;
  const char* text;
  const char* delims;
  const char* quotes;
  std::vector<std::string> tokens;
};

// A quote opens a quoted token only at the token's start, and only if its closing quote is
// followed by a delimiter or the end. Otherwise the quotes are ordinary characters and delimiters
// inside them cut: "a b"c gives "a and b"c. Doubled quotes collapse even when the opening quote
// turns out to be ordinary, as in "a""b c, whose first token is "a"b.
const TokCase kTokCases[] = {
    {"doubled quote collapses", "one \"a\"\"b\" two", " ", "\"", {"one", "a\"b", "two"}},
    {"quoted token keeps delimiters", "\"a b\" c", " ", "\"", {"a b", "c"}},
    {"empty quoted token", "a \"\" b", " ", "\"", {"a", "", "b"}},
    {"quoted token at end", "\"x\"", " ", "\"", {"x"}},
    {"text glued after closing quote is plain", "\"ab\"cd ef", " ", "\"", {"\"ab\"cd", "ef"}},
    {"glued token splits at inner delimiter", "\"a b\"c d", " ", "\"", {"\"a", "b\"c", "d"}},
    {"unterminated quote is ordinary", "x \"ab cd", " ", "\"", {"x", "\"ab", "cd"}},
    {"unterminated quote after doubled", "\"a\"\"b c", " ", "\"", {"\"a\"b", "c"}},
    {"tripled quote opens with a literal", "\"\"\"x\" y", " ", "\"", {"\"x", "y"}},
    {"quote inside a plain token", "ab\"c d\"", " ", "\"", {"ab\"c", "d\""}},
    {"no quote set", "\"a b\"", " ", nullptr, {"\"a", "b\""}},
    {"two quote characters", "'a b' \"c d\" 'e\"f'", " ", "'\"", {"a b", "c d", "e\"f"}},
    {"runs of mixed delimiters", ",,a,;b;;", ",;", "\"", {"a", "b"}},
    {"only delimiters", "   ", " ", "\"", {}},
    {"empty text", "", " ", "\"", {}},
    {"tab and blank", "\tx \t y\t", " \t", nullptr, {"x", "y"}},
};

// Found by gtest through argument-dependent lookup; without it a failure would print the bytes of
// the struct.
void PrintTo(const TokCase& c, std::ostream* os) { *os << c.name; }

class StretokTable : public ::testing::TestWithParam<TokCase> {};

TEST_P(StretokTable, TokensAndCountAgree) {
  const TokCase& c = GetParam();
  EXPECT_EQ(AllTokens(c.text, c.delims, c.quotes), c.tokens);
  std::string before = c.text;
  EXPECT_EQ(stretokn(c.text, c.delims, c.quotes), static_cast<int>(c.tokens.size()));
  EXPECT_EQ(before, c.text);
}

// gtest accepts only letters, digits and underscores here and needs unique names, so two cases may
// not differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Cases, StretokTable, ::testing::ValuesIn(kTokCases), [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

TEST(Stretok, NullCursorGivesNoToken) {
  char* cursor = nullptr;
  EXPECT_EQ(stretok(cursor, " ", "\""), nullptr);
}

// In the text, index 3 is the opening quote, so the second token starts at 4, just after it.
TEST(Stretok, TokensPointIntoTheCallersText) {
  char text[] = "ab \"c d\" e";
  char* cursor = text;
  char* first = stretok(cursor, " ", "\"");
  char* second = stretok(cursor, " ", "\"");
  EXPECT_EQ(first, text);
  EXPECT_EQ(second, text + 4);
  EXPECT_STREQ(second, "c d");
}

// Under 932 the pair stays inside the token and only the lone backslash cuts, giving two tokens;
// under 1252 both backslashes cut, giving three. The literal is split because "c" is a hex digit
// and would be read as part of the escape.
TEST(Stretok, TrailByteOfDoubleByteCharacterIsNotADelimiter) {
  // 0x95 0x5C is one character in code page 932; 0x5C alone is a backslash.
  const char* text =
      "a\x95\x5C"
      "c\\d";
  {
    ScopedCodePage cp(932);
    EXPECT_EQ(AllTokens(text, "\\", nullptr), (std::vector<std::string>{"a\x95\x5C"
                                                                        "c",
                                                                        "d"}));
    EXPECT_EQ(stretokn(text, "\\", nullptr), 2);
  }
  {
    ScopedCodePage cp(1252);
    EXPECT_EQ(AllTokens(text, "\\", nullptr), (std::vector<std::string>{"a\x95", "c", "d"}));
    EXPECT_EQ(stretokn(text, "\\", nullptr), 3);
  }
}

TEST(Stretok, TrailByteOfDoubleByteCharacterIsNotAQuote) {
  const char* text =
      "\\a\x95\x5C"
      "b\\ z";
  ScopedCodePage cp(932);
  EXPECT_EQ(AllTokens(text, " ", "\\"), (std::vector<std::string>{"a\x95\x5C"
                                                                  "b",
                                                                  "z"}));
  EXPECT_EQ(stretokn(text, " ", "\\"), 2);
}

// 0x81 0x40 is one character in code page 932 (its trail byte is "@"): a
// token after it starts after both bytes.
TEST(Stretok, DoubleByteDelimiterIsPassedWhole) {
  ScopedCodePage cp(932);
  // Two delimiters, the pair and a semicolon. Skipping only the first byte of the pair would leave
  // "@" at the start of the next token.
  const char* delims = "\x81\x40;";
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"ab\x81\x40" "cd", {"ab", "cd"}},
      {"a\x81\x40\x81\x40" "b;c", {"a", "b", "c"}},
      {"a;\x81\x40" "b", {"a", "b"}},
      {"\"x y\"\x81\x40" "z", {"x y", "z"}},
      {"\"x\"y\x81\x40" "z", {"\"x\"y", "z"}},
      {"ab\x81\x40", {"ab"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AllTokens(c.text, delims, "\""), c.tokens);
    EXPECT_EQ(stretokn(c.text, delims, "\""), static_cast<int>(c.tokens.size()));
  }
}

struct QuoteCase {
  const char* text;
  char quote;
  const char* quoted;
  // strquote fills the buffer in either case. It returns the text itself when that could stand
  // unquoted: not empty, no blank, and no quote at its start. A tab or a quote further in does not
  // count.
  bool returns_text;
};

const QuoteCase kQuoteCases[] = {
    {"", '"', "\"\"", false},          {"abc", '"', "\"abc\"", true},
    {"a b", '"', "\"a b\"", false},    {"\"ab", '"', "\"\"\"ab\"", false},
    {"a\"b", '"', "\"a\"\"b\"", true}, {"it's here", '\'', "'it''s here'", false},
    {"''", '\'', "''''''", false},     {"a\tb", '"', "\"a\tb\"", true},
};

TEST(Strquote, QuotesAndReturnsTextOrBuffer) {
  for (const QuoteCase& c : kQuoteCases) {
    SCOPED_TRACE(c.text);
    // Room for the worst case: every character doubled, two enclosing quotes and the terminator.
    // Two single quotes need exactly 2 * 2 + 3 = 7 bytes.
    std::vector<char> out(2 * std::strlen(c.text) + 3, '#');
    const char* r = strquote(c.text, out.data(), c.quote);
    EXPECT_STREQ(out.data(), c.quoted);
    EXPECT_EQ(r, c.returns_text ? c.text : out.data());
  }
}

TEST(Strquote, QuotedFormTokenizesBackToTheText) {
  const char* texts[] = {"", "a b", "\"ab", "say \"hi\" now", "\"\"", " lead", "trail "};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    std::vector<char> out(2 * std::strlen(t) + 3);
    strquote(t, out.data(), '"');
    std::string quoted = out.data();
    // The extra word shows that the closing quote is recognised before a delimiter and that the
    // cursor goes on correctly after it.
    EXPECT_EQ(AllTokens(quoted + " next", " ", "\""), (std::vector<std::string>{t, "next"}));
    EXPECT_EQ(stretokn((quoted + " next").c_str(), " ", "\""), 2);
  }
}

// The backslash is the quote here. Under 932 it is the second half of a character and must stay
// single, or the character would be broken; under 1252 it stands alone and is doubled.
TEST(Strquote, TrailByteEqualToQuoteIsNotDoubled) {
  const char* text = "x\x95\x5Cy";
  char out[16];
  {
    ScopedCodePage cp(932);
    EXPECT_EQ(strquote(text, out, '\\'), text);
    EXPECT_STREQ(out, "\\x\x95\x5Cy\\");
  }
  {
    ScopedCodePage cp(1252);
    strquote(text, out, '\\');
    EXPECT_STREQ(out, "\\x\x95\\\\y\\");
  }
}

}  // namespace
