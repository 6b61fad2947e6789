// Speaker adaptation's model readers over arbitrary bytes: the secondary
// model, the prior statistics (Fmllr), the prior distribution (Fmaplr) and
// the stochastic preconditioner, each from a file or an image, for d = 2 and
// d = 39. Input layout: tools/acoustic_fixture/mllr_files.h
// (AdaptFuzzInput). Construction either succeeds or fails with error value
// 1; what it accepts is then used (posteriors, frames, updates).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/mllr_files.h"
#include "adapt/fmaplr.h"
#include "adapt/fmllr.h"
#include "adapt/fmllrhelper.h"
#include "adapt/secondary_model.h"
#include "adapt/stoch_fmllr.h"
#include "foundation/morvind.h"
#include "fuzz_util.h"

namespace {

// Byte 0 picks the case: the low two bits choose the reader, bit 2 a memory image rather than a
// file, bit 3 the wide model. The entry point constructs one object from the remaining bytes,
// checks the result code, then drives the object with frames from a valid fixture of the same
// width. The fixtures and the scratch directory are built once and shared by later inputs, so the
// bytes under test are what varies between runs.
Morvind g_log_holder;

using adapt::SecModel;
using fuzz_util::Check;

// The directory is made on the first call and reused, so each file-mode input overwrites the same
// "input" file.
const std::string& Dir() {
  static const std::string dir = fuzz_util::ScratchDirectory("/tmp/adapt_models_fuzz.XXXXXX");
  return dir;
}

// The pointer belongs to the string and is good only while the string lives unchanged.
const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// A valid model of each width, its valid files and frames to feed.
struct Valid {
  explicit Valid(bool wide)
      : groups(acoustic_fixture::AdaptFuzzGroups(wide)),
        d(static_cast<int>(groups[0][0].mean.size())),
        model_bytes(acoustic_fixture::SecondaryModelBytes(groups)),
        stats_bytes(acoustic_fixture::PriorStatsBytes(
            acoustic_fixture::IdentityPriorStats(groups, acoustic_fixture::kPriorFrames))),
        model(Bytes(model_bytes), model_bytes.size(), d) {
    frames = acoustic_fixture::SampleGroupFrames(groups, 40, 3, &labels);
    // This moves the samples off the groups they were drawn from, so an estimator has a transform
    // to find; 1.0 becomes 1.5.
    for (float& v : frames) v = 1.2f * v + 0.3f;
  }

