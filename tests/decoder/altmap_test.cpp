#include "decoder/altmap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "foundation/message_ids.h"
#include "foundation/stored_file.h"
#include "server/tag_map.h"

namespace altmap_test {

// One query's outputs as texts: per phrase "spelling/score" words.
struct Query {
  int rc = 0;
  std::vector<std::vector<std::string>> phrases;
  std::vector<_TQ_WORD> words;
};

Query Ask(AltMap& map, const std::string& file, int from, int fromMax, int toMin, int to, TagMap* tags = nullptr,
          std::vector<int> tagList = {}) {
  Query q;
  int nphrases = -1;
  int* indices = nullptr;
  int nwords = -1;
  _TQ_WORD* words = nullptr;
  q.rc = map.Get_List(file.c_str(), from, fromMax, toMin, to, tags, static_cast<int>(tagList.size()),
                      tagList.data(), &nphrases, &indices, &nwords, &words);
  if (q.rc != 0) {
    EXPECT_EQ(nphrases, 0);
    EXPECT_EQ(nwords, 0);
    EXPECT_EQ(words, nullptr);
    return q;
  }
  for (int p = 0; p < nphrases; ++p) {
    std::vector<std::string> phrase;
    for (int k = indices[p]; k < indices[p + 1]; ++k)
      phrase.push_back(std::string(words[k].spelling) + "/" + std::to_string(words[k].score));
    q.phrases.push_back(phrase);
  }
  q.words.assign(words, words + nwords);
  return q;
}

class AltFile {
 public:
  std::string Write(const std::string& text) {
    const std::string path = dir_.file("1.alt");
    EXPECT_TRUE(fixtures::WriteFile(path, text));
    return path;
  }
  std::string Path(const char* name) const { return dir_.file(name); }

