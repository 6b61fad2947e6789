#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "dc_vocab_gram_fixture.h"
#include "one_path.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "foundation/logfile.h"
#include "lm/lm_fsg.h"
#include "protocol/tq_scratch.h"
#include "protocol/word_records.h"
#include "lm/lm_list.h"
#include "server/search_records.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

// Phrase grammars from client records over the toy pool (a, bad, cab, dab);
// two-word spellings have no baseform of their own.
namespace dc_vocab_phrases_gram_test {

constexpr int kFinal = 0xFFFF;

class PhraseVocab : public DC_Vocab {
 public:
  explicit PhraseVocab(int number = -1) : DC_Vocab("phrases", 0) {
    if (number >= 0) SetNumber(number);
  }
  growable_array<fsgState*>* States() { return grammar_states_; }
};

// Records over spellings that the caller keeps alive.
std::vector<_TQ_VOCWORD> Records(const std::vector<std::string>& spellings) {
  std::vector<_TQ_VOCWORD> out;
  for (std::size_t i = 0; i < spellings.size(); ++i)
    out.push_back(_TQ_VOCWORD{static_cast<uint32_t>(i), static_cast<int16_t>(spellings[i].size() + 1),
                              spellings[i].c_str()});
  return out;
}

std::vector<std::string> WordList(DC_Vocab& v) {
  std::vector<std::string> out;
  for (int w = 0; w < v.Spellings()->count(); ++w) out.push_back(v.Spellings()->Get(w));
  return out;
}

struct Arc {
  int word;
  int next;
  bool operator==(const Arc& o) const { return word == o.word && next == o.next; }
};
std::ostream& operator<<(std::ostream& os, const Arc& a) { return os << a.word << "->" << a.next; }

std::vector<Arc> Arcs(PhraseVocab& v, int state) {
  std::vector<Arc> out;
  fsgState* s = (*v.States())[state];
  if (s == nullptr) return out;
  for (int32_t i = 0; i < s->size(); ++i) out.push_back(Arc{(*s)[i].word, (*s)[i].next});
  return out;
}

std::string Repeat(const std::string& word, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i > 0 ? " " : "") + word;
  return out;
}

// The real grammar models take over the state lists.
class PhraseGram : public dc_vocab_gram_fixture::GramTest {
 protected:
  void SetUp() override {
    GramTest::SetUp();
    RegisterGrammarModels();
  }
  // Defines phrases; returns the left-out spellings.
  std::vector<std::string> Define(PhraseVocab& v, const std::vector<std::string>& spellings, int expect = 0) {
    std::vector<_TQ_VOCWORD> records = Records(spellings);
    int count = -1;
    _TQ_VOCWORD* out = nullptr;
    EXPECT_EQ(v.DefineGrammar(static_cast<int>(records.size()), records.data(), &count, &out), expect);
    return Collect(count, out);
  }
  std::vector<std::string> Add(PhraseVocab& v, const std::vector<std::string>& spellings) {
    std::vector<_TQ_VOCWORD> records = Records(spellings);
    int count = -1;
    _TQ_VOCWORD* out = nullptr;
    EXPECT_EQ(v.AddGram(static_cast<int>(records.size()), records.data(), &count, &out), 0);
    return Collect(count, out);
  }
  static std::vector<std::string> Collect(int count, _TQ_VOCWORD* out) {
    std::vector<std::string> left;
    for (int i = 0; i < count && out != nullptr; ++i) left.emplace_back(out[i].spelling);
    tq_delete(out);
    return left;
  }
};

