/*
 * Checks how LM_Trigram turns search paths into two-class histories, lets paths with equal
 * contexts share a record, and scores the boundary after a path. A test edits a toy stanza if it
 * needs to, defines the model, builds paths in a fake search and calls Fetch, which fills the
 * records by path slot. Lookup scores words from those records, so it has to follow Fetch, while
 * Complete works straight from a path's last selection. Records stay in the model between fetches,
 * which the tests that fetch twice rely on.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fake_search.h"
#include "fixtures/log_capture.h"
#include "fixtures/toy_trigram.h"
#include "foundation/score.h"
#include "lm/lm_list.h"
#include "lm/lm_trigram.h"
#include "lm/lm_weight.h"
#include "lm_trigram_stanza.h"

namespace lm_trigram_contexts_test {

using namespace fixtures;
using lm_trigram_support::ToyScene;
using lm_trigram_support::TrigramStanza;

constexpr uint32_t kDictation = 0x1;
constexpr uint32_t kCommand = 0x2;
constexpr uint32_t kGrammar = 0x4;

// Record gives null past the allocated capacity and this helper does not test for it, so path must
// lie within the capacity. An unused slot there reads kNoLikePath.
int Like(const LM_Trigram& m, int path) { return m.Record(path)->like; }

// A toy model in vocabulary 0, defined from the stanza after edit.
class Contexts : public testing::Test {
 protected:
  // The edit runs first because the stanza file is written from the key list inside
  // stanza_.Define. The function returns void since ASSERT_EQ can be used only in such functions.
  void Define(const std::function<void(TrigramStanza&)>& edit = nullptr) {
    if (edit) edit(stanza_);
    ASSERT_EQ(stanza_.Define(model_), 0);
    // ToyScene gives the toy words to vocabulary 0, so paths built with Path lie in the model's
    // own vocabulary.
    model_.SetVocabNumber(0);
  }
  // Owner 0 puts the vocabulary in the model's own family even when its number differs; another
  // owner makes it foreign to the model.
  lm_fakes::FakeVocabulary& Voc(int number, uint32_t type, int owner) {
    lm_fakes::FakeVocabulary& v = scene_.vocabularies.Add(number);
    v.type_bits = type;
    v.owner = owner;
    return v;
  }
  // A first of -1 fetches the whole path table, another value only that path. No list is passed,
  // so nothing marks the step as already fetched.
  int Fetch(int first = -1, int nested = 0) {
    return model_.Fetch(nullptr, scene_.search.get(), first, nested);
  }

  // Declared first and so destroyed last: it owns the temp directory with the files model_ was
  // defined from.
  TrigramStanza stanza_;
  LM_Trigram model_;
  ToyScene scene_;
};

// Sharing goes by what the model finds for a history, not by its words: paths 3 and 4 differ in
// the older word but still share record 3. Each sharer here points to the lowest slot with its
// context.
TEST_F(Contexts, EqualHistoriesShareOneRecord) {
  Define();
  scene_.Path(0, {kToySilence, kToyA});
  scene_.Path(1, {kToyBad, kToyA});
  scene_.Path(2, {kToySilence, kToyA});  // same as 0
  scene_.Path(3, {kToyCab, kToyA});      // a without trigrams
  scene_.Path(4, {kToyDab, kToyA});      // same lists as 3
  scene_.Path(5, {kToyA, kToyBad});      // no successors
  scene_.Path(6, {kToySilence, kToyDab});  // no block: shares 5
  ASSERT_EQ(Fetch(), 1);
  // Slots 0 to 6 are filled; slot 7, the last of the scene's 8, has no path.
  const int want[] = {0, 1, 0, 3, 3, 5, 5, kNoLikePath};
  for (int p = 0; p < 8; ++p) EXPECT_EQ(Like(model_, p), want[p]) << "path " << p;

  // A sharing path scores as the path it shares and returns its index.
  std::vector<int> words = {kToyUnknown, kToyA, kToyBad, kToyCab, kToyDab};
  for (int p : {2, 4, 6}) {
    SCOPED_TRACE(p);
    std::vector<short> own(words.size()), shared(words.size());
    const int like = want[p];
    EXPECT_EQ(model_.Lookup(nullptr, 0, static_cast<short>(like), 5, words.data(), 0, own.data()), like);
    EXPECT_EQ(model_.Lookup(nullptr, 0, static_cast<short>(p), 5, words.data(), 0, shared.data()), like);
    EXPECT_EQ(own, shared);
  }
}

TEST_F(Contexts, PathsWithoutRecordWriteNothing) {
  Define();
  scene_.Path(0, {kToySilence, kToyA});
  ASSERT_EQ(Fetch(), 1);
  ASSERT_EQ(model_.Record(15), nullptr);  // the initial capacity is 15
  // -1 is below the table, 1 and 7 are slots without a path, 15 is the first index past the
  // capacity and 300 is far beyond it.
  for (short path : {short{-1}, short{1}, short{7}, short{15}, short{300}}) {
    SCOPED_TRACE(path);
    int word = kToyA;
    // A mark that shows whether Lookup touched the output; it must survive the call.
    short score = 12345;
    EXPECT_EQ(model_.Lookup(nullptr, 0, path, 1, &word, 0, &score), kNoLikePath);
    EXPECT_EQ(score, 12345);
  }
}

TEST_F(Contexts, EmptyTableHasNoContext) {
  Define();
  EXPECT_EQ(Fetch(), 0);
  EXPECT_EQ(Like(model_, 0), kNoLikePath);
}

// Slot 19 lies past the initial 15 records, so Fetch has to enlarge them first. Slot 3 shows that
// an unused slot still reads kNoLikePath afterwards.
TEST_F(Contexts, RecordsGrowWithThePathTable) {
  Define();
  lm_fakes::FakeSearch wide(20);
  wide.Add(19, 0).word = kToyA;
  ASSERT_EQ(model_.Fetch(nullptr, wide.get(), -1, 0), 1);
  ASSERT_NE(model_.Record(19), nullptr);
  EXPECT_EQ(Like(model_, 19), 19);
  EXPECT_EQ(Like(model_, 3), kNoLikePath);
}

// The list's fetched flag tells whether this step already had a fetch. While it is true, fetching
// path 1 leaves path 0's record alone; once it is false, the same call starts a new step and path
// 0 loses its record.
TEST_F(Contexts, FetchOfOnePathKeepsTheOthersOnlyWithinOneStep) {
  Define();
  scene_.Path(0, {kToySilence, kToyA});
  scene_.Path(1, {kToyBad, kToyA});
  LM_List list(1, 0, nullptr);
  ASSERT_EQ(model_.Fetch(&list, scene_.search.get(), -1, 0), 1);
  list.SetFetched(true);
  ASSERT_EQ(model_.Fetch(&list, scene_.search.get(), 1, 0), 1);
  EXPECT_EQ(Like(model_, 0), 0);
  list.SetFetched(false);
  ASSERT_EQ(model_.Fetch(&list, scene_.search.get(), 1, 0), 1);
  EXPECT_EQ(Like(model_, 0), kNoLikePath);
  EXPECT_EQ(Like(model_, 1), 1);
}

// Without a global context, want_c1 is the class of the newest word and want_c2 that of the word
// before it: bad, <silence>, a gives c2 = 1 and c1 = 2.
struct HistoryCase {
  const char* name;
  std::function<void(TrigramStanza&)> edit;  // may be empty
  std::vector<ToyScene::Step> path;
  int want_c2;
  int want_c1;
};

// The value is a class number. Class 1 is that of <silence>, so a history that runs out is filled
// up with kToySilence.
void Sentence(TrigramStanza& s) { s.Set("LM Sentence Boundary Number", "1"); }
// The sentence boundary is set as well because the global class starts out as the boundary class,
// which makes c1 equal 1 until Set_Global replaces it.
void GlobalOn(TrigramStanza& s) {
  Sentence(s);
  s.Set("LM Global Context", "1");
}

// For cab, a word from another vocabulary, then a, the other word decides c2: a foreign dictation
// word ends the history and the boundary class fills c2, while a foreign command word or an own
// grammar word is passed over and c2 is cab. Places cut off by a lower order hold kNoClass, but a
// history that runs out without a boundary holds 0.
const HistoryCase kHistoryCases[] = {
    {"two_words", nullptr, {{0, kToyBad}, {0, kToySilence}, {0, kToyA}}, kToySilence, kToyA},
    {"one_word_no_boundary", nullptr, {{0, kToyA}}, 0, kToyA},
    {"one_word_boundary", Sentence, {{0, kToyA}}, kToySilence, kToyA},
    {"other_owner_dictation_stops", Sentence, {{0, kToyCab}, {1, 3}, {0, kToyA}}, kToySilence, kToyA},
    {"other_owner_command_skipped", Sentence, {{0, kToyCab}, {2, 3}, {0, kToyA}}, kToyCab, kToyA},
    {"own_owner_grammar_skipped", Sentence, {{0, kToyCab}, {3, 3}, {0, kToyA}}, kToyCab, kToyA},
    {"global_shifts_last_into_c2", GlobalOn, {{0, kToyBad}, {0, kToyA}}, kToyA, kToySilence},
    {"order_2_cuts_c2", [](TrigramStanza& s) { s.Set("LM-Model", "2-gram"); },
     {{0, kToyBad}, {0, kToyA}}, LM_Trigram::kNoClass, kToyA},
    {"order_1_cuts_both", [](TrigramStanza& s) { s.Set("LM-Model", "1-gram"); },
     {{0, kToyBad}, {0, kToyA}}, LM_Trigram::kNoClass, LM_Trigram::kNoClass},
};

// GoogleTest prints a failing parameter with this; without it the struct would appear as raw
// bytes.
std::ostream& operator<<(std::ostream& os, const HistoryCase& c) { return os << c.name; }

class Histories : public Contexts, public testing::WithParamInterface<HistoryCase> {};

TEST_P(Histories, GiveTheClasses) {
  const HistoryCase& c = GetParam();
  Define(c.edit);
  Voc(1, kDictation, 1);
  Voc(2, kCommand, 2);
  Voc(3, kGrammar, 0);
  scene_.PathOf(0, c.path);
  ASSERT_EQ(Fetch(), 1);
  EXPECT_EQ(Like(model_, 0), 0);
  EXPECT_EQ(model_.Record(0)->c2, c.want_c2);
  EXPECT_EQ(model_.Record(0)->c1, c.want_c1);
}

// These names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Histories, testing::ValuesIn(kHistoryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Contexts, SetGlobalChangesTheLastClass) {
  Define(GlobalOn);
  // Takes a word and keeps its class. It comes before Fetch because the record's c1 is filled
  // there.
  model_.Set_Global(kToyCab);
  scene_.Path(0, {kToyBad, kToyA});
  ASSERT_EQ(Fetch(), 1);
  EXPECT_EQ(model_.Record(0)->c2, kToyA);
  EXPECT_EQ(model_.Record(0)->c1, kToyCab);
}

TEST_F(Contexts, NestedFetchMarksTheLikePath) {
  Define(Sentence);
  Voc(3, kCommand, 3);
  scene_.PathOf(0, {{3, 1}});
  scene_.Path(1, {kToyA});
  int word = kToyA;
  short score = 1;
  ASSERT_EQ(Fetch(0, 1), 1);
  // Still nested: the record's like path carries the mark.
  const int marked = model_.Lookup(nullptr, 0, 0, 1, &word, 0, &score);
  // As a signed int this is -65536: the upper half is the mark and the lower half still names path
  // 0. The word is scored all the same.
  EXPECT_EQ(marked, static_cast<int32_t>(0xFFFF0000u));
  EXPECT_NE(score, 1);
  // A path in the family's own vocabulary leaves the nesting.
  ASSERT_EQ(Fetch(1, 1), 1);
  EXPECT_EQ(model_.Lookup(nullptr, 0, 1, 1, &word, 0, &score), 1);
}

TEST_F(Contexts, CrossingFromAVocabularyThatCannotEnd) {
  Define(Sentence);
  Voc(2, kCommand, 2);
  // The last word lies in another owner's vocabulary with a grammar state
  // and no mixture there lets it end.
  scene_.PathOf(0, {{0, kToyA}, {2, 1}})->lmst = 3;
  // PathOf returns the newest selection, so the state and flag land on the word in vocabulary 2.
  // The two paths differ only in the initial silence flag, which is what gives path 1 a context.
  sel* initial = scene_.PathOf(1, {{0, kToyA}, {2, 1}});
  initial->lmst = 3;
  initial->silflag = sel::kInitial;
  ASSERT_EQ(Fetch(), 1);
  EXPECT_EQ(Like(model_, 0), kNoLikePath);
  EXPECT_EQ(Like(model_, 1), 1);
}

struct CompleteCase {
  const char* name;
  std::function<void(TrigramStanza&)> edit;
  std::vector<int> path;  // empty: no selection
  short want;
};

void Command(TrigramStanza& s) { s.Set("LM Command Boundary Number", "1"); }

// After <silence>, a the lambda record 4,3 gives a uniform term of -700 + -179 = -879 and a
// unigram term of -350 + -256 = -606, and the wanted score is their log sum. Without a command
// boundary the end costs 0.
const CompleteCase kCompleteCases[] = {
    {"no_boundary", nullptr, {kToySilence, kToyA}, 0},
    {"sentence_boundary", Sentence, {kToySilence, kToyA}, 0},
    {"after_a", Command, {kToySilence, kToyA},
     logadd(iadd(-700, -179), iadd(-350, -256))},  // (<silence>, a): no list holds D
    {"after_cab", Command, {kToyCab}, logadd(iadd(-512, -179), iadd(-200, -256))},
    {"ends_in_boundary_class", Command, {kToyA, kToySilence}, kNoScore},
    {"no_selection_takes_boundary_history", Command, {}, kNoScore},
    {"boundary_class_past_the_file", [](TrigramStanza& s) {
       // Word 5 is given class 9, so the boundary class has a word and the definition succeeds.
       // The toy n-gram data has only six classes, so the end gets kNoScore.
       s.SetFile("LM-Class-of-Word", "d.cls", Le16Bytes({0, 1, 2, 3, 4, 9}));
       s.Set("LM Command Boundary Number", "9");
     },
     {kToySilence, kToyA}, kNoScore},
};

std::ostream& operator<<(std::ostream& os, const CompleteCase& c) { return os << c.name; }

class Completion : public Contexts, public testing::WithParamInterface<CompleteCase> {};

TEST_P(Completion, EndScore) {
  const CompleteCase& c = GetParam();
  Define(c.edit);
  sel* s = c.path.empty() ? nullptr : scene_.Path(0, c.path);
  EXPECT_EQ(model_.Complete(s), c.want);
}

INSTANTIATE_TEST_SUITE_P(Cases, Completion, testing::ValuesIn(kCompleteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Even with a command boundary, a word owned by another selection ends at 0. The flagged silence
// gets kNoScore, like a path ending in the boundary class.
TEST_F(Contexts, CompleteInsideANestedStretch) {
  Define(Command);
  sel* start = scene_.Path(-1, {kToyA});
  sel* word = scene_.Path(-1, {kToyBad});
  word->owner = start;
  sel* silence = scene_.Path(-1, {kToySilence});
  silence->flags = sel::kSilenceWord;
  silence->owner = start;
  // Path leaves a one-word path without a predecessor, so the link back is set by hand.
  silence->from = start;
  EXPECT_EQ(model_.Complete(word), 0);
  EXPECT_EQ(model_.Complete(silence), kNoScore);
}

}  // namespace lm_trigram_contexts_test
