#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "acoustic_fixture/label_plan.h"
#include "acoustic_fixture/mllr_files.h"
#include "acoustic_fixture/model_set.h"
#include "acoustic_fixture/prototype_set.h"
#include "acoustic_fixture/signal_synth.h"
#include "acoustic_fixture/silence_model.h"
#include "acoustic_fixture/speech_det_files.h"

// The generator's audio mode: models trained from feature vectors of
// synthetic audio, so that the front end's labels and silence decisions
// on that audio can be checked against what it was made of.
//
// Each class trains the L3 prototypes of the labels its plan gives it:
// plainly, tone class k (segment class k >= 0) those of label k + 1 and
// silence (gaps) those of label 0; for a set that carries the toy phone
// model, the alloarcs of the phone the tone sounds and of the silence
// phone, so that words spelled in tones are recognized. Silence also
// trains the silence model's silence mixture and the speech detector's
// non-speech class. Everything is deterministic: the same features and
// options give the same bytes.
namespace acoustic_fixture {

// Feature vectors with the class each came from: -1 silence, k >= 0 tone
// class k.
struct LabelledFeatures {
  int32_t dim = 0;
  std::vector<float> values;     // frames x dim
  std::vector<int32_t> classes;  // frames
  // The model cluster each frame trains: 0 the quiet room's, any other a
  // cluster shaped as cluster 0 (same labels, prototype for prototype)
  // for frames heard over background noise. Empty: all in cluster 0.
  std::vector<int32_t> clusters;
  // Non-zero for a frame that repeats one given for another cluster: it
  // trains its cluster's prototypes but is not heard twice by the silence
  // model. Empty: none.
  std::vector<uint8_t> repeats;
  int32_t Frames() const { return static_cast<int32_t>(classes.size()); }
};

struct AudioTrainingOptions {
  uint64_t seed = 1;       // priors of the prototype set
  int32_t band_prots = 8;  // P (of the quiet room)
  // Band prototypes each noisy cluster adds: its rooms span several
  // backgrounds.
  int32_t noisy_band_prots = 8;
  int32_t prototypes_per_label = 4;
  int32_t n1 = 4;
  int32_t n2 = 8;
  int32_t label_words = 32;
  double var_floor = 0.2;
  int32_t silence_gaussians = 4;  // "SigPro_SilDet_ngaussians"
  LabelPlan plan;
};

// The plan a set's audio mode trains: the toy phone model's when the set
// carries it (ToyLabelPlan), else the plain one.
LabelPlan AudioLabelPlan(const ModelSetOptions& options);

struct TrainedModels {
  PrototypeSet prototypes;
  // With frames of more than one cluster: the quiet room's set
  // (prototypes) and its twins, the labeler's clusters 0, 1, ...
  std::vector<PrototypeSet> clusters;
  SilenceModelMixture speech;   // silence model: speech mixture
  SilenceModelMixture silence;  // and silence mixture
  SpeechDetFiles speech_det;    // class map from the prototypes' labels
  // Speaker adaptation's secondary model: per label, the Gaussians of its
  // class's features as the front end gave them (labels of no class: all
  // features), so that a transform moves features toward what the labels
  // were trained on. WriteHostAudioModelSet then fits the quiet room's to
  // what a session's trainer is handed (FitAdaptationToHeard).
  GaussianGroups adaptation;
};

// False when the features cannot train (no dimension, no frames of
// silence or of any tone, fewer frames of a class than its prototypes, or
// a tone class the plan gives no label).
bool TrainFromFeatures(const LabelledFeatures& features, const AudioTrainingOptions& options,
                       TrainedModels* out);

// The labels tone class c (-1 silence) trains under plan.
std::vector<int32_t> ClassLabels(const LabelPlan& plan, int32_t c);

// Replaces the Gaussian of every class's labels in the secondary model
// (*groups) for each cluster heard (heard.clusters; empty: the quiet
// room's alone) with that class's Gaussian over heard: the frames a
// session's trainer is handed, which the engine computes with speech
// detection on and an energy reference that moves at pauses, as the
// isolated training tones are not heard. Clusters not heard stay. False
// when a class has fewer frames than dimensions, when a label has no
// Gaussian of that cluster and dimension, or when no frame has a class.
bool FitAdaptationToHeard(const LabelledFeatures& heard, const AudioTrainingOptions& options,
                          GaussianGroups* groups);

// Names of the trained extras in the models directory.
inline constexpr const char kSilenceModelName[] = "silence.gsm";

// The model set of options over the trained prototypes (a clustered model
// when they came with clusters),
// plus the silence model and the speech detector's files beside the
// acoustic-id file, which names them. False when a file cannot be written.
bool WriteTrainedModelSet(const std::string& models_dir, const ModelSetOptions& options,
                          const TrainedModels& models, const AudioTrainingOptions& training);

// Tone class k as the training audio has it: a vowel-like harmonic complex
// of 0.3 s with its own fundamental and formants.
Segment ToneSegment(int32_t rate, int32_t k);
// The gap of background noise (0.2 s) around the training tones.
Segment GapSegment(int32_t rate);

// The training audio: tones of classes 0 .. tones - 1 (a vowel-like
// harmonic complex each, its own fundamental and formants), each followed
// by a gap of background noise, repeated rounds times. classes gets the
// class of every segment of the plan (-1 for gaps).
SignalPlan TonePlan(int32_t rate, int32_t tones, int32_t rounds, uint64_t seed,
                    std::vector<int32_t>* classes);
// Every ordered pair of two different tones said one after the other, a
// gap before each pair and at the end: the joins between phones of a word.
SignalPlan TonePairPlan(int32_t rate, int32_t tones, uint64_t seed, std::vector<int32_t>* classes);

// The class of each frame of samples_per_frame samples whose window of
// window samples (clipped at the end of the signal) lies inside one
// segment; -2 for frames that straddle a boundary, except, with joins,
// a boundary between two phones: such a frame takes the class of the
// phone under the window's centre.
std::vector<int32_t> FrameClasses(const Signal& signal, const std::vector<int32_t>& classes,
                                  int32_t samples_per_frame, int32_t window, bool joins = false);

// A stand-in for the front end's features: per frame of known class, a
// vector drawn around a class centre (seeded), so that training can be
// checked without the front end.
LabelledFeatures SyntheticFeatures(const std::vector<int32_t>& frame_classes, int32_t dim,
                                   uint64_t seed);

// The audio mode's training audio: kAudioTones tones in kAudioRounds
// rounds at the model's rate (options.rate kHz; 22 is 22,050 Hz), seeded by
// the set's seed.
inline constexpr int32_t kAudioTones = 4;
inline constexpr int32_t kAudioRounds = 3;
int32_t AudioRate(const ModelSetOptions& options);
Signal TrainingAudio(const ModelSetOptions& options, std::vector<int32_t>* classes);

// The audio mode with the stand-in source: the training audio, frames of
// 10 ms, 39-dimensional synthetic features, trained and written as
// WriteTrainedModelSet does. The front end's own features train through
// WriteHostAudioModelSet (host_audio_training.h), which starts from this.
bool WriteAudioModelSet(const std::string& models_dir, const ModelSetOptions& options);

}  // namespace acoustic_fixture
