/*
 * Tests a base vocabulary and its two personal companions working as one family: one holds words
 * the base lacks, the other holds the user's pronunciations for words of the base. DefineAppendix
 * builds both from a single word file and links them to the base, after which whichVocab, Add and
 * Remove send each spelling to the right member. The fixture registers the base and gives it a
 * language model mixture first, because the companions share that mixture. Changes to either
 * companion end up in the same word file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dc_vocab_gram_fixture.h"
#include "sorted_vocab.h"
#include "fixtures/log_capture.h"
#include "lm/lm_caller.h"
#include "protocol/tq_scratch.h"
#include "protocol/word_records.h"
#include "vocab/bsf_cloud.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

namespace dc_vocab_words_family_test {

using dc_vocab_gram_fixture::GramTest;

// A vocabulary over sorted spellings with lexemes for its first words.
class Base : public sorted_vocab::SortedVocab {
 public:
  using SortedVocab::SortedVocab;
};

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Returns 0 when the file cannot be examined. Comparing inodes shows whether a file was replaced
// or rewritten in place, which its contents alone cannot show.
ino_t Inode(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

_TQ_VOCWORD Record(const char* text) {
  _TQ_VOCWORD r{};
  // The record points at the caller's text and copies nothing, so the text has to outlive it; the
  // tests pass string literals.
  r.spelling = text;
  r.spelling_len = static_cast<int16_t>(std::string(text).size() + 1);
  return r;
}

class WordsFamilyTest : public GramTest {
 protected:
  void SetUp() override {
    GramTest::SetUp();
    Vocab_List.Cleanup();
    // "cab" is listed in the base without a pronunciation of its own.
    base_ = new Base("text", DC_Vocab::kDictation, {"???", "a", "bad", "cab"});
    ASSERT_GE(Vocab_List.Add(base_, 0), 0);
    // Build(2) gives pronunciations to words 1 and 2 only, which leaves "cab", word 3, listed but
    // not usable in the base.
    ASSERT_EQ(base_->Build(2), 0);
    ASSERT_EQ(LM.Define_Vocab(base_->Number(), "text", base_->Total_Words(), base_->Type(~0)), 0);
    personal_ = new DC_Vocab("text", 0);
    ASSERT_GE(Vocab_List.Add(personal_, 0), 0);
    file_ = dir_.file("text.wrd");
    // One line for each path through DefineAppendix: "dab" is new and known to the pools, "cab" is
    // in the base without a pronunciation, and "zzz" is unknown to both.
    std::ofstream(file_) << "dab\ncab\nzzz\n";
  }
  void TearDown() override {
    // The vocabularies were handed to Vocab_List, so the tests do not delete them. The list is
    // emptied before the base fixture takes down what they were built on.
    Vocab_List.Cleanup();
    GramTest::TearDown();
  }
  Base* base_ = nullptr;
  DC_Vocab* personal_ = nullptr;
  std::string file_;
};

TEST_F(WordsFamilyTest, AppendixSplitsTheWordFileBetweenTheTwoPersonalVocabularies) {
  int count = -1;
  fixtures::LogCapture cap;
  ASSERT_EQ(personal_->DefineAppendix(file_.c_str(), nullptr, base_, &count), 0);
  DC_Vocab* prons = base_->PersonalPronunciations();
  ASSERT_NE(prons, nullptr);
  EXPECT_EQ(base_->PersonalWords(), personal_);
  EXPECT_EQ(count, 0);

  // A line in neither list joins the personal words.
  EXPECT_TRUE(personal_->In_Vocab("dab"));
  EXPECT_FALSE(personal_->In_Vocab("zzz"));
  // A word without a pronunciation keeps its place in the personal list, although In_Vocab denies
  // it.
  EXPECT_GT(personal_->Wordnum("zzz"), 0);
  EXPECT_EQ(personal_->Wordnum("cab"), -1);
  // A line of the base gets its pronunciations in the base's numbering.
  EXPECT_TRUE(prons->In_Vocab(3));
  // The pronunciation vocabulary shares the base's spelling list itself, not a copy, so word 3
  // means "cab" in both.
  EXPECT_EQ(prons->Spellings(), base_->Spellings());

  EXPECT_EQ(personal_->Type(~0), DC_Vocab::kDictation | DC_Vocab::kAppendix | DC_Vocab::kUpdate);
  EXPECT_EQ(prons->Type(~0), DC_Vocab::kDictation | DC_Vocab::kSharedList | DC_Vocab::kUpdate);
  EXPECT_EQ(personal_->Expanse(), 1);
  EXPECT_EQ(prons->Expanse(), 0);
  EXPECT_EQ(personal_->OwnerVocab(), base_);
  EXPECT_EQ(prons->OwnerVocab(), base_);
  EXPECT_STREQ(prons->FilePath(), file_.c_str());
  // Both score with the base's mixture.
  ASSERT_NE(LM.Mixture(base_->Number()), nullptr);
  EXPECT_EQ(LM.Mixture(personal_->Number()), LM.Mixture(base_->Number()));
  EXPECT_EQ(LM.Mixture(prons->Number()), LM.Mixture(base_->Number()));
}

TEST_F(WordsFamilyTest, PersonalSpellingsNumberThePersonalWordsAndKeepNewOnes) {
  const std::string spellings = dir_.file("text.spl");
  // The explicit length of 4 keeps the terminating null in the file; a plain literal would end
  // before it.
  std::ofstream(spellings, std::ios::binary) << std::string("qqq\0", 4);
  std::ofstream(file_) << "dab\nqqq\n";
  fixtures::LogCapture cap;
  ASSERT_EQ(personal_->DefineAppendix(file_.c_str(), spellings.c_str(), base_, nullptr), 0);
  // The spellings file decides the numbers: "qqq" is read from it and gets 1, so "dab" gets 2
  // although it comes first in the word file. As a new word, "dab" is then added to the spellings
  // file, which lets the numbering last.
  EXPECT_EQ(personal_->Wordnum("qqq"), 1);
  EXPECT_EQ(personal_->Wordnum("dab"), 2);
  EXPECT_TRUE(personal_->In_Vocab(2));
  EXPECT_NE(Slurp(spellings).find("dab"), std::string::npos);
}

TEST_F(WordsFamilyTest, WordsAreRoutedWithinTheFamily) {
  ASSERT_EQ(personal_->DefineAppendix(file_.c_str(), nullptr, base_, nullptr), 0);
  DC_Vocab* prons = base_->PersonalPronunciations();
  const struct {
    const char* spelling;
    DC_Vocab* target;
    int word;
  } cases[] = {
      {"a", prons, 1},
      {"cab", prons, 3},
      {"dab", personal_, personal_->Wordnum("dab")},
      {"qqq", personal_, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spelling);
    // The answer must not depend on which member is asked. A spelling of the base goes to the
    // pronunciations with the base's word number, and any other goes to the personal words, with
    // -1 if it is not listed there yet. The start value -7 shows that word is set in each case.
    for (DC_Vocab* from : {static_cast<DC_Vocab*>(base_), personal_}) {
      int word = -7;
      EXPECT_EQ(from->whichVocab(c.spelling, word), c.target);
      EXPECT_EQ(word, c.word);
    }
  }
  // A vocabulary outside a family searches its own list.
  Base command("cmd", DC_Vocab::kCommand, {"???", "dab"});
  int word = -7;
  EXPECT_EQ(command.whichVocab("dab", word), &command);
  EXPECT_EQ(word, 1);
}

TEST_F(WordsFamilyTest, AddAppendsNewPersonalWordsAndRemoveRewritesTheFileWhole) {
  ASSERT_EQ(personal_->DefineAppendix(file_.c_str(), nullptr, base_, nullptr), 0);
  DC_Vocab* prons = base_->PersonalPronunciations();
  fixtures::LogCapture cap;
  _TQ_VOCWORD added[] = {Record("<silence>"), Record("bad")};
  int missing = -1;
  ASSERT_EQ(base_->Add(2, added, &missing, nullptr), 0);
  EXPECT_EQ(missing, 0);
  EXPECT_TRUE(personal_->In_Vocab("<silence>"));
  // The base speaks "bad" already: its pronunciations are left to it.
  EXPECT_FALSE(prons->In_Vocab(2));
  // Add appends only "<silence>", and the older lines stay as they are, even "zzz", which has no
  // pronunciation.
  EXPECT_EQ(Slurp(file_), "dab\ncab\nzzz\n<silence>\n");

  const ino_t before = Inode(file_);
  _TQ_VOCWORD removed[] = {Record("dab")};
  ASSERT_EQ(base_->Remove(1, removed), 0);
  EXPECT_FALSE(personal_->In_Vocab("dab"));
  // Remove writes the file again from the usable words, personal words first and then
  // pronunciations. "zzz" was never usable, so its line disappears along with "dab".
  EXPECT_EQ(Slurp(file_), "<silence>\ncab\n");
  // Replaced through a new file, never rewritten in place.
  EXPECT_NE(Inode(file_), before);

  // Removing the personal pronunciation rewrites again.
  _TQ_VOCWORD cab[] = {Record("cab")};
  ASSERT_EQ(base_->Remove(1, cab), 0);
  EXPECT_FALSE(prons->In_Vocab(3));
  EXPECT_EQ(Slurp(file_), "<silence>\n");
}

TEST_F(WordsFamilyTest, ReplaceTakesOverTheNumberAndItsOwner) {
  ASSERT_EQ(personal_->DefineAppendix(file_.c_str(), nullptr, base_, nullptr), 0);
  auto* fresh = new Base("text", DC_Vocab::kDictation, {"???", "a"});
  const int from = Vocab_List.Add(fresh, 0);
  ASSERT_GE(from, 0);
  ASSERT_EQ(LM.Define_Vocab(from, "text", 1, DC_Vocab::kDictation), 0);
  LM_List* mixture = LM.Mixture(from);
  // The number is read before Replace, because afterwards it belongs to fresh and personal_ is no
  // longer in the list.
  const int to = personal_->Number();
  fixtures::LogCapture cap;
  fresh->Replace(to);
  EXPECT_EQ(Vocab_List.Get(to), fresh);
  EXPECT_EQ(Vocab_List.Get(from), nullptr);
  EXPECT_EQ(fresh->Number(), to);
  EXPECT_EQ(LM.Mixture(to), mixture);
  // The replaced vocabulary belonged to the base's family, and the base
  // reaches the new one, not the dropped one.
  EXPECT_EQ(fresh->OwnerVocab(), base_);
  EXPECT_EQ(base_->PersonalWords(), fresh);
}

TEST_F(WordsFamilyTest, SetPoolsHoldsOneUserOfItsSet) {
  Base v("cmd", DC_Vocab::kCommand, {"???", "a"});
  const int set = v.SetPools(pool_path_.c_str());
  ASSERT_GE(set, 1);
  EXPECT_EQ(v.PoolSet(), set);
  EXPECT_EQ(cloud_->SetUsers(set), 1);
  // Asking for the same pools again returns the same set without counting a second user; otherwise
  // the count would be 2 for a single vocabulary.
  EXPECT_EQ(v.SetPools(pool_path_.c_str()), set);
  EXPECT_EQ(cloud_->SetUsers(set), 1);
}

}  // namespace dc_vocab_words_family_test
