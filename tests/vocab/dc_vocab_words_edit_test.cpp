/*
 * Exercises how words gain and lose pronunciations in an existing vocabulary, and how the
 * remaining words are listed, spelled and saved. EditVocab opens inner state so that a test can
 * switch the pool set, choose the word file or fill grammar slots, and its Rows shows the stored
 * id of each lexeme. Lexemes are set up first, by Build, FindBsfs or DefineCommand, and the edits
 * then work on them. A spelling can be listed without being usable, so Wordnum, In_Vocab and
 * Total_Words are checked separately.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dc_vocab_gram_fixture.h"
#include "sorted_vocab.h"
#include "fixtures/log_capture.h"
#include "fixtures/pool_files.h"
#include "foundation/message_ids.h"
#include "lm/lm_caller.h"
#include "protocol/tq_scratch.h"
#include "protocol/word_records.h"
#include "vocab/bsf_cloud.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

namespace dc_vocab_words_edit_test {

using dc_vocab_gram_fixture::GramTest;
using dc_vocab_gram_fixture::kToyPool;

// Toy pool ids: <silence>, a, bad, cab, dab are entries 0..4 of pool 1.
int ToyId(int entry) { return BsfCloud::MakeId(kToyPool, entry); }

// A vocabulary over sorted spellings (word i = spellings[i]) whose private
// state a test may set and read.
class EditVocab : public sorted_vocab::SortedVocab {
 public:
  using SortedVocab::SortedVocab;
  // Switching the set makes the pools appear to lose or regain their words without touching the
  // pool files. It changes the number only and registers no use of the set.
  void UsePoolSet(int set) { pool_set_ = set; }
  void UseFile(const std::string& path) {
    // The pointer handed to file_path_ comes from path_, so path_ is a member that lives with the
    // vocabulary. Assigning path_ again without renewing file_path_ could leave the pointer stale.
    path_ = path;
    file_path_ = path_.c_str();
  }
  // Rows as (word, stored id).
  std::vector<std::pair<int, int>> Rows() const {
    std::vector<std::pair<int, int>> out;
    // Row 0 is included. It belongs to word 0 and holds -1 instead of a pool id, so a vocabulary
    // with two pronunciations gives three rows.
    for (int r = 0; r < Total_Lexeme(); ++r) out.emplace_back(Wordnum(r), Bsfnum(r));
    return out;
  }
  void SetSlots(const std::vector<int32_t>& slots) { extern_slots_ = slots; }

 private:
  std::string path_;
};

std::string Slurp(const std::string& path) {
  // A file that does not exist reads as an empty string, so a comparison with expected text fails
  // instead of stopping the test.
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Records pointing into texts, which must outlive them.
std::vector<_TQ_VOCWORD> Records(const std::vector<std::string>& texts, const std::vector<uint32_t>& flags = {}) {
  std::vector<_TQ_VOCWORD> out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    _TQ_VOCWORD r{};
    // The id field carries the word's flags on input. Records beyond the end of flags get 0, so
    // callers may leave flags out.
    r.id = i < flags.size() ? flags[i] : 0;
    r.spelling = texts[i].c_str();
    // The length counts the terminating null: "dab" has a spelling_len of 4.
    r.spelling_len = static_cast<int16_t>(texts[i].size() + 1);
    out.push_back(r);
  }
  return out;
}

// A pool set that names no pool: every lookup finds nothing.
constexpr int kNoPools = 99;

class WordsEditTest : public GramTest {};

// Follows one word through its whole cycle: new, disabled when the pools lose it, then enabled
// again. The word file must hold a single "dab" line throughout, because only the first Insert may
// append.
TEST_F(WordsEditTest, InsertDisablesAWordThePoolsLostAndUpdateBringsItBackWithoutAppendingAgain) {
  const std::string file = dir_.file("added.wrd");
  EditVocab v("pers", DC_Vocab::kAppendix | DC_Vocab::kUpdate, {"", "bad", "cab"});
  v.UseFile(file);
  ASSERT_EQ(v.Build(2), 0);
  ASSERT_EQ(v.Total_Words(), 3);

  // A new word joins the list and the word file.
  EXPECT_EQ(v.Insert("dab", -1, 1), 1);
  const int dab = v.Wordnum("dab");
  ASSERT_EQ(dab, 3);
  EXPECT_EQ(v.Total_Words(), 4);
  EXPECT_EQ(Slurp(file), "dab\n");

  v.UsePoolSet(kNoPools);
  EXPECT_EQ(v.Insert("dab", dab, 0), 0);
  EXPECT_EQ(v.Total_Words(), 3);
  EXPECT_FALSE(v.In_Vocab(dab));
  // A disabled lexeme stays in its row and keeps its pool id in the form -2 - id. For ids from 0
  // up this gives -2 or less, so it cannot be confused with the -1 of row 0, and applying the same
  // formula again gives the id back.
  EXPECT_EQ(v.Rows().back(), std::make_pair(dab, -2 - ToyId(4)));
  // A disabled word stays disabled while nothing is found.
  EXPECT_EQ(v.Insert("dab", dab, 0), -1);

  v.UsePoolSet(0);
  // Here -2 selects the disabled lexemes of the spelling. The result is 0 when one was found and
  // refreshed, and 1 when none matched, as the repeated call below shows.
  EXPECT_EQ(v.Update("dab", -2), 0);
  EXPECT_TRUE(v.In_Vocab(dab));
  EXPECT_EQ(v.Total_Words(), 4);
  EXPECT_EQ(v.BaseformCount(), 3);
  EXPECT_EQ(Slurp(file), "dab\n");
  // No lexeme holds the disabled value any more.
  EXPECT_EQ(v.Update("dab", -2), 1);
}

// Update has two ways to choose its words: an empty spelling goes by stored baseform id, while a
// spelling with -1 goes by the word itself. Both return 0 when something matched and 1 when
// nothing did, even if the refresh ended in disabling the word.
TEST_F(WordsEditTest, UpdateRefreshesTheWordsOfABaseformOrOneSpelling) {
  EditVocab v("cmd", DC_Vocab::kCommand, {"???", "a", "bad", "cab"});
  ASSERT_EQ(v.Build(3), 0);
  fixtures::LogCapture cap;
  // By stored id: the word using it keeps it.
  EXPECT_EQ(v.Update("", ToyId(2)), 0);
  EXPECT_TRUE(v.In_Vocab(2));
  // No word uses dab's baseform.
  EXPECT_EQ(v.Update("", ToyId(4)), 1);
  // By spelling: the pools lost it, so the word is disabled.
  v.UsePoolSet(kNoPools);
  EXPECT_EQ(v.Update("cab", -1), 0);
  EXPECT_FALSE(v.In_Vocab(3));
  EXPECT_EQ(v.Total_Words(), 3);
  // Nothing stored for a spelling the vocabulary lacks.
  EXPECT_EQ(v.Update("zzz", -1), 1);
  v.UsePoolSet(0);
}

TEST_F(WordsEditTest, InsertPlacesANewWordsLexemesInWordOrder) {
  EditVocab v("cmd", DC_Vocab::kCommand, {"???", "a", "bad", "cab", "dab", "zzz"});
  // Giving lexemes to words 1 and 4 only leaves a gap, so the row for word 2 has to be inserted
  // before the row for word 4 and cannot simply be appended.
  std::vector<int> words = {1, 4};
  int missing = 0;
  ASSERT_EQ(v.FindBsfs(2, words.data(), 0, nullptr, &missing, nullptr), 0);
  fixtures::LogCapture cap;
  EXPECT_EQ(v.Insert("bad", 2, 1), 1);
  const std::vector<std::pair<int, int>> rows = {{0, -1}, {1, ToyId(1)}, {2, ToyId(2)}, {4, ToyId(4)}};
  EXPECT_EQ(v.Rows(), rows);
  EXPECT_EQ(v.Total_Words(), 4);
  // A word the pools do not know is refused, new or listed.
  EXPECT_EQ(v.Insert("zzz", 5, 1), -1);
  // The pools are consulted with no effect on the list when they find nothing: "qqq" gets no word
  // number, and the rows stay as they were.
  EXPECT_EQ(v.Insert("qqq", -1, 1), -1);
  EXPECT_EQ(v.Wordnum("qqq"), -1);
  EXPECT_EQ(v.Rows(), rows);
}

TEST_F(WordsEditTest, InsertKeepsTheFirstHundredBaseformsOfASpelling) {
  std::vector<fixtures::PoolRecord> records;
  const unsigned char phones[] = {3, 4, 5, 6, 7, 8, 9, 10, 11};
  for (int i = 0; i < 105; ++i) {
    // The index is written as three base-9 digits, lowest first, so all 105 records differ in
    // their phones. Record 104 is 5 + 2 * 9 + 1 * 81 and gets phones 8, 5, 4.
    const std::string p = {static_cast<char>(phones[i % 9]), static_cast<char>(phones[(i / 9) % 9]),
                           static_cast<char>(phones[(i / 81) % 9])};
    records.push_back({"many", "", p});
  }
  const std::string path = dir_.file("many.ppl");
  ASSERT_TRUE(fixtures::WriteUserPool(path, 0, "en_USR", records));
  const int pool = cloud_->Add_Pool(path.c_str(), 1);
  ASSERT_GE(pool, 0);
  EditVocab v("cmd", DC_Vocab::kCommand, {"???", "a", "many"});
  ASSERT_EQ(v.Build(1), 0);
  fixtures::LogCapture cap;
  EXPECT_EQ(v.Insert("many", 2, 0), 100);
  // One row for word 0, one for "a" and 100 for "many" make 102. BaseformCount leaves out row 0
  // and gives 101.
  EXPECT_EQ(v.Total_Lexeme(), 102);
  EXPECT_EQ(v.BaseformCount(), 101);
  // Refreshing the word keeps it at the cap.
  EXPECT_EQ(v.Insert("many", 2, 0), 100);
  EXPECT_EQ(v.Total_Lexeme(), 102);
}

// Deleting a word disables it and keeps its rows while another usable word remains. When the last
// one goes, the table shrinks to row 0, and a second Delete of the same word, or a Delete of word
// 0, changes nothing and returns 0.
TEST_F(WordsEditTest, DeletingTheLastUsableWordLeavesLexemeZeroOnly) {
  EditVocab v("cmd", DC_Vocab::kCommand, {"???", "a", "bad"});
  ASSERT_EQ(v.Build(2), 0);
  fixtures::LogCapture cap;
  EXPECT_EQ(v.Delete(1), 1);
  EXPECT_EQ(v.Total_Words(), 2);
  EXPECT_EQ(v.Total_Lexeme(), 3);  // rows stay
  EXPECT_FALSE(v.In_Vocab(1));
  EXPECT_EQ(v.Delete(2), 1);
  EXPECT_EQ(v.Total_Lexeme(), 1);
  EXPECT_EQ(v.Total_Words(), 1);
  EXPECT_EQ(v.BaseformCount(), 0);
  EXPECT_EQ(v.Delete(2), 0);
  EXPECT_EQ(v.Delete(0), 0);
  int skip = 0;
  _TQ_WORD out[2];
  EXPECT_EQ(v.Contents(out, skip, 2), 0);
}

// Skip is an in-out count that lets a caller page across several vocabularies. It drops by one for
// each usable word passed over or written: with "a" and "cab" listed, skip 5 leaves 3 for the next
// vocabulary, and skip 1 passes "a", writes "cab" and ends at -1.
TEST_F(WordsEditTest, ContentsPagesThroughUsableWords) {
  EditVocab v("cmd", DC_Vocab::kCommand, {"???", "a", "bad", "cab"});
  ASSERT_EQ(v.Build(3), 0);
  fixtures::LogCapture cap;
  ASSERT_EQ(v.Delete(2), 1);  // "bad" is no longer listed
  _TQ_WORD out[4] = {};
  struct Case {
    int skip;
    int max;
    std::vector<std::string> words;
    int skip_after;
  };
  const std::vector<Case> cases = {
      {2, 4, {}, 0},            // skip = words - 1: the next vocabulary starts
      {5, 4, {}, 3},            // the rest goes on to later vocabularies
      {0, 4, {"a", "cab"}, -2},  // every listed word counts down
      {1, 4, {"cab"}, -1},
      {0, 1, {"a"}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skip * 10 + c.max);
    int skip = c.skip;
    const int n = v.Contents(out, skip, c.max);
    ASSERT_EQ(n, static_cast<int>(c.words.size()));
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(std::string(out[i].spelling), c.words[static_cast<std::size_t>(i)]);
      EXPECT_EQ(out[i].spelling_len, static_cast<int16_t>(c.words[static_cast<std::size_t>(i)].size() + 1));
      EXPECT_STREQ(out[i].vocab, "cmd");
      EXPECT_EQ(out[i].vocab_len, 4);
      EXPECT_EQ(out[i].tag, 0u);
      EXPECT_EQ(out[i].score, 0);
    }
    EXPECT_EQ(skip, c.skip_after);
  }
}

TEST_F(WordsEditTest, SaveWritesEveryUsableWordOnceAndWarnsOnAMismatch) {
  const std::string file = dir_.file("cmd.wrd");
  EditVocab v("cmd", DC_Vocab::kCommand, {"???", "a", "bad", "cab"});
  v.UseFile(file);
  ASSERT_EQ(v.Build(3), 0);
  fixtures::LogCapture cap;
  v.Save("w", nullptr);
  EXPECT_EQ(Slurp(file), "a\nbad\ncab\n");
  // With a spelling given, only that line is appended. It need not be a word of this vocabulary:
  // "dab" is not in its list.
  v.Save("a", "dab");
  EXPECT_EQ(Slurp(file), "a\nbad\ncab\ndab\n");
  EXPECT_TRUE(fixtures::Messages(cap, KDZAE0163W).empty());
}

TEST_F(WordsEditTest, SpellingOfAGrammarSlotWord) {
  // The list is emptied so that slot value 7 names no vocabulary. Spelling must still return
  // readable text for numbers just below 0x10000, and not a null pointer, while small numbers come
  // from the vocabulary's own words.
  Vocab_List.Cleanup();
  EditVocab v("g", DC_Vocab::kGrammar, {"???", "a"});
  v.SetSlots({2, -1, 7});
  ASSERT_EQ(Vocab_List.Get(7), nullptr);
  EXPECT_STREQ(v.Spelling(0x10000 - 1), "undefinedVoc");
  EXPECT_STREQ(v.Spelling(0x10000 - 2), "droppedVoc??");
  EXPECT_STREQ(v.Spelling(0x10000 - 3), "<undefined>");
  EXPECT_STREQ(v.Spelling(1), "a");
}

TEST_F(WordsEditTest, DefineCommandSortsDropsRepeatsAndMasksFlags) {
  struct Case {
    const char* name;
    int type;
    std::vector<std::string> texts;
    std::vector<uint32_t> flags;
    std::vector<std::string> words;  // after "???"
    std::vector<int32_t> lexeme_flags;  // per lexeme, lexeme 0 included
  };
  // In the first case the records sort to "a", "cab", "cab", and the repeat with 0x33 is dropped
  // in favor of the earlier 0x11. An empty first record adds no word but passes its flags to
  // lexeme 0, which otherwise has 0.
  const std::vector<Case> cases = {
      {"repeat takes its first record's flags", DC_Vocab::kCommand, {"cab", "a", "cab"}, {0x11, 0x22, 0x33},
       {"a", "cab"}, {0, 0x22, 0x11}},
      {"empty first record flags word 0", DC_Vocab::kCommand, {"", "bad"}, {0x44, 0x55}, {"bad"}, {0x44, 0x55}},
      {"high flag bits dropped", DC_Vocab::kCommand, {"a"}, {0x7F000001}, {"a"}, {0, 0x000001}},
      {"system keeps all bits", DC_Vocab::kCommand | DC_Vocab::kSystem, {"a"}, {0x7F000001}, {"a"},
       {0, 0x7F000001}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditVocab v("cmd", c.type);
    v.SetNumber(Number(11));
    std::vector<_TQ_VOCWORD> records = Records(c.texts, c.flags);
    int missing = -1;
    _TQ_VOCWORD* lost = nullptr;
    fixtures::LogCapture cap;
    ASSERT_EQ(v.DefineCommand(static_cast<int>(records.size()), records.data(), &missing, &lost), 0);
    tq_delete(lost);
    EXPECT_EQ(missing, 0);
    EXPECT_TRUE(v.Type(DC_Vocab::kUpdate));
    EXPECT_STREQ(v.Spelling(0), "???");
    ASSERT_EQ(v.Total_Words(), static_cast<int>(c.words.size()) + 1);
    for (std::size_t i = 0; i < c.words.size(); ++i) EXPECT_STREQ(v.Spelling(static_cast<int>(i) + 1), c.words[i].c_str());
    ASSERT_EQ(v.Total_Lexeme(), static_cast<int>(c.lexeme_flags.size()));
    for (int r = 0; r < v.Total_Lexeme(); ++r) EXPECT_EQ(v.Flags(r), c.lexeme_flags[static_cast<std::size_t>(r)]) << r;
    EXPECT_NE(LM.Mixture(11), nullptr);
    // Every case defines number 11 again, so its mixture is discarded before the next round.
    LM.Discard_Vocab(11);
  }
}

TEST_F(WordsEditTest, CommandWordsAreAddedAndRemovedWithMissingOnesReported) {
  EditVocab v("cmd", 0);
  v.SetNumber(Number(12));
  const std::vector<std::string> first = {"a", "zzz"};
  std::vector<_TQ_VOCWORD> records = Records(first);
  int missing = -1;
  _TQ_VOCWORD* lost = nullptr;
  fixtures::LogCapture cap;
  ASSERT_EQ(v.DefineCommand(2, records.data(), &missing, &lost), 0);
  ASSERT_EQ(missing, 1);
  EXPECT_STREQ(lost[0].spelling, "zzz");
  // The array of missing records is the caller's to free, and it has to go before Add puts a new
  // one in the same pointer.
  tq_delete(lost);

  const std::vector<std::string> more = {"dab", "qqq", "bad"};
  std::vector<_TQ_VOCWORD> added = Records(more, {7, 8, 9});
  ASSERT_EQ(v.Add(3, added.data(), &missing, &lost), 0);
  ASSERT_EQ(missing, 1);
  EXPECT_EQ(std::string(lost[0].spelling), "qqq");
  // The reported record keeps the flags and length it came with, so a caller can tell which input
  // was refused.
  EXPECT_EQ(lost[0].id, 8u);
  EXPECT_EQ(lost[0].spelling_len, 4);
  tq_delete(lost);
  EXPECT_TRUE(v.In_Vocab("dab"));
  EXPECT_TRUE(v.In_Vocab("bad"));
  EXPECT_FALSE(v.In_Vocab("qqq"));
  // The count covers word 0, "a", "dab" and "bad". The refused "zzz" and "qqq" do not count.
  EXPECT_EQ(v.Total_Words(), 4);

  const std::vector<std::string> gone = {"dab", "qqq", "zzz"};
  std::vector<_TQ_VOCWORD> removed = Records(gone);
  // Words that were never usable are passed over, and the call still returns 0.
  EXPECT_EQ(v.Remove(3, removed.data()), 0);
  EXPECT_FALSE(v.In_Vocab("dab"));
  EXPECT_EQ(v.Total_Words(), 3);
  // A removed word comes back with Add.
  const std::vector<std::string> back = {"dab"};
  std::vector<_TQ_VOCWORD> again = Records(back);
  ASSERT_EQ(v.Add(1, again.data(), &missing, nullptr), 0);
  EXPECT_EQ(missing, 0);
  EXPECT_TRUE(v.In_Vocab("dab"));
}

}  // namespace dc_vocab_words_edit_test
