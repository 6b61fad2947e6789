/*
 * Tests TagMap, which keeps one stanza per tag in a text file, with keys for spelling, vocabulary,
 * times and score. Most tests write a file through one map, close it, and read it back through a
 * second map or through Stanza directly, so they check what reached the disk and not just what is
 * in memory. Others check that a closed map, a bad text or a second open is refused without side
 * effects. Open_For_Update starts an empty file, while Open_For_Query works on the tags already
 * there.
 */
#include "server/tag_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "foundation/stanza.h"

namespace {

// Each test gets its own temporary directory, so files written by one are not seen by another.
class TagMapFile : public ::testing::Test {
 protected:
  std::string path() const { return dir_.file("12.tag"); }

  // Writes tags 1..3: "one" (v1), "two" (v2), "three" (v1).
  void WriteThree() {
    // A failed ASSERT here leaves just this helper, and the calling test goes on. The callers' own
    // checks on the opened map then report the trouble.
    TagMap map;
    ASSERT_EQ(map.Open_For_Update(path().c_str()), 0);
    map.Define_Tag(1, "one", "v1", 0, 9, 1, 2, 3, 0, 7, 8, 9, -120);
    map.Define_Tag(2, "two", "v2", 10, 19, 11, 12, 13, 2, 17, 18, 19, 55);
    map.Define_Tag(3, "three", "v1", 20, 29, 21, 22, 23, 0, 27, 28, 29, 0);
    ASSERT_EQ(map.Close_File(), 0);
  }

  fixtures::TempDir dir_;
};

TEST_F(TagMapFile, DefineTagWritesItsStanzaInKeyOrder) {
  {
    // There is no Close_File here: the end of the scope must write the file out before Stanza
    // opens it.
    TagMap map;
    ASSERT_EQ(map.Open_For_Update(path().c_str()), 0);
    EXPECT_EQ(map.Define_Tag(3, "hello", "dict", 10, 40, 11, 12, 13, 5, 38, 39, 40, -7), 0);
  }
  Stanza file;
  ASSERT_EQ(file.open(path().c_str(), kStanzaReadOnly), 0);
  ASSERT_EQ(file.Num_Stanzas(), 1);
  EXPECT_STREQ(file.Stanza_Name(0), "3");
  std::vector<std::string> keys;
  for (int i = 0; i < file.Num_Tags("3"); ++i) keys.push_back(file.Tag_Name("3", i));
  EXPECT_EQ(keys, (std::vector<std::string>{"spell", "vocab", "times", "score"}));
  EXPECT_STREQ(file.Get("3", "spell"), "hello");
  EXPECT_STREQ(file.Get("3", "vocab"), "dict");
  // The groups are range, start, pre-silence and end. The single pre-silence value 5 is written as
  // the middle of three numbers, with zeros on both sides.
  EXPECT_STREQ(file.Get("3", "times"), "[10 40] [11 12 13] [0 5 0] [38 39 40]");
  EXPECT_STREQ(file.Get("3", "score"), "-7");
}

TEST_F(TagMapFile, TimesReadBackAsNineValues) {
  WriteThree();
  TagMap map;
  ASSERT_EQ(map.Open_For_Query(path().c_str(), kStanzaReadOnly), 0);
  int v[9] = {};
  // The file line holds eleven numbers but nine come back, as the two zeros around the pre-silence
  // are skipped. The smaller getters below return parts of the same nine.
  ASSERT_EQ(map.Get_Times(2, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]), 0);
  EXPECT_EQ(std::vector<int>(v, v + 9), (std::vector<int>{10, 19, 11, 12, 13, 2, 17, 18, 19}));
  int a = 0, b = 0, c = 0;
  EXPECT_EQ(map.Get_Range(2, &a, &b), 0);
  EXPECT_EQ(a, 10);
  EXPECT_EQ(b, 19);
  EXPECT_EQ(map.Get_Start(2, &a, &b, &c), 0);
  EXPECT_EQ(std::vector<int>({a, b, c}), (std::vector<int>{11, 12, 13}));
  EXPECT_EQ(map.Get_PreSilence(2, &a), 0);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(map.Get_End(2, &a, &b, &c), 0);
  EXPECT_EQ(std::vector<int>({a, b, c}), (std::vector<int>{17, 18, 19}));
  EXPECT_EQ(map.Get_Score(1), -120);
  // A missing tag reads as -1. Real scores may be negative too, so a stored -1 would look the
  // same.
  EXPECT_EQ(map.Get_Score(9), -1);
  EXPECT_EQ(map.Get_PreSilence(9, &a), -1);
}

