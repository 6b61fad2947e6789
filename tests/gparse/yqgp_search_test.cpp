#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/lbg_builder.h"
#include "gparse_test_util.h"
#include "yqgp.h"

namespace yqgp_search_test {

using gparse_test_util::Match;
using gparse_test_util::Open;
using gparse_test_util::Parsed;
using lbg::Alt;
using lbg::LbgBuilder;
using lbg::Raw;
using lbg::Ref;
using lbg::Tag;
using lbg::Void;
using lbg::W;

struct Case {
  const char* what;
  std::vector<const char*> words;
  int rc;
  int more;
  const char* text;  // null: no parse text
};

void Check(const LbgBuilder& b, int options, const std::vector<Case>& cases) {
  const std::string image = b.Image();
  auto h = Open(image, options);
  ASSERT_NE(h, nullptr);
  for (const Case& c : cases) {
    const Parsed p = Match(h.get(), c.words);
    EXPECT_EQ(p.rc, c.rc) << c.what;
    EXPECT_EQ(p.more, c.more) << c.what;
    EXPECT_EQ(p.has_text, c.text != nullptr) << c.what;
    if (c.text != nullptr) {
      EXPECT_EQ(p.text, c.text) << c.what;
    }
  }
}

TEST(YqgpSearch, ResultAndContinuation) {
  LbgBuilder b;
  b.Rule("R", {{W("a"), W("b"), W("c").Rep(1)}});
  Check(b, 0,
        {
            {"no words", {}, 0, 0, nullptr},
            {"only empty words", {"", nullptr}, 0, 0, nullptr},
            {"a beginning", {"a"}, 0, 1, nullptr},
            {"complete and extendable", {"a", "b"}, 1, 1, " semantics/1.0(R\"a\"\"b\")"},
            {"complete only", {"a", "b", "c"}, 1, 0, " semantics/1.0(R\"a\"\"b\"\"c\")"},
            {"too many", {"a", "b", "c", "c"}, 0, 0, nullptr},
            {"not a sentence", {"b", "a"}, 0, 0, nullptr},
            {"unknown word", {"a", "zz"}, 0, 0, nullptr},
        });
}

TEST(YqgpSearch, FirstParseOption) {
  LbgBuilder b;
  b.Rule("R", {{W("a"), W("b").Rep(1)}});
  Check(b, YQGP_FIRST,
        {
            {"stops at the first parse", {"a"}, 1, 8, " semantics/1.0(R\"a\")"},
            {"complete only", {"a", "b"}, 1, 8, " semantics/1.0(R\"a\"\"b\")"},
            {"unknown word keeps the option", {"q"}, 0, 8, nullptr},
            {"no words", {}, 0, 0, nullptr},
        });
  LbgBuilder longer;
  longer.Rule("R", {{W("a"), W("b")}, {W("a")}});
  Check(longer, YQGP_FIRST,
        {{"ran out of words before the parse", {"a"}, 1, 1, " semantics/1.0(R\"a\")"}});
}

TEST(YqgpSearch, OptionalRuleIsFirstSkipped) {
  LbgBuilder b;
  b.Rule("R", {{W("A"), Ref("O").Rep(1), W("B")}}).Rule("O", {{W("B")}});
  Check(b, 0,
        {
            {"without the optional rule", {"A", "B"}, 1, 1, " semantics/1.0(R\"A\"\"B\")"},
            {"with the optional rule", {"A", "B", "B"}, 1, 0, " semantics/1.0(R\"A\"(O\"B\")\"B\")"},
        });
}

TEST(YqgpSearch, LeftRecursionBacktracks) {
  LbgBuilder b;
  b.Rule("L", {{Ref("L"), W("x")}, {W("y")}});
  Check(b, 0,
        {
            {"the other alternative", {"y"}, 1, 0, " semantics/1.0(L\"y\")"},
            {"recursion never entered", {"y", "x"}, 0, 0, nullptr},
        });
}

TEST(YqgpSearch, RepetitionMatchingNothingIsNotRepeated) {
  LbgBuilder b;
  b.Rule("R", {{W("a"), Ref("E").Rep(2), W("b")}}).Rule("E", {{}, {W("c")}});
  Check(b, 0,
        {
            {"none", {"a", "b"}, 1, 0, " semantics/1.0(R\"a\"\"b\")"},
            {"two", {"a", "c", "c", "b"}, 1, 0, " semantics/1.0(R\"a\"(E\"c\")(E\"c\")\"b\")"},
        });
}

TEST(YqgpSearch, RepetitionKinds) {
  LbgBuilder counted;
  counted.Rule("R", {{W("a").Count(2, 3)}});
  Check(counted, 0,
        {
            {"one is too few", {"a"}, 0, 1, nullptr},
            {"two", {"a", "a"}, 1, 1, " semantics/1.0(R\"a\"\"a\")"},
            {"three", {"a", "a", "a"}, 1, 0, " semantics/1.0(R\"a\"\"a\"\"a\")"},
            {"four is too many", {"a", "a", "a", "a"}, 0, 0, nullptr},
        });
  LbgBuilder further;  // bit 27: the bounds stand one word further
  further.Rule("R", {{W("a").Count(2, 2).Further(0x60000000u), W("b")}});
  Check(further, 0,
        {
            {"two then b", {"a", "a", "b"}, 1, 0, " semantics/1.0(R\"a\"\"a\"\"b\")"},
            {"three", {"a", "a", "a", "b"}, 0, 0, nullptr},
        });
  LbgBuilder plus;
  plus.Rule("R", {{Ref("D").Rep(3)}}).Rule("D", {{W("d")}});
  Check(plus, 0,
        {
            {"one or more: none", {}, 0, 0, nullptr},
            {"one or more: two", {"d", "d"}, 1, 1, " semantics/1.0(R(D\"d\")(D\"d\"))"},
        });
  LbgBuilder zero_min;
  const int digit = zero_min.AnonRule({{W("1")}, {W("2")}});
  zero_min.Rule("R", {{W("x"), lbg::Anon(digit).Count(0, 2)}}).Root("R");
  Check(zero_min, 0,
        {
            {"counted from zero: none", {"x"}, 1, 1, " semantics/1.0(R\"x\")"},
            {"counted from zero: two", {"x", "2", "1"}, 1, 0, " semantics/1.0(R\"x\"\"2\"\"1\")"},
        });
}

TEST(YqgpSearch, VoidAndIgnoredTokens) {
  LbgBuilder b;
  b.Rule("R", {{W("a"), Void()}, {W("a"), Raw(0x60000001u), Raw(0xB0000000u), Raw(0xA0000002u), W("b")}});
  Check(b, 0,
        {
            {"void never matches", {"a"}, 0, 1, nullptr},
            {"other tokens are skipped", {"a", "b"}, 1, 0, " semantics/1.0(R\"a\"\"b\")"},
        });
}

TEST(YqgpSearch, BadBoundWordsAreReportedAndUsed) {
  LbgBuilder b;
  // A counted word whose bounds are not bound words: 2 and 2 all the same.
  b.Rule("R", {{W("a")}});
  const int a = b.StringNumber("a");
  b.Rule("S", {{Raw(0x44000000u | static_cast<uint32_t>(a)), Raw(0x60000002u), Raw(0x60000002u)}}).Root("S");
  const std::string image = b.Image();
  auto h = Open(image);
  ASSERT_NE(h, nullptr);
  testing::internal::CaptureStderr();
  const Parsed p = Match(h.get(), {"a", "a"});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(p.rc, 1);
  EXPECT_NE(err.find("HUH? expected min repeat value but found 60000002 ?\n"), std::string::npos);
  EXPECT_NE(err.find("HUH? expected max repeat value but found 60000002 ?\n"), std::string::npos);
}

TEST(YqgpSearch, HandleParsesAgainAndAgain) {
  LbgBuilder b;
  b.Rule("R", {{W("a"), Ref("R").Rep(1)}});
  const std::string image = b.Image();
  auto h = Open(image);
  ASSERT_NE(h, nullptr);
  std::vector<const char*> words;
  for (int n = 1; n <= 40; ++n) {
    words.push_back("a");
    std::string text = " semantics/1.0";
    for (int i = 0; i < n; ++i) text += "(R\"a\"";
    text += std::string(static_cast<std::size_t>(n), ')');
    const Parsed p = Match(h.get(), words);
    ASSERT_EQ(p.rc, 1) << n;
    EXPECT_EQ(p.text, text);
  }
}

}  // namespace yqgp_search_test
