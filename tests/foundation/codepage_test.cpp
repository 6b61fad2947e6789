/*
 * Checks code-page selection and the string functions that depend on it, for single-byte pages and
 * for double-byte pages where one character may take two bytes. Selecting a page sets three things
 * together: its number, the lead-byte limits and the lower-case table. They are stored in the
 * session passed in, else in the current one, else process-wide. The search, token, compare and
 * case tests then mostly run the same bytes under 932 and 1252, since a byte such as 0x5C is a
 * backslash in one and may be half a character in the other.
 */
#include "foundation/codepage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixtures/scoped_env.h"
#include "foundation/session_context.h"

namespace {

// Keeps the process-wide code-page state and the current context as they
// were, so tests can switch code pages freely.
class CodePage : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cp_ = session_globals::codepage();
    std::memcpy(saved_limits_, session_globals::DBCS_Limits(), sizeof saved_limits_);
    saved_table_ = session_globals::global_zv_tolower_();
    // With no current context, calls that name no session use the process-wide state saved above.
    // The old context is put back in TearDown.
    saved_current_ = SessionContext::SetCurrent(nullptr);
  }
  void TearDown() override {
    session_globals::codepage() = saved_cp_;
    std::memcpy(session_globals::DBCS_Limits(), saved_limits_, sizeof saved_limits_);
    session_globals::global_zv_tolower_() = saved_table_;
    SessionContext::SetCurrent(saved_current_);
  }
  // Process-wide code page (no context is current during the tests).
  void Use(uint32_t cp) { ASSERT_NE(zv_set_cp(cp), kCpUnsupported) << cp; }

  fixtures::ScopedEnv env_;

 private:
  uint32_t saved_cp_ = 0;
  // Two inclusive lead-byte ranges, as first and last byte of each.
  int saved_limits_[4] = {};
  const unsigned char* saved_table_ = nullptr;
  SessionContext* saved_current_ = nullptr;
};

const uint32_t kAllPages[] = {850, 1252, 932, 936, 949, 950};

TEST_F(CodePage, EnvironmentSelectsCodePage) {
  struct Case {
    const char* spch_codepage;  // null: unset
    const char* lang;           // null: unset
    uint32_t codepage;
    int result;
  } cases[] = {
      {nullptr, "Ko_KR", 949, kCpDoubleByte},
      {nullptr, "ko_KR", 1252, kCpSingleByte},  // LANG is compared exactly
      {nullptr, "Ja_JP", 932, kCpDoubleByte},
      {nullptr, "ja_JP.sjis", 932, kCpDoubleByte},
      {nullptr, "ja_JP", 1252, kCpSingleByte},
      {nullptr, "Zh_CN", 936, kCpDoubleByte},
      {nullptr, "Zh_TW", 950, kCpDoubleByte},
      {nullptr, "Ko_KR.UTF-8", 1252, kCpSingleByte},
      {nullptr, nullptr, 1252, kCpSingleByte},
      {"850", "Ko_KR", 850, kCpSingleByte},  // SPCH_CODEPAGE wins over LANG
      {"932", nullptr, 932, kCpDoubleByte},
      {"abc", "Zh_TW", 950, kCpDoubleByte},  // not a number: LANG decides
      {"0", nullptr, 1252, kCpSingleByte},
      {"437", "Ko_KR", 0, kCpUnsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.spch_codepage ? c.spch_codepage : "-") + " / " +
                 (c.lang ? c.lang : "-"));
    if (c.spch_codepage)
      env_.Set("SPCH_CODEPAGE", c.spch_codepage);
    else
      env_.Unset("SPCH_CODEPAGE");
    if (c.lang)
      env_.Set("LANG", c.lang);
    else
      env_.Unset("LANG");
    SessionContext ctx;
    // Code page 0 asks for the choice to be made from the environment.
    EXPECT_EQ(zv_set_cp(0, &ctx), c.result);
    EXPECT_EQ(ctx.codepage(), c.codepage);
    // Single-byte pages have 256 as first limit. No byte reaches it, so no byte counts as a lead
    // byte.
    EXPECT_EQ(ctx.dbcsLimits()[0] < 256, c.result == kCpDoubleByte);
  }
}