 private:
  fixtures::TempDir dir_;
};

TEST(AltMap, StripFlagForms) {
  struct Case {
    std::string text;
    uint32_t flags;
    std::string rest;
  };
  const Case cases[] = {
      {"\x13\x1a\x11word", 0x1a3, "word"},  // digits, least significant first
      {"\x10word", 0, "word"},
      {std::string("\x01\xfe\x5cword"), 0x1a3, "word"},  // complement, high byte first
      {"\x02word", 2, "word"},
      {"\x0fword", 15, "word"},
      {"word", 0, "word"},
      {" word", 0, " word"},
      {std::string("\x01\xfe", 2), 0, std::string("\x01\xfe", 2)},  // cut short: no prefix
  };
  for (const Case& c : cases) {
    std::string buffer = c.text;
    char* p = buffer.data();
    EXPECT_EQ(AltMap::stripFlag(&p), c.flags) << c.rest;
    EXPECT_EQ(std::string(p), c.rest);
  }
}

TEST(AltMap, AGapGroupEndsAWordAndLeavesASilence) {
  AltFile f;
  AltMap map;
  Query q = Ask(map, f.Write("-99 80 2 10 hello 3 -35 40 world 5\n"), 10, 12, 78, 80);
  ASSERT_EQ(q.rc, 0);
  ASSERT_EQ(map.PhraseCount(), 2);
  EXPECT_EQ(map.Phrase(0).count, 2);
  EXPECT_EQ(map.Phrase(0).words[0].end, 35);
  EXPECT_EQ(map.Phrase(0).words[1].start, 40);
  EXPECT_EQ(map.Phrase(0).words[1].end, 80);
  const altphrase& gap = map.Phrase(1);
  ASSERT_EQ(gap.count, 1);
  EXPECT_STREQ(gap.words[0].spelling, "<SILENCE>");
  EXPECT_EQ(gap.words[0].start, 35);
  EXPECT_EQ(gap.words[0].end, 40);
  // No decoded words (no tags); one alternative.
  EXPECT_EQ(q.phrases, (std::vector<std::vector<std::string>>{{}, {"hello/3", "world/5"}}));
}

TEST(AltMap, PhrasesGlueAcrossAnInnerSilence) {
  AltFile f;
  AltMap map;
  const std::string text = "-99 30 1 10 hello 3\n-99 80 1 40 world 5\n";
  Query q = Ask(map, f.Write(text), 10, 12, 78, 80);
  ASSERT_EQ(q.rc, 0);
  // The silence is no word of the glued phrase.
  EXPECT_EQ(q.phrases, (std::vector<std::vector<std::string>>{{}, {"hello/3", "world/5"}}));
  // Touching the start of the range, the same gap makes no silence and
  // nothing spans the range.
  q = Ask(map, f.Write(text), 31, 33, 78, 80);
  ASSERT_EQ(q.rc, 0);
  EXPECT_EQ(q.phrases.size(), 1u);
}

TEST(AltMap, GapsTouchingTheRangeMakeNoSilence) {
  AltFile f;
  AltMap map;
  ASSERT_EQ(Ask(map, f.Write("-99 50 1 20 hello 3\n"), 10, 20, 50, 60).rc, 0);
  EXPECT_EQ(map.PhraseCount(), 1);
}

TEST(AltMap, PhraseWordsOutsideTheRangeAreLeftOut) {
  AltFile f;
  AltMap map;
  const std::string text =
      "-99 80 3 5 early 1 20 hello 3 40 world 5\n"  // early starts before from
      "-99 90 1 70 late 1\n";                        // starts after to
  ASSERT_EQ(Ask(map, f.Write(text), 10, 25, 35, 60).rc, 0);
  ASSERT_EQ(map.PhraseCount(), 1);
  ASSERT_EQ(map.Phrase(0).count, 1);  // world ends after to and ends the line
  EXPECT_STREQ(map.Phrase(0).words[0].spelling, "hello");
  EXPECT_EQ(map.Phrase(0).words[0].start, 20);
  EXPECT_EQ(map.Phrase(0).words[0].end, 40);
}

TEST(AltMap, WordLineCorners) {
  AltFile f;
  AltMap map;
  const std::string text =
      "10 35 2 hello 3 hallo 1\n"
      "10 35 5 a 1 b 2\n"                  // states more words than it holds
      "12 12 1 \x13\x1a\x11x 4\n"          // end not after start; flag prefix
      "10 35 1 ~new york~ 7\n"
      "10 35 1 hello ~hal lo~ 4\n"
      "10 35 1 ~a~~b~ 6\n"
      "10 35 1 hello hullo 5\n"            // an unquoted sounds-like
      "10 35 0\n"
      "5 20 1 before 1\n"                  // starts before from
      "12 50 1 after 1\n"                  // ends after to
      "30 90 1 stop 1\n"                   // past the range: reading stops
      "10 35 1 never 1\n";
  ASSERT_EQ(Ask(map, f.Write(text), 10, 15, 30, 40).rc, 0);
  std::vector<std::string> got;
  for (int i = 0; i < map.WordCount(); ++i) {
    const altWord& w = map.Word(i);
    got.push_back(std::string(w.spelling) + "|" + (w.soundslike ? w.soundslike : "-") + "|" + std::to_string(w.score) +
                  "|" + std::to_string(w.start) + "-" + std::to_string(w.end) + "|" + std::to_string(w.flags));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"hello|-|3|10-35|0", "hallo|-|1|10-35|0", "a|-|1|10-35|0",
                                           "b|-|2|10-35|0", "x|-|4|12-13|419", "new york|-|7|10-35|0",
                                           "hello|hal lo|4|10-35|0", "a~b|-|6|10-35|0", "hello|hullo|5|10-35|0"}));
  EXPECT_EQ(map.LinesRead(), 11);
}

TEST(AltMap, LongLinesAreReadWhole) {
  AltFile f;
  AltMap map;
  std::string line = "10 35 300";
  for (int i = 0; i < 300; ++i) line += " word" + std::to_string(i) + " " + std::to_string(i);
  ASSERT_GT(line.size(), 2000u);
  ASSERT_EQ(Ask(map, f.Write(line + "\n10 35 1 last 1\n"), 10, 12, 30, 40).rc, 0);
  EXPECT_EQ(map.WordCount(), 301);
  EXPECT_EQ(map.LinesRead(), 2);
}

