/*
 * Drives CreateArchive and ExtractArchive over a user tree on disk, from a clean round trip to
 * damaged, oversized, foreign and hostile input. Archives come either from the writer itself or
 * from records built by hand with archive_test, which can hold what the writer would not produce.
 * Most refusals are checked the same way: take a snapshot with Users(), extract, then compare the
 * return code, the tree and the number of messages logged. Failing disk writes are simulated by
 * WriteFault, which swaps the write function the archive code uses.
 */
#include "handlers/user_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "archive_bytes.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "fixtures/user_tree.h"
#include "foundation/message_ids.h"
#include "foundation/plisk.h"
#include "protocol/return_codes.h"
#include "server/wsi_test_util.h"
#include "userdata/userid.h"

namespace {

using archive_test::Parsed;
using archive_test::Record;
using archive_test::RecordBytes;
using archive_test::Stored;
using fixtures::ReadFile;
using fixtures::TreeContents;
using fixtures::WriteFile;

// An enrollment file a start reads: its language is installed (SetUp).
constexpr char kEnrollment[] = "Enroll:\n\tLanguage\t= en_GB\n";
// A mean file the front end reads: 13 zero values.
const std::string kMeans(13 * 4, '\0');

// The generator is seeded by the caller, so the same seed gives the same bytes on each run. Such
// bytes do not compress, which makes the writer store them as they are.
std::string Noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Repeats one sentence until at least n bytes are there and then cuts to exactly n, so the text
// compresses well and may end in the middle of a word.
std::string Prose(std::size_t n) {
  std::string s;
  while (s.size() < n) s += "the speech user speaks to the engine and the engine listens. ";
  s.resize(n);
  return s;
}

// Gives the output buffer 64 bytes more than the input. A negative result from plisk becomes an
// empty string, which the caller has to check before building a record from it.
std::string Plisked(const std::string& bytes) {
  std::vector<uint8_t> out(bytes.size() + 64);
  int n = plisk(kPliskCompress, static_cast<int>(bytes.size()),
                reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(out.size()),
                out.data());
  return n < 0 ? std::string() : std::string(reinterpret_cast<const char*>(out.data()), n);
}

// Write calls fail once the budget of bytes is spent.
std::size_t g_write_budget = 0;
// A call that asks for more than is left fails whole and leaves the budget as it was; there are no
// partial writes. With a budget of 30, a call for 24 bytes passes and leaves 6, and a following
// call for 12 fails with ENOSPC.
ssize_t BudgetWrite(int fd, const void* bytes, std::size_t count) {
  if (count > g_write_budget) {
    errno = ENOSPC;
    return -1;
  }
  g_write_budget -= count;
  return ::write(fd, bytes, count);
}

// Holds the fault for one scope: the constructor sets the budget and installs BudgetWrite, the
// destructor puts the former function back. Copying is disabled because a copy's destructor would
// restore that function a second time, perhaps while another fault is active.
class WriteFault {
 public:
  explicit WriteFault(std::size_t budget) {
    g_write_budget = budget;
    old_ = user_archive::SetFileWrite(&BudgetWrite);
  }
  ~WriteFault() { user_archive::SetFileWrite(old_); }
  WriteFault(const WriteFault&) = delete;
  WriteFault& operator=(const WriteFault&) = delete;

 private:
  user_archive::FileWriteFn old_;
};

// Gives each test a fresh server, its own user tree and a captured log. The archives directory
// lies apart from the users' root, so Users() shows what a restore did to users and is not changed
// by the archives a test writes.
class UserArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(archives().c_str(), 0775), 0);
    // An archive holds of an enrollment only the types the engine writes
    // for it: its own, and those its language's templates give it. These
    // tests' data files get theirs from an installed language.
    ASSERT_TRUE(tree.AddLanguage("en_GB", "English (GB)"));
    // These types are allowed for any enrollment in en_GB, so al1.txt or al1.big passes the name
    // check. The type xyz is left out on purpose, since two tests use it as one that no enrollment
    // may have.
    for (const char* type : {"txt", "bin", "dat", "one", "zer", "mix", "pak", "big", "her", "lat", "old"})
      ASSERT_TRUE(tree.AddTemplateFile("en_GB", std::string("enrollid.") + type, ""));
  }

  std::string archives() const { return tree.base() + "/archives"; }
  std::string ArchivePath(const std::string& name) const { return archives() + "/" + name; }
  // Tests that loop over cases reuse the default name, so each case overwrites the archive of the
  // one before.
  std::string Put(const std::string& bytes, const std::string& name = "hand.arc") {
    std::string path = ArchivePath(name);
    EXPECT_TRUE(WriteFile(path, bytes));
    return path;
  }
  std::map<std::string, std::string> Users() const { return TreeContents(tree.users_root()); }
  std::vector<Parsed> Records(const std::string& path) {
    std::vector<Parsed> out;
    EXPECT_TRUE(archive_test::Parse(ReadFile(path), &out)) << path;
    return out;
  }
  // en_US with the acoustic model "abc" (stanzas "abc<rate>").
  // en_US with the acoustic model "abc" (stanzas "abc<rate>"; its
  // prototypes are named "abccl") and a task whose static vocabulary is
  // named "toyv1".
  void AddLanguageWithModel() {
    // A failed ASSERT leaves only this helper and not the test, which is why callers wrap the call
    // in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(tree.AddLanguage("en_US", "English"));
    // The rate is joined to the names: files of this model carry the stem abc22, and those named
    // after its prototypes abccl22.
    ASSERT_TRUE(tree.AddAcousticId("en_US", "abc",
                                   {{"Prototypes", "PCMrate", "22"}, {"Prototypes", "Name", "abccl"}}));
    ASSERT_TRUE(tree.AddTask("en_US", "toy", {{"Static Vocabularies", "text", "toy.vid"}}));
    ASSERT_TRUE(fixtures::WriteStanzaFile(tree.task_dir("en_US") + "/toy.vid",
                                          {{"Vocabulary", "Vocabulary-Name", "toyv1"}}));
  }
  // The member names of alice's archive, written anew into archives/alice.arc.
  std::set<std::string> SavedAliceNames() {
    uint32_t size = 0;
    const std::string path = ArchivePath("alice.arc");
    EXPECT_EQ(CreateArchive("alice", path.c_str(), &size), 0);
    std::set<std::string> names;
    for (const Parsed& p : Records(path)) names.insert(p.name);
    return names;
  }
  // alice with her user file, an enrollment and two of its data files.
  void AddAlice() {
    ASSERT_TRUE(tree.AddUser("alice", "Alice", "first user"));
    ASSERT_TRUE(tree.AddUserData("alice", "al1.eid", kEnrollment));
    ASSERT_TRUE(tree.AddUserData("alice", "al1.txt", Prose(3000)));
    ASSERT_TRUE(tree.AddUserData("alice", "al1.bin", Noise(2000, 1)));
  }

  wsi_test::FreshServer server;
  fixtures::UserTree tree;
  fixtures::LogCapture log;
};

