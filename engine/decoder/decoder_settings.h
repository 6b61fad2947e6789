#pragma once

#include <cstdint>
#include <string>

#include "server/session_hooks.h"

class FM_Class;
class Resolve;
class Session;
class detailedMatch;

// The decoder settings of one session: search weights, thresholds, the
// speed and accuracy limits, the confidence curve and switches, read from
// the acoustic model's parameter file by DC_Speaker_Initialize. Scores are
// in 1/256 of log10 ("x256" below). Made and freed with the session's
// acoustic data; reached through Session::getRecoParms.
class DecoderSettings final : public SessionRecoParms {
 public:
  DecoderSettings() = default;
  DecoderSettings(const DecoderSettings&) = delete;
  DecoderSettings& operator=(const DecoderSettings&) = delete;

  // What the rest of the engine reads.
  int RejectionThreshold() const override { return rejection_level; }
  void SetRejectionThreshold(int value) override { rejection_level = value; }
  int SearchEnvelope() const override { return current_envelope_delta; }
  int LmWeight() const override { return lm_weight2; }
  int ContinuousSpeech() const override { return continuous_speech; }
  const char* InterwordSilence() const override { return interword_silence.c_str(); }
  short ConstGrammarScore() const override { return const_grammar_prob; }

  int32_t current_envelope_delta = 0;  // chosen by the speed knob
  int32_t envelope_delta = 0;          // x256
  int32_t speed_envelope_delta = 0;
  int32_t accuracy_envelope_delta = 0;
  int32_t envelope_delta0 = 0;
  int32_t bad_dm_score = 0;      // x256, less the match normalisation
  int32_t good_dm_score = 0;     // x256, less the match normalisation
  int32_t average_dm_score = 0;  // x256, less the match normalisation
  int32_t quality_score_thresh = 0;
  int32_t command_advantage = 0;
  int16_t incomplete_command_penalty = 0;  // negated x256
  int16_t incomplete_text_penalty = 0;     // negated x256
  int16_t lm_weight2 = 0;                  // x256
  int16_t fm_weight2 = 0;
  int16_t dm_weight2 = 0;
  int16_t lm_weight1 = 0;
  int16_t fm_weight1 = 0;
  int16_t extn_backup = 0;  // frames
  int16_t current_max_stack_depth = 0;
  int16_t max_stack_depth = 0;
  int16_t speed_max_stack_depth = 0;
  int16_t accuracy_max_stack_depth = 0;
  int16_t fm_min_rank = 0;
  int16_t current_fm_max_rank = 0;
  int16_t fm_max_rank = 0;
  int16_t speed_fm_max_rank = 0;
  int16_t accuracy_fm_max_rank = 0;
  int16_t wfm_min_score = 0;  // x256
  int16_t current_wfm_max_below = 0;
  int16_t wfm_max_below = 0;  // x256
  int16_t speed_wfm_max_below = 0;
  int16_t accuracy_wfm_max_below = 0;
  int16_t same_sil_prob = 0;           // x256
  int16_t const_grammar_prob = 0;      // 256 log10
  int16_t const_lmprob_dlik = 0;       // 256 log10
  int16_t min_silence_length = 0;
  int16_t knob_applied = 0;            // setting the speed knob last applied; 0: none
  int16_t altword_fuzziness = 0;       // frames around an alternates range
  int16_t matcher_context = 0;
  int16_t command_acknowledge = 0;
  int16_t continuous_speech = 0;
  int16_t hide_infirm_words = 0;
  int16_t start_on_firmup = 0;
  int16_t requested_score_type = 0;  // set by parameter 48
  int16_t score_type = 0;            // takes the requested type at microphone on
  float confidence_weight = 0;
  float lo_frame_dlik = 0;
  float hi_frame_dlik = 0;
  float lo_raw_conf_score = 0;
  float hi_raw_conf_score = 0;
  int16_t trainer_min_conf = 0;
  float mllr_pre_count = 0;
  // Confidence curve: three lines through (x[i-1], y[i-1]) and (x[i], y[i]).
  float curve_y[4] = {};
  float curve_x[4] = {};
  float curve_slope[3] = {};      // of line i + 1
  float curve_intercept[3] = {};  // of line i + 1
  float phrase_min_length = 0;
  float phrase_bias = 0;
  std::string interword_silence;
  int32_t noise_rejection = 0;        // set by parameter 50
  int32_t favour_complete_path = 0;   // set by parameter 49
  int32_t rejection_level = 0;        // 0..10; set by parameter 11
  int32_t rejection_type = 0;         // 0: the level is used, else deco_parms' threshold
};

// The current session's decoder settings, or null (no current session, or
// one whose settings are not the decoder's).
DecoderSettings* CurrentDecoderSettings();

// Fills settings from the "Parameters" resolver of session's acoustic
// model (also its "SpeedParameters" and "AccuracyParameters" stanzas),
// sets the trace levels and recognition timeouts at the session's first
// initialisation and the enrollment timeouts for an enrollment session
// (enrollment: the session's enrollment value, 0 for recognition), and
// creates the session's fast and detailed match into fm and dm (deleting
// what they held; the caller owns the new ones). Counts the initialisation
// on the session. A null parameters gives every key its default. Returns 0.
int DC_Speaker_Initialize(Session& session, DecoderSettings& settings, Resolve* parameters,
                          int enrollment, FM_Class*& fm, detailedMatch*& dm);
