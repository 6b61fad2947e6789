/*
 * Checks Stanza, which reads a text file of named stanzas holding tag and value lines, answers
 * lookups, takes changes in memory and writes the whole file back, along with the byte scrambler
 * behind its unreadable files. A change needs a writable open and reaches the disk at flush, at
 * close, at the next open or when the object ends. Most tests write a small file, act on it, and
 * compare either the Dump of the object or the bytes on disk. The write-failure tests install a
 * hook that can make one named step of the rewrite fail.
 */
#include "foundation/stanza.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/stanza_files.h"
#include "fixtures/temp_dir.h"
#include "foundation/file_formats.h"
#include "foundation/file_replacement.h"
#include "foundation/file_scrambler.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "foundation/morvind.h"

namespace {

using fixtures::ReadFile;
using fixtures::WriteFile;

// "name{tag=value,...}" per stanza, joined by ';'. Tag names can only be
// asked for through the stanza name, so a later duplicate stanza shows its
// values alone ("{=value}").
std::string Dump(Stanza& s) {
  std::string out;
  for (int i = 0; i < s.Num_Stanzas(); ++i) {
    const char* name = s.Stanza_Name(i);
    bool first = true;
    // Stays true only if no earlier stanza has this name. Tag_Name looks a stanza up by name and
    // would give the tags of the first duplicate.
    for (int k = 0; k < i; ++k) first = first && std::strcmp(s.Stanza_Name(k), name) != 0;
    if (i) out += ';';
    out += name;
    out += '{';
    // Get by position returns null past the last tag, which ends the loop; it also reaches the
    // tags of later duplicates.
    for (int j = 0; s.Get(i, j); ++j) {
      if (j) out += ',';
      if (first) out += s.Tag_Name(name, j);
      out += '=';
      out += s.Get(i, j);
    }
    out += '}';
  }
  return out;
}

// Leaves out the two dot entries and returns an empty list if the directory cannot be opened.
// Names come in readdir order, so a comparison with a fixed list suits directories of one file.
std::vector<std::string> DirEntries(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

class StanzaTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = dir_.file(name);
    EXPECT_TRUE(WriteFile(path, bytes));
    return path;
  }
  // A message matches only if both its severity and its number agree with the id; the text is not
  // looked at.
  bool Logged(const MessageId& id) const {
    for (const auto& l : cap_.lines())
      if (l.kind == id.severity() && l.number == id.number) return true;
    return false;
  }
  // Lines of kind T are left out, so a test can demand zero messages even if such lines were
  // captured.
  size_t Messages() const {
    size_t n = 0;
    for (const auto& l : cap_.lines()) n += l.kind != 'T';
    return n;
  }

  // Declared first, so it is built before the other members and destroyed after them. It holds a
  // log reference for the whole test.
  Morvind holder_;
  fixtures::TempDir dir_;
  fixtures::LogCapture cap_;
};