TEST_F(PhraseGram, EachPhraseGetsAStartArcAndLaterWordsAreShared) {
  PhraseVocab v(Number(5));
  EXPECT_TRUE(Define(v, {"a", "a bad", "cab bad", "a"}).empty());
  // Sorted: a, a, a bad, cab bad; the repeated a is skipped.
  EXPECT_EQ(WordList(v), (std::vector<std::string>{"???", "a", "a", "bad", "cab", "<silence>"}));
  EXPECT_EQ(v.Spellings()->Get(1), v.Spellings()->Get(2));  // the start entry shares the text
  ASSERT_NE(v.States(), nullptr);
  EXPECT_EQ(v.States()->size(), 3);
  EXPECT_EQ(Arcs(v, 0), (std::vector<Arc>{{1, kFinal}, {2, 1}, {4, 2}}));
  EXPECT_EQ(Arcs(v, 1), (std::vector<Arc>{{3, kFinal}}));
  EXPECT_EQ(Arcs(v, 2), (std::vector<Arc>{{3, kFinal}}));
  EXPECT_TRUE(v.Type(DC_Vocab::kGrammar | DC_Vocab::kUpdate) == (DC_Vocab::kGrammar | DC_Vocab::kUpdate));
  // Every word the grammar names has lexemes.
  for (int w = 1; w <= 4; ++w) EXPECT_GT(v.First_Lexeme(w), 0) << w;
}

// The model never sees the list of a vocabulary outside the table: the
// list is freed (the leak check of the sanitizer build watches this) and
// the vocabulary holds no pointer to it.
TEST_F(PhraseGram, StateListOfAFailedDefinitionIsFreed) {
  PhraseVocab v;
  EXPECT_TRUE(Define(v, {"a", "bad cab"}, 2).empty());
  EXPECT_EQ(v.States(), nullptr);
}

TEST_F(PhraseGram, EmptyFirstRecordIsSkipped) {
  PhraseVocab v(Number(5));
  EXPECT_TRUE(Define(v, {"", "dab"}).empty());
  EXPECT_EQ(WordList(v), (std::vector<std::string>{"???", "dab", "<silence>"}));
  EXPECT_EQ(Arcs(v, 0), (std::vector<Arc>{{1, kFinal}}));
}

TEST_F(PhraseGram, PhraseWithAWordWithoutBaseformIsLeftOutOnce) {
  PhraseVocab v(Number(5));
  fixtures::TraceLevels levels;
  levels.Set(Logfile::VOC, 3);
  fixtures::LogCapture cap;
  EXPECT_EQ(Define(v, {"a zzz", "cab", "a zzz"}), (std::vector<std::string>{"a zzz"}));
  int traced = 0;
  for (const std::string& t : cap.texts()) traced += t == "  No baseform for 'zzz'";
  EXPECT_EQ(traced, 1) << fixtures::Dump(cap);
  EXPECT_TRUE(fixtures::Traced(cap, " W1: 'cab'")) << fixtures::Dump(cap);
  EXPECT_EQ(WordList(v), (std::vector<std::string>{"???", "cab", "<silence>"}));
  EXPECT_EQ(v.States()->size(), 1);
}

TEST_F(PhraseGram, PhraseOverFiftyTwoWordsIsLeftOut) {
  struct Case {
    int words;
    bool kept;
  };
  for (const Case& c : {Case{52, true}, Case{53, false}}) {
    PhraseVocab v(Number(5));
    const std::string phrase = Repeat("bad", c.words);
    const std::vector<std::string> left = Define(v, {phrase, "dab"});
    EXPECT_EQ(left.empty(), c.kept) << c.words;
    EXPECT_EQ(v.States()->size(), c.kept ? c.words : 1) << c.words;
    EXPECT_EQ(Arcs(v, 0).size(), c.kept ? 2u : 1u) << c.words;
  }
}

