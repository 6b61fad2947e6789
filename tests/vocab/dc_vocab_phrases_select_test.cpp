/*
 * Builds select and enrollment grammars from small record lists and checks the state and arc
 * tables that DefineGrammar writes into the vocabulary's buffer. Define turns the records into
 * protocol form and calls the vocabulary; ListVocab then exposes the buffer, which Walk follows
 * word by word and StateArcs lists for one state. The first group of tests numbers its
 * vocabularies itself. The last test adds one to the global table and fetches through the real
 * grammar models, because a redefinition is applied only when the model fetches or UpdateGrammar
 * is called.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "dc_vocab_gram_fixture.h"
#include "one_path.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "lm/lm_caller.h"
#include "lm/lm_fsg.h"
#include "protocol/tq_scratch.h"
#include "protocol/word_records.h"
#include "server/search_records.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

// Select and enrollment grammars over the toy pool: the verb "a" and the
// items bad, cab, dab.
namespace dc_vocab_phrases_select_test {

constexpr int kSelect = 0x20000000;
constexpr int kRedefinable = 0x80000;
constexpr int kEnroll = 0x100000;
// Set in the value of a single record, unlike the three bits above, which go into the options of
// the whole definition.
constexpr int kOptional = 0x8000;

// A vocabulary whose select buffer the tests read.
class ListVocab : public DC_Vocab {
 public:
  // Tests without the table pass a number here; without one the vocabulary stays unnumbered until
  // the table's Add assigns it.
  explicit ListVocab(int number = -1) : DC_Vocab("select", 0) {
    if (number >= 0) SetNumber(number);
  }
  int SelectSize() const { return select_size_; }
  std::size_t BufferBytes() const { return file_buffer_.size(); }
  const int32_t* First() const { return reinterpret_cast<const int32_t*>(file_buffer_.data()); }
  // The buffer holds one 32-bit arc index for each state, followed directly by the arcs, so the
  // caller must pass the exact state count. With 26 states the arcs begin at byte 104.
  const FSGarc_* Arcs(int states) const {
    return reinterpret_cast<const FSGarc_*>(file_buffer_.data() + 4 * static_cast<std::size_t>(states));
  }
};

struct Record {
  std::string spelling;
  uint32_t value = 0;
};

// Records over spellings the caller keeps.
std::vector<_TQ_VOCWORD> Records(const std::vector<Record>& in) {
  std::vector<_TQ_VOCWORD> out;
  // Taken by reference because the record keeps a pointer into the string; a copy would be gone
  // after each round. The length counts the terminating zero, so "bad" gives 4.
  for (const Record& r : in)
    out.push_back(_TQ_VOCWORD{r.value, static_cast<int16_t>(r.spelling.size() + 1), r.spelling.c_str()});
  return out;
}

int Define(DC_Vocab& v, const std::vector<Record>& in, int options) {
  std::vector<_TQ_VOCWORD> records = Records(in);
  int count = -1;
  _TQ_VOCWORD* out = nullptr;
  const int rc = v.DefineGrammar(static_cast<int>(records.size()), records.data(), options, &count, &out);
  // The list of left-out words is handed to the caller, so it is released here even though these
  // tests look only at the return code.
  tq_delete(out);
  return rc;
}

std::vector<std::string> WordList(DC_Vocab& v) {
  std::vector<std::string> out;
  for (int w = 0; w < v.Spellings()->count(); ++w) out.push_back(v.Spellings()->Get(w));
  return out;
}

// Follows words from state 0; the state reached, -1 when no arc carries one.
int Walk(const ListVocab& v, int states, const std::vector<int>& words) {
  const int32_t* first = v.First();
  const FSGarc_* arcs = v.Arcs(states);
  int state = 0;
  for (int w : words) {
    // A state's arcs end where the next state's begin. The final state has no following entry, and
    // reading one would run into the arcs, so a word after the final state ends the walk with -1.
    if (state >= states - 1) return -1;
    int next = -1;
    for (int a = first[state]; a < first[state + 1]; ++a)
      if (arcs[a].word == w) next = arcs[a].next;
    if (next < 0) return -1;
    state = next;
  }
  return state;
}

struct Arc {
  int word;
  int next;
  bool operator==(const Arc& o) const { return word == o.word && next == o.next; }
};
// Lets a failed comparison print arcs as "2->3" instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Arc& a) { return os << a.word << "->" << a.next; }

// Needs a state below the final one, since it reads the index of the state behind it.
std::vector<Arc> StateArcs(const ListVocab& v, int states, int state) {
  std::vector<Arc> out;
  for (int a = v.First()[state]; a < v.First()[state + 1]; ++a)
    out.push_back(Arc{v.Arcs(states)[a].word, v.Arcs(states)[a].next});
  return out;
}

const std::vector<Record> kFourRecords = {{"a"}, {"bad"}, {"cab"}, {"dab"}};
constexpr int kA = 1, kBad = 2, kCab = 3, kDab = 4;
// One verb, three items, room for 23: states 0 .. 25, 25 final.
constexpr int kStates = 26;
// With 23 places, item k leads to state k + 2, so the last place falls on 25, the final state.
// State 2 is reached by no arc and takes the unused item arcs of state 1.
constexpr int kFinal = 25;

using SelectGram = dc_vocab_gram_fixture::GramTest;

TEST_F(SelectGram, FirstDefinitionLaysOutVerbItemsAndLiveEnd) {
  ListVocab v(Number(6));
  ASSERT_EQ(Define(v, kFourRecords, kSelect | kRedefinable), 0);
  EXPECT_EQ(WordList(v), (std::vector<std::string>{"???", "a", "bad", "cab", "dab", "<silence>"}));
  EXPECT_EQ(v.SelectSize(), 23);
  // The 68 arcs are 1 for the verb, 23 for the places an item can start from, and 2 for each of
  // the 22 item states 3 to 24: the ending word and the next item. At 8 bytes an arc this gives
  // 104 + 544 = 648 bytes.
  EXPECT_EQ(v.BufferBytes(), 4u * kStates + 8u * 68);
  // The final state owns no arcs, so its index doubles as the total.
  EXPECT_EQ(v.First()[kFinal], 68);
  EXPECT_EQ(v.First()[2], 4);  // live items 1 .. 3 in state 1
  // A selection is an unbroken run of items: after the verb any live item may start it, then only
  // the next one follows. "a cab dab" goes 0, 1, 4, 25, whereas "a dab cab" is already final after
  // dab and has no way on.
  const struct Case {
    std::vector<int> words;
    int reached;
  } cases[] = {
      {{kA, kCab, kDab}, kFinal},  // reaching the last item ends it
      {{kA, kDab, kCab}, -1},
      {{kA, kBad, kCab}, 4},
      {{kA, kBad, kCab, 0}, kFinal},  // or the ending word
      {{kBad}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(Walk(v, kStates, c.words), c.reached) << c.words.size();
  // Parked places keep their arcs but nothing starts there.
  EXPECT_EQ(StateArcs(v, kStates, 1), (std::vector<Arc>{{kBad, 3}, {kCab, 4}, {kDab, kFinal}}));
  // State 4 follows cab. Since dab is the last live item, its arc goes straight to the final state
  // instead of to its own state 5.
  EXPECT_EQ(StateArcs(v, kStates, 4), (std::vector<Arc>{{0, kFinal}, {kDab, kFinal}}));
  EXPECT_EQ(dc_vocab_gram_fixture::LastDefinition().flags & 0xA, 0xA);  // redefinable, rebuilt at fetch
}

// Each refusal has its own return code and a single warning naming the method. A redefinition must
// repeat the verb and the options of the first definition, and a refused one leaves words and arcs
// as they were.
TEST_F(SelectGram, RefusedDefinitionsWarnAndKeepTheGrammar) {
  const struct Case {
    const char* what;
    std::vector<Record> records;
    int options;
    bool defined_before;
    MessageId id;
    const char* text;
    int rc;
  } cases[] = {
      {"no select bit", kFourRecords, kRedefinable, false, KDZAE0168W, "Invalid select grammar options 80000", 96},
      {"verb only", {{"a"}}, kSelect | kRedefinable, false, KDZAE0178W, "Select vocab needs more than just verbs.", 94},
      {"two verbs, one item short", {{"a"}, {"bad"}}, kSelect | 0x40000, false, KDZAE0178W,
       "Select vocab needs more than just verbs.", 94},
      {"another verb", {{"dab"}, {"bad"}}, kSelect | kRedefinable, true, KDZAE0151W,
       "Can't change 'Select' verb via re-define.", 94},
      {"other options", {{"a"}, {"bad"}}, kSelect, true, KDZAE0152W,
       "Can't change select grammar options via re-define.", 95},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListVocab v(Number(6));
    // Only a vocabulary that already has a grammar can run into the redefinition checks. Six words
    // and index 4 for state 2 show afterwards that all three items are still live.
    if (c.defined_before) {
      ASSERT_EQ(Define(v, kFourRecords, kSelect | kRedefinable), 0);
    }
    fixtures::LogCapture cap;
    EXPECT_EQ(Define(v, c.records, c.options), c.rc);
    const auto warned = fixtures::Messages(cap, c.id);
    ASSERT_EQ(warned.size(), 1u) << fixtures::Dump(cap);
    EXPECT_NE(warned[0].find(c.text), std::string::npos) << warned[0];
    EXPECT_NE(warned[0].find("DC_Vocab::DefineGrammar"), std::string::npos) << warned[0];
    if (c.defined_before) {
      EXPECT_EQ(WordList(v).size(), 6u);
      EXPECT_EQ(v.First()[2], 4);
    }
  }
}

// The value 2 in the first record names the second item, cab, as the best start. An item one place
// away on either side costs 256, so bad, cab and dab score -256, 0 and -256.
TEST_F(SelectGram, NullVerbScoresItemsByDistanceFromTheBestStart) {
  ListVocab v(Number(6));
  fixtures::TraceLevels levels;
  levels.Set(Logfile::ENG, 2);
  fixtures::LogCapture cap;
  ASSERT_EQ(Define(v, {{"", 2}, {"bad"}, {"cab"}, {"dab"}}, kSelect | kRedefinable), 0);
  EXPECT_TRUE(fixtures::Traced(cap, "Null-verb select: best start is 2: 'cab'")) << fixtures::Dump(cap);
  const int32_t* first = v.First();
  // State 0 takes over arcs 1 to 3, which a spoken verb would leave to state 1, so an item can
  // start at once. Arc 0 belongs to no state, and the items keep the word numbers 2 to 4.
  EXPECT_EQ(first[0], 1);
  EXPECT_EQ(first[1], 4);  // state 1 owns no arc
  EXPECT_EQ(first[2], 4);
  const FSGarc_* arcs = v.Arcs(kStates);
  constexpr int16_t F = -256;
  EXPECT_EQ(arcs[1].score, F);
  EXPECT_EQ(arcs[2].score, 0);
  EXPECT_EQ(arcs[3].score, F);
  EXPECT_EQ(Walk(v, kStates, {kBad, kCab, kDab}), kFinal);
}

// State k stands for k words of the script read. Each state after the first can end early through
// word 0, and an optional word adds an arc past it: from state 1 both bad and cab can follow.
TEST_F(SelectGram, EnrollmentFollowsTheScriptWithOptionalWordsAndEarlyEnds) {
  ListVocab v(Number(6));
  ASSERT_EQ(Define(v, {{"a"}, {"bad", kOptional}, {"cab"}, {"dab", kOptional}}, kSelect | kRedefinable | kEnroll), 0);
  EXPECT_EQ(WordList(v), (std::vector<std::string>{"???", "a", "bad", "cab", "dab", "<silence>"}));
  constexpr int kEnd = 4;
  constexpr int kStatesHere = 5;
  EXPECT_EQ(StateArcs(v, kStatesHere, 0), (std::vector<Arc>{{1, 1}}));
  EXPECT_EQ(StateArcs(v, kStatesHere, 1), (std::vector<Arc>{{0, kEnd}, {2, 2}, {3, 3}}));
  EXPECT_EQ(StateArcs(v, kStatesHere, 2), (std::vector<Arc>{{0, kEnd}, {3, 3}}));
  EXPECT_EQ(StateArcs(v, kStatesHere, 3), (std::vector<Arc>{{0, kEnd}, {4, kEnd}}));  // the last word is never optional
  // One arc leaves state 0, three leave state 1 and two each leave states 2 and 3, eight in all.
  // Arc 3 is therefore the last of state 1, the one for cab.
  EXPECT_EQ(v.First()[kEnd], 8);
  // Word arcs name their destination.
  EXPECT_EQ(v.Arcs(kStatesHere)[3].anno, 3);
  EXPECT_EQ(dc_vocab_gram_fixture::LastDefinition().flags & 0xA, 0x8);  // not rebuilt at fetch
}

TEST_F(SelectGram, EnrollmentMayStartAtAnyWord) {
  ListVocab v(Number(6));
  // The 1 in the first record's value lets the reading begin at any word, so state 0 gets an arc
  // to every word's state. With three words the last of these, 3, is also the final one.
  ASSERT_EQ(Define(v, {{"a", 1 | kOptional}, {"bad"}, {"cab"}}, kSelect | kRedefinable | kEnroll), 0);
  EXPECT_EQ(StateArcs(v, 4, 0), (std::vector<Arc>{{1, 1}, {2, 2}, {3, 3}}));
  EXPECT_EQ(StateArcs(v, 4, 1), (std::vector<Arc>{{0, 3}, {2, 2}}));  // the first word's bit is dropped
}

TEST_F(SelectGram, ItemsBeyondSixteenBitStatesKeepTheGrammar) {
  ListVocab v(Number(6));
  ASSERT_EQ(Define(v, kFourRecords, kSelect | kRedefinable), 0);
  std::vector<Record> many(0xFFF0, Record{"bad"});
  // The verb must stay the same, or the definition would be refused at once instead of being kept
  // as pending.
  many[0].spelling = "a";
  ASSERT_EQ(Define(v, many, kSelect | kRedefinable), 0);  // pending
  // The size is checked only when the pending records are applied. The failure discards them, so
  // the second call finds nothing to do and returns 0, and the old words and room remain.
  EXPECT_EQ(v.UpdateGrammar(), 2);
  EXPECT_EQ(WordList(v).size(), 6u);
  EXPECT_EQ(v.SelectSize(), 23);
  EXPECT_EQ(v.UpdateGrammar(), 0);  // nothing left pending
}

TEST_F(SelectGram, EnrollmentWithoutWordsLaysOutNoArcs) {
  ListVocab v(Number(6));
  // The return code is left unchecked; what counts is that the index table exists and starts at 0.
  Define(v, {}, kSelect | kRedefinable | kEnroll);
  EXPECT_EQ(v.First()[0], 0);
  EXPECT_EQ(WordList(v), (std::vector<std::string>{"???", "<silence>"}));
}


// The real grammar models over vocabularies of the table.
class SelectModel : public dc_vocab_gram_fixture::GramTest {
 protected:
  void SetUp() override {
    GramTest::SetUp();
    Vocab_List.Cleanup();
    // Needed for LM.Fetch to reach the real models, which apply a pending redefinition.
    RegisterGrammarModels();
  }
  // Empties the table first, while what the base fixture set up still exists.
  void TearDown() override {
    Vocab_List.Cleanup();
    GramTest::TearDown();
  }
};

TEST_F(SelectModel, RedefinitionWaitsForTheNextFetchAndReusesTheBuffer) {
  auto* v = new ListVocab();
  const int number = Vocab_List.Add(v, 3);
  ASSERT_GE(number, 0);
  ASSERT_EQ(Define(*v, kFourRecords, kSelect | kRedefinable), 0);
  const std::size_t bytes = v->BufferBytes();

  ASSERT_EQ(Define(*v, {{"a"}, {"bad"}}, kSelect | kRedefinable), 0);
  // Nothing changes until the model fetches from state 1.
  EXPECT_EQ(WordList(*v).size(), 6u);
  EXPECT_EQ(Walk(*v, kStates, {kA, kCab, kDab}), kFinal);

  // State 1 is the one behind the verb, where the choice of items begins; fetching from it is what
  // applies the pending records.
  one_path::StatePath path(number, 1);
  int list[] = {number};
  int count = 1;
  LM.Fetch(path.get(), count, list, -1);
  EXPECT_EQ(WordList(*v), (std::vector<std::string>{"???", "a", "bad", "<silence>"}));
  // One item fits into the 23 places laid out at first, so the buffer is rewritten in place and
  // keeps its size.
  EXPECT_EQ(v->BufferBytes(), bytes);
  EXPECT_EQ(v->SelectSize(), 23);
  const FSGarc_* arcs = v->Arcs(kStates);
  EXPECT_EQ(arcs[3].next, 5);  // item 3 back to its place, in state 1
  EXPECT_EQ(arcs[v->First()[4] + 1].next, 5);  // and in state 4
  EXPECT_EQ(arcs[1].next, kFinal);  // item 1 is now the live end
  // State 1 now owns arc 1 alone. The arcs for cab and dab have passed to state 2, which nothing
  // reaches, so "a cab" no longer leads anywhere.
  EXPECT_EQ(v->First()[2], 2);
  EXPECT_EQ(Walk(*v, kStates, {kA, kBad}), kFinal);
  EXPECT_EQ(Walk(*v, kStates, {kA, kCab}), -1);
  EXPECT_EQ(v->UpdateGrammar(), 0);  // applied once
}

}  // namespace dc_vocab_phrases_select_test