TEST_F(StanzaTest, ParsesHeadersAndTagsByColumnAndSeparator) {
  struct Case {
    const char* what;
    const char* text;
    const char* dump;
  } cases[] = {
      {"tag line before any header stays a comment", "a=b\nS:\n\tk = v\n", "S{k=v}"},
      {"column 1: last colon wins over equals", "url=http://x:80\n", "url=http://x{}"},
      {"indented: first equals wins over colon", "S:\n  url=http://x:80/p=q\n",
       "S{url=http://x:80/p=q}"},
      {"column 1 tag line inside a stanza", "S:\nk=v\n", "S{k=v}"},
      {"indented header without equals", "S:\n  T :\n\tk = v\n", "S{};T{k=v}"},
      {"indented header before first stanza ignores equals", "  a=b:c\n", "a=b{}"},
      {"blanks around equals; trailing blanks kept", "S:\n\tname   =   value  \n",
       "S{name=value  }"},
      {"text after the header colon is ignored", "Head: extra words\n", "Head{}"},
      {"header name loses trailing blanks", "Head \t :\n", "Head{}"},
      {"backslash escapes a leading hash", "\\#S:\n\t\\#k = 1\n\t\\\\k = 2\n", "#S{#k=1,\\k=2}"},
      {"empty value", "S:\n\tk =\n", "S{k=}"},
      {"CR, CR LF and LF line ends", "A:\r\tx = 1\r\n\ty = 2\nB:\r", "A{x=1,y=2};B{}"},
      {"no final line end", "S:\n\tk = v", "S{k=v}"},
      {"final control-Z is the last line end", "S:\n\tk = v\x1a", "S{k=v}"},
      {"premature control-Z line is dropped", "S:\n\x1a\n\tk = v\n", "S{k=v}"},
      {"invalid lines are skipped", "S:\n  just words\n\tk = v\n", "S{k=v}"},
      {"duplicate names kept in order", "S:\n\tk = 1\n\tk = 2\nS:\n\tk = 3\n", "S{k=1,k=2};S{=3}"},
      {"empty file", "", ""},
      {"only comments", "# one\n\n# two\n", ""},
      {"value keeps later separators", "S:\n\ta = b = c : d\n", "S{a=b = c : d}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object per case, so no stanza from the case before can appear in the dump.
    Stanza s;
    ASSERT_EQ(s.open(Write("f.stz", c.text).c_str(), kStanzaReadOnly), 0);
    EXPECT_EQ(Dump(s), c.dump);
  }
}

TEST_F(StanzaTest, InvalidLineIsTracedWithItsNumber) {
  Stanza s;
  std::string path = Write("bad.stz", "S:\n  junk line\n");
  ASSERT_EQ(s.open(path.c_str(), kStanzaReadOnly), 0);
  // The line is quoted with its two leading blanks, hence three spaces after the colon; numbering
  // starts at 1.
  EXPECT_TRUE(
      cap_.Contains("Stanza::open: Warning!   File " + path + " has invalid line 2:   junk line."))
      << (cap_.texts().empty() ? "" : cap_.texts().back());
}

TEST_F(StanzaTest, LookupsByNameAndPosition) {
  Stanza s;
  ASSERT_EQ(
      s.open(Write("q.stz", "A:\n\tx = 1\n\ty = 2\nB:\nA:\n\tx = 9\n").c_str(), kStanzaReadOnly),
      0);
  EXPECT_EQ(s.Num_Stanzas(), 3);
  // 0 means the stanza exists without tags, while -1 means there is no such stanza, or the name is
  // null or empty.
  EXPECT_EQ(s.Num_Tags("A"), 2);  // first of the duplicates
  EXPECT_EQ(s.Num_Tags("B"), 0);
  EXPECT_EQ(s.Num_Tags("C"), -1);
  EXPECT_EQ(s.Num_Tags(nullptr), -1);
  EXPECT_EQ(s.Num_Tags(""), -1);

  EXPECT_STREQ(s.Get("A", "x"), "1");
  EXPECT_STREQ(s.Get("A", "y"), "2");
  EXPECT_EQ(s.Get("A", "z"), nullptr);
  EXPECT_EQ(s.Get("C", "x"), nullptr);
  EXPECT_EQ(s.Get(nullptr, "x"), nullptr);
  EXPECT_EQ(s.Get("A", static_cast<const char*>(nullptr)), nullptr);
  EXPECT_EQ(s.Get("A", ""), nullptr);

  // Negative positions count as 0, for stanzas and tags alike, while a position past the end gives
  // null.
  EXPECT_STREQ(s.Get("A", -5), "1");  // negative index: the first tag
  EXPECT_STREQ(s.Get("A", 1), "2");
  EXPECT_EQ(s.Get("A", 2), nullptr);
  EXPECT_EQ(s.Get("B", 0), nullptr);
  // Position 2 is the second stanza named A, whose tags cannot be reached by name because a name
  // finds the first one.
  EXPECT_STREQ(s.Get(2, "x"), "9");
  EXPECT_STREQ(s.Get(-1, "y"), "2");
  EXPECT_EQ(s.Get(3, "x"), nullptr);
  EXPECT_EQ(s.Get(1, static_cast<const char*>(nullptr)), nullptr);
  EXPECT_STREQ(s.Get(2, 0), "9");
  EXPECT_STREQ(s.Get(-3, -3), "1");
  EXPECT_EQ(s.Get(0, 7), nullptr);

  EXPECT_STREQ(s.Stanza_Name(-1), "A");
  EXPECT_STREQ(s.Stanza_Name(1), "B");
  EXPECT_EQ(s.Stanza_Name(3), nullptr);
  EXPECT_STREQ(s.Tag_Name("A", 1), "y");
  EXPECT_STREQ(s.Tag_Name("A", -1), "x");
  EXPECT_EQ(s.Tag_Name("A", 2), nullptr);
  EXPECT_EQ(s.Tag_Name("C", 0), nullptr);
}

TEST_F(StanzaTest, CommentsSurviveRewrite) {
  const std::string path = Write("c.stz",
                                 "# file header\n"
                                 "\n"
                                 "First:\n"
                                 "  # about x\n"
                                 "  x=1\n"
                                 "# about y\r\n"
                                 "   \n"
                                 "  y = 2\n"
                                 "  stray text\n"
                                 "Second :\n"
                                 "\tz = 3\n"
                                 "# trailing comment\n");
  {
    Stanza s;
    ASSERT_EQ(s.open(path.c_str(), kStanzaReadWrite), 0);
    // Changing one tag rewrites the file as a whole: y, which nobody touched, also comes out in
    // the written layout of tab, name, tab, equals and blank. Comment lines and the stray text
    // keep their bytes, the CR LF included. The expected text ends with the last tag, so the
    // comment after it is not written.
    ASSERT_EQ(s.Set("First", "x", "one"), 0);
    ASSERT_EQ(s.flush(), 0);
    EXPECT_EQ(s.flush(), 0);  // nothing changed since
  }
  EXPECT_EQ(ReadFile(path),
            "# file header\n"
            "\n"
            "First:\n"
            "  # about x\n"
            "\tx\t= one\n"
            "# about y\r\n"
            "   \n"
            "\ty\t= 2\n"
            "  stray text\n"
            "Second:\n"
            "\tz\t= 3\n");
}

TEST_F(StanzaTest, SetAppendsAndReplaces) {
  const std::string path = Write("s.stz", "A:\n\tx = 1\n");
  Stanza s;
  ASSERT_EQ(s.open(path.c_str(), kStanzaReadWrite), 0);
  EXPECT_EQ(s.Set("A", "x", "2"), 0);
  EXPECT_EQ(s.Set("A", "y", "new"), 0);
  // A leading hash would read back as a comment and a leading backslash as an escape, so both are
  // written with a backslash in front: \#k here and \\C for the next stanza.
  EXPECT_EQ(s.Set("B", "#k", "v"), 0);
  EXPECT_EQ(s.Set("\\C", "k", ""), 0);
  EXPECT_STREQ(s.Get("A", "x"), "2");
  EXPECT_STREQ(s.Get("B", "#k"), "v");
  EXPECT_EQ(s.close(), 0);
  const std::string written = ReadFile(path);
  // Stanzas added by Set get an empty line before their header; A, which came from the file, does
  // not.
  EXPECT_EQ(written,
            "A:\n"
            "\tx\t= 2\n"
            "\ty\t= new\n"
            "\n"
            "B:\n"
            "\t\\#k\t= v\n"
            "\n"
            "\\\\C:\n"
            "\tk\t= \n");
  // The same object can be opened again after close. Reading its own output must give back the
  // unescaped names and the empty value.
  ASSERT_EQ(s.open(path.c_str(), kStanzaReadOnly), 0);
  EXPECT_EQ(Dump(s), "A{x=2,y=new};B{#k=v};\\C{k=}");
}

TEST_F(StanzaTest, ChangesOnDuplicatesActOnTheFirst) {
  const std::string path = Write("d.stz", "S:\n\tk = 1\nS:\n\tk = 2\nT:\n\tk = 3\n\tj = 4\n");
  Stanza s;
  ASSERT_EQ(s.open(path.c_str(), kStanzaReadWrite), 0);
  EXPECT_EQ(s.Set("S", "k", "x"), 0);
  EXPECT_EQ(Dump(s), "S{k=x};S{=2};T{k=3,j=4}");
  // Removes one stanza, not all of that name. The second S then becomes the first, so Dump can
  // show its tag name again.
  EXPECT_EQ(s.Delete_Stanza("S"), 0);
  EXPECT_EQ(Dump(s), "S{k=2};T{k=3,j=4}");
  EXPECT_EQ(s.Delete_Tag("T", "k"), 0);
  EXPECT_EQ(s.Set("T", "j", nullptr), 0);  // null value deletes
  // Deleting what is not there counts as success, as the wanted state already holds.
  EXPECT_EQ(s.Delete_Tag("T", "absent"), 0);
  EXPECT_EQ(s.Delete_Stanza("absent"), 0);
  EXPECT_EQ(Dump(s), "S{k=2};T{}");
  EXPECT_EQ(s.close(), 0);
  EXPECT_EQ(ReadFile(path), "S:\n\tk\t= 2\nT:\n");
}

TEST_F(StanzaTest, ChangeResults) {
  Stanza rw;
  ASSERT_EQ(rw.open(Write("r.stz", "S:\n").c_str(), kStanzaReadWrite), 0);
  Stanza ro;
  ASSERT_EQ(ro.open(dir_.file("r.stz").c_str(), kStanzaReadOnly), 0);
  Stanza unopened;
  // Holds the result expected from each of the three changing calls for one object and one pair of
  // names. Null is a bad name wherever it is used; an empty name is refused only by Set, because a
  // deletion just finds nothing under it.
  struct Case {
    Stanza* s;
    int set, del_stanza, del_tag;
    const char *stanza, *tag;
  } cases[] = {
      {&ro, kStanzaNotWritable, kStanzaNotWritable, kStanzaNotWritable, "S", "k"},
      {&unopened, kStanzaNotWritable, kStanzaNotWritable, kStanzaNotWritable, "S", "k"},
      {&rw, kStanzaBadName, kStanzaBadName, kStanzaBadName, nullptr, "k"},
      {&rw, kStanzaBadName, kStanzaOk, kStanzaBadName, "X", nullptr},
      {&rw, kStanzaBadName, kStanzaOk, kStanzaOk, "", "k"},
      {&rw, kStanzaBadName, kStanzaOk, kStanzaOk, "X", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.s->Set(c.stanza, c.tag, "v"), c.set);
    EXPECT_EQ(c.s->Delete_Stanza(c.stanza), c.del_stanza);
    EXPECT_EQ(c.s->Delete_Tag(c.stanza, c.tag), c.del_tag);
  }
  // None of the refused calls may leave a trace: no stanza X, and S still without tags.
  EXPECT_EQ(Dump(rw), "S{}");
}

// Texts that would end a line early or move the tag's "=": refused, and the
// object keeps what it had.
TEST_F(StanzaTest, SetRefusesLineEndsAndEqualsInTagNames) {
  const std::string path = Write("inj.stz", "S:\n\tk = v\n");
  Stanza s;
  ASSERT_EQ(s.open(path.c_str(), kStanzaReadWrite), 0);
  // A value with a line end would be read back as further lines: v, line end, Evil: would add a
  // stanza named Evil. The two rows with a null value show that a deletion through Set checks the
  // names as well.
  struct Case {
    const char *stanza, *tag, *value;
  } cases[] = {
      {"S", "a=b", "v"},          {"S", "k", "v\nEvil:"},     {"S", "k", "v\r\tx = 1"},
      {"S", "k\n", "v"},          {"S", "k\r", "v"},          {"S\nT", "k", "v"},
      {"S\r", "k", "v"},          {"New", "k", "line\n"},     {"S", "=", "v"},
      {"S", "k=", nullptr},       {"S\n", "k", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stanza) + "/" + c.tag + "/" + (c.value ? c.value : "(null)"));
    EXPECT_EQ(s.Set(c.stanza, c.tag, c.value), kStanzaBadName);
  }
  // Harmless because of how lines are split: the header S:x: ends at its last colon, and the tag
  // line splits at its first equals sign, so a:b and the rest of the value come back whole.
  EXPECT_EQ(s.Set("S:x", "a:b", "c = d : e"), kStanzaOk);  // other separators are fine
  EXPECT_EQ(s.close(), 0);
  EXPECT_EQ(ReadFile(path), "S:\n\tk\t= v\n\n" "S:x:\n\ta:b\t= c = d : e\n");
  ASSERT_EQ(s.open(path.c_str(), kStanzaReadOnly), 0);
  EXPECT_EQ(Dump(s), "S{k=v};S:x{a:b=c = d : e}");
}

