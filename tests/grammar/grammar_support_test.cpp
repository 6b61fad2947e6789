/*
 * Checks the helpers that the grammar code is built on: strings, containers, messages, command
 * line options, paths and character stepping. Most tests work on local objects, but two kinds of
 * state outlive a call. The value of warnings decides where a message goes and ZvMsgBuf collects
 * its text, while splitpath keeps the parts that a later makepath fills in.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "grammar/grammar_diag.h"
#include "grammar/grammar_support.h"

namespace grammar_support_test {

using namespace grammar;

// Diagnostics globals back to their start values around each test.
class Support : public ::testing::Test {
 protected:
  Support() { ResetGrammarDiagnostics(); }
  ~Support() override { ResetGrammarDiagnostics(); }
};

TEST_F(Support, FormatAnnotTypesTheText) {
  // The first byte records the kind of text: 2 for digits only, which includes the empty text, and
  // 4 for anything else. A pair of quotes is removed, but a lone quote is kept. The literals are
  // split because a hex escape would otherwise swallow the letters or digits after it.
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"\"abc\"", std::string("\x04" "abc")},
      {"123", std::string("\x02" "123")},
      {"12a", std::string("\x04" "12a")},
      {"", std::string("\x02")},
      {"\"", std::string("\x04\"")},
  };
  for (const Case& c : cases) {
    mbstring text(c.in);
    text.formatAnnot();
    EXPECT_EQ(std::string(text.c_str()), c.out) << c.in;
  }
}

TEST_F(Support, CopyAndStartsWith) {
  EXPECT_TRUE(Copy(nullptr).null());
  EXPECT_STREQ(Copy("abcdef", 3).c_str(), "abc");
  const char* text = "prefix-rest";
  // The result points just past the prefix, so an empty prefix returns the text itself. A match
  // further along, such as rest, does not count.
  EXPECT_EQ(starts_with(text, "prefix-"), text + 7);
  EXPECT_EQ(starts_with(text, ""), text);
  EXPECT_EQ(starts_with(text, "rest"), nullptr);
}

TEST_F(Support, ArrayIndexPastEndExtendsWithZeros) {
  TArrayX<int> array;
  // Even a read through the index makes the array longer, so count goes from 0 to 1.
  EXPECT_EQ(array[0], 0);
  EXPECT_EQ(array.count(), 1);
  EXPECT_EQ(array.capacity(), 1);
  array[5] = 7;
  EXPECT_EQ(array.count(), 6);
  EXPECT_EQ(array.capacity(), 6);
  array.Append(8);
  // max(6 * 3 / 2 + 1, 7)
  EXPECT_EQ(array.capacity(), 10);
  EXPECT_EQ(array[4], 0);
  // Removes two elements starting at index 1; the 7 moves from index 5 to 3.
  array.Delete(1, 2);
  EXPECT_EQ(array.count(), 5);
  EXPECT_EQ(array[3], 7);
}

TEST_F(Support, StringListOwnsCopies) {
  TStringList list;
  char text[] = "word";
  char* copy = list.Add(text);
  text[0] = 'x';
  EXPECT_STREQ(copy, "word");
  // A null is stored as an entry of its own, which is why the count below is 3.
  EXPECT_EQ(list.Add(nullptr), nullptr);
  EXPECT_STREQ(list.Add("abcdef", 2), "ab");
  EXPECT_EQ(list.count(), 3);
}

TEST_F(Support, MapKeepsFirstValueAndDoublesAtHalfLoad) {
  TMap map;
  EXPECT_EQ(map.Add("key", 5), 5);
  EXPECT_EQ(map.Add("key", 9), 5);
  // With key already in, these 31 make 32 entries, exactly half of 64. Only the next new key
  // doubles the table, and the loop after it proves that every entry survived the move.
  for (int i = 1; i < 32; ++i) map.Add(("k" + std::to_string(i)).c_str(), i);
  EXPECT_EQ(map.in_use(), 32);
  EXPECT_EQ(map.capacity(), 64);
  map.Add("k32", 32);
  EXPECT_EQ(map.capacity(), 128);
  for (int i = 1; i <= 32; ++i) {
    TMap::Entry* entry = map.Find(("k" + std::to_string(i)).c_str());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->value, i);
  }
  // Update changes existing keys only; the Find that follows shows that nothing was inserted.
  EXPECT_EQ(map.Update("absent", 1), nullptr);
  EXPECT_EQ(map.Find("absent"), nullptr);
  ASSERT_NE(map.Update("key", 11), nullptr);
  EXPECT_EQ(map.Add("key", 0), 11);
}

TEST_F(Support, MapHashWrapsInThirtyTwoBits) {
  EXPECT_EQ(TMap::Entry::Key(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(TMap::Entry::Key(""), 0u);
  // Each step computes character + hash * 65553, starting from 0, so a is multiplied once and b is
  // added last. Forty characters overflow 32 bits, and the unsigned type makes the loop below wrap
  // in the same way.
  EXPECT_EQ(TMap::Entry::Key("ab"), 98u + 97u * 65553u);
  uint32_t h = 0;
  for (char c : std::string(40, 'z')) h = static_cast<unsigned char>(c) + h * 65553u;
  EXPECT_EQ(TMap::Entry::Key(std::string(40, 'z').c_str()), h);
}

TEST_F(Support, WarningsFillMessageBufferUpToItsLimit) {
  warnings = 1;
  std::string filler(1990, 'x');
  std::snprintf(ZvMsgBuf, sizeof ZvMsgBuf, "%s", filler.c_str());
  Warning("%s", std::string(7, 'a').c_str());  // tab + 7 + line feed = 9
  EXPECT_EQ(std::strlen(ZvMsgBuf), 1999u);
  EXPECT_EQ(std::string(ZvMsgBuf + 1990), "\taaaaaaa\n");
  // Cuts the buffer back to 1990 characters. With 9 more the total is 1999 and fits; with 10 it
  // would be 2000, and the whole message is left out rather than shortened.
  ZvMsgBuf[1990] = '\0';
  Warning("%s", std::string(8, 'b').c_str());  // 10 characters: dropped
  EXPECT_EQ(std::strlen(ZvMsgBuf), 1990u);
}

TEST_F(Support, WarningsDroppedPrintedOrCollected) {
  GrammarOutputCapture capture;
  Warning("first %d", 1);
  EXPECT_STREQ(ZvMsgBuf, "");
  EXPECT_EQ(capture.out(), "");
  // After a reset messages vanish, -1 prints them with a heading, and 1 appends them to ZvMsgBuf.
  // The last check also shows that the printed message never entered the buffer.
  warnings = -1;
  Warning("second %d", 2);
  EXPECT_EQ(capture.out(), "Warning: \tsecond 2\n");
  warnings = 1;
  Warning("third");
  EXPECT_STREQ(ZvMsgBuf, "\tthird\n");
}

TEST_F(Support, ErrorThrowsItsText) {
  try {
    Error("missing %s %d", "thing", 3);
    FAIL();
  } catch (const GrammarError& e) {
    EXPECT_EQ(e.text(), "missing thing 3");
  }
}

TEST_F(Support, ArgsReadOptionsAndValues) {
  const char* argv[] = {"prog", "-v", "-o", "out", "-n12", "-x"};
  TArgs args(6, const_cast<char**>(argv));
  EXPECT_FALSE(args.Arg("-q"));
  EXPECT_TRUE(args.Arg("-v"));
  const char* value = nullptr;
  EXPECT_TRUE(args.Arg("-o", value));
  EXPECT_STREQ(value, "out");
  int n = 0;
  // IsArg only looks, so the Arg call after it still finds the option. Arg uses up what it finds,
  // along with a value that follows as a separate word.
  EXPECT_TRUE(args.IsArg("-n"));
  EXPECT_TRUE(args.Arg("-n", n));
  EXPECT_EQ(n, 12);
  try {
    // Names the option that nothing has asked for yet.
    args.Error();
    FAIL();
  } catch (const GrammarError& e) {
    EXPECT_EQ(e.text(), "invalid option '-x'");
  }
  try {
    // Fails because no word follows, yet still uses the option up: Done is true afterwards and
    // Error has only its general text left.
    args.Arg("-x", value);
    FAIL();
  } catch (const GrammarError& e) {
    EXPECT_EQ(e.text(), "missing argument for -x");
  }
  EXPECT_TRUE(args.Done());
  try {
    args.Error();
    FAIL();
  } catch (const GrammarError& e) {
    EXPECT_EQ(e.text(), "invalid option(s)");
  }
}

TEST_F(Support, PathsSplitAndJoin) {
  struct Case {
    const char* path;
    const char* dir;
    const char* fname;
    const char* ext;
  } cases[] = {
      {"a/b/name.txt", "a/b/", "name", ".txt"},
      {"name", "", "name", ""},
      {"/x.y/name", "/x.y/", "name", ""},
      {"dir/arch.tar.gz", "dir/", "arch.tar", ".gz"},
  };
  for (const Case& c : cases) {
    PathParts parts = _splitpath(c.path);
    EXPECT_EQ(parts.drive, "") << c.path;
    EXPECT_EQ(parts.dir, c.dir) << c.path;
    EXPECT_EQ(parts.fname, c.fname) << c.path;
    EXPECT_EQ(parts.ext, c.ext) << c.path;
  }
  EXPECT_EQ(_makepath(nullptr, "dir", "name", "txt"), "dir/name.txt");
  EXPECT_EQ(_makepath(nullptr, "dir/", "name", ".txt"), "dir/name.txt");
  EXPECT_EQ(_makepath(nullptr, nullptr, "name", nullptr), "name");
  // Stores the parts for makepath, where null means the stored part and an empty string means
  // none. The .fsg given in the first call is not stored, so the second one gives .bnf again.
  splitpath("base/gram.bnf");
  EXPECT_EQ(makepath(nullptr, nullptr, nullptr, ".fsg"), "base/gram.fsg");
  EXPECT_EQ(makepath(nullptr, "", nullptr, nullptr), "gram.bnf");
}

TEST_F(Support, SubStringsIterateNewestFirst) {
  SubStrsHandler found;
  EXPECT_EQ(found.getNext(), nullptr);
  found.add(0, 1, 0.5);
  found.add(2, 4, 1.5);
  found.add(5, 5, 2.5);
  std::vector<int> firsts;
  while (SubStrsHandler::Node* node = found.getNext()) firsts.push_back(node->first);
  // The extra parentheses keep the macro from splitting its arguments at the commas in the braces.
  EXPECT_EQ(firsts, (std::vector<int>{5, 2, 0}));
}

TEST_F(Support, CharactersStepWhole) {
  const char text[] = "ab";
  EXPECT_EQ(_mbsinc(text), text + 1);
  EXPECT_EQ(_mbsnextc(text), static_cast<unsigned>('a'));
  std::string out;
  Put(&out, 'x');
  // A value above one byte is written as two, high byte first.
  Put(&out, 0x8140);
  EXPECT_EQ(out, std::string("x\x81\x40"));
}

}  // namespace grammar_support_test
