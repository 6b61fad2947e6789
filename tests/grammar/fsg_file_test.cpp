#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "grammar/fsg_file.h"
#include "grammar/grammar_diag.h"
#include "grammar/tfsg.h"

namespace fsg_file_test {

using namespace grammar;

int32_t Long(const std::string& bytes, std::size_t at) {
  int32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}
int16_t Short(const std::string& bytes, std::size_t at) {
  int16_t v = 0;
  std::memcpy(&v, bytes.data() + at, 2);
  return v;
}
void PutLong(std::string& bytes, std::size_t at, int32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
void PutShort(std::string& bytes, std::size_t at, int16_t v) {
  std::memcpy(bytes.data() + at, &v, 2);
}

// Offsets of the header fields.
constexpr std::size_t kEngineData = 0, kPrivateData = 4, kInterns = 32, kNInterns = 36,
                      kExterns = 40, kNExterns = 44, kNWords = 52;
// First arc of the main record of a one-state grammar: T, table of 2, count.
constexpr std::size_t kFirstArc = 64 + 4 + 16;

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const GrammarError& e) {
    return e.text();
  }
  return "(none)";
}

class FsgFile : public ::testing::Test {
 protected:
  FsgFile() { ResetGrammarDiagnostics(); }
  ~FsgFile() override {
    zvTranslate = 0;
    ResetGrammarDiagnostics();
  }
  // A one-state grammar: "go" with p to the exit, the annotation anno.
  static void OneArc(TFSG& g, float p = 1.0f, const char* anno = nullptr) {
    g.Initial()->AddArc(nullptr, p, "go", anno, kOpPlain);
  }
  std::string Written(TFSG& g, int version, const char* name = "g.fsg") {
    g.SetFSGVersion(version);
    g.WriteFile(dir.file(name).c_str());
    return fixtures::ReadFile(dir.file(name));
  }
  std::string Put(const std::string& bytes, const char* name = "in.fsg") {
    EXPECT_TRUE(fixtures::WriteFile(dir.file(name), bytes));
    return dir.file(name);
  }
  fixtures::TempDir dir;
};

TEST_F(FsgFile, OneArcInVersionOne) {
  TFSG g("g", TSubFSG::kEqNone);
  OneArc(g);
  std::string b = Written(g, 1);
  EXPECT_EQ(b.substr(8, 8), "SACZEL01");
  EXPECT_EQ(Long(b, 16), 64);
  EXPECT_EQ(Long(b, 20), 6);
  EXPECT_EQ(Long(b, 24), 4);
  EXPECT_EQ(Long(b, 28), 1);
  EXPECT_EQ(Long(b, kNInterns), 1);
  EXPECT_EQ(Long(b, kInterns), 32);
  EXPECT_EQ(Long(b, kNWords), 1);
  EXPECT_EQ(Long(b, kPrivateData), 25);
  // T, first arcs 0 and 1, count 1.
  EXPECT_EQ(Long(b, 68), 2);
  EXPECT_EQ(Long(b, 72), 0);
  EXPECT_EQ(Long(b, 76), 1);
  EXPECT_EQ(Long(b, 80), 1);
  EXPECT_EQ(Short(b, kFirstArc), 1);      // WordId
  EXPECT_EQ(Short(b, kFirstArc + 2), 1);  // NextState: no target
  EXPECT_EQ(Short(b, kFirstArc + 4), 0);  // LogProb
  EXPECT_EQ(Short(b, kFirstArc + 6), 0);  // AnnotationI
  EXPECT_EQ(Long(b, kFirstArc + 8), 1);   // annotation count
  EXPECT_EQ(Long(b, kFirstArc + 12), 0);  // its offset
  const int32_t engine = Long(b, kEngineData);
  EXPECT_EQ(engine, 64 + 4 + 32 + 3);
  EXPECT_EQ(b.substr(static_cast<std::size_t>(engine) - 3, 3), std::string("go\0", 3));
  ASSERT_EQ(b.size(), static_cast<std::size_t>(engine) + 25);
  EXPECT_EQ(b.substr(static_cast<std::size_t>(engine), 8), "02 GB   ");
  EXPECT_EQ(Long(b, static_cast<std::size_t>(engine) + 8), 24);
  EXPECT_EQ(Long(b, static_cast<std::size_t>(engine) + 12), 1);
  EXPECT_EQ(b.back(), '\0');
}