// A name may start with blanks (written "\ name" in the file); rewriting it
// must keep them, and must not turn "\ #name" into a comment line.
TEST_F(StanzaTest, NamesStartingWithBlanksSurviveRewrite) {
  // The backslash protects the blank or tab after it. Without it the header would be indented, the
  // leading blank of a tag would merge into the indentation, and the name " #k" would turn its
  // line into a comment.
  const std::string path = Write("blank.stz",
                                 "\\ S:\n"
                                 "\t\\ #k = 1\n"
                                 "\t\\\tt = 2\n"
                                 "\tplain = 3\n");
  Stanza s;
  ASSERT_EQ(s.open(path.c_str(), kStanzaReadWrite), 0);
  const std::string want = " S{ #k=1,\tt=2,plain=3}; X{ y=4}";
  ASSERT_EQ(s.Set(" X", " y", "4"), 0);
  EXPECT_EQ(Dump(s), want);
  // Taken before close, while the new stanza exists only in memory, so this checks the escapes
  // themselves; the second open then checks that they read back.
  EXPECT_EQ(s.WrittenForm(),
            "\\ S:\n"
            "\t\\ #k\t= 1\n"
            "\t\\\tt\t= 2\n"
            "\tplain\t= 3\n"
            "\n"
            "\\ X:\n"
            "\t\\ y\t= 4\n");
  ASSERT_EQ(s.close(), 0);
  ASSERT_EQ(s.open(path.c_str(), kStanzaReadOnly), 0);
  EXPECT_EQ(Dump(s), want);
}

