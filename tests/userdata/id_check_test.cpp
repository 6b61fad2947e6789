/*
 * Checks the rules that ids, stanza texts and child directories must meet before they become part
 * of a path or a stored line. Tables of inputs with their expected verdicts run from plain
 * characters and length limits to double-byte text, then to directories and links in a temporary
 * tree. The id rules read the current code page, which is shared state: a test that switches it
 * has to put the old one back. Directory checks answer 0, -1 for something absent and -2 for
 * something refused, while id checks answer 0 or a code that depends on the kind of id.
 */
#include "userdata/id_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fixtures/temp_dir.h"
#include "foundation/codepage.h"
#include "userdata/result_codes.h"

namespace {

using userdata::IdKind;

TEST(IdCheck, AcceptsOnlySinglePathComponents) {
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {
      {"ann", true},
      {"a.b", true},
      {"A-1_x y", true},
      {"caf\xe9", true},
      {std::string(userdata::kMaxIdLength, 'u'), true},
      {std::string(userdata::kMaxIdLength + 1, 'u'), false},
      {"", false},
      {".", false},
      {"..", false},
      {".hidden", false},
      {"a/b", false},
      {"../etc", false},
      {"a\\b", false},
      {"a\nb", false},
      {"a\tb", false},
      {"a\x7f", false},
      {"\x01", false},
  };
  // The limit is inclusive: an id of kMaxIdLength characters passes and one character more fails.
  // A blank inside an id passes, but control characters, 0x7f included, do not.
  for (const Case& c : cases) EXPECT_EQ(userdata::IsValidId(c.id.c_str()), c.valid) << c.id;
  EXPECT_FALSE(userdata::IsValidId(nullptr));
}

// A new enrollment's id (and an archived enrollment's stem) must be one a
// user's files can be carried with: what damage or a mistyped command line
// makes is refused.
TEST(IdCheck, NewEnrollmentIdsAreNamesAnySystemTakes) {
  const struct {
    std::string id;
    bool valid;
  } cases[] = {
      {"e1", true},
      {"demo01", true},
      {"Eve_2-b", true},
      {"J\xfcr1", true},  // a letter beyond ASCII after an ASCII start
      {std::string(userdata::kMaxNewEnrollmentIdLength, 'e'), true},
      {std::string(userdata::kMaxNewEnrollmentIdLength + 1, 'e'), false},
      {std::string(200, 'e'), false},
      {" e1", false},
      {"-e1", false},
      {"_e1", true},
      {"_1", true},  // what the engine proposes for a name without letters
      {"e 1", false},
      {"e1!", false},
      {"e1.eid", false},
      {"\xff\xfe", false},
      {"", false},
      {"CON", false},
      {"con", false},
      {"Nul", false},
      {"COM1", false},
      {"lpt9", false},
      {"COM10", true},
      {"CONS", true},
  };
  // Device names are refused in either case and only as the whole id: "COM1" and "lpt9" fail,
  // while "COM10" and "CONS" pass.
  for (const auto& c : cases) EXPECT_EQ(userdata::IsNewEnrollmentId(c.id.c_str()), c.valid) << c.id;
  EXPECT_FALSE(userdata::IsNewEnrollmentId(nullptr));
  const uint32_t old = zv_get_cp();
  ASSERT_EQ(zv_set_cp(kCodePage932), kCpDoubleByte);
  // The literal is split because a hex escape takes every hex digit that follows: "\x5c1" would be
  // read as one escape, not as the byte 0x5c and the digit 1.
  EXPECT_TRUE(userdata::IsNewEnrollmentId("\x95\x5c" "1"));  // a Shift-JIS character first
  zv_set_cp(old);
}

TEST(IdCheck, BackslashTrailByteOfDoubleByteCharacterIsAllowed) {
  uint32_t old = zv_get_cp();
  ASSERT_EQ(zv_set_cp(kCodePage932), kCpDoubleByte);
  EXPECT_TRUE(userdata::IsValidId("\x95\x5c"));  // one Shift-JIS character
  // "A" is not a lead byte, so 0x5c stands alone here even with page 932 set.
  EXPECT_FALSE(userdata::IsValidId("A\x5c"));    // a real backslash
  EXPECT_FALSE(userdata::IsValidId("\x95/"));    // "/" is never a trail byte
  zv_set_cp(old);
  // The same two bytes that passed above now fail, as the verdict follows the code page at the
  // time of the call. This holds only if the page in force before the test was a single-byte one.
  EXPECT_FALSE(userdata::IsValidId("\x95\x5c"));  // single-byte page: a backslash
}

TEST(IdCheck, EachKindHasItsRefusalCode) {
  struct Case {
    IdKind kind;
    int code;
  } cases[] = {
      {IdKind::kUser, 90},  {IdKind::kEnrollment, 91}, {IdKind::kTask, 93},
      {IdKind::kTopic, 93}, {IdKind::kLanguage, 106},  {IdKind::kScript, 99},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(userdata::BadIdCode(c.kind), c.code);
    // "../x" breaks the rule for each kind, so CheckId must hand back just what BadIdCode gives.
    // Tasks and topics share 93, so the code alone does not tell those two apart.
    EXPECT_EQ(userdata::CheckId(c.kind, "../x"), c.code);
    EXPECT_EQ(userdata::CheckId(c.kind, "x"), 0);
  }
}

TEST(IdCheck, StanzaSafeTextsCannotAddLines) {
  EXPECT_TRUE(userdata::IsStanzaSafeValue(nullptr));
  EXPECT_TRUE(userdata::IsStanzaSafeValue(""));
  EXPECT_TRUE(userdata::IsStanzaSafeValue("a = b:\tc"));
  // If this were written out as it is, the text after the line break would stand as a stanza line
  // of its own, with its own tag.
  EXPECT_FALSE(userdata::IsStanzaSafeValue("x\nAdministrator = true"));
  EXPECT_FALSE(userdata::IsStanzaSafeValue("x\r"));
  // The store answers in 512-character buffers: a longer value would come
  // back cut.
  EXPECT_TRUE(userdata::IsStanzaSafeValue(std::string(userdata::kMaxStoredText, 'v').c_str()));
  EXPECT_FALSE(userdata::IsStanzaSafeValue(std::string(userdata::kMaxStoredText + 1, 'v').c_str()));
  EXPECT_FALSE(userdata::IsStanzaSafeTag(std::string(userdata::kMaxStoredText + 1, 't').c_str()));

  EXPECT_TRUE(userdata::IsStanzaSafeTag("samplingrate"));
  EXPECT_TRUE(userdata::IsStanzaSafeTag("recorded.script 1"));
  // A tag is held to more than a value: "=" passes inside a value but not in a tag, and a tag may
  // not be empty, begin or end with a blank, or start with "#" or a backslash. Blanks and full
  // stops inside it are fine.
  for (const char* bad : {"", "a=b", " a", "a ", "#a", "\\a", "a\nb"})
    EXPECT_FALSE(userdata::IsStanzaSafeTag(bad)) << bad;
  // Null is safe as a value but not as a tag.
  EXPECT_FALSE(userdata::IsStanzaSafeTag(nullptr));
}

TEST(IdCheck, ChildDirectoryMustResolveDirectlyBelowTheRoot) {
  fixtures::TempDir dir;
  const std::string root = dir.file("root");
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root + "/ann").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("outside").c_str(), 0755), 0);
  ASSERT_EQ(symlink(dir.file("outside").c_str(), (root + "/out").c_str()), 0);
  // The target is relative to the link's own directory, so alias leads to root/ann. It stays below
  // the root and is still refused, because the resolved path does not end in the id asked for.
  ASSERT_EQ(symlink("ann", (root + "/alias").c_str()), 0);
  ASSERT_TRUE(fixtures::WriteFile(root + "/file", "x"));

  std::string real;
  EXPECT_EQ(userdata::ResolveChildDirectory(root.c_str(), "ann", &real), 0);
  // The expected path goes through realpath too, since the temporary directory may itself lie
  // behind a link. With a null buffer realpath allocates the result, which the caller has to free.
  char* expected = realpath((root + "/ann").c_str(), nullptr);
  EXPECT_EQ(real, expected);
  free(expected);
  EXPECT_EQ(userdata::ResolveChildDirectory(root.c_str(), "missing", &real), -1);
  EXPECT_EQ(userdata::ResolveChildDirectory(root.c_str(), "out", &real), -2);
  EXPECT_EQ(userdata::ResolveChildDirectory(root.c_str(), "alias", &real), -2);
  EXPECT_EQ(userdata::ResolveChildDirectory(root.c_str(), "file", &real), -2);
  EXPECT_EQ(userdata::ResolveChildDirectory(root.c_str(), "..", &real), -2);
  EXPECT_EQ(userdata::ResolveChildDirectory("", "ann", &real), -2);
  // The first call left the path of "ann" in real, so an empty string here shows that a refusal
  // clears the earlier result.
  EXPECT_TRUE(real.empty());
}

