/*
 * Tests DocMgr, an index of recorded utterances kept in a stanza file. Each document is a stanza
 * with a count, No_Utterances, and records Utt_n holding a file number, a word count and a
 * sequence number. The sequence number comes from a counter in the "DocMgr" stanza and decides
 * which record is oldest when pruning; the file number names the cep, tag and bsf files that are
 * deleted with the record. Most tests save or write a small index, act on it, and check both
 * records and files.
 */
#include "userdata/docmgr.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "fixtures/user_tree.h"
#include "foundation/stanza.h"
#include "userdata/userdata_test_util.h"

namespace {

using userdata_test::Exists;
using userdata_test::Value;

using fixtures::StanzaLines;
using fixtures::TempDir;
using fixtures::WriteFile;

constexpr int kSave = kStanzaReadWrite | kStanzaCreate;

class DocMgrTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.file("e1.cfg"); }
  // The three files of file number n of document d (type 1).
  std::vector<std::string> Files(int d, int n) const {
    // For example, Files(4, 2) gives 4/cep/2.cep, 4/tag/2.tag and 4/bsf/2.bsf under the test's
    // directory.
    std::vector<std::string> out;
    for (const char* kind : {"cep", "tag", "bsf"})
      out.push_back(dir_.path() + "/" + std::to_string(d) + "/" + kind + "/" + std::to_string(n) +
                    "." + kind);
    return out;
  }
  void MakeFiles(int d, int n) {
    for (const std::string& f : Files(d, n)) {
      ASSERT_TRUE(fixtures::WriteStanzaFile(f, {}));  // makes the directories too
    }
  }
  // Document 4 saved as the engine saves it: two utterances of 5 and 7
  // words with file numbers 1 and 2.
  void SaveDocumentFour() {
    ASSERT_EQ(m_.Open_File(Path().c_str(), kSave), 0);
    // The count is raised before each record is stored, first to 1 and then to 2. The null last
    // argument stores the record under the number given.
    ASSERT_EQ(m_.Set_Num_Utterances(4, 1), 0);
    ASSERT_EQ(m_.Set_Utterance(4, 1, 1, 5, nullptr), 0);
    ASSERT_EQ(m_.Set_Num_Utterances(4, 2), 0);
    ASSERT_EQ(m_.Set_Utterance(4, 2, 2, 7, nullptr), 0);
  }

  Morvind holder_;
  fixtures::LogCapture cap_;
  TempDir dir_;
  DocMgr m_;
};

TEST_F(DocMgrTest, ANewControlFileStartsAtSequenceOne) {
  ASSERT_EQ(m_.Open_File(Path().c_str(), kSave), 0);
  EXPECT_EQ(m_.Query_Doc_Type(), 1);
  EXPECT_EQ(m_.Query_Sequence(), 1);
  // A second open is refused while a file is open. The document type tells the state: 0 for
  // nothing open, 1 for a single index file, 2 for a merged one.
  EXPECT_EQ(m_.Open_File(Path().c_str(), kSave), -1);
  EXPECT_EQ(m_.Close_File(), 0);
  EXPECT_EQ(m_.Query_Doc_Type(), 0);
  EXPECT_EQ(Value(Path(), "DocMgr", "sequence"), "1");
  EXPECT_EQ(Value(Path(), "DocMgr", "version"), "10.0");
}

TEST_F(DocMgrTest, AForeignVersionIsRefusedAndOnlyAReadOnlyOpenStays) {
  ASSERT_TRUE(fixtures::WriteStanzaFile(
      Path(),
      {{"DocMgr", "sequence", "5"}, {"DocMgr", "version", "9.0"}, {"3", "No_Utterances", "1"}}));
  // Both opens return -99, but the one for writing leaves nothing open while the read-only one
  // leaves the file open for queries. The return code alone does not tell a caller which happened;
  // Query_Doc_Type does.
  EXPECT_EQ(m_.Open_File(Path().c_str(), kSave), -99);
  EXPECT_EQ(m_.Query_Doc_Type(), 0);
  EXPECT_EQ(m_.Open_File(Path().c_str(), kStanzaReadOnly), -99);
  EXPECT_EQ(m_.Query_Doc_Type(), 1);
  EXPECT_EQ(m_.Query_Sequence(), 5);
  // The total is taken from No_Utterances: document 3 has a count of 1 and no Utt_1 record.
  EXPECT_EQ(m_.Query_Total_Utterances(), 1);
  EXPECT_EQ(m_.Close_File(), 0);
  EXPECT_EQ(m_.Open_File(dir_.file("missing.cfg").c_str(), kStanzaReadOnly), -1);
  EXPECT_EQ(m_.Query_Doc_Type(), 0);
}