TEST_F(CodePage, EachPageTakesItsLimitsAndTable) {
  struct Case {
    uint32_t cp;
    int result;
    // A range starting at 0x100 or 256 lies above every byte and is therefore empty. Page 932
    // needs both ranges, 0x81-0x9F and 0xE0-0xFC; the other double-byte pages use one.
    int limits[4];
    const unsigned char* table;
  } cases[] = {
      {850, kCpSingleByte, {256, 0, 0, 0}, SessionContext::getzv_tolower_850()},
      {1252, kCpSingleByte, {256, 0, 0, 0}, SessionContext::getzv_tolower_1252()},
      {932, kCpDoubleByte, {0x81, 0x9F, 0xE0, 0xFC}, SessionContext::getzv_tolower_C()},
      {936, kCpDoubleByte, {0x81, 0xFE, 0x100, 0}, SessionContext::getzv_tolower_C()},
      {949, kCpDoubleByte, {0x81, 0xFE, 0x100, 0}, SessionContext::getzv_tolower_C()},
      {950, kCpDoubleByte, {0x81, 0xFE, 0x100, 0}, SessionContext::getzv_tolower_C()},
      {437, kCpUnsupported, {256, 0, 0, 0}, SessionContext::getzv_tolower_C()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cp);
    SessionContext ctx;
    zv_set_cp(932, &ctx);  // start from something different
    EXPECT_EQ(zv_set_cp(c.cp, &ctx), c.result);
    // An unsupported page does not keep the earlier 932: the number becomes 0, with single-byte
    // limits and the C table.
    EXPECT_EQ(ctx.codepage(), c.result == kCpUnsupported ? 0u : c.cp);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ctx.dbcsLimits()[i], c.limits[i]) << i;
    EXPECT_EQ(ctx.tolower(), c.table);
  }
}

TEST_F(CodePage, NullSessionMeansCurrentThenProcessWide) {
  SessionContext ctx;
  Use(1252);
  SessionContext::SetCurrent(&ctx);
  // No session is passed, so the current context takes 949 and the process-wide 1252 must stay as
  // it is. The checks after SetCurrent(nullptr) confirm both.
  EXPECT_EQ(zv_set_cp(949), kCpDoubleByte);
  EXPECT_EQ(ctx.codepage(), 949u);
  EXPECT_EQ(dbcsleadbyte(0x81), 1);
  SessionContext::SetCurrent(nullptr);
  EXPECT_EQ(session_globals::codepage(), 1252u);
  EXPECT_EQ(dbcsleadbyte(0x81), 0);
  EXPECT_EQ(zv_get_cp(), 1252u);
  EXPECT_EQ(zv_get_cp(&ctx), 949u);
}

TEST_F(CodePage, UnsetCodePageIsTakenFromEnvironmentOnGet) {
  env_.Unset("SPCH_CODEPAGE");
  env_.Set("LANG", "Zh_TW");
  SessionContext ctx;
  EXPECT_EQ(zv_set_cp(437, &ctx), kCpUnsupported);
  EXPECT_EQ(ctx.codepage(), 0u);
  // The failed set left the number at 0, which counts as unset. Getting it resolves LANG to 950
  // and also stores the matching limits, not just the number.
  EXPECT_EQ(zv_get_cp(&ctx), 950u);
  EXPECT_EQ(ctx.dbcsLimits()[0], 0x81);
}

TEST_F(CodePage, LeadBytesFollowLimits) {
  struct Case {
    uint32_t cp;
    unsigned char byte;
    int lead;
  } cases[] = {
      {932, 0x80, 0}, {932, 0x81, 1}, {932, 0x9F, 1}, {932, 0xA0, 0},  {932, 0xDF, 0},
      {932, 0xE0, 1}, {932, 0xFC, 1}, {932, 0xFD, 0}, {949, 0x80, 0},  {949, 0x81, 1},
      {949, 0xA0, 1}, {949, 0xFE, 1}, {949, 0xFF, 0}, {1252, 0x81, 0}, {850, 0xFE, 0},
      {936, 0x41, 0}, {950, 0xC0, 1},
  };
  for (const auto& c : cases) {
    Use(c.cp);
    EXPECT_EQ(dbcsleadbyte(c.byte), c.lead) << c.cp << " byte " << int{c.byte};
  }
}

TEST_F(CodePage, StrchrNeverFindsTrailByte) {
  Use(932);
  const char only_trail[] = "x\x95\x5Cy";  // 0x95 0x5C is one character
  EXPECT_EQ(zv_strchr(only_trail, '\\'), nullptr);
  const char both[] =
      "\x95\x5C"
      "a\\b";
  // Offsets 0 and 1 are one character, 2 is "a", 3 the real backslash, 4 "b" and 5 the terminator,
  // which can be searched for as in strchr.
  EXPECT_EQ(zv_strchr(both, '\\'), both + 3);
  EXPECT_EQ(zv_strchr(both, '\0'), both + 5);
  EXPECT_EQ(zv_strrchr(both, '\\'), both + 3);
  // A dangling lead byte ends the text.
  EXPECT_EQ(zv_strchr("a\x95", '\x95'), nullptr);

  // The explicit session decides, not the current code page.
  SessionContext sbcs;
  zv_set_cp(1252, &sbcs);
  // In 1252 the byte 0x95 stands alone, so the 0x5C at offset 2 is a backslash.
  EXPECT_EQ(zv_strchr(only_trail, '\\', &sbcs), only_trail + 2);
}