TEST_F(FsgFile, VersionTwoMarksByteOrderAndPads) {
  TFSG g("g", TSubFSG::kEqNone);
  OneArc(g);
  std::string b = Written(g, 2);
  EXPECT_EQ(b.substr(8, 8), "SACZEL02");
  EXPECT_EQ(static_cast<uint32_t>(Long(b, kPrivateData)), 0xFF0000FFu);
  const int32_t engine = Long(b, kEngineData);
  EXPECT_EQ(engine, 104);
  EXPECT_EQ(b[103], '\0');
  EXPECT_EQ(b.substr(104, 8), "03 GB   ");
}

TEST_F(FsgFile, ProbabilitiesAreTruncatedLogs) {
  TFSG g("g", TSubFSG::kEqNone);
  TState* s1 = g.AddState();
  g.Initial()->AddArc(s1, 0.5f, "a", nullptr, kOpPlain);
  g.Initial()->AddArc(s1, 1.0f, "b", nullptr, kOpPlain);
  s1->AddArc(nullptr, 0.1f, "c", nullptr, kOpPlain);
  std::string b = Written(g, 2);
  // T 3, three first arcs, count: then arcs of 8 bytes.
  const std::size_t arcs = 64 + 4 + 4 + 12 + 4;
  EXPECT_EQ(Short(b, arcs + 4), -77);
  EXPECT_EQ(Short(b, arcs + 8 + 4), -1);
  EXPECT_EQ(Short(b, arcs + 16 + 4), -256);
  EXPECT_EQ(g.prob2logp(0.5f), -77);
  EXPECT_EQ(g.prob2logp(1.0f), 0);

  TFSG r("r", TSubFSG::kEqNone);
  r.ReadFile(dir.file("g.fsg").c_str(), 0);
  ASSERT_EQ(r.stateCount(), 2);
  ASSERT_EQ(r.Initial()->arcCount(), 2);
  EXPECT_NEAR(r.Initial()->arc(0)->probability, 0.50029, 1e-5);
  EXPECT_NEAR(r.Initial()->arc(1)->probability, 0.99105, 1e-5);
  EXPECT_STREQ(r.Initial()->arc(1)->word->text.c_str(), "b");
  EXPECT_EQ(r.Initial()->arc(1)->target, r.state(1));
  EXPECT_EQ(r.state(1)->arc(0)->target, nullptr);
  EXPECT_EQ(r.normalized, 1);
  EXPECT_EQ(r.version, 2);
}

TEST_F(FsgFile, LowestLogProbIsAZeroProbability) {
  TFSG g("g", TSubFSG::kEqNone);
  OneArc(g);
  std::string b = Written(g, 1);
  PutShort(b, kFirstArc + 4, -32768);
  TFSG r("r", TSubFSG::kEqNone);
  EXPECT_EQ(ErrorOf([&] { r.ReadFile(Put(b).c_str(), 0); }), "arc 0 has zero probability");
}