TEST_F(DocMgrTest, NothingOpenAnswersWithoutTouchingAnything) {
  // The odd starting values show which outputs a failing call changes: n is cleared to 0, while
  // threshold keeps its 9.
  int n = 7, a = 0, b = 0, c = 0;
  short threshold = 9;
  EXPECT_EQ(m_.Query_Sequence(), -1);
  EXPECT_EQ(m_.Set_Sequence(3), -1);
  EXPECT_EQ(m_.Set_Num_Utterances(1, 1), -1);
  EXPECT_EQ(m_.Query_Num_Utterances(1, &n), -1);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(m_.Set_Utterance(1, 1, 1, 1, nullptr), -1);
  EXPECT_EQ(m_.Query_Utterance(1, 1, &a, &b, &c), -1);
  EXPECT_EQ(m_.Query_Total_Utterances(), -1);
  EXPECT_EQ(m_.Query_Total_Words(), -1);
  EXPECT_EQ(m_.Oldest_Utterance(&a, &b, &c), -1);
  EXPECT_EQ(m_.Delete_Utterance(1, 1), 0);
  EXPECT_EQ(m_.Delete_Docid(1), 0);
  // Pruning zero words is already done, so it succeeds even with nothing open; any real amount,
  // such as 5, fails.
  EXPECT_EQ(m_.Prune_OldData(0), 0);
  EXPECT_EQ(m_.Prune_OldData(5), -1);
  EXPECT_EQ(m_.Query_Prune_Threshold("DocMgr", &threshold), 1);
  EXPECT_EQ(threshold, 9);
  EXPECT_EQ(m_.Query_File_Name(0, TRN_CEP), nullptr);
  EXPECT_EQ(m_.Query_Doc_Type(), 0);
  EXPECT_EQ(m_.Close_File(), 0);
}

TEST_F(DocMgrTest, SavingADocumentWritesNumberedRecordsWithSequenceNumbers) {
  SaveDocumentFour();
  EXPECT_EQ(m_.Query_Total_Utterances(), 2);
  EXPECT_EQ(m_.Query_Total_Words(), 12);
  // The total includes the "DocMgr" stanza, so one document gives 2 and an emptied index gives 1.
  // The first document is therefore at index 1.
  EXPECT_EQ(m_.Query_Total_Docs(), 2);
  EXPECT_STREQ(m_.Query_Doc_Name(1), "4");
  int n = 0;
  EXPECT_EQ(m_.Query_Num_Utterances(4, &n), 0);
  EXPECT_EQ(n, 2);
  int first = 0, words = 0, seq = 0;
  EXPECT_EQ(m_.Query_Utterance(4, 2, &first, &words, &seq), 0);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(words, 7);
  EXPECT_EQ(seq, 2);
  // This overload returns the sequence number as text instead of an int.
  const char* text = nullptr;
  EXPECT_EQ(m_.Query_Utterance(4, 1, &first, &words, &text), 0);
  EXPECT_STREQ(text, "1");
  EXPECT_EQ(m_.Query_Utterance("4", 2, &first), 0);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(m_.Query_Utterance(4, 3, &first, &words, &seq), -1);
  // Closed first, so that the separate Stanza below reads the finished file.
  ASSERT_EQ(m_.Close_File(), 0);

  Stanza s("test");
  ASSERT_EQ(s.open(Path().c_str(), kStanzaReadOnly), 0);
  EXPECT_STREQ(s.Tag_Name("4", 0), "No_Utterances");
  EXPECT_STREQ(s.Get("4", "No_Utterances"), "2");
  EXPECT_STREQ(s.Get("4", "Utt_1"), "1 5 1");
  EXPECT_STREQ(s.Get("4", "Utt_2"), "2 7 2");
  // The counter holds the next number to give out: the records took 1 and 2, so 3 is stored.
  EXPECT_STREQ(s.Get("DocMgr", "sequence"), "3");
}

