/*
 * Prepares the tables for cepstral noise and tilt correction. init fixes the dimensions, loads the
 * codeword means and precisions, builds a pair of cosine transform matrices, reads the initial
 * noise and tilt, and finally has correction2 combine them all into per-codeword books. The steps
 * depend on each other in that order. Values from the two codebook files are rescaled on loading,
 * so the later arithmetic works in natural-log spectrum units.
 */
#include "frontend/cdcn.h"

#include <cmath>
#include <new>
#include <numbers>

#include "foundation/log_report.h"
#include "frontend/cdcn_records.h"

namespace {

// Storage that may fail: null instead of an exception.
template <class T>
std::unique_ptr<T[]> Allocate(int64_t count) {
  // A count below 1 still yields one element, so null means only that memory ran out; the trailing
  // () zeroes the elements.
  if (count < 1) count = 1;
  return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<std::size_t>(count)]());
}

bool Allocated(const void* p, const char* routine, const char* what) {
  if (p != nullptr) return true;
  LogMessage(KDZAE0001W, routine, "Failed to allocate storage for '%s'.", what);
  return false;
}

}  // namespace

CDCN2::~CDCN2() { free_cdcn_data(); }

// init calls this first, so a repeated init starts with no books and zero dimensions; the
// configuration members and cepScale are left alone.
void CDCN2::free_cdcn_data() {
  noise.reset();
  tilt.reset();
  cdcnMean.reset();
  weightVar.reset();
  invStdDev.reset();
  corrbook.reset();
  norm_corrbook.reset();
  tilt_corrbook.reset();
  mean_corrbook.reset();
  lp2cep_Mat.reset();
  cep2lp_Mat.reset();
  probs_.reset();
  scaled_.reset();
  acc_.reset();
  acc2_.reset();
  frames_.reset();
  pitch_values_.reset();
  c0_.reset();
  reserved_ = 0;
  c0_reserved_ = 0;
  bookSize = 0;
  dim_ = out_dim_ = filters_ = 0;
  pitch_ = false;
}

int CDCN2::init(const char* meanPath, const char* varPath, const char* nnqPath) {
  Morvind::Sequence(Trace, 3, "CDCN2 init");
  free_cdcn_data();
  const char* nnq = nnqPath ? nnqPath : "";
  const int L = numFilters;
  const int D = cepDimension;
  const int Dout = outDimension;
  // ln 2 * log2(10) is ln 10, so the scale is about 4.343 * L, or 104.23 for 24 filters.
  cepScale = static_cast<float>(10.0 / (std::numbers::ln2 * std::log2(10.0)) * L);
  if (D < Dout) {
    LogMessage(KDZAE0175W, "CDCN2::init", "Output dimension %d should be less than or equal to %d",
               Dout, D);
    return -1;
  }
  // The work arrays are fixed; a pitch slot needs a place besides c0.
  const int work = pitchSlot ? D - 1 : D;
  // These limits also protect the stack arrays in correction2, which are sized by kMaxDim and
  // kMaxFilters.
  if (L < 1 || L > cdcn_records::kMaxFilters || work < 1 || work > cdcn_records::kMaxDim ||
      Dout < (pitchSlot ? 2 : 1)) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d %d %d\n", "CDCN2::init: Error!",
              "Unusable dimensions (filters, input, output)", L, D, Dout);
    return -1;
  }
  // The members must be set before the book is read, because the loader, Row and workDim take
  // their sizes from them.
  dim_ = D;
  out_dim_ = Dout;
  filters_ = L;
  pitch_ = pitchSlot != 0;

  noise = Allocate<float>(D);
  if (!Allocated(noise.get(), "CDCN2::init", "noise")) return -1;
  tilt = Allocate<float>(D);
  if (!Allocated(tilt.get(), "CDCN2::init", "tilt")) return -1;

  const int n = init_read_cdcn_book(meanPath, varPath);
  if (n < 0) {
    free_cdcn_data();
    return n;
  }
  bookSize = n;

  probs_ = Allocate<double>(n);
  scaled_ = Allocate<float>(D);
  acc_ = Allocate<double>(D);
  acc2_ = Allocate<double>(D);
  if (!Allocated(probs_.get(), "CDCN2::init", "probabilities") ||
      !Allocated(scaled_.get(), "CDCN2::init", "frame") ||
      !Allocated(acc_.get(), "CDCN2::init", "sums") ||
      !Allocated(acc2_.get(), "CDCN2::init", "sums") || ceplp_init() != 0) {
    free_cdcn_data();
    return -1;
  }

  // The environment is read only after ceplp_init, which zeroes noise and tilt and would wipe
  // loaded values.
  cdcn_records::FileBytes file;
  const cdcn_records::LoadResult loaded = cdcn_records::LoadFile(nnq, &file);
  if (loaded == cdcn_records::kCannotOpen) {
    LogMessage(KDZAE0004W, "CDCN2::init", "Failed to open file '%s'.", AsFileName(nnq));
    free_cdcn_data();
    return -1;
  }
  // An unreadable file is a short record.
  const cdcn_records::Environment env =
      loaded == cdcn_records::kLoaded
          ? cdcn_records::ParseEnvironment(file.data.get(), file.size, work, noise.get(), tilt.get())
          : cdcn_records::Environment{-1, 0, false};
  if (!env.ok) {
    // The noise count is checked first, so tilt is named only when noise had the right length. An
    // unreadable file is reported as a noise vector of -1 values.
    const bool noiseBad = env.noiseCount != work;
    LogMessage(KDZAE0183W, "CDCN2::init", "Wrong sized initial '%s' vector in file '%s', %d != %d",
               noiseBad ? "noise" : "tilt", AsFileName(nnq),
               noiseBad ? env.noiseCount : env.tiltCount, work);
    free_cdcn_data();
    return -1;
  }

  // Needs the means, invStdDev, both matrices and the environment in place; the books go stale
  // whenever noise or tilt changes without another call.
  correction2();
  lookup.init();
  return 0;
}

