/*
 * Drives DC_Speaker_Initialize with key files written on the fly and checks what it leaves in the
 * settings, in the global deco_parms, in the trace and in the session's speaker count. A test
 * builds a Speaker, gets a Resolve from Keys or BareKeys, calls Init and compares. Decoder state
 * and trace levels outlive a Speaker, so the fixture resets them around a test, and loops that
 * depend on a clean start reset the decoder state again per case. Many score keys are scaled by
 * 256, so their expected numbers are the key times 256, rounded half away from zero and held
 * within the field.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/model_set.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_settings.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "fixtures/toy_acoustic_data.h"
#include "fixtures/trace_levels.h"
#include "foundation/message_ids.h"
#include "foundation/morvind.h"
#include "foundation/resolve.h"
#include "match/detailed_match.h"
#include "match/dm_buffers.h"
#include "match/fm_class.h"
#include "server/session.h"

// Speaker initialisation over the toy acoustic model: its translator and
// rank tables make real matches; the keys of each case come from a small
// file opened as the resolver's secondary file, consulted before the model's.
namespace dc_speaker_test {

using acoustic_fixture::StanzaLine;
using Lines = std::vector<StanzaLine>;

StanzaLine P(const char* tag, const char* value) { return {"Parameters", tag, value}; }

// Resolver trace line of one key.
std::string KeyLine(const char* key, const std::string& rest) {
  // The key is padded to 23 columns to match the trace exactly: DC-fm-max-rank has 14 characters
  // and gets 9 padding blanks. snprintf cuts text that would pass 199 characters instead of
  // writing beyond the buffer.
  char line[200];
  std::snprintf(line, sizeof line, "    %-23s = %s", key, rest.c_str());
  return line;
}

// Was a trace line of exactly this text captured?
bool TracedLine(const fixtures::LogCapture& cap, const std::string& line) {
  // Equality, not a search: a stanza name such as SpeedParameters must stand alone on its line to
  // count.
  for (const std::string& t : cap.texts())
    if (t == line) return true;
  return false;
}

// Highest level at which category c traces, 0 when off.
int Level(int c) {
  for (int level = 3; level >= 1; --level)
    if (LoggerP->Enabled(c, level)) return level;
  return 0;
}

// Program-start decoder state and tracer level on both ends.
class DecoderStateGuard {
 public:
  // The tracer level is read in the initialiser list, before the reset, so the destructor can put
  // back the level in force before the test.
  DecoderStateGuard() : tracer_(Morvind::Trace.Level()) { ResetDecoderState(); }
  ~DecoderStateGuard() {
    ResetDecoderState();
    Morvind::Trace.Set_Log_Level(tracer_);
  }
  DecoderStateGuard(const DecoderStateGuard&) = delete;
  DecoderStateGuard& operator=(const DecoderStateGuard&) = delete;

 private:
  int tracer_;
};

// A session holding the toy model's translator and rank tables, current
// while alive, and the settings and matches that initialisation fills.
class Speaker {
 public:
  // The load runs after all members exist, so the session is already the current one while the
  // tables are read. ASSERT cannot be used in a constructor, so a failed load is recorded and the
  // test goes on.
  explicit Speaker(const std::string& aid) { EXPECT_EQ(data.Load(session, aid), 0); }
  // The matches are deleted in the body, before the members go, so they end while the session and
  // its tables still exist. Both are null if Init was not called, which delete accepts.
  ~Speaker() {
    delete fm;
    delete dm;
  }
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;

  // The first call fills fm and dm from null, a repeated call replaces the old objects, and this
  // object owns whatever they then hold. An enrollment of 0 means recognition; bit 2 selects the
  // batch score keys.
  int Init(Resolve* parameters, int enrollment = 0) {
    return DC_Speaker_Initialize(session, settings, parameters, enrollment, fm, dm);
  }

  Session session;
  fixtures::ToyAcousticData data;
  // Declared after session because it takes its address; members are destroyed in reverse, so it
  // ends before the session does.
  CurrentSession current{&session};
  DecoderSettings settings;
  FM_Class* fm = nullptr;
  detailedMatch* dm = nullptr;
};

// Owns the model files, the state guard and the resolvers, so a pointer from Keys stays valid
// until the test ends, also across several Init calls.
class DcSpeaker : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(acoustic_fixture::WriteModelSet(dir_.path(), options_));
    aid_ = acoustic_fixture::ModelSetPaths(dir_.path(), options_).aid;
    levels_.Set(Logfile::ENG, 1);
  }

  // The model's parameters with lines in a secondary file.
  Resolve* Keys(const Lines& lines) { return Open({aid_, WriteKeys(lines)}); }
  // A parameter file of lines alone.
  Resolve* BareKeys(const Lines& lines) { return Open({WriteKeys(lines)}); }

  fixtures::TempDir dir_;
  acoustic_fixture::ModelSetOptions options_;
  std::string aid_;
  DecoderStateGuard state_;
  fixtures::TraceLevels levels_;

 private:
  std::string WriteKeys(const Lines& lines) {
    // The counter gives every call its own file name, so a second key file in one test does not
    // overwrite the one an earlier resolver was opened on.
    const std::string path = dir_.file("keys" + std::to_string(files_++) + ".prm");
    EXPECT_TRUE(fixtures::WriteFile(path, acoustic_fixture::StanzaText(lines)));
    return path;
  }
  // The resolver is kept in resolvers_ and a plain pointer is handed out; growth of the vector
  // moves the unique_ptr, not the Resolve, so earlier pointers stay good. A failed open is
  // recorded with the file's name and the pointer is still returned, since ASSERT does not fit a
  // function that returns a value.
  Resolve* Open(const std::vector<std::string>& files) {
    resolvers_.push_back(std::make_unique<Resolve>("Parameters", 6, 6));
    for (const std::string& f : files)
      EXPECT_EQ(resolvers_.back()->open(f.c_str(), kStanzaReadOnly), 0) << f;
    return resolvers_.back().get();
  }

  int files_ = 0;
  std::vector<std::unique_ptr<Resolve>> resolvers_;
};

// The key file is empty, so the expected numbers are the defaults after conversion. Scores are
// scaled by 256: 640 is 2.5, 12800 is 50 and 1024 is 4, while depths and ranks such as 10 and 40
// are stored as they are.
TEST_F(DcSpeaker, DefaultsFillEveryField) {
  Speaker sp(aid_);
  DecoderSettings& s = sp.settings;
  s.rejection_level = 7;  // set when a decoder session opens, not here
  // Distinct marks, so the last checks can tell an untouched field from one that was overwritten
  // or mixed up with a neighbour.
  s.current_envelope_delta = 11;
  s.current_max_stack_depth = 12;
  s.current_fm_max_rank = 13;
  s.current_wfm_max_below = 14;
  ASSERT_EQ(sp.Init(Keys({})), 0);

  EXPECT_EQ(s.envelope_delta, 640);
  EXPECT_EQ(s.speed_envelope_delta, 640);
  EXPECT_EQ(s.accuracy_envelope_delta, 640);
  EXPECT_EQ(s.envelope_delta0, 640);
  // The detailed match scores have the normalisation of 5 taken off: (20 - 5) x 256 = 3840, (35 -
  // 5) x 256 = 7680 and (-1 - 5) x 256 = -1536.
  EXPECT_EQ(s.bad_dm_score, 3840);
  EXPECT_EQ(s.good_dm_score, 7680);
  EXPECT_EQ(s.average_dm_score, -1536);
  EXPECT_EQ(s.quality_score_thresh, 12800);
  EXPECT_EQ(s.command_advantage, 640);
  EXPECT_EQ(s.incomplete_command_penalty, 0);
  EXPECT_EQ(s.incomplete_text_penalty, 0);
  EXPECT_EQ(s.lm_weight2, 256);
  EXPECT_EQ(s.fm_weight2, 31);
  EXPECT_EQ(s.dm_weight2, 64);
  EXPECT_EQ(s.lm_weight1, 192);
  EXPECT_EQ(s.fm_weight1, 64);
  EXPECT_EQ(s.extn_backup, 100);
  EXPECT_EQ(s.max_stack_depth, 10);
  EXPECT_EQ(s.speed_max_stack_depth, 10);
  EXPECT_EQ(s.accuracy_max_stack_depth, 10);
  EXPECT_EQ(s.fm_min_rank, 2);
  EXPECT_EQ(s.fm_max_rank, 40);
  EXPECT_EQ(s.speed_fm_max_rank, 40);
  EXPECT_EQ(s.accuracy_fm_max_rank, 40);
  EXPECT_EQ(s.wfm_min_score, -1024);
  EXPECT_EQ(s.wfm_max_below, 1024);
  EXPECT_EQ(s.speed_wfm_max_below, 1024);
  EXPECT_EQ(s.accuracy_wfm_max_below, 1024);
  EXPECT_EQ(s.same_sil_prob, -512);
  // Stored as log10 times 256, so a probability of 0.1 gives -256. The -32512 below is -127 x 256,
  // the score of an impossible event.
  EXPECT_EQ(s.const_grammar_prob, -256);
  EXPECT_EQ(s.const_lmprob_dlik, -32512);
  EXPECT_EQ(s.min_silence_length, 1);
  EXPECT_EQ(s.altword_fuzziness, 0);
  EXPECT_EQ(s.matcher_context, 0);
  EXPECT_EQ(s.command_acknowledge, 0);
  EXPECT_EQ(s.continuous_speech, 0);
  EXPECT_EQ(s.hide_infirm_words, 1);
  EXPECT_EQ(s.start_on_firmup, 1);
  EXPECT_EQ(s.requested_score_type, 0);
  EXPECT_EQ(s.score_type, 0);
  EXPECT_FLOAT_EQ(s.confidence_weight, 1.0f);
  EXPECT_FLOAT_EQ(s.lo_frame_dlik, -0.5f);
  EXPECT_FLOAT_EQ(s.hi_frame_dlik, 0.5f);
  EXPECT_FLOAT_EQ(s.lo_raw_conf_score, 0.0f);
  EXPECT_FLOAT_EQ(s.hi_raw_conf_score, 500.0f);
  EXPECT_EQ(s.trainer_min_conf, 160);
  EXPECT_FLOAT_EQ(s.mllr_pre_count, 1000.0f);
  EXPECT_FLOAT_EQ(s.phrase_min_length, 0.0f);
  EXPECT_FLOAT_EQ(s.phrase_bias, -50.0f);
  EXPECT_EQ(s.interword_silence, "<silence>");
  EXPECT_EQ(s.noise_rejection, -50);
  EXPECT_EQ(s.favour_complete_path, 0);
  EXPECT_EQ(s.rejection_type, 0);
  // Left to others.
  EXPECT_EQ(s.rejection_level, 7);
  EXPECT_EQ(s.current_envelope_delta, 11);
  EXPECT_EQ(s.current_max_stack_depth, 12);
  EXPECT_EQ(s.current_fm_max_rank, 13);
  EXPECT_EQ(s.current_wfm_max_below, 14);
}

// A value outside its range is replaced by the nearer bound before scaling: envelope 20 becomes 10
// and is stored as 2560, and -150 becomes -100, stored as -25600. Depth and rank are not scaled,
// so they show the bound itself.
TEST_F(DcSpeaker, OutOfRangeKeyTakesBoundWithTraceAndWarning) {
  struct Case {
    const char* key;
    const char* value;
    const char* traced;
    // Captureless lambdas convert to these pointers, and the int result brings fields of different
    // widths to one type.
    int (*balanced)(const DecoderSettings&);
    int (*speed)(const DecoderSettings&);
    int expected;
  };
  const Case cases[] = {
      {"DC-max-stack-depth", "80", "80 exceeds recommended value of 50",
       [](const DecoderSettings& s) -> int { return s.max_stack_depth; },
       [](const DecoderSettings& s) -> int { return s.speed_max_stack_depth; }, 50},
      {"DC-fm-max-rank", "0", "0 is below recommended value of 1",
       [](const DecoderSettings& s) -> int { return s.fm_max_rank; },
       [](const DecoderSettings& s) -> int { return s.speed_fm_max_rank; }, 1},
      {"DC-envelope-delta", "20", "20 exceeds recommended value of 10",
       [](const DecoderSettings& s) -> int { return s.envelope_delta; },
       [](const DecoderSettings& s) -> int { return s.speed_envelope_delta; }, 2560},
      {"DC-wfm-max-below", "-150", "-150 is below recommended value of -100",
       [](const DecoderSettings& s) -> int { return s.wfm_max_below; },
       [](const DecoderSettings& s) -> int { return s.speed_wfm_max_below; }, -25600},
  };
  for (const Case& c : cases) {
    Speaker sp(aid_);
    // The resolver is opened before the capture starts, so the captured text comes from Init
    // alone.
    Resolve* keys = Keys({P(c.key, c.value)});
    fixtures::LogCapture cap;
    ASSERT_EQ(sp.Init(keys), 0);
    EXPECT_EQ(c.balanced(sp.settings), c.expected) << c.key;
    // The bound is the default of the speed value: in range, no second warning.
    EXPECT_EQ(c.speed(sp.settings), c.expected) << c.key;
    EXPECT_TRUE(fixtures::Traced(cap, KeyLine(c.key, c.traced))) << c.key << "\n"
                                                                 << fixtures::Dump(cap);
    const std::vector<std::string> warnings = fixtures::Messages(cap, KDZAE0136W);
    // ASSERT rather than EXPECT, because warnings[0] is read next and an empty list must stop the
    // test.
    ASSERT_EQ(warnings.size(), 1u) << c.key << "\n" << fixtures::Dump(cap);
    EXPECT_NE(warnings[0].find(std::string("Value ") + c.value + " of tag '" + c.key + "'"),
              std::string::npos)
        << warnings[0];
  }
}

// A score is the key x 256, rounded, less N = 5 x 256 = 1280: key 10 gives 2560 - 1280 = 1280 and
// key 2.5 gives 640 - 1280 = -640. With bit 2 of enrollment set, the bad and average scores come
// from the batch keys and the plain ones are ignored, while the good score still comes from its
// plain key: in the last case batch 3 gives -512 and good 30 gives 6400.
TEST_F(DcSpeaker, DetailedMatchScoresLessNormalisation) {
  struct Case {
    const char* name;
    int enrollment;
    Lines keys;
    int32_t bad, good, average;
  };
  // The half case fixes the order of steps: 0.5 becomes 1 and 1 - 1280 = -1279, whereas rounding
  // after the subtraction would turn -1279.5 into -1280. The batch defaults of -100 give (-100 -
  // 5) x 256 = -26880.
  const Case cases[] = {
      {"defaults", 0, {}, 3840, 7680, -1536},
      {"keys",
       0,
       {P("DC-bad-dm-score", "10"), P("DC-good-dm-score", "40"), P("DC-average-dm-score", "2.5")},
       1280,
       8960,
       -640},
      // 256 x 1/512 = 0.5 rounds away from zero before N is taken off.
      {"half rounds away",
       0,
       {P("DC-good-dm-score", "0.001953125"), P("DC-bad-dm-score", "-0.001953125")},
       -1281,
       -1279,
       -1536},
      {"enrollment without batch flag",
       1,
       {P("DC-bad-dm-score", "10"), P("DC-bad-dm-score-batch", "3")},
       1280,
       7680,
       -1536},
      {"batch defaults", 2, {}, -26880, 7680, -26880},
      {"batch keys",
       3,
       {P("DC-bad-dm-score", "10"), P("DC-bad-dm-score-batch", "3"), P("DC-average-dm-score", "9"),
        P("DC-average-dm-score-batch", "-2"), P("DC-good-dm-score", "30")},
       -512,
       6400,
       -1792},
  };
  for (const Case& c : cases) {
    Speaker sp(aid_);
    ASSERT_EQ(sp.Init(Keys(c.keys), c.enrollment), 0);
    // The expected scores all rest on this 5; checked ahead of them, a changed normalisation shows
    // as its own failure.
    EXPECT_FLOAT_EQ(detailedMatch::matchNormalization(), 5.0f);
    EXPECT_EQ(sp.settings.bad_dm_score, c.bad) << c.name;
    EXPECT_EQ(sp.settings.good_dm_score, c.good) << c.name;
    EXPECT_EQ(sp.settings.average_dm_score, c.average) << c.name;
  }
}

// The stored value is log10(key) x 256: 0.5 gives -0.30103 x 256 = -77.06, so -77, and 1 gives 0.
// Zero and negative keys have no logarithm and take -32512. For 1e-200 the product is -51200,
// which must be held at -32768 instead of wrapping round to a positive 16-bit number.
TEST_F(DcSpeaker, LogRuleKeys) {
  struct Case {
    const char* key;
    const char* value;
    int16_t expected;
  };
  const Case cases[] = {
      {"DC-const-grammar-prob", "0.1", -256},
      {"DC-const-grammar-prob", "0", -32512},
      {"DC-const-grammar-prob", "-3", -32512},
      {"DC-const-grammar-prob", "1", 0},
      {"DC-const-grammar-prob", "0.5", -77},
      {"DC-const-lmprob-dlik", "0.01", -512},
      {"DC-const-lmprob-dlik", "-1", -32512},
      // Far below the impossible score: held at the 16-bit floor.
      {"DC-const-lmprob-dlik", "1e-200", -32768},
  };
  for (const Case& c : cases) {
    Speaker sp(aid_);
    ASSERT_EQ(sp.Init(Keys({P(c.key, c.value)})), 0);
    const DecoderSettings& s = sp.settings;
    const bool grammar = std::string(c.key) == "DC-const-grammar-prob";
    EXPECT_EQ(grammar ? s.const_grammar_prob : s.const_lmprob_dlik, c.expected)
        << c.key << " " << c.value;
    // The accessor of SessionRecoParms must give the same number as the field.
    if (grammar) {
      EXPECT_EQ(static_cast<const SessionRecoParms&>(s).ConstGrammarScore(), c.expected);
    }
  }
}

// Weights and scores are multiplied by 256, so 1.5 becomes 384; the two penalties also change
// sign, so 2 becomes -512 and -1 becomes 256; the phrase bias is rounded without scaling. Halves
// go away from zero on both sides: 0.001953125 x 256 = 0.5 becomes 1, and -2.5 becomes -3. At the
// limits, 200 x 256 = 51200 and an unscaled 70000 both end at 32767.
TEST_F(DcSpeaker, ScaledNegatedAndRoundedKeys) {
  struct Case {
    const char* key;
    const char* value;
    int (*field)(const DecoderSettings&);
    int expected;
  };
  // DC-Score-To-Return is listed twice because the one key fills both score_type and
  // requested_score_type.
  const Case cases[] = {
      {"DC-lm-weight2", "1.5", [](const DecoderSettings& s) -> int { return s.lm_weight2; }, 384},
      {"DC-quality-score-thresh", "100",
       [](const DecoderSettings& s) -> int { return s.quality_score_thresh; }, 25600},
      {"DC-Incomplete-Command-Penalty", "2",
       [](const DecoderSettings& s) -> int { return s.incomplete_command_penalty; }, -512},
      {"DC-Incomplete-Text-Penalty", "-1",
       [](const DecoderSettings& s) -> int { return s.incomplete_text_penalty; }, 256},
      {"DC-fm-weight2", "0.001953125", [](const DecoderSettings& s) -> int { return s.fm_weight2; },
       1},
      {"DC-same-sil-prob", "-0.001953125",
       [](const DecoderSettings& s) -> int { return s.same_sil_prob; }, -1},
      {"DC-envelope-delta0", "0.5",
       [](const DecoderSettings& s) -> int { return s.envelope_delta0; }, 128},
      {"DC-DM-Phrase-Bias", "-2.5",
       [](const DecoderSettings& s) -> int { return s.noise_rejection; }, -3},
      {"DC-DM-Phrase-Bias", "2.5",
       [](const DecoderSettings& s) -> int { return s.noise_rejection; }, 3},
      {"DC-Score-To-Return", "2", [](const DecoderSettings& s) -> int { return s.score_type; }, 2},
      {"DC-Score-To-Return", "2",
       [](const DecoderSettings& s) -> int { return s.requested_score_type; }, 2},
      {"DC-Favour-Complete-Path", "1",
       [](const DecoderSettings& s) -> int { return s.favour_complete_path; }, 1},
      {"DC-rejection-type", "1", [](const DecoderSettings& s) -> int { return s.rejection_type; },
       1},
      // 16-bit fields hold at their limits.
      {"DC-lm-weight1", "200", [](const DecoderSettings& s) -> int { return s.lm_weight1; }, 32767},
      {"DC-extn-backup", "70000", [](const DecoderSettings& s) -> int { return s.extn_backup; },
       32767},
  };
  for (const Case& c : cases) {
    Speaker sp(aid_);
    ASSERT_EQ(sp.Init(Keys({P(c.key, c.value)})), 0);
    EXPECT_EQ(c.field(sp.settings), c.expected) << c.key << " " << c.value;
  }
}

// A speed or accuracy value missing from its own stanza falls back to the value read from
// Parameters, not to the default: envelope 3 gives 768 in all three places, where the default
// would be 640.
TEST_F(DcSpeaker, WithoutSpeedKeysSpeedAndAccuracyTakeParameters) {
  const Lines keys = {P("DC-envelope-delta", "3"), P("DC-max-stack-depth", "20"),
                      P("DC-fm-max-rank", "100"), P("DC-wfm-max-below", "6")};
  // The model has the two stanzas, without decoder keys; a bare file has neither.
  for (const bool bare : {false, true}) {
    Speaker sp(aid_);
    Resolve* r = bare ? BareKeys(keys) : Keys(keys);
    fixtures::LogCapture cap;
    ASSERT_EQ(sp.Init(r), 0);
    const DecoderSettings& s = sp.settings;
    EXPECT_EQ(s.envelope_delta, 768);
    EXPECT_EQ(s.max_stack_depth, 20);
    EXPECT_EQ(s.fm_max_rank, 100);
    EXPECT_EQ(s.wfm_max_below, 1536);
    // Both tuples must have the same type to sit in one list, so a speed field needs the type of
    // its accuracy partner.
    for (const auto& [envelope, depth, rank, below] :
         {std::tuple{s.speed_envelope_delta, s.speed_max_stack_depth, s.speed_fm_max_rank,
                     s.speed_wfm_max_below},
          std::tuple{s.accuracy_envelope_delta, s.accuracy_max_stack_depth, s.accuracy_fm_max_rank,
                     s.accuracy_wfm_max_below}}) {
      EXPECT_EQ(envelope, 768) << bare;
      EXPECT_EQ(depth, 20) << bare;
      EXPECT_EQ(rank, 100) << bare;
      EXPECT_EQ(below, 1536) << bare;
    }
    EXPECT_TRUE(TracedLine(cap, "SpeedParameters")) << fixtures::Dump(cap);
    EXPECT_TRUE(TracedLine(cap, "AccuracyParameters"));
    EXPECT_EQ(fixtures::Count(cap, KDZAE0136W), 0);
    // Initialisation looks into the two other stanzas and has to leave the resolver on Parameters
    // for later reads.
    EXPECT_STREQ(r->GetStanza(), "Parameters");
  }
}

// The speed values are in range: 1.5 x 256 = 384. The accuracy values all exceed their bounds:
// envelope 50 goes to 10 (2560), depth 80 to 50, rank 3000 to 2000 and below 200 to 100 (25600),
// which makes the four warnings. Rank and below have no key in Parameters and keep 40 and 1024, so
// stanza values do not flow back.
TEST_F(DcSpeaker, SpeedAndAccuracyStanzasWithTheirBounds) {
  Speaker sp(aid_);
  Resolve* r = Keys({P("DC-envelope-delta", "3"),
                     P("DC-max-stack-depth", "20"),
                     {"SpeedParameters", "DC-envelope-delta", "1.5"},
                     {"SpeedParameters", "DC-max-stack-depth", "5"},
                     {"SpeedParameters", "DC-fm-max-rank", "500"},
                     {"SpeedParameters", "DC-wfm-max-below", "2"},
                     {"AccuracyParameters", "DC-envelope-delta", "50"},
                     {"AccuracyParameters", "DC-max-stack-depth", "80"},
                     {"AccuracyParameters", "DC-fm-max-rank", "3000"},
                     {"AccuracyParameters", "DC-wfm-max-below", "200"}});
  fixtures::LogCapture cap;
  ASSERT_EQ(sp.Init(r), 0);
  const DecoderSettings& s = sp.settings;
  EXPECT_EQ(s.envelope_delta, 768);
  EXPECT_EQ(s.max_stack_depth, 20);
  EXPECT_EQ(s.fm_max_rank, 40);
  EXPECT_EQ(s.wfm_max_below, 1024);
  EXPECT_EQ(s.speed_envelope_delta, 384);
  EXPECT_EQ(s.speed_max_stack_depth, 5);
  EXPECT_EQ(s.speed_fm_max_rank, 500);
  EXPECT_EQ(s.speed_wfm_max_below, 512);
  EXPECT_EQ(s.accuracy_envelope_delta, 2560);
  EXPECT_EQ(s.accuracy_max_stack_depth, 50);
  EXPECT_EQ(s.accuracy_fm_max_rank, 2000);
  EXPECT_EQ(s.accuracy_wfm_max_below, 25600);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0136W), 4) << fixtures::Dump(cap);
  // Each stanza's name stands above its values.
  const std::string speed_rank = KeyLine("DC-fm-max-rank", "500");
  const std::string accuracy_rank =
      KeyLine("DC-fm-max-rank", "3000 exceeds recommended value of 2000");
  // The trace is reduced to the lines of interest in the order they came; comparing the whole list
  // catches a wrong order, a missing line and a repeat at once.
  std::vector<std::string> marks;
  for (const std::string& t : cap.texts()) {
    if (t == "SpeedParameters" || t == "AccuracyParameters") marks.push_back(t);
    // A match at position 0 is a prefix test, so text after the value does not matter.
    if (t.find(speed_rank) == 0) marks.push_back("speed rank");
    if (t.find(accuracy_rank) == 0) marks.push_back("accuracy rank");
  }
  const std::vector<std::string> order = {"SpeedParameters", "speed rank", "AccuracyParameters",
                                          "accuracy rank"};
  EXPECT_EQ(marks, order) << fixtures::Dump(cap);
  EXPECT_STREQ(r->GetStanza(), "Parameters");
}

TEST_F(DcSpeaker, ConfidenceCurve) {
  struct Case {
    const char* name;
    Lines keys;
    float x[4], y[4], slope[3], intercept[3];
  };
  const Case cases[] = {
      {"defaults", {}, {0, 400, 500, 800}, {-50, -50, -40, -37}, {0, 0.1f, 0.01f}, {-50, -90, -45}},
      {"keys",
       {P("DC-Energy-1", "100"), P("DC-Energy-2", "200"), P("DC-Energy-3", "400"),
        P("DC-DM-avg-0", "0"), P("DC-DM-avg-1", "10"), P("DC-DM-avg-2", "20"),
        P("DC-DM-avg-3", "50"), P("DC-DM-Phrase-Bias", "-10")},
       {0, 100, 200, 400},
       {-10, 0, 10, 40},
       {0.1f, 0.1f, 0.15f},
       {-10, -10, -20}},
      // Equal energies: that line stays flat at its start instead of an
      // infinite slope.
      {"equal energies",
       {P("DC-Energy-2", "400")},
       {0, 400, 400, 800},
       {-50, -50, -40, -37},
       {0, 0, 0.0075f},
       {-50, -50, -43}},
  };
  for (const Case& c : cases) {
    Speaker sp(aid_);
    ASSERT_EQ(sp.Init(Keys(c.keys)), 0);
    const DecoderSettings& s = sp.settings;
    for (int i = 0; i < 4; ++i) {
      EXPECT_FLOAT_EQ(s.curve_x[i], c.x[i]) << c.name << " x" << i;
      EXPECT_FLOAT_EQ(s.curve_y[i], c.y[i]) << c.name << " y" << i;
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(s.curve_slope[i], c.slope[i], 1e-6) << c.name << " slope" << i + 1;
      EXPECT_NEAR(s.curve_intercept[i], c.intercept[i], 1e-4) << c.name << " intercept" << i + 1;
      EXPECT_TRUE(std::isfinite(s.curve_slope[i]));
    }
  }
  // Line i joins points i - 1 and i.
  Speaker sp(aid_);
  ASSERT_EQ(sp.Init(Keys({})), 0);
  const DecoderSettings& s = sp.settings;
  // The default points are written out again so that both ends of a line are tested; an intercept
  // taken from the wrong point shows even when the slope is right.
  const float points[4][2] = {{0, -50}, {400, -50}, {500, -40}, {800, -37}};
  for (int i = 1; i <= 3; ++i)
    for (int end : {i - 1, i})
      EXPECT_NEAR(s.curve_slope[i - 1] * points[end][0] + s.curve_intercept[i - 1], points[end][1],
                  1e-4)
          << "line " << i << " at point " << end;
}

// The first Init of a session, with a speaker count of 0, takes trace levels and recognition
// timeouts from the keys. The second offers different values, and all must stay as they were;
// DC-max-stack-depth proves that the second key file was read at all.
TEST_F(DcSpeaker, TraceLevelsAndRecognitionTimeoutsOnlyAtFirstInitialisation) {
  levels_.Set(Logfile::NBST, 3);
  // DC-log counts only with this flag set. The tracer starts at 0 so that level 3 has to come from
  // the key.
  deco_parms.trace_flags = 0x100;
  Morvind::Trace.Set_Log_Level(0);
  Speaker sp(aid_);
  ASSERT_EQ(sp.session.getSpeakerCount(), 0);
  ASSERT_EQ(sp.Init(Keys({P("Srch-log", "2"), P("Lat-log", "1"), P("DC-log", "3"),
                          P("Command-Timeout", "30"), P("Text-Timeout", "300"),
                          P("Unambiguous-Command-Timeout", "20"), P("DC-max-stack-depth", "12")})),
            0);
  EXPECT_EQ(Level(Logfile::SRCH), 2);
  EXPECT_EQ(Level(Logfile::LAT), 1);
  EXPECT_EQ(Level(Logfile::NBST), 3);  // no key: kept
  EXPECT_EQ(Level(Logfile::ENG), 1);
  EXPECT_EQ(Morvind::Trace.Level(), 3);
  EXPECT_EQ(deco_parms.command_timeout, 30);
  EXPECT_EQ(deco_parms.text_timeout, 300);
  EXPECT_EQ(deco_parms.unambig_timeout, 20);
  EXPECT_EQ(sp.settings.max_stack_depth, 12);
  EXPECT_EQ(sp.session.getSpeakerCount(), 1);

  // The whole mask is saved, so a change in any category would show, not just in those checked by
  // name above.
  const uint32_t mask = LoggerP->LevelMask();
  ASSERT_EQ(sp.Init(Keys({P("Srch-log", "0"), P("Lat-log", "3"), P("Nbest-log", "0"),
                          P("DC-log", "2"), P("Command-Timeout", "60"), P("Text-Timeout", "600"),
                          P("Unambiguous-Command-Timeout", "50"), P("DC-max-stack-depth", "14")})),
            0);
  EXPECT_EQ(LoggerP->LevelMask(), mask);
  EXPECT_EQ(Morvind::Trace.Level(), 3);
  EXPECT_EQ(deco_parms.command_timeout, 30);
  EXPECT_EQ(deco_parms.text_timeout, 300);
  EXPECT_EQ(deco_parms.unambig_timeout, 20);
  EXPECT_EQ(sp.settings.max_stack_depth, 14);  // the table is read every time
  EXPECT_EQ(sp.session.getSpeakerCount(), 2);
}

// The levels differ from each other, so one shared default written to all of them would change the
// mask.
TEST_F(DcSpeaker, AbsentLevelKeysKeepEveryLevel) {
  levels_.Set(Logfile::SRCH, 3);
  levels_.Set(Logfile::CONF, 2);
  levels_.Set(Logfile::LAT, 0);
  const uint32_t mask = LoggerP->LevelMask();
  Speaker sp(aid_);
  ASSERT_EQ(sp.Init(Keys({})), 0);
  EXPECT_EQ(LoggerP->LevelMask(), mask);
}

// With flag 0x100 set, a missing key gives level 1 and a present one its own value. Without the
// flag the key has no effect: the level stays 0 and no DC-log line is traced.
TEST_F(DcSpeaker, DcLogOnlyWithExtendedTracing) {
  struct Case {
    int32_t trace_flags;
    Lines keys;
    int level;
  };
  const Case cases[] = {
      {0x100, {}, 1},
      {0x100, {P("DC-log", "3")}, 3},
      {0, {P("DC-log", "3")}, 0},
  };
  for (const Case& c : cases) {
    // The reset comes before the flags are set, so it cannot undo the case's own value.
    ResetDecoderState();
    deco_parms.trace_flags = c.trace_flags;
    Morvind::Trace.Set_Log_Level(0);
    Speaker sp(aid_);
    fixtures::LogCapture cap;
    ASSERT_EQ(sp.Init(Keys(c.keys)), 0);
    EXPECT_EQ(Morvind::Trace.Level(), c.level) << c.trace_flags;
    EXPECT_EQ(fixtures::Traced(cap, "DC-log"), c.trace_flags != 0) << fixtures::Dump(cap);
  }
}

// After defaults are filled in, text is raised to at least command and unambiguous lowered to at
// most command: 50, 10 and 80 give 50, 50, 50. Recognition defaults to 25, 200, 25 and enrollment
// to 100, 250, 100, so one key can end differently: text 20 becomes 25 in one set and 100 in the
// other. An enrollment of 0 leaves the enrollment set untouched.
TEST_F(DcSpeaker, TimeoutDefaultsAndOrder) {
  struct Timeouts {
    int32_t command, text, unambig;
    bool operator==(const Timeouts&) const = default;
  };
  struct Case {
    const char* name;
    int enrollment;
    Lines keys;
    Timeouts recognition, enroll;
  };
  const Case cases[] = {
      {"recognition defaults", 0, {}, {25, 200, 25}, {0, 0, 0}},
      {"enrollment defaults", 1, {}, {25, 200, 25}, {100, 250, 100}},
      {"unambiguous defaults to command",
       1,
       {P("Command-Timeout", "40"), P("Text-Timeout", "300")},
       {40, 300, 40},
       {40, 300, 40}},
      {"both ordered",
       1,
       {P("Command-Timeout", "50"), P("Text-Timeout", "10"),
        P("Unambiguous-Command-Timeout", "80")},
       {50, 50, 50},
       {50, 50, 50}},
      {"text raised to command", 1, {P("Text-Timeout", "20")}, {25, 25, 25}, {100, 100, 100}},
      {"unambiguous lowered to command",
       2,
       {P("Unambiguous-Command-Timeout", "500")},
       {25, 200, 25},
       {100, 250, 100}},
      {"unambiguous below command kept",
       0,
       {P("Unambiguous-Command-Timeout", "10")},
       {25, 200, 10},
       {0, 0, 0}},
  };
  for (const Case& c : cases) {
    // deco_parms outlives the Speaker; without this reset the enrollment values of one case would
    // still stand where a later one expects zeros.
    ResetDecoderState();
    Speaker sp(aid_);
    ASSERT_EQ(sp.Init(Keys(c.keys), c.enrollment), 0);
    EXPECT_EQ(
        (Timeouts{deco_parms.command_timeout, deco_parms.text_timeout, deco_parms.unambig_timeout}),
        c.recognition)
        << c.name;
    EXPECT_EQ((Timeouts{deco_parms.enroll_command_timeout, deco_parms.enroll_text_timeout,
                        deco_parms.enroll_unambig_timeout}),
              c.enroll)
        << c.name;
  }
}

// Unlike the recognition set, the enrollment set is rebuilt by both calls. The unambiguous timeout
// has no key in either file and follows the new command timeout, from 30 to 70.
TEST_F(DcSpeaker, EnrollmentTimeoutsAtEveryInitialisation) {
  Speaker sp(aid_);
  ASSERT_EQ(sp.Init(Keys({P("Command-Timeout", "30")}), 1), 0);
  EXPECT_EQ(deco_parms.enroll_command_timeout, 30);
  EXPECT_EQ(deco_parms.enroll_text_timeout, 250);
  EXPECT_EQ(deco_parms.enroll_unambig_timeout, 30);
  ASSERT_EQ(sp.Init(Keys({P("Command-Timeout", "70"), P("Text-Timeout", "400")}), 1), 0);
  EXPECT_EQ(deco_parms.enroll_command_timeout, 70);
  EXPECT_EQ(deco_parms.enroll_text_timeout, 400);
  EXPECT_EQ(deco_parms.enroll_unambig_timeout, 70);
  EXPECT_EQ(deco_parms.command_timeout, 30);  // recognition: first time only
  EXPECT_EQ(deco_parms.text_timeout, 200);
  EXPECT_EQ(deco_parms.unambig_timeout, 30);
}

TEST_F(DcSpeaker, CreatesMatchesReplacesThemAndCounts) {
  // The engine count is shared by the process, so the test compares with its starting value
  // instead of a fixed number.
  const int engines = dm_buffers::Get().engines;
  Speaker sp(aid_);
  PhoneTranslatorView* trans = &sp.data.trans();
  ASSERT_GT(trans->GetPhoneNum(), 0);

  ASSERT_EQ(sp.Init(Keys({})), 0);
  ASSERT_NE(sp.fm, nullptr);
  ASSERT_NE(sp.dm, nullptr);
  EXPECT_EQ(sp.fm->num_phones, trans->GetPhoneNum());
  EXPECT_EQ(sp.dm->bsfTrans, trans);
  EXPECT_EQ(dm_buffers::Get().engines, engines + 1);
  EXPECT_EQ(sp.session.getSpeakerCount(), 1);

  stack* deferred = reinterpret_cast<stack*>(&sp);  // any non-null mark
  // Set between the two calls, like knob_applied below, so the second Init is seen to clear them
  // and not just to find them at zero.
  deco_parms.deferred_stack = deferred;
  sp.settings.knob_applied = 4;
  ASSERT_EQ(sp.Init(Keys({})), 0);
  // The new address is not compared with the old one, since the allocator may reuse it; the engine
  // count shows that the old object went.
  ASSERT_NE(sp.fm, nullptr);
  ASSERT_NE(sp.dm, nullptr);
  EXPECT_EQ(sp.dm->bsfTrans, trans);
  EXPECT_EQ(dm_buffers::Get().engines, engines + 1);  // the first one went
  EXPECT_EQ(sp.session.getSpeakerCount(), 2);
  EXPECT_EQ(sp.settings.knob_applied, 0);
  EXPECT_EQ(deco_parms.deferred_stack, nullptr);
}

// The accessors of SessionRecoParms give converted values: 1.5 x 256 = 384 and log10(0.01) x 256 =
// -512.
TEST_F(DcSpeaker, SessionRecoParmsFollowKeys) {
  Speaker sp(aid_);
  Resolve* r = Keys({P("DC-lm-weight2", "1.5"), P("DC-continuous-speech", "1"),
                     P("DC-Interword-Silence", "<sil>"), P("DC-const-grammar-prob", "0.01")});
  ASSERT_EQ(sp.Init(r), 0);
  r->close();  // the silence word is the settings' own copy
  const SessionRecoParms& reco = sp.settings;
  EXPECT_EQ(reco.LmWeight(), 384);
  EXPECT_EQ(reco.ContinuousSpeech(), 1);
  EXPECT_STREQ(reco.InterwordSilence(), "<sil>");
  EXPECT_EQ(reco.ConstGrammarScore(), -512);
}

// Both levels are run, so the header is shown to be absent at 1 as well as present at 2.
TEST_F(DcSpeaker, HeaderAtEngLevelTwo) {
  for (const int level : {1, 2}) {
    levels_.Set(Logfile::ENG, level);
    Speaker sp(aid_);
    fixtures::LogCapture cap;
    ASSERT_EQ(sp.Init(Keys({})), 0);
    EXPECT_EQ(fixtures::Traced(cap, "Initializing a Speaker ---"), level == 2) << level;
  }
}

// A null resolver is accepted and acts like an empty key file. Enrollment 1 brings in the
// enrollment defaults too, hence the text timeout of 250 beside the recognition command timeout of
// 25.
TEST_F(DcSpeaker, WithoutResolverEveryKeyTakesItsDefault) {
  Speaker sp(aid_);
  ASSERT_EQ(sp.Init(nullptr, 1), 0);
  EXPECT_NE(sp.fm, nullptr);
  EXPECT_NE(sp.dm, nullptr);
  EXPECT_EQ(sp.settings.max_stack_depth, 10);
  EXPECT_EQ(sp.settings.good_dm_score, 7680);
  EXPECT_EQ(sp.settings.interword_silence, "<silence>");
  EXPECT_EQ(deco_parms.command_timeout, 25);
  EXPECT_EQ(deco_parms.enroll_text_timeout, 250);
  EXPECT_EQ(sp.session.getSpeakerCount(), 1);
}

}  // namespace dc_speaker_test