TEST_F(UserArchive, HeaderHoldsMagicUserAndVersion) {
  AddAlice();
  uint32_t size = 0;
  const std::string path = ArchivePath("alice.arc");
  ASSERT_EQ(CreateArchive("alice", path.c_str(), &size), 0);
  const std::string bytes = ReadFile(path);
  EXPECT_EQ(size, bytes.size());
  ASSERT_GE(bytes.size(), 24u);
  // Eight bytes of magic come first, then the user in eight bytes padded with NULs, then two
  // four-byte values of 1 with the low byte first: 8 + 8 + 4 + 4 = 24. The explicit length is
  // needed because the literal has NULs inside.
  EXPECT_EQ(bytes.substr(0, 24), std::string("VEVOVARAalice\0\0\0\x01\0\0\0\x01\0\0\0", 24));
  // One record each for alice.uid, al1.eid, al1.txt and al1.bin.
  EXPECT_EQ(Records(path).size(), 4u);
}

TEST_F(UserArchive, EightCharacterUserFieldHasNoNul) {
  // The ten-character id is cut to fill the field at offset 8 completely, so a reader must stop
  // after eight bytes and cannot look for a terminator.
  EXPECT_EQ(archive_test::Header("abcdefghij").substr(8, 8), "abcdefgh");
}

