/*
 * Checks how a vocabulary counts corrections per word, reports a word when its count reaches the
 * limit, and keeps the counts in a table file. Define writes a static vocabulary to disk, loads it
 * through Resolve and ties it to the table at prefix_. Frequent_Errors then moves the counts,
 * while Counted exposes the table and its dirty flag for comparison. A stored table has to be on
 * disk before Define runs.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dc_vocab_gram_fixture.h"
#include "fixtures/log_capture.h"
#include "fixtures/static_vocab_files.h"
#include "foundation/file_replacement.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "vocab/dc_vocab.h"

namespace dc_vocab_words_corrections_test {

using dc_vocab_gram_fixture::GramTest;
using dc_vocab_gram_fixture::kToyPool;
namespace toy = fixtures::toy_text;

// Toy text words: ???, <silence>, a, bad, cab, dab.
constexpr int kBad = 3;
constexpr int kCab = 4;

class Counted : public DC_Vocab {
 public:
  using DC_Vocab::DC_Vocab;
  using DC_Vocab::resolve_;
  // Copies just the used entries. Each packs the expanse from bit 24, the word number from bit 4
  // and the count below that: word 4 counted twice is 4 << 4 | 2 = 66.
  std::vector<uint32_t> Table() const { return {corrections_.begin(), corrections_.begin() + corrections_count_}; }
  int Dirty() const { return corrections_dirty_; }
};

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class WordsCorrectionsTest : public GramTest {
 protected:
  // Defines the toy text vocabulary with a correction limit, its table at
  // prefix_ + ".crc".
  std::unique_ptr<Counted> Define(const char* limit, const std::vector<std::string>& function_words = {}) {
    fixtures::StaticVocab v = toy::Vocabulary();
    v.correction_limit = limit;
    v.function_words = function_words;
    const std::string path = fixtures::WriteStaticVocab(dir_.path(), "v", v);
    cloud_->Add_Pool(pool_path_.c_str(), 0);
    auto resolve = std::make_unique<Resolve>("Static-Vocab", 6, 20);
    if (resolve->open(path.c_str(), kStanzaReadOnly) != 0) return nullptr;
    auto vocab = std::make_unique<Counted>("text", DC_Vocab::kFixedProt);
    vocab->SetNumber(Number(9));
    const int rc = vocab->DefineStatic(resolve.get(), prefix_.c_str(), kToyPool, 1);
    // Ownership follows the pointer, not rc: once the vocabulary holds the Resolve, the unique_ptr
    // must let go before either return, or both would own it.
    if (vocab->resolve_ == resolve.get()) resolve.release();
    if (rc != 0) return nullptr;
    return vocab;
  }
  std::string prefix_ = dir_.file("user");
};

TEST_F(WordsCorrectionsTest, AWordHitsTheLimitThenCountsAgain) {
  auto v = Define("3");
  ASSERT_NE(v, nullptr);
  fixtures::LogCapture cap;
  std::vector<int> results;
  for (int i = 0; i < 6; ++i) results.push_back(v->Frequent_Errors("cab", 0));
  EXPECT_EQ(results, (std::vector<int>{0, 0, 1, 0, 0, 1}));
  // Words and expanses are counted apart, in key order.
  EXPECT_EQ(v->Frequent_Errors(kBad, 1, 0), 0);
  EXPECT_EQ(v->Frequent_Errors(kBad, 0, 0), 0);
  // The six corrections of cab end on a reset, yet its entry stays with count 0. The expanse 1
  // entry for bad sorts last although it was counted first.
  const std::vector<uint32_t> table = {kBad << 4 | 1, kCab << 4, (1u << 24) | kBad << 4 | 1};
  EXPECT_EQ(v->Table(), table);
  EXPECT_EQ(v->Frequent_Errors("nothing", 0), 0);
}

TEST_F(WordsCorrectionsTest, MarkedAndFunctionWordsAreNeverReported) {
  auto v = Define("3", {"dab"});
  ASSERT_NE(v, nullptr);
  fixtures::LogCapture cap;
  EXPECT_EQ(v->Frequent_Errors("bad", 1), 0);
  for (const char* word : {"bad", "dab"}) {
    SCOPED_TRACE(word);
    // Seven calls pass the limit of 3 twice, so an ordinary word would return 1 at the third and
    // sixth.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(v->Frequent_Errors(word, 0), 0);
  }
}

TEST_F(WordsCorrectionsTest, LimitsZeroAndOne) {
  auto off = Define("0");
  ASSERT_NE(off, nullptr);
  EXPECT_EQ(off->Frequent_Errors("cab", 0), 0);
  off.reset();
  auto every = Define("1");
  ASSERT_NE(every, nullptr);
  // One correction is enough, and nothing needs keeping.
  EXPECT_EQ(every->Frequent_Errors("cab", 0), 1);
  EXPECT_EQ(every->Frequent_Errors("cab", 0), 1);
}

TEST_F(WordsCorrectionsTest, FlushWritesOnlyAChangedTableAndKeepsItOnFailure) {
  const std::vector<uint32_t> stored = {kCab << 4 | 1};
  {
    // The temporary stream closes at the end of this statement, so the table is complete before
    // Define loads it.
    std::ofstream(prefix_ + ".crc", std::ios::binary)
        << std::string(reinterpret_cast<const char*>(stored.data()), stored.size() * 4);
  }
  auto v = Define("3");
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->Table(), stored);
  // Unchanged: nothing is written, not even a removed file.
  ASSERT_EQ(::unlink((prefix_ + ".crc").c_str()), 0);
  EXPECT_EQ(v->Flush(), 0);
  EXPECT_NE(::access((prefix_ + ".crc").c_str(), F_OK), 0);

  EXPECT_EQ(v->Frequent_Errors("cab", 0), 0);
  // Only the "rename" step fails. The previous hook returns right after one Flush, so the retry
  // below can succeed with the counts that were kept.
  const FileWriteFault previous = SetFileWriteFault([](const char* step) { return std::string(step) == "rename" ? 5 : 0; });
  EXPECT_EQ(v->Flush(), -1);
  SetFileWriteFault(previous);
  EXPECT_EQ(v->Dirty(), 1);
  EXPECT_EQ(v->Flush(), 0);
  EXPECT_EQ(v->Dirty(), 0);
  const std::vector<uint32_t> counted = {kCab << 4 | 2};
  EXPECT_EQ(Slurp(prefix_ + ".crc"), std::string(reinterpret_cast<const char*>(counted.data()), 4));
}

}  // namespace dc_vocab_words_corrections_test