TEST(IdCheck, ChildDirectoryMustBeADirectoryItself) {
  fixtures::TempDir dir;
  const std::string root = dir.file("root");
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root + "/ann").c_str(), 0755), 0);
  // With mode 0 an ordinary user can neither list nor enter the directory. The expected 0 means
  // that the check asks what the entry is, not whether it can be used.
  ASSERT_EQ(mkdir((root + "/shut").c_str(), 0), 0);
  ASSERT_EQ(mkdir(dir.file("outside").c_str(), 0755), 0);
  ASSERT_EQ(symlink(dir.file("outside").c_str(), (root + "/out").c_str()), 0);
  ASSERT_EQ(symlink("ann", (root + "/alias").c_str()), 0);
  ASSERT_TRUE(fixtures::WriteFile(root + "/file", "x"));
  // The root itself may be a link; only the child may not be one.
  ASSERT_EQ(symlink(root.c_str(), dir.file("root-link").c_str()), 0);

  struct Case {
    std::string root;
    const char* id;
    int result;
  };
  for (const Case& c :
       {Case{root, "ann", 0}, Case{root, "shut", 0}, Case{dir.file("root-link"), "ann", 0},
        Case{root, "missing", -1}, Case{dir.file("no-root"), "ann", -1}, Case{root, "out", -2},
        Case{root, "alias", -2}, Case{root, "file", -2}, Case{root, "..", -2},
        Case{root, "a/b", -2}, Case{"", "ann", -2}})
    EXPECT_EQ(userdata::CheckChildDirectory(c.root.c_str(), c.id), c.result)
        << c.root << " " << c.id;
  // Gives the permissions back before dir goes out of scope, as a directory that cannot be read
  // hinders a recursive removal.
  chmod((root + "/shut").c_str(), 0755);
}

TEST(IdCheck, EnrollmentIdsHaveNoFullStop) {
  for (const char* id : {"e1", "Joh10", "x-y_z"}) {
    EXPECT_TRUE(userdata::IsValidId(userdata::IdKind::kEnrollment, id)) << id;
    EXPECT_EQ(userdata::CheckId(userdata::IdKind::kEnrollment, id), 0) << id;
  }
  // "a.b" passes the general id rule, so its refusal comes from the enrollment kind alone.
  for (const char* id : {"a.b", "a.", "e1.eid", ".a", "", "a/b"})
    EXPECT_EQ(userdata::CheckId(userdata::IdKind::kEnrollment, id), 91) << id;
  // Other kinds keep their full stops.
  EXPECT_EQ(userdata::CheckId(userdata::IdKind::kUser, "a.b"), 0);
  EXPECT_EQ(userdata::CheckId(userdata::IdKind::kTask, "news.old"), 0);
}

}  // namespace