// Returns the number of codewords, or -1 with some arrays possibly allocated, which init then
// frees. Relies on dim_, pitch_ and cepScale being set.
int CDCN2::init_read_cdcn_book(const char* meanPath, const char* varPath) {
  Morvind::Sequence(Trace, 3, "CDCN2 init_read_cdcn_book");
  const char* routine = "CDCN2::init_read_cdcn_book";
  const int D = dim_;
  const char* means = meanPath ? meanPath : "";
  const char* vars = varPath ? varPath : "";
  auto cannotOpen = [&](const char* path) {
    LogMessage(KDZAE0004W, routine, "Failed to open file '%s'.", AsFileName(path));
    return -1;
  };
  auto cannotRead = [&](const char* path) {
    LogMessage(KDZAE0088W, routine, "Failed to read file '%s'.", AsFileName(path));
    return -1;
  };

  cdcn_records::FileBytes file;
  cdcn_records::LoadResult loaded = cdcn_records::LoadFile(means, &file);
  if (loaded == cdcn_records::kCannotOpen) return cannotOpen(means);
  if (loaded != cdcn_records::kLoaded) return cannotRead(means);
  cdcn_records::Reader reader(file.data.get(), file.size);
  int32_t header = 0;
  if (!reader.ReadInt(&header)) return cannotRead(means);
  // No codeword 0 means nothing to fall back on; more codewords than the
  // file holds is a damaged file.
  const int n = cdcn_records::CheckedBookSize(header, reader.left(), D);
  if (n < 0) return cannotRead(means);

  const int64_t entries = static_cast<int64_t>(n) * D;
  cdcnMean = Allocate<float>(entries);
  if (!Allocated(cdcnMean.get(), routine, "cdcnMean")) return -1;
  // Means are divided by cepScale, while precisions, being inverse squares, are multiplied by its
  // square below. With a scale of 100, a mean of 250 becomes 2.5 and a precision of 0.01 becomes
  // 100, so mean * mean * precision stays 625.
  const float toInternal = 1.0f / cepScale;
  for (int k = 0; k < n; ++k) {
    float* x = cdcnMean.get() + Row(k);
    if (reader.ReadVector(D, x) != D) return cannotRead(means);
    // Moves c0 over the pitch value so that the working values are contiguous: with D 13, c1 to
    // c11 sit at 0 to 10 and c0 goes from 12 to 11.
    if (pitch_) x[D - 2] = x[D - 1];
    cep_rescale(x, D, toInternal);
  }

  loaded = cdcn_records::LoadFile(vars, &file);
  if (loaded == cdcn_records::kCannotOpen) return cannotOpen(vars);
  if (loaded != cdcn_records::kLoaded) return cannotRead(vars);
  weightVar = Allocate<float>(D);
  invStdDev = Allocate<float>(D);
  if (!Allocated(weightVar.get(), routine, "weightVar") ||
      !Allocated(invStdDev.get(), routine, "invStdDev"))
    return -1;
  cdcn_records::Reader varReader(file.data.get(), file.size);
  if (varReader.ReadVector(D, weightVar.get()) != D) return cannotRead(vars);
  // The precisions need the same move as the means, or c0 would be weighted by the pitch entry.
  if (pitch_) weightVar[D - 2] = weightVar[D - 1];
  cep_rescale(weightVar.get(), D, cepScale * cepScale);
  // The square root of a precision is the factor that turns a difference into standard deviations:
  // 100 gives 10.
  for (int j = 0; j < D; ++j) invStdDev[j] = std::sqrt(weightVar[j]);

  corrbook = Allocate<float>(entries);
  if (!Allocated(corrbook.get(), routine, "corrbook")) return -1;
  norm_corrbook = Allocate<float>(entries);
  if (!Allocated(norm_corrbook.get(), routine, "norm_corrbook")) return -1;
  tilt_corrbook = Allocate<float>(entries);
  if (!Allocated(tilt_corrbook.get(), routine, "tilt_corrbook")) return -1;
  mean_corrbook = Allocate<float>(entries);
  if (!Allocated(mean_corrbook.get(), routine, "mean_corrbook")) return -1;
  return n;
}

