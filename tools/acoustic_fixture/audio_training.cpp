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
    m.weights.push_back(
        std::max(kWeightFloor, static_cast<float>(members) / static_cast<float>(points.size())));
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

// Per dimension the rows of a, then those of b (each dims x its own count).
std::vector<double> InterleaveBands(const std::vector<double>& a, const std::vector<double>& b,
                                    int dims) {
  const std::size_t na = a.size() / static_cast<std::size_t>(dims);
  const std::size_t nb = b.size() / static_cast<std::size_t>(dims);
  std::vector<double> out;
  for (std::size_t d = 0; d < static_cast<std::size_t>(dims); ++d) {
    out.insert(out.end(), a.begin() + static_cast<std::ptrdiff_t>(d * na),
               a.begin() + static_cast<std::ptrdiff_t>((d + 1) * na));
    out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(d * nb),
               b.begin() + static_cast<std::ptrdiff_t>((d + 1) * nb));
  }
  return out;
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

std::vector<int32_t> ClassLabels(const LabelPlan& plan, int32_t c) {
  if (plan.labels == 0) return {c + 1};
  if (c == kSilenceClass) return plan.silence;
  return c >= 0 && static_cast<std::size_t>(c) < plan.tones.size()
             ? plan.tones[static_cast<std::size_t>(c)]
             : std::vector<int32_t>{};
}

bool FitAdaptationToHeard(const LabelledFeatures& heard, const AudioTrainingOptions& o,
                          GaussianGroups* groups) {
  const int n = heard.Frames();
  if (heard.dim <= 0 || heard.values.size() != static_cast<std::size_t>(n) * heard.dim)
    return false;
  if (!heard.clusters.empty() && heard.clusters.size() != heard.classes.size()) return false;
  // Points per cluster and class.
  std::map<std::pair<int32_t, int32_t>, std::vector<Point>> by_class;
  for (int i = 0; i < n; ++i) {
    const int32_t c = heard.classes[static_cast<std::size_t>(i)];
    if (c < kSilenceClass) continue;
    const int32_t k = heard.clusters.empty() ? 0 : heard.clusters[static_cast<std::size_t>(i)];
    if (k < 0) return false;
    const float* v = &heard.values[static_cast<std::size_t>(i) * heard.dim];
    by_class[{k, c}].emplace_back(v, v + heard.dim);
  }
  const std::size_t dim = static_cast<std::size_t>(heard.dim);
  for (const auto& [key, points] : by_class) {
    const auto [k, c] = key;
    // Too few frames give a variance that says nothing of the voice.
    if (points.size() < dim) return false;
    const DiagGaussian fitted = Components(Mixture(points, 1, o.var_floor), dim).front();
    for (int32_t label : ClassLabels(o.plan, c)) {
      if (label < 0 || static_cast<std::size_t>(label) >= groups->size()) continue;
      // Gaussian k of a label is its class's in cluster k (TrainFromFeatures).
      std::vector<DiagGaussian>& own = (*groups)[static_cast<std::size_t>(label)];
      if (own.size() <= static_cast<std::size_t>(k) ||
          own[static_cast<std::size_t>(k)].mean.size() != dim)
        return false;
      // A label the plan gives twice holds its Gaussians twice.
      const std::vector<double> was = own[static_cast<std::size_t>(k)].mean;
      for (DiagGaussian& g : own)
        if (g.mean == was) g = fitted;
    }
  }
  return !by_class.empty();
}

LabelPlan AudioLabelPlan(const ModelSetOptions& options) {
  return ToyPhoneModelFits(options) ? ToyLabelPlan(options, kAudioTones) : LabelPlan{};
}

