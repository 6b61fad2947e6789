/*
 * Exercises word lists that load from a file or start empty and then grow, and checks what ends up
 * on disk. Add places a new word either by its spelling or, when given null, at the position the
 * last Find left in the iterator. With write-back, added spellings reach the file at once when
 * there is no map path, and otherwise in the destructor, so the tests close the list in an inner
 * block before reading the files. The later tests cover pool and buffer lists: shared spellings,
 * sort order, replacing, reinitialising and logging.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "fixtures/trace_levels.h"
#include "fixtures/word_list_files.h"
#include "foundation/message_ids.h"
#include "vocab/word_list.h"

namespace word_list_file_test {

using fixtures::Count;
using fixtures::ReadMapFile;
using fixtures::ReadWordListFile;
using Words = std::vector<std::string>;

constexpr int kPersonal = 0x8F;  // appendable, write-back, reserved, sorted, empty first

// Proves the fixtures themselves, since the other tests judge file contents through these readers.
// The empty spelling in the middle must survive the round trip.
TEST(WordListFile, WriterReadsBack) {
  fixtures::TempDir dir;
  const std::string path = dir.file("w");
  ASSERT_TRUE(fixtures::WriteWordListFile(path, {"x", "", "yz"}));
  EXPECT_EQ(ReadWordListFile(path), (Words{"x", "", "yz"}));
  ASSERT_TRUE(fixtures::WriteMapFile(dir.file("m"), {2, 0, 1}));
  EXPECT_EQ(ReadMapFile(dir.file("m")), (std::vector<int32_t>{2, 0, 1}));
}

TEST(WordListFile, ReadsWholeFileAndSortsAppendableLists) {
  fixtures::TempDir dir;
  const std::string path = dir.file("words");
  ASSERT_TRUE(fixtures::WriteWordListFile(path, {"pear", "apple", "fig"}));
  Word_List list("f", nullptr);
  ASSERT_EQ(list.Initialize(path.c_str(), kWlAppendable | kWlSorted, nullptr), 3);
  // An appendable sorted list gets a map, so words keep their file numbers: pear 0, apple 1, fig
  // 2. "banana" becomes word 3 although it sorts second.
  EXPECT_TRUE(list.mapped());
  Word_ListIterator it;
  EXPECT_EQ(list.Find(it, "fig"), 2);
  EXPECT_EQ(list.Find(it, "apple"), 1);
  EXPECT_EQ(list.Add(it, "banana"), 3);
  list.Iterate();
  Words order;
  for (int w = list.Next(); w >= 0; w = list.Next()) order.push_back(list.Get(w));
  EXPECT_EQ(order, (Words{"apple", "banana", "fig", "pear"}));
  EXPECT_EQ(ReadWordListFile(path).size(), 3u) << "no write-back: the file is untouched";
}

TEST(WordListFile, OpenFailures) {
  fixtures::TempDir dir;
  fixtures::LogCapture cap;
  Word_List missing("m", nullptr);
  // A missing file is an error only for a list that cannot grow; the appendable one below starts
  // empty instead.
  EXPECT_EQ(missing.Initialize(dir.file("none").c_str(), kWlSorted, nullptr), -2);
  EXPECT_EQ(Count(cap, KDZAE0004W), 1);

  ASSERT_TRUE(fixtures::WriteWordListFile(dir.file("have"), {"a"}));
  Word_List mapped("mp", nullptr);
  // The word file exists but its map does not, so the pair is refused. The stat below checks that
  // the failed open did not create the map as a side effect.
  EXPECT_EQ(mapped.Initialize(dir.file("have").c_str(), kPersonal, dir.file("have.map").c_str()), -2);
  EXPECT_EQ(Count(cap, KDZAE0146W), 1);
  struct stat st;
  EXPECT_NE(stat(dir.file("have.map").c_str(), &st), 0);

  Word_List fresh("new", nullptr);
  EXPECT_EQ(fresh.Initialize(dir.file("new").c_str(), kWlAppendable, nullptr), 0);
  Word_ListIterator it;
  EXPECT_EQ(fresh.Add(it, "w"), 0);
}

TEST(WordListFile, WriteBackWithoutMapAppendsEachAddAtOnce) {
  fixtures::TempDir dir;
  const std::string path = dir.file("personal");
  {
    Word_List list("p", nullptr);
    ASSERT_EQ(list.Initialize(path.c_str(), kPersonal, nullptr), 1);  // the empty word 0
    Word_ListIterator it;
    EXPECT_EQ(list.Add(it, "m"), 1);
    // The empty word 0 comes from the options and is not written, so the file holds one spelling
    // while the list has two words.
    EXPECT_EQ(ReadWordListFile(path), (Words{"m"}));
    EXPECT_EQ(list.Add(it, "c"), 2);
    EXPECT_EQ(ReadWordListFile(path), (Words{"m", "c"}));
    // Counts the words that need no more saving: word 0 plus the two already appended. This is
    // what keeps the destructor from writing them twice.
    EXPECT_EQ(list.loaded_count(), 3);
  }
  EXPECT_EQ(ReadWordListFile(path), (Words{"m", "c"})) << "the destructor appends nothing more";
  Word_List again("p", nullptr);
  // The empty word is put in front again on loading, so "m" and "c" get back the numbers 1 and 2
  // they had before.
  ASSERT_EQ(again.Initialize(path.c_str(), kPersonal, nullptr), 3);
  Word_ListIterator it;
  EXPECT_EQ(again.Find(it, "c"), 2);
  EXPECT_EQ(again.Find(it, ""), 0);
}

TEST(WordListFile, WriteBackWithMapAppendsOnlyInTheDestructor) {
  fixtures::TempDir dir;
  const std::string path = dir.file("personal");
  const std::string map_path = dir.file("personal.map");
  {
    Word_List list("p", nullptr);
    // Neither file exists yet, which is accepted as a new list, unlike a word file whose map is
    // missing.
    ASSERT_EQ(list.Initialize(path.c_str(), kPersonal, map_path.c_str()), 1);
    Word_ListIterator it;
    EXPECT_EQ(list.Add(it, "m"), 1);
    EXPECT_EQ(list.Add(it, "c"), 2);
    EXPECT_EQ(list.Add(it, "x"), 3);
    // With a map path both files wait for the destructor, so that spellings and map change
    // together.
    EXPECT_TRUE(ReadWordListFile(path).empty());
    EXPECT_TRUE(ReadMapFile(map_path).empty());
  }
  EXPECT_EQ(ReadWordListFile(path), (Words{"m", "c", "x"}));
  // Sort order as word numbers: the empty word 0 first, then "c" as 2, "m" as 1 and "x" as 3.
  EXPECT_EQ(ReadMapFile(map_path), (std::vector<int32_t>{0, 2, 1, 3}));
}

TEST(WordListFile, DestructorReportsAndMapWriteFailureStillAppends) {
  fixtures::TempDir dir;
  const std::string path = dir.file("personal");
  // The directory is never created, so the map cannot be written. Initialize still succeeds,
  // because the word file is new as well; the trouble shows only when the list is destroyed.
  const std::string map_path = dir.file("gone") + "/personal.map";
  fixtures::TraceLevels levels;
  // Raised before the list is used, because the destructor's report is checked through trace
  // lines.
  levels.Set(Logfile::ENG, 1);
  fixtures::LogCapture cap;
  {
    Word_List list("p", nullptr);
    ASSERT_EQ(list.Initialize(path.c_str(), kPersonal, map_path.c_str()), 1);
    Word_ListIterator it;
    list.Add(it, "w");
  }
  EXPECT_TRUE(fixtures::Traced(cap, "Saving Added Spellings")) << fixtures::Dump(cap);
  EXPECT_TRUE(fixtures::Traced(cap, "Number added             1"));
  EXPECT_TRUE(fixtures::Traced(cap, ">> ERROR 2 writing spelling map ??"));
  EXPECT_EQ(Count(cap, KDZAE0019W), 1);
  // A failed map write must not cost the user the added spelling.
  EXPECT_EQ(ReadWordListFile(path), (Words{"w"}));
}

TEST(WordListFile, UnopenableAppendKeepsTheSpellingForTheDestructor) {
  fixtures::TempDir dir;
  const std::string path = dir.file("sub") + "/personal";  // directory not there yet
  fixtures::LogCapture cap;
  {
    Word_List list("p", nullptr);
    ASSERT_EQ(list.Initialize(path.c_str(), kPersonal, nullptr), 1);
    Word_ListIterator it;
    // The word joins the list even though the append fails, and loaded_count stays at 1 to mark it
    // as unsaved.
    EXPECT_EQ(list.Add(it, "lost"), 1);
    EXPECT_EQ(Count(cap, KDZAE0004W), 1);
    EXPECT_EQ(list.loaded_count(), 1);
    // From here the file could be opened, so the next Add holds back by choice and not because of
    // another open failure.
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    // Appending "later" alone would put it in the file ahead of "lost", and the numbers would
    // differ on the next load. Both are left for the destructor, which writes them in word order.
    EXPECT_EQ(list.Add(it, "later"), 2);
    EXPECT_EQ(Count(cap, KDZAE0019W), 1) << "the file is behind the list";
    EXPECT_TRUE(ReadWordListFile(path).empty());
  }
  EXPECT_EQ(ReadWordListFile(path), (Words{"lost", "later"}));
}

TEST(WordListFile, AppendableWithoutWriteBackWritesNothing) {
  fixtures::TempDir dir;
  const std::string path = dir.file("scratch");
  {
    Word_List list("s", nullptr);
    ASSERT_EQ(list.Initialize(path.c_str(), kWlAppendable | kWlSorted, nullptr), 0);
    Word_ListIterator it;
    // The first word is number 0 here, as these options reserve no empty word.
    EXPECT_EQ(list.Add(it, "w"), 0);
  }
  struct stat st;
  // Checked after the block, so it covers the destructor as well as Add.
  EXPECT_NE(stat(path.c_str(), &st), 0);
}

TEST(WordListFile, AddSameSpellingAgainThroughTheIterator) {
  Word_List list("dup", nullptr);
  ASSERT_EQ(list.Initialize(4, 64, kWlAppendable | kWlSorted), 0);
  Word_ListIterator it;
  for (const char* s : {"b", "a", "c"}) list.Add(it, s);
  EXPECT_EQ(list.Find(it, "a"), 1);
  // Null means "the spelling at the iterator's position", which the Find above set to word 1.
  EXPECT_EQ(list.Add(it, nullptr), 3) << "a second word spelt 'a'";
  // Compares pointers, not characters: the two words share one stored string.
  EXPECT_EQ(list.Get(3), list.Get(1));
  // Inserted at the found position, so the new word sorts first.
  EXPECT_EQ(list.Find(it, "a"), 3);
  // A null Find carries on from the last match, so the older "a", word 1, comes second.
  EXPECT_EQ(list.Find(it, nullptr), 1);
  Word_ListIterator none;
  EXPECT_EQ(list.Add(none, nullptr), -1) << "no position to share";
  Word_List fixed("fixed", nullptr);
  std::string bytes = fixtures::WordListBytes({"a"});
  fixed.Initialize(static_cast<int>(bytes.size()), bytes.data(), 0, 0, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(fixed.Add(it, "b"), -1) << "not appendable";
}

TEST(WordListFile, SortedUnmappedAddOnlyAtTheEnd) {
  fixtures::LogCapture cap;
  // Only a buffer list stays sorted without a map; it has no pool, so it
  // adds by sharing a spelling.
  Word_List list("un", nullptr);
  // Without a map, word number and sort position are the same thing, and a new word can only take
  // the next number.
  std::string bytes = fixtures::WordListBytes({"b", "d"});
  ASSERT_EQ(list.Initialize(static_cast<int>(bytes.size()), bytes.data(), kWlSorted | kWlAppendable, 0,
                            nullptr, 0, nullptr, nullptr),
            2);
  ASSERT_FALSE(list.mapped());
  Word_ListIterator it;
  ASSERT_EQ(list.Find(it, "b"), 0);
  // The iterator stands at position 0, but the new word would be number 2 and a second "b" after
  // "d" would break the order. The add is refused with a message and the count stays at 2.
  EXPECT_EQ(list.Add(it, nullptr), -1);
  EXPECT_EQ(Count(cap, KDZAE0147W), 1);
  EXPECT_EQ(list.count(), 2);
  ASSERT_EQ(list.Find(it, "e"), -1);
  EXPECT_EQ(it.position, 2);
  // The miss left the iterator at 2, just past the last word. No spelling stands there, so the one
  // before it, "d", is shared.
  EXPECT_EQ(list.Add(it, nullptr), 2) << "at the end the order holds";
  EXPECT_STREQ(list.Get(2), "d");
}

TEST(WordListFile, AddNeverWritesABorrowedMap) {
  std::string bytes = fixtures::WordListBytes({"c", "a"});
  // The map has room for two entries only, so an insertion into this array would run past its end
  // as well as change the caller's data.
  int32_t map[] = {1, 0};
  Word_List list("b", nullptr);
  ASSERT_EQ(list.Initialize(static_cast<int>(bytes.size()), bytes.data(), kWlAppendable, 0, nullptr,
                            sizeof map, map, nullptr),
            2);
  Word_ListIterator it;
  ASSERT_EQ(list.Find(it, "c"), 0);
  // "c" sits at map position 1, so word 2 goes in there and the order becomes 1, 2, 0, as Next
  // shows below.
  EXPECT_EQ(list.Add(it, nullptr), 2);
  EXPECT_EQ(map[0], 1);
  EXPECT_EQ(map[1], 0);
  list.Iterate();
  EXPECT_EQ(list.Next(), 1);
  EXPECT_EQ(list.Next(), 2);
  EXPECT_EQ(list.Next(), 0);
}

TEST(WordListFile, AddSortedReplaceAndCopy) {
  fixtures::LogCapture cap;
  Word_List sorted("s", nullptr);
  ASSERT_EQ(sorted.Initialize(0, 16, kWlSorted), 0);
  char buf[] = "borrowed";
  // The lengths include the terminator: 3 for "ab" and 9 for "borrowed". The words are handed over
  // already in sort order, which the Find below depends on.
  sorted.AddSorted("ab", 3, 0);
  // With 1 as the last argument the list keeps the caller's pointer, so buf must stay valid while
  // the word is in use.
  sorted.AddSorted(buf, 9, 1);
  EXPECT_STREQ(sorted.Get(0), "ab");
  EXPECT_EQ(sorted.Get(1), buf);
  Word_ListIterator it;
  EXPECT_EQ(sorted.Find(it, "borrowed"), 1);
  // Changing a spelling in place could break the sort order, so Replace and Copy both refuse on a
  // sorted list, with one message each.
  EXPECT_EQ(sorted.Replace(0, "zz"), -1);
  EXPECT_EQ(sorted.Copy(0, 1), -1);
  const auto msgs = fixtures::Messages(cap, KDZAE0149W);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_NE(msgs[0].find("Word list 's' is sorted."), std::string::npos) << msgs[0];

  Word_List plain("u", nullptr);
  ASSERT_EQ(plain.Initialize(4, 16, kWlAppendable), 0);
  for (const char* s : {"x", "y"}) plain.Add(it, s);
  EXPECT_EQ(plain.Replace(1, "yy"), 1);
  EXPECT_STREQ(plain.Get(1), "yy");
  // Two words are numbered 0 and 1, so 2 is just out of range; Replace does not append.
  EXPECT_EQ(plain.Replace(2, "no"), -1);
  // The first argument is the target and the second the source: word 0 takes the spelling of word
  // 1.
  EXPECT_EQ(plain.Copy(0, 1), 0);
  EXPECT_STREQ(plain.Get(0), "yy");
  EXPECT_EQ(plain.Copy(0, 5), -1);
  EXPECT_EQ(plain.count(), 2);
}

TEST(WordListFile, ReinitialiseOnlyWithTheOption) {
  Word_List list("re", nullptr);
  ASSERT_EQ(list.Initialize(4, 16, kWlAppendable | kWlSorted), 0);
  Word_ListIterator it;
  list.Add(it, "a");
  EXPECT_EQ(list.Initialize(4, 16, kWlAppendable), -1);
  // Everything from the first use is dropped, including the map, as the new options no longer ask
  // for sorting.
  EXPECT_EQ(list.Initialize(4, 16, kWlAppendable | kWlReinitialize), 0);
  EXPECT_EQ(list.count(), 0);
  EXPECT_FALSE(list.mapped());
}

TEST(WordListFile, LogListLevels) {
  fixtures::TraceLevels levels;
  levels.Set(Logfile::VOC, 3);
  fixtures::LogCapture cap;
  Word_List list("shown", nullptr);
  ASSERT_EQ(list.Initialize(4, 16, kWlAppendable | kWlSorted), 0);
  Word_ListIterator it;
  list.Add(it, "b");
  list.Add(it, "a");
  list.LogList();
  EXPECT_TRUE(fixtures::Traced(cap, "Word List::Log")) << fixtures::Dump(cap);
  EXPECT_TRUE(fixtures::Traced(cap, "List name                shown"));
  // Each line shows sort position, word number and spelling: "a" was added second, so word 1
  // stands at position 0.
  EXPECT_TRUE(fixtures::Traced(cap, "        0:     1 a"));
  EXPECT_TRUE(fixtures::Traced(cap, "        1:     0 b"));
}

}  // namespace word_list_file_test
