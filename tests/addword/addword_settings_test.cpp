/*
 * Checks how the builder turns written settings into its own fields, and what it does when some
 * are missing, out of range or unusable. The tests put options or overrides into a Rig, call
 * Initialize and read the builder's fields, the session and the captured log. Options have to be
 * set before Initialize, which reads them. Many settings are not taken as written: they are
 * capped, scaled, normalised or made to depend on others, and the tables pin down those steps.
 */
#include <gtest/gtest.h>

#include <string>

#include "addword/acadwo.h"
#include "addword_rig.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "foundation/message_ids.h"

namespace addword_settings_test {

using addword_rig::Rig;
using fixtures::Count;
using fixtures::LogCapture;
using fixtures::Traced;

TEST(AddwordSettings, FixtureInitialisesForLetterToSound) {
  fixtures::TraceLevels levels;
  // The level and the capture come before the rig, because the parameter lines checked at the end
  // are traced during Initialize.
  levels.Set(Logfile::AW, 2);
  LogCapture cap;
  Rig rig;
  ASSERT_NE(rig.trans, nullptr);
  ASSERT_EQ(rig.Initialize(), 0) << fixtures::Dump(cap);
  const AWP_Class& b = *rig.builder;
  EXPECT_EQ(b.Mode(), AWP_Class::kPhonetic);
  EXPECT_EQ(b.loaded, 1);
  EXPECT_EQ(b.acoustic_available, 1);
  EXPECT_NE(rig.session.getAcadwo(), nullptr);
  EXPECT_EQ(b.answer_limit, 20);
  EXPECT_EQ(b.stack_scale, 256);
  // 256 - 32768 is -32512, which still fits an int16_t. The scales carry 8 fractional bits: the
  // traced factor 1.000 is stored as 256 and 0.500 as 128.
  EXPECT_EQ(b.stack_floor, static_cast<int16_t>(256 - 32768));
  EXPECT_EQ(b.tree_scale, 128);
  // Two entries mean one separator, since the first entry is the count.
  EXPECT_EQ(b.separators.size(), 2u);
  EXPECT_EQ(b.separator_char, '_');
  EXPECT_EQ(b.phone_count, 12);
  EXPECT_EQ(b.bigram_row_bytes, 2);
  EXPECT_EQ(b.bigrams_present, 1);
  EXPECT_EQ(b.silence_phone, rig.trans->silence_phone);
  EXPECT_EQ(b.BestScore(), AddwordBuilder::kEmptyQueue);
  EXPECT_EQ(Count(cap, KDZAE0099W), 0) << fixtures::Dump(cap);
  // The run-time parameters close the initialisation's trace.
  for (const char* line :
       {"Add Word:  Run-Time Parameters ----------------------", "    Scale factor       :   1.000",
        "    Add to tree factor :   0.500", "    Stack Limit        :      20",
        "    Frontier Limit     :    2000", "    Answer Limit       :      20",
        "Add Word:  Compile-Time Parameters ------------------", "    Max baseform length:     256",
        "    Root Match Score   :  0.1953125000"})
    EXPECT_TRUE(Traced(cap, line)) << line << "\n" << fixtures::Dump(cap);
}

// An answer limit of 200 is cut to 80, and a top n of 5 falls to the maximum of 3. The two log
// weights move against each other: an acronym weight of 1 gives acronyms 0 and letter-to-sound
// -32768, the lowest int16_t, which stands for no weight at all. A mix-in written as "yes" is not
// recognised and gives the reverse, letter-to-sound 0 and acronyms -32768.
TEST(AddwordSettings, LimitsAndWeights) {
  struct Row {
    const char* what;
    std::vector<addword_fixture::StanzaLine> overrides;
    int16_t answer_limit;
    int32_t max_prons, topn_prons;
    int16_t lts_log_weight, acro_log_weight;
  } rows[] = {
      {"as written", {}, 20, 3, 3, -31, -154},
      {"answer limit capped",
       {{"Phonetic Baseform Builder", "Answer Lim", "200"}},
       80,
       3,
       3,
       -31,
       -154},
      {"top n lowered to the maximum",
       {{"Testree Control", "TopN Prons", "5"}, {"Testree Control", "Max Prons", "3"}},
       20,
       3,
       3,
       -31,
       -154},
      {"mix-in is case sensitive",
       {{"Phonetic Baseform Builder", "Acronym Mix-in", "yes"}},
       20,
       3,
       3,
       0,
       -32768},
      {"acro weight 1", {{"Phonetic Baseform Builder", "Acro Weight", "1"}}, 20, 3, 3, -32768, 0},
      {"no pronunciations", {{"Testree Control", "Max Prons", "-1"}}, 20, -1, -1, -31, -154},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Rig rig;
    rig.options.overrides = r.overrides;
    ASSERT_EQ(rig.Initialize(), 0);
    EXPECT_EQ(rig.builder->answer_limit, r.answer_limit);
    EXPECT_EQ(rig.builder->max_prons, r.max_prons);
    EXPECT_EQ(rig.builder->topn_prons, r.topn_prons);
    EXPECT_EQ(rig.builder->lts_log_weight, r.lts_log_weight);
    EXPECT_EQ(rig.builder->acro_log_weight, r.acro_log_weight);
    // One more than the maximum: 4 for 3 pronunciations, and 0 when the maximum is -1.
    EXPECT_EQ(rig.builder->prons_size, r.max_prons + 1);
  }
}

// The written number is a set of bits that is tidied on reading: 3 becomes 2, while 8 and 4 gain
// the low bit and become 9 and 5. Any of these flags other than 0 turns the state on. A session
// flag of -1 is still open and is decided here: flags 5 and 0 make it 1, flags 1, 2 and 9 make it
// 0. A session flag that is already 0 keeps its value, whatever was written.
TEST(AddwordSettings, AllowAutoAddwordIsNormalised) {
  struct Row {
    int written;
    int flags;
    int on;
    int fail_grammar_before;
    int fail_grammar_after;
  } rows[] = {
      {3, 2, 1, -1, 0}, {8, 9, 1, -1, 0}, {4, 5, 1, -1, 1}, {0, 0, 0, -1, 1},
      {2, 2, 1, -1, 0}, {1, 1, 1, -1, 0}, {4, 5, 1, 0, 0},  {0, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message()
                 << r.written << " with the session flag " << r.fail_grammar_before);
    Rig rig;
    rig.options.allow_auto_addword = r.written;
    // Set before Initialize, which looks at the earlier value to tell whether it may decide the
    // flag itself.
    rig.session.setfail_grammar_if_missing_baseforms(r.fail_grammar_before);
    ASSERT_EQ(rig.Initialize(), 0);
    EXPECT_EQ(rig.builder->AllowAutoAddword(), r.flags);
    EXPECT_EQ(rig.builder->AutoState(), r.on);
    EXPECT_EQ(rig.builder->AutoAddword(), r.on == 1);
    EXPECT_EQ(rig.session.getfail_grammar_if_missing_baseforms(), r.fail_grammar_after);
    // The sounds-like library is not there to use.
    EXPECT_EQ(rig.builder->snlk_use, 0);
    EXPECT_EQ(rig.builder->snlk_settable, r.flags & 16);
  }
}

// 1e400 is beyond the range of a double. The builder still initialises with 0, but the written 1
// is withdrawn, both in the allowed flags and in the current state.
TEST(AddwordSettings, AProblemWithATestreeSettingTurnsAutomaticAddwordOff) {
  Rig rig;
  rig.options.allow_auto_addword = 1;
  rig.options.overrides = {{"Testree Control", "Max Delta", "1e400"}};
  ASSERT_EQ(rig.Initialize(), 0);
  EXPECT_EQ(rig.builder->AllowAutoAddword(), 0);
  EXPECT_EQ(rig.builder->AutoState(), 0);
}

// The list counts only between brackets or double quotes, so a bare "_" gives no separators, just
// like "[]". The stored vector starts with its count: "_a" becomes {2, 26, 0}, with 26 for '_' and
// 0 for 'a'. The separator character is '_' in both rows that have one, and a blank when the list
// is empty.
TEST(AddwordSettings, Separators) {
  struct Row {
    const char* value;
    std::vector<int16_t> separators;  // count, then letter sequences
    char separator_char;
  } rows[] = {
      {"[_]", {1, 26}, '_'},
      {"\"_a\"", {2, 26, 0}, '_'},
      {"[]", {0}, ' '},
      {"_", {0}, ' '},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value);
    Rig rig;
    rig.options.overrides = {{"Phonetic Baseform Builder", "Separators", r.value}};
    ASSERT_EQ(rig.Initialize(), 0);
    EXPECT_EQ(rig.builder->separators, r.separators);
    EXPECT_EQ(rig.builder->separator_char, r.separator_char);
  }
}

