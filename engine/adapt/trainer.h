#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "adapt/fmaplr.h"
#include "adapt/fmllr.h"
#include "adapt/label_rank.h"
#include "adapt/secondary_model.h"
#include "adapt/stoch_fmllr.h"
#include "foundation/growable_array.h"
#include "foundation/morvind.h"
#include "frontend/trainer.h"

class BsfCloud;
class PhoneTranslatorView;
class Resolve;
class Session;
class detailedMatch;
class labelBuffer;

namespace adapt {

struct Trellis;
struct AlignedFeature;

// What an estimated transform was judged by: refused names the reason when
// it is not installed; before and after are the log-likelihoods of the
// frames it was estimated on, when judged.
struct UpdateVerdict {
  const char* refused = nullptr;
  bool judged = false;
  double before = 0.0;
  double after = 0.0;
  // The decoder's rank score of the same frames (LabelRankScore) with the
  // previous transform, the new one and none, when ranked.
  bool ranked = false;
  int64_t ranks_before = 0;
  int64_t ranks_after = 0;
  int64_t ranks_none = 0;
};

// One firm word of the pending phrase.
struct WordRecord {
  int32_t baseform;  // -1 for words of the grammar decoder
  int32_t endTime;
  int32_t startTime;
  int32_t flags;  // kSilenceWord marks silence
  int32_t firstAlloarcIndex;
  int32_t lastAlloarcIndex;  // first - 1 without alloarcs
  int32_t confidence;
};

// One allophone arc of a word of the pending phrase.
struct AlloarcRecord {
  int16_t alloarcId;
  int16_t selfTrans;
  int16_t forwardTrans;
  int32_t baseformIndex;  // its word record
};

// One buffered speech frame. Both vectors live in storage; raw is null when
// the front end gave none (enrolment counts).
struct FrameRecord {
  float* recognised = nullptr;
  float* raw = nullptr;
  int16_t label = -1;  // allophone arc of the alignment, -1 before
  int32_t confidence = 0;
  int32_t flags = 0;
  // Heard through a cluster other than the one the transform is for: passed
  // on untransformed, never aligned or estimated on.
  bool otherCluster = false;
  std::unique_ptr<float[]> storage;
};

// The session's online speaker adaptation. The front end feeds it every
// frame while its mode is not off (speech frames through applyMllr in mode
// 2, which applies the transform x' = A^T x + b in place, or
// saveFeatureVector in mode 1; silence through skipSilence) and keeps them
// in a ring of kRingSlots frame records. The decoders hand it their firm
// words (save, save_vit), which become word and alloarc records cut into
// phrases; at a phrase's end viterbi aligns its frames to the words' arcs,
// labels the ring's records and re-estimates the transform (mode 2) or
// marks the enrolment counts (mode 1).
//
// The transform belongs to the room of the labeler's initial cluster: the
// front end normalises a frame heard through another cluster differently
// (with a new session's means) and labels it with other prototypes, so such
// frames pass untransformed and no update learns from them.
//
// The base's mode and init_pending are this trainer's adaptation mode and
// pending initialisation; active follows mode, and oldest_frame is the
// first label frame the pending phrase still needs (INT32_MAX when none).
//
// Sources of the secondary model, prior statistics and distribution and the
// stochastic preconditioner are files, or package entries (a path ending in
// "]") of the session's resolver; entries are copied at initialisation, so
// the resolver may go before the trainer is released.
//
// The fields carry the names the rest of the subsystem uses; tests read and
// set them directly. One thread.
class Trainer final : public ::Trainer, public Morvind {
 public:
  static constexpr int kRingSlots = 12000;
  static constexpr int kContextHistory = 150;
  static constexpr int kAlloarcsPerWord = 512;
  static constexpr uint32_t kSilenceWord = 0x10000000u;
  static constexpr uint32_t kNonSpeechWord = 0x80000000u;
  // Log probabilities of the alignment stay at or above this.
  static constexpr int kLogZero = -16383;
  // Largest alignment trellis, in states: beyond it the alignment stops as
  // at a frame gap.
  static constexpr int64_t kMaxTrellisStates = int64_t{1} << 21;

  Trainer();
  ~Trainer() override;

  // Life cycle.
  void saveFileNamesForMllr(const char* uid, const char* eid, int cluster, const char* data_dir,
                            const char* rlbq_name, const char* protid, const char* suffix) override;
  int initialize(const char* uid, const char* eid, int cluster, const char* data_dir,
                 const char* rlbq_name, const char* protid, const char* suffix, int ranks,
                 RLabel3* labeler) override;
  int initialize(int ranks, RLabel3* labeler) override;
  void release() override;
  void newUtterance() override;
  void resetMllr();
  void logPrint();