// Such an archive used to restore a directory without a user file: a user
// nobody could list, use or remove.
TEST_F(UserArchive, ArchiveWithoutTheUserFileIsRefusedAndLeavesNothing) {
  AddAlice();
  const auto before = Users();
  struct Case {
    const char* label;
    const char* user;
    std::string bytes;
  };
  // The cases cover a user who does not exist yet and one who does. The last has a user file, but
  // for carol and not for the user in the header, which counts as none.
  const std::vector<Case> cases = {
      {"header only, new user", "bob", archive_test::Header("bob")},
      {"header only, existing user", "alice", archive_test::Header("alice")},
      {"data without the user file", "bob",
       archive_test::Archive("bob", {Stored("bob01.eid", kEnrollment), Stored("bob01.txt", "x")})},
      {"another user's file", "bob", archive_test::Archive("bob", {Stored("carol.uid", "carol")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    log.clear();
    const std::string path = Put(c.bytes);
    EXPECT_EQ(ExtractArchive(c.user, path.c_str()), TQ_RC_SERVER_FILE_READ_ERROR);
    // For bob this also proves that no empty directory was made, as the snapshot lists directories
    // too.
    EXPECT_EQ(Users(), before);
    EXPECT_EQ(fixtures::Messages(log, KDZAE0088W).size(), 1u);
  }
}

// A member name one damaged byte away from a user file's would restore a
// file nobody reads while the one the user needs is gone.
TEST_F(UserArchive, MemberNameTheWriterNeverMakesIsRefusedAndNothingIsWritten) {
  AddAlice();
  const auto before = Users();
  for (const std::string& name :
       {std::string("e1.ei\xf2"), std::string("e1.e d"), std::string("e1."), std::string("noext"),
        std::string("e1.eidtoolong"), std::string("e\x01.eid"), std::string("e1.ei\\")}) {
    SCOPED_TRACE(name);
    log.clear();
    // The valid user file stands before the bad name, so an unchanged tree shows that no member
    // takes effect until the whole archive has been accepted.
    const std::string path = Put(archive_test::Archive(
        "alice", {Stored("alice.uid", "new"), Stored(name, "enrollment")}));
    EXPECT_EQ(ExtractArchive("alice", path.c_str()), TQ_RC_SERVER_FILE_READ_ERROR);
    EXPECT_EQ(Users(), before);
    // Exactly one message with an id is wanted, whichever it is, since the names fail for
    // different reasons.
    EXPECT_EQ(fixtures::Identified(log), 1u);
  }
  // The names a user directory holds pass.
  ASSERT_NO_FATAL_FAILURE(AddLanguageWithModel());
  // The member abc22.k03 is accepted because e1.eid carries version 03 and abc with rate 22 is a
  // model of the installed en_US.
  const std::string path = Put(archive_test::Archive(
      "alice", {Stored("alice.uid", "u"),
                Stored("e1.eid", "Enroll:\n\tLanguage\t= en_GB\n\tVersion\t= 03\n"),
                Stored("abc22.k03", "k"), Stored("en_US.adp", "p"),
                Stored("e1.sta", "Status:\n\tEnrollment\t= Complete\n")}));
  EXPECT_EQ(ExtractArchive("alice", path.c_str()), 0);
  // Five files and the entry for the directory alice itself make six. The earlier al1 files are
  // gone, as a restore replaces the user.
  EXPECT_EQ(Users().size(), 6u);
}

// One damaged byte in a stem used to restore the file under a name nothing
// reads (en_US.adp as nn_US.adp: the pronunciations gone) and answer 0.
// Every stem must belong to the user; the user stays as it was.
TEST_F(UserArchive, StemOfNothingOfTheUserIsRefusedAndNothingChanges) {
  AddAlice();
  ASSERT_NO_FATAL_FAILURE(AddLanguageWithModel());
  const auto before = Users();
  // An enrollment without a Version line goes with number 01, which is why abc22.e01 belongs here
  // although kEnrollment names no version.
  const std::vector<std::string> good = {"e1.eid",     "e1.mnr",    "en_US.adp", "abc22.e01",
                                         "toyv1.nuw", "alice.uid"};
  // Enrollment and mean files a start reads; the rest as the names say.
  auto archive_of = [](const std::vector<std::string>& names) {
    std::vector<Record> records;
    for (const std::string& n : names) {
      const std::string type = n.substr(n.rfind('.') + 1);
      if (type == "eid")
        records.push_back(Stored(n, kEnrollment));
      else if (type == "mnr" || type == "e01")
        records.push_back(Stored(n, kMeans));
      else
        records.push_back(Stored(n, "data of " + n));
    }
    return archive_test::Archive("alice", records);
  };
  // Most of these lists change or add one name in an otherwise plausible set. The second moves
  // e1.mnr to f1, an enrollment the archive does not have; the third renames the enrollment
  // instead, so e1.mnr is left without its owner.
  const std::vector<std::vector<std::string>> damaged = {
      {"e1.eid", "e1.mnr", "nn_US.adp", "abc22.e01", "alice.uid"},  // no such language
      {"e1.eid", "f1.mnr", "en_US.adp", "abc22.e01", "alice.uid"},  // no such enrollment
      {"f1.eid", "e1.mnr", "en_US.adp", "abc22.e01", "alice.uid"},  // its files orphaned
      {"e1.eid", "e1.mnr", "en_US.adp", "bbc22.e01", "alice.uid"},  // no such model
      {"e1.eid", "e1.mnr", "en_US.adp", "abc.e01", "alice.uid"},    // a model without a rate
      {"e1.eid", "e1.mnr", "en_US.adq", "abc22.e01", "alice.uid"},  // a pool under another type
      {"e1.eid", "e1.mnr", "en_US.adp", "abc22.e01", "alice.uid", "blice.uid"},
      {"e1.eid", "e1.mnr", "en_US.adp", "abc22.e01", "alice.uid", "toyv2.nuw"},  // no such vocabulary
      // Each stem only with the types the engine writes for it.
      {"e1.eid", "e1.xyz", "en_US.adp", "abc22.e01", "alice.uid"},   // no type of an enrollment
      {"e1.eid", "e1.mnr", "en_US.adp", "abc22.e99", "alice.uid"},   // no enrollment numbered 99
      {"e1.eid", "e1.mnr", "en_US.adp", "abc22.e1x", "alice.uid"},   // no number
      {"e1.eid", "e1.mnr", "en_US.adp", "toyv1.mnr", "alice.uid"},   // a vocabulary's only .add/.nuw
      {"e1.eid", "e1.mnr", "en_US.mnr", "abc22.e01", "alice.uid"},   // a language's only .adp/.adw
      // Enrollment ids a new enrollment could not have.
      {"e1.eid", " e1.eid", "alice.uid"},
      {"e1.eid", "-e1.eid", "alice.uid"},
      {"e1.eid", "CON.eid", "alice.uid"},
      {"e1.eid", "lpt3.eid", "alice.uid"},
      {"e1.eid", "\xff\xfe.eid", "alice.uid"},
      {"e1.eid", std::string(200, 'e') + ".eid", "alice.uid"},
      {"e1.eid", "e 1.eid", "alice.uid"},
  };
  for (const auto& names : damaged) {
    SCOPED_TRACE(::testing::PrintToString(names));
    log.clear();
    const std::string path = Put(archive_of(names));
    EXPECT_EQ(ExtractArchive("alice", path.c_str()), TQ_RC_SERVER_FILE_READ_ERROR);
    EXPECT_EQ(Users(), before);
    EXPECT_EQ(fixtures::Messages(log, KDZAE0088W).size(), 1u);
  }
  // The good list goes through the same helper as the damaged ones, which shows that they were
  // refused for their names and not for the way the archive is built.
  const std::string path = Put(archive_of(good));
  ASSERT_EQ(ExtractArchive("alice", path.c_str()), 0);
  EXPECT_EQ(ReadFile(tree.user_dir("alice") + "/en_US.adp"), "data of en_US.adp");
}

// The writer leaves out what the reader would refuse, so its archives
// always restore.
TEST_F(UserArchive, WriterArchivesOnlyStemsOfTheUser) {
  AddAlice();
  ASSERT_NO_FATAL_FAILURE(AddLanguageWithModel());
  // A second enrollment, numbered 10, whose acoustic files are kept.
  ASSERT_TRUE(
      tree.AddUserData("alice", "al10.eid", "Enroll:\n\tLanguage\t= en_GB\n\tVersion\t= 10\n"));
  // Of these thirteen files only en_US.adp, toyv1.add and toyv1.nuw may be archived. The others
  // have an unknown stem, a type that does not fit the stem, a number no enrollment has, or an id
  // that a new enrollment could not get.
  for (const char* name :
       {"en_US.adp", "toyv1.add", "toyv1.nuw", "nn_US.adp", "zz9.mnr", "bbc22.e01", "toyv2.add",
        "abccl.e10", "abc22.e99", "al1.xyz", "toyv1.mnr", " e1.eid", "CON.eid"})
    ASSERT_TRUE(tree.AddUserData("alice", name, name));
  // Both stems carry the rate and both numbers exist: 01 through al1 and 10 through al10. The file
  // abccl.e10 above lacks the rate and so stays out.
  for (const char* name : {"abc22.e01", "abccl22.e10"})
    ASSERT_TRUE(tree.AddUserData("alice", name, kMeans));
  EXPECT_EQ(SavedAliceNames(),
            (std::set<std::string>{"alice.uid", "al1.eid", "al1.txt", "al1.bin", "al10.eid",
                                   "en_US.adp", "abc22.e01", "abccl22.e10", "toyv1.add",
                                   "toyv1.nuw"}));
  EXPECT_EQ(ExtractArchive("alice", ArchivePath("alice.arc").c_str()), 0);
}

// The format has no count: an archive cut at a record boundary after the
// user file used to restore without the later members. The user file now
// comes last, so every cut archive lacks it and is refused.
TEST_F(UserArchive, UserFileComesLastSoEveryCutArchiveIsRefused) {
  AddAlice();
  const auto before = Users();
  uint32_t size = 0;
  const std::string saved = ArchivePath("alice.arc");
  ASSERT_EQ(CreateArchive("alice", saved.c_str(), &size), 0);
  const std::string bytes = ReadFile(saved);
  const std::vector<Parsed> records = Records(saved);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records.back().name, "alice.uid");
  std::size_t at = user_archive::kHeaderSize;
  // Here at is the offset where record number kept begins, so the copy holds exactly that many
  // whole records. With kept at 0 only the header is left; with kept at 3 only alice.uid is
  // missing.
  for (std::size_t kept = 0; kept < records.size(); ++kept) {
    SCOPED_TRACE(kept);
    log.clear();
    const std::string path = Put(bytes.substr(0, at), "cut.arc");
    EXPECT_EQ(ExtractArchive("alice", path.c_str()), TQ_RC_SERVER_FILE_READ_ERROR);
    EXPECT_EQ(Users(), before);
    // A record is its fixed head, the name and the stored data. The name length counts the closing
    // NUL, so al1.bin adds 8 bytes and not 7.
    at += user_archive::kRecordHeadSize + records[kept].head.name_length +
          records[kept].head.stored_length;
  }
  // The walk ends exactly at the end of the file: nothing follows the last record, neither a count
  // nor a trailer.
  EXPECT_EQ(at, bytes.size());
  EXPECT_EQ(ExtractArchive("alice", saved.c_str()), 0);
}

// A member declared up to 2 GiB used to be read whole into memory. One
// larger than any user file is refused from its head, before anything is
// read or allocated for it.
TEST_F(UserArchive, MemberLargerThanAnyUserFileIsRefusedFromItsHead) {
  AddAlice();
  const auto before = Users();
  struct Case {
    const char* label;
    uint16_t coding;
    uint64_t full;
    uint64_t stored;
  };
  // This is 1,610,612,736 bytes, which still fits the 32-bit length fields, so the head carries
  // the true value and not one that wrapped.
  const uint64_t huge = uint64_t{1536} << 20;
  // The second case is one byte over the limit for a member. In the third only 1 MiB is stored,
  // and the declared length after expansion is what breaks the packed limit.
  const std::vector<Case> cases = {
      {"stored 1.5 GB", user_archive::kStored, huge, huge},
      {"stored one byte over", user_archive::kStored, user_archive::kLargestMember + 1,
       user_archive::kLargestMember + 1},
      {"packed, expands past the packed bound", user_archive::kPlisk,
       user_archive::kLargestPliskMember + 1, 1 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    log.clear();
    // The record is built without data and its lengths are set afterwards, so the archive ends
    // right after this head. The type big is one the enrollment may have, which keeps the name
    // from being the reason for the refusal.
    Record r = Stored("al1.big", "");
    r.coding = c.coding;
    r.full_length = static_cast<uint32_t>(c.full);
    r.stored_length = static_cast<int64_t>(c.stored);
    const std::string head = archive_test::Archive("alice", {Stored("al1.eid", kEnrollment), r});
    const std::string path = Put(head, "big.arc");
    // The declared data is there (a sparse file): only the size refuses it.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(head.size() + c.stored)), 0);
    EXPECT_EQ(ExtractArchive("alice", path.c_str()), TQ_RC_SERVER_FILE_READ_ERROR);
    EXPECT_EQ(Users(), before);
    EXPECT_EQ(fixtures::Messages(log, KDZAE0088W).size(), 1u);
    ::unlink(path.c_str());
  }
}

// Files over the packed bound are stored and copied in pieces both ways;
// one over the member bound fails the save and leaves no archive.
TEST_F(UserArchive, LargeFilesAreStoredAndCopiedInPieces) {
  AddAlice();
  const std::string big = tree.user_dir("alice") + "/al1.big";
  ASSERT_TRUE(WriteFile(big, "head of a large file"));
  // Growing the file this way fills it with zeros, which would pack very well. That it is stored
  // all the same shows that the size, five bytes over the packed limit, decides and not the
  // content.
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(user_archive::kLargestPliskMember + 5)), 0);
  uint32_t size = 0;
  const std::string path = ArchivePath("alice.arc");
  ASSERT_EQ(CreateArchive("alice", path.c_str(), &size), 0);
  bool seen = false;
  for (const Parsed& p : Records(path)) {
    if (p.name != "al1.big") continue;
    seen = true;
    EXPECT_EQ(p.head.coding, user_archive::kStored);
    EXPECT_EQ(p.head.full_length, user_archive::kLargestPliskMember + 5);
  }
  EXPECT_TRUE(seen);
  const std::string original = ReadFile(big);
  // With the directory removed, the bytes compared below can only come from the archive.
  std::filesystem::remove_all(tree.user_dir("alice"));
  ASSERT_EQ(ExtractArchive("alice", path.c_str()), 0);
  // The strings are compared inside EXPECT_TRUE so that a mismatch does not print two very large
  // files.
  EXPECT_TRUE(ReadFile(big) == original);

  // This works on the file that was just restored and makes it one byte larger than a member may
  // be. The old archive is then removed, so a file at that path would have to come from the failed
  // save.
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(user_archive::kLargestMember + 1)), 0);
  log.clear();
  ::unlink(path.c_str());
  EXPECT_EQ(CreateArchive("alice", path.c_str(), &size), TQ_RC_SERVER_FILE_READ_ERROR);
  EXPECT_EQ(fixtures::Messages(log, KDZAE0088W).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(UserArchive, NameRulesOfTheWriterAndTheReaderAgree) {
  // The type is what follows the last dot, so j.doe.uid is a user file with a dot in its stem.
  // Capital letters are allowed.
  for (const char* name : {"alice.uid", "e1.eid", "abc22.k03", "j.doe.uid", "x.TXT"})
    EXPECT_TRUE(user_archive::IsMemberName(name)) << name;
  // Refused are an empty type or stem, a name without a dot, a slash, a control character, a byte
  // outside ASCII, and a type of nine characters.
  for (const char* name : {"e1.ei\xf2", "e1.", ".uid", "uid", "a/b.uid", "e1.abcdefghi", "a\tb.eid", ""})
    EXPECT_FALSE(user_archive::IsMemberName(name)) << name;
  // The header keeps only abcdefgh. Any id that starts with these eight characters therefore
  // matches, such as abcdefghXY; abcdefgX differs in the eighth and does not.
  const user_archive::Header h = user_archive::MakeHeader("abcdefghij");
  EXPECT_TRUE(user_archive::IsArchivedUserFile(h, "abcdefghij.uid"));
  EXPECT_TRUE(user_archive::IsArchivedUserFile(h, "abcdefghXY.uid"));
  EXPECT_FALSE(user_archive::IsArchivedUserFile(h, "abcdefgh.eid"));
  EXPECT_FALSE(user_archive::IsArchivedUserFile(h, "abcdefgX.uid"));
}

// A file the reader would take for damage stays out of the archive, so
// every archive the writer makes restores.
TEST_F(UserArchive, WriterLeavesOutNamesTheReaderRefuses) {
  AddAlice();
  ASSERT_TRUE(tree.AddUserData("alice", "README", "no type"));
  ASSERT_TRUE(tree.AddUserData("alice", "odd.t\xf2", "damaged type"));
  // README has no type and odd.t\xf2 a byte the name rule rejects. Both are skipped without
  // failing the save.
  EXPECT_EQ(SavedAliceNames(), (std::set<std::string>{"alice.uid", "al1.eid", "al1.txt", "al1.bin"}));
  EXPECT_EQ(ExtractArchive("alice", ArchivePath("alice.arc").c_str()), 0);
}

TEST_F(UserArchive, IncompressibleFileIsStoredAndCompressibleOneIsPlisked) {
  ASSERT_TRUE(tree.AddUser("alice", "Alice", ""));
  const std::string noise = Noise(5000, 7);
  const std::string prose = Prose(5000);
  ASSERT_TRUE(tree.AddUserData("alice", "al1.eid", kEnrollment));
  ASSERT_TRUE(tree.AddUserData("alice", "al1.bin", noise));
  ASSERT_TRUE(tree.AddUserData("alice", "al1.txt", prose));
  uint32_t size = 0;
  const std::string path = ArchivePath("alice.arc");
  ASSERT_EQ(CreateArchive("alice", path.c_str(), &size), 0);
  std::map<std::string, Parsed> by_name;
  for (const Parsed& p : Records(path)) by_name[p.name] = p;
  ASSERT_EQ(by_name.count("al1.bin"), 1u);
  ASSERT_EQ(by_name.count("al1.txt"), 1u);
  // The counts are asserted first because operator[] would insert an empty record for a missing
  // name, and the checks would then run on that.
  const Parsed& n = by_name["al1.bin"];
  EXPECT_EQ(n.head.coding, user_archive::kStored);
  EXPECT_EQ(n.head.stored_length, 5000u);
  EXPECT_EQ(n.head.full_length, 5000u);
  EXPECT_EQ(n.data, noise);
  // The sizeof of the literal includes its NUL, as the name length in the record does: 8 for
  // al1.bin.
  EXPECT_EQ(n.head.name_length, sizeof "al1.bin");
  const Parsed& t = by_name["al1.txt"];
  EXPECT_EQ(t.head.coding, user_archive::kPlisk);
  EXPECT_EQ(t.head.full_length, 5000u);
  EXPECT_LT(t.head.stored_length, 5000u);
}

TEST_F(UserArchive, RoundTripRestoresEveryFileByteForByte) {
  ASSERT_TRUE(tree.AddUser("alice", "Alice", "first user"));
  // The sizes cover the edges: an empty file, a single byte, 100000 zeros that pack to very
  // little, 70000 bytes that do not pack, and a mix of text and noise with NULs between them.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"al1.eid", kEnrollment},
      {"al1.txt", Prose(70000)},
      {"al1.bin", Noise(70000, 3)},
      {"al1.dat", ""},
      {"al1.one", "x"},
      {"al1.zer", std::string(100000, '\0')},
      {"al1.mix", Prose(500) + std::string(3, '\0') + Noise(500, 4)},
  };
  for (const auto& f : files) ASSERT_TRUE(tree.AddUserData("alice", f.first, f.second));
  const auto before = TreeContents(tree.user_dir("alice"));
  uint32_t size = 0;
  const std::string path = ArchivePath("alice.arc");
  ASSERT_EQ(CreateArchive("alice", path.c_str(), &size), 0);
  // One more record than the listed files, for alice.uid, which AddUser made.
  EXPECT_EQ(Records(path).size(), files.size() + 1);

  std::filesystem::remove_all(tree.user_dir("alice"));
  ASSERT_EQ(ExtractArchive("alice", path.c_str()), 0);
  EXPECT_EQ(TreeContents(tree.user_dir("alice")), before);
}

