#pragma once

#include <cstdint>

#include "foundation/morvind.h"
#include "match/fm_score.h"
#include "server/search_records.h"

class PhoneTranslatorView;
class Resolve;
class labelBuffer;

// The tables a match leaves behind for the stack decoder and the add-word
// builder. Matches run one at a time on the engine's thread, so every fast
// match shares one.
struct FM_Workspace {
  static constexpr int kMaxVocabs = 500;
  static constexpr int kMaxScores = 6000;

  bndy* start = nullptr;      // boundary of the current match
  int16_t* labels = nullptr;  // window labels, all ranks of a frame together
  int32_t paced_mode = 0;
  int16_t numFrames = 0;                   // frames in the window
  int32_t cum_match[kMaxVocabs + 1] = {};  // first result of each vocabulary
  FM_ScoreStruct FM_Scores[kMaxScores] = {};
  int16_t* aw_rbs = nullptr;  // end frames of add-word results
};

// The fast match: its tuning read from the acoustic model, the speed knob
// that picks among the tunings, and the label window of one match. The
// search itself lives in the derived class.
class FM_Class : public Morvind {
 public:
  // Run_Match and Init_Bsfgen results.
  static constexpr int kFetched = 0;       // labels in place; the match can run
  static constexpr int kNoSpeech = 1;      // silence at the start, or the burst ends too early
  static constexpr int kWaitLabels = 2;    // too few labels yet; the buffer's alarm is set
  static constexpr int kNoVocabulary = 3;  // Run_Match only
  static constexpr int kBadBoundary = 5;   // start-score count outside 1 .. 100
  static constexpr int kReleased = 6;      // the frames were already freed

  static constexpr int kMaxWindow = 200;  // frames one match looks at
  static constexpr int kListLengthCap = 1500;
  static constexpr int32_t kNoBoundary = -99;

  // Tuning records, in the order they are read; knob settings pick one.
  enum Record : int { kParameters = 0, kAccuracy = 1, kSpeed = 2, kNumRecords = 3 };

  // Reads the model-wide keys from the resolver's current stanza, then the
  // three tuning records; leaves "Parameters" current.
  FM_Class(Resolve* resolve, PhoneTranslatorView* translator);
  ~FM_Class() override;
  FM_Class(const FM_Class&) = delete;
  FM_Class& operator=(const FM_Class&) = delete;

  // Base parts: fetch the label window from the session's label buffer.
  virtual int Run_Match(int count, int* vocabularies, bndy* boundary, int paced);
  virtual int Init_Bsfgen(bndy* boundary, int frames);
  virtual int Run_Tree(unsigned short* entries) = 0;
  virtual int Wait_Tree(FM_ScoreStruct** scores, short** ends) = 0;
  virtual int Close_Bsfgen() = 0;

  // 0 .. 4 picks a record; -1 - s is slider position s (0 speed .. 100
  // accuracy) between them.
  void twistKnob(int setting);
  // The last match's result lists; 0.
  int Get_Matched(int** cum, FM_ScoreStruct** scores);
  void clear_mlb() { last_boundary = kNoBoundary; }

  static FM_Workspace& Work() { return work_; }

  // Current values, set by twistKnob.
  double Static_Path_Cutoff = 0;
  double static_cutoff[kNumRecords] = {};
  double Dynamic_Path_Cutoff = 0;
  double dynamic_cutoff[kNumRecords] = {};
  double Relative_Cutoff_Delta = 0;
  double relative_delta[kNumRecords] = {};
  // Model-wide tuning.
  double paced_path_cutoff = 0;
  double tail_scale_exponent = 0;
  double list_threshold = 0;
  double bad_best_score = 0;
  double rematch_delta = 0;
  double static_loop_cutoff = 0;  // probabilities
  double dynamic_loop_cutoff = 0;
  double output_truncation = 0;
  double overflow_scale = 0;
  int32_t num_phones = 0;
  int32_t bad_list_length = 0;
  int32_t min_list_length = 0;
  int32_t list_length[kNumRecords] = {};
  int32_t max_extendable = 0;
  int32_t min_extendable = 0;
  int32_t implicit_silence = 0;  // every word end may go on with silence
  int32_t use_dynamic = 0;       // raise the frame cutoffs from the best word
  int32_t applied_setting = 0;
  int32_t last_boundary = kNoBoundary;  // mlb of a reusable result
  int32_t Reuse_Delta = 0;
  int32_t reuse_delta[kNumRecords] = {};
  int32_t penaltyScale = 0;
  int32_t max_penalty[kNumRecords] = {};
  int32_t addword_active = 0;

 private:
  void ReadSettings(Resolve& resolve);
  // Current values from tuning record r.
  void ApplyRecord(int r);
  void ApplySlider(int position);
  // Reads frames lb .. into the workspace; one of the results above.
  int FetchLabels(int most, int fewest, int fewestAtEnd);

  static FM_Workspace work_;
};