TEST_F(FsgFile, AnnotationsTakeTheFormOfTheirVersion) {
  struct Case {
    int version;
    const char* annotation;
    std::string stored;
  };
  const Case cases[] = {
      {1, "x", std::string("&x.\0", 4)},
      {2, "x", std::string("\x04x\0", 3)},
      {3, "12", std::string("\x02" "12\0", 4)},
      {3, "\"q\"", std::string("\x04q\0", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    TFSG g("g", TSubFSG::kEqNone);
    OneArc(g, 1.0f, c.annotation);
    std::string b = Written(g, c.version);
    const std::size_t area = static_cast<std::size_t>(Long(b, kEngineData)) + 24;
    EXPECT_EQ(Long(b, area - 12), static_cast<int32_t>(1 + c.stored.size()));
    EXPECT_EQ(b.substr(area, 1 + c.stored.size()), std::string(1, '\0') + c.stored);
    if (c.version == 3) {
      EXPECT_EQ(Long(b, kFirstArc + 8), 1);  // offset, not index
    }
    TFSG r("r", TSubFSG::kEqNone);
    r.ReadFile(dir.file("g.fsg").c_str(), 0);
    ASSERT_EQ(r.annotations.count(), 2);
    std::string expected = c.annotation[0] == '"' ? "q" : c.annotation;
    EXPECT_EQ(TextOr(r.Initial()->arc(0)->annotation->text.c_str()), expected);
  }
}

// Two sub-grammars and an extern, in version 2.
void WithSubsAndExtern(TFSG& g) {
  for (const char* name : {"a", "b"}) {
    TWord* ref = g.annotatedSubs.Add(name);
    auto* sub = new TSubFSG(name, &g);
    sub->Initial()->AddArc(nullptr, 1.0f, name, nullptr, kOpPlain);
    Retain(sub);
    g.subs.Append(sub);
    g.Initial()->AddArcX(nullptr, 0.25f, ref, nullptr, kOpPlain);
  }
  g.Initial()->AddExternArc(nullptr, 0.5f, "<dates>", nullptr, kOpPlain);
}

TEST_F(FsgFile, ExternAndSubGrammarIds) {
  TFSG g("g", TSubFSG::kEqNone);
  WithSubsAndExtern(g);
  std::string b = Written(g, 2);
  EXPECT_EQ(Long(b, kNInterns), 3);
  EXPECT_EQ(Long(b, kNExterns), 1);
  EXPECT_EQ(Long(b, kExterns), 6);
  std::vector<int> ids;
  const std::size_t arcs = 64 + 4 + 4 + 8 + 4;
  for (int a = 0; a < 3; ++a) ids.push_back(static_cast<uint16_t>(Short(b, arcs + 8 * a)));
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int>{65533, 65534, 65535}));
  const std::size_t externs = static_cast<std::size_t>(64 + 4 + Long(b, kInterns));
  EXPECT_EQ(b.substr(externs, 6), std::string("dates\0", 6));

  TFSG r("r", TSubFSG::kEqNone);
  r.ReadFile(dir.file("g.fsg").c_str(), 0);
  ASSERT_EQ(r.subs.count(), 2);
  EXPECT_STREQ(r.subs[0]->name.c_str(), "intern #0");
  EXPECT_EQ(r.subs[1]->Initial()->arcCount(), 1);
  ASSERT_EQ(r.externs.count(), 1);
  EXPECT_STREQ(r.externs[0]->text.c_str(), "<dates>");
  EXPECT_EQ(r.externs[0]->id, 65533);
  int refs = 0;
  for (int a = 0; a < r.Initial()->arcCount(); ++a) {
    TWord* w = r.Initial()->arc(a)->word;
    if (w->kind == kWordReference) {
      EXPECT_EQ(w, r.rules[w->id]);
      ++refs;
    }
  }
  EXPECT_EQ(refs, 2);
}

TEST_F(FsgFile, RoundTripKeepsStructureInEveryVersion) {
  for (int version = 1; version <= 3; ++version) {
    SCOPED_TRACE(version);
    TFSG g("g", TSubFSG::kEqNone);
    TState* s1 = g.AddState();
    g.Initial()->AddArc(s1, 0.5f, "turn", "t", kOpPlain);
    g.Initial()->AddArc(s1, 0.5f, "switch", "s", kOpPlain);
    s1->AddArc(nullptr, 1.0f, "on", "1", kOpPlain);
    g.Flags(0x410);
    std::string b = Written(g, version);
    TFSG r("r", TSubFSG::kEqNone);
    r.ReadFile(dir.file("g.fsg").c_str(), 0);
    EXPECT_EQ(r.parameters, 0x410);
    EXPECT_EQ(r.version, version);
    EXPECT_EQ(r.version1, version == 1);
    EXPECT_EQ(r.idLimit, version == 3 ? 0x7FFFFFFF : 0xFFFF);
    ASSERT_EQ(r.stateCount(), 2);
    ASSERT_EQ(r.Initial()->arcCount(), 2);
    ASSERT_EQ(r.words.count(), 4);
    ASSERT_EQ(r.annotations.count(), 4);
    std::string pairs;
    for (int s = 0; s < 2; ++s) {
      for (int a = 0; a < r.state(s)->arcCount(); ++a) {
        TArc* arc = r.state(s)->arc(a);
        pairs += std::string(arc->word->text.c_str()) + "=" + arc->annotation->text.c_str() + " ";
      }
    }
    EXPECT_EQ(pairs, "switch=s turn=t on=1 ");
    EXPECT_EQ(r.words.Lookup("on", 0), r.state(1)->arc(0)->word);
  }
}