TEST_F(StanzaTest, ReopenWithItsOwnFileName) {
  const std::string path = Write("own.stz", "S:\n");
  Stanza s;
  ASSERT_EQ(s.open(path.c_str(), kStanzaReadWrite), 0);
  ASSERT_EQ(s.Set("S", "k", "v"), 0);
  // The argument may be the very text that open is about to replace, so the name has to stay
  // usable until the pending change is written and the file is read again.
  ASSERT_EQ(s.open(s.FileName(), kStanzaReadOnly), 0);  // writes the change first
  EXPECT_EQ(std::string(s.FileName()), path);
  EXPECT_EQ(Dump(s), "S{k=v}");
  EXPECT_EQ(ReadFile(path), "S:\n\tk\t= v\n");
}

TEST_F(StanzaTest, OpenModes) {
  // Write-only and append both mean read-write.
  for (int mode :
       {int{kStanzaWriteOnly}, kStanzaReadOnly | kStanzaAppend, kStanzaWriteOnly | kStanzaAppend}) {
    Stanza s;
    ASSERT_EQ(s.open(Write("m.stz", "S:\n").c_str(), mode), 0);
    EXPECT_EQ(s.Set("S", "k", "v"), 0) << mode;
  }
  // Create makes a missing file, 0644 before the umask.
  {
    // Fixes the umask so that the expected mode does not depend on the caller: 0644 with 022
    // masked out is still 0644.
    mode_t mask = umask(022);
    Stanza s;
    const std::string path = dir_.file("new.stz");
    ASSERT_EQ(s.open(path.c_str(), kStanzaReadWrite | kStanzaCreate), 0);
    EXPECT_EQ(s.Num_Stanzas(), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(s.Set("New", "k", "v"), 0);
    EXPECT_EQ(s.close(), 0);
    // The empty line before an added stanza is written even at the top of an empty file.
    EXPECT_EQ(ReadFile(path), "\nNew:\n\tk\t= v\n");
    // The umask belongs to the whole process, so later tests would otherwise create their files
    // under this one.
    umask(mask);
  }
  // Truncate empties the file.
  {
    Stanza s;
    ASSERT_EQ(s.open(Write("t.stz", "S:\n\tk = v\n").c_str(), kStanzaReadWrite | kStanzaTruncate),
              0);
    EXPECT_EQ(s.Num_Stanzas(), 0);
    // The object is still open and unchanged, so it was the open itself that emptied the file.
    EXPECT_EQ(ReadFile(dir_.file("t.stz")), "");
  }
}

// For a read-only open a missing file is an ordinary result: the code tells the caller and no
// message is logged. The object then answers like one without stanzas, refuses changes, and still
// knows the file name it was given.
TEST_F(StanzaTest, MissingReadOnlyFileFailsSilently) {
  Stanza s;
  EXPECT_EQ(s.open(dir_.file("absent.stz").c_str(), kStanzaReadOnly), kStanzaReadFailed);
  EXPECT_EQ(Messages(), 0u);
  EXPECT_EQ(s.Num_Stanzas(), 0);
  EXPECT_EQ(s.Num_Tags("S"), -1);
  EXPECT_EQ(s.Get("S", "k"), nullptr);
  EXPECT_EQ(s.Set("S", "k", "v"), kStanzaNotWritable);
  EXPECT_STREQ(s.FileName(), dir_.file("absent.stz").c_str());
  EXPECT_EQ(s.close(), 0);
}

TEST_F(StanzaTest, OpenFailuresAreReported) {
  {
    Stanza s;  // writable without create
    // The same missing file does log a message when the open asks for writing, since nothing
    // allowed it to be created.
    EXPECT_EQ(s.open(dir_.file("absent.stz").c_str(), kStanzaReadWrite), kStanzaReadFailed);
    EXPECT_TRUE(Logged(KDZAE0004W));
    EXPECT_EQ(s.Set("S", "k", "v"), kStanzaNotWritable);
  }
  // Drops the captured lines, so that the next block cannot pass on the message logged above.
  cap_.clear();
  {
    struct stat st;
    ASSERT_EQ(stat(dir_.path().c_str(), &st), 0);
    Stanza s;  // a directory is no stanza file: refused at the open
    // The checks run only where the directory reports a size above zero.
    if (st.st_size > 0) {
      EXPECT_EQ(s.open(dir_.path().c_str(), kStanzaReadOnly), kStanzaReadFailed);
      EXPECT_TRUE(Logged(KDZAE0004W));
      EXPECT_EQ(s.Num_Stanzas(), 0);
    }
  }
  cap_.clear();
  {
    Stanza s;
    EXPECT_EQ(s.open(nullptr, kStanzaReadOnly), kStanzaReadFailed);
    EXPECT_EQ(s.open("", kStanzaReadOnly), kStanzaReadFailed);
    EXPECT_TRUE(cap_.Contains("Missing filename (\"\"), mode: 0."));
  }
}

TEST_F(StanzaTest, MemoryImageIsCopiedAndReadOnly) {
  std::string image = "S:\n\tk = v\n\tlast = x";
  Stanza s;
  ASSERT_EQ(s.open("image.stz", static_cast<int>(image.size()), image.data()), 0);
  // Overwrites the caller's buffer with hashes after the open. An object that still pointed into
  // it would show damaged text.
  image.assign(image.size(), '#');
  EXPECT_EQ(Dump(s), "S{k=v,last=x}");
  EXPECT_EQ(s.Set("S", "k", "w"), kStanzaNotWritable);
  EXPECT_EQ(s.open("empty", 0, ""), 0);
  EXPECT_EQ(s.Num_Stanzas(), 0);
  // An image is never unscrambled.
  std::string scrambled = fixtures::ScrambleStanzaText("S:\n\tk = v\n");
  // Scrambled bytes handed over as an image are parsed as they stand, so the stanza S is not found
  // in them.
  EXPECT_EQ(s.open("img", static_cast<int>(scrambled.size()), scrambled.data()), 0);
  EXPECT_EQ(s.Get("S", "k"), nullptr);
}

TEST_F(StanzaTest, ReopenWritesPendingChanges) {
  const std::string a = Write("a.stz", "S:\n");
  const std::string b = Write("b.stz", "T:\n");
  Stanza s;
  ASSERT_EQ(s.open(a.c_str(), kStanzaReadWrite), 0);
  ASSERT_EQ(s.Set("S", "k", "v"), 0);
  // Opening b must first write the change still waiting for a, and only then replace the content
  // with that of b.
  ASSERT_EQ(s.open(b.c_str(), kStanzaReadOnly), 0);
  EXPECT_EQ(ReadFile(a), "S:\n\tk\t= v\n");
  EXPECT_EQ(Dump(s), "T{}");
}

TEST_F(StanzaTest, ScrambledFileRoundTrip) {
  const std::string text = "# secret\nUser:\n\tName = Ann\n\tPass = p4ss\n";
  const std::string path = dir_.file("u.stz");
  ASSERT_TRUE(fixtures::WriteScrambledStanzaFile(path, text));
  // A first byte of 0x80 or above is what sets a scrambled file apart from a plain one, so the
  // fixture has to produce one for this test to mean anything.
  ASSERT_GE(static_cast<unsigned char>(ReadFile(path)[0]), 0x80);
  {
    Stanza s;
    ASSERT_EQ(s.open(path.c_str(), kStanzaReadWrite), 0);
    EXPECT_STREQ(s.Get("User", "Name"), "Ann");
    // No flush or close follows: the end of the block destroys the object, and that has to write
    // the change.
    ASSERT_EQ(s.Set("User", "Pass", "n3w"), 0);
  }
  const std::string stored = ReadFile(path);
  ASSERT_FALSE(stored.empty());
  EXPECT_GE(static_cast<unsigned char>(stored[0]), 0x80);
  // A file that was scrambled when read must be scrambled again when written, so the name must not
  // appear as plain text.
  EXPECT_EQ(stored.find("Ann"), std::string::npos);
  EXPECT_EQ(fixtures::UnscrambleStanzaText(stored),
            "# secret\nUser:\n\tName\t= Ann\n\tPass\t= n3w\n");
  Stanza again;
  ASSERT_EQ(again.open(path.c_str(), kStanzaReadOnly), 0);
  EXPECT_EQ(Dump(again), "User{Name=Ann,Pass=n3w}");
}

TEST_F(StanzaTest, ScrambleTestCanBeSwitchedOff) {
  const std::string path = dir_.file("plain.stz");
  // The text is plain but begins with byte 0xE9, which the test on the first byte would take for a
  // scrambled file. The extra mode flag turns that test off, for reading and for the rewrite.
  ASSERT_TRUE(WriteFile(path, "\xE9t\xE9:\n\tk = v\n"));
  Stanza s;
  ASSERT_EQ(s.open(path.c_str(), kStanzaReadWrite | kStanzaNoScrambleTest), 0);
  EXPECT_STREQ(s.Get("\xE9t\xE9", "k"), "v");
  ASSERT_EQ(s.Set("\xE9t\xE9", "k", "w"), 0);
  ASSERT_EQ(s.close(), 0);
  EXPECT_EQ(ReadFile(path), "\xE9t\xE9:\n\tk\t= w\n");  // written plain
}

TEST(FileScrambler, KnownStream) {
  unsigned char buf[] = "Hello, stanza file!\n";
  // Leaves out the terminating zero, which is not part of the expected bytes.
  const size_t n = sizeof buf - 1;
  // krypt starts the stream from a seed and krypton then changes the buffer in place. Fixed bytes
  // are compared because a changed stream could still pass a round trip while existing scrambled
  // files became unreadable.
  krypt(kStanzaScrambleSeed);
  krypton(buf, n);
  const unsigned char expected[] = {0xd6, 0x7a, 0xed, 0x35, 0x9f, 0x51, 0xa7, 0x52, 0x62, 0xbb,
                                    0xeb, 0x25, 0xb5, 0x31, 0x74, 0x21, 0x36, 0xfc, 0x8b, 0x1f};
  EXPECT_EQ(std::memcmp(buf, expected, n), 0);
  unsigned char zeros[8] = {};
  krypt(0);
  krypton(zeros, sizeof zeros);
  const unsigned char z[] = {0x00, 0xdc, 0x6b, 0x98, 0x12, 0xfa, 0x44, 0x7a};
  EXPECT_EQ(std::memcmp(zeros, z, sizeof z), 0);
}

TEST(FileScrambler, RoundTripsInChunksForAnySeed) {
  std::mt19937 rng(7);
  for (uint32_t seed : {0u, 1u, 0xFFFFFFFFu, kStanzaScrambleSeed, 123456789u}) {
    for (size_t len : {0u, 1u, 2u, 3u, 255u, 1000u, 4099u}) {
      std::vector<unsigned char> plain(len);
      for (auto& b : plain) b = static_cast<unsigned char>(rng());
      std::vector<unsigned char> buf = plain;
      // Scramble in one go, unscramble in random chunks (and the reverse).
      krypt(seed);
      krypton(buf.data(), buf.size());
      // Short buffers are exempt, because scrambling can leave them unchanged: an empty one has
      // nothing to change, and a zero byte under seed 0 comes out as zero in the test above.
      if (len > 16) {
        EXPECT_NE(buf, plain);
      }
      std::vector<unsigned char> chunked = plain;
      // The stream position carries over from one krypton call to the next, so each pass has to
      // start again from the seed. Any split into chunks must then give the same bytes as one
      // call.
      krypt(seed);
      for (size_t at = 0; at < len;) {
        // The step can be 0, which also tries an empty chunk; at stays put and the loop draws
        // again. The min keeps the last chunk inside the buffer.
        size_t step = std::min<size_t>(len - at, rng() % 17);
        krypton(chunked.data() + at, step);
        at += step;
      }
      EXPECT_EQ(chunked, buf) << seed << "/" << len;
      krypt(seed);
      for (size_t at = 0; at < len;) {
        size_t step = std::min<size_t>(len - at, 1 + rng() % 300);
        kryptoff(buf.data() + at, step);
        at += step;
      }
      EXPECT_EQ(buf, plain) << seed << "/" << len;
    }
  }
}

// Fails the step named in g_fail_step with EIO; at the rename step also
// records what the temporary file holds.
const char* g_fail_step = nullptr;
std::string g_temp_seen;
// Full path of the temporary found at the rename step; it stays empty while g_temp_dir is empty.
std::string g_temp_path;
// The directory whose writer's temporary is recorded at the rename step.
std::string g_temp_dir;
// Called with the name of each write step. A nonzero result is the error that step fails with, and
// 0 lets it go ahead. The temporary is recorded before that choice, at the rename, when its
// content should be complete.
int FailStep(const char* step) {
  if (std::strcmp(step, "rename") == 0 && !g_temp_dir.empty())
    for (const std::string& name : DirEntries(g_temp_dir))
      if (IsReplacementTempName(name.c_str())) g_temp_path = g_temp_dir + "/" + name;
  if (std::strcmp(step, "rename") == 0 && !g_temp_path.empty()) g_temp_seen = ReadFile(g_temp_path);
  return g_fail_step && std::strcmp(step, g_fail_step) == 0 ? EIO : 0;
}

class StanzaWriteFailure : public StanzaTest {
 protected:
  // The hook is shared by the whole process, so the earlier one is kept and put back in TearDown.
  // That also runs when a failed ASSERT ends a test early, so no failing step or recorded path
  // reaches the next test.
  void SetUp() override { prev_ = SetStanzaWriteFault(&FailStep); }
  void TearDown() override {
    SetStanzaWriteFault(prev_);
    g_fail_step = nullptr;
    g_temp_path.clear();
    g_temp_dir.clear();
    g_temp_seen.clear();
  }
  StanzaWriteFault prev_ = nullptr;
};

TEST_F(StanzaWriteFailure, FailedWriteLeavesOldFileIntact) {
  const std::string old_text = "S:\n\tk = old\n";
  // Pairs a failing step with the message it must log. A failed sync reports the same message as a
  // failed write, and the safe mode behaves like the plain one at each step.
  struct Case {
    const char* step;
    int mode;
    const MessageId* id;
  } cases[] = {
      {"open", kStanzaReadWrite, &KDZAE0004W},
      {"write", kStanzaReadWrite, &KDZAE0019W},
      {"sync", kStanzaReadWrite, &KDZAE0019W},
      {"rename", kStanzaReadWrite, &KDZAE0097W},
      {"open", kStanzaReadWrite | kStanzaSafeWrite, &KDZAE0004W},
      {"write", kStanzaReadWrite | kStanzaSafeWrite, &KDZAE0019W},
      {"sync", kStanzaReadWrite | kStanzaSafeWrite, &KDZAE0019W},
      {"rename", kStanzaReadWrite | kStanzaSafeWrite, &KDZAE0097W},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.step) + ((c.mode & kStanzaSafeWrite) ? " safe" : " plain"));
    const std::string path = Write("w.stz", old_text);
    cap_.clear();
    Stanza s;
    ASSERT_EQ(s.open(path.c_str(), c.mode), 0);
    ASSERT_EQ(s.Set("S", "k", "new"), 0);
    g_fail_step = c.step;
    EXPECT_EQ(s.flush(), kStanzaWriteFailed);
    EXPECT_TRUE(Logged(*c.id));
    EXPECT_EQ(ReadFile(path), old_text);
    // The list must hold the one file, so the temporary has to be removed on each failure path.
    EXPECT_EQ(DirEntries(dir_.path()), std::vector<std::string>{"w.stz"}) << "temporary left";
    EXPECT_STREQ(s.Get("S", "k"), "new");  // content survives, still changed
    // With the fault gone, a second flush succeeds without another Set, which shows that the
    // failed one left the object marked as changed.
    g_fail_step = nullptr;
    EXPECT_EQ(s.flush(), 0);
    EXPECT_EQ(ReadFile(path), "S:\n\tk\t= new\n");
  }
}