  // Frame ring.
  void saveFeatureVector(float* recognised, float* raw) override;
  void applyMllr(float* x) override;
  void skipSilence() override;
  int advance_buf();
  void clean_buf();
  // Ring times up to t (and not beyond the last written) are no longer
  // read; the later ones keep their times.
  void ReleaseThrough(int t);
  // The record of ring time t, null for none (a refused time is traced).
  FrameRecord* get_frameTiming(int t);

  // Words.
  void save(sel* last_firm) override;
  void save_vit(vitdec::ViteCore* core) override;
  void reject() override;
  void saveAlloarcs(sel* s, BsfCloud* cloud);
  void newPhrase();

  // Alignment and update.
  void viterbi() override;
  // Traces column c (frame frame) of an alignment's trellis.
  void printColumn(const Trellis& trellis, int c, int frame);

  // Counts file and state blob.
  void FlushCounts() override;
  int queryRequiredSpace() override;
  void saveCounts();
  int saveState(int32_t* size, const uint8_t** data) override;
  int restoreState(int32_t size, const uint8_t* data) override;

  // What the enrolment counts walk (binCounts) reads.
  int data_valid() const { return dataValid; }
  float total_frames() const { return totalFrames; }
  float speech_frames() const { return speechFrames; }
  int adaptation_mode() const { return mode; }
  void mark_counts_changed() { countsChanged = 1; }

  std::unique_ptr<SecModel> secModel;
  // Scores an update by the labeler that decodes (JudgeUpdate).
  LabelRankScore rankScore;
  // How much higher the transform in force has ranked the aligned labels
  // than no transform over the recent phrases: each judged phrase's
  // margin added to kRankMarginDecay times the sum before; below 0 the
  // transform goes back to the identity.
  static constexpr double kRankMarginDecay = 0.7;
  // The rank judgement looks at every kRankStride-th frame of an update.
  static constexpr std::size_t kRankStride = 8;
  double rankMargin = 0.0;
  std::unique_ptr<Fmllr<SecModel>> fmllr;
  std::unique_ptr<Fmaplr<SecModel>> fmaplr;
  std::unique_ptr<StochFmllr<SecModel>> stochFmllr;
  Session* session = nullptr;
  char adaptationType[8] = "off";
  growable_array<WordRecord> baseforms{200, 100};
  growable_array<AlloarcRecord> alloarcs{100, 50};
  // noProts entries; an empty one has no counts.
  std::vector<std::vector<float>> counts;
  std::string userId, enrollId;
  RLabel3* labeler = nullptr;
  std::string countsPath;
  std::string cpmapPath, reverseMapPath, priorStatsPath, priorDistributionPath, secondaryModelPath,
      preconditionerPath;
  int32_t cluster = -1;
  int32_t dataValid = 1;
  int32_t lastEndTime = -1;
  int32_t dim = 0;
  int32_t countsPerProt = 0;
  int32_t nRanks = 0;
  int32_t lastSavedSerial = -1;
  int32_t contextCount = 0;
  int32_t startBsfIndex = -1, endBsfIndex = -1;
  int32_t startSilNum = 0, endSilNum = 0, nonSilence = 0;
  int32_t keepBaseforms = 0;
  int32_t minConf = 0;
  std::vector<int16_t> phones;
  int32_t contextHistory[kContextHistory] = {};
  int32_t noProts = 0;
  int32_t firstPhrase = 1;
  int32_t cleanPending = 0;
  int32_t countsChanged = 0;
  int32_t rankSum = 0, rankProbSum = 0;
  double sRankProb = 0.0;
  int32_t utterances = 0, phrases = 0;
  int32_t alignedFrames = 0;
  // Phrases of words the alignment could not use, and why the last was not.
  int32_t skippedPhrases = 0;
  const char* lastSkipped = nullptr;
  int32_t mllrFrameNum = 0;
  int32_t switchThreshold = 0;
  int32_t words = 0;
  int32_t phraseWords = 0;
  int32_t featureCount = 0;
  int32_t protsTouched = 0;
  int32_t stochSwitched = 0;
  int32_t stochUpdateSize = 25;
  float stochScale = 4e-05f, stochResFac = 0.9f;
  int32_t maxIter = 2;
  float totalFrames = 0.0f, speechFrames = 0.0f;
  // The session's MLLR pre-count: the frames the prior anchoring the
  // stochastic steps is worth (0 or below: no prior).
  float preCount = 0.0f;
  int32_t useStochastic = 1;
  // kRingSlots slots while set up, empty otherwise.
  std::vector<std::unique_ptr<FrameRecord>> frameTiming;
  int32_t releaseTime = -1, writingTime = 0;
  // The ring time of the current utterance's first frame: its label time t
  // is ring time t + utteranceStart. frameOffset, above 0, says that
  // labelled frames of a phrase too short to estimate on wait in the ring
  // for the next update, so the next utterance continues the ring.
  int32_t utteranceStart = 0;
  std::vector<unsigned char> secModelImage, priorDistributionImage, priorStatsImage,
      preconditionerImage;
  // The same from files, shared with the other sessions of those files; the
  // estimators and secModel read them in place.
  std::shared_ptr<const std::vector<unsigned char>> secModelFile, priorStatsFile,
      priorDistributionFile;
  int16_t fromPackage = 0;
  int32_t onlinePreconditioner = 1;
  std::vector<float> b;  // d, empty before the first short initialisation
  std::vector<float> A;  // d x d, row-major
  int32_t transformActive = 0;
  int32_t frameOffset = 0;
  // The labeler's cluster when it last had evidence (-1 none yet): before
  // an utterance's own is heard, the last one's cluster holds, as in the
  // front end's normalisation.
  int32_t lastCluster = -1;
  // Phrases whose frames were all heard through another cluster.
  int32_t otherClusterPhrases = 0;
  std::vector<unsigned char> stochBlob, batchBlob;

