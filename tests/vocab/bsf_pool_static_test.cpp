/*
 * Checks how BsfPool loads read-only pools, from a set of files with a description or from the
 * members of a package, and which damaged or mismatched ones it refuses. The file tests start from
 * the Unordered description, change one property, write it to a temporary directory and load it
 * under a session set to code page 850. The package tests build the bytes in memory and wrap them
 * in a FilePKG. Results are judged by the return code, the alphabet string written back, the
 * logged warnings and what the pool then answers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "acoustic_fixture/package_writer.h"
#include "fixtures/log_capture.h"
#include "fixtures/pool_files.h"
#include "fixtures/temp_dir.h"
#include "fixtures/trace_levels.h"
#include "foundation/message_ids.h"
#include "foundation/session_context.h"
#include "vocab/bsf_pool.h"
#include "vocab/file_pkg.h"

namespace bsf_pool_static_test {

// Valid phones are 0 to 9, which makes 10 (\x0a) the smallest value that a load must refuse.
constexpr int kPhones = 10;

// Spellings out of order: a binary search misses "apple" unless the load
// sorted them.
fixtures::StaticPool Unordered() {
  fixtures::StaticPool p;
  p.spellings = {"cherry", "banana", "apple"};
  p.baseforms = {"\1\2", "\3", "\4\5\6"};
  return p;
}

std::string PhonesOf(const BsfPool& pool, int e) {
  const unsigned char* b = pool.Phones(e);
  return b == nullptr ? "<none>" : std::string(reinterpret_cast<const char*>(b + 1), b[0]);
}

// The phone is within range, so a refusal comes from the kind of pool and not from the data.
int AddTo(BsfPool& pool) {
  const unsigned char phones[] = {1};
  return pool.Add("x", nullptr, phones, 3, 1);
}

class BsfPoolStaticTest : public ::testing::Test {
 protected:
  // The code page is set before a pool is loaded because the load compares it with the one in the
  // description.
  BsfPoolStaticTest() { session_.setCodepage(850); }
  int Load(const fixtures::StaticPool& p, BsfPool& pool, const char* lang_in = "en_USR") {
    // The load writes the alphabet it found back into this buffer, so the literal is first copied
    // into writable storage.
    std::strcpy(lang_, lang_in);
    path_ = fixtures::WriteStaticPool(dir_.path(), "sys", p);
    return pool.Load(path_.c_str(), lang_, nullptr);
  }
  fixtures::TempDir dir_;
  SessionContext session_;
  char lang_[kLangAlphaSize] = {};
  std::string path_;
};

// The spellings are checked, and sorted if needed, when the build program is 1.39 or is not named.
// From 1.40 on their order is taken as given.
TEST_F(BsfPoolStaticTest, OrderCheckFollowsCodepageAndBuildProgram) {
  struct Case {
    const char* codepage;
    const char* build;
    bool checked;
  } cases[] = {
      {"850", "pool builder:1.39", true},
      {"850", "pool builder:1.40", false},
      {"850", "pool builder:2.0", false},
      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codepage) + " " + c.build);
    fixtures::StaticPool p = Unordered();
    p.codepage = c.codepage;
    p.build_program = c.build;
    BsfPool pool(kPhones, &session_);
    ASSERT_EQ(Load(p, pool), 0);
    EXPECT_EQ(pool.IsDynamic(), 0);
    EXPECT_EQ(pool.Count(), 3);
    Word_ListIterator it;
    // Without sorting, a search starts at the middle entry, "banana", and turns to the lower half
    // for "apple". Only "cherry" is there, so the word is missed although the pool holds it.
    // Finding it thus proves that the order was checked.
    const int e = pool.Find(it, "APPLE", 0);
    EXPECT_EQ(e >= 0, c.checked);
    if (e >= 0) {
      EXPECT_EQ(PhonesOf(pool, e), std::string("\4\5\6"));
    }
  }
}

// Each case spoils one property of a pool that otherwise loads. A null message means that no
// particular warning is expected, only the result -4.
TEST_F(BsfPoolStaticTest, RefusedDescriptions) {
  struct Case {
    const char* what;
    void (*change)(fixtures::StaticPool&);
    int result;
    const MessageId* message;
  } cases[] = {
      {"offsets differ from spellings", [](fixtures::StaticPool& p) { p.extra_offsets = 1; }, -4, &KDZAE0017W},
      {"phone type not phonetic", [](fixtures::StaticPool& p) { p.phone_type = "Graphemic"; }, -4, &KDZAE0016W},
      {"offset past the baseforms", [](fixtures::StaticPool& p) { p.bad_offset_at = 1; }, -4, &KDZAE0009W},
      {"phone not below the phone count", [](fixtures::StaticPool& p) { p.baseforms[2] = "\x0a"; }, -4,
       &KDZAE0009W},
      {"other code page", [](fixtures::StaticPool& p) { p.codepage = "437"; }, -4, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::StaticPool p = Unordered();
    c.change(p);
    BsfPool pool(kPhones, &session_);
    fixtures::LogCapture cap;
    EXPECT_EQ(Load(p, pool), c.result);
    if (c.message != nullptr) {
      EXPECT_EQ(fixtures::Count(cap, *c.message), 1) << fixtures::Dump(cap);
    }
    // A refused pool does not keep the name of the file it was loading.
    EXPECT_EQ(pool.Name(), nullptr);
  }
}

TEST_F(BsfPoolStaticTest, LastBaseformRunningPastTheFileIsRefused) {
  fixtures::StaticPool p = Unordered();
  BsfPool pool(kPhones, &session_);
  path_ = fixtures::WriteStaticPool(dir_.path(), "sys", p);
  std::string forms = fixtures::ReadFile(dir_.file("sys.bsf"));
  // Dropping one byte leaves the final baseform a phone short of what its length byte promises,
  // while its offset still lies inside the file.
  forms.pop_back();
  ASSERT_TRUE(fixtures::WriteFile(dir_.file("sys.bsf"), forms));
  std::strcpy(lang_, "en_USR");
  fixtures::LogCapture cap;
  EXPECT_EQ(pool.Load(path_.c_str(), lang_, nullptr), -4);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0009W), 1);
}

TEST_F(BsfPoolStaticTest, AlphabetAndSoundsLike) {
  fixtures::StaticPool p = Unordered();
  p.codepage = "850";
  p.sounds_likes = {"", "bananna", ""};
  BsfPool pool(kPhones, &session_);
  ASSERT_EQ(Load(p, pool, ""), 0);
  // With no alphabet asked for, the pool's letter R is filled in and the unknown language and
  // country become question marks.
  EXPECT_STREQ(lang_, "??_??R");
  EXPECT_STREQ(pool.Name(), path_.c_str());
  // A pool loaded from a description is read-only, so Add refuses with -9.
  EXPECT_EQ(AddTo(pool), -9);
  Word_ListIterator it;
  EXPECT_STREQ(pool.SoundsLike(pool.Find(it, "banana", 1)), "bananna");
  // An empty sounds-like is reported as null, not as an empty string.
  EXPECT_EQ(pool.SoundsLike(pool.Find(it, "cherry", 1)), nullptr);
  // A pool object loads once; a second load gives -2, even for the same file.
  EXPECT_EQ(pool.Load(path_.c_str(), lang_, nullptr), -2);

  BsfPool other(kPhones, &session_);
  EXPECT_EQ(Load(p, other, "en_USX"), -6);
  // The mismatch is refused with -6, but the buffer still receives the pool's own letter: en_USX
  // becomes en_USR, which tells the caller what was found.
  EXPECT_STREQ(lang_, "en_USR");
}

TEST_F(BsfPoolStaticTest, PackagePoolLoadsByIndex) {
  std::string bof;
  std::string pbc;
  // "bof" holds the offsets and "pbc" the baseforms they point to. The third baseform is empty,
  // which is valid and still counts as an entry.
  fixtures::PackagePoolMembers({"\1\2", "\3", ""}, &bof, &pbc);
  const std::string bytes = acoustic_fixture::PackageBytes({{"bof", bof}, {"pbc", pbc}});
  FilePKG pkg(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "task.pkg");
  ASSERT_TRUE(pkg.valid());
  BsfPool pool(kPhones, &session_);
  char lang[kLangAlphaSize] = "";
  ASSERT_EQ(pool.Load(&pkg, lang), 0);
  EXPECT_STREQ(lang, "??_??R");
  EXPECT_STREQ(pool.Name(), "task.pkg");
  EXPECT_EQ(pool.Count(), 3);
  EXPECT_EQ(PhonesOf(pool, 0), std::string("\1\2"));
  EXPECT_EQ(PhonesOf(pool, 1), std::string("\3"));
  EXPECT_EQ(PhonesOf(pool, 2), std::string());
  EXPECT_EQ(pool.Phones(3), nullptr);
  // A package pool has no spellings, so its entries can be reached only by number.
  EXPECT_EQ(pool.Spelling(0), nullptr);
  // Iterate returns the count and rewinds, after which Next walks through 0, 1 and 2 and then
  // gives -1.
  EXPECT_EQ(pool.Iterate(), 3);
  EXPECT_EQ(pool.Next(), 0);
  EXPECT_EQ(pool.Next(), 1);
  EXPECT_EQ(pool.Next(), 2);
  EXPECT_EQ(pool.Next(), -1);
  EXPECT_EQ(pool.Load(&pkg, lang), -2);
}

TEST_F(BsfPoolStaticTest, PackagePoolRefusals) {
  std::string bof;
  std::string pbc;
  fixtures::PackagePoolMembers({"\1\2", "\3"}, &bof, &pbc);
  std::string past = bof;
  // Offsets take four bytes each, so byte 4 is the first byte of the second one.
  past[4] = 0x7f;  // second offset far past "pbc"
  struct Case {
    const char* what;
    std::vector<acoustic_fixture::PackageItem> items;
    int warnings;
  } cases[] = {
      {"no pbc", {{"bof", bof}}, 0},
      {"no bof", {{"pbc", pbc}}, 0},
      {"offset past pbc", {{"bof", past}, {"pbc", pbc}}, 1},
      {"length past pbc", {{"bof", bof}, {"pbc", pbc.substr(0, pbc.size() - 1)}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = acoustic_fixture::PackageBytes(c.items);
    FilePKG pkg(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "task.pkg");
    BsfPool pool(kPhones, &session_);
    char lang[kLangAlphaSize] = "";
    fixtures::LogCapture cap;
    EXPECT_EQ(pool.Load(&pkg, lang), -4);
    EXPECT_EQ(fixtures::Count(cap, KDZAE0009W), c.warnings);
    // After a refusal even entry 0 is out of reach, so no half-loaded baseforms are exposed.
    EXPECT_EQ(pool.Phones(0), nullptr);
  }
}

}  // namespace bsf_pool_static_test
