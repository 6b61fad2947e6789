#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "acoustic_fixture/package_writer.h"
#include "fixtures/lbg_builder.h"
#include "gparse_test_util.h"
#include "yqgp.h"

namespace yqgp_open_test {

using acoustic_fixture::PackageBytes;
using gparse_test_util::Match;
using gparse_test_util::Open;
using lbg::LbgBuilder;
using lbg::W;

int OpenResult(const std::string& bytes, int size) {
  fsgHandle* h = reinterpret_cast<fsgHandle*>(&h);  // untouched on failure
  fsgHandle* const before = h;
  const int rc = yqgpOpen(bytes.data(), size, 0, &h);
  if (rc == YQGP_OPENED) {
    yqgpClose(h);
  } else {
    EXPECT_EQ(h, before);
  }
  return rc;
}
int OpenResult(const std::string& bytes) { return OpenResult(bytes, static_cast<int>(bytes.size())); }

LbgBuilder Small() {
  LbgBuilder b;
  b.Rule("R", {{W("a"), W("b")}});
  return b;
}

TEST(YqgpOpen, ContainersAndMagic) {
  const std::string image = Small().Image();
  struct Case {
    const char* what;
    std::string bytes;
    int rc;
  };
  const std::vector<Case> cases = {
      {"bare image", image, YQGP_OPENED},
      {"bare buffer without LBG1", std::string(100, 'x'), YQGP_NOT_IMAGE},
      {"shorter than the magic", "PKG", YQGP_NOT_IMAGE},
      {"package holding bgf", PackageBytes({{"bgf", image}}), YQGP_OPENED},
      {"bgf behind other entries", PackageBytes({{"fsg", "12345"}, {"vid", "abc"}, {"bgf", image}}), YQGP_OPENED},
      {"empty bgf", PackageBytes({{"fsg", "12345"}, {"bgf", ""}}), YQGP_NOT_IMAGE},
      {"package without bgf", PackageBytes({{"fsg", image}}), YQGP_NOT_IMAGE},
      {"bgf without LBG1", PackageBytes({{"bgf", std::string(200, 'y')}}), YQGP_NO_LBG1},
      {"bgf shorter than the magic", PackageBytes({{"bgf", "LBG"}}), YQGP_NO_LBG1},
  };
  for (const Case& c : cases) EXPECT_EQ(OpenResult(c.bytes), c.rc) << c.what;
}

TEST(YqgpOpen, PackageEntryPastTheBufferIsNoImage) {
  std::string package = Small().Package();
  lbg::StoreWord(&package, 12, static_cast<uint32_t>(package.size() + 1));
  EXPECT_EQ(OpenResult(package), YQGP_NOT_IMAGE);
}

TEST(YqgpOpen, DamagedImagesAreRejected) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  auto with = [](LbgBuilder b) { return b.Image(); };
  const std::string good = Small().Image();
  std::vector<Case> cases = {
      {"header cut short", good.substr(0, 60)},
      {"last string unterminated", good.substr(0, good.size() - 1)},
      {"network offset past the end", with(Small().Header(1, 0x7FFFFFF0))},
      {"network longer than the image", with(Small().Header(3, 0x10000))},
      {"more strings than bytes", with(Small().Header(6, 0x100000))},
      {"no strings", with(Small().Header(6, 0))},
      {"tag-format string beyond the table", with(Small().Header(12, 99))},
      {"language string beyond the table", with(Small().Header(18, 99))},
      {"trailing words longer than the network", with(Small().Header(17, 50))},
      {"root name beyond the table", with(Small().Header(7, 0x90FFFFFF))},
      {"anonymous root without anonymous rules", with(Small().Header(7, 0x91000000))},
      {"named entry beyond the table", with(Small().RawNetwork({0x90FFFFFFu, 0x40000002u, 0, 0}))},
      {"anonymous entry beyond the count", with(Small().RawNetwork({0x91000003u, 0x40000002u, 0, 0}))},
      {"named reference beyond the table", with(Small().RawNetwork({0x90000002u, 0x1000FFFFu, 0, 0}))},
      {"anonymous reference beyond the count", with(Small().RawNetwork({0x90000002u, 0x20000000u, 0, 0}))},
      {"word beyond the table", with(Small().RawNetwork({0x90000002u, 0x4000FFFFu, 0, 0}))},
      {"tag beyond the table", with(Small().RawNetwork({0x90000002u, 0x5000FFFFu, 0, 0}))},
      {"embedded word beyond the table", with(Small().RawNetwork({0x90000002u, 0x3000FFFFu, 0, 0}))},
      {"counted repetition without its bounds", with(Small().RawNetwork({0x90000002u, 0x44000002u}))},
      {"counted repetition missing its max", with(Small().RawNetwork({0x90000002u, 0x44000002u, 0x70000001u}))},
  };
  LbgBuilder no_rules;
  no_rules.Prefix({W("a")}).Root("a");
  cases.push_back({"no rule entry", no_rules.Image()});
  for (const Case& c : cases) EXPECT_EQ(OpenResult(c.bytes), YQGP_NOT_IMAGE) << c.what;
  // The size counts: the good image opens only with all its bytes.
  EXPECT_EQ(OpenResult(good, static_cast<int>(good.size()) - 1), YQGP_NOT_IMAGE);
  EXPECT_EQ(OpenResult(good, -1), YQGP_NOT_IMAGE);
}

