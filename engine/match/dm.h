#pragma once

#include <cstdint>
#include <memory>

#include "match/detailed_match.h"

class RankData;

// Per-record state of the detailed-match engine.
struct matchRecord {
  int16_t nArcs;            // 0: a banana record
  int16_t firstLive;        // states before it are no longer computed
  int16_t countdown;        // -1 until the record starts to end
  int16_t bestEndTime;      // window frame of bestEndScore; later wins a tie
  int16_t lastTime;         // last window frame processed
  int16_t preSilenceFrame;  // window frame where the best end's path left the speech
  // Per state from nArcs - 3 to the word end: the window frame at which
  // the best path into it left the word's speech for its trailing silence.
  int16_t speechEnd[4];
  int32_t* column;          // state scores; column[nArcs] is the word end
  int32_t endScores[detailedMatch::kMaxWindow];
  int32_t bestEndScore;
  int32_t maxColumn;
  int32_t bestPreSilence;
  int32_t scale;   // logScale when set up or last rescaled
  int32_t cutoff;  // fall below maxColumn that starts the ending
};

// The detailed-match engine: a left-to-right model over each record's
// alloarcs, scored from rank positions of the window's labels.
class dm : public detailedMatch {
 public:
  // Stored for a probability-like parameter that is not positive.
  static constexpr int32_t kNoProbability = -8323072;
  static constexpr int kMaxRankPositions = 255;
  static constexpr int kBananaFrames = 100;

  dm(Resolve* resolve, PhoneTranslatorView* trans, const RankData* ranks);
  ~dm() override;

  int16_t getRankProb(int16_t rank) override;
  int16_t getSelfTrans(int16_t arc) override { return selfTrans[arc]; }
  int16_t getForwardTrans(int16_t arc) override { return forwardTrans[arc]; }
  int runMatch(bndy* b, int records) override;
  int runMumbleMatch(bndy* b) override;
  int runSilenceMatch(bndy* b) override;
  int continueMatch(bndy* b) override;

  void initMatch(const bndy* b, int records);
  int computeResults(int lb, int records, int firstFrame, int oneShot);
  void saveResults(int records, int lb);
  void scaleDown(int records, int frame);
  int runSilenceMachine(int t);
  int runBananaMatch(int t, int record, const int16_t* frameLabels, int entry);

  // Score of a probability-like parameter (kNoProbability when x <= 0).
  static int32_t ParameterScore(double x);

  int32_t numRankProbs = 0;
  int32_t ranksPerFrame = 0;
  int32_t loopPhones = 0;
  int32_t numAlloarcs = 0;
  int32_t minMumble = 0;
  int32_t silenceBuffer = 15;
  std::unique_ptr<int16_t[]> rankProb;
  std::unique_ptr<int16_t[]> forwardTrans;
  std::unique_ptr<int16_t[]> selfTrans;
  std::unique_ptr<int16_t[]> loopScores;
  int16_t splitScale = 0;
  int32_t initialScale = 0;
  int32_t rowFactor = 0;
  int32_t relativeFactor = 0;
  int32_t rescaleStep = 0;
  int32_t truncDelta = 0;
  int32_t matchCutoff = 0;
  int32_t silenceWordCutoff = 0;
  int32_t silenceCutoff = 0;
  int32_t mumbleCutoff = 0;
  int32_t pacedCutoff = 0;
  int16_t tailScale = 0;

  // The batch in progress (one match at a time).
  static matchRecord match[kMaxRecords];
  static int16_t tail_vec[kMaxWindow];
  static int32_t startDist[100];
  static int32_t startDistLen;
  static int32_t global_max_profile;
  static int32_t logScale;
  static int32_t saveBsfs;
  static int32_t saveTime;
  // Silence machine and mumble state.
  static int32_t silenceMachine[3];
  static int32_t priorSilenceProb;
  static int32_t priorSilenceDiff;
  static int32_t silenceState;
  static int32_t silenceCount;
  static int32_t mumbling;

 private:
  void ReadParameters(Resolve* resolve);
  void BuildTables();
  void ResetSilenceMachine();
  // Output scores and rank positions of window frame t.
  void PrepareFrame(int t);
  // One frame of record i's model; its column maximum, end score in *end.
  int32_t StepRecord(int i, int t, int entry, int32_t* end);

  const RankData* ranks_;
};

// A new engine over the session's rank tables.
detailedMatch* createDM(Resolve* resolve, PhoneTranslatorView* trans);