TEST_F(FsgFile, TranslationSwitchMapsWordsButNotExterns) {
  TFSG g("g", TSubFSG::kEqNone);
  g.Initial()->AddArc(nullptr, 0.5f, "caf\xE9", nullptr, kOpPlain);
  g.Initial()->AddExternArc(nullptr, 0.5f, "<\xE9>", nullptr, kOpPlain);
  zvTranslate = 1;
  std::string b = Written(g, 2);
  EXPECT_NE(b.find(std::string("caf\x82\0", 5)), std::string::npos);
  EXPECT_NE(b.find(std::string("\0\x82\0", 3)), std::string::npos);
  TFSG r("r", TSubFSG::kEqNone);
  r.ReadFile(dir.file("g.fsg").c_str(), 0);
  EXPECT_STREQ(r.words[1]->text.c_str(), "caf\xE9");
  EXPECT_STREQ(r.externs[0]->text.c_str(), "<\x82>");
}

TEST_F(FsgFile, CodePageTablesArePermutationsAndInverse) {
  std::vector<bool> seen(256);
  for (int i = 0; i < 256; ++i) {
    seen[c1252to850[i]] = true;
    EXPECT_EQ(c850to1252[c1252to850[i]], i);
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);
  const std::pair<int, int> pairs[] = {{'a', 'a'}, {0x1A, 0x7F}, {0x7F, 0x1C}, {0x83, 0x9F},
                                       {0xAF, 0xD1}, {0xD0, 0xEE}, {0xE9, 0x82}, {0xA0, 0xFF}};
  for (auto [from, to] : pairs) EXPECT_EQ(c1252to850[from], to) << from;
  char text[] = "\xE9t\xE9";
  Convert(text, c1252to850);
  EXPECT_STREQ(text, "\x82t\x82");
}

TEST_F(FsgFile, WriterLimitsAndOpenFailure) {
  struct Case {
    int words, annotations, states;
    const char* error;
  };
  const Case cases[] = {
      {3, 0, 0, "more than 64K words and externs"},
      {0, 3, 0, "more than 64K annotations"},
      {0, 0, 3, "more than 64K states"},
  };
  for (const Case& c : cases) {
    TFSG g("g", TSubFSG::kEqNone);
    g.SetFSGVersion(2);
    TState* s = g.Initial();
    for (int i = 0; i < c.states; ++i) s = g.AddState();
    for (int i = 0; i < std::max({c.words, c.annotations, 1}); ++i) {
      std::string w = i < c.words ? "w" + std::to_string(i) : "w";
      std::string a = "a" + std::to_string(i);
      g.Initial()->AddArc(s == g.Initial() ? nullptr : s, 1.0f, w.c_str(),
                          i < c.annotations ? a.c_str() : nullptr, kOpPlain);
    }
    g.useNullArcs = 1;  // keeps repeated words single
    g.idLimit = 3;
    EXPECT_EQ(ErrorOf([&] { g.WriteFile(dir.file("limit.fsg").c_str()); }), c.error);
  }
  TFSG g("g", TSubFSG::kEqNone);
  OneArc(g);
  std::string missing = dir.file("no/such/g.fsg");
  EXPECT_EQ(ErrorOf([&] { g.WriteFile(missing.c_str()); }),
            "can't open '" + missing + "' (missing directory or filename too long)");
}

std::string Package(const std::vector<std::pair<std::string, std::string>>& entries) {
  const int32_t table = static_cast<int32_t>(8 * (entries.size() + 1));
  std::string out = "PKG1";
  out.append(4, '\0');
  PutLong(out, 4, table);
  std::string data;
  for (const auto& [name, bytes] : entries) {
    std::string n = name;
    n.resize(4, '\0');
    data += bytes;
    out += n;
    out.append(4, '\0');
    PutLong(out, out.size() - 4, table + static_cast<int32_t>(data.size()));
  }
  return out + data;
}

