/*
 * Runs SaveAdaptation and DiscardAdaptation against a real directory tree and checks what ends up
 * on disk: copies of the tag, cep and bsf files under a document's directory, an index for each
 * enrollment, and the recorded word count in the script status. The fixture creates the script and
 * session directory, Use() points the session at an enrollment, and Utterance() lays down the
 * source files a save reads. Results are read back through TagMap, DocMgr and Enrollid, so a
 * return code of 0 is not the only evidence. The last test checks CopyTrainingFile alone, without
 * a session.
 */
#include "handlers/wsc_adpt.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "enr_test_util.h"
#include "fixtures/session_fixtures.h"
#include "foundation/message_ids.h"
#include "foundation/stanza.h"
#include "protocol/return_codes.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/tag_map.h"
#include "userdata/docmgr.h"
#include "userdata/enrollid.h"

// The unsupervised-adaptation store over a written session: tag maps,
// cepstra and baseform files of dictated utterances, an unsupervised
// script of the user's language, and the store under the training root.
namespace wsc_adpt_test {

constexpr uint32_t kDocument = 7;
// Passed with a count of 0 and a null tag list: the utterances then come from the session instead
// of from the caller.
constexpr uint32_t kAllUtterances = 0x2;
constexpr char kScript[] = "dictation";

// The utterance sits in the upper 16 bits and the tag number in the lower 16, so Tag(3, 2) is
// 0x30002. A tag above 65535 would spill into the utterance.
uint32_t Tag(uint32_t utterance, uint32_t tag) { return utterance << 16 | tag; }

bool WriteBytes(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The close stands left of the && so that the file is closed after a short write too; a failure
  // to flush on closing also gives false.
  return std::fclose(f) == 0 && ok;
}

class AdaptStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    enr_test::ScriptSpec dictation;
    dictation.type = "u";
    // Sets the store's capacity. The test of the oldest words counts on the 1,010 words that ten
    // sentences allow, so its numbers change with this one.
    dictation.sentences = 10;
    ASSERT_TRUE(world_.AddScript(kScript, dictation));
    session_dir_ = world_.r.w.tree.base() + "/session";
    ASSERT_EQ(::mkdir(session_dir_.c_str(), 0755), 0);
    session_ = sessionState();
    ASSERT_NE(session_, nullptr);
    Use("ea");
  }
  void TearDown() override {
    // TearDown also runs after a fatal failure in SetUp, when session_ may still be null.
    // Resetting the turn drops the utterance number a test left in it, such as 65535.
    if (session_ != nullptr) session_->turn() = {};
  }

  // The session becomes alice's enrollment's.
  void Use(const char* enrollment) {
    // The directory given here is the one Utterance() writes to, which is how a save finds the
    // source files.
    ASSERT_EQ(session_->Define_Session(0, "en_US", "alice", enrollment, "dict", nullptr, nullptr,
                                       nullptr, nullptr, session_dir_.c_str(), nullptr),
              0);
  }
  // Utterance n's files: a tag map of count words, cepstra and baseforms;
  // the session lists it, as a recording that kept its files does.
  void Utterance(int n, int count) {
    // A fatal assertion in this helper leaves the helper only; the calling test goes on.
    session_->Define_Utterance(n);
    TagMap map;
    const std::string tag = session_dir_ + "/" + std::to_string(n) + ".tag";
    ASSERT_EQ(map.Open_For_Update(tag.c_str()), 0);
    // Tags count from 1, so Utterance(3, 8) makes tags 1 to 8, the numbers that Tag() and
    // Discarded() use.
    for (int t = 1; t <= count; ++t)
      ASSERT_EQ(map.Define_Tag(t, "cab", "text", t, t + 1, 0, 0, 0, 0, 0, 0, 0, 5), 0);
    ASSERT_EQ(map.Close_File(), 0);
    // The text names its utterance, so a copy can be matched to its source.
    ASSERT_TRUE(WriteBytes(session_dir_ + "/" + std::to_string(n) + ".cep",
                           "cepstra of " + std::to_string(n)));
    // The mode is set explicitly because the one fopen gives depends on the umask, and a test
    // compares the copy's mode with 0600.
    ASSERT_EQ(::chmod((session_dir_ + "/" + std::to_string(n) + ".cep").c_str(), 0600), 0);
    ASSERT_TRUE(WriteBytes(session_dir_ + "/" + std::to_string(n) + ".bsf", "bsf"));
  }
  std::string ScriptDir() const { return world_.ScriptTrn("alice", kScript); }
  // Copy("tag", 3) is 7/tag/3.tag below ScriptDir(). The path holds no enrollment, so enrollments
  // of one user share a document's directory.
  std::string Copy(const char* kind, int n, uint32_t document = kDocument) const {
    return ScriptDir() + "/" + std::to_string(document) + "/" + kind + "/" + std::to_string(n) +
           "." + kind;
  }
  // Unlike the copies, the index carries the enrollment in its name, as in ea.cfg.
  std::string Index(const char* enrollment = "ea") const {
    return ScriptDir() + "/" + enrollment + ".cfg";
  }
  // Discarded tags of a copied tag map, 1 .. count.
  std::vector<int> Discarded(const std::string& path) {
    TagMap map;
    std::vector<int> out;
    // A map that can't be opened gives {-1}, which no expectation can mistake for an empty list,
    // meaning that nothing was discarded.
    if (map.Open_For_Query(path.c_str(), kStanzaReadOnly) != 0) return {-1};
    int count = 0;
    map.Get_NumTag(&count);
    for (int t = 1; t <= count; ++t) {
      int flag = 0;
      if (map.Query_Discard(t, &flag) == 0 && flag) out.push_back(t);
    }
    return out;
  }
  // The k-th entry of the document (in the order written): utterance and
  // words.
  std::pair<int, int> Entry(int k, uint32_t document = kDocument, const char* enrollment = "ea") {
    // {-1, -1} means that the index did not open, {-2, -2} that it opened but has no k-th entry.
    // Tests that expect -2 therefore also prove that the index is there.
    DocMgr index;
    if (index.Open_File(Index(enrollment).c_str(), 0) != 0) return {-1, -1};
    int utterance = -1, words = -1, sequence = -1;
    if (index.Query_Utterance(static_cast<int>(document), k, &utterance, &words, &sequence) != 0)
      return {-2, -2};
    return {utterance, words};
  }
  int Recorded(const char* enrollment = "ea") {
    Enrollid enrollments;
    int status = 0, processed = 0, percent = 0, recorded = -1, iterations = -1;
    // The recorded word count comes from the script status, not from the index, so the tests can
    // check that the two agree; -1 means the query failed.
    if (enrollments.Query_Script_Status("alice", enrollment, kScript, &status, &processed, &percent,
                                        &recorded, &iterations) != 0)
      return -1;
    return recorded;
  }

  enr_test::EnrollWorld world_;
  std::string session_dir_;
  // Obtained from sessionState() and not owned by the fixture.
  Session* session_ = nullptr;
};

