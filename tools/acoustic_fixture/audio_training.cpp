#include "acoustic_fixture/audio_training.h"

#include <algorithm>
#include <map>

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/rng.h"
#include "acoustic_fixture/toy_phone_model.h"
#include "acoustic_fixture/vector_model.h"

namespace acoustic_fixture {

namespace {

using Point = std::vector<double>;

constexpr int32_t kSilenceClass = -1;
constexpr float kWeightFloor = 1e-3f;

// A mixture of k Gaussians over points: k-means groups, their variances
// (floored) and their shares of the points.
SilenceModelMixture Mixture(const std::vector<Point>& points, int k, double var_floor) {
  std::vector<int> assign;
  const std::vector<Point> centres = KMeansCentres(points, k, &assign);
  const std::size_t dim = points[0].size();
  SilenceModelMixture m;
  for (int g = 0; g < k; ++g) {
    Point var(dim, 0.0);
    int members = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (assign[i] != g) continue;
      for (std::size_t d = 0; d < dim; ++d) {
        const double e = points[i][d] - centres[g][d];
        var[d] += e * e;
      }
      ++members;
    }
    for (std::size_t d = 0; d < dim; ++d) {
      m.means.push_back(static_cast<float>(centres[g][d]));
      const double v = members > 0 ? var[d] / members : 0.0;
      m.variances.push_back(static_cast<float>(std::max(var_floor, v)));
    }
    m.weights.push_back(std::max(kWeightFloor, static_cast<float>(members) /
                                                   static_cast<float>(points.size())));
  }
  return m;
}

// P band Gaussians per dimension: 1-D k-means of that dimension's values.
void BandGaussians(const LabelledFeatures& f, int P, std::vector<double>* mean,
                   std::vector<double>* var) {
  const int n = f.Frames();
  for (int d = 0; d < f.dim; ++d) {
    std::vector<Point> values;
    values.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
      values.push_back({static_cast<double>(f.values[static_cast<std::size_t>(i) * f.dim + d])});
    // Sorted, the evenly spaced starting points spread over the range.
    std::sort(values.begin(), values.end());
    std::vector<int> assign;
    const std::vector<Point> centres = KMeansCentres(values, P, &assign);
    for (int j = 0; j < P; ++j) {
      double sum = 0;
      int members = 0;
      for (int i = 0; i < n; ++i) {
        if (assign[i] != j) continue;
        const double e = values[i][0] - centres[j][0];
        sum += e * e;
        ++members;
      }
      mean->push_back(centres[j][0]);
      var->push_back(members > 0 ? sum / members : 0.0);
    }
  }
}

// The mixture's components as the secondary model's Gaussians.
std::vector<DiagGaussian> Components(const SilenceModelMixture& m, std::size_t dim) {
  std::vector<DiagGaussian> out;
  for (std::size_t c = 0; c * dim < m.means.size(); ++c) {
    DiagGaussian g;
    g.mean.assign(m.means.begin() + static_cast<std::ptrdiff_t>(c * dim),
                  m.means.begin() + static_cast<std::ptrdiff_t>((c + 1) * dim));
    g.var.assign(m.variances.begin() + static_cast<std::ptrdiff_t>(c * dim),
                 m.variances.begin() + static_cast<std::ptrdiff_t>((c + 1) * dim));
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace

LabelPlan AudioLabelPlan(const ModelSetOptions& options) {
  return ToyPhoneModelFits(options) ? ToyLabelPlan(options, kAudioTones) : LabelPlan{};
}

bool TrainFromFeatures(const LabelledFeatures& f, const AudioTrainingOptions& o,
                       TrainedModels* out) {
  const int n = f.Frames();
  if (f.dim <= 0 || n == 0 || f.values.size() != static_cast<std::size_t>(n) * f.dim) return false;
  // Points per class (silence first), and the labels each class trains.
  std::map<int, std::vector<Point>> by_class;
  std::vector<Point> speech;
  std::vector<Point> silence;
  for (int i = 0; i < n; ++i) {
    const int32_t c = f.classes[static_cast<std::size_t>(i)];
    if (c < kSilenceClass) continue;
    const float* v = &f.values[static_cast<std::size_t>(i) * f.dim];
    Point p(v, v + f.dim);
    (c == kSilenceClass ? silence : speech).push_back(p);
    by_class[c].push_back(std::move(p));
  }
  const bool plain = o.plan.labels == 0;
  auto labels_of = [&](int c) -> std::vector<int32_t> {
    if (plain) return {c + 1};
    if (c == kSilenceClass) return o.plan.silence;
    return static_cast<std::size_t>(c) < o.plan.tones.size() ? o.plan.tones[static_cast<std::size_t>(c)]
                                                           : std::vector<int32_t>{};
  };
  const int G = o.silence_gaussians;
  if (by_class.size() < 2 || by_class.begin()->first != kSilenceClass) return false;
  if (G < 1 || static_cast<int>(speech.size()) < G || static_cast<int>(silence.size()) < G)
    return false;
  if (n < o.band_prots || o.band_prots < 1 || o.band_prots > 255) return false;

  // Every label of a class gets the class's prototypes: on a frame of the
  // class all of them score alike and rank together at the top.
  std::vector<Point> l3;
  std::vector<int> labels;
  int32_t label_count = 0;
  for (const auto& [c, points] : by_class) {
    const std::vector<int32_t> own = labels_of(c);
    if (own.empty()) return false;
    if (static_cast<int>(points.size()) < o.prototypes_per_label) return false;
    std::vector<int> assign;
    const std::vector<Point> centres = KMeansCentres(points, o.prototypes_per_label, &assign);
    for (int32_t label : own) {
      for (const Point& centre : centres) {
        l3.push_back(centre);
        labels.push_back(label);
      }
      label_count = std::max(label_count, label + 1);
    }
  }
  if (!plain) {
    if (label_count > o.plan.labels) return false;
    label_count = o.plan.labels;
  }
  std::vector<double> band_mean;
  std::vector<double> band_var;
  BandGaussians(f, o.band_prots, &band_mean, &band_var);

  VectorSetOptions v;
  v.seed = o.seed;
  v.bands = f.dim;
  v.band_prots = o.band_prots;
  v.n3 = static_cast<int32_t>(l3.size());
  v.n2 = std::min(o.n2, v.n3);
  v.n1 = std::min(o.n1, v.n2);
  v.labels = label_count;
  v.label_words = std::max(o.label_words, v.labels);
  v.var_floor = o.var_floor;
  out->prototypes = BuildSetFromCentres(band_mean, band_var, l3, labels, v);
  std::vector<Point> all;
  for (const auto& [c, points] : by_class) all.insert(all.end(), points.begin(), points.end());
  const std::size_t dim = static_cast<std::size_t>(f.dim);
  out->adaptation.assign(static_cast<std::size_t>(out->prototypes.label_words),
                         Components(Mixture(all, 1, o.var_floor), dim));
  for (const auto& [c, points] : by_class) {
    // One Gaussian a class: over ten minutes of dictation a mixture of the
    // class's clusters let the transform drift further.
    const std::vector<DiagGaussian> own = Components(Mixture(points, 1, o.var_floor), dim);
    for (int32_t label : labels_of(c))
      if (label >= 0 && label < out->prototypes.label_words)
        out->adaptation[static_cast<std::size_t>(label)] = own;
  }
  out->speech = Mixture(speech, G, o.var_floor);
  out->silence = Mixture(silence, G, o.var_floor);
  out->speech_det = DefaultSpeechDet(out->prototypes, labels_of(kSilenceClass));
  return true;
}

bool WriteTrainedModelSet(const std::string& models_dir, const ModelSetOptions& options,
                          const TrainedModels& models, const AudioTrainingOptions& training) {
  ModelSetOptions o = options;
  o.clusters = 0;
  o.adaptation_groups = models.adaptation;
  // The front end runs at the model's rate (10 ms frames follow from it).
  std::vector<StanzaLine> extra = {
      {"Parameters", "SigPro_Sample_Rate", std::to_string(AudioRate(options))},
      {"Parameters", "SigPro_SilDet_Model", kSilenceModelName},
      {"Parameters", "SigPro_SilDet_ngaussians", std::to_string(training.silence_gaussians)},
      {"Parameters", "SigPro_SilDet_ndim", std::to_string(models.prototypes.dim)},
      {"Files", "SpeechDet_Models", kSpeechDetModelName},
      {"Files", "SpeechDet_prot2class_map", kSpeechDetClassMapName},
  };
  // The audio-trained set is the one that recognizes (the demo's model).
  if (ToyPhoneModelFits(o)) {
    const std::vector<StanzaLine> scores = ToyScoreLines();
    extra.insert(extra.end(), scores.begin(), scores.end());
  }
  return WriteModelSetWith(models_dir, o, models.prototypes, extra) &&
         WriteSilenceModel(models_dir + "/" + kSilenceModelName, models.speech, models.silence) &&
         WriteSpeechDetFiles(models_dir, models.speech_det);
}

Segment ToneSegment(int32_t rate, int32_t k) {
  // Four vowels far apart, so that the four tones label apart.
  const std::vector<Formant> vowels[] = {VowelA(), VowelI(), VowelU(), VowelAe()};
  Segment tone;
  tone.kind = Segment::kVoiced;
  tone.samples = rate * 3 / 10;
  tone.f0 = 100.0 + 40.0 * k;
  tone.formants = vowels[k % 4];
  for (Formant& fm : tone.formants) fm.hz *= 1.0 + 0.15 * (k / 4);
  tone.level = 8000.0;
  return tone;
}

Segment GapSegment(int32_t rate) {
  Segment gap;
  gap.kind = Segment::kGap;
  gap.samples = rate / 5;
  gap.level = 30.0;
  return gap;
}

SignalPlan TonePlan(int32_t rate, int32_t tones, int32_t rounds, uint64_t seed,
                    std::vector<int32_t>* classes) {
  SignalPlan plan;
  plan.rate = rate;
  plan.seed = seed;
  classes->clear();
  const Segment gap = GapSegment(rate);
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < tones; ++k) {
      plan.segments.push_back(gap);
      classes->push_back(kSilenceClass);
      plan.segments.push_back(ToneSegment(rate, k));
      classes->push_back(k);
    }
  }
  plan.segments.push_back(gap);
  classes->push_back(kSilenceClass);
  return plan;
}

std::vector<int32_t> FrameClasses(const Signal& signal, const std::vector<int32_t>& classes,
                                  int32_t samples_per_frame, int32_t window) {
  std::vector<int32_t> out;
  if (samples_per_frame <= 0 || window <= 0) return out;
  const int64_t total = static_cast<int64_t>(signal.samples.size());
  auto segment_of = [&](int64_t sample) {
    for (std::size_t s = 0; s < signal.begin.size(); ++s)
      if (sample >= signal.begin[s] && sample < signal.end[s]) return static_cast<int>(s);
    return -1;
  };
  for (int64_t at = 0; at + samples_per_frame <= total; at += samples_per_frame) {
    const int a = segment_of(at);
    const int b = segment_of(std::min(total - 1, at + window - 1));
    const bool inside = a >= 0 && a == b && static_cast<std::size_t>(a) < classes.size();
    out.push_back(inside ? classes[static_cast<std::size_t>(a)] : -2);
  }
  return out;
}

LabelledFeatures SyntheticFeatures(const std::vector<int32_t>& frame_classes, int32_t dim,
                                   uint64_t seed) {
  LabelledFeatures f;
  f.dim = dim;
  Rng rng(seed);
  std::map<int32_t, std::vector<double>> centres;
  for (int32_t c : frame_classes) {
    if (c < kSilenceClass || centres.count(c) != 0) continue;
    std::vector<double>& centre = centres[c];
    for (int d = 0; d < dim; ++d) centre.push_back(1.5 * rng.Normal());
  }
  for (int32_t c : frame_classes) {
    if (c < kSilenceClass) continue;
    for (double m : centres[c]) f.values.push_back(static_cast<float>(m + 0.3 * rng.Normal()));
    f.classes.push_back(c);
  }
  return f;
}

int32_t AudioRate(const ModelSetOptions& options) {
  return options.rate == 22 ? 22050 : options.rate * 1000;
}

Signal TrainingAudio(const ModelSetOptions& options, std::vector<int32_t>* classes) {
  return Synthesize(TonePlan(AudioRate(options), kAudioTones, kAudioRounds, options.set.seed, classes));
}

bool WriteAudioModelSet(const std::string& models_dir, const ModelSetOptions& options) {
  constexpr int32_t kDim = 39;
  constexpr int32_t kWindow = 512;
  std::vector<int32_t> classes;
  const Signal signal = TrainingAudio(options, &classes);
  const std::vector<int32_t> frames =
      FrameClasses(signal, classes, AudioRate(options) / 100, kWindow);
  AudioTrainingOptions training;
  training.seed = options.set.seed;
  training.plan = AudioLabelPlan(options);
  TrainedModels models;
  return TrainFromFeatures(SyntheticFeatures(frames, kDim, options.set.seed), training, &models) &&
         WriteTrainedModelSet(models_dir, options, models, training);
}

}  // namespace acoustic_fixture
