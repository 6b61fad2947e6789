// The trainer's two client-facing serialisations over arbitrary bytes: a
// state blob restored into a trainer set up for d = 2 or d = 39 (either
// kind, told by the blob's first value), and the adaptation counts merged
// into an arbitrary existing counts file.
//
// Input: byte 0 bit 0 selects counts (1) or a state blob (0), bit 1 d = 39
// instead of 2.
//   State blob: the bytes after byte 0.
//   Counts: byte 1 (low 2 bits) prototypes P, byte 2 (low 2 bits) floats per
//   prototype W, byte 3 the prototypes with counts (bit i: prototype i),
//   byte 4 bit 0 an existing file, whose bytes follow.
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/mllr_files.h"
#include "adapt/secondary_model.h"
#include "adapt/stoch_fmllr.h"
#include "adapt/trainer.h"
#include "foundation/logfile.h"
#include "foundation/morvind.h"
#include "frontend/le_bytes.h"
#include "fuzz_util.h"

namespace {

Morvind g_log_holder;

using fuzz_util::Check;

const std::string& Dir() {
  static const std::string dir = fuzz_util::ScratchDirectory("/tmp/trainer_state_fuzz.XXXXXX");
  return dir;
}

// A model and preconditioner of each width, as the trainer's set-up makes them.
struct Model {
  explicit Model(bool wide)
      : groups(acoustic_fixture::AdaptFuzzGroups(wide)),
        d(static_cast<int>(groups[0][0].mean.size())),
        bytes(acoustic_fixture::SecondaryModelBytes(groups)),
        preconditioner(acoustic_fixture::PreconditionerBytes(acoustic_fixture::PreconditionerFor(
            acoustic_fixture::IdentityPriorStats(groups, acoustic_fixture::kPriorFrames)))) {}
  acoustic_fixture::GaussianGroups groups;
  int d;
  std::string bytes;
  std::string preconditioner;
};

const Model& ModelOf(bool wide) {
  static const Model narrow(false);
  static const Model broad(true);
  return wide ? broad : narrow;
}

const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// A trainer in online adaptation without a session: its transform, ring,
// secondary model and stochastic estimator.
std::unique_ptr<adapt::Trainer> OnlineTrainer(const Model& m) {
  auto t = std::make_unique<adapt::Trainer>();
  t->mode = ::Trainer::kFeatureTransform;
  t->dim = m.d;
  t->A.assign(static_cast<std::size_t>(m.d) * m.d, 0.0f);
  t->b.assign(static_cast<std::size_t>(m.d), 0.0f);
  t->frameTiming.resize(adapt::Trainer::kRingSlots);
  Check(adapt::adapt_construct(&t->secModel, Bytes(m.bytes), m.bytes.size(), m.d) == 0);
  Check(adapt::adapt_construct(&t->stochFmllr, t->secModel.get(), Bytes(m.preconditioner),
                               m.preconditioner.size(), m.d, 25, 4e-5f, 0.9f, 2) == 0);
  t->resetMllr();
  return t;
}

void Restore(const Model& m, const uint8_t* data, std::size_t size) {
  std::unique_ptr<adapt::Trainer> t = OnlineTrainer(m);
  const int32_t length = static_cast<int32_t>(std::min<std::size_t>(size, INT32_MAX));
  const int rc = t->restoreState(length, data);
  Check(rc == 0 || rc == 2);
  if (rc != 0) {
    Check(t->transformActive == 0 && t->alignedFrames == 0);
    return;
  }
  const float kind = le_bytes::LoadF32(data);
  int32_t saved = 0;
  const uint8_t* blob = nullptr;
  if (kind == 0.0f) {
    for (float v : t->A) Check(std::isfinite(v));
    Check(t->transformActive == 1);
    if (t->stochSwitched == 1) {
      // The same transform comes back out.
      Check(t->saveState(&saved, &blob) == 0 && saved == length);
      Check(std::memcmp(blob + 12, data + 12, static_cast<std::size_t>(length) - 12) == 0);
    }
    return;
  }
  const int n = t->writingTime;
  Check(n >= 0 && n <= adapt::Trainer::kRingSlots && t->frameOffset == n);
  for (int k = 0; k < n; ++k) {
    const adapt::FrameRecord* r = t->get_frameTiming(k);
    Check(r != nullptr && r->raw != nullptr);
    Check(r->label >= -1 && r->label < t->secModel->groups());
    for (int i = 0; i < m.d; ++i) Check(std::isfinite(r->recognised[i]));
  }
  if (n > 0) {
    Check(t->saveState(&saved, &blob) == 0);
    Check(saved == (4 * m.d + 4) * n + 12);
  }
}

void PutFloats(std::string* file, std::size_t at, const std::vector<float>& v) {
  if (file->size() < at + 4 * v.size()) file->resize(at + 4 * v.size(), '\0');
  for (std::size_t k = 0; k < v.size(); ++k) {
    unsigned char b[4];
    le_bytes::StoreLe32(b, std::bit_cast<uint32_t>(v[k]));
    std::memcpy(file->data() + at + 4 * k, b, 4);
  }
}

// The file saveCounts should leave, or the old one when it must not change.
std::string Merged(const std::string& old, bool existed, int P, int W, int d,
                   const std::vector<std::vector<float>>& counts) {
  std::string out;
  if (!existed) {
    out.resize(8);
    le_bytes::StoreLe32(reinterpret_cast<unsigned char*>(out.data()), static_cast<uint32_t>(P));
    le_bytes::StoreLe32(reinterpret_cast<unsigned char*>(out.data()) + 4, static_cast<uint32_t>(d));
    for (int i = 0; i < P; ++i)
      PutFloats(&out, out.size(),
                counts[static_cast<std::size_t>(i)].empty()
                    ? std::vector<float>(static_cast<std::size_t>(W), 0.0f)
                    : counts[static_cast<std::size_t>(i)]);
    return out;
  }
  const auto* head = Bytes(old);
  if (old.size() < 8 || le_bytes::LoadI32(head) != P || le_bytes::LoadI32(head + 4) != d)
    return old;
  out = old;
  for (int i = 0; i < P; ++i) {
    const std::vector<float>& v = counts[static_cast<std::size_t>(i)];
    if (v.empty()) continue;
    const std::size_t at = 8 + 4 * static_cast<std::size_t>(W) * i;
    std::vector<float> sums(v.size());
    for (std::size_t k = 0; k < v.size(); ++k) {
      const std::size_t p = at + 4 * k;
      const float stored = p + 4 <= old.size() ? le_bytes::LoadF32(head + p) : 0.0f;
      sums[k] = stored + v[k];
    }
    PutFloats(&out, at, sums);
  }
  return out;
}

void Counts(const Model& m, const uint8_t* data, std::size_t size) {
  if (size < 4) return;
  const int P = data[0] & 3;
  const int W = data[1] & 3;
  const int with = data[2];
  const bool existed = (data[3] & 1) != 0;
  const std::string old(reinterpret_cast<const char*>(data + 4), size - 4);
  const std::string path = Dir() + "/counts";
  std::remove(path.c_str());
  if (existed) Check(fuzz_util::WriteAll(path, old.data(), old.size()));

  adapt::Trainer t;
  t.mode = ::Trainer::kFullSetUp;
  t.dim = m.d;
  t.countsPath = path;
  t.noProts = P;
  t.countsPerProt = W;
  std::vector<std::vector<float>> counts(static_cast<std::size_t>(P));
  for (int i = 0; i < P; ++i)
    if ((with >> i) & 1 && W > 0)
      for (int k = 0; k < W; ++k)
        counts[static_cast<std::size_t>(i)].push_back(0.25f * static_cast<float>(i + k + 1));
  t.counts = counts;
  Check(t.queryRequiredSpace() == (existed ? 0 : 4 * W * P + 8));
  t.countsChanged = 1;
  t.FlushCounts();
  Check(t.countsChanged == 0);
  std::string now;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  Check(f != nullptr);
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) now.append(buffer, got);
  std::fclose(f);
  Check(now == Merged(old, existed, P, W, m.d, counts));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Model& m = ModelOf((data[0] & 2) != 0);
  if ((data[0] & 1) != 0)
    Counts(m, data + 1, size - 1);
  else
    Restore(m, data + 1, size - 1);
  return 0;
}
