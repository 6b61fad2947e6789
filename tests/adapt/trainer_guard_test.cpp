#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "acoustic_fixture/mllr_files.h"
#include "acoustic_fixture/rng.h"
#include "adapt/matrix_util.h"
#include "adapt/trainer.h"
#include "adapt_test_util.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "foundation/message_ids.h"
#include "frontend/le_bytes.h"
#include "trainer_fixture.h"

// What keeps adaptation from making recognition worse: an estimated
// transform that is not finite, makes the frames it came from less likely
// or has the labeler rank their aligned labels lower is not installed, and without the linear
// algebra library the trainer turns itself off and leaves every feature as it is.
namespace trainer_guard_test {
namespace {

using trainer_fixture::kDim;
using trainer_fixture::kRanks;
using trainer_fixture::Line;
using trainer_fixture::TrainerSession;

constexpr trainer_fixture::PhraseShape kShape{};

// The next load of the library fails while alive; the one after it finds
// the library again.
class MissingLibrary {
 public:
  MissingLibrary() { adapt::set_blas_libraries("libkel-no-such-blas.so.0"); }
  ~MissingLibrary() { adapt::set_blas_libraries(nullptr); }
  MissingLibrary(const MissingLibrary&) = delete;
  MissingLibrary& operator=(const MissingLibrary&) = delete;
};

class TrainerGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.ok());
    ASSERT_EQ(session_.MakeOnlineTrainer(), 0);
    groups_ = acoustic_fixture::LabelGaussians(session_.set());
    levels_.Set(Logfile::ENG, 1);
    levels_.Set(Logfile::TRN, 1);
  }
  adapt::Trainer& trainer() { return session_.trainer(); }

  // One utterance, one phrase of random arcs: frames of each arc's Gaussian
  // times scale through the transform into the ring, label rows ranking the
  // arc first into the label buffer; then the alignment and update. The raw
  // frames and their arcs in *frames and *labels.
  void Phrase(uint64_t seed, float scale, std::vector<float>* frames, std::vector<int>* labels) {
    adapt::Trainer& t = trainer();
    acoustic_fixture::Rng rng(seed);
    const bool whole = trainer_fixture::RandomArcPhrase(
        session_, rng, static_cast<int>(groups_.size()), kShape, [&](int16_t arc) {
          std::vector<int16_t> row{arc};
          for (int16_t k = 0; static_cast<int>(row.size()) < kRanks; ++k)
            if (k != arc) row.push_back(k);
          const acoustic_fixture::DiagGaussian& g = groups_[static_cast<std::size_t>(arc)][0];
          std::vector<float> x(kDim);
          for (int i = 0; i < kDim; ++i)
            x[i] = scale * static_cast<float>(g.mean[i] + std::sqrt(g.var[i]) * rng.Normal());
          frames->insert(frames->end(), x.begin(), x.end());
          labels->push_back(arc);
          t.applyMllr(x.data());
          return session_.WriteRows(row);
        });
    ASSERT_TRUE(whole);
    trainer_fixture::AlignPhrase(t, kShape.words);
  }

  // Log-likelihood of the frames under their arcs' Gaussians after the
  // transform, its log-determinant included, in double.
  double LogLikelihood(const std::vector<float>& A, const std::vector<float>& b,
                       const std::vector<float>& frames, const std::vector<int>& labels) const {
    double logdet = 0.0;
    if (!adapt_test_util::LogAbsDet(adapt_test_util::Matrix(A.begin(), A.end()), kDim, &logdet))
      return -INFINITY;
    double sum = 0.0;
    for (std::size_t f = 0; f < labels.size(); ++f) {
      std::vector<float> y(b);
      for (int i = 0; i < kDim; ++i)
        for (int j = 0; j < kDim; ++j) y[j] += A[i * kDim + j] * frames[f * kDim + i];
      sum += logdet + acoustic_fixture::LogDensity(groups_, labels[f], 0, y.data());
    }
    return sum;
  }

  // A secondary model whose means sit 8 standard deviations away from the
  // prototypes'; *away: that offset for the first group.
  bool WriteModelAway(std::vector<float>* away) {
    acoustic_fixture::GaussianGroups off = groups_;
    for (auto& group : off)
      for (auto& g : group)
        for (int i = 0; i < kDim; ++i) g.mean[i] += 8.0 * std::sqrt(g.var[i]);
    away->assign(kDim, 0.0f);
    for (int i = 0; i < kDim; ++i)
      (*away)[i] = static_cast<float>(8.0 * std::sqrt(groups_[0][0].var[i]));
    return acoustic_fixture::WriteMllrFiles(session_.layout().location, off);
  }

  TrainerSession session_{{{"Parameters", "Trainer_Adaptation_Type", "fmaplr"}}};
  acoustic_fixture::GaussianGroups groups_;
  fixtures::TraceLevels levels_;
  fixtures::LogCapture cap_;
};