TEST_F(DocMgrTest, AppendingAfterTheLastRecordTakesTheNextFileNumber) {
  SaveDocumentFour();
  int next = -1;
  // With a non-null last argument the call appends and ignores the record number 1 and file number
  // 99 it was given. Both follow the last record, "2 7 2", so record 3 gets file number 3, which
  // is also returned.
  ASSERT_EQ(m_.Set_Utterance(4, 1, 99, 3, &next), 0);
  EXPECT_EQ(next, 3);
  int first = 0, words = 0, seq = 0;
  ASSERT_EQ(m_.Query_Utterance(4, 3, &first, &words, &seq), 0);
  EXPECT_EQ(first, 3);
  EXPECT_EQ(seq, 3);
  // Document 8 has no records to continue from, so the given file number 11 is kept and the record
  // is stored as number 0, not 4.
  ASSERT_EQ(m_.Set_Utterance(8, 4, 11, 2, &next), 0);
  EXPECT_EQ(next, 0);
  ASSERT_EQ(m_.Query_Utterance(8, 0, &first, &words, &seq), 0);
  EXPECT_EQ(first, 11);
}

TEST_F(DocMgrTest, FileNamesFollowTheRecords) {
  SaveDocumentFour();
  const std::string d = dir_.path();
  // This form counts records across the whole index from 0; the forms that take a document use the
  // record's own number, which starts at 1 here. So index 1 and record 2 of document 4 name the
  // same files.
  EXPECT_EQ(std::string(m_.Query_File_Name(0, TRN_CEP)), d + "/4/cep/1.cep");
  EXPECT_EQ(std::string(m_.Query_File_Name(1, TRN_TAG)), d + "/4/tag/2.tag");
  EXPECT_EQ(std::string(m_.Query_File_Name(1, TRN_BSF)), d + "/4/bsf/2.bsf");
  EXPECT_EQ(m_.Query_File_Name(2, TRN_CEP), nullptr);
  EXPECT_EQ(std::string(m_.Query_File_Name(4, 1, TRN_CEP)), d + "/4/cep/1.cep");
  EXPECT_EQ(std::string(m_.Query_File_Name("4", 2, TRN_BSF)), d + "/4/bsf/2.bsf");
  EXPECT_EQ(m_.Query_File_Name(4, 3, TRN_CEP), nullptr);
}

TEST_F(DocMgrTest, DocumentNamesThatLeaveTheDirectoryGiveNoFileNames) {
  // Joined to the index's directory, the name "../x" would lead outside it. The file itself opens,
  // but both ways of asking for a file name give null.
  ASSERT_TRUE(fixtures::WriteStanzaFile(Path(), {{"DocMgr", "sequence", "2"},
                                                 {"DocMgr", "version", "10.0"},
                                                 {"../x", "No_Utterances", "1"},
                                                 {"../x", "Utt_1", "1 1 1"}}));
  ASSERT_EQ(m_.Open_File(Path().c_str(), kSave), 0);
  EXPECT_EQ(m_.Query_File_Name(0, TRN_CEP), nullptr);
  EXPECT_EQ(m_.Query_File_Name("../x", 1, TRN_CEP), nullptr);
}

TEST_F(DocMgrTest, OldestOfEqualSequenceNumbersIsTheLaterRecord) {
  ASSERT_TRUE(fixtures::WriteStanzaFile(Path(), {{"DocMgr", "sequence", "9"},
                                                 {"DocMgr", "version", "10.0"},
                                                 {"2", "No_Utterances", "2"},
                                                 {"2", "Utt_1", "1 4 6"},
                                                 {"2", "Utt_2", "2 3 5"},
                                                 {"3", "No_Utterances", "1"},
                                                 {"3", "Utt_1", "7 9 5"}}));
  ASSERT_EQ(m_.Open_File(Path().c_str(), kSave), 0);
  int doc = 0, utt = 0, words = 0;
  // The sequence numbers are 6, 5 and 5, so the lowest is shared by record 2 of document 2 and
  // record 1 of document 3. The later one wins, which gives 9 words and not 3.
  EXPECT_EQ(m_.Oldest_Utterance(&doc, &utt, &words), 0);
  EXPECT_EQ(doc, 3);
  EXPECT_EQ(utt, 1);
  EXPECT_EQ(words, 9);
}