TEST_F(FsgFile, PackagesFindTheirEntryAmongTheFirstTwo) {
  TFSG g("g", TSubFSG::kEqNone);
  OneArc(g);
  const std::string fsg = Written(g, 2);
  const std::string path = dir.file("p.pkg");
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    bool ok;
  };
  const Case cases[] = {
      {{{"fsg", fsg}}, true},
      {{{"bgf", "xxxx"}, {"fsg", fsg}}, true},
      {{{"bgf", "xxxx"}, {"vit", "yy"}, {"fsg", fsg}}, false},
      {{{"fsgx", fsg}}, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(fixtures::WriteFile(path, Package(c.entries)));
    TFSG r("r", TSubFSG::kEqNone);
    std::string error = ErrorOf([&] { r.ReadFile(path.c_str(), 0); });
    if (c.ok) {
      EXPECT_EQ(error, "(none)");
      EXPECT_STREQ(r.words[1]->text.c_str(), "go");
    } else {
      EXPECT_EQ(error, path + " does not appear to be a valid .fsg file");
    }
  }
}

TEST_F(FsgFile, DamagedFilesAreRefused) {
  TFSG g("g", TSubFSG::kEqNone);
  OneArc(g, 1.0f, "x");
  const std::string good = Written(g, 1);
  const std::string engine = std::to_string(Long(good, kEngineData));
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    std::string error;  // after the path
  };
  const std::string invalid = " does not appear to be a valid .fsg file";
  const Case cases[] = {
      {"short", [](std::string& b) { b.resize(40); }, invalid},
      {"signature", [](std::string& b) { b[15] = '4'; }, invalid},
      {"version zero", [](std::string& b) { b[15] = '0'; }, invalid},
      {"byte order", [](std::string& b) { PutLong(b, kPrivateData, -5); }, " is in wrong byte order"},
      {"private tag", [](std::string& b) { b[static_cast<std::size_t>(Long(b, 0))] = '9'; },
       "private data section in # is not in valid format"},
      {"engine data past the end", [](std::string& b) { PutLong(b, 0, 5000); }, invalid},
      {"interns past the engine data", [](std::string& b) { PutLong(b, kInterns, 4000); }, invalid},
      {"word count", [](std::string& b) { PutLong(b, kNWords, 3); }, invalid},
      {"state count", [](std::string& b) { PutLong(b, 68, 100000); }, invalid},
      {"first arc beyond count", [](std::string& b) { PutLong(b, 72, 2); }, invalid},
      {"arc count", [](std::string& b) { PutLong(b, 80, 7); }, invalid},
      {"word id", [](std::string& b) { PutShort(b, kFirstArc, 9); }, "#bad WordId 9"},
      {"annotation index", [](std::string& b) { PutShort(b, kFirstArc + 6, 5); }, invalid},
      {"area past the end", [](std::string& b) { PutLong(b, static_cast<std::size_t>(Long(b, 0)) + 12, 0x7FFFFFF0); }, invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string b = good;
    c.damage(b);
    std::string path = Put(b);
    std::string expected = c.error;
    if (expected[0] == '#') {
      expected = expected.substr(1);
    } else if (expected.find('#') != std::string::npos) {
      expected.replace(expected.find('#'), 1, path);
    } else {
      expected = path + expected;
    }
    TFSG r("r", TSubFSG::kEqNone);
    EXPECT_EQ(ErrorOf([&] { r.ReadFile(path.c_str(), 0); }), expected);
  }
  TFSG r("r", TSubFSG::kEqNone);
  std::string none = dir.file("none.fsg");
  EXPECT_EQ(ErrorOf([&] { r.ReadFile(none.c_str(), 0); }),
            "can't open '" + none + "' (No such file or directory)");
}