bool TrainFromFeatures(const LabelledFeatures& f, const AudioTrainingOptions& o,
                       TrainedModels* out) {
  const int n = f.Frames();
  if (f.dim <= 0 || n == 0 || f.values.size() != static_cast<std::size_t>(n) * f.dim) return false;
  const bool several = !f.clusters.empty();
  if (several && f.clusters.size() != f.classes.size()) return false;
  if (!f.repeats.empty() && f.repeats.size() != f.classes.size()) return false;
  // Points per class (silence first), the quiet room's and each noisy
  // cluster's apart, and the labels each class trains.
  std::map<int, std::vector<Point>> by_class;
  std::map<int32_t, std::map<int, std::vector<Point>>> noisy_clusters;
  std::vector<Point> speech;
  std::vector<Point> silence;
  LabelledFeatures quiet;
  std::map<int32_t, LabelledFeatures> noisy;
  quiet.dim = f.dim;
  for (int i = 0; i < n; ++i) {
    const std::size_t at = static_cast<std::size_t>(i);
    const int32_t c = f.classes[at];
    const int32_t k = several ? f.clusters[at] : 0;
    if (k < 0) return false;
    const float* v = &f.values[at * f.dim];
    LabelledFeatures& room = k != 0 ? noisy[k] : quiet;
    room.dim = f.dim;
    room.values.insert(room.values.end(), v, v + f.dim);
    room.classes.push_back(c);
    if (c < kSilenceClass) continue;
    Point p(v, v + f.dim);
    // A frame given again for another cluster is heard once by the
    // silence model.
    if (f.repeats.empty() || f.repeats[at] == 0)
      (c == kSilenceClass ? silence : speech).push_back(p);
    if (k != 0)
      noisy_clusters[k][c].push_back(std::move(p));
    else
      by_class[c].push_back(std::move(p));
  }
  const bool plain = o.plan.labels == 0;
  auto labels_of = [&](int c) { return ClassLabels(o.plan, c); };
  const int G = o.silence_gaussians;
  if (by_class.size() < 2 || by_class.begin()->first != kSilenceClass) return false;
  if (G < 1 || static_cast<int>(speech.size()) < G || static_cast<int>(silence.size()) < G)
    return false;
  const bool clustered = !noisy.empty();
  const int32_t all_band_prots =
      o.band_prots + static_cast<int32_t>(noisy.size()) * o.noisy_band_prots;
  if (o.band_prots < 1 || (clustered && o.noisy_band_prots < 1) || all_band_prots > 255)
    return false;
  if (quiet.Frames() < o.band_prots) return false;
  for (const auto& [cluster, room] : noisy)
    if (room.Frames() < o.noisy_band_prots) return false;
  // A noisy cluster is a twin of the quiet one: every class needs its
  // prototypes in each.
  for (const auto& [cluster, classes] : noisy_clusters)
    if (classes.size() != by_class.size()) return false;

  // Every label of a class gets the class's prototypes: on a frame of the
  // class all of them score alike and rank together at the top.
  std::vector<Point> l3;
  std::vector<std::vector<Point>> noisy_l3(noisy_clusters.size());
  std::vector<int> labels;
  int32_t label_count = 0;
  for (const auto& [c, points] : by_class) {
    const std::vector<int32_t> own = labels_of(c);
    if (own.empty()) return false;
    if (static_cast<int>(points.size()) < o.prototypes_per_label) return false;
    std::vector<int> assign;
    const std::vector<Point> centres = KMeansCentres(points, o.prototypes_per_label, &assign);
    std::vector<std::vector<Point>> noisy_centres;
    for (const auto& [cluster, classes] : noisy_clusters) {
      const auto it = classes.find(c);
      if (it == classes.end() || static_cast<int>(it->second.size()) < o.prototypes_per_label)
        return false;
      noisy_centres.push_back(KMeansCentres(it->second, o.prototypes_per_label, &assign));
    }
    for (int32_t label : own) {
      for (const Point& centre : centres) {
        l3.push_back(centre);
        labels.push_back(label);
      }
      for (std::size_t k = 0; k < noisy_centres.size(); ++k)
        noisy_l3[k].insert(noisy_l3[k].end(), noisy_centres[k].begin(), noisy_centres[k].end());
      label_count = std::max(label_count, label + 1);
    }
  }
  if (!plain) {
    if (label_count > o.plan.labels) return false;
    label_count = o.plan.labels;
  }
  // The clusters share the band prototypes (the cluster evidence scores
  // every cluster on the active one's atoms): per dimension the quiet
  // room's, then each noisy cluster's in cluster order. Noise fills the
  // spectra's valleys, so one set spread over every room would resolve
  // none.
  std::vector<double> band_mean;
  std::vector<double> band_var;
  BandGaussians(quiet, o.band_prots, &band_mean, &band_var);
  for (const auto& [cluster, room] : noisy) {
    std::vector<double> noisy_mean;
    std::vector<double> noisy_var;
    BandGaussians(room, o.noisy_band_prots, &noisy_mean, &noisy_var);
    band_mean = InterleaveBands(band_mean, noisy_mean, f.dim);
    band_var = InterleaveBands(band_var, noisy_var, f.dim);
  }

  VectorSetOptions v;
  v.seed = o.seed;
  v.bands = f.dim;
  v.band_prots = all_band_prots;
  v.n3 = static_cast<int32_t>(l3.size());
  v.n2 = std::min(o.n2, v.n3);
  v.n1 = std::min(o.n1, v.n2);
  v.labels = label_count;
  v.label_words = std::max(o.label_words, v.labels);
  v.var_floor = o.var_floor;
  // The quiet cluster's rows use its own band prototypes only, so that it
  // labels as a model of the quiet room alone; a noisy cluster's may use
  // the quiet room's and its own (where noise leaves a dimension alone the
  // quiet ones fit it best), not another noisy cluster's: those fit a room
  // of the other cluster's level, and the cluster evidence then leaned
  // on them.
  v.band_count = o.band_prots;
  std::vector<int> order;
  out->prototypes = BuildSetFromCentres(band_mean, band_var, l3, labels, v, &order);
  out->clusters.clear();
  if (clustered) out->clusters.push_back(out->prototypes);
  v.band_also_first = o.band_prots;
  v.band_also_count = o.noisy_band_prots;
  for (const std::vector<Point>& centres : noisy_l3) {
    out->clusters.push_back(BuildTwinSet(out->prototypes, order, band_mean, band_var, centres, v));
    v.band_also_first += o.noisy_band_prots;
  }
  std::vector<Point> all;
  for (const auto& [c, points] : by_class) all.insert(all.end(), points.begin(), points.end());
  const std::size_t dim = static_cast<std::size_t>(f.dim);
  out->adaptation.assign(static_cast<std::size_t>(out->prototypes.label_words),
                         Components(Mixture(all, 1, o.var_floor), dim));
  for (const auto& [c, points] : by_class) {
    // One Gaussian a class and cluster: over ten minutes of dictation a
    // mixture of the class's k-means groups let the transform drift
    // further. Under noise the class's noisy Gaussian is the nearer, so
    // the transform does not pull noisy features toward quiet ones.
    std::vector<DiagGaussian> own = Components(Mixture(points, 1, o.var_floor), dim);
    for (const auto& [cluster, classes] : noisy_clusters) {
      const std::vector<DiagGaussian> noisy_own =
          Components(Mixture(classes.at(c), 1, o.var_floor), dim);
      own.insert(own.end(), noisy_own.begin(), noisy_own.end());
    }
    for (int32_t label : labels_of(c))
      if (label >= 0 && label < out->prototypes.label_words)
        out->adaptation[static_cast<std::size_t>(label)] = own;
  }
  // The silence model hears every room.
  out->speech = Mixture(speech, G, o.var_floor);
  out->silence = Mixture(silence, G, o.var_floor);
  out->speech_det = DefaultSpeechDet(out->prototypes, labels_of(kSilenceClass));
  return true;
}

