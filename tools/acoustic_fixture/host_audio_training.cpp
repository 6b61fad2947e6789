#include "acoustic_fixture/host_audio_training.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

#include "acoustic_fixture/audio_training.h"
#include "acoustic_fixture/host_feature_source.h"
#include "acoustic_fixture/host_session.h"
#include "acoustic_fixture/rng.h"
#include "acoustic_fixture/sentence_audio.h"
#include "frontend/sig_pro_host.h"
#include "frontend/trainer.h"

namespace acoustic_fixture {

namespace {

// The words a demo session dictates, in tone classes (a, bad, cab, dab):
// their mix of phones is what the running means settle on.
const ToneWord kDictationWords[] = {{0}, {1, 0, 3}, {2, 0, 1}, {3, 0, 1}};

// The rooms the training tones are said in: the gaps' own noise and steady
// noise under everything, RMS in 16-bit units, and the model clusters each
// trains (bit k: cluster k). The first, quiet, trains the model's first
// cluster. The noisy ones, about -55 to -37 dBFS, train its second; those
// from -44 dBFS up, with one beyond the range, its third, for the loud
// end, where the second's pooled prototypes sit at the edge of their rooms
// (joins inside words labelled as gaps, tones in the pauses). The labeler
// picks a cluster by the pauses' evidence: a gap heard at one level only
// is speech at another. The louder rooms also train the second cluster,
// which thus stays as it was for the rooms below.
struct Room {
  double gap_rms;
  double noise_rms;
  unsigned clusters;
};
constexpr unsigned kQuiet = 1u << 0;
constexpr unsigned kNoisy = 1u << 1;
constexpr unsigned kLoud = 1u << 2;
constexpr Room kRooms[] = {{30.0, 0.0, kQuiet},           {30.0, 60.0, kNoisy},
                           {30.0, 110.0, kNoisy},         {30.0, 200.0, kNoisy | kLoud},
                           {30.0, 340.0, kNoisy | kLoud}, {30.0, 440.0, kNoisy | kLoud},
                           {30.0, 500.0, kLoud}};
constexpr int32_t kClusterBits = 32;

// Sentences of the warm-up, after which the means are taken.
constexpr int kWarmUpSentences = 120;
// Sentences a session of the written set hears, which train the quiet
// Gaussians of the secondary model.
constexpr int kHeardSentences = 60;
// Sentences heard under each noisy room, which train the noisy Gaussians.
constexpr int kHeardNoisySentences = 12;
constexpr int kHeardBlockSamples = 4410;

bool Fail(std::string* error, const std::string& step) {
  if (error != nullptr) *error = step;
  return false;
}

// Sentences of one to four words said as a speaker would, at varied phone
// lengths, pauses and levels.
struct Dictation {
  Signal signal;
  std::vector<int32_t> classes;
};

Dictation DictationAudio(const ModelSetOptions& options, int sentences, double noise_rms,
                         uint64_t seed) {
  Rng rng(seed);
  Dictation out;
  for (int s = 0; s < sentences; ++s) {
    std::vector<ToneWord> words(static_cast<std::size_t>(1 + rng.Below(4)));
    for (ToneWord& w : words) w = kDictationWords[rng.Below(4)];
    SentenceOptions say;
    say.phone_ms = 80 + rng.Below(81);
    say.pause_ms = 150 + rng.Below(451);
    say.peak = 8000.0 * std::pow(10.0, (rng.Uniform() * 12.0 - 6.0) / 20.0);
    say.noise_rms = noise_rms;
    ModelSetOptions o = options;
    o.set.seed = rng.Next();
    const Signal part = Synthesize(SentencePlan(o, words, say));
    const std::vector<int32_t> classes = SentenceClasses(words);
    const int32_t base = static_cast<int32_t>(out.signal.samples.size());
    out.signal.rate = part.rate;
    out.signal.samples.insert(out.signal.samples.end(), part.samples.begin(), part.samples.end());
    for (std::size_t i = 0; i < part.begin.size(); ++i) {
      out.signal.begin.push_back(base + part.begin[i]);
      out.signal.end.push_back(base + part.end[i]);
    }
    out.classes.insert(out.classes.end(), classes.begin(), classes.end());
  }
  return out;
}

// The front end's features of signal, labelled by segment class (joins:
// see FrameClasses), appended to *all for every cluster of the mask
// (bit k: cluster k); every copy after the first is marked a repeat.
bool AppendFeatures(SigPro_Host& host, const Signal& signal, const std::vector<int32_t>& classes,
                    unsigned clusters, LabelledFeatures* all, bool joins = false) {
  int window = 0;
  host.Query_window_size(&window);
  const std::vector<int32_t> frame_classes =
      FrameClasses(signal, classes, host.samples_per_frame, window, joins);
  LabelledFeatures part;
  if (!FeaturesThroughHost(host, signal, frame_classes, &part)) return false;
  all->dim = part.dim;
  bool repeat = false;
  for (int32_t cluster = 0; cluster < kClusterBits; ++cluster) {
    if ((clusters & (1u << cluster)) == 0) continue;
    all->values.insert(all->values.end(), part.values.begin(), part.values.end());
    all->classes.insert(all->classes.end(), part.classes.begin(), part.classes.end());
    all->clusters.insert(all->clusters.end(), part.classes.size(), cluster);
    all->repeats.insert(all->repeats.end(), part.classes.size(), repeat ? 1 : 0);
    repeat = true;
  }
  return true;
}

// The frames of heard from `from` on again, as heard through cluster.
void HeardAgain(LabelledFeatures* heard, std::size_t from, int32_t cluster) {
  const std::size_t dim = static_cast<std::size_t>(heard->dim);
  const std::vector<float> values(heard->values.begin() + static_cast<std::ptrdiff_t>(from * dim),
                                  heard->values.end());
  const std::vector<int32_t> classes(heard->classes.begin() + static_cast<std::ptrdiff_t>(from),
                                     heard->classes.end());
  heard->values.insert(heard->values.end(), values.begin(), values.end());
  heard->classes.insert(heard->classes.end(), classes.begin(), classes.end());
  heard->clusters.insert(heard->clusters.end(), classes.size(), cluster);
}

// What a session's trainer is handed: one slot a frame, empty for a frame
// the front end dropped as silence (as the trainer's ring counts them).
class HeardFrames final : public Trainer {
 public:
  explicit HeardFrames(int dim) : dim_(dim) {
    mode = kFeatureTransform;
    init_pending = kInitDone;
  }
  void applyMllr(float* v) override { Keep(v); }
  void saveFeatureVector(float* v, float*) override { Keep(v); }
  void skipSilence() override { frames.emplace_back(); }