TEST_F(TrainerGuardTest, AnUpdateIsInstalledOnlyWhenFiniteAndNoLessLikely) {
  enum Path { kBatch, kStochastic };
  struct Case {
    const char* name;
    Path path;
    float scale;          // of the features
    float step;           // of the stochastic estimator, 0 for its default
    float shift;          // moves the batch statistics' best offsets by this much
    const char* refused;  // the reason traced, null when installed
  };
  const Case cases[] = {
      {"batch", kBatch, 1.0f, 0.0f, 0.0f, nullptr},
      {"batch on statistics of other frames", kBatch, 1.0f, 0.0f, 40.0f,
       "Transform update refused (likelihood lowered)"},
      {"stochastic", kStochastic, 1.0f, 0.0f, 0.0f, nullptr},
      {"stochastic step against the gradient", kStochastic, 1.0f, -2e-3f, 0.0f,
       "Transform update refused (likelihood lowered)"},
      {"stochastic on large features", kStochastic, 1e9f, 0.0f, 0.0f,
       "Transform update refused (value not finite)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(session_.MakeOnlineTrainer(), 0);
    adapt::Trainer& t = trainer();
    if (c.path == kStochastic) {
      t.transformActive = 1;
      t.stochSwitched = 1;
      if (c.step != 0.0f) t.stochFmllr->step_size = c.step;
    }
    // Statistics that put every offset far from the frames' own.
    for (int i = 0; i < kDim; ++i) t.fmaplr->K_i(i)[0] += c.shift * t.fmaplr->G_i(i)[0];
    const std::vector<float> A0 = t.A, b0 = t.b;
    std::vector<float> frames;
    std::vector<int> labels;
    cap_.clear();
    Phrase(11, c.scale, &frames, &labels);
    ASSERT_TRUE(fixtures::Traced(cap_, c.path == kBatch ? "Fmaplr adapt." : "Stoch. adapt."))
        << fixtures::Dump(cap_);
    const bool updated = fixtures::Traced(cap_, Line("Trainer::newPhrase", "Transform updated"));
    if (c.refused != nullptr) {
      EXPECT_TRUE(fixtures::Traced(cap_, Line("Trainer::newPhrase", c.refused)))
          << fixtures::Dump(cap_);
      EXPECT_FALSE(updated);
      EXPECT_EQ(t.A, A0);
      EXPECT_EQ(t.b, b0);
      EXPECT_EQ(t.transformActive, c.path == kStochastic ? 1 : 0);
    } else {
      EXPECT_TRUE(updated) << fixtures::Dump(cap_);
      EXPECT_NE(t.A, A0);
      EXPECT_GE(LogLikelihood(t.A, t.b, frames, labels), LogLikelihood(A0, b0, frames, labels));
      EXPECT_EQ(t.transformActive, 1);
    }
    // Either way the frames were used up.
    EXPECT_EQ(t.releaseTime, t.writingTime - 1);
    EXPECT_EQ(t.phrases, 1);
  }
}

// The secondary model only stands in for the labeler that decodes: with
// one whose means sit away from the prototypes', a transform it likes
// better moves the frames from the labels they were aligned to. Such an
// update is refused, and a transform already ranking them lower than none
// at all is undone.
TEST_F(TrainerGuardTest, AnUpdateTheLabelerRanksLowerIsRefusedAndOneBelowNoneIsUndone) {
  std::vector<float> away;
  ASSERT_TRUE(WriteModelAway(&away));
  const std::string refused =
      Line("Trainer::newPhrase", "Transform update refused (aligned labels ranked lower)");
  const std::string reset = Line(
      "Trainer::newPhrase", "Transform reset (aligned labels ranked lower than untransformed)");

  // From no transform: the batch estimate is more likely under the model
  // but ranks lower.
  {
    ASSERT_EQ(session_.MakeOnlineTrainer(), 0);
    adapt::Trainer& t = trainer();
    const std::vector<float> A0 = t.A, b0 = t.b;
    std::vector<float> frames;
    std::vector<int> labels;
    cap_.clear();
    Phrase(11, 1.0f, &frames, &labels);
    EXPECT_TRUE(fixtures::Traced(cap_, refused)) << fixtures::Dump(cap_);
    EXPECT_FALSE(fixtures::Traced(cap_, "Transform update refused (likelihood lowered)"))
        << "the model's own check passed it";
    EXPECT_TRUE(fixtures::Traced(cap_, "Rank score with the previous transform"));
    EXPECT_EQ(t.A, A0);
    EXPECT_EQ(t.b, b0);
    EXPECT_EQ(t.transformActive, 0);
  }
  // A transform already gone that way: the next step, however small, puts
  // the identity back.
  {
    ASSERT_EQ(session_.MakeOnlineTrainer(), 0);
    adapt::Trainer& t = trainer();
    t.transformActive = 1;
    t.stochSwitched = 1;
    t.b = away;
    std::vector<float> frames;
    std::vector<int> labels;
    cap_.clear();
    Phrase(12, 1.0f, &frames, &labels);
    ASSERT_TRUE(fixtures::Traced(cap_, "Stoch. adapt.")) << fixtures::Dump(cap_);
    EXPECT_TRUE(fixtures::Traced(cap_, reset)) << fixtures::Dump(cap_);
    std::vector<float> identity(kDim * kDim, 0.0f);
    for (int i = 0; i < kDim; ++i) identity[i * kDim + i] = 1.0f;
    EXPECT_EQ(t.A, identity);
    EXPECT_EQ(t.b, std::vector<float>(kDim, 0.0f));
    EXPECT_EQ(t.releaseTime, t.writingTime - 1);
  }
}

// One phrase's ranks do not undo a transform that has ranked the labels
// higher than none over the phrases before; a run of phrases ranking them
// lower still does.
TEST_F(TrainerGuardTest, ATransformsRecordHoldsOffOnePhraseButNotARun) {
  std::vector<float> away;
  ASSERT_TRUE(WriteModelAway(&away));
  const std::string reset = Line(
      "Trainer::newPhrase", "Transform reset (aligned labels ranked lower than untransformed)");
  ASSERT_EQ(session_.MakeOnlineTrainer(), 0);
  adapt::Trainer& t = trainer();
  t.transformActive = 1;
  t.stochSwitched = 1;
  t.b = away;
  t.rankMargin = 1e7;
  int phrases = 0;
  for (bool undone = false; !undone && phrases < 80; ++phrases) {
    std::vector<float> frames;
    std::vector<int> labels;
    cap_.clear();
    Phrase(20 + phrases, 1.0f, &frames, &labels);
    ASSERT_TRUE(fixtures::Traced(cap_, "Stoch. adapt.")) << fixtures::Dump(cap_);
    undone = fixtures::Traced(cap_, reset);
    if (phrases == 0) {
      EXPECT_FALSE(undone) << fixtures::Dump(cap_);
      EXPECT_LT(t.rankMargin, 1e7) << "the phrase counted against it";
      EXPECT_NE(t.b, std::vector<float>(kDim, 0.0f));
    }
  }
  EXPECT_GT(phrases, 1);
  EXPECT_LT(phrases, 80) << "never undone";
  EXPECT_EQ(t.b, std::vector<float>(kDim, 0.0f));
  EXPECT_EQ(t.rankMargin, 0.0);
}

// A stochastic state blob of the transform A, b (preconditioner all ones).
std::string StochasticBlob(const std::vector<float>& A, const std::vector<float>& b) {
  std::string blob;
  auto put = [&blob](float v) {
    unsigned char bytes[4];
    le_bytes::StoreLe32(bytes, std::bit_cast<uint32_t>(v));
    blob.append(reinterpret_cast<const char*>(bytes), 4);
  };
  put(0.0f);
  put(500.0f);
  put(400.0f);
  for (float v : A) put(v);
  for (float v : b) put(v);
  for (int e = 0; e < kDim * (kDim + 1); ++e) put(1.0f);
  return blob;
}

TEST_F(TrainerGuardTest, WithoutTheLibraryAdaptationIsOffAndFeaturesPassUnchanged) {
  std::vector<float> A(kDim * kDim, 0.0f);
  for (int i = 0; i < kDim; ++i) A[i * kDim + i] = 0.5f;
  const std::string blob = StochasticBlob(A, std::vector<float>(kDim, 3.0f));
  const auto* bytes = reinterpret_cast<const uint8_t*>(blob.data());
  const int32_t size = static_cast<int32_t>(blob.size());
  const std::vector<float> x = adapt_test_util::RandomFloats(kDim, 5);

  // A trainer set up while the library was there, its adapted state
  // restored: a frame it cannot transform goes on as it came.
  ASSERT_EQ(trainer().restoreState(size, bytes), 0);
  ASSERT_EQ(trainer().transformActive, 1);
  MissingLibrary missing;
  cap_.clear();
  std::vector<float> frame = x;
  trainer().applyMllr(frame.data());
  EXPECT_EQ(frame, x);
  EXPECT_EQ(fixtures::Count(cap_, KDZAE0427W), 1) << fixtures::Dump(cap_);

  // Sessions set up after it: adaptation off, said once, nothing restored
  // or transformed.
  for (int session = 0; session < 2; ++session) {
    SCOPED_TRACE(session);
    EXPECT_EQ(session_.MakeOnlineTrainer(), -1);
    adapt::Trainer& t = trainer();
    EXPECT_EQ(t.mode, ::Trainer::kOff);
    EXPECT_EQ(t.active, 0);
    EXPECT_STREQ(t.adaptationType, "off");
    EXPECT_TRUE(fixtures::Traced(
        cap_, Line("Trainer::initialize", "Trainer disabled, no linear algebra library.")));
    EXPECT_FALSE(fixtures::Traced(cap_, "missing data files"));
    EXPECT_EQ(t.restoreState(size, bytes), ::Trainer::kStateRefused);
    EXPECT_EQ(t.transformActive, 0);
    frame = x;
    t.applyMllr(frame.data());
    EXPECT_EQ(frame, x);
  }
  const std::vector<std::string> said = fixtures::Messages(cap_, KDZAE0427W);
  ASSERT_EQ(said.size(), 1u) << fixtures::Dump(cap_);
  EXPECT_NE(said[0].find("libkel-no-such-blas.so.0"), std::string::npos) << said[0];
  EXPECT_FALSE(fixtures::Traced(cap_, "Matrix inversion failure"));
}

}  // namespace
}  // namespace trainer_guard_test