TEST_F(CodePage, StrrchrSearchesCharacterStarts) {
  Use(932);
  // Backslash bytes lie at offsets 0, 2 and 5, but in 932 those at 2 and 5 are trail bytes. Page
  // 1252 finds the one at 5.
  const char text[] = "\\\x95\x5C/\x95\x5C";
  EXPECT_EQ(zv_strrchr(text, '\\'), text);     // trail bytes skipped
  EXPECT_EQ(zv_strrchr(text, '/'), text + 3);  // below 0x40: plain backward search
  EXPECT_EQ(zv_strrchr(text, 'q'), nullptr);
  Use(1252);
  EXPECT_EQ(zv_strrchr(text, '\\'), text + 5);
}

TEST_F(CodePage, SetsMatchWholeCharacters) {
  Use(932);
  const char text[] = "\x82\xA0\x82\xA1xy";
  // The set holds one character, 0x82 0xA0. The text's second character shares its lead byte but
  // is not a member, so the span ends at 2.
  EXPECT_EQ(zv_strspn(text, "\x82\xA0"), 2u);
  EXPECT_EQ(zv_strspn(text, "\x82\xA1\x82\xA0x"), 5u);
  EXPECT_EQ(zv_strspn(text, "\xA0"), 0u);  // a trail byte alone is no member
  EXPECT_EQ(zv_strcspn(text, "y"), 5u);
  // No whole character equals 0xA1, so the result is the full length of 6 bytes.
  EXPECT_EQ(zv_strcspn(text, "\xA1"), 6u);
  EXPECT_EQ(zv_strcspn(text, "\x82\xA1"), 2u);
  EXPECT_EQ(zv_strpbrk(text, "\xA1"), nullptr);
  EXPECT_EQ(zv_strpbrk(text, "yx"), text + 4);
  EXPECT_EQ(zv_strpbrk(text, "\x82\xA1"), text + 2);

  Use(1252);  // single-byte: the standard functions
  // Now 0x82 and 0xA0 are separate members: offsets 0 to 2 match and 0xA1 at offset 3 stops the
  // span.
  EXPECT_EQ(zv_strspn(text, "\x82\xA0"), 3u);
  EXPECT_EQ(zv_strcspn(text, "\xA1"), 3u);
  EXPECT_EQ(zv_strpbrk(text, "\xA1"), text + 3);
}

TEST_F(CodePage, StrtokSplitsOnlyBetweenCharacters) {
  for (uint32_t cp : {932u, 1252u}) {
    SCOPED_TRACE(cp);
    Use(cp);
    char only_delims[] = " ;; ; ";
    EXPECT_EQ(zv_strtok(only_delims, "; "), nullptr);
    // Continuing after a text without tokens must give null again, not resume from a stale
    // position.
    EXPECT_EQ(zv_strtok(nullptr, "; "), nullptr);
    char empty[] = "";
    EXPECT_EQ(zv_strtok(empty, ";"), nullptr);
  }

  Use(932);
  // The first token contains 0x5C as a trail byte, which must not split it. The two real
  // backslashes after "a" count as one separator, and the final ";" yields no empty token.
  char text[] = ";\x95\x5C;a\\\\b;";
  char* t = zv_strtok(text, ";\\");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "\x95\x5C");
  t = zv_strtok(nullptr, ";\\");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "a");
  t = zv_strtok(nullptr, ";\\");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "b");
  EXPECT_EQ(zv_strtok(nullptr, ";\\"), nullptr);
  EXPECT_EQ(zv_strtok(nullptr, ";\\"), nullptr);
}

// 0x81 0x40 is the ideographic space of code page 932; its trail byte is "@".
TEST_F(CodePage, StrtokResumesAfterADoubleByteDelimiter) {
  Use(932);
  char text[] = "ab\x81\x40" "cd\x81\x40\x81\x40" "e;f";
  const char* delims = "\x81\x40;";
  std::vector<std::string> tokens;
  // The scan must resume past both bytes of the delimiter. Stepping over one byte only would leave
  // the trail byte and give "@cd" instead of "cd".
  for (char* t = zv_strtok(text, delims); t; t = zv_strtok(nullptr, delims)) tokens.emplace_back(t);
  EXPECT_EQ(tokens, (std::vector<std::string>{"ab", "cd", "e", "f"}));
}