TEST_F(AdaptStoreTest, OnlyWordsBesideAnotherConfirmedWordAreKept) {
  Utterance(3, 8);
  Utterance(4, 8);
  // Tags 2 and 3 of utterance 3 are neighbours and keep each other. Tag 5 has neither 4 nor 6
  // beside it and is dropped, as is the lone tag of utterance 4. Of 8 words 2 stay, hence six
  // discarded tags and an entry of (3, 2).
  const uint32_t tags[] = {Tag(3, 2), Tag(3, 3), Tag(3, 5), Tag(4, 1)};
  ASSERT_EQ(SaveAdaptation(kDocument, 4, tags, 0), 0) << world_.r.w.log.texts().size();
  EXPECT_EQ(Discarded(Copy("tag", 3)), (std::vector<int>{1, 4, 5, 6, 7, 8}));
  EXPECT_FALSE(enr_test::Exists(Copy("tag", 4))) << "an isolated word keeps nothing";
  EXPECT_EQ(Entry(1), std::make_pair(3, 2));
  EXPECT_EQ(Entry(2), std::make_pair(-2, -2));
  // The acoustic copies carry the sources' bytes and mode.
  EXPECT_EQ(fixtures::ReadFile(Copy("cep", 3)), "cepstra of 3");
  struct stat st;
  ASSERT_EQ(::stat(Copy("cep", 3).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(fixtures::ReadFile(Copy("bsf", 3)), "bsf");
  EXPECT_EQ(Recorded(), 2);
}

TEST_F(AdaptStoreTest, ARunAtTheStartKeepsItsWordsAndDropsTheRest) {
  Utterance(7, 6);
  // Tag 1 has no word before it, so tag 2 alone must be enough to keep it.
  const uint32_t tags[] = {Tag(7, 2), Tag(7, 1)};  // sorted by the store
  ASSERT_EQ(SaveAdaptation(kDocument, 2, tags, 0), 0);
  EXPECT_EQ(Discarded(Copy("tag", 7)), (std::vector<int>{3, 4, 5, 6}));
  EXPECT_EQ(Entry(1), std::make_pair(7, 2));
}

TEST_F(AdaptStoreTest, EveryUtteranceOfTheSessionAndASecondSaveReplacesTheFirst) {
  // With nothing recorded the save still succeeds and creates an empty index.
  session_->turn().utterance = 0;
  ASSERT_EQ(SaveAdaptation(kDocument, 0, nullptr, kAllUtterances), 0);
  EXPECT_TRUE(enr_test::Exists(Index())) << "the index is written with nothing in it";
  EXPECT_EQ(Recorded(), 0);

  Utterance(1, 3);
  Utterance(2, 4);
  session_->turn().utterance = 2;
  ASSERT_EQ(SaveAdaptation(kDocument, 0, nullptr, kAllUtterances), 0);
  // The same save again must replace the entries of document 7, not add to them: the count stays 3
  // + 4 = 7 instead of 14, and there is no third entry.
  ASSERT_EQ(SaveAdaptation(kDocument, 0, nullptr, kAllUtterances), 0);
  EXPECT_EQ(Entry(1), std::make_pair(1, 3));
  EXPECT_EQ(Entry(2), std::make_pair(2, 4));
  EXPECT_EQ(Entry(3), std::make_pair(-2, -2));
  EXPECT_EQ(Recorded(), 7);
}

// A client may set the turn to 65535 and then store every utterance: only
// the session's own are visited, and one listed without a tag map is
// reported once (every number up to the turn used to cost an open and three
// log lines).
TEST_F(AdaptStoreTest, EveryUtteranceUpToAHighTurnVisitsOnlyTheSessionsOwn) {
  Utterance(2, 3);
  Utterance(5, 2);
  Utterance(6, 4);
  session_->DiscardThisUtterance(6);  // its files are left, it is not live
  session_->Define_Utterance(4);      // listed, its tag map gone
  session_->turn().utterance = 65535;
  // Cleared so that the message and line counts below belong to this save alone.
  world_.r.w.log.clear();
  // A listed utterance without a tag map is skipped here and the result is still 0, whereas a tag
  // list naming such an utterance ends in an error. Recorded words are 3 + 2 = 5, from utterances
  // 2 and 5.
  ASSERT_EQ(SaveAdaptation(kDocument, 0, nullptr, kAllUtterances), 0);
  EXPECT_EQ(Entry(1), std::make_pair(2, 3));
  EXPECT_EQ(Entry(2), std::make_pair(5, 2));
  EXPECT_EQ(Entry(3), std::make_pair(-2, -2));
  EXPECT_FALSE(enr_test::Exists(Copy("tag", 6)));
  EXPECT_EQ(fixtures::Messages(world_.r.w.log, KDZAE0004W).size(), 1u)
      << fixtures::Dump(world_.r.w.log);
  EXPECT_LT(world_.r.w.log.lines().size(), 40u) << fixtures::Dump(world_.r.w.log);
  EXPECT_EQ(Recorded(), 5);
}

TEST_F(AdaptStoreTest, TheOldestWordsGoWhenTheStoreOutgrowsItsScript) {
  // Ten sentences hold 1,010 words; five older utterances hold 1,005.
  ASSERT_EQ(::system(("mkdir -p '" + ScriptDir() + "'").c_str()), 0);
  {
    DocMgr index;
    ASSERT_EQ(index.Open_File(Index().c_str(), 66), 0);
    index.Set_Num_Utterances(1, 5);
    // Only index entries are seeded, with no copies on disk, under document 1 so that they stay
    // apart from the new document 7.
    for (int k = 1; k <= 5; ++k) index.Set_Utterance(1, k, k, 201, nullptr);
    ASSERT_EQ(index.Close_File(), 0);
  }
  Utterance(5, 10);
  std::vector<uint32_t> tags;
  for (uint32_t t = 1; t <= 10; ++t) tags.push_back(Tag(5, t));
  // 1,005 + 10 = 1,015 words exceed 1,010. Dropping one entry of 201 is enough and leaves 814, so
  // the remaining four move up and the former second entry becomes the first.
  ASSERT_EQ(SaveAdaptation(kDocument, 10, tags.data(), 0), 0);
  EXPECT_EQ(Entry(1, 1), std::make_pair(2, 201)) << "the oldest utterance went";
  EXPECT_EQ(Entry(4, 1), std::make_pair(5, 201));
  EXPECT_EQ(Entry(5, 1), std::make_pair(-2, -2));
  EXPECT_EQ(Entry(1), std::make_pair(5, 10));
  EXPECT_EQ(Recorded(), 4 * 201 + 10);
}

TEST_F(AdaptStoreTest, AnIndexOfAnotherVersionIsDiscardedFirst) {
  // Document 3 is seeded under a version the store does not accept. Afterwards its entry gives -2,
  // not -1: the index was started anew and now holds document 7.
  ASSERT_TRUE(fixtures::WriteStanzaFile(Index(), {{"DocMgr", "sequence", "5"},
                                                  {"DocMgr", "version", "9.0"},
                                                  {"3", "No_Utterances", "1"},
                                                  {"3", "Utt_1", "1 2 4"}}));
  Utterance(2, 2);
  const uint32_t tags[] = {Tag(2, 1), Tag(2, 2)};
  ASSERT_EQ(SaveAdaptation(kDocument, 2, tags, 0), 0);
  EXPECT_EQ(Entry(1, 3), std::make_pair(-2, -2));
  EXPECT_EQ(Entry(1), std::make_pair(2, 2));
}

TEST_F(AdaptStoreTest, RefusalsTouchNothingOrKeepWhatWasStored) {
  {
    // A missing tag map of a listed utterance ends the save; what came
    // before stays.
    Utterance(1, 2);
    // Utterance 9 has no files. Utterance 1 sorts before it and is already stored when the error
    // comes.
    const uint32_t tags[] = {Tag(1, 1), Tag(1, 2), Tag(9, 1), Tag(9, 2)};
    EXPECT_EQ(SaveAdaptation(kDocument, 4, tags, 0), TQ_RC_SERVER_FILE_OPEN_ERROR);
    EXPECT_EQ(Entry(1), std::make_pair(1, 2));
  }
  {
    // Another enrollment's index holds document 7: its copies stay.
    fixtures::AddEnrollment(world_.r.w.tree, "alice", "ez", {{"", "Language", "en_US"}});
    // Document 7 is in ea's index from the block above, and both enrollments belong to alice, so a
    // save for ez would write into the same directory. It is refused before ez gets an index.
    Use("ez");
    Utterance(1, 2);
    const uint32_t tags[] = {Tag(1, 1), Tag(1, 2)};
    world_.r.w.log.clear();
    EXPECT_EQ(SaveAdaptation(kDocument, 2, tags, 0), TQ_RC_SERVER_ERROR);
    EXPECT_FALSE(fixtures::Messages(world_.r.w.log, KDZAE0267W).empty());
    EXPECT_FALSE(enr_test::Exists(Index("ez")));
    Use("ea");
  }
}

TEST_F(AdaptStoreTest, WithoutAnUnsupervisedScriptNothingIsTouched) {
  // Without the script file both calls return 1 and log one message each, and the save does not
  // even create the store's directory.
  ASSERT_EQ(::unlink((world_.r.w.tree.script_dir("en_US") + "/" + kScript + ".scr").c_str()), 0);
  Utterance(1, 2);
  const uint32_t tags[] = {Tag(1, 1), Tag(1, 2)};
  EXPECT_EQ(SaveAdaptation(kDocument, 2, tags, 0), 1);
  EXPECT_EQ(DiscardAdaptation("alice", "ea", -1, 0, nullptr, 0), 1);
  EXPECT_EQ(fixtures::Messages(world_.r.w.log, KDZAE0266W).size(), 2u);
  EXPECT_FALSE(enr_test::Exists(ScriptDir()));
}

TEST_F(AdaptStoreTest, DiscardEmptiesOneEnrollmentsStoreAndLeavesSharedDirectories) {
  Utterance(1, 2);
  const uint32_t tags[] = {Tag(1, 1), Tag(1, 2)};
  ASSERT_EQ(SaveAdaptation(kDocument, 2, tags, 0), 0);
  ASSERT_EQ(Recorded(), 2);
  // Another enrollment's copy in the same document directory.
  const std::string other = ScriptDir() + "/7/tag/99.tag";
  // Written after the save, which created the directory. The index of ea does not list utterance
  // 99, so the discard must pass over it.
  ASSERT_TRUE(WriteBytes(other, "theirs"));
  world_.r.w.log.clear();
  EXPECT_EQ(DiscardAdaptation("alice", "ea", -1, 0, nullptr, 0), 0);
  EXPECT_FALSE(enr_test::Exists(Copy("tag", 1)));
  EXPECT_FALSE(enr_test::Exists(Copy("cep", 1)));
  EXPECT_FALSE(enr_test::Exists(Index()));
  EXPECT_TRUE(enr_test::Exists(other));
  EXPECT_FALSE(fixtures::Messages(world_.r.w.log, KDZAE0270W).empty());
  EXPECT_EQ(Recorded(), 0);

  // Nothing left to discard: 60, and the status stays as it is.
  ASSERT_EQ(SaveAdaptation(kDocument + 1, 2, tags, 0), 0);
  // With the index gone the discard can't tell what was stored, so it fails and leaves the count
  // of 2 from the second save.
  ASSERT_EQ(::unlink(Index().c_str()), 0);
  world_.r.w.log.clear();
  EXPECT_EQ(DiscardAdaptation("alice", "ea", -1, 0, nullptr, 0), TQ_RC_SERVER_ERROR);
  EXPECT_FALSE(fixtures::Messages(world_.r.w.log, KDZAE0004W).empty());
  EXPECT_EQ(Recorded(), 2);
}

TEST_F(AdaptStoreTest, RemovingAUsersEnrollmentLeavesTheStatusToTheRemoval) {
  Utterance(1, 2);
  const uint32_t tags[] = {Tag(1, 1), Tag(1, 2)};
  ASSERT_EQ(SaveAdaptation(kDocument, 2, tags, 0), 0);
  // Same call as in the test above but for the last argument: with 0 the recorded count falls to
  // 0, with 1 it stays.
  EXPECT_EQ(DiscardAdaptation("alice", "ea", -1, 0, nullptr, 1), 0);
  EXPECT_FALSE(enr_test::Exists(Index()));
  EXPECT_EQ(Recorded(), 2) << "flag 1 leaves the status record alone";
}

TEST_F(AdaptStoreTest, IdsThatAreNoPathComponentsAreRefusedFirst) {
  // Joined into a path, "../alice" would climb out of the users' directory and "e/a" would name a
  // subdirectory. Each id has its own return code.
  EXPECT_EQ(DiscardAdaptation("../alice", "ea", -1, 0, nullptr, 0), TQ_RC_BAD_USERID);
  EXPECT_EQ(DiscardAdaptation("alice", "e/a", -1, 0, nullptr, 0), TQ_RC_BAD_ENROLLID);
}

TEST(TrainingFileCopy, RegularFilesOnlyNeverThroughALink) {
  fixtures::TempDir dir;
  const std::string source = dir.file("source");
  ASSERT_TRUE(WriteBytes(source, "bytes"));
  // The link leads to a regular file that copies well on its own, so the refusal is due to the
  // link alone.
  ASSERT_EQ(::symlink(source.c_str(), dir.file("link").c_str()), 0);
  fixtures::LogCapture log;
  EXPECT_TRUE(CopyTrainingFile(source.c_str(), dir.file("copy").c_str()));
  EXPECT_EQ(fixtures::ReadFile(dir.file("copy")), "bytes");
  EXPECT_FALSE(CopyTrainingFile(dir.file("link").c_str(), dir.file("copy2").c_str()));
  EXPECT_FALSE(CopyTrainingFile(dir.path().c_str(), dir.file("copy3").c_str()));
  EXPECT_FALSE(CopyTrainingFile(dir.file("missing").c_str(), dir.file("copy4").c_str()));
  // One message for each refusal: the link, the directory and the missing file. The successful
  // copy logs none of them.
  EXPECT_EQ(fixtures::Messages(log, KDZAE0019W).size(), 3u);
  EXPECT_FALSE(enr_test::Exists(dir.file("copy2")));
}

}  // namespace wsc_adpt_test