// The limit is the PS2 time limit times the multiplier, at most 25. 10 x 3 gives 30, which is cut
// to 25 and traced; 5 x 5 reaches 25 exactly, so nothing is cut and nothing traced.
TEST(AddwordSettings, NoAnswerLimitIsCappedAndTraced) {
  struct Row {
    const char* ps2;
    const char* multiplier;
    float limit;
    bool traced;
  } rows[] = {{"10", "3", 25.0f, true}, {"2", "2", 4.0f, false}, {"5", "5", 25.0f, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.ps2 << " x " << r.multiplier);
    fixtures::TraceLevels levels;
    levels.Set(Logfile::AW, 1);
    LogCapture cap;
    Rig rig;
    rig.options.overrides = {{"Phonetic Baseform Builder", "PS2 Time Limit", r.ps2},
                             {"Phonetic Baseform Builder", "No Answer Multiplier", r.multiplier}};
    ASSERT_EQ(rig.Initialize(), 0);
    // Comparing floats exactly works here, because 25 and 4 have exact representations.
    EXPECT_EQ(rig.builder->no_answer_time_limit, r.limit);
    EXPECT_EQ(rig.builder->no_answer_limit, r.limit);
    // The running limit starts from the plain PS2 time limit, not from the multiplied one.
    EXPECT_EQ(rig.builder->time_limit, rig.builder->ps2_time_limit);
    EXPECT_EQ(Traced(cap, "Max Addword Timeout Limited to:  25.000"), r.traced);
  }
}