TEST(AltMap, PhraseLinesRankAboveGluedWords) {
  AltFile f;
  AltMap map;
  std::string text = "-99 40 1 10 alpha 1\n10 40 20";
  for (int i = 0; i < 20; ++i) text += " b" + std::to_string(i) + " " + std::to_string(500 + i);
  Query q = Ask(map, f.Write(text + "\n"), 10, 10, 40, 40);
  ASSERT_EQ(q.rc, 0);
  ASSERT_EQ(q.phrases.size(), 16u);
  EXPECT_EQ(q.phrases[1], (std::vector<std::string>{"alpha/1"}));
  // Then the glued words, best first. Once all 16 results are used a new
  // one takes the first lower slot: b15 .. b19 each replace the one before,
  // and b1, the 16th result, is not listed.
  EXPECT_EQ(q.phrases[2], (std::vector<std::string>{"b19/519"}));
  EXPECT_EQ(q.phrases[15], (std::vector<std::string>{"b2/502"}));
}

TEST(AltMap, AnAlternativeEqualToTheDecodedWordsLendsItsScores) {
  AltFile f;
  TagMap tags;
  ASSERT_EQ(tags.Open_For_Update(f.Path("1.tag").c_str()), 0);
  ASSERT_EQ(tags.Define_Tag(7, "'hello there'", "text", 10, 30, 0, 0, 0, 30, 0, 0, 0, 0), 0);
  ASSERT_EQ(tags.Set_SoundsLike(7, "'hullo there'"), 0);
  ASSERT_EQ(tags.Define_Tag(8, "world", "text", 30, 40, 0, 0, 0, 40, 0, 0, 0, 0), 0);
  const std::string text =
      "-99 40 2 10 ~hello there~ 4 30 world 6\n"
      "-99 40 2 10 ~hello there~ 2 30 word 9\n";
  AltMap map;
  Query q = Ask(map, f.Write(text), 10, 10, 40, 40, &tags, {7, 8, 10});
  ASSERT_EQ(q.rc, 0);
  EXPECT_EQ(q.phrases, (std::vector<std::vector<std::string>>{{"hello there/4", "world/6"},
                                                              {"hello there/2", "word/9"}}));
  ASSERT_EQ(q.words.size(), 4u);
  EXPECT_EQ(q.words[0].tag, 7u);
  EXPECT_STREQ(q.words[0].vocab, "hullo there");
  EXPECT_EQ(q.words[1].tag, 8u);
  EXPECT_STREQ(q.words[1].vocab, "world");
  EXPECT_EQ(q.words[1].flags, 0u);  // no such vocabulary
  EXPECT_EQ(q.words[2].tag, 7u);    // alternatives carry the first tag
  EXPECT_EQ(q.words[2].vocab, nullptr);
  tags.Close_File();
}

TEST(AltMap, DecodedSpellingsSplitIntoWords) {
  AltFile f;
  TagMap tags;
  ASSERT_EQ(tags.Open_For_Update(f.Path("1.tag").c_str()), 0);
  ASSERT_EQ(tags.Define_Tag(1, "new 'san jose' it's", "text", 10, 30, 0, 0, 0, 30, 0, 0, 0, 0), 0);
  ASSERT_EQ(tags.Set_SoundsLike(1, "nu"), 0);
  AltMap map;
  Query q = Ask(map, f.Write(""), 10, 10, 30, 30, &tags, {1});
  ASSERT_EQ(q.rc, 0);
  EXPECT_EQ(q.phrases, (std::vector<std::vector<std::string>>{{"new/0", "san jose/0", "it's/0"}}));
  EXPECT_STREQ(q.words[0].vocab, "nu");
  EXPECT_STREQ(q.words[1].vocab, "san jose");
  tags.Close_File();
}