TEST_F(DocMgrTest, PruningDeletesOldestUtterancesWithTheirFilesAndEmptiedDocuments) {
  SaveDocumentFour();
  MakeFiles(4, 1);
  MakeFiles(4, 2);
  // The oldest record has 5 words, fewer than the 6 asked for, so the next one with 7 goes too.
  // Whole records are removed, 12 words in all, and the emptied document's stanza goes with them.
  ASSERT_EQ(m_.Prune_OldData(6), 0);
  for (const std::string& f : Files(4, 1)) EXPECT_FALSE(Exists(f)) << f;
  for (const std::string& f : Files(4, 2)) EXPECT_FALSE(Exists(f)) << f;
  EXPECT_EQ(m_.Query_Total_Docs(), 1);
  EXPECT_EQ(m_.Query_Total_Words(), 0);
  int doc = -1, utt = -1, words = -1;
  // An open index without records answers 0 with all outputs zero, unlike the -1 given when
  // nothing is open. A caller has to look at the outputs to see that there is no oldest record.
  EXPECT_EQ(m_.Oldest_Utterance(&doc, &utt, &words), 0);
  EXPECT_EQ(doc + utt + words, 0);
}

TEST_F(DocMgrTest, AfterPruningTheFirstRecordTheSecondDeletesItsOwnFiles) {
  SaveDocumentFour();
  MakeFiles(4, 1);
  MakeFiles(4, 2);
  // No record names file number 3; these files must survive, to show that the later deletion picks
  // its files from the record.
  MakeFiles(4, 3);
  // One word is enough to remove record 1 with its 5 words. The remaining record is not
  // renumbered: the count drops to 1, yet it is still record 2 with file number 2.
  ASSERT_EQ(m_.Prune_OldData(1), 0);
  int n = 0;
  EXPECT_EQ(m_.Query_Num_Utterances(4, &n), 0);
  EXPECT_EQ(n, 1);
  for (const std::string& f : Files(4, 2)) EXPECT_TRUE(Exists(f)) << f;
  ASSERT_EQ(m_.Delete_Utterance(4, 2), 0);
  for (const std::string& f : Files(4, 2)) EXPECT_FALSE(Exists(f)) << f;
  for (const std::string& f : Files(4, 3)) EXPECT_TRUE(Exists(f)) << f;
  // With the last record gone the document is gone too, so its count can no longer be read.
  EXPECT_EQ(m_.Query_Num_Utterances(4, &n), -1);
}

TEST_F(DocMgrTest, DeletingARecordOfADocumentWithoutACountKeepsTheOthers) {
  // A missing count and a count of 0 must behave alike. Deleting one record takes either to -1,
  // which does not pass for an emptied document, so Utt_2 stays in the index.
  for (const char* count : {static_cast<const char*>(nullptr), "0"}) {
    SCOPED_TRACE(count ? count : "no count");
    StanzaLines lines = {{"DocMgr", "sequence", "3"}, {"DocMgr", "version", "10.0"}};
    if (count) lines.push_back({"4", "No_Utterances", count});
    lines.push_back({"4", "Utt_1", "1 5 1"});
    lines.push_back({"4", "Utt_2", "2 7 2"});
    ASSERT_TRUE(fixtures::WriteStanzaFile(Path(), lines));
    MakeFiles(4, 1);
    MakeFiles(4, 2);
    // A new DocMgr for each pass, destroyed before the next pass writes the index file again.
    DocMgr m;
    ASSERT_EQ(m.Open_File(Path().c_str(), kSave), 0);
    ASSERT_EQ(m.Delete_Utterance(4, 1), 0);
    for (const std::string& f : Files(4, 1)) EXPECT_FALSE(Exists(f)) << f;
    EXPECT_EQ(m.Query_Total_Words(), 7);
    int n = 0;
    EXPECT_EQ(m.Query_Num_Utterances(4, &n), 0);
    EXPECT_EQ(n, -1);
    // The other record still names its files.
    ASSERT_EQ(m.Delete_Docid(4), 0);
    for (const std::string& f : Files(4, 2)) EXPECT_FALSE(Exists(f)) << f;
    EXPECT_EQ(m.Query_Total_Words(), 0);
  }
}

TEST_F(DocMgrTest, PruningMoreWordsThanTheIndexHoldsEmptiesItAndEnds) {
  SaveDocumentFour();
  // The index holds 12 words. Running out of records before 1000 are removed ends the pruning as a
  // success.
  EXPECT_EQ(m_.Prune_OldData(1000), 0);
  EXPECT_EQ(m_.Query_Total_Utterances(), 0);
  EXPECT_EQ(m_.Query_Total_Docs(), 1);
}

