#pragma once

#include <cstdint>

#include "foundation/morvind.h"

class BaseformView;
class PhoneTranslatorView;
class Resolve;
struct bndy;
struct sel;

// One scored record of a detailed-match batch.
struct dmResStruct {
  enum Status : int32_t { ACTIVE = 0, FAILED = 1, DONE = 2, SILENCE = 3, END = 4 };

  int32_t status;
  int16_t* alloarcs;     // the sequence; its count is alloarcs[-1]
  uint8_t* arcs;         // arc number of each alloarc
  int16_t sharedPrefix;  // leading alloarcs equal to the previous record's
  int16_t profileLen;    // entries of profile
  int32_t score;         // best end score, rescaling undone
  int32_t firstEnd;      // absolute frame of profile[0]
  int32_t bestEnd;       // absolute frame of the best end score
  int32_t wordEnd;       // absolute frame where the word proper ends
  int16_t* profile;      // end scores relative to the best one
};

// One queue entry: the selection (null for arrays and add-word entries) and
// first its alloarcs, then, once its batch is formed, its record.
struct dmResultsStem {
  sel* selection;
  union {
    int16_t* alloarcs;
    dmResStruct* res;
  };
};

// Queue, label window and result records of the detailed match; the scoring
// is left to the engine (dm). All of it is process-wide: one match at a time.
class detailedMatch : public Morvind {
 public:
  // Results of getResults, getSilence and getLabels.
  static constexpr int kOK = 0;
  static constexpr int kERR = -1;     // labels already freed
  static constexpr int kNEED = -2;    // too few labels yet
  static constexpr int kNONE = -3;    // silence at the start, or the burst ended early
  static constexpr int kINCOMP = -4;  // batch alive at the labels' end; call again

  static constexpr int kMaxRecords = 80;
  static constexpr int kMaxWindow = 400;
  static constexpr int kNoScore = -32768;

  detailedMatch(Resolve* resolve, PhoneTranslatorView* trans);
  ~detailedMatch() override;
  detailedMatch(const detailedMatch&) = delete;
  detailedMatch& operator=(const detailedMatch&) = delete;

  virtual int16_t getRankProb(int16_t rank) = 0;
  virtual int16_t getSelfTrans(int16_t arc) = 0;
  virtual int16_t getForwardTrans(int16_t arc) = 0;
  virtual int runMatch(bndy* b, int records) = 0;
  virtual int runMumbleMatch(bndy* b) = 0;
  virtual int runSilenceMatch(bndy* b) = 0;
  virtual int continueMatch(bndy* b) = 0;

  int submitBaseform(sel* s, int liaison, BaseformView* cloud);
  int submitArray(int n, const int* ids, BaseformView* cloud);
  int submitAddword(int n, int16_t** phones, int start, int frames);
  void submitMumble(sel* s);
  int getResults(bndy* b, dmResultsStem*& out, int dictation);
  void abortMatch();
  void resetMatch();
  int getLabels(int start, int most, int least, int leastAtEnd, int ignored = 0);
  int getSilence(bndy* b, dmResStruct*& out);
  void dumpResults(int from, int time);

  static float matchNormalization() { return MATCH_NORMALIZATION; }
  static int EOU() { return labelStatus == 1; }
  static int MAXLABELS() { return fen_vec_len == kMaxWindow; }

  // The queue, for the engine, traces and tests.
  static int QueueLength();
  static dmResultsStem* Queue();
  static int PastStem();
  static int StartStem();
  // Labels per frame of the window (the session's label buffer).
  static int LabelsPerFrame() { return labelsPerFrame; }

  PhoneTranslatorView* bsfTrans;
  int32_t leftContext = 0;
  int32_t rightContext = 0;
  int16_t maxArcs = 0;
  int16_t silenceLen = 0;
  int16_t silenceArcs[4] = {};
  int16_t* silenceArcsPtr;
  uint8_t silenceArcClasses[4] = {};  // the fourth only pads a four-arc machine
  double fudgeTrans = 0.0;
  int32_t implicitXX = 1;
  int32_t fesLowLimit = 10;
  int32_t fesLimit = 300;

  static dmResStruct res[kMaxRecords];
  static dmResStruct toastRes;
  static int32_t dmState;
  static int16_t dictation;
  static int16_t* labels;
  static int16_t fen_vec_len;
  static int32_t labelStatus;
  static float MATCH_NORMALIZATION;
  static int32_t labelsPerFrame;

 private:
  // Appends an entry and renders baseform id behind its count word; the
  // count.
  int QueueBaseform(sel* s, int id, int liaison, BaseformView* cloud);
  int FormBatch();
  void SortQueue();
  void TraceSubmitted(int index, const sel* s, int liaison);
  void TraceLabels(int start) const;

  int16_t silenceSeq_[5] = {};  // count word, then the silence alloarcs
  // Id slots an entry of phones phones may need, count word included.
  int Room(int phones) const;
};
