#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/lbg_builder.h"
#include "gparse_test_util.h"
#include "yqgp.h"

namespace yqgp_parse_text_test {

using gparse_test_util::Match;
using gparse_test_util::MatchN;
using gparse_test_util::Open;
using gparse_test_util::Parsed;
using lbg::Anon;
using lbg::Emb;
using lbg::LbgBuilder;
using lbg::Raw;
using lbg::Ref;
using lbg::Tag;
using lbg::W;

std::string TextOf(const LbgBuilder& b, const std::vector<const char*>& words, int options = 0) {
  const std::string image = b.Image();
  auto h = Open(image, options);
  if (h == nullptr) return "<no handle>";
  const Parsed p = Match(h.get(), words);
  return p.has_text ? p.text : "<no parse>";
}

TEST(YqgpParseText, NamedRulesWordsAndTags) {
  LbgBuilder b;
  b.Rule("R", {{W("W1"), Ref("S"), Tag("T")}}).Rule("S", {{W("W2")}});
  EXPECT_EQ(TextOf(b, {"W1", "W2"}), " semantics/1.0(R\"W1\"(S\"W2\"){!{T}}!})");
}

TEST(YqgpParseText, AnonymousRulesHaveNoBrackets) {
  LbgBuilder b("ECMAScript-ActionTags/1.0");
  const int inner = b.AnonRule({{W("b"), Tag("$.x = 1")}});
  const int root = b.AnonRule({{W("a"), Anon(inner)}});
  b.RootAnon(root);
  EXPECT_EQ(TextOf(b, {"a", "b"}), " ECMAScript-ActionTags/1.0\"a\"\"b\"{!{$.x = 1}}!}");
}

TEST(YqgpParseText, AlternativeTakenIsTheOneWritten) {
  LbgBuilder b;
  b.Rule("R", {{W("go"), Ref("Dir")}}).Rule("Dir", {{W("left"), Tag("$ = 'L'")}, {W("right"), Tag("$ = 'R'")}});
  EXPECT_EQ(TextOf(b, {"go", "right"}), " semantics/1.0(R\"go\"(Dir\"right\"{!{$ = 'R'}}!}))");
}

TEST(YqgpParseText, SubParses) {
  LbgBuilder b;
  b.Rule("R", {{W("to"), Emb("<city>"), Emb("<city>")}});
  const std::string image = b.Image();
  auto h = Open(image);
  ASSERT_NE(h, nullptr);
  const int to = yqgpFind(h.get(), "to");
  const int city = yqgpFind(h.get(), "<city>");
  struct Case {
    const char* what;
    std::vector<const char*> subparses;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"same head dropped", {" semantics/1.0(C\"x\")", " semantics/1.0(C\"y\")"},
       " semantics/1.0(R\"to\"(C\"x\")(C\"y\"))"},
      {"other head kept", {" other/1.0(C\"x\")", " semantics/1.0"}, " semantics/1.0(R\"to\" other/1.0(C\"x\"))"},
      {"exhausted list", {" semantics/1.0(C\"x\")"}, " semantics/1.0(R\"to\"(C\"x\")?)"},
      {"empty list", {}, " semantics/1.0(R\"to\"?" "?)"},
  };
  for (const Case& c : cases) {
    const Parsed p = MatchN(h.get(), {to, city, city}, c.subparses);
    EXPECT_EQ(p.rc, 1) << c.what;
    EXPECT_EQ(p.text, c.text) << c.what;
  }
  int more = -1;
  char* text = nullptr;
  const int numbers[] = {to, city, city, 0};
  EXPECT_EQ(yqgpMatchN(h.get(), numbers, nullptr, &more, &text), 1) << "no list at all";
  EXPECT_STREQ(text, " semantics/1.0(R\"to\"?" "?)");
  yqgpDelete(text);
}

TEST(YqgpParseText, PrefixTagComesBeforeTheRoot) {
  LbgBuilder b;
  b.Prefix({Tag("early"), Raw(0), Tag("late")}).Rule("R", {{W("a")}});
  EXPECT_EQ(TextOf(b, {"a"}), " semantics/1.0{!{late}}!}(R\"a\")");
}