 private:
  int initOnlineAdapt();
  void common_initialize();
  // The three package-or-file source readers: 1 file, 0 entry loaded, -1.
  int getInitStats();
  int getInitStatsForFMAPLR();
  int getInitForStoch();
  // A copy of the package entry the tag of stanza "Files" names: 0, or -1.
  int LoadEntry(const char* tag, std::vector<unsigned char>* image);
  void Release();
  // Appends a word with its k alloarcs (phones[0 .. k)) and advances the
  // phrase's indexes.
  int32_t AppendWord(const WordRecord& word, const int16_t* ids, int k,
                     PhoneTranslatorView* translator);
  void Segment(uint32_t flags);
  void GapRule();
  // Ends an alignment that did nothing; why, when given, says why a phrase
  // of words could not be aligned: it is counted and traced as skipped.
  void Abort(const char* why = nullptr);
  // The update after an alignment of frames S .. E (ring times plus
  // offset); its outcome lines end the phrase.
  void UpdateTransform(int S, int E, int offset);
  // Judges the transform an estimator just put into A and b against
  // previousA and previousB: one with a value that is not finite, under
  // which frames are less likely (the transform's log-determinant
  // included; a stochastic step's with its prior term), or under which the
  // labeler ranks the frames' aligned labels lower, is refused and the
  // previous one put back; when the transform kept has ranked them lower
  // than no transform over the recent phrases (rankMargin below 0), A and b
  // become the identity.
  UpdateVerdict JudgeUpdate(const std::vector<float>& previousA,
                            const std::vector<float>& previousB,
                            const std::vector<AlignedFeature>& frames, bool stochastic);
  // Feeds the labelled records of ring times from down to the released
  // ones that the update may use, counting them.
  template <class Feed>
  void SelectFrames(int from, Feed feed);
  int RestoreStochastic(int32_t size, const uint8_t* data);
  int RestoreBatch(int32_t size, const uint8_t* data);
  // Whether the frame being fed now is heard through a cluster other than
  // the labeler's initial one; keeps lastCluster.
  bool HeardThroughOtherCluster();
  // Whether the labeler now labels through another cluster than its
  // initial one.
  bool LabelerInOtherCluster() const;
  // active and oldest_frame from the current state.
  void SyncHandOff();
  // Turns adaptation off for the session, tracing why; -1.
  int Disable(const char* why);

  Resolve* resolver() const;
  labelBuffer* labels() const;
  detailedMatch* match() const;
  BsfCloud* cloud() const;
};

// A frame record with copies of recognised and, when given, raw (d floats
// each); label -1.
std::unique_ptr<FrameRecord> MakeFrameRecord(const float* recognised, const float* raw, int d);

// A new trainer of this kind for the front end's factory.
std::unique_ptr<::Trainer> MakeAdaptTrainer();

}  // namespace adapt