TEST_F(DocMgrTest, PruningAReadOnlyIndexFailsInsteadOfLooping) {
  SaveDocumentFour();
  ASSERT_EQ(m_.Close_File(), 0);
  MakeFiles(4, 1);
  ASSERT_EQ(m_.Open_File(Path().c_str(), kStanzaReadOnly), 0);
  // In a read-only index a record cannot be removed, so the same oldest record would be found
  // again and again; the failed deletion has to end the pruning. The files must stay, as the
  // record still names them.
  EXPECT_EQ(m_.Prune_OldData(3), -1);
  for (const std::string& f : Files(4, 1)) EXPECT_TRUE(Exists(f)) << f;
}

TEST_F(DocMgrTest, DeletingADocumentRemovesAllItsRecords) {
  SaveDocumentFour();
  const std::string before = m_.Query_Doc_Name(1);
  // Deleting an unknown document succeeds and changes nothing.
  EXPECT_EQ(m_.Delete_Docid(7), 0);
  EXPECT_EQ(m_.Query_Total_Utterances(), 2);
  EXPECT_EQ(m_.Delete_Docid(4), 0);
  EXPECT_EQ(m_.Query_Total_Docs(), 1);
  EXPECT_EQ(m_.Query_Total_Words(), 0);
  // Deletion does not turn the counter back, so sequence numbers are not given out twice and still
  // show age.
  EXPECT_EQ(m_.Query_Sequence(), 3);
}

TEST_F(DocMgrTest, PruneThresholdIsReadFromAnyStanza) {
  ASSERT_TRUE(fixtures::WriteStanzaFile(Path(), {{"DocMgr", "sequence", "1"},
                                                 {"DocMgr", "version", "10.0"},
                                                 {"DocMgr", "Prune_Thresh", "250"}}));
  ASSERT_EQ(m_.Open_File(Path().c_str(), kStanzaReadOnly), 0);
  short threshold = 0;
  EXPECT_EQ(m_.Query_Prune_Threshold("DocMgr", &threshold), 0);
  EXPECT_EQ(threshold, 250);
  threshold = 3;
  // There is no stanza "9", yet the call succeeds and leaves the 3 in place, so a caller can set
  // its own default beforehand. With nothing open the call returns 1 instead.
  EXPECT_EQ(m_.Query_Prune_Threshold("9", &threshold), 0);
  EXPECT_EQ(threshold, 3);
}

TEST_F(DocMgrTest, MergedIndexCollectsTheRecordsOfMatchingFiles) {
  ASSERT_TRUE(fixtures::WriteStanzaFile(
      dir_.file("a.idx"),
      {{"DocMgr", "sequence", "4"}, {"news", "No_Utterances", "1"}, {"news", "Utt_1", "12 4 1"}}));
  ASSERT_TRUE(fixtures::WriteStanzaFile(
      dir_.file("b.idx"), {{"mail", "No_Utterances", "1"}, {"mail", "Utt_1", "3 2 2"}}));
  ASSERT_TRUE(WriteFile(dir_.file("c.other"), "not an index"));
  // Opens a directory and an extension instead of one file: a.idx and b.idx are merged and c.other
  // is passed over. The sequence 4 comes from a.idx, the only one with a "DocMgr" stanza, and the
  // words add up to 4 + 2 = 6.
  ASSERT_EQ(m_.Open_File(dir_.path().c_str(), "idx", kSave), 0);
  EXPECT_EQ(m_.Query_Doc_Type(), 2);
  EXPECT_EQ(m_.Query_Sequence(), 4);
  EXPECT_EQ(m_.Query_Total_Utterances(), 2);
  EXPECT_EQ(m_.Query_Total_Words(), 6);
  const std::string d = dir_.path();
  // The merged order of the documents follows the directory order.
  std::vector<std::string> names;
  for (int i = 0; i < 2; ++i) {
    const char* name = m_.Query_File_Name(i, TRN_CEP);
    ASSERT_NE(name, nullptr);
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  // In a merged index the file names are built differently: the cep files lie directly in the
  // directory and carry the document's name and the file number, while the tag file is in a
  // subdirectory named after the document.
  EXPECT_EQ(names, (std::vector<std::string>{d + "/mail.3.ep.cep", d + "/news.12.ep.cep"}));
  EXPECT_EQ(std::string(m_.Query_File_Name("news", 1, TRN_TAG)), d + "/news/1.12.ep.tag");
  ASSERT_EQ(m_.Close_File(), 0);
  // The merged index is itself kept as a file, _docs_, in the same directory. Its version is
  // written by DocMgr, since neither source file has one.
  EXPECT_EQ(Value(d + "/_docs_", "DocMgr", "version"), "10.0");
}

}  // namespace