// The safe mode once wrote a fixed "<file>~" that a kill left for good; it
// goes through the same hidden, held temporary as every write.
TEST_F(StanzaWriteFailure, SafeWriteGoesThroughAHiddenHeldTemporary) {
  const std::string path = Write("sw.stz", "S:\n");
  g_temp_dir = dir_.path();
  Stanza s;
  ASSERT_EQ(s.open(path.c_str(), kStanzaReadWrite | kStanzaSafeWrite), 0);
  ASSERT_EQ(s.Set("S", "k", "v"), 0);
  ASSERT_EQ(s.close(), 0);
  ASSERT_FALSE(g_temp_path.empty()) << "no hidden temporary at the rename";
  // A result of 0 from rfind with position 0 means that the path starts with this prefix: the same
  // directory, a leading dot, the file name and .new-.
  EXPECT_EQ(g_temp_path.rfind(dir_.path() + "/.sw.stz.new-", 0), 0u) << g_temp_path;
  EXPECT_EQ(g_temp_seen, "S:\n\tk\t= v\n");  // complete before the rename
  EXPECT_EQ(ReadFile(path), "S:\n\tk\t= v\n");
  EXPECT_EQ(access(g_temp_path.c_str(), F_OK), -1);
  EXPECT_EQ(DirEntries(dir_.path()), std::vector<std::string>{"sw.stz"});
}

