/*
 * Runs BsfPool against user pool files on disk and against a pool that is only held in memory. A
 * test typically writes or names a file in a fresh temporary directory, loads a pool from it,
 * changes the pool through Add or Delete, and checks the return code, the captured warnings and
 * the file parsed back. Loading comes before any change, and the language buffer handed to Load
 * must stay writable. Several tests load a second pool from the same file, so that memory and disk
 * are proved to agree. The failure tests put a directory in the way of a write and compare the
 * pool or the file before and after.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/pool_files.h"
#include "fixtures/temp_dir.h"
#include "foundation/message_ids.h"
#include "foundation/session_context.h"
#include "vocab/bsf_pool.h"

namespace bsf_pool_user_test {

// Phone bytes accepted from a file run from 1 to 9 with this count: the tests below see 0, 10 and
// 11 refused.
constexpr int kPhones = 10;
const char kLang[] = "en_USR";

using fixtures::PoolRecord;

// Baseforms of spelling in sort order, each as its phone bytes.
std::vector<std::string> Baseforms(BsfPool& pool, const char* spelling) {
  // The first Find call names the spelling and sets up the iterator; the later calls pass nullptr
  // to go on from it, until a negative index ends the walk. The last argument 1 asks for a match
  // in exact case.
  std::vector<std::string> out;
  Word_ListIterator it;
  for (int e = pool.Find(it, spelling, 1); e >= 0; e = pool.Find(it, nullptr, 1)) {
    // Byte 0 holds the number of phones and the phones start at byte 1. The string is built from
    // that length, so a phone 0 would not cut it short.
    const unsigned char* b = pool.Phones(e);
    out.emplace_back(reinterpret_cast<const char*>(b + 1), b[0]);
  }
  return out;
}

// Load can write to the language buffer, so a literal cannot be passed. What it leaves there is
// dropped here; LoadResults checks it.
int LoadUser(BsfPool& pool, const std::string& path) {
  char lang[kLangAlphaSize] = "en_USR";
  return pool.Load(path.c_str(), 1, lang);
}

// One change and the state it must leave behind. Steps run in order on one pool, so the file
// expected from a step is the starting point of the next.
struct Step {
  const char* what;
  std::function<int(BsfPool&)> act;
  int result;
  int version;  // of the file afterwards
  std::vector<PoolRecord> file;
};

// The phone count is taken from the string's size. A literal converts only up to its first zero
// byte, so a baseform containing phone 0 has to be passed as a std::string with an explicit
// length.
int AddTo(BsfPool& p, const char* spelling, const char* sounds, const std::string& phones, int max) {
  return p.Add(spelling, sounds, reinterpret_cast<const unsigned char*>(phones.data()), max,
               static_cast<int>(phones.size()));
}

TEST(BsfPoolUserTest, LifecycleRewritesAndAppendsAsRecorded) {
  fixtures::TempDir dir;
  const std::string path = dir.file("user.ppl");
  BsfPool pool(kPhones, nullptr);
  // A changeable pool may name a file that does not exist yet: the load succeeds with no entries,
  // and nothing readable is in the file until the first add.
  ASSERT_EQ(LoadUser(pool, path), 0);
  EXPECT_EQ(pool.Count(), 0);
  EXPECT_EQ(pool.IsDynamic(), 3);
  EXPECT_FALSE(fixtures::IsDir(path));
  EXPECT_TRUE(fixtures::ReadFile(path).empty());

  // An append puts a record at the end of the file, while a rewrite groups the records by
  // spelling. So "\6" first lands after dog; then adding "\7" at limit 3 drops "\1\2\3" and
  // rewrites, leaving 4-5, 6 and 7 together before dog. The repeated "\6" returns 0 and trims
  // nothing, although its limit of 2 is below the three baseforms held. Delete returns the number
  // removed, 3, and the next add of cat returns 2 instead of 1 because its entry is reused.
  const std::vector<Step> steps = {
      {"first add writes a version-0 header", [](BsfPool& p) { return AddTo(p, "cat", nullptr, "\1\2\3", 3); }, 1, 0,
       {{"cat", "", "\1\2\3"}}},
      {"second baseform is appended", [](BsfPool& p) { return AddTo(p, "cat", nullptr, "\4\5", 3); }, 1, 0,
       {{"cat", "", "\1\2\3"}, {"cat", "", "\4\5"}}},
      {"sounds-like lifts to version 1", [](BsfPool& p) { return AddTo(p, "dog", "dawg", "\1", 3); }, 1, 1,
       {{"cat", "", "\1\2\3"}, {"cat", "", "\4\5"}, {"dog", "dawg", "\1"}}},
      {"third cat appended", [](BsfPool& p) { return AddTo(p, "cat", nullptr, "\6", 3); }, 1, 1,
       {{"cat", "", "\1\2\3"}, {"cat", "", "\4\5"}, {"dog", "dawg", "\1"}, {"cat", "", "\6"}}},
      {"limit 3 drops the oldest, new one last", [](BsfPool& p) { return AddTo(p, "cat", nullptr, "\7", 3); }, 1, 1,
       {{"cat", "", "\4\5"}, {"cat", "", "\6"}, {"cat", "", "\7"}, {"dog", "dawg", "\1"}}},
      {"identical baseform ignored", [](BsfPool& p) { return AddTo(p, "cat", nullptr, "\6", 2); }, 0, 1,
       {{"cat", "", "\4\5"}, {"cat", "", "\6"}, {"cat", "", "\7"}, {"dog", "dawg", "\1"}}},
      {"limit 1 replaces", [](BsfPool& p) { return AddTo(p, "dog", "dug", "\2", 1); }, 1, 1,
       {{"cat", "", "\4\5"}, {"cat", "", "\6"}, {"cat", "", "\7"}, {"dog", "dug", "\2"}}},
      {"delete keeps the entries", [](BsfPool& p) { return p.Delete("cat", "", 1); }, 3, 1, {{"dog", "dug", "\2"}}},
      {"deleted spelling's entry reused", [](BsfPool& p) { return AddTo(p, "cat", nullptr, "\x08", 3); }, 2, 1,
       {{"cat", "", "\x08"}, {"dog", "dug", "\2"}}},
      {"phone equal to the phone count refused", [](BsfPool& p) { return AddTo(p, "eel", nullptr, "\x0a", 3); }, -1,
       1, {{"cat", "", "\x08"}, {"dog", "dug", "\2"}}},
      {"phone 0 refused", [](BsfPool& p) { return AddTo(p, "eel", nullptr, std::string("\1\0", 2), 3); }, -1, 1,
       {{"cat", "", "\x08"}, {"dog", "dug", "\2"}}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // A new capture for each step ties a warning to the step that raised it.
    fixtures::LogCapture cap;
    EXPECT_EQ(s.act(pool), s.result);
    // The steps expecting -1 are the two with a refused phone, and each must warn exactly once;
    // the other steps must not give this warning.
    EXPECT_EQ(fixtures::Count(cap, KDZAE0020W), s.result == -1 ? 1 : 0);
    const fixtures::UserPoolFile f = fixtures::ParseUserPool(fixtures::ReadFile(path));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.version, s.version);
    EXPECT_EQ(f.lang_alpha, kLang);
    // Appended records follow the sorted rewrite; compare per spelling.
    std::vector<std::string> got;
    // Both lists keep file order, so a correct record in the wrong place fails too.
    std::vector<std::string> want;
    for (const PoolRecord& r : f.records) got.push_back(r.spelling + "|" + r.sounds_like + "|" + r.phones);
    for (const PoolRecord& r : s.file) want.push_back(r.spelling + "|" + r.sounds_like + "|" + r.phones);
    EXPECT_EQ(got, want);
    // The file reads back into the same baseforms.
    BsfPool again(kPhones, nullptr);
    ASSERT_EQ(LoadUser(again, path), 0);
    for (const char* spelling : {"cat", "dog"}) EXPECT_EQ(Baseforms(again, spelling), Baseforms(pool, spelling));
  }
}

// The records are written without a header. Loading alone reports version 0, and it is the rewrite
// caused by Delete that gives the file its header.
TEST(BsfPoolUserTest, HeaderlessFileLoadsAsVersionZeroAndGetsHeaderOnRewrite) {
  fixtures::TempDir dir;
  const std::string path = dir.file("old.ppl");
  ASSERT_TRUE(fixtures::WriteUserPool(path, -1, "", {{"ant", "", "\1\2"}, {"bee", "", "\3"}}));
  BsfPool pool(kPhones, nullptr);
  char lang[kLangAlphaSize] = "en_USR";
  ASSERT_EQ(pool.Load(path.c_str(), 1, lang), 0);
  EXPECT_EQ(pool.Version(), 0);
  EXPECT_EQ(pool.Count(), 2);
  EXPECT_EQ(pool.Delete("bee", nullptr, 1), 1);
  const fixtures::UserPoolFile f = fixtures::ParseUserPool(fixtures::ReadFile(path));
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.version, 0);
  // The old file named no language, so the one in the new header is the one the caller passed to
  // Load.
  EXPECT_EQ(f.lang_alpha, "en_USR");
  ASSERT_EQ(f.records.size(), 1u);
  EXPECT_EQ(f.records[0].spelling, "ant");
}

// Pins the result codes of Load: 0 for success, -2 for a second load, -3 for a missing file that
// may not be created, -4 for damaged content, and -5 or -6 for a language that does not match.
TEST(BsfPoolUserTest, LoadResults) {
  fixtures::TempDir dir;
  const std::string good = dir.file("good.ppl");
  ASSERT_TRUE(fixtures::WriteUserPool(good, 1, "en_USR", {{"cat", "kat", "\1"}}));
  const std::string cut = dir.file("cut.ppl");
  std::string bytes = fixtures::UserPoolBytes(1, "en_USR", {{"cat", "kat", "\1"}});
  // Dropping the final byte leaves the last record incomplete.
  bytes.pop_back();
  ASSERT_TRUE(fixtures::WriteFile(cut, bytes));
  const std::string bad_header = dir.file("hdr.ppl");
  // The explicit length is needed because the content starts with a zero byte, where a plain
  // literal would end.
  ASSERT_TRUE(fixtures::WriteFile(bad_header, std::string("\0x.en_USR\0", 10)));
  const std::string bad_phone = dir.file("phone.ppl");
  // Phone 11 is beyond the pool's ten phones, so the whole file is refused and not just this
  // record.
  ASSERT_TRUE(fixtures::WriteUserPool(bad_phone, 0, "en_USR", {{"cat", "", "\x0b"}}));
  // The language buffer is both input and output. "EN_usr" matches regardless of case and is left
  // as the caller wrote it, while "de_DER" is refused with -5 and overwritten by the file's
  // "en_USR". A difference in the last letter alone gives -6.
  struct Case {
    std::string path;
    int changeable;
    const char* lang_in;
    int result;
    const char* lang_out;
  } cases[] = {
      {good, 1, "en_USR", 0, "en_USR"},
      {good, 1, "", 0, "en_USR"},
      {good, 1, "EN_usr", 0, "EN_usr"},
      {good, 1, "de_DER", -5, "en_USR"},
      {good, 1, "en_USX", -6, "en_USR"},
      {dir.file("missing.ppl"), 1, "en_USR", 0, "en_USR"},
      {dir.file("missing.ppl"), 0, "en_USR", -3, "en_USR"},
      {cut, 1, "en_USR", -4, "en_USR"},
      {bad_header, 1, "en_USR", -4, "en_USR"},
      {bad_phone, 1, "en_USR", -4, "en_USR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.lang_in);
    BsfPool pool(kPhones, nullptr);
    char lang[kLangAlphaSize];
    // No lang_in is longer than "en_USR", which fits an array of this size, so the unbounded copy
    // stays in range. A longer test value would break that.
    std::strcpy(lang, c.lang_in);
    EXPECT_EQ(pool.Load(c.path.c_str(), c.changeable, lang), c.result);
    EXPECT_STREQ(lang, c.lang_out);
  }
  BsfPool twice(kPhones, nullptr);
  char lang[kLangAlphaSize] = "en_USR";
  ASSERT_EQ(twice.Load(good.c_str(), 1, lang), 0);
  // The second load is refused, yet the entries of the first remain, as the lookups below show.
  EXPECT_EQ(twice.Load(good.c_str(), 1, lang), -2);
  Word_ListIterator it;
  // With 0 as the last argument the lookup ignores case and "CAT" finds cat; with 1 it finds
  // nothing.
  const int e = twice.Find(it, "CAT", 0);
  ASSERT_GE(e, 0);
  EXPECT_STREQ(twice.SoundsLike(e), "kat");
  EXPECT_EQ(twice.Find(it, "CAT", 1), -1);
}

TEST(BsfPoolUserTest, ReadOnlyUserPoolRefusesAdd) {
  fixtures::TempDir dir;
  const std::string path = dir.file("ro.ppl");
  ASSERT_TRUE(fixtures::WriteUserPool(path, 0, "en_USR", {{"cat", "", "\1"}}));
  BsfPool pool(kPhones, nullptr);
  char lang[kLangAlphaSize] = "en_USR";
  // The 0 loads the pool as not changeable. Add then returns -9, which keeps this case apart from
  // the -1 of a bad phone or a failed write.
  ASSERT_EQ(pool.Load(path.c_str(), 0, lang), 0);
  EXPECT_EQ(AddTo(pool, "dog", nullptr, "\1", 3), -9);
}

TEST(BsfPoolUserTest, TemporaryPoolKeepsPhoneZeroAndDeletesAll) {
  BsfPool pool(kPhones, nullptr);
  char lang[kLangAlphaSize] = "en_USR";
  ASSERT_EQ(pool.Load("", 1, lang), 0);
  EXPECT_EQ(pool.IsDynamic(), 5);
  // The same leading zero that would be refused in a file pool is accepted here.
  EXPECT_EQ(AddTo(pool, "zed", "zee", std::string("\0\1", 2), 3), 1);
  EXPECT_EQ(AddTo(pool, "abc", nullptr, "\2", 3), 1);
  short phones[4] = {};
  Word_ListIterator it;
  const int e = pool.Find(it, "zed", 1);
  ASSERT_GE(e, 0);
  // Copy returns the number of phones and widens each byte to a short, without the length byte.
  EXPECT_EQ(pool.Copy(e, phones), 2);
  EXPECT_EQ(phones[0], 0);
  EXPECT_EQ(phones[1], 1);
  // Iterate returns the entry count and starts a walk that Next continues in sort order: abc comes
  // first although zed was added before it. After the last entry Next returns -1.
  EXPECT_EQ(pool.Iterate(), 2);
  EXPECT_STREQ(pool.Spelling(pool.Next()), "abc");
  EXPECT_STREQ(pool.Spelling(pool.Next()), "zed");
  EXPECT_EQ(pool.Next(), -1);
  // Null for both names clears the pool. The result is then 0, not the number of entries removed.
  EXPECT_EQ(pool.Delete(nullptr, nullptr, 0), 0);
  EXPECT_EQ(pool.Count(), 0);
  EXPECT_EQ(pool.Find(it, "zed", 0), -1);
  // The index found before the clear is stale, and Phones answers it with null.
  EXPECT_EQ(pool.Phones(e), nullptr);
  // Adding zed again returns 1, as for a new spelling, and not the 2 of a reused entry.
  EXPECT_EQ(AddTo(pool, "zed", nullptr, "\3", 3), 1);
}

TEST(BsfPoolUserTest, EntryIndexLimit) {
  BsfPool pool(kPhones, nullptr);
  char lang[kLangAlphaSize] = "en_USR";
  ASSERT_EQ(pool.Load("", 1, lang), 0);
  const unsigned char phones[] = {1};
  fixtures::LogCapture cap;
  // Insert takes the entry index itself, so the last valid one is kPoolMaxEntries - 1. It reports
  // success as 0, unlike Add.
  EXPECT_EQ(pool.Insert(kPoolMaxEntries - 1, "x", 1, phones), 0);
  EXPECT_EQ(pool.Insert(kPoolMaxEntries, "x", 1, phones), -1);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0011W), 1);
}

TEST(BsfPoolUserTest, FailedRewriteLeavesTheOldFile) {
  fixtures::TempDir dir;
  const std::string path = dir.file("user.ppl");
  ASSERT_TRUE(fixtures::WriteUserPool(path, 0, "en_USR", {{"cat", "", "\1"}}));
  BsfPool pool(kPhones, nullptr);
  char lang[kLangAlphaSize] = "en_USR";
  ASSERT_EQ(pool.Load(path.c_str(), 1, lang), 0);
  // A directory where the temporary file goes makes the rewrite fail.
  ASSERT_EQ(::mkdir(dir.file("user.pp$").c_str(), 0755), 0);
  const std::string before = fixtures::ReadFile(path);
  fixtures::LogCapture cap;
  // Limit 1 means the existing baseform must go, which needs a rewrite through the temporary file
  // and not an append.
  EXPECT_EQ(AddTo(pool, "cat", nullptr, "\2", 1), -1);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0004W), 1);
  EXPECT_EQ(fixtures::ReadFile(path), before);
}

// What a lookup sees of the pool: count, version and, per spelling, each
// entry's sounds-like and phones.
std::string Seen(BsfPool& pool) {
  // The version is part of the text so that a failed add which had already lifted it would show
  // up.
  std::string out = std::to_string(pool.Count()) + " v" + std::to_string(pool.Version());
  // No test file that uses this starts with eel, so an entry left behind by a failed add of it is
  // visible.
  for (const char* spelling : {"cat", "dog", "eel"}) {
    out += std::string(" ") + spelling + ":";
    Word_ListIterator it;
    for (int e = pool.Find(it, spelling, 1); e >= 0; e = pool.Find(it, nullptr, 1)) {
      const unsigned char* b = pool.Phones(e);
      // The pointer can be null, and a std::string must not be built from null, so such an entry
      // is shown with empty sounds-like.
      const char* sounds = pool.SoundsLike(e);
      out += "[" + std::string(sounds != nullptr ? sounds : "") + "|" +
             std::string(reinterpret_cast<const char*>(b + 1), b[0]) + "]";
    }
  }
  return out;
}

// An add whose file write fails used to stay in memory: listed and found
// for the rest of the session though the file never held it.
TEST(BsfPoolUserTest, AddThatTheFileDidNotTakeLeavesThePoolAsItWas) {
  struct Case {
    const char* what;
    int version;  // of the file before
    std::function<int(BsfPool&)> act;
  };
  // The first two adds can be appended, the two with limits must drop a baseform, and the last
  // must change the header from version 0 to 1. Between them they cover both ways of writing the
  // file.
  const std::vector<Case> cases = {
      {"new spelling appended", 1, [](BsfPool& p) { return AddTo(p, "eel", "ee", "\3", 3); }},
      {"another baseform appended", 1, [](BsfPool& p) { return AddTo(p, "cat", nullptr, "\6", 3); }},
      {"limit 1 replaces", 1, [](BsfPool& p) { return AddTo(p, "dog", "dug", "\2", 1); }},
      {"limit 2 drops the oldest", 1, [](BsfPool& p) { return AddTo(p, "cat", nullptr, "\7", 2); }},
      {"sounds-like lifts the version", 0, [](BsfPool& p) { return AddTo(p, "eel", "ee", "\3", 3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::TempDir dir;
    const std::string path = dir.file("user.ppl");
    // A version-0 file carries no sounds-like, so dog has none there and the later add is what
    // raises the version.
    const std::vector<PoolRecord> records =
        c.version == 0 ? std::vector<PoolRecord>{{"cat", "", "\1\2\3"}, {"cat", "", "\4\5"}, {"dog", "", "\1"}}
                       : std::vector<PoolRecord>{{"cat", "", "\1\2\3"}, {"cat", "", "\4\5"}, {"dog", "dawg", "\1"}};
    ASSERT_TRUE(fixtures::WriteUserPool(path, c.version, kLang, records));
    const std::string file = fixtures::ReadFile(path);
    BsfPool pool(kPhones, nullptr);
    ASSERT_EQ(LoadUser(pool, path), 0);
    const std::string before = Seen(pool);

    // A directory in the file's place takes neither an append nor a
    // rewrite.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    EXPECT_EQ(c.act(pool), -1);
    EXPECT_EQ(Seen(pool), before);

    // With the file back, the same add is stored and the file reads back
    // into what the pool holds.
    ASSERT_EQ(::rmdir(path.c_str()), 0);
    ASSERT_TRUE(fixtures::WriteFile(path, file));
    // The pool that just failed is used again without reloading, which shows that the failure left
    // it fit for further changes.
    EXPECT_GE(c.act(pool), 1);
    BsfPool again(kPhones, nullptr);
    ASSERT_EQ(LoadUser(again, path), 0);
    EXPECT_EQ(Seen(again), Seen(pool));

    // A FIFO put in the loaded file's place is never waited on: the same
    // add ends at once, and when the file did not take it the pool is as
    // it was.
    const std::string now = Seen(pool);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    // A steady clock is not moved by changes to the system time, so the limit measures only the
    // call.
    const auto start = std::chrono::steady_clock::now();
    const int rc = c.act(pool);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // The add was already stored above, so it may end as an ignored duplicate without touching the
    // file. Only a reported failure calls for the comparison.
    if (rc == -1) {
      EXPECT_EQ(Seen(pool), now);
    }
  }
}

// A removal whose file rewrite failed used to stay in memory: the word was
// gone for the session and back in the next one.
TEST(BsfPoolUserTest, RemovalThatTheFileDidNotTakeLeavesThePoolAsItWas) {
  struct Case {
    const char* what;
    const char* spelling;
    const char* sounds;
  };
  // The second case removes kat and leaves cot, so a failed write has to bring back the removed
  // baseform and also the order of those that moved.
  const std::vector<Case> cases = {
      {"every baseform of a spelling", "cat", nullptr},
      {"one baseform by sounds-like, the rest moved up", "cat", "kat"},
      {"the only baseform", "dog", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::TempDir dir;
    const std::string path = dir.file("user.ppl");
    ASSERT_TRUE(fixtures::WriteUserPool(path, 1, kLang,
                                        {{"cat", "kat", "\1\2\3"}, {"cat", "cot", "\4\5"}, {"dog", "dawg", "\1"}}));
    const std::string file = fixtures::ReadFile(path);
    BsfPool pool(kPhones, nullptr);
    ASSERT_EQ(LoadUser(pool, path), 0);
    const std::string before = Seen(pool);

    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    fixtures::LogCapture cap;
    EXPECT_EQ(pool.Delete(c.spelling, c.sounds, 1), -1);
    EXPECT_EQ(Seen(pool), before);
    // Either warning will do: the test does not fix which stage of the rewrite fails on a
    // directory.
    EXPECT_GE(fixtures::Count(cap, KDZAE0004W) + fixtures::Count(cap, KDZAE0019W), 1);

    // With the file back the same removal is stored, and the file reads
    // back into what the pool holds.
    ASSERT_EQ(::rmdir(path.c_str()), 0);
    ASSERT_TRUE(fixtures::WriteFile(path, file));
    EXPECT_GE(pool.Delete(c.spelling, c.sounds, 1), 1);
    // Without this check a Delete that changed nothing would also pass the comparison after the
    // failure.
    EXPECT_NE(Seen(pool), before);
    BsfPool again(kPhones, nullptr);
    ASSERT_EQ(LoadUser(again, path), 0);
    EXPECT_EQ(Seen(again), Seen(pool));
  }
}

}  // namespace bsf_pool_user_test