  // Members are initialised in this order, not in the constructor's: d reads groups, and model
  // reads model_bytes and d, so moving a declaration can break construction.
  acoustic_fixture::GaussianGroups groups;
  int d;
  std::string model_bytes;
  std::string stats_bytes;
  SecModel model;
  std::vector<float> frames;
  std::vector<int> labels;
};

// The first call builds both widths, whichever is asked for. The reference is not const because
// the estimators take a pointer to the model.
Valid& ValidOf(bool wide) {
  static Valid narrow(false);
  static Valid broad(true);
  return wide ? broad : narrow;
}

// Row-major, so the diagonal of row i is at i * d + i: elements 0 and 3 for d = 2.
std::vector<float> Identity(int d) {
  std::vector<float> A(static_cast<std::size_t>(d) * d, 0.0f);
  for (int i = 0; i < d; ++i) A[static_cast<std::size_t>(i) * d + i] = 1.0f;
  return A;
}

void UseModel(SecModel& model, const Valid& v) {
  // Sized for the larger of the two widths; d = 2 needs only the front.
  float scale[39];
  float mean[39];
  // Every group and two outside; each posterior vector sums to 1 unless the
  // rows give no finite score.
  for (int g = -1; g <= model.groups(); ++g) {
    const float* p = nullptr;
    int n = 0;
    model.calc_posteriors(v.frames.data(), g, &p, &n);
    Check(n == model.group_size(g));
    adapt::calc_scale(model, v.frames.data(), g, scale, mean, 1e-6f);
  }
}

// Fmllr and Fmaplr share this sequence: gather frames, update, derive the preconditioner from
// whatever A now holds, then reset.
template <class Estimator>
void UseBatch(Estimator& est, const Valid& v) {
  for (std::size_t f = 0; f < v.labels.size(); ++f) {
    const float* x = &v.frames[f * v.d];
    est.add_frame(x, x, v.labels[f]);
  }
  // P has one more column than A: 6 floats for d = 2, 1560 for d = 39.
  std::vector<float> A = Identity(v.d), b(v.d, 0.0f), P(static_cast<std::size_t>(v.d) * (v.d + 1));
  bool changed = false;
  const int rc = est.update(A.data(), b.data(), &changed);
  Check(rc == -1 || rc == 0 || rc == 1);
  est.update_preconditioner(A.data(), P.data());
  est.reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // A first byte of 0x0D gives reader 1, an image and the wide model. Reader 3 falls to the
  // default case.
  const int reader = data[0] & 3;
  const bool image = (data[0] & 4) != 0;
  Valid& v = ValidOf((data[0] & 8) != 0);
  const unsigned char* bytes = data + 1;
  // May be 0, so empty images and files are tried too.
  const std::size_t length = size - 1;
  const std::string path = Dir() + "/input";
  if (!image) Check(fuzz_util::WriteAll(path, bytes, length));

  int rc = 0;
  switch (reader) {
    case 0: {
      std::unique_ptr<SecModel> model;
      rc = image ? adapt::adapt_construct(&model, bytes, length, v.d)
                 : adapt::adapt_construct(&model, path.c_str(), v.d);
      Check(rc == 0 || rc == adapt::kConstructionFailed);
      // Holds in both directions: refusing valid bytes fails as surely as accepting invalid ones.
      // It covers file mode because the file holds the same bytes.
      Check((rc == 0) == adapt::secondary_model_valid(bytes, length, v.d));
      if (model) UseModel(*model, v);
      break;
    }
    case 1: {
      std::unique_ptr<adapt::Fmllr<SecModel>> est;
      rc = image ? adapt::adapt_construct(&est, v.d, &v.model, bytes, length, 2)
                 : adapt::adapt_construct(&est, v.d, &v.model, path.c_str(), 2);
      Check(rc == 0 || rc == adapt::kConstructionFailed);
      if (est) UseBatch(*est, v);
      break;
    }
    case 2: {
      std::unique_ptr<adapt::Fmaplr<SecModel>> est;
      if (image) {
        // Only the prior distribution comes from the input; the statistics beside it are the
        // fixture's valid ones.
        rc = adapt::adapt_construct(&est, v.d, &v.model, bytes, length, Bytes(v.stats_bytes),
                                    v.stats_bytes.size(), 2);
      } else {
        const std::string stats = Dir() + "/stats";
        Check(fuzz_util::WriteAll(stats, v.stats_bytes.data(), v.stats_bytes.size()));
        rc = adapt::adapt_construct(&est, v.d, &v.model, path.c_str(), stats.c_str(), 2);
      }
      Check(rc == 0 || rc == adapt::kConstructionFailed);
      if (est) UseBatch(*est, v);
      break;
    }
    default: {
      std::unique_ptr<adapt::StochFmllr<SecModel>> est;
      rc = image ? adapt::adapt_construct(&est, &v.model, bytes, length, v.d, 25, 4e-5f, 0.9f, 2)
                 : adapt::adapt_construct(&est, &v.model, path.c_str(), v.d, 25, 4e-5f, 0.9f, 2);
      Check(rc == 0);  // a preconditioner of any length loads
      est->init();
      for (std::size_t f = 0; f < v.labels.size(); ++f)
        est->accumulate(&v.frames[f * v.d], v.labels[f]);
      std::vector<float> A = Identity(v.d), b(v.d, 0.0f);
      bool changed = false;
      // Stricter than the batch estimators: the fixture's frames must yield a changed transform
      // whatever preconditioner was loaded.
      Check(est->update(A.data(), b.data(), &changed) == 0 && changed);
      break;
    }
  }
  return 0;
}