TEST_F(CodePage, StrtokKeepsItsOwnPosition) {
  Use(1252);
  char ours[] = "a b c";
  char theirs[] = "x,y";
  EXPECT_STREQ(zv_strtok(ours, " "), "a");
  // A std::strtok call in between overwrites the library's saved position, which must not disturb
  // the scan of ours.
  EXPECT_STREQ(std::strtok(theirs, ","), "x");
  EXPECT_STREQ(zv_strtok(nullptr, " "), "b");
  EXPECT_STREQ(zv_strtok(nullptr, " "), "c");
}

TEST_F(CodePage, CaseOnlyDifferencesCompareEqualInEveryPage) {
  for (uint32_t cp : kAllPages) {
    SCOPED_TRACE(cp);
    SessionContext ctx;
    zv_set_cp(cp, &ctx);
    EXPECT_EQ(zv_strnicmp("Hello World 42", "hELLO wORLD 42", 100, &ctx), 0);
    EXPECT_EQ(zv_stricmp("ABCxyz", "abcXYZ", &ctx), 0);
    // The limit of 3 stops before the letters that differ; with 4, "x" against "y" gives a
    // negative result.
    EXPECT_EQ(zv_strnicmp("abcX", "ABCy", 3, &ctx), 0);
    EXPECT_LT(zv_strnicmp("abcX", "ABCy", 4, &ctx), 0);
    // The result is the difference of the lower-cased bytes, not just its sign. At the end of the
    // shorter string the terminator counts as 0, hence -'c' below.
    EXPECT_EQ(zv_stricmp("abc", "abd", &ctx), 'c' - 'd');
    EXPECT_EQ(zv_stricmp("ab", "abc", &ctx), -'c');
    EXPECT_EQ(zv_strnicmp("x", "y", 0, &ctx), 0);
  }
}

TEST_F(CodePage, CompareTreatsDoubleByteCharactersAsUnits) {
  SessionContext dbcs, sbcs, cp850;
  zv_set_cp(932, &dbcs);
  zv_set_cp(1252, &sbcs);
  zv_set_cp(850, &cp850);
  // Lead byte then 'A' / 'a': one character, compared unchanged in 932.
  EXPECT_EQ(zv_stricmp("\x82"
                       "A",
                       "\x82"
                       "a",
                       &dbcs),
            'A' - 'a');
  EXPECT_EQ(zv_stricmp("\x82"
                       "A",
                       "\x82"
                       "a",
                       &sbcs),
            0);
  // Upper/lower pairs of the single-byte tables.
  EXPECT_EQ(zv_stricmp("\xC0\xDE", "\xE0\xFE", &sbcs), 0);
  // 0x80 and 0x87 are a case pair in page 850 only, so the same bytes differ in 1252.
  EXPECT_EQ(zv_stricmp("\x80", "\x87", &cp850), 0);
  EXPECT_NE(zv_stricmp("\x80", "\x87", &sbcs), 0);
  // The lead bytes are equal, so the trail bytes decide, unfolded: 0xA0 - 0xC0 is -32.
  EXPECT_EQ(zv_stricmp("\x82\xA0", "\x82\xC0", &dbcs), 0xA0 - 0xC0);
  // A lead byte at the very end.
  EXPECT_EQ(zv_stricmp("a\x82", "A\x82", &dbcs), 0);
  EXPECT_EQ(zv_strcmp("a", "b"), std::strcmp("a", "b"));
  // Bytes compare as unsigned; as signed char, 0xE0 would be negative and sort before "a".
  EXPECT_EQ(zv_strcmp("\xE0", "a") > 0, true);
}

TEST_F(CodePage, LowerCasingSkipsDoubleByteCharacters) {
  struct Case {
    uint32_t cp;
    const char* in;
    const char* out;
  } cases[] = {
      {932,
       "AB\x82"
       "AC",
       "ab\x82"
       "Ac"},
      {949,
       "Q\xB0"
       "AZ",
       "q\xB0"
       "Az"},
      {1252,
       "AB\x82"
       "AC\xC0\xDE\xD7\x8A",
       "ab\x82"
       "ac\xE0\xFE\xD7\x9A"},
      {850, "\x80\x8E\xD1Z", "\x87\x84\xD0z"},
      {932, "X\x82", "x\x82"},
  };
  for (const auto& c : cases) {
    SessionContext ctx;
    zv_set_cp(c.cp, &ctx);
    std::string buf = c.in;
    EXPECT_EQ(zv_strlwr(buf.data(), &ctx), buf.data());
    EXPECT_EQ(buf, c.out) << c.cp;
  }
}

}  // namespace
