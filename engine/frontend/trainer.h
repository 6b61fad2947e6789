#pragma once

#include <cstdint>
#include <memory>

class RLabel3;
struct sel;
namespace vitdec {
class ViteCore;
}

// The session's speaker-adaptation trainer as the front end and the
// decoder see it. The live front end makes one per session (MakeTrainer),
// stores it in the session and deletes it; speaker adaptation installs its
// kind at start-up. This base is inactive in mode 0: every operation
// succeeds and does nothing.
class Trainer {
 public:
  // mode values.
  static constexpr int kOff = 0;
  static constexpr int kFullSetUp = 1;  // initialised from the prototype files
  static constexpr int kFeatureTransform = 2;  // the front end applies the transform
  // init_pending values besides "pending" (non-zero).
  static constexpr int kInitDone = 0;
  static constexpr int kReleased = -1;
  // saveState and restoreState results besides 0.
  static constexpr int kNoState = 1;
  static constexpr int kStateRefused = 2;

  Trainer() = default;
  virtual ~Trainer() = default;
  Trainer(const Trainer&) = delete;
  Trainer& operator=(const Trainer&) = delete;

  // Full set-up of a user's adaptation; 0 on success.
  virtual int initialize(const char* user, const char* enrollment, int cluster,
                         const char* location, const char* name, const char* alias,
                         const char* version, int labels, RLabel3* labeler);
  // Re-initialisation for a labeler; 0 on success.
  virtual int initialize(int labels, RLabel3* labeler);
  virtual void saveFileNamesForMllr(const char* user, const char* enrollment, int cluster,
                                    const char* location, const char* name, const char* alias,
                                    const char* version);
  // Buffers a frame's feature vector (the second argument is unused: null).
  virtual void saveFeatureVector(float* vector, float* unused);
  // Applies the current feature transform in place and buffers the vector.
  virtual void applyMllr(float* vector);
  virtual void skipSilence();
  virtual void newUtterance();
  // Flushes and frees the trainer's data.
  virtual void release();

  // Firm results, fed by the decoder while the trainer is active.
  // Takes the firm phrase ending at last_firm (read during the call).
  virtual void save(sel* last_firm);
  // Takes the best path of a grammar core (read during the call; null: none).
  virtual void save_vit(vitdec::ViteCore* core);
  // The phrase taken last was rejected: it is not used.
  virtual void reject();
  // The phrase is complete: aligns the buffered frames to what was taken.
  virtual void viterbi();

  // The adaptation state a client may carry into a later session. Save: 0
  // with *size and *data set (the bytes stay the trainer's until its next
  // saveState), 1 when there is nothing to carry (outputs untouched).
  // Restore: 0, or 2 when refused. The bytes come from a client: an
  // implementation checks every length and value it reads and refuses frame
  // labels outside -1 .. K - 2. The inactive base has nothing: 1 and 2.
  virtual int saveState(int32_t* size, const uint8_t** data);
  virtual int restoreState(int32_t size, const uint8_t* data);

  // The enrolment counts before training: writes those changed since they
  // were last saved; the bytes the counts file still needs on disk (0 once
  // it exists). The inactive base writes nothing and needs nothing.
  virtual void FlushCounts();
  virtual int queryRequiredSpace();

  int mode = kOff;
  int init_pending = 1;
  // While active the decoder feeds firm results and keeps every label from
  // oldest_frame on.
  int active = 0;
  int32_t oldest_frame = 0;
  // Words aligned since the adaptation counts were last saved; the
  // enrollment's utterance query adds them to the stored recorded count.
  int32_t words = 0;
};

using TrainerFactory = std::unique_ptr<Trainer> (*)();

// Speaker adaptation installs its factory (null empties the seam); returns
// the previous one.
TrainerFactory InstallTrainerFactory(TrainerFactory factory);
// A new trainer of the installed kind (a seam: start-up must fill it).
std::unique_ptr<Trainer> MakeTrainer();