TEST(YqgpOpen, MisplacedRuleEntryIsReportedAndOpens) {
  LbgBuilder b = Small();
  b.Rule("S", {{W("c")}}).RawNetwork({0x40000002u, 0, 0});
  const std::string image = b.Image();
  testing::internal::CaptureStdout();
  auto h = Open(image);
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(out, "Unexpected token 40000002 after 2 end-tokens\n");
  EXPECT_EQ(Match(h.get(), {"a", "b"}).rc, 1);
}

TEST(YqgpOpen, LanguageHeadAndFind) {
  LbgBuilder b("semantics/1.0", "de_DE");
  b.Rule("R", {{W("eins"), W("zwei")}}).LanguageValue(7);
  const std::string image = b.Image();
  auto h = Open(image);
  ASSERT_NE(h, nullptr);
  const char* name = nullptr;
  EXPECT_EQ(yqgpLanguage(h.get(), &name), 7);
  EXPECT_STREQ(name, "de_DE");
  EXPECT_EQ(yqgpBgHead(h.get()), image.data());
  EXPECT_EQ(yqgpFind(h.get(), "zwei"), b.StringNumber("zwei"));
  EXPECT_EQ(yqgpFind(h.get(), "drei"), 0);
  EXPECT_EQ(yqgpFind(h.get(), "semantics/1.0"), 0) << "string 0 is never a word";

  LbgBuilder old("semantics/1.0", "fr_FR");
  old.Rule("R", {{W("un")}}).OldLanguageField();
  const std::string package = old.Package();
  auto h2 = Open(package);
  ASSERT_NE(h2, nullptr);
  EXPECT_EQ(yqgpLanguage(h2.get(), &name), 0);
  EXPECT_STREQ(name, "fr_FR");
  EXPECT_EQ(std::string(static_cast<const char*>(yqgpBgHead(h2.get())) + 8, 4), "LBG1");
}

TEST(YqgpOpen, TrailingWordsAreNotRules) {
  LbgBuilder b = Small();
  b.Trailing(3);
  const std::string image = b.Image();
  auto h = Open(image);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Match(h.get(), {"a", "b"}).text, " semantics/1.0(R\"a\"\"b\")");
}

TEST(YqgpOpen, NullArgumentsAreHarmless) {
  yqgpClose(nullptr);
  yqgpDelete(nullptr);
  EXPECT_EQ(yqgpOpen(nullptr, 10, 0, nullptr), YQGP_NOT_IMAGE);
  EXPECT_EQ(yqgpFind(nullptr, "a"), 0);
  EXPECT_EQ(yqgpBgHead(nullptr), nullptr);
}

}  // namespace yqgp_open_test