TEST(YqgpParseText, RepeatedWordsAndTheReferenceWord) {
  LbgBuilder b;
  b.Rule("R", {{W("a").Rep(2), Ref("S")}}).Rule("S", {{W("b"), Tag("t")}});
  EXPECT_EQ(TextOf(b, {"a", "a", "b"}), " semantics/1.0(R\"a\"\"a\"(S\"b\"{!{t}}!}))");
  // A token standing for the word of the reference that entered the rule.
  LbgBuilder self;
  const int a = self.StringNumber("a");
  self.Rule("R", {{W("x"), Raw(0x41000000u | static_cast<uint32_t>(a))}});
  EXPECT_EQ(TextOf(self, {"x", "a"}), " semantics/1.0(R\"x\"\"a\")");
}

TEST(YqgpParseText, SpokenPunctuation) {
  LbgBuilder b;
  b.Rule("R", {{W("call"), W("pound")}, {W("call"), W("star")}, {W("call")}});
  struct Case {
    const char* what;
    std::vector<const char*> words;
    int options;
    int rc;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"# as pound", {"call", "#"}, YQGP_SPOKEN, 1, " semantics/1.0(R\"call\"\"pound\")"},
      {"* as star", {"call", "*"}, YQGP_SPOKEN, 1, " semantics/1.0(R\"call\"\"star\")"},
      {"unknown one-character word ends the list", {"call", ".", "pound"}, YQGP_SPOKEN, 1,
       " semantics/1.0(R\"call\")"},
      {"# without the option", {"call", "#"}, 0, 0, nullptr},
      {"longer unknown word", {"call", ".."}, YQGP_SPOKEN, 0, nullptr},
  };
  const std::string image = b.Image();
  for (const Case& c : cases) {
    auto h = Open(image, c.options);
    ASSERT_NE(h, nullptr);
    const Parsed p = Match(h.get(), c.words);
    EXPECT_EQ(p.rc, c.rc) << c.what;
    if (c.text != nullptr) {
      EXPECT_EQ(p.text, c.text) << c.what;
    }
  }
  LbgBuilder no_pound;
  no_pound.Rule("R", {{W("call")}});
  const std::string other = no_pound.Image();
  auto h = Open(other, YQGP_SPOKEN);
  EXPECT_EQ(Match(h.get(), {"call", "#"}).rc, 0) << "pound unknown as well";
}

TEST(YqgpParseText, CaseOption) {
  LbgBuilder b;
  b.Rule("R", {{W("Hello"), W("world")}});
  EXPECT_EQ(TextOf(b, {"HELLO", "World"}), "<no parse>");
  EXPECT_EQ(TextOf(b, {"HELLO", "World"}, YQGP_NOCASE), " semantics/1.0(R\"Hello\"\"world\")");
}

// Records like the protocol's event words: the spelling is not first and
// the record is several pointers long.
struct EventRecord {
  uint32_t tag;
  const char* vocab;
  const char* spelling;
  uint32_t annotation;
  const char* pronunciation;
};
static_assert(sizeof(EventRecord) % sizeof(char*) == 0);

TEST(YqgpParseText, StrideOverRecords) {
  LbgBuilder b;
  b.Rule("R", {{W("a"), W("b")}});
  const std::string image = b.Image();
  constexpr int kStride = static_cast<int>(sizeof(EventRecord) / sizeof(char*));
  auto h = Open(image, YQGP_STRIDE | (kStride << YQGP_STRIDE_SHIFT));
  ASSERT_NE(h, nullptr);
  EventRecord records[3] = {{1, "v", "a", 0, "x"}, {2, "v", nullptr, 0, "y"}, {3, "v", "b", 0, "z"}};
  const Parsed p = Match(h.get(), {});
  EXPECT_EQ(p.rc, 0);
  int more = -1;
  char* text = nullptr;
  EXPECT_EQ(yqgpMatch(h.get(), 3, &records[0].spelling, &more, &text), 1);
  EXPECT_STREQ(text, " semantics/1.0(R\"a\"\"b\")");
  yqgpDelete(text);
}

}  // namespace yqgp_parse_text_test