// Builds the two matrices as a cosine transform pair. The factor 2 in one and 1 / L in the other
// make cep2lp followed by lp2cep give back the same cepstrum, up to rounding, as long as workDim
// is not above the filter count.
int CDCN2::ceplp_init() {
  const int D = workDim();
  const int L = filters_;
  for (int j = 0; j < D; ++j) noise[j] = tilt[j] = 0;
  lp2cep_Mat = Allocate<float>(static_cast<int64_t>(D) * L);
  if (!Allocated(lp2cep_Mat.get(), "CDCN2::ceplp_init", "lp2cep_Mat")) return -1;
  cep2lp_Mat = Allocate<float>(static_cast<int64_t>(L) * D);
  if (!Allocated(cep2lp_Mat.get(), "CDCN2::ceplp_init", "cep2lp_Mat")) return -1;
  for (int i = 0; i < L; ++i) {
    // k starts at 1 and is stored at k - 1, because vectors hold c0 last; the constant c0 terms
    // are filled in after this loop at D - 1.
    for (int k = 1; k < D; ++k) {
      const double angle = std::numbers::pi * k * (i + 0.5) / L;
      cep2lp_Mat[static_cast<int64_t>(i) * D + (k - 1)] = static_cast<float>(2 * std::cos(angle));
      lp2cep_Mat[static_cast<int64_t>(k - 1) * L + i] = static_cast<float>(std::cos(angle) / L);
    }
    cep2lp_Mat[static_cast<int64_t>(i) * D + (D - 1)] = 1.0f;
    lp2cep_Mat[static_cast<int64_t>(D - 1) * L + i] = 1.0f / static_cast<float>(L);
  }
  return 0;
}

// Reads workDim values and writes one per filter. A vector with only c0 set, say to 2, gives 2 in
// every filter.
void CDCN2::cep2lp(const float* c, float* lp) const {
  const int D = workDim();
  for (int i = 0; i < filters_; ++i) {
    const float* row = cep2lp_Mat.get() + static_cast<int64_t>(i) * D;
    float sum = 0;
    for (int j = 0; j < D; ++j) sum += row[j] * c[j];
    lp[i] = sum;
  }
}

// Every output sums over the whole of lp, so c must not overlap it. A flat spectrum of 2 gives c0
// = 2 and the rest about 0.
void CDCN2::lp2cep(const float* lp, float* c) const {
  const int D = workDim();
  const int L = filters_;
  for (int k = 0; k < D; ++k) {
    const float* row = lp2cep_Mat.get() + static_cast<int64_t>(k) * L;
    float sum = 0;
    for (int i = 0; i < L; ++i) sum += row[i] * lp[i];
    c[k] = sum;
  }
}

// For each codeword x this computes r, the cepstrum of ln(1 + e^v), where v is the log spectrum of
// noise - tilt - x. Where noise equals the tilted speech, v is 0 and the correction is 0.693; at v
// = -10 it almost vanishes, and at v = 20 it is practically 20, which lifts the result to the
// noise level.
void CDCN2::correction2() {
  const int D = workDim();
  float d[cdcn_records::kMaxDim];
  float lp[cdcn_records::kMaxFilters];
  for (int k = 0; k < bookSize; ++k) {
    const float* x = cdcnMean.get() + Row(k);
    for (int j = 0; j < D; ++j) d[j] = noise[j] - tilt[j] - x[j];
    cep2lp(d, lp);
    // ln(1 + e^v) is v itself to float precision well before e^v overflows.
    for (int i = 0; i < filters_; ++i)
      if (lp[i] <= 709.0f) lp[i] = static_cast<float>(std::log(1.0 + std::exp(double{lp[i]})));
    float* r = corrbook.get() + Row(k);
    lp2cep(lp, r);
    float* q = tilt_corrbook.get() + Row(k);
    float* m = mean_corrbook.get() + Row(k);
    float* ns = norm_corrbook.get() + Row(k);
    // q is the full shift from the clean codeword to its noisy prediction, and m is the codeword
    // with the noise part alone. ns is the noisy prediction times invStdDev, so a frame scaled
    // likewise can be compared with it by plain squared differences.
    for (int j = 0; j < D; ++j) {
      q[j] = tilt[j] + r[j];
      m[j] = x[j] + r[j];
      ns[j] = (x[j] + q[j]) * invStdDev[j];
    }
  }
}

// Scales all n values with no exception for a pitch slot; the loader has already copied c0 over
// the pitch when it calls this.
void CDCN2::cep_rescale(float* v, int64_t n, float factor) {
  for (int64_t i = 0; i < n; ++i) v[i] *= factor;
}
