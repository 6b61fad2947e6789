/*
 * Tests LM_Cache on its own: how it is defined from a stanza, learns trigrams with Adapt, and
 * scores words with Fetch and Lookup. CacheScene supplies vocabulary 0 and a temporary directory,
 * and its Scores builds a path, fetches it and looks words up. Scores are 256 times the base-10
 * logarithm, so products become sums. A learnt trigram (x, y, z) counts x as a word, (x, y) as a
 * pair and itself as a triple, and the expected scores rest on ratios of these counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "acoustic_fixture/file_write.h"
#include "fake_search.h"
#include "fake_vocabularies.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "foundation/message_ids.h"
#include "foundation/resolve.h"
#include "foundation/score.h"
#include "foundation/stanza.h"
#include "lm/cache_bytes.h"
#include "lm/lm_cache.h"
#include "lm/lm_weight.h"

namespace lm_cache_model_test {

using Keys = std::vector<std::pair<std::string, std::string>>;

constexpr int kA = 2;
constexpr int kB = 3;
constexpr int kC = 4;
constexpr int kBoundary = 1;
constexpr short kWeight = -20;

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// A cache model of vocabulary 0 defined from a stanza of keys; its files
// live in a temporary directory.
class CacheScene {
 public:
  CacheScene() {
    lm_fakes::FakeVocabulary& v = vocabularies.Add(0);
    v.type_bits = 0x1;
  }

  int Define(LM_Cache& model, const Keys& keys) {
    std::vector<acoustic_fixture::StanzaLine> lines;
    for (const auto& [t, v] : keys) lines.push_back({"Cache", t, v});
    // Keeps the stanza in the file when a test passes no keys, so that what is missing is the type
    // and not the stanza.
    if (lines.empty()) lines.push_back({"Cache", "Unused", "0"});
    const std::string path = dir.file("cache.ini");
    EXPECT_TRUE(acoustic_fixture::WriteFileAtomic(path, acoustic_fixture::StanzaText(lines)));
    Resolve resolve("cache", 4, 1);
    EXPECT_EQ(resolve.open(path.c_str(), kStanzaReadOnly), 0);
    resolve.SetStanza("Cache");
    model.SetVocabNumber(0);
    const int r = model.Define_Static(nullptr, 10, &resolve, Name().c_str());
    return r;
  }
  int DefineSession(LM_Cache& model, const Keys& more = {}) {
    Keys keys{{"Cache-Type", "Session"}};
    keys.insert(keys.end(), more.begin(), more.end());
    return Define(model, keys);
  }
  // Ends in a slash, so a file name is the suffix alone, such as ".sc".
  std::string Name() const { return dir.path() + "/"; }

  // Fetches path 0 whose words (of vocabulary 0) are history, the oldest
  // first, and scores words after it.
  std::vector<short> Scores(LM_Cache& model, const std::vector<int>& history,
                            std::vector<int> words) {
    lm_fakes::FakeSearch search(1);
    sel* prev = nullptr;
    for (size_t i = 0; i < history.size(); ++i) {
      sel& s = search.Add(i + 1 == history.size() ? 0 : -1, 0);
      s.word = history[i];
      s.from = prev;
      prev = &s;
    }
    EXPECT_EQ(model.Fetch(nullptr, search.get(), -1, 0), 1);
    // 12345 is no score the tests expect, so it shows when Lookup wrote nothing, as for an empty
    // history.
    std::vector<short> scores(words.size(), 12345);
    EXPECT_EQ(model.Lookup(nullptr, 0, 0, static_cast<int>(words.size()), words.data(), kWeight,
                           scores.data()),
              history.empty() ? kNoLikePath : 0);
    return scores;
  }

  fixtures::TempDir dir;
  lm_fakes::FakeVocabularies vocabularies;
};

// Takes words by value because Adapt can write through the pointer. No vocabularies are passed, so
// the ids count as they stand. A negative increment takes counts back.
void Learn(LM_Cache& model, std::vector<int> words, int increment = 1) {
  EXPECT_EQ(model.Adapt(nullptr, static_cast<int>(words.size()), nullptr, words.data(), increment), 0);
}

// Gives -1 for a word that is no member, to tell it from a member whose count has fallen to 0.
int WordCount(const LM_Cache& m, int w) {
  int i = 0;
  return m.words().member(KeyI1{w}, &i) ? m.words().count(i) : -1;
}
int PairCount(const LM_Cache& m, int a, int b) {
  int i = 0;
  return m.pairs().member(KeyI2{a, b}, &i) ? m.pairs().count(i) : -1;
}

TEST(CacheCountScore, FollowsTheLogarithmOfTheCount) {
  struct Case {
    int n;
    int want;
  };
  // 256 * log10(2) is 77.06 and becomes 77, while 256 * log10(256) is 616.51 and becomes 617.
  for (const Case& c : std::vector<Case>{{1, 0}, {2, 77}, {4, 154}, {128, 539}, {256, 617}}) {
    EXPECT_EQ(LM_Cache::CountScore(c.n), c.want) << c.n;
  }
  for (int n : {3, 5, 7, 100, 255, 257, 1000, 65535, 1 << 20, 2147483647}) {
    EXPECT_NEAR(LM_Cache::CountScore(n), 256.0 * std::log10(static_cast<double>(n)), 1.5) << n;
  }
}

TEST(CacheDefine, TypeLambdasAndFileName) {
  struct Case {
    Keys keys;
    int type;
    short l1, l2, l3;
    std::string suffix;
  };
  // -77 and -154 are the scores of 0.5 and 0.25. In the last case 1 gives 0, 0.1 gives 256 * -1 =
  // -256, and 0, which has no logarithm, becomes kNoScore.
  const std::vector<Case> cases = {
      {{{"Cache-Type", "Session"}}, LM_Cache::kSession, -77, -154, -154, ".sc"},
      {{{"Cache-Type", "Personal"}}, LM_Cache::kPersonal, -77, -154, -154, ".pc"},
      {{{"Cache-Type", "Session"}, {"Cache_Lambda1", "1"}, {"Cache_Lambda2", "0.1"},
        {"Cache_Lambda3", "0"}, {"Filename-Suffix", "xy"}},
       LM_Cache::kSession, 0, -256, kNoScore, ".xy"},
  };
  for (const Case& c : cases) {
    CacheScene scene;
    LM_Cache model;
    EXPECT_EQ(model.Cache_Type(), LM_Cache::kUndefined);
    ASSERT_EQ(scene.Define(model, c.keys), 0);
    EXPECT_EQ(model.Cache_Type(), c.type);
    EXPECT_EQ(model.Lambda1(), c.l1);
    EXPECT_EQ(model.Lambda2(), c.l2);
    EXPECT_EQ(model.Lambda3(), c.l3);
    EXPECT_EQ(std::string(model.Filename()), scene.Name() + c.suffix);
    EXPECT_EQ(model.MaxSize(), 4000);
    EXPECT_EQ(model.LmType(), kLmCache);
    EXPECT_EQ(model.total(), 0);
  }
}

TEST(CacheDefine, RefusesAMissingOrUnknownType) {
  struct Case {
    Keys keys;
    int warnings;
  };
  for (const Case& c : std::vector<Case>{{{}, 0}, {{{"Cache-Type", "Shared"}}, 1}}) {
    CacheScene scene;
    fixtures::LogCapture log;
    LM_Cache model;
    EXPECT_EQ(scene.Define(model, c.keys), LM_Cache::kBadType);
    EXPECT_EQ(fixtures::Count(log, KDZAE0008W), c.warnings) << fixtures::Dump(log);
  }
}

TEST(CacheDefine, BadPersonalFileIsSetAsideAndFails) {
  struct Case {
    std::string bytes;
    int want;
    const MessageId* id;
  };
  std::vector<unsigned char> good;
  // These numbers get past the signature check, but the data ends after 20 bytes and the read
  // fails at the total.
  for (int v : {3, 1, 0, 3}) cache_bytes::PutI32(&good, v);
  cache_bytes::PutI32(&good, 1);
  const std::string truncated(good.begin(), good.end());
  const std::vector<Case> cases = {
      {std::string(24, '\x07'), kCacheBadSignature, &KDZAE0093W},
      {truncated, kCacheBadTotal, &KDZAE0088W},
  };
  for (const Case& c : cases) {
    CacheScene scene;
    const std::string file = scene.Name() + ".pch";
    ASSERT_TRUE(acoustic_fixture::WriteFileAtomic(file, c.bytes));
    fixtures::LogCapture log;
    LM_Cache model;
    EXPECT_EQ(scene.Define(model, {{"Cache-Type", "Personal"}}), c.want);
    EXPECT_EQ(fixtures::Count(log, *c.id), 1) << fixtures::Dump(log);
    // The refused file has moved from .pch to .pcX, which clears the name for the next definition.
    EXPECT_FALSE(Exists(file));
    EXPECT_TRUE(Exists(scene.Name() + ".pcX"));
    EXPECT_EQ(model.total(), 0);
    // The next definition finds no file and starts empty.
    LM_Cache again;
    EXPECT_EQ(scene.Define(again, {{"Cache-Type", "Personal"}}), 0);
  }
}

TEST(CacheDefine, PersonalCacheReadsItsFile) {
  CacheScene scene;
  LM_Cache first;
  ASSERT_EQ(scene.Define(first, {{"Cache-Type", "Personal"}}), 0);
  // Write puts the trigram in directly, because a personal cache learns nothing from Adapt.
  // WriteHash adds "h" to the file name, which gives the .pch that the second model reads.
  first.Write(trigcnt{kA, kB, kC, 2});
  ASSERT_EQ(first.WriteHash(first.Filename(), "h"), 0);
  LM_Cache second;
  ASSERT_EQ(scene.Define(second, {{"Cache-Type", "Personal"}}), 0);
  EXPECT_EQ(second.total(), 2);
  EXPECT_EQ(PairCount(second, kA, kB), 2);
}

TEST(CacheLookup, OneTrigramScoresOnlyItsFirstWord) {
  CacheScene scene;
  LM_Cache model;
  ASSERT_EQ(scene.DefineSession(model), 0);
  Learn(model, {kA, kB, kC});
  EXPECT_EQ(model.total(), 1);
  EXPECT_EQ(model.words().size(), 1);
  EXPECT_EQ(WordCount(model, kA), 1);
  EXPECT_EQ(PairCount(model, kA, kB), 1);
  EXPECT_EQ(model.triples().size(), 1);
  struct Case {
    std::vector<int> history;
    std::vector<short> want;  // scores of a, b, c
  };
  // Lambda 1 is -77, and a count of 1 over a total of 1 adds 0, so a scores -77 - 20 = -97.
  const short a = iadd(-77, kWeight);
  // A word that begins no learnt trigram gets no score, even when its pair or triple is cached: c
  // after (a, b) completes the triple and b after a completes the pair, yet both stay at kNoScore.
  const std::vector<Case> cases = {
      {{kA, kB}, {a, kNoScore, kNoScore}},
      {{kB}, {a, kNoScore, kNoScore}},
      {{kC, kA}, {a, kNoScore, kNoScore}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scene.Scores(model, c.history, {kA, kB, kC}), c.want);
  }
}

TEST(CacheLookup, InterpolatesUnigramBigramAndTrigramCounts) {
  // Trigrams (a, b, a) and (b, a, b): every count 1, total 2.
  const short uni = -77 - 77;
  // Pair (b, a) over word b and triple (a, b, a) over pair (a, b) are both 1 / 1, so only the
  // lambda remains in these two parts. The unigram part also carries the 1 / 2 of count over
  // total, which is the second -77.
  const short bi = -154;
  const short tri = -154;
  struct Case {
    Keys lambdas;
    std::vector<int> history;
    std::vector<short> want;  // scores of a, b
  };
  // After (a, b), a has all three parts while b has only the unigram, because (b, b) was never
  // learnt. After (c, b) the pair (c, b) is missing, so the trigram part drops out. A lambda of 0
  // removes its part, and so does -1.
  const std::vector<Case> cases = {
      {{}, {kA, kB}, {iadd(logadd(logadd(uni, bi), tri), kWeight), iadd(uni, kWeight)}},
      {{}, {kC, kB}, {iadd(logadd(uni, bi), kWeight), iadd(uni, kWeight)}},
      {{{"Cache_Lambda2", "0"}}, {kA, kB}, {iadd(logadd(uni, tri), kWeight), iadd(uni, kWeight)}},
      {{{"Cache_Lambda1", "0"}}, {kC, kB}, {iadd(bi, kWeight), kNoScore}},
      {{{"Cache_Lambda1", "0"}, {"Cache_Lambda2", "-1"}, {"Cache_Lambda3", "0"}},
       {kA, kB},
       {kNoScore, kNoScore}},
  };
  for (const Case& c : cases) {
    CacheScene scene;
    LM_Cache model;
    ASSERT_EQ(scene.DefineSession(model, c.lambdas), 0);
    Learn(model, {kA, kB, kA, kB});
    EXPECT_EQ(scene.Scores(model, c.history, {kA, kB}), c.want);
  }
}

TEST(CacheLookup, EmptyCacheAndUncoveredPaths) {
  CacheScene scene;
  LM_Cache model;
  ASSERT_EQ(scene.DefineSession(model), 0);
  // An empty cache still covers the path: Lookup returns 0 and writes kNoScore, whereas an
  // uncovered path gives kNoLikePath and leaves the scores alone.
  EXPECT_EQ(scene.Scores(model, {kA}, {kA, kB}), (std::vector<short>{kNoScore, kNoScore}));
  Learn(model, {kA, kB, kC});
  // A path without a selection, and paths the fetch never reached.
  EXPECT_EQ(scene.Scores(model, {}, {kA}), (std::vector<short>{12345}));
  int word = kA;
  short score = 12345;
  // The last fetch saw a table of one path, so these are below it, just past it and far past it.
  for (short path : {short{-1}, short{1}, short{500}}) {
    EXPECT_EQ(model.Lookup(nullptr, 0, path, 1, &word, 0, &score), kNoLikePath) << path;
    EXPECT_EQ(score, 12345);
  }
}

TEST(CacheAdapt, SessionAndPersonalIncrements) {
  struct Case {
    const char* type;
    std::vector<int> words;
    int increment;
    int total;
  };
  // n words hold n - 2 trigrams and each adds the increment: three words with 2 give a total of 2,
  // four words with 1 give 2 as well, and two words give nothing. A personal cache stays empty for
  // either sign.
  const std::vector<Case> cases = {
      {"Session", {kA, kB}, 1, 0},
      {"Session", {kA, kB, kC}, 2, 2},
      {"Session", {kA, kB, kC, kA}, 1, 2},
      {"Personal", {kA, kB, kC}, 1, 0},
      {"Personal", {kA, kB, kC}, -1, 0},
  };
  for (const Case& c : cases) {
    CacheScene scene;
    LM_Cache model;
    ASSERT_EQ(scene.Define(model, {{"Cache-Type", c.type}}), 0);
    std::vector<int> words = c.words;
    EXPECT_EQ(model.Adapt(nullptr, static_cast<int>(words.size()), nullptr, words.data(),
                          c.increment),
              0);
    EXPECT_EQ(model.total(), c.total) << c.type << " " << words.size();
    if (c.total == 0) {
      EXPECT_EQ(model.triples().size(), 0);
    }
  }
}

TEST(CacheAdapt, IncrementZeroTellsWhetherEveryTrigramIsCached) {
  struct Case {
    std::vector<int> probe;
    int want;
  };
  // The cache holds (a, b, c) and (b, c, a). The probe (a, b, c, b) fails on its second trigram
  // (b, c, b), and (a, b) fails because it holds no trigram at all.
  const std::vector<Case> cases = {
      {{kA, kB, kC}, 1},      {{kA, kB, kC, kA}, 1}, {{kB, kC, kA}, 1},
      {{kA, kB, kC, kB}, 0},  {{kC, kA, kB}, 0},     {{kA, kB}, 0},
      {{kA, kB, kC, kA, kB, kC}, 0},  // more trigrams than the total
  };
  for (const char* type : {"Session", "Personal"}) {
    CacheScene scene;
    LM_Cache model;
    ASSERT_EQ(scene.Define(model, {{"Cache-Type", type}}), 0);
    if (model.Cache_Type() == LM_Cache::kSession) {
      Learn(model, {kA, kB, kC, kA});
    } else {
      model.Write(trigcnt{kA, kB, kC, 1});
      model.Write(trigcnt{kB, kC, kA, 1});
    }
    for (const Case& c : cases) {
      std::vector<int> words = c.probe;
      EXPECT_EQ(model.Adapt(nullptr, static_cast<int>(words.size()), nullptr, words.data(), 0),
                c.want)
          << type << " " << words.size();
    }
  }
}

TEST(CacheAdapt, TakingBackOnlyLowersWhatIsThere) {
  CacheScene scene;
  LM_Cache model;
  ASSERT_EQ(scene.DefineSession(model), 0);
  Learn(model, {kA, kB, kC});
  Learn(model, {kA, kB, kA});
  // (a, b, c) goes back twice: once what it had, then nothing.
  Learn(model, {kA, kB, kC}, -1);
  // The first call brought word a and pair (a, b) from 2 down to 1. This one finds (a, b, c) at 0
  // and must leave them alone, or it would take away what (a, b, a) added.
  Learn(model, {kA, kB, kC}, -1);
  EXPECT_EQ(model.total(), 1);
  EXPECT_EQ(WordCount(model, kA), 1);
  EXPECT_EQ(PairCount(model, kA, kB), 1);
  // Unseen trigrams make no members.
  Learn(model, {kC, kB, kA, kC}, -1);
  EXPECT_EQ(model.words().size(), 1);
  EXPECT_EQ(model.pairs().size(), 1);
  // (a, b, c) stays a member with count 0, so there are still two triples.
  EXPECT_EQ(model.triples().size(), 2);
  EXPECT_EQ(model.total(), 1);

  // After a reset, taking back and learning again still learns.
  EXPECT_EQ(model.Reset(), 0);
  Learn(model, {kA, kB, kC}, -1);
  EXPECT_EQ(model.words().size(), 0);
  Learn(model, {kA, kB, kC});
  std::vector<int> probe{kA, kB, kC};
  EXPECT_EQ(model.Adapt(nullptr, 3, nullptr, probe.data(), 0), 1);
  EXPECT_EQ(scene.Scores(model, {kB}, {kA}), (std::vector<short>{iadd(-77, kWeight)}));
}

TEST(CacheAdapt, WordsOfOtherFamiliesBecomeTheBoundaryWord) {
  CacheScene scene;
  scene.vocabularies.Add(0).expanse = 0;
  // Vocabulary 1 is owned by 0 and so belongs to its family. Its expanse of 1 is placed from bit
  // 20 up, which turns word 7 into (1 << 20) | 7. Vocabulary 2 owns itself and is foreign,
  // although it is dictation too.
  lm_fakes::FakeVocabulary& personal = scene.vocabularies.Add(1);
  personal.owner = 0;
  personal.expanse = 1;
  lm_fakes::FakeVocabulary& other = scene.vocabularies.Add(2);
  other.type_bits = 0x1;
  LM_Cache model;
  ASSERT_EQ(scene.DefineSession(model), 0);
  std::vector<LmVocabulary*> vocs{scene.vocabularies.ByNumber(0), scene.vocabularies.ByNumber(1),
                                  scene.vocabularies.ByNumber(2), nullptr};
  std::vector<int> words{kA, 7, kC, kB};
  ASSERT_EQ(model.Adapt(nullptr, 4, vocs.data(), words.data(), 1), 0);
  // Adapt replaces the words in place. A null vocabulary also yields the boundary word, even for
  // an id that vocabulary 0 uses.
  EXPECT_EQ(words, (std::vector<int>{kA, (1 << 20) | 7, model.BoundaryWord(),
                                     model.BoundaryWord()}));
  EXPECT_EQ(PairCount(model, kA, (1 << 20) | 7), 1);
  EXPECT_EQ(PairCount(model, (1 << 20) | 7, model.BoundaryWord()), 1);
}

// History words of vocabularies: (vocabulary, word), the oldest first.
struct Step {
  int voc;
  int word;
  uint32_t flags = 0;
};

TEST(CacheFetch, HistoryWalkKeepsTheFamilyAndStopsAtForeignDictation) {
  CacheScene scene;
  scene.vocabularies.Add(0).expanse = 0;
  lm_fakes::FakeVocabulary& personal = scene.vocabularies.Add(1);
  personal.owner = 0;
  personal.expanse = 1;
  scene.vocabularies.Add(2).type_bits = 0x1;  // dictation of another family
  scene.vocabularies.Add(3).type_bits = 0x2;  // command
  LM_Cache model;
  ASSERT_EQ(scene.DefineSession(model), 0);
  const int d = model.BoundaryWord();
  const int p5 = (1 << 20) | 5;
  struct Case {
    std::vector<Step> steps;
    int w2, w1;
  };
  // The walk goes back from the newest word until it has two. The command word of vocabulary 3 is
  // skipped, so b still has a behind it, and a transparent c is skipped likewise. The word of
  // vocabulary 2 ends the walk, and places still open get the boundary word: (d, b) when it lies
  // behind b, (d, d) when it is the newest.
  const std::vector<Case> cases = {
      {{{0, kA}, {0, kB}, {0, kC}}, kB, kC},
      {{{0, kA}, {1, 5}}, kA, p5},
      {{{0, kA}, {3, 9}, {0, kB}}, kA, kB},
      {{{0, kA}, {2, 9}, {0, kB}}, d, kB},
      {{{0, kA}, {0, kB}, {2, 9}}, d, d},
      {{{0, kA}, {0, kB}, {0, kC, sel::kTransparentWord}}, kA, kB},
      {{{0, kA}, {7, 9}, {0, kB}}, d, kB},  // a missing vocabulary ends it too
      {{{0, kB}}, d, kB},
  };
  lm_fakes::FakeSearch search(static_cast<int>(cases.size()) + 1);
  for (size_t p = 0; p < cases.size(); ++p) {
    sel* prev = nullptr;
    const auto& steps = cases[p].steps;
    for (size_t i = 0; i < steps.size(); ++i) {
      sel& s = search.Add(i + 1 == steps.size() ? static_cast<int>(p) : -1, steps[i].voc);
      s.word = steps[i].word;
      s.flags = steps[i].flags;
      s.from = prev;
      prev = &s;
    }
  }
  // -1 fetches all paths, while a path number fetches just that one, as at the end of this test.
  ASSERT_EQ(model.Fetch(nullptr, search.get(), -1, 0), 1);
  for (size_t p = 0; p < cases.size(); ++p) {
    const LmCacheRecord* r = model.Record(static_cast<int>(p));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->w2, cases[p].w2) << p;
    EXPECT_EQ(r->w1, cases[p].w1) << p;
  }
  // Paths 6 and 7 have the same two words as path 3 and share its record; the
  // empty last path cannot be extended.
  EXPECT_EQ(model.Record(2)->like, 2);
  EXPECT_EQ(model.Record(3)->like, 3);
  EXPECT_EQ(model.Record(7)->like, 3);
  EXPECT_EQ(model.Record(6)->like, 3);
  EXPECT_EQ(model.Record(static_cast<int>(cases.size()))->like, kNoLikePath);

  // Fetching one path keeps only that path's record.
  ASSERT_EQ(model.Fetch(nullptr, search.get(), 1, 0), 1);
  EXPECT_EQ(model.Record(1)->like, 1);
  EXPECT_EQ(model.Record(0)->like, kNoLikePath);
}

}  // namespace lm_cache_model_test