  std::vector<std::vector<float>> frames;

 private:
  void Keep(const float* v) {
    if (v != nullptr) frames.emplace_back(v, v + dim_);
  }
  int dim_;
};

}  // namespace

bool HearAsASession(const std::string& models_dir, const ModelSetOptions& options, int sentences,
                    uint64_t seed, double noise_rms, int32_t cluster, LabelledFeatures* heard,
                    std::string* error, const std::vector<float>* held) {
  HostSession session;
  if (!session.Open(models_dir, options)) return Fail(error, session.Error());
  SigPro_Host& host = session.Host();
  const int dim = host.FV_dimension();
  int window = 0;
  host.Query_window_size(&window);
  if (dim <= 0 || window <= 0) return Fail(error, "the written set's front end has no frames");
  if (heard->dim != 0 && heard->dim != dim) return Fail(error, "frames of another dimension");
  // Before the trainer is in: setting the state reinitialises it.
  const int freeze = held != nullptr ? 1 : 0;
  if (held != nullptr) {
    std::vector<float> state = *held;
    const std::size_t bytes = state.size() * sizeof(float);
    if (state.empty() || bytes > static_cast<std::size_t>(INT16_MAX) ||
        host.Set_Mnr_Value(static_cast<int16_t>(bytes), state.data()) != 0)
      return Fail(error, "the front end takes no such state");
  }
  HeardFrames trainer(dim);
  session.UseTrainer(&trainer);
  heard->dim = dim;
  const std::size_t before = heard->classes.size();
  auto drain = [&host] {
    int16_t* labels = nullptr;
    int16_t* modes = nullptr;
    uint32_t* energies = nullptr;
    host.Get_Labels(&labels, &modes, &energies);
  };
  for (int s = 0; s < sentences; ++s) {
    const Dictation said = DictationAudio(options, 1, noise_rms, seed + static_cast<uint64_t>(s));
    const std::vector<int32_t> classes =
        FrameClasses(said.signal, said.classes, host.samples_per_frame, window, true);
    trainer.frames.clear();
    host.Start_Labeling(0);
    int seen = 0;
    int start = 0;
    const std::vector<int16_t>& pcm = said.signal.samples;
    for (std::size_t at = 0; at < pcm.size(); at += kHeardBlockSamples) {
      const std::size_t n = std::min<std::size_t>(kHeardBlockSamples, pcm.size() - at);
      host.Load_PCM(reinterpret_cast<const char*>(pcm.data() + at),
                    static_cast<int>(n * sizeof(int16_t)), &seen, freeze, &start, 1, 0);
      drain();
    }
    host.Stop_Labeling(0);
    drain();
    for (std::size_t k = 0; k < trainer.frames.size() && k < classes.size(); ++k) {
      const int32_t c = classes[k];
      if (c < -1 || trainer.frames[k].empty()) continue;
      heard->values.insert(heard->values.end(), trainer.frames[k].begin(), trainer.frames[k].end());
      heard->classes.push_back(c);
      heard->clusters.push_back(cluster);
    }
  }
  session.UseTrainer(nullptr);
  if (heard->classes.size() == before)
    return Fail(error, "no frames heard by a session of the set");
  return true;
}

bool WriteHostAudioModelSet(const std::string& models_dir, const ModelSetOptions& options,
                            std::string* error, std::vector<float>* trained_in) {
  AudioTrainingOptions training;
  training.seed = options.set.seed;
  training.plan = AudioLabelPlan(options);

  TrainedModels models;
  ModelSetOptions trained = options;
  std::vector<float> settled;
  {
    HostSession session;
    if (!session.MakeTree()) return Fail(error, "no scratch directory");
    const std::string first = session.ScratchModelsDir();
    if (!WriteAudioModelSet(first, options)) return Fail(error, "first model set not written");
    if (!session.Open(first, options)) return Fail(error, session.Error());
    SigPro_Host& host = session.Host();

    // A long session's running means, not a new session's: the features
    // the model learns are those the engine reaches after minutes of
    // dictation, and the initial means are where its means settle.
    const uint64_t seed = options.set.seed * 0x9e3779b97f4a7c15ull;
    LabelledFeatures features;
    const Dictation warm_up = DictationAudio(options, kWarmUpSentences, 0.0, seed);
    LabelledFeatures discarded;
    if (!AppendFeatures(host, warm_up.signal, warm_up.classes, kQuiet, &discarded))
      return Fail(error, "no features from the front end");
    int16_t bytes = 0;
    void* means = nullptr;
    host.Query_Mnr_Value(&bytes, &means);
    const int count = bytes / static_cast<int>(sizeof(float));
    if (means == nullptr || count < 2) return Fail(error, "the front end keeps no means");
    const float* m = static_cast<const float*>(means);
    settled.assign(m, m + count);
    // The cepstral part only: the energy reference stays the set's own.
    trained.initial_means.assign(settled.begin(), settled.end() - 1);

    // The training tones under each level of steady noise, every level
    // from the settled means, so that no level's tones pull them for the
    // next.
    int32_t level = 0;
    for (const Room& room : kRooms) {
      std::vector<int32_t> classes;
      SignalPlan tones = TonePlan(AudioRate(options), kAudioTones, kAudioRounds,
                                  options.set.seed + level, &classes);
      tones.noise_rms = room.noise_rms;
      for (std::size_t i = 0; i < classes.size(); ++i)
        if (classes[i] < 0) tones.segments[i].level = room.gap_rms;
      std::vector<float> start = settled;
      if (host.Set_Mnr_Value(bytes, start.data()) != 0 ||
          !AppendFeatures(host, Synthesize(tones), classes, room.clusters, &features))
        return Fail(error, "no features from the front end");
      // A noisy room also trains the joins between phones: in the quiet
      // room a join is still far from every gap, under noise it is not.
      if (level > 0) {
        SignalPlan pairs =
            TonePairPlan(AudioRate(options), kAudioTones, options.set.seed + 100 + level, &classes);
        pairs.noise_rms = room.noise_rms;
        for (std::size_t i = 0; i < classes.size(); ++i)
          if (classes[i] < 0) pairs.segments[i].level = room.gap_rms;
        if (!AppendFeatures(host, Synthesize(pairs), classes, room.clusters, &features, true))
          return Fail(error, "no features from the front end");
      }
      ++level;
    }
    if (!TrainFromFeatures(features, training, &models))
      return Fail(error, "the front end's features do not train");
  }
  if (!WriteTrainedModelSet(models_dir, trained, models, training))
    return Fail(error, "model set not written");
  // Speaker adaptation scores the frames a session's trainer is handed
  // with the secondary model; the training tones, heard with speech
  // detection off and one energy reference throughout, sat far off them
  // (energy most). Every cluster's Gaussians are fitted to the written
  // set's own sessions, the quiet one's to quiet sentences, the noisy
  // one's to sentences under each noisy room. The sessions hear them with
  // their means and energy reference held where the prototypes were
  // trained: a live session's drift from there is what the transform is
  // to undo, so the model must not follow it. (Over 2,000 sentences, with
  // the noisy Gaussians left to the tones the demo's quiet voice lost a
  // word and its noisy one nine instead of one; fitted to noisy frames
  // that were not held, the noisy voice had a block below an unadapted
  // session.)
  LabelledFeatures heard;
  const uint64_t heard_seed = options.set.seed * 0x9e3779b97f4a7c15ull + 1;
  if (!HearAsASession(models_dir, trained, kHeardSentences, heard_seed, 0.0, 0, &heard, error,
                      &settled))
    return false;
  for (int32_t level = 1; level < static_cast<int32_t>(std::size(kRooms)); ++level) {
    // A room of two clusters is heard once, its frames given to both.
    const std::size_t from = heard.classes.size();
    bool first = true;
    for (int32_t cluster = 0; cluster < kClusterBits; ++cluster) {
      if ((kRooms[level].clusters & (1u << cluster)) == 0) continue;
      if (!first) {
        HeardAgain(&heard, from, cluster);
        continue;
      }
      if (!HearAsASession(models_dir, trained, kHeardNoisySentences,
                          heard_seed + 7 * static_cast<uint64_t>(level), kRooms[level].noise_rms,
                          cluster, &heard, error, &settled))
        return false;
      first = false;
    }
  }
  if (!FitAdaptationToHeard(heard, training, &models.adaptation))
    return Fail(error, "the heard frames do not fit the secondary model");
  if (!WriteMllrFiles(ModelSetPaths(models_dir, trained).location, models.adaptation,
                      trained.adaptation_prior_frames))
    return Fail(error, "adaptation files not written");
  if (trained_in != nullptr) *trained_in = settled;
  return true;
}

}  // namespace acoustic_fixture
