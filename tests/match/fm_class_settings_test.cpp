/*
 * Checks how constructing an FM_Class turns stanza text into settings. The tests write key lines
 * to a model file, open it through a Resolve, build a BaseFM on it and read its fields; no search
 * runs. Model-wide keys land in single fields, while path cutoffs, deltas, penalties and list
 * lengths land in arrays indexed by record. The constructor does the reading, so the current
 * stanza, private file and trace levels must be in place before it.
 */
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "fm_class_test_util.h"

namespace fm_settings_test {
namespace {

using fmtest::BaseFM;
using fmtest::FmTestTranslator;
using fmtest::ModelFiles;
using fmtest::StanzaLine;

TEST(FmSettings, DefaultsWithAnEmptyModel) {
  ModelFiles files;
  // The one stanza written is unrelated, so the lookups miss and the fields show their built-in
  // defaults.
  auto resolve = files.Open({{"Other", "x", "1"}});
  FmTestTranslator translator(47);
  BaseFM fm(resolve.get(), &translator);
  EXPECT_EQ(fm.num_phones, 47);
  EXPECT_DOUBLE_EQ(fm.static_loop_cutoff, 1e-15);
  EXPECT_DOUBLE_EQ(fm.dynamic_loop_cutoff, 1e-20);
  EXPECT_DOUBLE_EQ(fm.output_truncation, 1e-8);
  EXPECT_DOUBLE_EQ(fm.overflow_scale, 1e-15);
  EXPECT_DOUBLE_EQ(fm.paced_path_cutoff, 0.0);
  EXPECT_DOUBLE_EQ(fm.tail_scale_exponent, 0.3);
  EXPECT_DOUBLE_EQ(fm.list_threshold, -20.0);
  EXPECT_DOUBLE_EQ(fm.bad_best_score, 0.0);
  EXPECT_DOUBLE_EQ(fm.rematch_delta, -10.0);
  EXPECT_EQ(fm.min_extendable, 40);
  EXPECT_EQ(fm.max_extendable, 100);
  EXPECT_EQ(fm.bad_list_length, 25);
  EXPECT_EQ(fm.implicit_silence, 1);
  EXPECT_EQ(fm.use_dynamic, 1);
  for (int r = 0; r < FM_Class::kNumRecords; ++r) {
    SCOPED_TRACE(r);
    EXPECT_DOUBLE_EQ(fm.static_cutoff[r], -10.0);
    EXPECT_DOUBLE_EQ(fm.dynamic_cutoff[r], -15.0);
    EXPECT_DOUBLE_EQ(fm.relative_delta[r], 15.0);
    EXPECT_EQ(fm.reuse_delta[r], 0);
    EXPECT_EQ(fm.max_penalty[r], 0);
  }
  // Accuracy and Speed sit an eighth above and below the base length: 400 / 8 = 50 gives 450 and
  // 350.
  EXPECT_EQ(fm.list_length[FM_Class::kParameters], 400);
  EXPECT_EQ(fm.list_length[FM_Class::kAccuracy], 450);
  EXPECT_EQ(fm.list_length[FM_Class::kSpeed], 350);
  // The "Parameters" record is current until a session asks for another.
  EXPECT_EQ(fm.applied_setting, 0);
  EXPECT_EQ(fm.last_boundary, -99);
  // With record 0 applied, these scalars hold that record's entries.
  EXPECT_EQ(fm.min_list_length, 400);
  EXPECT_DOUBLE_EQ(fm.Static_Path_Cutoff, -10.0);
  EXPECT_EQ(fm.addword_active, 0);
}

TEST(FmSettings, ModelKeysComeFromTheCurrentStanzaAndParametersIsLeftCurrent) {
  ModelFiles files;
  auto resolve = files.Open({{"Model", "FM Max_Extendable", "120"},
                             {"Model", "FM Tail Scale Exponent", "0.5"},
                             {"Model", "FM Static Loop Cutoff", "1e-12"},
                             {"Model", "FM Implicit XX", "0"},
                             // No bounds on the model-wide keys.
                             {"Model", "FM Bad List Length", "-7"},
                             {"Parameters", "FM Max_Extendable", "90"}});
  // Must precede construction, because model-wide keys are read from whichever stanza is current.
  // Max_Extendable stands in both stanzas, and 120 rather than 90 shows that Model was read.
  resolve->SetStanza("Model");
  FmTestTranslator translator(10);
  BaseFM fm(resolve.get(), &translator);
  EXPECT_EQ(fm.max_extendable, 120);
  EXPECT_DOUBLE_EQ(fm.tail_scale_exponent, 0.5);
  EXPECT_DOUBLE_EQ(fm.static_loop_cutoff, 1e-12);
  EXPECT_EQ(fm.implicit_silence, 0);
  EXPECT_EQ(fm.bad_list_length, -7);
  // Construction changes the resolver's stanza: a caller that had set Model finds Parameters
  // current afterwards.
  EXPECT_STREQ(resolve->GetStanza(), "Parameters");
}

TEST(FmSettings, RecordsInheritParametersAndClampToTheirRanges) {
  ModelFiles files;
  auto resolve = files.Open({{"Parameters", "FM Static Path Cutoff", "-12"},
                             {"Parameters", "FM Reuse Delta", "3"},
                             {"Parameters", "FM Max Penalty", "5"},
                             {"AccuracyParameters", "FM Static Path Cutoff", "-200"},
                             {"AccuracyParameters", "FM Relative Cutoff Delta", "150"},
                             {"AccuracyParameters", "FM Max Penalty", "20"},
                             {"SpeedParameters", "FM Dynamic Path Cutoff", "4"},
                             {"SpeedParameters", "FM Reuse Delta", "-2"}});
  FmTestTranslator translator(10);
  BaseFM fm(resolve.get(), &translator);
  // A key absent from a record falls back to Parameters, so Speed has static -12 and Accuracy has
  // reuse 3. Out-of-range values move to the nearest limit: -200 to -127, 150 to 100, 4 to 0 and
  // -2 to 0. Penalties come out scaled: 5 gives 20, and 20 gives 64 rather than 80, which fits a
  // factor of four with a ceiling of 64.
  const struct {
    int record;
    double static_cut, dynamic_cut, relative;
    int reuse, penalty;
  } cases[] = {
      {FM_Class::kParameters, -12, -15, 15, 3, 20},
      {FM_Class::kAccuracy, -127, -15, 100, 3, 64},
      {FM_Class::kSpeed, -12, 0, 15, 0, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_DOUBLE_EQ(fm.static_cutoff[c.record], c.static_cut);
    EXPECT_DOUBLE_EQ(fm.dynamic_cutoff[c.record], c.dynamic_cut);
    EXPECT_DOUBLE_EQ(fm.relative_delta[c.record], c.relative);
    EXPECT_EQ(fm.reuse_delta[c.record], c.reuse);
    EXPECT_EQ(fm.max_penalty[c.record], c.penalty);
  }
}

TEST(FmSettings, PrivateParametersOverrideTheModel) {
  ModelFiles files;
  auto resolve = files.Open({{"Parameters", "FM Static Path Cutoff", "-12"},
                             {"AccuracyParameters", "FM Static Path Cutoff", "-30"}},
                            {{"AccuracyParameters", "FM Static Path Cutoff", "-50"}});
  FmTestTranslator translator(10);
  BaseFM fm(resolve.get(), &translator);
  // The private file names only AccuracyParameters, so the base record keeps the model's -12 while
  // Accuracy takes -50 over the model's -30.
  EXPECT_DOUBLE_EQ(fm.static_cutoff[FM_Class::kParameters], -12.0);
  EXPECT_DOUBLE_EQ(fm.static_cutoff[FM_Class::kAccuracy], -50.0);
}

TEST(FmSettings, MinListLengthIsCappedBeforeTheRecordsDeriveTheirs) {
  // The step is an integer eighth of the capped base. For 2000 the base becomes 1500 and the step
  // 187, so Speed is 1313; deriving from 2000 first would give 1750. Accuracy is capped again:
  // 1400 + 175 = 1575 becomes 1500. For 7 the step is 0, so the three lengths agree.
  const struct {
    const char* value;
    int base, accurate, fast;
  } cases[] = {
      {"2000", 1500, 1500, 1313},
      {"1500", 1500, 1500, 1313},
      {"1400", 1400, 1500, 1225},
      {"800", 800, 900, 700},
      {"7", 7, 7, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ModelFiles files;
    auto resolve = files.Open({{"Parameters", "FM Min List Length", c.value}});
    FmTestTranslator translator(10);
    BaseFM fm(resolve.get(), &translator);
    EXPECT_EQ(fm.list_length[FM_Class::kParameters], c.base);
    EXPECT_EQ(fm.list_length[FM_Class::kAccuracy], c.accurate);
    EXPECT_EQ(fm.list_length[FM_Class::kSpeed], c.fast);
    EXPECT_EQ(fm.min_list_length, c.base);
  }
}

TEST(FmSettings, EachRecordIsAnnouncedInTheTrace) {
  // Levels and capture come before the BaseFM, since the announcements are written while it is
  // constructed.
  fixtures::TraceLevels levels;
  levels.Set(Logfile::ENG, 2);
  fixtures::LogCapture cap;
  ModelFiles files;
  auto resolve = files.Open({{"Parameters", "FM Reuse Delta", "1"}});
  FmTestTranslator translator(10);
  BaseFM fm(resolve.get(), &translator);
  std::vector<std::string> announced;
  for (const std::string& t : cap.texts())
    if (t.find("---- Optimization:") != std::string::npos) announced.push_back(t);
  // Fatal on a wrong count, because the checks below index the three entries, which must come in
  // record order.
  ASSERT_EQ(announced.size(), 3u) << fixtures::Dump(cap);
  EXPECT_NE(announced[0].find("    ---- Optimization:       Parameters"), std::string::npos);
  EXPECT_NE(announced[1].find("    ---- Optimization:       AccuracyParameters"),
            std::string::npos);
  EXPECT_NE(announced[2].find("    ---- Optimization:       SpeedParameters"), std::string::npos);
}

}  // namespace
}  // namespace fm_settings_test
