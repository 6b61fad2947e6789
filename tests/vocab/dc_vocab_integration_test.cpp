/*
 * Defines a small dictation vocabulary from files written to a temporary directory and checks its
 * words, language model scores, fast match ranking and enabling. The fixture loads the toy
 * acoustic data into a session, builds a baseform cloud on its translator, adds the pools and only
 * then defines the vocabulary in Vocab_List, because the definition names the toy pool by its
 * number. The tests ask the vocabulary object as well as the shared engine objects, so whatever
 * those keep has to be cleared between tests. A last test, outside the fixture, loads the
 * benchmark acoustic model and compares its counts with those taken from its source tables.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/model_set.h"
#include "dc_vocab_fixture.h"
#include "one_path.h"
#include "fixtures/bench_vocab_files.h"
#include "fixtures/log_capture.h"
#include "fixtures/planted_labels.h"
#include "fixtures/static_vocab_files.h"
#include "fixtures/temp_dir.h"
#include "fixtures/toy_acoustic_data.h"
#include "fixtures/toy_trigram.h"
#include "foundation/resolve.h"
#include "foundation/score.h"
#include "frontend/label_buffer.h"
#include "lm/lm_caller.h"
#include "lm/ngram_file.h"
#include "match/fm_host.h"
#include "match/match_vocabularies.h"
#include "server/search_records.h"
#include "server/session.h"
#include "vocab/bsf_cloud.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

// The toy dictation vocabulary defined from its files through a session
// with the toy acoustic model, and asked through the engine's one table:
// the language models, the fast match and the enabling of a search.
namespace dc_vocab_integration_test {

using namespace fixtures;
namespace toy = fixtures::toy_text;

constexpr int kClient = 1;
constexpr int kToyPool = 1;  // the temporary pool takes 0

// Builds the vocabulary afresh for each test. When an assert in SetUp fails, gtest skips the test
// body but still calls TearDown, so TearDown uses neither cloud_ nor vocab_, which may still be
// null then.
class ToyTextVocabulary : public ::testing::Test {
 protected:
  void SetUp() override {
    FM_Host::ResetState();
    ASSERT_TRUE(acoustic_fixture::WriteModelSet(dir_.path(), options_));
    Session& session = scope_.session;
    ASSERT_EQ(data_.Load(session, acoustic_fixture::ModelSetPaths(dir_.path(), options_).aid), 0);
    cloud_ = std::make_unique<BsfCloud>(&session, nullptr);
    cloud_->setBsfTrans(&data_.trans());
    session.setBaseformCloud(cloud_.get());
    // The unnamed pool has to go in first: it takes number 0, and the assert below needs the toy
    // pool to get 1, the number passed to DefineStatic.
    ASSERT_EQ(cloud_->Add_Pool("", 1), 0);
    const std::string pool = WriteStaticPool(dir_.path(), "toy", toy::Pool());
    ASSERT_EQ(cloud_->Add_Pool(pool.c_str(), 0), kToyPool);

    const std::string vid = WriteStaticVocab(dir_.path(), "text", toy::TrigramVocabulary(dir_.path()));
    auto resolve = std::make_unique<Resolve>("Static-Vocab", 6, 20);
    ASSERT_EQ(resolve->open(vid.c_str(), kStanzaReadOnly), 0);
    auto* v = new DC_Vocab("text", 0);
    // The list gets a plain pointer and the fixture never deletes v itself; it only calls Cleanup
    // on the list. Later calls name the vocabulary by the number returned here, and a negative
    // number means it was not added.
    number_ = Vocab_List.Add(v, kClient);
    ASSERT_GE(number_, 0);
    LogCapture cap;
    ASSERT_EQ(v->DefineStatic(resolve.get(), nullptr, kToyPool, 1), 0) << Dump(cap);
    EXPECT_EQ(Identified(cap), 0u) << Dump(cap);
    // Reached only when DefineStatic returned 0. If the assert above fails, SetUp returns with the
    // unique_ptr still owning the object; here release() gives it up without destroying it.
    resolve.release();  // the vocabulary keeps its buffers
    vocab_ = v;
  }
  void TearDown() override {
    // The vocabulary holds a user of its pool and its mixture.
    Vocab_List.Cleanup();
    // The session in scope_ is declared before cloud_ and outlives it, so it has to drop its
    // pointer before the cloud is destroyed.
    scope_.session.setBaseformCloud(nullptr);
    scope_.session.setlabelBuf(nullptr);
    FM_Host::ResetState();
    // This work area is reached through a static call and outlives the test, while the label
    // buffer of a match is a local of MatchPlanted.
    FM_Class::Work().start = nullptr;
    FM_Class::Work().labels = nullptr;
    FM_Class::Work().numFrames = 0;
  }

  // Members are destroyed from the last to the first: cloud_ goes before data_, whose translator
  // it was given, and both go before the session in scope_. Keep that order when adding a member.
  TempDir dir_;
  acoustic_fixture::ModelSetOptions options_;
  dc_vocab_fixture::TableScope scope_;
  ToyAcousticData data_;
  std::unique_ptr<BsfCloud> cloud_;
  DC_Vocab* vocab_ = nullptr;
  int number_ = -1;
};

// ---- Words ----

TEST_F(ToyTextVocabulary, EveryWordAnswersThroughTheVocabularyAndTheTable) {
  // A baseform number holds the pool from bit 20 up and the entry below it. For "cab", entry 3 of
  // pool 1, that is 1048576 | 3 = 1048579.
  const int bits = kToyPool << 20;
  const struct {
    const char* spelling;
    int word;
    int entry;  // pool entry of its baseform
  } words[] = {{"<silence>", 1, 0}, {"a", 2, 1}, {"bad", 3, 2}, {"cab", 4, 3}, {"dab", 5, 4}};
  EXPECT_EQ(vocab_->Type(DC_Vocab::kDictation | DC_Vocab::kNoHalt), DC_Vocab::kDictation | DC_Vocab::kNoHalt);
  EXPECT_EQ(vocab_->Total_Words(), kToyWords);
  for (const auto& w : words) {
    SCOPED_TRACE(w.spelling);
    EXPECT_TRUE(vocab_->In_Vocab(w.spelling));
    EXPECT_NE(vocab_->In_Vocab(w.word), 0);
    EXPECT_EQ(vocab_->Wordnum(w.spelling), w.word);
    // One lexeme a word, numbered as the words.
    EXPECT_EQ(vocab_->First_Lexeme(w.word), w.word);
    EXPECT_EQ(vocab_->Wordnum(w.word), w.word);
    EXPECT_EQ(vocab_->Bsfnum(w.word), bits | w.entry);
    EXPECT_STREQ(vocab_->Spelling(w.word), w.spelling);
    DC_Vocab* found = nullptr;
    EXPECT_EQ(Vocab_List.FindWord("text", kClient, w.spelling, found), w.word);
    EXPECT_EQ(found, vocab_);
    EXPECT_EQ(Vocab_List.FindWord(number_, w.spelling), w.word);
    EXPECT_STREQ(Vocab_List.GetSpelling(number_, w.word), w.spelling);
    EXPECT_STREQ(Vocab_List.ByNumber(number_)->Spelling(w.word), w.spelling);
  }
  // Word 0 has no baseform and is no word of the search.
  EXPECT_EQ(vocab_->In_Vocab(static_cast<int>(kToyUnknown)), 0);
  EXPECT_EQ(vocab_->Bsfnum(0), -1);
  DC_Vocab* found = nullptr;
  // Result 0 means that no word was found. The pointer tells the two reasons apart: it still names
  // the vocabulary when only the spelling fails, and is null when the vocabulary itself is not
  // found.
  EXPECT_EQ(Vocab_List.FindWord("text", kClient, "???", found), 0);
  EXPECT_EQ(Vocab_List.FindWord("text", kClient, "abc", found), 0);
  EXPECT_EQ(found, vocab_);
  // Another client does not see a vocabulary that is not permanent.
  EXPECT_EQ(Vocab_List.FindWord("text", kClient + 1, "cab", found), 0);
  EXPECT_EQ(found, nullptr);
}

// ---- Language model ----

// The trigram's score of a word by hand: interpolated class terms (every
// class holds one word, so no within-class term) and no vocabulary weight,
// as the path ends inside a phrase.
using Weights = std::vector<short>;
// Weights in the order ByHand reads them: [0] uniform, [1] unigram, [2] bigram, [3] trigram. They
// are logarithms, so they are added to the scores.
const Weights kL00 = {-400, -300, -200, -100};
const Weights kL21 = {-600, -300, -200, -30};
const Weights kL43 = {-700, -350, -150, -20};
const Weights kL63 = {-650, -320, -160, -25};
const Weights kL77 = {-300, -310, -320, -330};
constexpr int kAbsent = kNgramAbsent;
// Both constants lie on the same log scale: log(0.05) / log(1/5) is about 1.86, and so is 333 /
// 179.
constexpr short kUniform = -179;      // five non-zero classes
constexpr short kOutOfVocab = -333;   // 0.05

// Adds its weight to each score, then sums the terms as probabilities with logadd. For "bad" after
// <silence> a, with kL43, the terms are -350-256 = -606, -150-128 = -278, -20-64 = -84 and
// -700-179 = -879, so the trigram dominates. An absent bigram or trigram drops out entirely
// instead of counting as a very low score. The within-class score is added last, as it applies to
// the whole sum.
short ByHand(const Weights& l, short unigram, int bigram, int trigram, short within = 0) {
  short e = iadd(l[1], unigram);
  if (bigram != kAbsent) e = logadd(e, iadd(l[2], static_cast<short>(bigram)));
  if (trigram != kAbsent) e = logadd(e, iadd(l[3], static_cast<short>(trigram)));
  e = logadd(e, iadd(l[0], kUniform));
  return iadd(e, within);
}

using one_path::OnePath;

TEST_F(ToyTextVocabulary, LanguageModelScoresWordsAfterAPath) {
  // The history chooses the weights: "a" after silence uses kL43, but "a" after "bad" uses kL63.
  // The unknown word has the lowest short as its unigram, so its score rests on the uniform term
  // and kOutOfVocab.
  const struct Case {
    const char* what;
    std::vector<int> path;
    std::vector<int> words;
    std::vector<short> want;
  } cases[] = {
      {"after <silence> a",
       {kToySilence, kToyA},
       {kToyUnknown, kToySilence, kToyA, kToyBad, kToyCab, kToyDab},
       {ByHand(kL43, -32768, kAbsent, kAbsent, kOutOfVocab), ByHand(kL43, -256, kAbsent, kAbsent),
        ByHand(kL43, -179, kAbsent, kAbsent), ByHand(kL43, -256, -128, -64), ByHand(kL43, -512, -300, kAbsent),
        ByHand(kL43, -512, kAbsent, kAbsent)}},
      {"other history of a", {kToyBad, kToyA}, {kToyDab}, {ByHand(kL63, -512, kAbsent, -32)}},
      {"bad has no successors", {kToyA, kToyBad}, {kToyA}, {ByHand(kL77, -179, kAbsent, kAbsent)}},
      {"dab has no block", {kToyA, kToyDab}, {kToyCab}, {ByHand(kL00, -512, kAbsent, kAbsent)}},
      {"after two silences", {kToySilence, kToySilence}, {kToyA, kToyBad},
       {ByHand(kL21, -179, -100, -50), ByHand(kL21, -256, -200, kAbsent)}},
  };
  // LM is not handed a table, so this makes sure that the one it asks is the list holding the toy
  // vocabulary.
  ASSERT_EQ(&ActiveLmVocabularies(), static_cast<LmVocabularies*>(&Vocab_List));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OnePath path(number_, c.path);
    int list[] = {number_};
    int count = 1;
    ASSERT_EQ(LM.Fetch(path.get(), count, list, -1), 0);
    ASSERT_EQ(count, 1);
    std::vector<int> words = c.words;
    // Starts at 1, which no expected score equals since all are negative, so a slot that Lookup
    // leaves unwritten shows up.
    std::vector<short> scores(words.size(), 1);
    EXPECT_EQ(LM.Lookup(number_, 0, static_cast<int>(words.size()), words.data(), scores.data()), 1);
    EXPECT_EQ(scores, c.want);
  }
}

// ---- Fast match ----

// The best fast-match score of each toy word's lexeme (lexeme = word here)
// over labels planted for phones between silences; -32768 when not listed.
std::vector<int> MatchPlanted(ToyAcousticData& data, Session& session, int ranks, int number,
                              const std::string& word) {
  // FastMatchRanksThePlantedWordFirst calls this function once per planted word, so the state of
  // the previous match must go first.
  FM_Host::ResetState();
  labelBuffer lb;
  EXPECT_EQ(lb.initBuffer(8, 100, ranks), 0);
  lb.startUtterance();
  session.setlabelBuf(&lb);
  BsfTrans& t = data.trans();
  auto phone = [&](const std::string& name) { return static_cast<int16_t>(t.Phone(name.c_str())); };
  PlantedLabels p(t, ranks, {phone("e"), phone("i"), phone("o"), phone("u"), phone("#")});
  p.Silence(6);
  std::vector<int16_t> phones;
  for (char c : word) phones.push_back(phone(std::string(1, c)));
  p.Phones(phones);
  p.Silence(40);
  std::vector<uint32_t> energies(static_cast<std::size_t>(p.frames()), 100);
  // The energies need one value per frame, which is why they are sized only after the last
  // Silence() has fixed the frame count.
  EXPECT_EQ(lb.writeLabels(p.rows().data(), p.frames(), 0, energies.data()), p.frames());
  lb.stopUtterance();

  FM_Host host(&data.resolver(), &t, &data.ranks());
  host.bad_list_length = 0;  // a toy list is always short
  bndy b{};
  b.count = 1;
  // The six silence frames planted first are frames 0 to 5, so the word starts at frame 6.
  b.lb = 6;
  b.mlb = 6;
  int vocabularies[] = {number};
  std::vector<int> best(kToyWords, -32768);
  if (host.Run_Match(1, vocabularies, &b, 0) == 0) {
    int* cum = nullptr;
    FM_ScoreStruct* scores = nullptr;
    host.Get_Matched(&cum, &scores);
    // cum holds offsets into scores: the entries of the first vocabulary are those from cum[0] up
    // to, but not including, cum[1].
    for (int i = cum[0]; i < cum[1]; ++i) {
      const int lexeme = scores[i].lexeme;
      EXPECT_GE(lexeme, 0);
      EXPECT_LT(lexeme, kToyWords);
      // The expectations above do not stop the loop, so a bad lexeme has to be skipped before it
      // is used as an index.
      if (lexeme < 0 || lexeme >= kToyWords) continue;
      int& slot = best[static_cast<std::size_t>(lexeme)];
      slot = std::max(slot, static_cast<int>(scores[i].score));
    }
  } else {
    // A fatal gtest assert cannot be used in a function that returns a value. The failure is
    // recorded and the function goes on to unhook the label buffer.
    ADD_FAILURE() << "the match did not run";
  }
  // lb is a local, so the session must not keep pointing to it after the return.
  session.setlabelBuf(nullptr);
  return best;
}

TEST_F(ToyTextVocabulary, FastMatchRanksThePlantedWordFirst) {
  ASSERT_EQ(&ActiveMatchVocabularies(), &Vocab_List.MatchView());
  ASSERT_NE(vocab_->Tree(), nullptr);
  ASSERT_EQ(Vocab_List.MatchView().Get(number_).own, vocab_->Tree());
  const struct {
    const char* planted;
    int word;
  } cases[] = {{"cab", kToyCab}, {"bad", kToyBad}, {"dab", kToyDab}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.planted);
    const std::vector<int> best = MatchPlanted(data_, scope_.session, options_.ranks_per_frame, number_, c.planted);
    // -32768 also marks a word that was not listed, so the planted word has to be above it before
    // the comparison below means anything.
    ASSERT_GT(best[static_cast<std::size_t>(c.word)], -32768);
    const int planted = best[static_cast<std::size_t>(c.word)];
    for (int other : {kToyA, kToyBad, kToyCab, kToyDab}) {
      if (other == c.word) continue;
      EXPECT_GT(planted, best[static_cast<std::size_t>(other)]) << other;
    }
  }
}

// ---- Enabling ----

TEST_F(ToyTextVocabulary, EnabledForAnActiveClientGivesItsNumberAndDictationFlags) {
  dc_vocab_fixture::FakeDecoder decoder;
  decoder.clients = {{kClient, 1, 1}};
  int count = -1;
  // Sized for the whole table, since Enabled gets no length with the array.
  int numbers[DC_Vocab_List::kCapacity] = {};
  // Defined but not enabled: it takes no part.
  EXPECT_EQ(Vocab_List.Enabled(&count, numbers), 0);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(Vocab_List.SetState("text", kClient, 100), 0);
  EXPECT_GT(vocab_->Is_Enabled(), 0);
  EXPECT_EQ(Vocab_List.Enabled(&count, numbers), DC_Vocab::kDictation | DC_Vocab::kNoHalt);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(numbers[0], number_);
  // Another client's search leaves it out.
  decoder.clients = {{kClient + 1, 1, 1}};
  EXPECT_EQ(Vocab_List.Enabled(&count, numbers), 0);
  EXPECT_EQ(count, 0);
  // Disabled again.
  decoder.clients = {{kClient, 1, 1}};
  ASSERT_EQ(Vocab_List.SetState("text", kClient, 0), 0);
  EXPECT_EQ(vocab_->Is_Enabled(), 0);
  EXPECT_EQ(Vocab_List.Enabled(&count, numbers), 0);
  EXPECT_EQ(count, 0);
}

// ---- Benchmark model ----

// The benchmark's translator and rank tables load the way the decoder's
// acoustic data does, ranking 50 of its labels a frame.
TEST(BenchVocabularyModel, LoadsWithFiftyRankedLabelsAFrame) {
  TempDir dir;
  const std::string prm = bench_vocab::WriteAcousticModel(dir.path());
  ASSERT_FALSE(prm.empty());
  Session session;
  ToyAcousticData data;
  ASSERT_EQ(data.Load(session, prm), 0);
  // The expected counts come from the translator tables themselves, not from the loaded objects,
  // so a loader that drops labels or arcs is noticed.
  const acoustic_fixture::TranslatorFiles translator = bench_vocab::Translator();
  const int labels = bench_vocab::Labels(translator);
  EXPECT_GT(labels, 1900);
  EXPECT_EQ(data.trans().GetNumAlloarcs(), labels);
  EXPECT_EQ(data.trans().GetNumArcs(), 3 * (bench_vocab::kSpeechPhones + 2));
  EXPECT_EQ(data.ranks().num_alloarcs, labels);
  EXPECT_EQ(data.ranks().num_arcs, bench_vocab::Arcs(translator));
  EXPECT_EQ(data.ranks().labels_per_frame, bench_vocab::kRanksPerFrame);
  EXPECT_EQ(data.ranks().Ranks(), bench_vocab::kRanksPerFrame);
}

}  // namespace dc_vocab_integration_test
