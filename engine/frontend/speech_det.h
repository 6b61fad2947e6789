#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frontend/math_lookup.h"
#include "frontend/rlabel_le.h"

class RLabel3;
class Resolve;
class SilDet3;
class LabelerSpeechSink;

namespace speech_det {
struct Bytes;
struct Cursor;
}  // namespace speech_det

// What the detector needs of the labeler: its L3 prototype priors, their
// count and the candidate-row length of its hand-off (get_RankSize()).
struct SpeechDetLabeler {
  rlabel::LeFloats priors;
  int32_t numProts = 0;
  int32_t rowLength = 0;
};

// The speech detector: decides four frames at a time whether the user
// speaks. Per frame, the nine energy observations of SilDet3 and the
// labeler's class evidence (how the frame's candidate prototypes fall into
// classes) form one vector; a PCA matrix projects it, one Gaussian mixture
// per class scores it, the costs are smoothed over a window, and a run
// machine with a minimum and a maximum decision time and a threshold turns
// them into speech (1) and silence (0) decisions, each change dated back to
// where its evidence began.
//
// Loading takes the model file (G mixtures, then the PCA record) and the
// class map (one byte per prototype, or a prototype-to-phone map with a
// phone-to-class map) from plain files or package entries of the resolver.
// Package entries are parsed where they lie; a single class map from a
// package is used in place, so that resolver must outlive the detector.
// Data whose class count differs from G, whose PCA input is not 9 + 3 G
// wide, or whose models are not as wide as the PCA output are refused.
//
// Calling order: construct, init_speechDetection, attach sink() to the
// labeler, init_Storage, set active; per utterance initialize_cell(1) at the
// first frame (3 when cell normalisation restarts the decisions); the
// labeler hands evidence through sink(); findSpeech(nullptr, nullptr) after
// every frame. Nothing fails at run time.
class SpeechDet {
 public:
  static constexpr int kFrames = 4;
  static constexpr int kObservations = 9;  // V
  // Bias of a component whose prior is 0, and the floor of log sums.
  static constexpr double kNoScore = -1000000.0;

  // File tags of the "Files" stanza.
  static constexpr const char* kModelsTag = "SpeechDet_Models";
  static constexpr const char* kClassMapTag = "SpeechDet_prot2class_map";
  static constexpr const char* kPhoneMapTag = "SpeechDet_prot2phone_map";
  static constexpr const char* kPhoneClassTag = "SpeechDet_phone2class_map";

  // One class's mixture: numMix components of dim values.
  struct mix_gauss_model {
    int32_t numMix = 0;
    int32_t dim = 0;
    std::vector<float> means;   // numMix rows of dim
    std::vector<float> vars;    // numMix rows of dim, variances
    std::vector<float> priors;  // numMix
    std::vector<double> bias;   // numMix
  };

  // Settings of the "Parameters" stanza (set_parameters).
  struct Settings {
    int32_t windowLength = 10;         // "SigPro_SpchDet_Window_Length"
    int32_t minDecisionTime = 5;       // "SigPro_SpchDet_MinDecision_Time"
    int32_t maxDecisionTime = 10;      // "SigPro_SpchDet_MaxDecision_Time"
    float minDecisionThreshold = 0;    // "SigPro_SpchDet_MinDecision_Threshold"
    float playDecisionThreshold = 0;   // "SigPro_SpchDet_PlayMinDecision_Threshold"
    int32_t useAllSilenceClasses = 1;  // "SigPro_SpchDet_UseAll_Silence_Classes"
    int32_t normalizeNProts = 1;       // "SigPro_SpchDet_Normalize_N_prots"
    int32_t fsmOutput = 0;             // "SigPro_SpchDet_FSM_Output"
    std::string fsmPath;               // "SigPro_SpchDet_FSM_Path"
    std::string fsmVocabulary;         // "SigPro_SpchDet_FSM_Vocabulary"
  };

  SpeechDet();
  ~SpeechDet();
  SpeechDet(const SpeechDet&) = delete;
  SpeechDet& operator=(const SpeechDet&) = delete;

  // Loads models, PCA matrix and class map through resolve's "Files"
  // stanza, then the settings from its "Parameters" stanza (the caller's
  // stanza is put back). 0, or -1 after a warning; the detector must then
  // not be used.
  int init_speechDetection(Resolve* resolve, const RLabel3& labeler);
  int init_speechDetection(Resolve* resolve, const SpeechDetLabeler& labeler);
  // Reads the settings from the current stanza of resolve.
  void set_parameters(Resolve& resolve);

  // Observation storage of silDet (ringSlots and silSlots rows), the
  // evidence ring (at least four rows) and the log-add table. 0, or -1
  // when silDet refuses the sizes.
  int init_Storage(int ringSlots, int silSlots, SilDet3* silDet);

  // The labeler's hand-off; owned by the detector.
  LabelerSpeechSink* sink() const;