TEST(AltMap, BadRangesAndMissingFilesFail) {
  struct Case {
    int from, fromMax, toMin, to;
  };
  const Case bad[] = {{10, 12, 18, 10}, {20, 22, 18, 10}, {10, 9, 18, 20}, {10, 12, 21, 20},
                      {-2000000000, 0, 0, 2000000000}};
  AltFile f;
  const std::string path = f.Write("10 20 1 a 1\n");
  AltMap map;
  for (const Case& c : bad) {
    fixtures::LogCapture cap;
    EXPECT_EQ(Ask(map, path, c.from, c.fromMax, c.toMin, c.to).rc, -1);
    EXPECT_EQ(fixtures::Count(cap, KDZAE0002W), 1);
  }
  // Missing, or what the map must not wait on or read whole: a FIFO, a
  // link to a device, a file past what a map can hold (sparse).
  const std::string fifo = f.Path("fifo.alt");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string zero = f.Path("zero.alt");
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  const std::string huge = f.Path("huge.alt");
  ASSERT_TRUE(fixtures::WriteFile(huge, "10 20 1 a 1\n"));
  ASSERT_EQ(::truncate(huge.c_str(), kAltMapBound.most + 1), 0);
  for (const std::string& unreadable : {f.Path("none.alt"), fifo, zero, huge}) {
    SCOPED_TRACE(unreadable);
    fixtures::LogCapture cap;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Ask(map, unreadable, 10, 12, 18, 20).rc, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(fixtures::Count(cap, KDZAE0004W), 1);
  }
  // The map serves the next query as before.
  Query q = Ask(map, path, 10, 12, 18, 20);
  ASSERT_EQ(q.rc, 0);
  EXPECT_EQ(q.phrases, (std::vector<std::vector<std::string>>{{}, {"a/1"}}));
}

TEST(AltMap, GluingStopsAtTheRetrievalCap) {
  // 200 x 200 two-word chains from 10 over 15 to 20.
  std::string text = "10 15 200";
  for (int i = 0; i < 200; ++i) text += " a" + std::to_string(i) + " " + std::to_string(i % 7);
  text += "\n15 20 200";
  for (int i = 0; i < 200; ++i) text += " b" + std::to_string(i) + " " + std::to_string(i % 5);
  AltFile f;
  AltMap map;
  Query q = Ask(map, f.Write(text + "\n"), 10, 10, 20, 20);
  ASSERT_EQ(q.rc, 0);
  EXPECT_EQ(map.Retrievals(), AltMap::kRetrievalCap);
  EXPECT_EQ(q.phrases.size(), 16u);
}

// Scores near the limits of a frame number add up without overflowing: a
// phrase of three such words stays the best of the full result table.
TEST(AltMap, LargeScoresSaturate) {
  std::string text = "-99 20 3 10 big1 1000000000 13 big2 1000000000 16 big3 1000000000\n";
  for (int k = 1; k <= 16; ++k) text += "-99 20 1 10 w" + std::to_string(k) + " " + std::to_string(k) + "\n";
  text += "-99 20 2 10 low1 -1000000000 15 low2 -1000000000\n";
  AltFile f;
  AltMap map;
  Query q = Ask(map, f.Write(text), 10, 10, 20, 20);
  ASSERT_EQ(q.rc, 0);
  ASSERT_EQ(q.phrases.size(), static_cast<std::size_t>(AltMap::kOutPhrases));
  EXPECT_EQ(q.phrases[1], (std::vector<std::string>{"big1/32767", "big2/32767", "big3/32767"}));
  for (std::size_t i = 1; i < q.phrases.size(); ++i) EXPECT_NE(q.phrases[i].front(), "low1/-32768");
}

// A file that makes every node the cap allows: the nodes go back once the
// query is answered, and so does a line of megabytes.
TEST(AltMap, APathologicalFileLeavesNoMemoryBehind) {
  std::string text;
  for (int p = 0; p < 4000; ++p) {
    text += "-99 30 20 10";
    for (int k = 0; k < 20; ++k) text += " p" + std::to_string(k) + " 1" + (k < 19 ? " " + std::to_string(11 + k) : "");
    text += "\n";
  }
  text += "10 30 1 " + std::string(4 << 20, 'x') + " 1\n";
  AltFile f;
  AltMap map;
  Query q = Ask(map, f.Write(text), 10, 10, 30, 30);
  ASSERT_EQ(q.rc, 0);
  EXPECT_GE(map.NodesMade(), 4000 * 20);
  EXPECT_LE(map.NodeBlocksKept(), 4u);
  EXPECT_LE(map.LineBytesKept(), 1u << 16);
  // The next query is answered as before.
  q = Ask(map, f.Write("10 20 1 a 1\n"), 10, 12, 18, 20);
  ASSERT_EQ(q.rc, 0);
  EXPECT_EQ(q.phrases, (std::vector<std::vector<std::string>>{{}, {"a/1"}}));
}

}  // namespace altmap_test