TEST_F(StanzaWriteFailure, CloseAfterFailedWriteReportsIt) {
  const std::string path = Write("cl.stz", "S:\n");
  Stanza s;
  ASSERT_EQ(s.open(path.c_str(), kStanzaReadWrite), 0);
  ASSERT_EQ(s.Set("S", "k", "v"), 0);
  g_fail_step = "write";
  // The failure is returned, yet the object still closes: FileName is null afterwards and the old
  // file is untouched.
  EXPECT_EQ(s.close(), kStanzaWriteFailed);
  EXPECT_EQ(ReadFile(path), "S:\n");
  EXPECT_EQ(s.FileName(), nullptr);
}

TEST_F(StanzaTest, RewriteKeepsPermissionsAndLinks) {
  const std::string real = Write("real.stz", "S:\n");
  ASSERT_EQ(chmod(real.c_str(), 0600), 0);
  const std::string link = dir_.file("link.stz");
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  Stanza s;
  // Opened through the link. Renaming the new file onto the link's own path would replace the link
  // with a regular file, so the rewrite has to go to the file behind it, and with mode 0600 kept.
  ASSERT_EQ(s.open(link.c_str(), kStanzaReadWrite), 0);
  ASSERT_EQ(s.Set("S", "k", "v"), 0);
  ASSERT_EQ(s.close(), 0);
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(real), "S:\n\tk\t= v\n");
}

TEST_F(StanzaTest, WrittenFormReadsBackTheSame) {
  const std::string path =
      Write("rt.stz", "\\#odd:\n\t\\\\back = slash\n\tsp   =  two  \nURL:\n\tu=http://h:1/x=y\n");
  Stanza s;
  ASSERT_EQ(s.open(path.c_str(), kStanzaReadOnly), 0);
  const std::string before = Dump(s);
  // The object is open for reading only, so asking for the written form must not need a writable
  // open.
  const std::string form = s.WrittenForm();
  Stanza again;
  // Reads the form back from memory, without a file in between. The escaped names, the trailing
  // blanks of the value and the URL with its own separators must all return unchanged.
  ASSERT_EQ(again.open("form", static_cast<int>(form.size()), form.data()), 0);
  EXPECT_EQ(Dump(again), before);
  EXPECT_EQ(before, "#odd{\\back=slash,sp=two  };URL{u=http://h:1/x=y}");
}

}  // namespace