TEST_F(TagMapFile, UpdatesAreKeptAcrossReopening) {
  WriteThree();
  {
    // The scope closes the map, so the second map below reads the updates from disk.
    TagMap map;
    ASSERT_EQ(map.Open_For_Query(path().c_str(), kStanzaReadWrite), 0);
    EXPECT_EQ(map.Set_Spelling(1, "uno"), 0);
    EXPECT_EQ(map.Set_SoundsLike(1, "oo no"), 0);
    EXPECT_EQ(map.Set_Count(1, 4), 0);
    EXPECT_EQ(map.Set_Alloarc_Info(1, 12, -3), 0);
    // Replaces the whole set of times; the sixth number becomes the pre-silence that is checked at
    // the end.
    EXPECT_EQ(map.Set_Times(1, 1, 2, 3, 4, 5, 6, 7, 8, 9), 0);
  }
  TagMap map;
  ASSERT_EQ(map.Open_For_Query(path().c_str(), kStanzaReadOnly), 0);
  const char* text = nullptr;
  EXPECT_EQ(map.Get_Spelling(1, &text), 0);
  EXPECT_STREQ(text, "uno");
  EXPECT_EQ(map.Get_SoundsLike(1, &text), 0);
  EXPECT_STREQ(text, "oo no");
  EXPECT_EQ(map.Get_Vocab(1, &text), 0);
  EXPECT_STREQ(text, "v1");
  EXPECT_EQ(map.Get_Count(1), 4);
  // Tag 2 exists but never had a count, and that reads as -1 just as for a missing tag. The same
  // goes for its alloarc and sounds-like values.
  EXPECT_EQ(map.Get_Count(2), -1);
  int a = 0, b = 0;
  EXPECT_EQ(map.Get_Alloarc_Info(1, &a, &b), 0);
  EXPECT_EQ(a, 12);
  EXPECT_EQ(b, -3);
  EXPECT_EQ(map.Get_Alloarc_Info(2, &a, &b), -1);
  EXPECT_EQ(map.Get_SoundsLike(2, &text), -1);
  EXPECT_EQ(map.Get_PreSilence(1, &a), 0);
  EXPECT_EQ(a, 6);
}

