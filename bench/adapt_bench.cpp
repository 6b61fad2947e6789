// Speaker adaptation's estimators on a generated secondary model (100
// groups of 4 Gaussians) with prior statistics of 100 frames, a prior
// distribution with L = d and frames scaled and shifted from the model.
//
// Targets:
//   BM_FmaplrPhrase/39   <= 5 ms per phrase: 300 frames folded and
//   BM_FmaplrPhrase/60   <= 20 ms            Fmaplr::update from the identity
//   BM_Fold/39/1, /39/0  <= 10 us per frame: add_frame with the 16-frame
//   BM_Fold/60/1, /60/0  <= 40 us            fold (vector kernel 1, rank-k 0)
//   BM_Stochastic/39     <= 10 us per frame: weights, gradient, a two-pass
//   BM_Stochastic/60     <= 20 us            step every 25 frames
//   BM_StochasticUpdate/39 <= 1 ms per update: a 200-frame phrase's steps
//   BM_StochasticUpdate/60 <= 3 ms  with the prior, the update, and its
//                                   judgement (likelihood and prior before
//                                   and after), the next phrase anchored
//                                   where it ends
//   BM_Inverse/39/1      <= 10 us: a transform near the identity inverted
//   BM_Inverse/60/1      <= 30 us  with its log-determinant (every pass of
//                                  every step takes one); /0: by the library
//   BM_GradientThroughTransform/39 <= 2 us: the prior's gradient carried
//   BM_GradientThroughTransform/60 <= 6 us  back through a transform
//   BM_CalcScale/39, /60  <= 1 us per frame: a frame's posteriors and weights
//   BM_VecMul/39, /60     <= 0.2 us: d (d + 1) elementwise products
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/mllr_files.h"
#include "adapt/fmaplr.h"
#include "adapt/fmllrhelper.h"
#include "adapt/fmllr.h"
#include "adapt/matrix_util.h"
#include "adapt/secondary_model.h"
#include "adapt/stoch_fmllr.h"
#include "adapt/transform_likelihood.h"
#include "foundation/morvind.h"

namespace {

// Each benchmark takes its frames, labels and serialized inputs from one Data set per dimension,
// built once by DataOf and shared, so no benchmark may alter them. Setup stays ahead of the timed
// loop, and results go to DoNotOptimize or a check so the work cannot be dropped. The per-frame
// benchmarks handle one frame per iteration and wrap at the end of the data, while the phrase
// benchmarks run a whole phrase per iteration. BM_StochasticUpdate alone carries its transform
// from one iteration into the next.
Morvind g_log_holder;

// Data samples four of these, 1,200 frames, for the loops that cycle; BM_FmaplrPhrase uses just
// the first 300 every time.
constexpr int kPhrase = 300;

// A view, not a copy: the string has to outlive whatever still reads through the pointer, which is
// why Data keeps the byte strings as members.
const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The model, its files' bytes and distorted frames of one dimension.
struct Data {
  // Members are initialized in declaration order, and each one here is built from those before it:
  // groups give model_bytes and stats, stats give stats_bytes and preconditioner_bytes, and model
  // reads model_bytes. Moving a declaration below its user would read an unconstructed member.
  explicit Data(int dim)
      : d(dim),
        groups(acoustic_fixture::RandomGaussianGroups(dim, 100, 4, 7)),
        model_bytes(acoustic_fixture::SecondaryModelBytes(groups)),
        stats(acoustic_fixture::IdentityPriorStats(groups, acoustic_fixture::kPriorFrames)),
        stats_bytes(acoustic_fixture::PriorStatsBytes(stats)),
        prior_bytes(
            acoustic_fixture::PriorDistributionBytes(acoustic_fixture::IdentityPriorDistribution(
                dim, acoustic_fixture::kPriorPrecision, dim))),
        preconditioner_bytes(
            acoustic_fixture::PreconditionerBytes(acoustic_fixture::PreconditionerFor(stats))),
        model(Bytes(model_bytes), model_bytes.size(), dim) {
    // Done in the body because labels is declared last and must be constructed before its address
    // is used for output.
    frames = acoustic_fixture::SampleGroupFrames(groups, 4 * kPhrase, 11, &labels);
    // Moves the frames away from the model so that the identity is not already the answer. Undoing
    // it takes a scale of 1 / 1.3, about 0.77, and an offset of -0.5 / 1.3, about -0.38.
    for (std::size_t e = 0; e < frames.size(); ++e) frames[e] = 1.3f * frames[e] + 0.5f;
  }

