/*
 * Checks what LM_Trigram makes of a stanza: which keys and file layouts it accepts, which it
 * refuses, and what the model reports afterwards. The table-driven test edits a fresh toy stanza,
 * defines a model while a log capture is open, and compares the result, the warning and the
 * model's getters. Separate tests cover class queries outside the map, the search for a lambda
 * record, the boundary word passed to a mixture, creation by type number, and the conversion of
 * probabilities to scores.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "fixtures/log_capture.h"
#include "fixtures/toy_trigram.h"
#include "foundation/message_ids.h"
#include "lm/lm_list.h"
#include "lm/lm_models.h"
#include "lm/lm_trigram.h"
#include "lm/lm_weight.h"
#include "lm_trigram_stanza.h"

namespace lm_trigram_define_test {

using fixtures::Le16Bytes;
using fixtures::Le32Bytes;
using lm_trigram_support::TrigramStanza;

// A want_result of 0 means the model loaded, 3 that it was refused. Message and result are
// independent: class_maps_warns_and_loads warns but loads, and an empty wide class map is refused
// without an identified message.
struct DefineCase {
  const char* name;
  int version;
  std::function<void(TrigramStanza&)> edit;  // may be empty
  int want_result;
  const MessageId* message;                  // expected warning, or none
  std::function<void(const LM_Trigram&)> check;  // may be empty
  // Placed last with a default so that only the zerogram row has to give it. There 1000 words make
  // the uniform score that of 1/1000, which is -768.
  int vocabulary_size = fixtures::kToyWords;
};

// Size and sign are used separately. Class 2 with -4 scores as one of four words, 1/4 or -154, and
// the minus sets bit 0x100000 in its class number, giving 0x100002.
void SizeMinusFour(TrigramStanza& s) {
  s.SetFile("LM-Class-Size", "neg.siz", Le16Bytes({0, 1, -4, 1, 1, 1}));
}

// Class 9 has no word in the toy map. As a sentence boundary it brings a warning and the model
// loads with the boundary off; as a command boundary it brings the same warning, but the
// definition fails.
const DefineCase kDefineCases[] = {
    {"toy_loads", 5, nullptr, 0, nullptr,
     [](const LM_Trigram& m) {
       EXPECT_EQ(m.Order(), '3');
       EXPECT_EQ(m.ClassCount(), 6);
       EXPECT_EQ(m.WordCount(), 6);
       EXPECT_EQ(m.MassValue(), 5);  // "???" has no unigram
       EXPECT_EQ(m.UniformScore(), -179);
       EXPECT_EQ(m.OutOfVocabScore(), TrigramProbScore(0.05));
       EXPECT_EQ(m.TransparentScore(), TrigramProbScore(0.01));
       EXPECT_EQ(m.BoundaryKind(), 0);
     }},
    {"sixteen_bit_layout", 3, nullptr, 0, nullptr,
     [](const LM_Trigram& m) { EXPECT_EQ(m.Ngrams()->version, 3); }},
    {"zerogram_reads_no_ngram_file", 5,
     [](TrigramStanza& s) {
       s.Set("LM-Model", "0-gram");
       // Taking the index key away shows that order 0 loads without it.
       s.Remove("LM-nGram-Index");
     },
     0, nullptr,
     [](const LM_Trigram& m) {
       EXPECT_EQ(m.Order(), '0');
       EXPECT_EQ(m.UniformScore(), -768);
       EXPECT_EQ(m.Ngrams(), nullptr);
     },
     1000},
    {"four_gram_is_order_4", 5, [](TrigramStanza& s) { s.Set("LM-Model", "4-gram"); }, 0, nullptr,
     [](const LM_Trigram& m) { EXPECT_EQ(m.Order(), '4'); }},
    {"other_model_text_keeps_3", 5, [](TrigramStanza& s) { s.Set("LM-Model", "trigram"); }, 0,
     nullptr, [](const LM_Trigram& m) { EXPECT_EQ(m.Order(), '3'); }},
    {"version_2_refused", 2, nullptr, 3, &KDZAE0101W, nullptr},
    {"version_above_5_refused", 7, nullptr, 3, &KDZAE0101W, nullptr},
    {"class_ffff_is_transparent", 5,
     [](TrigramStanza& s) { s.SetFile("LM-Class-of-Word", "t.cls", Le16Bytes({0, 1, 2, 0xffff, 4, 5})); },
     0, nullptr,
     [](const LM_Trigram& m) {
       // The 16-bit value 0xffff is widened to 0x1fffff, while the ordinary class of word 2 beside
       // it stays as it was.
       EXPECT_EQ(m.Classnum(3), 0x1fffff);
       EXPECT_EQ(m.Classnum(2), 2);
     }},
    {"wide_class_map_used_as_is", 5,
     [](TrigramStanza& s) { s.SetFile("LM-ClassL-of-Word", "w.cls", Le32Bytes({0, 1, 0x100002, 3})); },
     0, nullptr,
     [](const LM_Trigram& m) {
       // Four entries against the six of the 16-bit map, which the stanza still names: the wide
       // map wins when both are present. Its entry 0x100002 keeps the high bit it came with.
       EXPECT_EQ(m.WordCount(), 4);
       EXPECT_EQ(m.Classnum(2), 0x100002);
     }},
    {"empty_wide_class_map_fails", 5,
     [](TrigramStanza& s) { s.SetFile("LM-ClassL-of-Word", "e.cls", ""); }, 3, nullptr, nullptr},
    {"missing_class_map_fails", 5, [](TrigramStanza& s) { s.Remove("LM-Class-of-Word"); }, 3,
     &KDZAE0099W, nullptr},
    {"negative_class_size", 5, SizeMinusFour, 0, nullptr,
     [](const LM_Trigram& m) {
       EXPECT_EQ(m.WithinClass()[2], -154);  // 1/4
       EXPECT_EQ(m.Classnum(2), 0x100002);
       EXPECT_EQ(m.Classnum(3), 3);
     }},
    {"in_class_scores", 5,
     [](TrigramStanza& s) {
       // Three 2-byte scores give three entries. The size key is removed so that this file is the
       // one source of the within-class scores.
       s.SetFile("LM-InClass-Probs", "in.prb", Le16Bytes({-1, -2, -3}));
       s.Remove("LM-Class-Size");
     },
     0, nullptr, [](const LM_Trigram& m) { EXPECT_EQ(m.WithinClass().size(), 3u); }},
    {"effective_size_5000", 5, [](TrigramStanza& s) { s.Set("LM Effective Size", "5000"); }, 0,
     nullptr,
     [](const LM_Trigram& m) {
       // The key replaces the mass of 5 seen in toy_loads, yet the uniform score stays at -179, so
       // the two are independent.
       EXPECT_EQ(m.MassValue(), 5000);
       EXPECT_EQ(m.UniformScore(), -179);
     }},
    {"sentence_class_without_word", 5,
     [](TrigramStanza& s) { s.Set("LM Sentence Boundary Number", "9"); }, 0, &KDZAE0102W,
     [](const LM_Trigram& m) {
       EXPECT_EQ(m.BoundaryKind(), 0);
       EXPECT_EQ(m.BoundaryClass(), 0);
     }},
    {"command_class_without_word", 5,
     [](TrigramStanza& s) { s.Set("LM Command Boundary Number", "9"); }, 3, &KDZAE0102W, nullptr},
    {"sentence_boundary", 5, [](TrigramStanza& s) { s.Set("LM Sentence Boundary Number", "1"); },
     0, nullptr,
     [](const LM_Trigram& m) {
       EXPECT_EQ(m.BoundaryKind(), 1);
       EXPECT_EQ(m.BoundaryClass(), 1);
       EXPECT_EQ(m.GlobalClass(), 1);
     }},
    {"command_boundary_when_sentence_off", 5,
     [](TrigramStanza& s) {
       // A value of 0 switches the sentence boundary off, which lets the command boundary apply.
       // The kinds differ in sign: 1 for sentence, -1 for command.
       s.Set("LM Sentence Boundary Number", "0");
       s.Set("LM Command Boundary Number", "1");
     },
     0, nullptr, [](const LM_Trigram& m) { EXPECT_EQ(m.BoundaryKind(), -1); }},
    {"class_maps_warns_and_loads", 5, [](TrigramStanza& s) { s.Set("LM-Class-Maps", "x.map"); }, 0,
     &KDZAE0407W, nullptr},
    {"missing_lambdas_fail", 5, [](TrigramStanza& s) { s.Remove("LM-Lambdas"); }, 3, &KDZAE0099W,
     nullptr},
};

std::ostream& operator<<(std::ostream& os, const DefineCase& c) { return os << c.name; }

class Definition : public testing::TestWithParam<DefineCase> {};

TEST_P(Definition, FromStanza) {
  const DefineCase& c = GetParam();
  TrigramStanza stanza(c.version);
  if (c.edit) c.edit(stanza);
  // Opened before the definition so that warnings from loading are captured.
  fixtures::LogCapture log;
  LM_Trigram model;
  EXPECT_EQ(stanza.Define(model, nullptr, c.vocabulary_size), c.want_result) << fixtures::Dump(log);
  // A row that names no message demands a log without identified messages, so an unexpected
  // warning fails the case even if the result is right.
  if (c.message != nullptr) {
    EXPECT_EQ(fixtures::Count(log, *c.message), 1) << fixtures::Dump(log);
  } else {
    EXPECT_EQ(fixtures::Identified(log), 0u) << fixtures::Dump(log);
  }
  if (c.check) c.check(model);
}

INSTANTIATE_TEST_SUITE_P(Cases, Definition, testing::ValuesIn(kDefineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TrigramDefinition, SentenceBoundaryWordGoesToTheMixtureOnlyWhenFound) {
  struct Case {
    const char* boundary;
    int want_word;
  };
  // Class 1 is word 1; class 9 has no word and leaves the mixture's word 0.
  for (const Case c : {Case{"1", 1}, Case{"9", 0}}) {
    SCOPED_TRACE(c.boundary);
    TrigramStanza stanza;
    stanza.Set("LM Sentence Boundary Number", c.boundary);
    // A new list for each class: one kept from the first round would already hold word 1, and the
    // 0 wanted for class 9 would prove nothing.
    LM_List list(1, 0, nullptr);
    LM_Trigram model;
    fixtures::LogCapture log;
    EXPECT_EQ(stanza.Define(model, &list), 0);
    EXPECT_EQ(list.Sent_Bndy(), c.want_word);
  }
}

TEST(TrigramDefinition, ClassQueriesOutsideTheMap) {
  TrigramStanza stanza;
  stanza.Set("LM Sentence Boundary Number", "1");
  LM_Trigram model;
  ASSERT_EQ(stanza.Define(model), 0);
  struct Case {
    int word;
    int in_vocab;
    int cls;
  };
  // The map covers words 0 to 5. Word 0 is inside it but has class 0 and so counts as not in the
  // vocabulary; 6 is the first number past the end, and -1 and 1 << 30 must not be used as an
  // index.
  for (const Case c : {Case{-1, 0, 0}, Case{0, 0, 0}, Case{3, 1, 3}, Case{6, 0, 0}, Case{1 << 30, 0, 0}}) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(model.In_Vocab(c.word), c.in_vocab);
    EXPECT_EQ(model.Classnum(c.word), c.cls);
    // The boundary made the global class 1 at definition, so the 0 wanted after -1 shows that a
    // word outside the map stores class 0 instead of leaving the old class in place.
    model.Set_Global(c.word);
    EXPECT_EQ(model.GlobalClass(), c.cls);
  }
}

TEST(TrigramDefinition, LambdasGiveTheFirstRecordNotBelowThePair) {
  struct Case {
    unsigned key1, key2, want1, want2;
  };
  // Records are ordered by key1, then key2. The pair 4,3 is found exactly; 4,4 lies above it and
  // gets the next record, 6,3, although that key2 is smaller. 8,0 is above 7,7 and gets the
  // closing record, whose keys are both 0xffff.
  const Case cases[] = {
      {0, 0, 0, 0}, {0, 2, 0, 3}, {0, 5, 0, 5},           {1, 0, 2, 1},
      {4, 3, 4, 3}, {4, 4, 6, 3}, {7, 0, 7, 7},           {8, 0, 0xffff, 0xffff},
  };
  TrigramStanza stanza;
  LM_Trigram model;
  ASSERT_EQ(stanza.Define(model), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key1 << "," << c.key2);
    const LmLambdaRecord* r = model.Lambdas(c.key1, c.key2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->key1, c.want1);
    EXPECT_EQ(r->key2, c.want2);
  }
  // Without a closing record a pair above every record gets the last one.
  std::string bytes = fixtures::LambdaBytes(fixtures::ToyTrigramLambdas());
  // Cuts off the 12 bytes of the closing record, which leaves 7,7 as the last one for the pair 9,9
  // to fall back on.
  bytes.resize(bytes.size() - 12);
  stanza.SetFile("LM-Lambdas", "open.lam", bytes);
  LM_Trigram open;
  ASSERT_EQ(stanza.Define(open), 0);
  const LmLambdaRecord* r = open.Lambdas(9, 9);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->key1, 7);
  EXPECT_EQ(r->key2, 7);
}

// The type number and the class are checked separately, since another class could report the same
// number.
TEST(TrigramDefinition, RegisteredAsTheTrigramType) {
  std::unique_ptr<LM_Base> m = MakeLm(kLmTrigram, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->LmType(), kLmTrigram);
  EXPECT_NE(dynamic_cast<LM_Trigram*>(m.get()), nullptr);
}

TEST(TrigramDefinition, ProbabilityScoresTruncateTowardZero) {
  struct Case {
    double p;
    int want;
  };
  // The finite values fit 256 * log10(p). For 0.25 that is -154.13, cut to -154 where rounding
  // down would give -155. Zero and negative values have no logarithm and give kNoScore, and 1e300
  // would be 76800, so it is held at 32767, the largest short.
  for (const Case c : {Case{1.0, 0}, Case{0.001, -768}, Case{0.25, -154}, Case{0.0, kNoScore},
                       Case{-1.0, kNoScore}, Case{1e300, 32767}}) {
    SCOPED_TRACE(c.p);
    EXPECT_EQ(TrigramProbScore(c.p), c.want);
  }
}

}  // namespace lm_trigram_define_test