TEST_F(TagMapFile, DiscardedTagsAreNotCountedAsSaved) {
  WriteThree();
  TagMap map;
  ASSERT_EQ(map.Open_For_Query(path().c_str(), kStanzaReadWrite), 0);
  int n = 0, flag = -1;
  EXPECT_EQ(map.Get_NumTag(&n), 0);
  EXPECT_EQ(n, 3);
  // A null vocabulary counts tags from any vocabulary; a name restricts the count to tags that
  // carry it.
  EXPECT_EQ(map.Get_NumSaved(&n, nullptr), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(map.Get_NumSaved(&n, "v1"), 0);
  EXPECT_EQ(n, 2);
  // The global holds the result of the latest count, 2 for "v1", and is not added up across calls.
  EXPECT_EQ(total_saved, 2);

  EXPECT_EQ(map.Query_Discard(2, &flag), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(map.Set_Discard(2), 0);
  EXPECT_EQ(map.Query_Discard(2, &flag), 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(map.Get_NumSaved(&n, nullptr), 0);
  EXPECT_EQ(n, 2);
  // Tag 2 was the only one in "v2", so discarding it leaves that vocabulary with none.
  EXPECT_EQ(map.Get_NumSaved(&n, "v2"), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(map.Set_Discard(3), 0);
  EXPECT_EQ(map.Get_NumSaved(&n, "v1"), 0);
  EXPECT_EQ(n, 1);

  // The odd start value shows that a failed query leaves the caller's flag alone.
  flag = 7;
  EXPECT_EQ(map.Query_Discard(9, &flag), -1);
  EXPECT_EQ(flag, 7);
}

TEST_F(TagMapFile, ClosedMapRefusesEverything) {
  TagMap map;
  const char* text = "untouched";
  int a = 5, b = 5, c = 5, n = 5;
  EXPECT_EQ(map.Get_Vocab(1, &text), -1);
  // Get_Vocab clears its output on failure, while Get_Spelling below leaves it as it was. A caller
  // must go by the return code.
  EXPECT_EQ(text, nullptr);
  text = "untouched";
  EXPECT_EQ(map.Get_Spelling(1, &text), -1);
  EXPECT_STREQ(text, "untouched");
  EXPECT_EQ(map.Define_Tag(1, "a", "b", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), -1);
  EXPECT_EQ(map.Set_Spelling(1, "a"), -1);
  EXPECT_EQ(map.Set_Count(1, 1), -1);
  EXPECT_EQ(map.Set_Discard(1), -1);
  EXPECT_EQ(map.Set_Alloarc_Info(1, 1, 1), -1);
  EXPECT_EQ(map.Get_Range(1, &a, &b), -1);
  EXPECT_EQ(map.Get_Start(1, &a, &b, &c), -1);
  EXPECT_EQ(map.Get_Score(1), -1);
  EXPECT_EQ(map.Get_Count(1), -1);
  EXPECT_EQ(map.Get_NumTag(&n), -1);
  EXPECT_EQ(map.Get_NumSaved(&n, nullptr), -1);
  EXPECT_EQ(map.Query_Discard(1, &a), -1);
  // None of the failed calls above may have written to its number outputs.
  EXPECT_EQ(std::vector<int>({a, b, c, n}), (std::vector<int>{5, 5, 5, 5}));
  // Closing a map that was never opened counts as success.
  EXPECT_EQ(map.Close_File(), 0);
}

// A spelling comes from a client; read back, a line break in it would
// start keys or tags of its own.
TEST_F(TagMapFile, TextsWithControlBytesAreRefusedSoNoTagCanBeForged) {
  WriteThree();
  // Covers line breaks followed by a plausible key or tag, carriage return, tab, both ends of the
  // low control range and 0x7f.
  const char* bad[] = {
      "one\nvocab=forged", "x\n2:\nspell=forged", "a\rb", "a\tb", "\x01", "\x1f", "del\x7f"};
  {
    TagMap map;
    ASSERT_EQ(map.Open_For_Query(path().c_str(), kStanzaReadWrite), 0);
    for (const char* text : bad) {
      // PrintToString shows the control bytes in escaped form, so the trace stays readable.
      SCOPED_TRACE(testing::PrintToString(text));
      EXPECT_EQ(map.Set_Spelling(1, text), -1);
      EXPECT_EQ(map.Set_SoundsLike(1, text), -1);
      // Tag 4 does not exist yet, so a refusal must also leave no half-made stanza; the count of 3
      // below confirms it.
      EXPECT_EQ(map.Define_Tag(4, text, "v1", 0, 1, 0, 0, 0, 0, 1, 1, 1, 0), -1);
      EXPECT_EQ(map.Define_Tag(4, "four", text, 0, 1, 0, 0, 0, 0, 1, 1, 1, 0), -1);
    }
    // Bytes of the upper half are code-page text, not control bytes.
    EXPECT_EQ(map.Set_SoundsLike(3, "caf\xe9"), 0);
    ASSERT_EQ(map.Close_File(), 0);
  }
  TagMap map;
  ASSERT_EQ(map.Open_For_Query(path().c_str(), kStanzaReadOnly), 0);
  int count = 0;
  ASSERT_EQ(map.Get_NumTag(&count), 0);
  EXPECT_EQ(count, 3);
  const char* text = nullptr;
  ASSERT_EQ(map.Get_Spelling(1, &text), 0);
  EXPECT_STREQ(text, "one");
  ASSERT_EQ(map.Get_Vocab(1, &text), 0);
  EXPECT_STREQ(text, "v1");
  ASSERT_EQ(map.Get_Spelling(2, &text), 0);
  EXPECT_STREQ(text, "two");
  EXPECT_EQ(map.Get_SoundsLike(1, &text), -1);
  ASSERT_EQ(map.Get_SoundsLike(3, &text), 0);
  EXPECT_STREQ(text, "caf\xe9");
}

TEST_F(TagMapFile, SecondOpenIsRefusedAndKeepsTheOpenFile) {
  WriteThree();
  TagMap map;
  ASSERT_EQ(map.Open_For_Query(path().c_str(), kStanzaReadOnly), 0);
  // Both ways of opening are refused while a file is open. The count of 3 afterwards shows that
  // the map still refers to the first file.
  EXPECT_EQ(map.Open_For_Update(dir_.file("other.tag").c_str()), -1);
  EXPECT_EQ(map.Open_For_Query(dir_.file("other.tag").c_str(), kStanzaReadOnly), -1);
  int n = 0;
  EXPECT_EQ(map.Get_NumTag(&n), 0);
  EXPECT_EQ(n, 3);
}

TEST_F(TagMapFile, UpdateEmptiesAnExistingFile) {
  WriteThree();
  TagMap map;
  // The three tags written before are gone at once, without any of them being deleted singly.
  ASSERT_EQ(map.Open_For_Update(path().c_str()), 0);
  int n = -1;
  EXPECT_EQ(map.Get_NumTag(&n), 0);
  EXPECT_EQ(n, 0);
}

TEST_F(TagMapFile, FailedOpenLeavesTheMapClosed) {
  TagMap map;
  // The directory does not exist, so the open fails even with write access. The map must stay
  // usable, as the next open on the same object shows.
  EXPECT_NE(map.Open_For_Query(dir_.file("missing/1.tag").c_str(), kStanzaReadWrite), 0);
  EXPECT_FALSE(map.IsOpen());
  EXPECT_EQ(map.Open_For_Update(path().c_str()), 0);
  EXPECT_TRUE(map.IsOpen());
}

TEST(TagSetter, KeepsItsOpenUtterance) {
  EXPECT_EQ(Tag_Setter.Get_Open_Uttno(), -1);
  Tag_Setter.Set_Open_Uttno(12);
  EXPECT_EQ(Tag_Setter.Get_Open_Uttno(), 12);
  // Tag_Setter is a global, so the number is set back to -1, the value that means no open
  // utterance at the start.
  Tag_Setter.Set_Open_Uttno(-1);
}

}  // namespace