  // Class evidence of four frames (see LabelerSpeechSink): appends four
  // rows to the evidence ring. best is not used.
  void Calculate_SpSilProbs_LogAdd(const float* scores, const int32_t* ids, const int32_t* counts,
                                   const float* floors, const float* best);
  // Decisions of four frames: with null arguments from the ring and
  // SilDet3 (null until the labeler has handed over rows, and while rows are
  // skipped after a restart); otherwise obs holds 4 rows of 9 observations
  // and lab 4 rows of labDim() evidence floats. The result points at
  // decisions and is valid until the next call.
  const int32_t* findSpeech(const float* obs, const float* lab);
  // 1: the play threshold is in force; anything else: the minimum one.
  void PromptPlaying(int playing);
  // 1: utterance start; 3: cell normalisation restart (see the .cpp).
  void initialize_cell(int mode);

  // Log-likelihood of x (R values) under model, in double precision.
  double getLikelihood(const float* x, const mix_gauss_model& model);
  // -1/2 sum (x_i - mean_i)^2 / var_i in single precision.
  static float gauss(const float* x, const float* mean, const float* var, int n);

  int numModels() const { return static_cast<int>(gmm_.size()); }
  int numClasses() const { return numClasses_; }
  int labDim() const { return 3 * numModels(); }
  int pcaRows() const { return pcaRows_; }
  int pcaCols() const { return pcaCols_; }
  const mix_gauss_model& model(int i) const { return gmm_[static_cast<std::size_t>(i)]; }
  const uint8_t* prot2class() const { return prot2class_; }
  bool mapBorrowed() const { return mapBorrowed_; }
  const Settings& settings() const { return settings_; }
  float activeThreshold() const { return activeThreshold_; }
  int smoothFrames() const { return smoothFrames_; }
  // Evidence of frame t (0..3) of the latest Calculate_SpSilProbs_LogAdd:
  // count feature, relative score and 0 for each class.
  const float* classRecord(int t) const { return &classRecords_[static_cast<std::size_t>(t) * labDim()]; }
  // Non-speech and speech cost of the latest frame decided.
  const float* costs() const { return costs_; }

  // Decision state; the front end reads these and also writes three of
  // them (host_speech_detect.cpp): it counts the silent frames the labeler
  // never sees into frameNum (and passedFrames while the cell normaliser
  // waits for speech) and marks speechStart once it has reported speech.
  int32_t decision = 0;
  int32_t reported = 0;
  int32_t decisions[kFrames] = {};
  int32_t favoursSpeech = 0;
  int32_t runLength = -1;
  float speechSum = 0;
  float silenceSum = 0;
  int32_t active = 0;
  int32_t speechStart = -1;
  int32_t frameNum = 0;
  int32_t decidedFrame = 0;
  int32_t framesSeen = 0;
  int32_t passedFrames = 0;
  int32_t changeFrame = 0;
  int32_t skipUntil = -1;
  int32_t startPending = 0;
  int32_t fsmCount = 0;
  int32_t fsmOpen = 0;

 private:
  class Sink;
  class DebugFile;

  // speech_det_load.cpp
  int LoadModels(Resolve& resolve);
  int ParseModels(const speech_det::Bytes& bytes, const char* path, bool image);
  int init_gmm(speech_det::Cursor& c, int index, bool image);
  int init_pca(speech_det::Cursor& c, const char* path);
  int init_prot2class(Resolve& resolve);
  int ReadSingleMap(const speech_det::Bytes& bytes);
  int ReadMapPair(const speech_det::Bytes& phones, const speech_det::Bytes& classes);
  static void computeBias(mix_gauss_model* model);
  // speech_det.cpp
  void storeLAB_Observations(const float* rows);
  void Decide(int f);
  // speech_det_debug.cpp
  void OpenDebugFiles();
  void CloseDebugFiles();
  void DebugModelLine(int model, float cost);
  void DebugFrameLines(bool changed, float rate);
  const char* ClassLabel(int model) const;

  std::unique_ptr<Sink> sink_;
  std::vector<mix_gauss_model> gmm_;
  SilDet3* silDet_ = nullptr;
  float obsBuffer_[kFrames * kObservations] = {};
  SpeechDetLabeler labeler_;
  const uint8_t* prot2class_ = nullptr;
  std::vector<uint8_t> ownMap_;
  bool mapBorrowed_ = false;
  int32_t numClasses_ = 0;
  std::vector<float> classRecords_;  // 4 rows of labDim
  std::vector<float> labRing_;       // ringSlots rows of labDim
  int32_t ringSlots_ = 0;
  int32_t ringWrite_ = 0;  // rows written since the ring was last taken
  std::vector<double> classSums_;
  std::vector<int32_t> classCounts_;
  std::vector<float> combined_;
  std::vector<float> projected_;  // 4 rows of R
  int32_t pcaRows_ = 0;           // R
  int32_t pcaCols_ = 0;           // Din
  std::vector<float> pca_;
  std::vector<double> componentScores_;
  Settings settings_;
  int32_t smoothFrames_ = 5;
  float activeThreshold_ = 0;
  std::vector<float> windows_[2];
  float costs_[2] = {};
  std::unique_ptr<DebugFile> fsmFile_;
  std::unique_ptr<DebugFile> traceFile_;
  Math_Lookup lookup_;
};
