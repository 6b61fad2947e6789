#pragma once

#include <cstdint>
#include <vector>

#include "foundation/morvind.h"
#include "frontend/leaf_search.h"

class Resolve;

// Real-time phone labels: each frame's ranked labels become observation
// probabilities of a small phone network's states (through the session's
// rank probabilities), a delayed-decision search labels the frames, and the
// decided labels go to the clients registered for phonetics notifications
// as they come. Silence stretches go as runs of the silence label.
class Phonetics : public Morvind {
 public:
  // Init_Phonetics results: the first check that failed.
  enum : int {
    kInitOk = 0,
    kNoControl = 1,
    kBadVersion = 2,
    kShortForStates = 3,
    kShortForTransitionCounts = 4,
    kShortForStartCount = 5,
    kShortForStartStates = 6,
    kShortForFinalCount = 7,
    kShortForFinalStates = 8,
    kShortForTransitionTotal = 9,
    kTransitionsNotTotal = 10,
    kProbabilitiesNotTotal = 11,
    kMapNotStatesPlusOne = 12,
    kSearchInitialised = 13,
    // A count, start or final state or transition target that does not fit
    // the network: fewer than one state or start state, a negative count,
    // transition counts not adding up to the total, a state outside [0, N).
    kNetworkInconsistent = 14,
  };

  static constexpr int kControlVersion = 1;
  // File tags and settings of the "Phonetics" stanza.
  static constexpr const char* kControlTag = "Phonetics_Control";
  static constexpr const char* kTransitionsTag = "Phonetics_Transitions";
  static constexpr const char* kProbabilitiesTag = "Phonetics_Probabilities";
  static constexpr const char* kMapTag = "Phonetics_Map";
  static constexpr const char* kThresholdKey = "Phonetics_Search_Threshold";
  static constexpr const char* kMaxDelayKey = "Phonetics_Max_Delay";
  static constexpr double kDefaultThreshold = 10.0;
  static constexpr int kDefaultMaxDelay = 30;
  // A decision batch must fit one notification.
  static constexpr int kMaxDelayLimit = 16383;

  Phonetics() = default;
  ~Phonetics() override = default;
  Phonetics(const Phonetics&) = delete;
  Phonetics& operator=(const Phonetics&) = delete;

  // Loads the network files and settings named in the current stanza of
  // resolve (the caller switches it to "Phonetics") and initialises the
  // search. kInitOk enables the phone labels; any other result leaves this
  // object as it was (off, unless an earlier call succeeded).
  int Init_Phonetics(Resolve& resolve);
  bool Enabled() const { return enabled_ != 0; }

  // Once per frame of the labelling loop. labels holds frames rows of
  // stride 16-bit entries: a speech row carries its labels of ranks 1..R in
  // entries 1..R; a silence row holds -1 in entry 0 and the running count
  // of silence frames in entry 1. frame_flag: the call carries a new frame;
  // start: the utterance's first call; end: its final one.
  void Process_Phonetics(const int16_t* labels, int frames, int stride, int frame_flag, int start,
                         int end);
  // The front end handed its oldest label rows away (handed_out of them);
  // kept rows, already seen, now lead the block.
  void Reset_Labels(int handed_out = 0, int kept = 0);

  // One notification: the phone ids of n states with their scores in
  // tenths of decibels (floored at the rank tables' floor probability).
  void Ship_Phonetics(int n, const int32_t* states, const double* scores);
  // n entries of the silence id, scored 0.
  void Ship_Silence(int n);

  int States() const { return n_; }
  int MaxDelay() const { return max_delay_; }
  double Threshold() const { return threshold_; }
  int16_t PhoneId(int state) const;
  int16_t SilenceId() const { return PhoneId(n_); }

 private:
  void StartSearch();
  // Run the search's finish or one frame and send what it decides.
  void ShipFinish();
  void ShipFrame();
  // Fills the observations of the states from one speech row; false when
  // no rank tables are loaded.
  bool Observe(const int16_t* row, int stride);

  int32_t enabled_ = 0;
  int32_t restart_pending_ = 0;
  int32_t start_needed_ = 1;
  int32_t processed_ = 0;
  int32_t searching_ = 0;
  int32_t last_silence_count_ = 0;
  int32_t silence_run_ = 0;
  double threshold_ = kDefaultThreshold;
  double threshold_linear_ = 0.0;
  int32_t max_delay_ = kDefaultMaxDelay;
  int32_t n_ = 0;
  int32_t k1_ = 0;
  int32_t k2_ = 0;
  int32_t t_ = 0;
  // The network, decoded from the files.
  std::vector<int32_t> transition_counts_;
  std::vector<int32_t> start_states_;
  std::vector<int32_t> final_states_;
  std::vector<int32_t> targets_;
  std::vector<float> probabilities_;
  std::vector<int32_t> map_;  // empty without a map

  std::vector<double> observations_;
  std::vector<int16_t> ids_;
  std::vector<int16_t> scores_;
  std::vector<int16_t> zeros_;
  Leaf_Search search_;
};