bool WriteTrainedModelSet(const std::string& models_dir, const ModelSetOptions& options,
                          const TrainedModels& models, const AudioTrainingOptions& training) {
  ModelSetOptions o = options;
  o.clusters = 0;
  o.trained_clusters = models.clusters;
  // A clustered model follows the evidence's leader from the first frames
  // on: the cluster scores only fall, and a clear leader's stays near 0.
  if (!models.clusters.empty()) o.cluster_select_threshold = "1.0";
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

namespace {

// A plan of the given rate and seed that starts empty.
SignalPlan StartPlan(int32_t rate, uint64_t seed, std::vector<int32_t>* classes) {
  SignalPlan plan;
  plan.rate = rate;
  plan.seed = seed;
  classes->clear();
  return plan;
}

void Say(SignalPlan* plan, std::vector<int32_t>* classes, const Segment& segment, int32_t cls) {
  plan->segments.push_back(segment);
  classes->push_back(cls);
}

}  // namespace

SignalPlan TonePlan(int32_t rate, int32_t tones, int32_t rounds, uint64_t seed,
                    std::vector<int32_t>* classes) {
  SignalPlan plan = StartPlan(rate, seed, classes);
  const Segment gap = GapSegment(rate);
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < tones; ++k) {
      Say(&plan, classes, gap, kSilenceClass);
      Say(&plan, classes, ToneSegment(rate, k), k);
    }
  }
  Say(&plan, classes, gap, kSilenceClass);
  return plan;
}

SignalPlan TonePairPlan(int32_t rate, int32_t tones, uint64_t seed, std::vector<int32_t>* classes) {
  SignalPlan plan = StartPlan(rate, seed, classes);
  const Segment gap = GapSegment(rate);
  for (int first = 0; first < tones; ++first) {
    for (int second = 0; second < tones; ++second) {
      if (first == second) continue;
      Say(&plan, classes, gap, kSilenceClass);
      Say(&plan, classes, ToneSegment(rate, first), first);
      Say(&plan, classes, ToneSegment(rate, second), second);
    }
  }
  Say(&plan, classes, gap, kSilenceClass);
  return plan;
}

std::vector<int32_t> FrameClasses(const Signal& signal, const std::vector<int32_t>& classes,
                                  int32_t samples_per_frame, int32_t window, bool joins) {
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
    if (inside) {
      out.push_back(classes[static_cast<std::size_t>(a)]);
      continue;
    }
    const bool known =
        a >= 0 && b >= 0 && static_cast<std::size_t>(std::max(a, b)) < classes.size();
    if (joins && known && classes[static_cast<std::size_t>(a)] >= 0 &&
        classes[static_cast<std::size_t>(b)] >= 0) {
      const int m = segment_of(std::min(total - 1, at + window / 2));
      out.push_back(m >= 0 ? classes[static_cast<std::size_t>(m)] : -2);
      continue;
    }
    out.push_back(-2);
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
  return Synthesize(
      TonePlan(AudioRate(options), kAudioTones, kAudioRounds, options.set.seed, classes));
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