TEST_F(PhraseGram, AddGramAddsNewPhrasesOnlyAndReportsTheRest) {
  PhraseVocab v(Number(5));
  ASSERT_TRUE(Define(v, {"a", "cab bad"}).empty());
  ASSERT_EQ(WordList(v), (std::vector<std::string>{"???", "a", "cab", "bad", "<silence>"}));
  fixtures::TraceLevels levels;
  levels.Set(Logfile::ENG, 1);
  fixtures::LogCapture cap;
  EXPECT_EQ(Add(v, {"a bad", "cab bad", "dab zzz", "a"}), (std::vector<std::string>{"dab zzz"}));
  EXPECT_TRUE(fixtures::Traced(cap, "The following words have no baseforms:")) << fixtures::Dump(cap);
  EXPECT_TRUE(fixtures::Traced(cap, "   'dab zzz'")) << fixtures::Dump(cap);
  // a bad: a start entry sharing a's text, bad reused; nothing else changed.
  EXPECT_EQ(WordList(v), (std::vector<std::string>{"???", "a", "cab", "bad", "<silence>", "a"}));
  EXPECT_EQ(Arcs(v, 0), (std::vector<Arc>{{1, kFinal}, {2, 1}, {5, 2}}));
  EXPECT_EQ(Arcs(v, 2), (std::vector<Arc>{{3, kFinal}}));
  EXPECT_EQ(v.States()->size(), 3);
}

TEST_F(PhraseGram, FullStateListRefusesFurtherPhrases) {
  PhraseVocab v(Number(5));
  ASSERT_TRUE(Define(v, {"a"}).empty());
  // Removed states stand in for a grammar grown to its last free number.
  while (v.States()->size() < 0xFFFD) v.States()->append(nullptr);
  EXPECT_TRUE(Add(v, {"a bad"}).empty());
  EXPECT_EQ(v.States()->size(), 0xFFFE);
  EXPECT_EQ(Add(v, {"cab bad", "dab"}), (std::vector<std::string>{"cab bad"}));
  EXPECT_EQ(v.States()->size(), 0xFFFE);
  EXPECT_EQ(Arcs(v, 0).size(), 3u);  // a, a bad, dab
}


constexpr short kNoScore = static_cast<short>(0x8100);

// A phrase grammar of the table scored by the real grammar model.
class PhraseModel : public PhraseGram {
 protected:
  void SetUp() override {
    PhraseGram::SetUp();
    Vocab_List.Cleanup();
    vocab_ = new PhraseVocab();
    number_ = Vocab_List.Add(vocab_, 3);
    ASSERT_GE(number_, 0);
  }
  void TearDown() override {
    Vocab_List.Cleanup();
    PhraseGram::TearDown();
  }
  // Fetches from the start state and looks the words up there.
  std::vector<short> StartScores(std::vector<int> words) {
    one_path::StatePath path(number_, 0);
    int list[] = {number_};
    int count = 1;
    LM.Fetch(path.get(), count, list, -1);
    return dc_vocab_gram_fixture::GrammarModelScores(number_, std::move(words));
  }
  PhraseVocab* vocab_ = nullptr;
  int number_ = -1;
};

TEST_F(PhraseModel, StartStateOffersThePhraseStartsAsTheyAreAddedAndRemoved) {
  ASSERT_TRUE(Define(*vocab_, {"a", "cab bad"}).empty());
  constexpr int kA = 1, kCab = 2, kBad = 3, kDab = 5;
  // Normalised at definition: two starts of 1/2 each.
  EXPECT_EQ(StartScores({kA, kCab, kBad}), (std::vector<short>{-77, -77, kNoScore}));
  ASSERT_TRUE(Add(*vocab_, {"dab"}).empty());
  ASSERT_EQ(vocab_->Spellings()->Get(kDab), std::string("dab"));
  EXPECT_EQ(StartScores({kA, kCab, kBad, kDab}), (std::vector<short>{-77, -77, kNoScore, 0}));
  int dab[] = {kDab};
  const int arc = Find_Phrase(vocab_->States(), 1, dab, vocab_->Spellings());
  ASSERT_EQ(arc, 2);
  Remove_Arc(vocab_->States(), arc);
  EXPECT_EQ(StartScores({kA, kCab, kDab}), (std::vector<short>{-77, -77, kNoScore}));
}

}  // namespace dc_vocab_phrases_gram_test