  int d;
  acoustic_fixture::GaussianGroups groups;
  std::string model_bytes;
  acoustic_fixture::PriorStats stats;
  std::string stats_bytes, prior_bytes, preconditioner_bytes;
  adapt::SecModel model;
  std::vector<float> frames;
  std::vector<int> labels;
};

// The first call builds both sets, whichever size is asked for, so call it before the timed loop.
// Every d other than 39 gets the 60-dimensional set; a benchmark with a new size needs its own
// entry here, or its indexing by d will not fit the data.
Data& DataOf(int d) {
  static Data d39(39);
  static Data d60(60);
  return d == 39 ? d39 : d60;
}

// Takes the total over the run, so it is called after the loop. The inverted rate is in seconds
// per frame: 1,000 frames in 10 ms give 1e-5, which the console prints with the suffix u.
void PerFrame(benchmark::State& state, int64_t frames) {
  state.SetItemsProcessed(frames);
  state.counters["us_per_frame"] = benchmark::Counter(
      static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
      benchmark::Counter::kIs1000);
}

void BM_FmaplrPhrase(benchmark::State& state) {
  Data& data = DataOf(static_cast<int>(state.range(0)));
  const int d = data.d;
  adapt::Fmaplr<adapt::SecModel> est(d, &data.model, Bytes(data.prior_bytes),
                                     data.prior_bytes.size(), Bytes(data.stats_bytes),
                                     data.stats_bytes.size(), 2);
  std::vector<float> A(static_cast<std::size_t>(d) * d), b(d);
  int updated = 0;
  for (auto _ : state) {
    // The estimator is built once and reused, so its statistics and the count of its current block
    // are both cleared here. 300 frames make 18 blocks of 16 and 12 frames over, so a phrase does
    // not end on a block boundary.
    est.reset();
    est.block.count = 0;
    std::fill(A.begin(), A.end(), 0.0f);
    std::fill(b.begin(), b.end(), 0.0f);
    // update writes its result into A and b. Without setting them back to the identity and zero,
    // the second phrase would start from the first one's transform.
    for (int i = 0; i < d; ++i) A[i * d + i] = 1.0f;
    for (int f = 0; f < kPhrase; ++f) {
      const float* x = &data.frames[static_cast<std::size_t>(f) * d];
      est.add_frame(x, x, data.labels[f]);
    }
    bool changed = false;
    // Adds 1 only when update returns 0 and also reports a change; the count must equal the number
    // of iterations after the loop, so a single phrase without a transform fails the run.
    updated += est.update(A.data(), b.data(), &changed) == 0 && changed;
    benchmark::DoNotOptimize(A.data());
  }
  if (updated != static_cast<int>(state.iterations()))
    state.SkipWithError("no transform estimated");
}
BENCHMARK(BM_FmaplrPhrase)->Arg(39)->Arg(60)->Unit(benchmark::kMillisecond);

// The statistics are never reset, so they keep growing over the run. One iteration is one
// add_frame, and the cost of a block's fold is averaged over its 16 frames; 1,200 frames are
// exactly 75 blocks, so wrapping falls on a block boundary.
void BM_Fold(benchmark::State& state) {
  Data& data = DataOf(static_cast<int>(state.range(0)));
  const int d = data.d;
  adapt::Fmllr<adapt::SecModel> est(d, &data.model, Bytes(data.stats_bytes),
                                    data.stats_bytes.size(), 2);
  // Has to be chosen before the first frame so that the whole run uses one kernel.
  est.block.use_vector = static_cast<int>(state.range(1));
  const int count = static_cast<int>(data.labels.size());
  int f = 0;
  for (auto _ : state) {
    const float* x = &data.frames[static_cast<std::size_t>(f) * d];
    est.add_frame(x, x, data.labels[f]);
    if (++f == count) f = 0;
  }
  benchmark::DoNotOptimize(est.G.data());
  PerFrame(state, state.iterations());
}
BENCHMARK(BM_Fold)->Args({39, 1})->Args({39, 0})->Args({60, 1})->Args({60, 0});

void BM_Stochastic(benchmark::State& state) {
  Data& data = DataOf(static_cast<int>(state.range(0)));
  const int d = data.d;
  adapt::StochFmllr<adapt::SecModel> est(&data.model, Bytes(data.preconditioner_bytes),
                                         data.preconditioner_bytes.size(), d, 25, 4e-5f, 0.9f, 2);
  const int count = static_cast<int>(data.labels.size());
  int f = 0;
  est.init();
  for (auto _ : state) {
    est.accumulate(&data.frames[static_cast<std::size_t>(f) * d], data.labels[f]);
    if (++f == count) {
      f = 0;
      // Starts the estimate afresh whenever the data repeats, instead of stepping on over the same
      // frames. It is timed, but spread over 1,200 frames, or 48 steps of 25.
      est.init();
    }
  }
  benchmark::DoNotOptimize(est.theta.data());
  PerFrame(state, state.iterations());
}
BENCHMARK(BM_Stochastic)->Arg(39)->Arg(60);

void BM_StochasticUpdate(benchmark::State& state) {
  Data& data = DataOf(static_cast<int>(state.range(0)));
  const int d = data.d;
  constexpr int kFrames = 200;
  adapt::Fmaplr<adapt::SecModel> prior(d, &data.model, Bytes(data.prior_bytes),
                                       data.prior_bytes.size(), Bytes(data.stats_bytes),
                                       data.stats_bytes.size(), 2);
  adapt::StochFmllr<adapt::SecModel> est(&data.model, Bytes(data.preconditioner_bytes),
                                         data.preconditioner_bytes.size(), d, 25, 4e-7f, 0.9f, 2);
  // Set to the identity once only: each update leaves its result here and the next iteration
  // starts from it.
  std::vector<float> A(static_cast<std::size_t>(d) * d, 0.0f), b(d, 0.0f);
  for (int i = 0; i < d; ++i) A[static_cast<std::size_t>(i) * d + i] = 1.0f;
  const int count = static_cast<int>(data.labels.size());
  int f = 0;
  double judged = 0.0;
  std::vector<adapt::AlignedFeature> used;
  for (auto _ : state) {
    // update overwrites A and b, so the starting point is copied first for the judgement below.
    // The copies are part of the timed work.
    const std::vector<float> previousA = A, previousB = b;
    est.init();
    // Called with A and b before any frame is accumulated, which anchors the prior at the
    // transform where the previous phrase ended.
    est.set_prior(&prior, 2000.0f, A.data(), b.data());
    used.clear();
    for (int t = 0; t < kFrames; ++t) {
      const float* x = &data.frames[static_cast<std::size_t>(f) * d];
      est.accumulate(x, data.labels[f]);
      used.push_back({x, data.labels[f]});
      // The index runs on across iterations, so six phrases of 200 frames pass before the data
      // repeats.
      if (++f == count) f = 0;
    }
    bool changed = false;
    est.update(A.data(), b.data(), &changed);
    // Adds the objective before the update and subtracts the one after it: going from -1000 to
    // -990 adds -10. Both sides use the same frames, and the sum only keeps the four evaluations
    // alive.
    judged += adapt::transform_log_likelihood(data.model, previousA.data(), previousB.data(),
                                              used) +
              est.prior_term(previousA.data(), previousB.data(), kFrames);
    judged -= adapt::transform_log_likelihood(data.model, A.data(), b.data(), used) +
              est.prior_term(A.data(), b.data(), kFrames);
  }
  benchmark::DoNotOptimize(judged);
}
BENCHMARK(BM_StochasticUpdate)->Arg(39)->Arg(60)->Unit(benchmark::kMicrosecond);

void BM_Inverse(benchmark::State& state) {
  const int d = static_cast<int>(state.range(0));
  const bool small = state.range(1) != 0;
  Data& data = DataOf(d);
  std::vector<float> W(static_cast<std::size_t>(d) * d);
  // Identity plus a hundredth of the first d frames, one frame per row.
  for (int i = 0; i < d; ++i)
    for (int j = 0; j < d; ++j)
      W[static_cast<std::size_t>(i) * d + j] =
          (i == j ? 1.0f : 0.0f) + 0.01f * data.frames[static_cast<std::size_t>(i) * d + j];
  std::vector<float> work(W.size());
  int failed = 0;
  for (auto _ : state) {
    // The inversion works in place, so each iteration needs the original matrix back. The sizes
    // match, so this copies without allocating, and the copy is counted in the time.
    work = W;
    float logdet = 0.0f;
    failed += (small ? adapt::inverse_small(d, work.data(), d, &logdet)
                     : adapt::inverse_gen(d, work.data(), d, &logdet)) != 0;
    benchmark::DoNotOptimize(work.data());
  }
  if (failed != 0) state.SkipWithError("not inverted");
}
BENCHMARK(BM_Inverse)->Args({39, 0})->Args({39, 1})->Args({60, 0})->Args({60, 1});

// A, b and g all start at the same frame values, since only the cost matters here. g and out hold
// d (d + 1) floats, 1,560 for d = 39.
void BM_GradientThroughTransform(benchmark::State& state) {
  const int d = static_cast<int>(state.range(0));
  const Data& data = DataOf(d);
  const std::size_t n = static_cast<std::size_t>(d) + 1;
  const std::vector<float> A(data.frames.begin(), data.frames.begin() + d * d);
  const std::vector<float> b(data.frames.begin(), data.frames.begin() + d);
  const std::vector<float> g(data.frames.begin(), data.frames.begin() + d * n);
  std::vector<float> out(d * n);
  for (auto _ : state) {
    adapt::gradient_through_transform(d, A.data(), b.data(), g.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_GradientThroughTransform)->Arg(39)->Arg(60);

void BM_CalcScale(benchmark::State& state) {
  Data& data = DataOf(static_cast<int>(state.range(0)));
  const int d = data.d;
  std::vector<float> scale(d), mean(d);
  const int count = static_cast<int>(data.labels.size());
  int f = 0;
  float mass = 0.0f;
  for (auto _ : state) {
    // The returned masses are summed so that no call's result goes unused.
    mass += adapt::calc_scale(data.model, &data.frames[static_cast<std::size_t>(f) * d],
                              data.labels[f], scale.data(), mean.data(), 0.0f);
    if (++f == count) f = 0;
  }
  benchmark::DoNotOptimize(mass);
  PerFrame(state, state.iterations());
}
BENCHMARK(BM_CalcScale)->Arg(39)->Arg(60);

void BM_VecMul(benchmark::State& state) {
  const int d = static_cast<int>(state.range(0));
  const Data& data = DataOf(d);
  const int elements = d * (d + 1);
  // x and y are neighbouring stretches that do not overlap. Together they need 2 d (d + 1) values,
  // 7,320 for d = 60, well within the 72,000 generated.
  const std::vector<float> x(data.frames.begin(), data.frames.begin() + elements);
  const std::vector<float> y(data.frames.begin() + elements,
                             data.frames.begin() + 2 * elements);
  std::vector<float> z(elements);
  for (auto _ : state) {
    adapt::vec_mul(elements, x.data(), y.data(), z.data());
    benchmark::DoNotOptimize(z.data());
  }
}
BENCHMARK(BM_VecMul)->Arg(39)->Arg(60);

}  // namespace