TEST_F(FsgFile, VersionThreeUnknownOffsetIsRaised) {
  TFSG g("g", TSubFSG::kEqNone);
  OneArc(g, 1.0f, "x");
  std::string b = Written(g, 3);
  // Arc of 16 bytes: the annotation offset at 8.
  PutLong(b, kFirstArc + 8, 2);
  TFSG r("r", TSubFSG::kEqNone);
  EXPECT_EQ(ErrorOf([&] { r.ReadFile(Put(b).c_str(), 0); }),
            "Can't find index for offset 2, there must be a format mismatch");
  PutLong(b, kFirstArc + 8, -4);
  TFSG r2("r", TSubFSG::kEqNone);
  EXPECT_EQ(ErrorOf([&] { r2.ReadFile(Put(b).c_str(), 0); }), "Got a negtive offset -4");
}

TEST_F(FsgFile, VerboseDumpListsHeaderRecordsAndTexts) {
  TFSG g("g", TSubFSG::kEqNone);
  OneArc(g, 1.0f, "x");
  g.Flags(0x410);
  Written(g, 1);
  GrammarOutputCapture capture;
  TFSG r("r", TSubFSG::kEqNone);
  r.ReadFile(dir.file("g.fsg").c_str(), 3);
  const std::string& out = capture.out();
  for (const char* line :
       {"version       SACZEL01\n\nnSections     6\n", "lPrivateData  29  0x0000001D\n",
        "parameters 0x410\n  TQ_PHRASE_NO_INSERTIONS\n  TQ_PHRASE_ALLOW_SILENCES\n\n",
        "850->1252 translation off\n\n", "annotation     1: '&x.'\n", " 2 annotations\n\n",
        "main grammar\n\n    2 states\n    state   0: first arc   0\n",
        "    arc   0: WordId     1, NextState   1, LogProb    0, AnnotationI   1\n",
        "    2 annotations\n    annotation 0: 0\n    annotation 1: 1\n\n",
        "word     1: 'go'\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n---\n" << out;
  }
}

// Writes a one-state grammar of word (or extern, in brackets) to path.
void WriteOne(const std::string& path, const char* word, int version = 2) {
  TFSG g("g", TSubFSG::kEqNone);
  if (word[0] == '<') {
    g.Initial()->AddExternArc(nullptr, 1.0f, word, nullptr, kOpPlain);
  } else {
    g.Initial()->AddArc(nullptr, 1.0f, word, nullptr, kOpPlain);
  }
  g.SetFSGVersion(version);
  g.WriteFile(path.c_str());
}

class Externs : public FsgFile {
 protected:
  Externs() { ClearExternRegistry(); }
  ~Externs() override { ClearExternRegistry(); }
};

TEST_F(Externs, LoadedBesideTheGrammarWithItsExtension) {
  WriteOne(dir.file("main.fsg"), "<num>");
  WriteOne(dir.file("num.fsg"), "<digit>");
  WriteOne(dir.file("digit.fsg"), "seven");
  TFSG main("main", TSubFSG::kEqNone);
  main.ReadFile(dir.file("main.fsg").c_str(), 0);
  EXPECT_EQ(TFSG::Extern("num", nullptr), nullptr);
  main.LoadExterns(dir.file("main.fsg").c_str(), 0);
  TFSG* num = TFSG::Extern("num", nullptr);
  ASSERT_NE(num, nullptr);
  EXPECT_EQ(TFSG::Extern("<num>", nullptr), num);
  EXPECT_STREQ(num->name.c_str(), "num");
  TFSG* digit = TFSG::Extern("digit", nullptr);
  ASSERT_NE(digit, nullptr);
  EXPECT_STREQ(digit->words[1]->text.c_str(), "seven");
  // A registered name is not read again.
  EXPECT_EQ(TFSG::Extern("num", dir.file("digit.fsg").c_str()), num);
}

TEST_F(Externs, PathWithoutExtensionLooksForFst) {
  WriteOne(dir.file("num.fst"), "one");
  TFSG main("main", TSubFSG::kEqNone);
  main.Initial()->AddExternArc(nullptr, 1.0f, "<num>", nullptr, kOpPlain);
  main.LoadExterns(dir.file("main").c_str(), 0);
  ASSERT_NE(TFSG::Extern("num", nullptr), nullptr);
}

TEST_F(Externs, CyclesEndAndUnsafeNamesAreRefused) {
  WriteOne(dir.file("a.fsg"), "<b>");
  WriteOne(dir.file("b.fsg"), "<a>");
  TFSG main("main", TSubFSG::kEqNone);
  main.ReadFile(dir.file("a.fsg").c_str(), 0);
  main.LoadExterns(dir.file("a.fsg").c_str(), 0);
  EXPECT_NE(TFSG::Extern("a", nullptr), nullptr);
  EXPECT_NE(TFSG::Extern("b", nullptr), nullptr);
  for (const char* bad : {"<../x>", "<x/y>", "<x\\y>"}) {
    TFSG g("g", TSubFSG::kEqNone);
    g.Initial()->AddExternArc(nullptr, 1.0f, bad, nullptr, kOpPlain);
    EXPECT_EQ(ErrorOf([&] { g.LoadExterns(dir.file("g.fsg").c_str(), 0); }),
              std::string("invalid extern name '") + bad + "'");
  }
  TFSG g("g", TSubFSG::kEqNone);
  g.Initial()->AddExternArc(nullptr, 1.0f, "<missing>", nullptr, kOpPlain);
  EXPECT_NE(ErrorOf([&] { g.LoadExterns(dir.file("g.fsg").c_str(), 0); }), "(none)");
  EXPECT_EQ(TFSG::Extern("missing", nullptr), nullptr);
}

TEST_F(FsgFile, MergeWeighsTheGrammars) {
  WriteOne(dir.file("a.fsg"), "yes", 1);
  WriteOne(dir.file("b.fsg"), "no", 3);
  const char* files[] = {nullptr, nullptr, nullptr};
  std::string a = dir.file("a.fsg"), b = dir.file("b.fsg");
  files[0] = a.c_str();
  files[1] = b.c_str();
  files[2] = "never-read.fsg";
  const float weights[] = {1.0f, 3.0f, 0.0f};
  TFSG g("g", TSubFSG::kEqNone);
  g.SetFSGVersion(2);
  g.Merge(files, weights, 3, 1, 0);
  EXPECT_EQ(g.version, 3);
  ASSERT_EQ(g.Initial()->arcCount(), 2);
  float yes = 0.0f, no = 0.0f;
  for (auto& arc : g.Initial()->arcs) {
    (std::strcmp(arc->word->text.c_str(), "yes") == 0 ? yes : no) = arc->probability;
    EXPECT_EQ(g.words.Lookup(arc->word->text.c_str(), 0), arc->word);
  }
  EXPECT_FLOAT_EQ(yes, 0.25f);
  EXPECT_FLOAT_EQ(no, 0.75f);

  TFSG unchanged("u", TSubFSG::kEqNone);
  const float zero[] = {0.0f};
  unchanged.Merge(files, zero, 1, 0, 0);
  EXPECT_EQ(unchanged.Initial()->arcCount(), 0);
  const float negative[] = {1.0f, -1.0f};
  EXPECT_EQ(ErrorOf([&] { unchanged.Merge(files, negative, 2, 0, 0); }),
            "merge fsgs with wrong weights");
}

TEST(OffsetTableTest, KeepsAscendingOffsets) {
  OffsetTable t(8);
  EXPECT_EQ(t.findPosition(3), -1);
  for (int o : {0, 5, 3, 5}) t.add(o);
  ASSERT_EQ(t.count(), 3);
  EXPECT_EQ(t.entry(0), 0);
  EXPECT_EQ(t.entry(1), 3);
  EXPECT_EQ(t.entry(2), 5);
  EXPECT_EQ(t.getIndex(0), 0);
  EXPECT_EQ(t.getIndex(3), 1);
  EXPECT_EQ(t.getIndex(5), 2);
  EXPECT_EQ(t.getIndex(4), -1);
  EXPECT_EQ(t.getIndex(9), -1);
  OffsetTable u(2);
  u.add(5);
  u.add(3);
  EXPECT_EQ(u.entry(0), 3);
  EXPECT_EQ(u.entry(1), 5);
  GrammarOutputCapture capture;
  u.add(7);
  EXPECT_EQ(capture.out(), "Table is full, can't add anymore.\n");
  EXPECT_EQ(u.count(), 2);
  EXPECT_THROW(u.findPosition(-1), GrammarError);
}

}  // namespace fsg_file_test
