/*
 * Builds a session's two matches and fills its decoder settings from the keys of a resolver. Real
 * key values become integers in 1/256 units, saturated to the width of their field. The main
 * stanza is read first, because its four search limits are the defaults for the speed and accuracy
 * stanzas. The selected stanza is state of the resolver, so each read depends on the last Select.
 * Timeouts and trace levels go to data outside the session's settings.
 */
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

#include "decoder/dec.h"
#include "decoder/dc_log.h"
#include "decoder/deco_parms.h"
#include "vocab/graph_grammars.h"
#include "decoder/decoder_settings.h"
#include "foundation/logfile.h"
#include "foundation/morvind.h"
#include "foundation/resolve.h"
#include "match/detailed_match.h"
#include "match/dm.h"
#include "match/fm_host.h"
#include "server/session.h"
#include "vocab/bsf_trans.h"

namespace {

constexpr char kParameters[] = "Parameters";
constexpr char kSpeedParameters[] = "SpeedParameters";
constexpr char kAccuracyParameters[] = "AccuracyParameters";

constexpr int kBatchEnrollment = 2;          // enrollment value flag
// This is -127 in 1/256 units, so it still fits an int16_t.
constexpr int16_t kImpossibleScore = -32512;

// Keys of the trace levels, by log category.
constexpr const char* kLevelKeys[] = {
    "Eng-log",   "Wsi-log", "Aud-log",   "Sigpro-log", "Fm-log",   "Dm-log",
    "Lm-log",    "Aw-log",  "Train-log", "Nbest-log",  "Conf-log", "Srch-log",
    "Vocab-log", "Api-log", "Seq-log",   "Lat-log",
};
// Keys and log types are paired by index. The assertion checks only that the lengths agree; their
// order has to be kept the same by hand.
static_assert(std::size(kLevelKeys) == std::size(Logfile::StaticLogTypes));

// Rounded half away from zero, saturated to T (NaN gives 0): key values
// are outside input and may be anything strtod accepts.
template <typename T>
T Rounded(double v) {
  // NaN has to go first: it would fail both range tests below and reach the cast.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // Both limits are tested before the cast, since converting an out-of-range double to an integer
  // is undefined. Rounded<int16_t>(40000.0) gives 32767.
  if (r <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (r >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}

// x256: a real value in 1/256 units.
template <typename T>
T Scaled(double x) {
  // A key value of 0.12 becomes 30.72 and is stored as 31. In an int16_t, values from about 128 up
  // saturate.
  return Rounded<T>(256.0 * x);
}

// 256 log10(x), or the impossible score for x <= 0.
int16_t LogScore(double x) {
  // Written as a negation so that NaN counts as impossible too. An x of 0.1 gives -256, an x of 1
  // gives 0.
  if (!(x > 0.0)) return kImpossibleScore;
  return Rounded<int16_t>(256.0 * std::log10(x));
}

// A detailed-match score less the match normalisation.
int32_t LessNormalisation(int32_t score, int32_t normalisation) {
  // The difference is taken in 64 bits, as two int32_t values far apart would overflow before they
  // could be clamped.
  const int64_t v = int64_t{score} - normalisation;
  return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}

int16_t Saturated16(int v) {
  return static_cast<int16_t>(v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : v);
}

// Typed reads of the selected stanza; without a resolver every key takes
// its default. Tracing, clamping and range warnings are the resolver's.
class KeyReader {
 public:
  // The resolver is borrowed, not owned, and may be null.
  explicit KeyReader(Resolve* resolve) : resolve_(resolve) {}

  void Select(const char* stanza) {
    if (resolve_ != nullptr) resolve_->SetStanza(stanza);
  }
  // The limits are only handed to the resolver; without one the default comes back unclamped.
  int Int(const char* key, int def, int lo = INT_MIN, int hi = INT_MAX) {
    int v = def;
    if (resolve_ != nullptr) resolve_->Parameter(key, v, def, lo, hi);
    return v;
  }
  // Narrowing saturates instead of wrapping, so a key value of 100000 is read as 32767.
  int16_t Short(const char* key, int def, int lo = INT_MIN, int hi = INT_MAX) {
    return Saturated16(Int(key, def, lo, hi));
  }
  double Real(const char* key, double def, double lo = -DBL_MAX, double hi = DBL_MAX) {
    double v = def;
    if (resolve_ != nullptr) resolve_->Parameter(key, v, def, lo, hi);
    return v;
  }
  float Float(const char* key, double def) { return static_cast<float>(Real(key, def)); }
  // Falls back to def when the resolver leaves a null pointer; the result is null only if def is.
  const char* Text(const char* key, const char* def) {
    const char* v = def;
    if (resolve_ != nullptr) resolve_->Parameter(key, v, def);
    return v != nullptr ? v : def;
  }

 private:
  Resolve* resolve_;
};

// Highest level (0..3) at which category c traces.
int CurrentLevel(int c) {
  // Probes from the top down, so the first enabled level is the highest; 0 means that none of the
  // three is on.
  for (int level = 3; level >= 1; --level)
    if (LoggerP->Enabled(c, level)) return level;
  return 0;
}

// The current level serves as the default, so a category without a key keeps the level it has.
void ReadTraceLevels(KeyReader& keys) {
  for (int c = 0; c < static_cast<int>(std::size(kLevelKeys)); ++c) {
    const int level = keys.Int(kLevelKeys[c], CurrentLevel(c));
    LoggerP->Set_Log_Level(Logfile::StaticLogTypes[c].mask, level);
  }
  // The sequence trace level is touched only under the extended tracing flag, where a missing key
  // sets it to 1.
  if ((deco_parms.trace_flags & kExtendedTracing) != 0)
    Morvind::Trace.Set_Log_Level(keys.Int("DC-log", 1));
}

// The three timeouts of one session kind, then put in order:
// unambiguous <= command <= text.
void ReadTimeouts(KeyReader& keys, int command_def, int text_def, int32_t& command, int32_t& text,
                  int32_t& unambig) {
  // The command timeout is the fixed point: the other two are moved to meet it. With command 25,
  // text 20 and unambiguous 40, all three end at 25. An unset unambiguous key takes the command
  // value just read.
  command = keys.Int("Command-Timeout", command_def);
  text = keys.Int("Text-Timeout", text_def);
  unambig = keys.Int("Unambiguous-Command-Timeout", command);
  if (unambig > command) unambig = command;
  if (text < command) text = command;
}

// The limits the speed knob chooses from, as real key values.
struct Limits {
  double envelope_delta;
  int stack_depth;
  int fm_max_rank;
  double wfm_max_below;
};

// Reads the four limits from the selected stanza, each falling back to its own member of def, so a
// stanza may override just some of them.
Limits ReadLimits(KeyReader& keys, const Limits& def) {
  Limits l;
  l.envelope_delta = keys.Real("DC-envelope-delta", def.envelope_delta, 0.1, 10.0);
  l.stack_depth = keys.Int("DC-max-stack-depth", def.stack_depth, 1, 50);
  l.fm_max_rank = keys.Int("DC-fm-max-rank", def.fm_max_rank, 1, 2000);
  l.wfm_max_below = keys.Real("DC-wfm-max-below", def.wfm_max_below, -100.0, 100.0);
  return l;
}

// Only the two real limits are scaled: an envelope delta of 2.5 is stored as 640, a stack depth of
// 10 as 10.
void StoreLimits(const Limits& l, int32_t& envelope_delta, int16_t& stack_depth,
                 int16_t& fm_max_rank, int16_t& wfm_max_below) {
  envelope_delta = Scaled<int32_t>(l.envelope_delta);
  stack_depth = Saturated16(l.stack_depth);
  fm_max_rank = Saturated16(l.fm_max_rank);
  wfm_max_below = Scaled<int16_t>(l.wfm_max_below);
}

// Confidence curve: x0 = 0, three energies and four averages shifted by
// the phrase bias, then the slope and intercept of each of the three lines.
void ReadConfidenceCurve(KeyReader& keys, DecoderSettings& s) {
  s.curve_x[0] = 0.0f;
  s.curve_x[1] = keys.Float("DC-Energy-1", 400.0);
  s.curve_x[2] = keys.Float("DC-Energy-2", 500.0);
  s.curve_x[3] = keys.Float("DC-Energy-3", 800.0);
  s.curve_y[0] = keys.Float("DC-DM-avg-0", 0.0);
  s.curve_y[1] = keys.Float("DC-DM-avg-1", 0.0);
  s.curve_y[2] = keys.Float("DC-DM-avg-2", 10.0);
  s.curve_y[3] = keys.Float("DC-DM-avg-3", 13.0);
  s.phrase_min_length = keys.Float("DC-Phrase-Min-Length", 0.0);
  s.phrase_bias = keys.Float("DC-DM-Phrase-Bias", -50.0);
  // Taken from the bias as a plain rounded integer, not in 1/256 units.
  s.noise_rejection = Rounded<int32_t>(s.phrase_bias);
  s.start_on_firmup = keys.Short("DC-Start-On-Firmup", 1);
  // The bias must be added before the lines are computed, since slopes and intercepts are derived
  // from the shifted averages. With the defaults the averages become -50, -50, -40 and -37.
  for (float& y : s.curve_y) y += s.phrase_bias;
  for (int i = 1; i <= 3; ++i) {
    const float dx = s.curve_x[i] - s.curve_x[i - 1];
    // Two equal energies would make an infinite slope: that line stays flat.
    const float slope = dx != 0.0f ? (s.curve_y[i] - s.curve_y[i - 1]) / dx : 0.0f;
    s.curve_slope[i - 1] = slope;
    // Each line passes through its left point. The second default line runs from (400, -50) to
    // (500, -40), giving slope 0.1 and intercept -90.
    s.curve_intercept[i - 1] = s.curve_y[i - 1] - slope * s.curve_x[i - 1];
  }
}

void TraceStanza(const char* stanza) { KEL_TRACE(Logfile::ENG, 1, "%s\n", stanza); }

}  // namespace

// Returns 0 on every path. The objects that fm and dm point to on entry are deleted, so the caller
// must own them and hold no other use of them; both are replaced by new ones.
int DC_Speaker_Initialize(Session& session, DecoderSettings& settings, Resolve* parameters,
                          int enrollment, FM_Class*& fm, detailedMatch*& dm) {
  EngHeader("Initializing a Speaker", 2);
  KeyReader keys(parameters);
  keys.Select(kParameters);

  // These go to the shared decoder parameters, so they are read only while the session's speaker
  // count is 0. The enrollment timeouts below are read again at each enrollment call.
  if (session.getSpeakerCount() == 0) {
    ReadTraceLevels(keys);
    ReadTimeouts(keys, 25, 200, deco_parms.command_timeout, deco_parms.text_timeout,
                 deco_parms.unambig_timeout);
    // Passed on only after ReadTimeouts has put them in order.
    graph_grammars()->Timeouts(deco_parms.command_timeout, deco_parms.unambig_timeout);
  }
  if (enrollment != 0)
    ReadTimeouts(keys, 100, 250, deco_parms.enroll_command_timeout, deco_parms.enroll_text_timeout,
                 deco_parms.enroll_unambig_timeout);

  // A repeated initialisation replaces the session's matches.
  delete fm;
  fm = nullptr;
  delete dm;
  dm = nullptr;
  // Both matches are built over this translator, which therefore has to outlive them.
  BsfTrans* trans = session.getProtData().ProtBsfTrans;
  fm = createFM(parameters, trans, session.getRankData());
  dm = createDM(parameters, trans);
  // One normalisation, in the same 1/256 units as the scores, is subtracted from the bad, good and
  // average thresholds alike.
  const int32_t normalisation = Rounded<int32_t>(256.0 * detailedMatch::matchNormalization());

  DecoderSettings& s = settings;
  const bool batch = (enrollment & kBatchEnrollment) != 0;
  // The envelope is kept as a real value because it has two further uses: as the default of the
  // delta0 key and as a member of the balanced limits.
  const double envelope = keys.Real("DC-envelope-delta", 2.5, 0.1, 10.0);
  s.envelope_delta0 = Scaled<int32_t>(keys.Real("DC-envelope-delta0", envelope));
  // Batch enrollment has keys of its own for the bad and average scores, both with default -100,
  // while the good score has one key for both cases. The ordinary default of 20 becomes 5120
  // before normalisation.
  const int32_t bad = Scaled<int32_t>(batch ? keys.Real("DC-bad-dm-score-batch", -100.0)
                                            : keys.Real("DC-bad-dm-score", 20.0));
  const int32_t good = Scaled<int32_t>(keys.Real("DC-good-dm-score", 35.0));
  const int32_t average = Scaled<int32_t>(batch ? keys.Real("DC-average-dm-score-batch", -100.0)
                                                : keys.Real("DC-average-dm-score", -1.0));
  s.bad_dm_score = LessNormalisation(bad, normalisation);
  s.good_dm_score = LessNormalisation(good, normalisation);
  s.average_dm_score = LessNormalisation(average, normalisation);
  s.quality_score_thresh = Scaled<int32_t>(keys.Real("DC-quality-score-thresh", 50.0));
  s.command_advantage = Scaled<int32_t>(keys.Real("DC-Command-Advantage", 2.5));
  // Penalties are given as positive key values and stored negated: 3.0 becomes -768.
  s.incomplete_command_penalty = Scaled<int16_t>(-keys.Real("DC-Incomplete-Command-Penalty", 0.0));
  s.incomplete_text_penalty = Scaled<int16_t>(-keys.Real("DC-Incomplete-Text-Penalty", 0.0));
  s.lm_weight2 = Scaled<int16_t>(keys.Real("DC-lm-weight2", 1.0));
  s.fm_weight2 = Scaled<int16_t>(keys.Real("DC-fm-weight2", 0.12));
  s.dm_weight2 = Scaled<int16_t>(keys.Real("DC-dm-weight2", 0.25));
  s.lm_weight1 = Scaled<int16_t>(keys.Real("DC-lm-weight1", 0.75));
  s.fm_weight1 = Scaled<int16_t>(keys.Real("DC-fm-weight1", 0.25));
  s.extn_backup = keys.Short("DC-extn-backup", 100);
  // This limit and fm_max_rank stay plain integers until the balanced set is complete, as the
  // speed and accuracy stanzas need them unconverted.
  const int stack_depth = keys.Int("DC-max-stack-depth", 10, 1, 50);
  s.fm_min_rank = keys.Short("DC-fm-min-rank", 2);
  const int fm_max_rank = keys.Int("DC-fm-max-rank", 40, 1, 2000);
  s.wfm_min_score = Scaled<int16_t>(keys.Real("DC-wfm-min-score", -4.0));
  const double wfm_max_below = keys.Real("DC-wfm-max-below", 4.0, -100.0, 100.0);
  // The member order must match the declaration of Limits, since the values are assigned by
  // position.
  const Limits balanced{envelope, stack_depth, fm_max_rank, wfm_max_below};
  StoreLimits(balanced, s.envelope_delta, s.max_stack_depth, s.fm_max_rank, s.wfm_max_below);
  s.same_sil_prob = Scaled<int16_t>(keys.Real("DC-same-sil-prob", -2.0));
  s.const_grammar_prob = LogScore(keys.Real("DC-const-grammar-prob", 0.1));
  // The default of 0.0 has no logarithm, so it is stored as the impossible score; the grammar
  // default of 0.1 above is stored as -256.
  s.const_lmprob_dlik = LogScore(keys.Real("DC-const-lmprob-dlik", 0.0));
  s.min_silence_length = keys.Short("DC-min-silence-length", 1);
  s.altword_fuzziness = keys.Short("DC-altword-fuzziness", 0);
  s.matcher_context = keys.Short("DC-matcher-context", 0);
  s.command_acknowledge = keys.Short("DC-command-acknowledge", 0);
  s.continuous_speech = keys.Short("DC-continuous-speech", 0);
  s.hide_infirm_words = keys.Short("DC-hide-infirm-words", 1);
  s.score_type = keys.Short("DC-Score-To-Return", 0);
  // Both fields start equal, from the same key.
  s.requested_score_type = s.score_type;
  s.confidence_weight = keys.Float("DC-Confidence-Weight", 1.0);
  s.lo_frame_dlik = keys.Float("DC-lo-frame-dlik", -0.5);
  s.hi_frame_dlik = keys.Float("DC-hi-frame-dlik", 0.5);
  s.lo_raw_conf_score = keys.Float("DC-lo-raw-conf-score", 0.0);
  s.hi_raw_conf_score = keys.Float("DC-hi-raw-conf-score", 500.0);
  s.trainer_min_conf = keys.Short("DC-trainer-min-conf", 160);
  s.mllr_pre_count = keys.Float("DC-mllr-pre-count", 1000.0);
  s.interword_silence = keys.Text("DC-Interword-Silence", "<silence>");
  s.favour_complete_path = keys.Int("DC-Favour-Complete-Path", 0);
  s.rejection_type = keys.Int("DC-rejection-type", 0);

  // Has to run while the main stanza is still selected, as it reads its keys from there.
  ReadConfidenceCurve(keys, s);

  TraceStanza(kSpeedParameters);
  keys.Select(kSpeedParameters);
  // A key missing from the speed stanza takes the balanced value, not the built-in default; the
  // accuracy stanza works the same way.
  StoreLimits(ReadLimits(keys, balanced), s.speed_envelope_delta, s.speed_max_stack_depth,
              s.speed_fm_max_rank, s.speed_wfm_max_below);
  TraceStanza(kAccuracyParameters);
  keys.Select(kAccuracyParameters);
  StoreLimits(ReadLimits(keys, balanced), s.accuracy_envelope_delta, s.accuracy_max_stack_depth,
              s.accuracy_fm_max_rank, s.accuracy_wfm_max_below);
  // Selects the main stanza again, so a resolver that outlives this call is not left on the
  // accuracy keys.
  keys.Select(kParameters);

  session.countSpeakerInitialize();
  // Starts with no knob setting applied, as the balanced limits have just been stored.
  s.knob_applied = 0;
  deco_parms.deferred_stack = nullptr;
  return 0;
}