// The built-in sets apply as a group: they come in only when bit 1 of the flags is on and no set
// is given. Giving just the tokenize characters therefore leaves the remove sets without a value
// instead of filling them with defaults. "N.A." counts as not given, so the defaults stay. With
// flags 2 even a given tokenize set is ignored, while the replacement characters are read with
// flags 0 too.
TEST(AddwordSettings, TokenizerCharacterSets) {
  struct Row {
    const char* what;
    int flags;
    std::vector<addword_fixture::StanzaLine> overrides;
    std::optional<std::string> remove_join, break_join, remove, tokenize, replace;
  } rows[] = {
      {"defaults", 1, {}, "\"`'", std::nullopt, "~,;!?:\\-^[]{}()|_", "#$%*+.@><=&/", std::nullopt},
      {"one given",
       1,
       {{"Testree Control", "Tokenize-Characters", "#"}},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       "#",
       std::nullopt},
      {"not asked for",
       2,
       {{"Testree Control", "Tokenize-Characters", "#"}},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"replacements always",
       0,
       {{"Testree Control", "Replace-Characters", "ab"}},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       "ab"},
      {"N.A. is no value",
       1,
       {{"Testree Control", "Break-Join-Left", "N.A."}},
       "\"`'",
       std::nullopt,
       "~,;!?:\\-^[]{}()|_",
       "#$%*+.@><=&/",
       std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Rig rig;
    rig.options.allow_auto_addword = r.flags;
    rig.options.overrides = r.overrides;
    ASSERT_EQ(rig.Initialize(), 0);
    // The fields are optionals, so a set without a value is told apart from one that is empty.
    EXPECT_EQ(rig.builder->remove_join_chars, r.remove_join);
    EXPECT_EQ(rig.builder->break_join_chars, r.break_join);
    EXPECT_EQ(rig.builder->remove_chars, r.remove);
    EXPECT_EQ(rig.builder->tokenize_chars, r.tokenize);
    EXPECT_EQ(rig.builder->replace_chars, r.replace);
  }
}

// The full type builds an acoustic part and a phonetic part, and each can fail without the other.
// Missing transitions cost only the acoustic part. Incomplete build-time settings make the builder
// fall back to acoustic mode and still return 0, provided the acoustic part is there; without it
// the result is kSettings. The acoustic part is already in the session when a later phonetic
// setting fails, so those rows expect an error together with acoustic 1.
TEST(AddwordSettings, BuilderTypes) {
  struct Row {
    const char* what;
    short type;
    bool transitions;
    std::vector<std::pair<std::string, std::string>> omitted;
    int rc;
    short mode;
    int acoustic;
  } rows[] = {
      {"full", AWP_Class::kPhonetic, true, {}, 0, AWP_Class::kPhonetic, 1},
      {"full without transitions", AWP_Class::kPhonetic, false, {}, 0, AWP_Class::kPhonetic, 0},
      {"letter-to-sound only", AWP_Class::kTreeOnly, true, {}, 0, AWP_Class::kPhonetic, 0},
      {"acoustic only", AWP_Class::kAcoustic, true, {}, 0, AWP_Class::kAcoustic, 1},
      {"acoustic only without transitions",
       AWP_Class::kAcoustic,
       false,
       {},
       AWP_Class::kSettings,
       AWP_Class::kPhonetic,
       0},
      {"build-time settings incomplete, acoustic builder",
       AWP_Class::kPhonetic,
       true,
       {{"Added At Buildtime", "Map Size"}},
       0,
       AWP_Class::kAcoustic,
       1},
      {"build-time settings incomplete alone",
       AWP_Class::kPhonetic,
       false,
       {{"Added At Buildtime", "Map Size"}},
       AWP_Class::kSettings,
       AWP_Class::kPhonetic,
       0},
      {"a phonetic setting missing",
       AWP_Class::kPhonetic,
       true,
       {{"Phonetic Baseform Builder", "DM Check Thresh"}},
       AWP_Class::kSettings,
       AWP_Class::kPhonetic,
       1},
      {"a time limit missing",
       AWP_Class::kPhonetic,
       true,
       {{"Phonetic Baseform Builder", "PS2 Time Limit"}},
       AWP_Class::kSettings,
       AWP_Class::kPhonetic,
       1},
      {"no phone file",
       AWP_Class::kTreeOnly,
       true,
       {{"Phonetic Baseform Builder", "Phone File"}},
       1,
       AWP_Class::kPhonetic,
       0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Rig rig;
    rig.options.transitions = r.transitions;
    rig.options.omitted = r.omitted;
    EXPECT_EQ(rig.Initialize(r.type), r.rc);
    // After a failure the mode reads kPhonetic, even when the acoustic type was asked for, so the
    // mode alone does not tell success.
    EXPECT_EQ(rig.builder->Mode(), r.mode);
    EXPECT_EQ(rig.builder->acoustic_available, r.acoustic);
    EXPECT_EQ(rig.session.getAcadwo() != nullptr, r.acoustic == 1);
    // loaded speaks for the phonetic part: the fallback to acoustic mode returns 0 and yet leaves
    // loaded at 0.
    EXPECT_EQ(rig.builder->loaded, r.rc == 0 && r.mode == AWP_Class::kPhonetic ? 1 : 0);
  }
}

TEST(AddwordSettings, LetterToSoundOnlyNeverLooksAtTheTransitions) {
  LogCapture cap;
  Rig rig;
  // A transition file the builder cannot read.
  rig.options.overrides = {{"Acoustic Baseform Builder", "Transition File", "missing.trn"}};
  ASSERT_EQ(rig.Initialize(AWP_Class::kTreeOnly), 0);
  // Neither a message nor an acadwo may appear, which shows that the missing file was passed over
  // and not tried and forgiven.
  EXPECT_EQ(fixtures::Identified(cap), 0u) << fixtures::Dump(cap);
  EXPECT_EQ(rig.session.getAcadwo(), nullptr);
  // The full type tries it and goes on without.
  cap.clear();
  ASSERT_EQ(rig.Initialize(AWP_Class::kPhonetic), 0);
  EXPECT_EQ(rig.builder->acoustic_available, 0);
}

// 29 arcs are one fewer than the 30 the acoustic builder is seen to accept below. The acoustic
// type has no phonetic part to go on with, so too few arcs fail the whole call.
TEST(AddwordSettings, TooFewTransitionsCountAsNone) {
  LogCapture cap;
  Rig rig;
  rig.options.arcs = 29;
  EXPECT_EQ(rig.Initialize(AWP_Class::kAcoustic), AWP_Class::kSettings);
  EXPECT_EQ(Count(cap, KDZAE0240W), 1);
}

// With everything null the call reports KDZAE0243W. With a resolver and a session but a null
// second argument it gets further and reports KDZAE0403W. Both return kSettings.
TEST(AddwordSettings, MissingPartsOfTheCallAreReported) {
  {
    LogCapture cap;
    AWP_Class builder;
    EXPECT_EQ(builder.Initialize(nullptr, nullptr, nullptr, AWP_Class::kPhonetic),
              AWP_Class::kSettings);
    EXPECT_EQ(Count(cap, KDZAE0243W), 1);
  }
  LogCapture cap;
  Rig rig;
  // Write and Open are called separately here, so that the builder's Initialize can be given the
  // null argument directly.
  ASSERT_TRUE(rig.Write());
  rig.Open();
  EXPECT_EQ(
      rig.builder->Initialize(rig.resolver.get(), nullptr, &rig.session, AWP_Class::kTreeOnly),
      AWP_Class::kSettings);
  EXPECT_EQ(Count(cap, KDZAE0403W), 1);
}

TEST(AddwordSettings, AnUnusablePhoneFileIs44) {
  LogCapture cap;
  Rig rig;
  addword_rig::LtsData data = rig.Data();
  // One spoiled phone shape makes the whole phone file unusable. That gives kTrees, unlike a phone
  // file setting that is left out, which gives 1 in the table of builder types.
  data.phone_shapes[2] = "null";
  EXPECT_EQ(rig.Initialize(data), AWP_Class::kTrees);
  EXPECT_EQ(Count(cap, KDZAE0246W), 1);
  EXPECT_TRUE(cap.Contains("Failed to initialize phones file '" + rig.layout.phones + "'."));
}

// A threshold of 2 becomes a beam of -512, that is 2 x 256 with the sign turned. A list length of
// 300 is cut to 80.
TEST(AddwordSettings, AcousticBuilderTakesTheSettingsAndReplacesThePreviousOne) {
  Rig rig;
  rig.options.overrides = {{"Acoustic Baseform Builder", "Acoustic Threshold", "2"},
                           {"Acoustic Baseform Builder", "Max DM List", "300"},
                           {"Acoustic Baseform Builder", "Speech/Noise Ratio", "2.5"}};
  // Put in beforehand, so that the session already has an acadwo when Initialize brings its own.
  auto* stale = new Acadwo();
  rig.session.setAcadwo(stale);
  ASSERT_EQ(rig.Initialize(AWP_Class::kAcoustic), 0);
  Acadwo* acoustic = rig.session.getAcadwo();
  ASSERT_NE(acoustic, nullptr);
  EXPECT_NE(acoustic, stale);
  EXPECT_EQ(acoustic->session, &rig.session);
  EXPECT_EQ(acoustic->beam, -512);
  EXPECT_EQ(acoustic->max_dm_list, 80);
  EXPECT_EQ(acoustic->arc_count, 30);
  EXPECT_FLOAT_EQ(acoustic->tail_scale, 0.3f);
  EXPECT_FLOAT_EQ(rig.builder->speech_noise_ratio, 2.5f);
  EXPECT_EQ(acoustic->transitions, rig.builder->transition_data);
  // Start and end in the silence phone's first and third arcs.
  EXPECT_EQ(acoustic->start_arc, 0);
  EXPECT_EQ(acoustic->end_arc, 2);
  // The builder takes it along when it goes.
  rig.builder.reset();
  EXPECT_EQ(rig.session.getAcadwo(), nullptr);
}

}  // namespace addword_settings_test