TEST_F(UserArchive, OnlyRegularFilesAtTheTopAreArchived) {
  AddAlice();
  ASSERT_TRUE(WriteFile(tree.outside_dir() + "/secret", "not alice's"));
  ASSERT_TRUE(tree.PlantLink(tree.user_dir("alice") + "/link", tree.outside_dir() + "/secret"));
  std::filesystem::create_directory(tree.user_dir("alice") + "/sub");
  ASSERT_TRUE(tree.AddUserData("alice", "sub/deeper.txt", "below the top"));
  ASSERT_TRUE(tree.AddUserData("alice", ".hidden", "hidden"));
  // The link, the directory, the file below it and the hidden file are all passed over, and the
  // save itself still succeeds.
  EXPECT_EQ(SavedAliceNames(), (std::set<std::string>{"alice.uid", "al1.eid", "al1.txt", "al1.bin"}));
}

TEST_F(UserArchive, UnknownUserIsNotSaved) {
  // Starting from 5 shows that a failed save sets the size to 0 and does not leave the caller's
  // old value.
  uint32_t size = 5;
  const std::string path = ArchivePath("nobody.arc");
  EXPECT_EQ(CreateArchive("nobody", path.c_str(), &size), TQ_RC_BAD_USERID);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(fixtures::Messages(log, KDZAE0087W).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(UserArchive, FailedSaveKeepsTheOlderArchiveAndLeavesNoPartOne) {
  AddAlice();
  uint32_t size = 0;
  const std::string path = ArchivePath("alice.arc");
  ASSERT_EQ(CreateArchive("alice", path.c_str(), &size), 0);
  const std::string older = ReadFile(path);
  // The extra file makes a new archive larger than the older one, so even a budget of the older
  // size less 10 runs out before the save is complete.
  ASSERT_TRUE(tree.AddUserData("alice", "al1.lat", Prose(9000)));

  // The three budgets stop the save at its first byte, soon after the 24 bytes of the header, and
  // far into the data.
  for (std::size_t budget : {std::size_t{0}, std::size_t{30}, older.size() - 10}) {
    SCOPED_TRACE(budget);
    // A new fault in each round sets the budget afresh. The second save in the round has only what
    // the first one left, so it must fail as well.
    WriteFault fault(budget);
    log.clear();
    EXPECT_EQ(CreateArchive("alice", path.c_str(), &size), TQ_RC_SERVER_FILE_WRITE_ERROR);
    EXPECT_EQ(fixtures::Messages(log, KDZAE0019W).size(), 1u);
    EXPECT_EQ(ReadFile(path), older);
    // The one entry is alice.arc itself.
    EXPECT_EQ(TreeContents(archives()).size(), 1u) << "a temporary file was left";
    EXPECT_EQ(CreateArchive("alice", ArchivePath("fresh.arc").c_str(), &size),
              TQ_RC_SERVER_FILE_WRITE_ERROR);
    EXPECT_FALSE(std::filesystem::exists(ArchivePath("fresh.arc")));
  }
}

TEST_F(UserArchive, BadHeaderChangesNothing) {
  AddAlice();
  uint32_t size = 0;
  const std::string good_path = ArchivePath("alice.arc");
  ASSERT_EQ(CreateArchive("alice", good_path.c_str(), &size), 0);
  const std::string good = ReadFile(good_path);
  // Added after the save, so the archive does not have it: a restore that went ahead would remove
  // this file and show up in the comparison.
  ASSERT_TRUE(tree.AddUserData("alice", "al1.her", "kept"));
  const auto before = Users();

  struct Case {
    std::string label;
    std::string bytes;
  };
  std::vector<Case> cases;
  // The last value is version 1 with its bytes in the opposite order, which must not be taken for
  // 1.
  for (uint32_t version : {0u, 2u, 0x01000000u}) {
    std::string b = good;
    // Only bytes 16 to 19, the version, are exchanged; the rest stays a good archive.
    b.replace(16, 4, archive_test::Header("alice", version).substr(16, 4));
    cases.push_back({"version " + std::to_string(version), b});
  }
  for (int i = 0; i < 8; ++i) {
    std::string b = good;
    // Flipping this bit turns a capital letter into its small one, V into v, so the magic is
    // compared with regard to case.
    b[i] = static_cast<char>(b[i] ^ 0x20);
    cases.push_back({"magic byte " + std::to_string(i), b});
  }
  // One byte short of the 24 that a header takes.
  cases.push_back({"header cut short", good.substr(0, 23)});
  cases.push_back({"empty file", ""});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    log.clear();
    const std::string path = Put(c.bytes);
    EXPECT_EQ(ExtractArchive("alice", path.c_str()), TQ_RC_SERVER_FILE_READ_ERROR);
    EXPECT_EQ(Users(), before);
    // Either message may report the damage, but the two together must appear once.
    EXPECT_EQ(fixtures::Messages(log, KDZAE0275W).size() + fixtures::Messages(log, KDZAE0088W).size(),
              1u);
  }
}

TEST_F(UserArchive, ArchiveOfAnotherUserIsRefused) {
  AddAlice();
  ASSERT_TRUE(tree.AddUser("bob", "Bob", ""));
  ASSERT_TRUE(tree.AddUser("alicex", "Alice X", ""));
  uint32_t size = 0;
  const std::string path = ArchivePath("alice.arc");
  ASSERT_EQ(CreateArchive("alice", path.c_str(), &size), 0);
  const auto before = Users();
  // Besides an unrelated user, alicex and alic test both directions of a prefix: the whole padded
  // field has to match, not just the part the two ids share.
  for (const char* other : {"bob", "alicex", "alic"}) {
    SCOPED_TRACE(other);
    log.clear();
    EXPECT_EQ(ExtractArchive(other, path.c_str()), TQ_RC_BAD_USERID);
    EXPECT_EQ(fixtures::Messages(log, KDZAE0276W).size(), 1u);
    EXPECT_EQ(Users(), before);
  }
}

TEST_F(UserArchive, TenCharacterIdRestoresForAnyIdWithTheSameFirstEight) {
  ASSERT_TRUE(tree.AddUser("abcdefghij", "Ten", ""));
  ASSERT_TRUE(tree.AddUserData("abcdefghij", "ab1.eid", kEnrollment));
  ASSERT_TRUE(tree.AddUserData("abcdefghij", "ab1.txt", Prose(400)));
  const auto original = TreeContents(tree.user_dir("abcdefghij"));
  uint32_t size = 0;
  const std::string path = ArchivePath("ten.arc");
  ASSERT_EQ(CreateArchive("abcdefghij", path.c_str(), &size), 0);
  // The ids agree in the eight characters that the header keeps, so the archive is accepted
  // although the full ids differ.
  ASSERT_EQ(ExtractArchive("abcdefghXY", path.c_str()), 0);
  // The archived user's file becomes the requested user's: a whole user.
  std::map<std::string, std::string> want = original;
  // Only the name of the user file changes; its content is carried over as it was, and the other
  // members keep their names.
  want["abcdefghXY.uid"] = want["abcdefghij.uid"];
  want.erase("abcdefghij.uid");
  EXPECT_EQ(TreeContents(tree.user_dir("abcdefghXY")), want);
  EXPECT_EQ(Userid().Exists("abcdefghXY"), 1);
  EXPECT_EQ(TreeContents(tree.user_dir("abcdefghij")), original);
}

TEST_F(UserArchive, MalformedRecordsChangeNothing) {
  AddAlice();
  const auto before = Users();
  const std::string hello = Prose(300);
  const std::string packed = Plisked(hello);
  ASSERT_FALSE(packed.empty());
  // The damaged packed record is another member than the good one: a
  // member twice is refused before its data is read.
  auto plisk_record = [&](uint32_t full, const std::string& data, const char* name = "al1.pak") {
    Record r = Stored(name, "");
    r.coding = user_archive::kPlisk;
    r.data = data;
    r.full_length = full;
    return r;
  };
  // Puts the raw bytes in as the name, so a case decides for itself whether there is a closing
  // NUL, where it stands, and whether there is any name at all.
  auto named = [](const std::string& raw) {
    Record r = Stored("", "abc");
    r.name = raw;
    return r;
  };
  // Three bytes of data are there while the head claims 1000.
  Record long_stored = Stored("x", "abc");
  long_stored.stored_length = 1000;
  Record long_name = Stored("x", "abc");
  long_name.name_length = 60000;
  // A stored member takes the same room packed and unpacked, so lengths of 3 and 10 contradict
  // each other.
  Record unequal = Stored("x", "abc");
  unequal.full_length = 10;
  Record unknown = Stored("x", "abc");
  unknown.coding = 7;

  struct Case {
    std::string label;
    std::string tail;  // bytes after one good record
    int rc;
  };
  // Code 66 stands for packed data that does not expand to exactly the declared length. The rest
  // give 64, including the impossible length of 100000000, which is refused for its size alone.
  // Names with NULs inside need the explicit length, or the literal would end at the first one.
  const std::vector<Case> cases = {
      {"name with a slash", RecordBytes(named(std::string("a/b\0", 4))), 64},
      {"name ..", RecordBytes(named(std::string("..\0", 3))), 64},
      {"name .", RecordBytes(named(std::string(".\0", 2))), 64},
      {"empty name", RecordBytes(named(std::string("\0", 1))), 64},
      {"hidden name", RecordBytes(named(std::string(".hidden\0", 8))), 64},
      {"name without its NUL", RecordBytes(named("abc")), 64},
      {"NUL inside the name", RecordBytes(named(std::string("a\0b\0", 4))), 64},
      {"name length 0", RecordBytes(named("")), 64},
      {"head cut short", std::string("\0\0\x05\0\x03", 5), 64},
      {"stored length beyond the file", RecordBytes(long_stored), 64},
      {"name length beyond the file", RecordBytes(long_name), 64},
      {"stored record with unequal lengths", RecordBytes(unequal), 64},
      {"unknown coding", RecordBytes(unknown), 64},
      {"data cut short", RecordBytes(Stored("x", Prose(100))).substr(0, 60), 64},
      {"plisk one byte longer", RecordBytes(plisk_record(hello.size() + 1, packed, "al1.mix")), 66},
      {"plisk one byte shorter", RecordBytes(plisk_record(hello.size() - 1, packed, "al1.mix")),
       66},
      {"plisk garbage", RecordBytes(plisk_record(10, "\xff\xff\xff\xff", "al1.mix")), 66},
      {"plisk length no stream can reach", RecordBytes(plisk_record(100000000, packed, "al1.mix")),
       64},
  };
  // The user file first, as earlier writers put it.
  const std::string lead = archive_test::Archive(
      "alice", {Stored("alice.uid", "restored"), Stored("al1.eid", kEnrollment),
                plisk_record(hello.size(), packed)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    log.clear();
    // The damaged record comes after three good ones, so an unchanged tree proves that those were
    // not put in place before the end was read.
    const std::string path = Put(lead + c.tail);
    EXPECT_EQ(ExtractArchive("alice", path.c_str()), c.rc);
    EXPECT_EQ(Users(), before);
    EXPECT_EQ(fixtures::Identified(log), 1u);
  }
  // The same lead alone is a good archive.
  const std::string path = Put(lead);
  ASSERT_EQ(ExtractArchive("alice", path.c_str()), 0);
  EXPECT_EQ(ReadFile(tree.user_dir("alice") + "/al1.pak"), hello);
}

TEST_F(UserArchive, RestoreReplacesTheWholeOldUser) {
  AddAlice();
  ASSERT_TRUE(tree.AddUserData("alice", "al1.old", "from before"));
  // The archive has neither al1.old nor al1.bin, and both must disappear: a restore does not merge
  // with the files already there.
  const std::string path = Put(archive_test::Archive(
      "alice", {Stored("al1.eid", kEnrollment), Stored("al1.txt", "new notes"),
                Stored("alice.uid", "new user file")}));
  ASSERT_EQ(ExtractArchive("alice", path.c_str()), 0);
  std::map<std::string, std::string> want = {{"alice", "<dir>"},
                                             {"alice/alice.uid", "new user file"},
                                             {"alice/al1.eid", kEnrollment},
                                             {"alice/al1.txt", "new notes"}};
  EXPECT_EQ(Users(), want);
}

// A lock file carried across would leave the restored user locked by an
// engine that no longer holds it.
TEST_F(UserArchive, LockFilesAreNeitherSavedNorRestored) {
  AddAlice();
  ASSERT_TRUE(tree.AddUserData("alice", "lockuser", std::string(264, '\1')));
  ASSERT_TRUE(tree.AddUserData("alice", "locksess", std::string(264, '\2')));
  uint32_t size = 0;
  const std::string saved = ArchivePath("alice.arc");
  ASSERT_EQ(CreateArchive("alice", saved.c_str(), &size), 0);
  std::set<std::string> names;
  for (const Parsed& p : Records(saved)) names.insert(p.name);
  EXPECT_EQ(names, (std::set<std::string>{"alice.uid", "al1.eid", "al1.txt", "al1.bin"}));

  // Names without a type are refused elsewhere, but these two are skipped and the restore still
  // answers 0, so archives that carry lock files remain usable.
  const std::string foreign =
      Put(archive_test::Archive("alice", {Stored("alice.uid", "user file"),
                                          Stored("lockuser", std::string(264, '\3')),
                                          Stored("locksess", std::string(264, '\4'))}));
  ASSERT_EQ(ExtractArchive("alice", foreign.c_str()), 0);
  std::map<std::string, std::string> want = {{"alice", "<dir>"},
                                             {"alice/alice.uid", "user file"}};
  EXPECT_EQ(Users(), want);
}

TEST_F(UserArchive, WriteFailureDuringRestoreLeavesTheOldUser) {
  AddAlice();
  uint32_t size = 0;
  const std::string path = ArchivePath("alice.arc");
  ASSERT_EQ(CreateArchive("alice", path.c_str(), &size), 0);
  ASSERT_TRUE(tree.AddUserData("alice", "al1.her", "kept"));
  const auto before = Users();
  // The fault is set only after the archive has been saved, so it hits the restore alone. The 2000
  // bytes of al1.bin cannot fit into a budget of 1000.
  WriteFault fault(1000);
  EXPECT_EQ(ExtractArchive("alice", path.c_str()), TQ_RC_SERVER_FILE_WRITE_ERROR);
  EXPECT_EQ(fixtures::Messages(log, KDZAE0019W).size(), 1u);
  EXPECT_EQ(Users(), before);
}

struct Discarded {
  std::string user;
  std::string enrollment;
  unsigned keep;
};
// Kept global so that the replacement function below needs no capture and can be installed as a
// plain callback.
std::vector<Discarded> g_discarded;

TEST_F(UserArchive, RestoreDiscardsTheOldEnrollmentsAdaptationDataOnlyWhenItReplaces) {
  AddAlice();
  ASSERT_TRUE(tree.AddEnrollment("alice", "enr1", {{"Enrollment", "Language", "en"}}));
  ASSERT_TRUE(tree.AddEnrollment("alice", "enr2", {{"Enrollment", "Language", "en"}}));
  g_discarded.clear();
  DiscardAdaptationFn old = SetDiscardAdaptation(
      [](const char* user, const char* enrollment, int, int, unsigned int*, unsigned int keep) {
        g_discarded.push_back({user, enrollment, keep});
        return 0;
      });
  // The refused archive comes first and must not trigger a discard: the old user stays, so the
  // adaptation data is still needed.
  const std::string bad = Put(archive_test::Archive("alice", {Stored("a/b", "x")}), "bad.arc");
  EXPECT_EQ(ExtractArchive("alice", bad.c_str()), TQ_RC_SERVER_FILE_READ_ERROR);
  EXPECT_TRUE(g_discarded.empty());

  const std::string good = Put(archive_test::Archive("alice", {Stored("alice.uid", "u")}));
  EXPECT_EQ(ExtractArchive("alice", good.c_str()), 0);
  // The former function goes back before the checks, so a failing check cannot leave the
  // replacement installed for later tests.
  SetDiscardAdaptation(old);
  std::set<std::string> seen;
  for (const Discarded& d : g_discarded) {
    EXPECT_EQ(d.user, "alice");
    EXPECT_EQ(d.keep, 1u);
    seen.insert(d.enrollment);
  }
  // The enrollments are those of the user being replaced, al1 from AddAlice among them; the
  // archive itself has none.
  EXPECT_EQ(seen, (std::set<std::string>{"al1", "enr1", "enr2"}));
}

TEST_F(UserArchive, LinkInPlaceOfTheUserDirectoryIsRefused) {
  ASSERT_TRUE(WriteFile(tree.outside_dir() + "/keep.txt", "outside"));
  ASSERT_TRUE(tree.AddUserLink("alice", tree.outside_dir()));
  const auto outside = TreeContents(tree.outside_dir());
  const auto users = Users();
  // The member has the name of a file behind the link, so following the link would overwrite
  // keep.txt and show in the snapshot of the outside directory.
  const std::string path = Put(archive_test::Archive("alice", {Stored("keep.txt", "overwritten")}));
  // The archive has no user file either, yet the answer is the one for a bad id, so the directory
  // is judged before the missing member.
  EXPECT_EQ(ExtractArchive("alice", path.c_str()), TQ_RC_BAD_USERID);
  EXPECT_EQ(TreeContents(tree.outside_dir()), outside);
  EXPECT_EQ(Users(), users);
}

TEST_F(UserArchive, UserIdThatCannotBeADirectoryIsRefused) {
  for (const char* id : {"..", ".alice", "a/b", ""}) {
    SCOPED_TRACE(id);
    // The header carries the same id that is asked for, so a mismatch between the two cannot be
    // the cause of the refusal.
    const std::string path = Put(archive_test::Archive(id, {Stored("x", "y")}));
    EXPECT_EQ(ExtractArchive(id, path.c_str()), TQ_RC_BAD_USERID);
  }
  EXPECT_TRUE(Users().empty());
  // If a/b were taken as a path, something could appear outside the users' root; nothing is found
  // under that name.
  EXPECT_EQ(TreeContents(tree.base() + "/a").size(), 0u);
}

TEST_F(UserArchive, MissingArchiveIsAnOpenError) {
  // No user alice exists in this test, and the answer is still the open error: a missing user is
  // no obstacle to a restore, only the missing archive is.
  EXPECT_EQ(ExtractArchive("alice", ArchivePath("none.arc").c_str()),
            TQ_RC_SERVER_FILE_OPEN_ERROR);
  EXPECT_EQ(fixtures::Messages(log, KDZAE0004W).size(), 1u);
}

}  // namespace
