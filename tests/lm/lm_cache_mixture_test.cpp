/*
 * Runs cache models inside a whole mixture of a toy trigram, a session cache and a personal cache.
 * The fixture writes the model files and the stanza, Define builds the mixture on the global LM,
 * and Scores fetches one path and looks words up through the mixture. The tests teach phrases with
 * Adapt, move the counts to the personal cache with Merge_Cache, and check totals, scores and the
 * file left in the user's directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "acoustic_fixture/file_write.h"
#include "fake_search.h"
#include "fake_vocabularies.h"
#include "fixtures/temp_dir.h"
#include "fixtures/toy_trigram.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "lm/lm_cache.h"
#include "lm/lm_caller.h"
#include "lm/lm_list.h"
#include "lm/lm_weight.h"

namespace lm_cache_mixture_test {

using namespace fixtures;

constexpr int kVocab = 0;

std::set<std::string> FilesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

// A dictation vocabulary of the toy words whose mixture is the toy trigram
// with a session and a personal cache, defined on the global front door.
class CacheMixture : public testing::Test {
 protected:
  CacheMixture() {
    lm_fakes::FakeVocabulary& v = vocabularies_.Add(kVocab);
    v.type_bits = 0x1;
    v.words = {"???", "<silence>", "a", "bad", "cab", "dab"};
    // The order in Language-Models gives the indexes the tests use, 1 for Ses and 2 for Per, and
    // the lambdas follow it. Both caches weigh 0.2, so moving counts from one to the other can
    // leave the scores exactly equal.
    std::vector<acoustic_fixture::StanzaLine> lines = {
        {"Mix", "Number-Language-Models", "3"},
        {"Mix", "Language-Models", "Tri Ses Per"},
        {"Mix", "Default-Lambdas", "0.6 0.2 0.2"},
        {"Ses", "Language-Model-Type", "Cache"},
        {"Ses", "Cache-Type", "Session"},
        {"Per", "Language-Model-Type", "Cache"},
        {"Per", "Cache-Type", "Personal"},
        {"Tri", "Language-Model-Type", "Trigram"},
    };
    for (const auto& [tag, value] : WriteToyTrigram(dir_.path())) lines.push_back({"Tri", tag, value});
    stanza_ = dir_.file("mix.ini");
    EXPECT_TRUE(acoustic_fixture::WriteFileAtomic(stanza_, acoustic_fixture::StanzaText(lines)));
    users_ = dir_.path() + "/user";
    std::filesystem::create_directory(users_);
  }
  // LM outlives the fixture, so the vocabulary is discarded here, while the vocabulary table and
  // the temporary directory still exist. Otherwise the mixture would stay behind for the next
  // test.
  ~CacheMixture() override { LM.Discard_Vocab(kVocab); }

  // A failed ASSERT leaves only this function, and the calling test goes on.
  void Define() {
    Resolve resolve("mix", 4, 1);
    ASSERT_EQ(resolve.open(stanza_.c_str(), kStanzaReadOnly), 0);
    resolve.SetStanza("Mix");
    // The name ends in a slash, so the suffix alone makes the file name and the personal cache's
    // file is ".pch".
    const std::string name = users_ + "/";
    ASSERT_EQ(LM.Define_Vocab(kVocab, "toy", kToyWords, &resolve, name.c_str()), 0);
    ASSERT_NE(LM.Mixture(kVocab), nullptr);
    ASSERT_EQ(LM.Get_Number_Lms(kVocab), 3);
  }
  LM_Cache& Cache(int index) {
    auto* c = dynamic_cast<LM_Cache*>(LM.Mixture(kVocab)->Model(index));
    EXPECT_NE(c, nullptr);
    return *c;
  }

  // Mixture scores of words after the path of history (toy words).
  std::vector<short> Scores(const std::vector<int>& history, std::vector<int> words) {
    lm_fakes::FakeSearch search(1);
    sel* prev = nullptr;
    for (size_t i = 0; i < history.size(); ++i) {
      // Only the newest word goes into path slot 0; the older ones hang behind it through from.
      sel& s = search.Add(i + 1 == history.size() ? 0 : -1, kVocab);
      s.word = history[i];
      s.from = prev;
      prev = &s;
    }
    LM_List* list = LM.Mixture(kVocab);
    list->SetFetched(false);
    EXPECT_NE(list->Fetch(search.get(), -1, 0), 0);
    std::vector<short> scores(words.size(), 0);
    list->Lookup(kVocab, 0, static_cast<int>(words.size()), words.data(), 0, scores.data(),
                 search.get());
    return scores;
  }

  lm_fakes::FakeVocabularies vocabularies_;
  TempDir dir_;
  std::string stanza_;
  std::string users_;
};

TEST_F(CacheMixture, LearnsMergesAndReadsBack) {
  Define();
  LM_Cache& session = Cache(1);
  LM_Cache& personal = Cache(2);
  EXPECT_EQ(session.Cache_Type(), LM_Cache::kSession);
  EXPECT_EQ(personal.Cache_Type(), LM_Cache::kPersonal);
  EXPECT_EQ(personal.total(), 0);

  const std::vector<int> history{kToyA, kToyBad};
  const std::vector<int> words{kToyA, kToyBad, kToyCab, kToyDab};
  const std::vector<short> before = Scores(history, words);

  // The user says "a bad cab dab" twice.
  std::vector<LmVocabulary*> vocs(4, vocabularies_.ByNumber(kVocab));
  // Built anew each round, because Adapt gets the words through a writable pointer and may replace
  // them.
  for (int k = 0; k < 2; ++k) {
    std::vector<int> said{kToyA, kToyBad, kToyCab, kToyDab};
    EXPECT_EQ(LM.Adapt(4, vocs.data(), said.data(), 1, -1), 0);
  }
  // Four words hold two trigrams, (a, bad, cab) and (bad, cab, dab), and two rounds make 4.
  EXPECT_EQ(session.total(), 4);
  EXPECT_EQ(personal.total(), 0);
  std::vector<int> probe{kToyA, kToyBad, kToyCab, kToyDab};
  // Every trigram is cached: the session cache says so.
  EXPECT_EQ(LM.Mixture(kVocab)->Adapt(4, nullptr, probe.data(), 0), 1);

  // The words that begin learnt trigrams rise; cab and dab begin none.
  const std::vector<short> learnt = Scores(history, words);
  EXPECT_GT(learnt[0], before[0]);
  EXPECT_GT(learnt[1], before[1]);
  EXPECT_EQ(learnt[2], before[2]);
  EXPECT_EQ(learnt[3], before[3]);

  EXPECT_EQ(LM.Merge_Cache(), 0);
  EXPECT_EQ(session.total(), 0);
  EXPECT_EQ(personal.total(), 4);
  EXPECT_EQ(FilesIn(users_), (std::set<std::string>{".pch"}));
  // Moved from the session to the personal cache at the same weight.
  EXPECT_EQ(Scores(history, words), learnt);

  // A new mixture reads the counts back from the file.
  LM.Discard_Vocab(kVocab);
  Define();
  // session and personal refer to models of the discarded mixture, so the new ones are asked for
  // by index.
  EXPECT_EQ(Cache(1).total(), 0);
  EXPECT_EQ(Cache(2).total(), 4);
  EXPECT_EQ(Scores(history, words), learnt);
}

TEST_F(CacheMixture, ResetEmptiesTheSessionCacheOnly) {
  Define();
  std::vector<LmVocabulary*> vocs(3, vocabularies_.ByNumber(kVocab));
  std::vector<int> said{kToyA, kToyBad, kToyCab};
  EXPECT_EQ(LM.Adapt(3, vocs.data(), said.data(), 1, -1), 0);
  ASSERT_EQ(LM.Merge_Cache(), 0);
  // The merge emptied the session cache, so the phrase is taught again; otherwise the reset would
  // have nothing to clear.
  said = {kToyA, kToyBad, kToyCab};
  EXPECT_EQ(LM.Adapt(3, vocs.data(), said.data(), 1, -1), 0);
  EXPECT_EQ(Cache(1).total(), 1);
  EXPECT_EQ(LM.Reset_Cache(), 0);
  EXPECT_EQ(Cache(1).total(), 0);
  EXPECT_EQ(Cache(2).total(), 1);
}

}  // namespace lm_cache_mixture_test
