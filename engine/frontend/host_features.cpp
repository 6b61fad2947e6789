/*
 * Sets up the storage of the feature stages and routes each cepstrum through them. Init_Deltas
 * must come before the geometry pass of Init_LDA, which may replace the feature length it sets;
 * Allocate_Buffers then sizes the buffers from both. Feature picks the road per frame: deltas and
 * then normalisation, or normalisation and then the LDA projection when a matrix is loaded and the
 * model asks for it. Free drops the buffers but keeps the geometry, so they can be allocated
 * again, while the matrix has to be loaded anew.
 */
#include "frontend/host_features.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "foundation/resolve.h"
#include "frontend/le_bytes.h"
#include "frontend/sig_pro_host.h"

namespace {

constexpr const char* kInitRoutine = "SigPro_Host::Initialize";
constexpr const char* kMatrixTag = "LDA Matrix";
constexpr int kDefaultLdaCols = 39;
constexpr int kDefaultLdaRows = 216;

template <class T>
std::unique_ptr<T[]> Make(int64_t count) {
  // At least one element, zeroed, so a null result means failed allocation and not an empty
  // request.
  if (count < 1) count = 1;
  return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<std::size_t>(count)]());
}

bool Made(const void* p, const char* what) {
  if (p != nullptr) return true;
  if (what != nullptr)
    LogMessage(KDZAE0001W, kInitRoutine, "Failed to allocate storage for '%s'.", what);
  return false;
}

}  // namespace

HostFeatures::HostFeatures(SigPro_Host& host) : host_(host) {}
HostFeatures::~HostFeatures() = default;

void HostFeatures::Init_Deltas(int n) {
  n_ = n > 0 ? n : 0;
  // Cepstra, deltas and delta-deltas: 24 cepstra give 72 floats.
  length_ = 3 * n_;
  delta_state_ = -9;
}

int HostFeatures::Init_LDA(const char* path, int geometry_only) {
  Resolve* resolve = host_.resolver();
  if (geometry_only) {
    lda_cols_ = kDefaultLdaCols;
    lda_rows_ = kDefaultLdaRows;
    int enable = 0;
    if (resolve != nullptr) resolve->Parameter("LDA Enable", enable, 0, -INT_MAX, INT_MAX);
    // enable can be 1 only if the resolver set it, so resolve is not null inside this branch.
    if (enable == 1) {
      resolve->Parameter("LDA_Num_Cols", lda_cols_, kDefaultLdaCols, -INT_MAX, INT_MAX);
      resolve->Parameter("LDA_Num_Rows", lda_rows_, kDefaultLdaRows, -INT_MAX, INT_MAX);
      length_ = lda_cols_ > 0 ? lda_cols_ : 0;
    }
    // State 4 means no right context is left to flush, so Compute_LDA ignores a flush until a
    // first frame sets -4.
    lda_state_ = 4;
    return 0;
  }
  // Dropped before any check, so a refused or failed load leaves LdaActive false instead of
  // keeping an old matrix in use.
  matrix_loaded_ = false;
  matrix_.reset();
  // The projection stacks nine cepstra; any other input length would read
  // past the history.
  if (n_ < 1 || lda_cols_ < 1 || lda_rows_ != kHistoryRows * n_ ||
      static_cast<int64_t>(lda_cols_) * lda_rows_ > INT_MAX / 4) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %d x %d for %d cepstra\n", "LDA matrix refused:",
              lda_cols_, lda_rows_, n_);
    return -1;
  }
  lda_out_ = Make<float>(std::max(lda_cols_, capacity_));
  if (!lda_out_) return -1;
  return LoadMatrix(path);
}

// Fills a local matrix and moves it into place as the last step, so every early return leaves the
// object without one.
int HostFeatures::LoadMatrix(const char* path) {
  const int64_t cells = static_cast<int64_t>(lda_cols_) * lda_rows_;
  Resolve* resolve = host_.resolver();
  const char* tagged = resolve != nullptr ? resolve->FileQ(kMatrixTag) : nullptr;
  const std::string name = tagged != nullptr ? tagged : "";
  auto matrix = Make<float>(cells);
  if (!matrix) return -1;
  if (!name.empty() && name.back() == ']') {
    // A package entry: already output-major.
    const void* buffer = nullptr;
    int count = 0;
    if (resolve->File(kMatrixTag, 4, buffer, count) == nullptr) return -1;
    const bool whole = count >= cells;
    if (whole) {
      const auto* bytes = static_cast<const unsigned char*>(buffer);
      for (int64_t k = 0; k < cells; ++k) matrix[k] = le_bytes::LoadF32(bytes + 4 * k);
    }
    // The values are copied by now, so the buffer goes back to the resolver on the short road too.
    resolve->Delete(buffer, nullptr);
    if (!whole) {
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s holds %d of %lld values\n", "LDA matrix short:",
                name.c_str(), count, static_cast<long long>(cells));
      return -1;
    }
  } else {
    // A tagged name wins over path; path serves only when the resolver has no entry.
    const char* file = tagged != nullptr ? name.c_str() : path;
    if (file == nullptr) return -1;
    // Read whole, then transposed. With 39 outputs and 216 inputs, the weight of input 2 for
    // output 1 is value 2 * 39 + 1 = 79 in the file and goes to 1 * 216 + 2 = 218.
    auto raw = Make<unsigned char>(cells * 4);
    if (!raw) return -1;
    if (SigPro::read_binary_file(file, raw.get(), static_cast<int>(cells * 4)) != 0) return -1;
    // Stored input-major: each input's weights for all outputs.
    for (int i = 0; i < lda_rows_; ++i)
      for (int j = 0; j < lda_cols_; ++j)
        matrix[static_cast<int64_t>(j) * lda_rows_ + i] =
            le_bytes::LoadF32(raw.get() + 4 * (static_cast<int64_t>(i) * lda_cols_ + j));
  }
  matrix_ = std::move(matrix);
  matrix_loaded_ = true;
  return 0;
}

bool HostFeatures::LdaActive() const { return matrix_loaded_ && host_.lda_on != 0; }

int HostFeatures::Allocate_Buffers() {
  width_ = std::max(host_.labels_per_row, 1);
  // History rows need room for 3n floats even when the LDA output is shorter: n = 24 with 39
  // outputs gives 72, not 39.
  capacity_ = std::max({length_, 3 * n_, 1});
  // Remade because the capacity may have changed. If that fails the pointer is null, and
  // Compute_LDA then gives no frame.
  if (lda_out_ != nullptr) lda_out_ = Make<float>(std::max(lda_cols_, capacity_));
  history_ = Make<float>(static_cast<int64_t>(kHistoryRows) * capacity_);
  feature_ = Make<float>(capacity_);
  // Also holds n_channels floats, which may exceed the feature length.
  work_ = Make<float>(std::max(capacity_, host_.n_channels));
  if (!Made(history_.get(), nullptr) || !Made(feature_.get(), nullptr) ||
      !Made(work_.get(), nullptr))
    return -1;
  for (int i = 0; i < kHistoryRows; ++i) rows_[i] = history_.get() + i * capacity_;
  // One slot more than W: a rank list starts with its count.
  prev_ranks_ = Make<int16_t>(width_ + 1);
  if (!Made(prev_ranks_.get(), "prev_ranks_fname")) return -1;
  batch_ = Make<float>(static_cast<int64_t>(kBatch) * capacity_);
  if (!Made(batch_.get(), "feature_buffer")) return -1;
  batch_energy_ = Make<int32_t>(kBatch);
  if (!Made(batch_energy_.get(), "energy_buffer")) return -1;
  merged_ = Make<int16_t>(static_cast<int64_t>(kBatch) * (width_ + 1));
  row_ = Make<int16_t>(width_);
  if (!Made(merged_.get(), "interpolated_ranks[]") || !Made(row_.get(), "interpolated_ranks[]"))
    return -1;
  delta_state_ = -9;
  lda_state_ = 4;
  EmptyBatch();
  return 0;
}

void HostFeatures::Free() {
  history_.reset();
  // These point into the history block just freed.
  std::fill(std::begin(rows_), std::end(rows_), nullptr);
  feature_.reset();
  work_.reset();
  matrix_.reset();
  lda_out_.reset();
  matrix_loaded_ = false;
  batch_.reset();
  batch_energy_.reset();
  prev_ranks_.reset();
  merged_.reset();
  row_.reset();
  batch_fill_ = 0;
  list_count_ = 0;
  capacity_ = 0;
  width_ = 0;
}

int HostFeatures::Length() const { return length_; }

void HostFeatures::RestartHistory() {
  // Only the states restart here; the rows are zeroed when the next first frame arrives.
  delta_state_ = -9;
  lda_state_ = -4;
}

float* HostFeatures::Make_Feature(float* cepstrum, int* frame_ready, int first, int last,
                                  int freeze, float* energy, int save) {
  return Feature(cepstrum, frame_ready, first, last, freeze, energy, save, false);
}

float* HostFeatures::Feature(float* cepstrum, int* frame_ready, int first, int last, int freeze,
                             float* energy, int save, bool prenormed) {
  if (feature_ == nullptr || work_ == nullptr) {
    *frame_ready = 0;
    return nullptr;
  }
  // Flush passes carry no frame; the normaliser still wants a vector.
  float* cep = cepstrum != nullptr ? cepstrum : work_.get();
  // The normaliser sees the whole delta vector on this road, but the bare cepstrum on the LDA
  // road.
  if (!LdaActive()) {
    Compute_Deltas(cep, feature_.get(), frame_ready, first, last);
    host_.norm.Normalize_Features(feature_.get(), *frame_ready, freeze, first, last);
    // The energy is the last of the n cepstral values.
    if (*frame_ready && n_ > 0) *energy = feature_[n_ - 1];
    if (save) host_.Save_Cepstrum(feature_.get(), *frame_ready);
    return *frame_ready ? feature_.get() : nullptr;
  }
  if (!prenormed) host_.norm.Normalize_Features(cep, *frame_ready, freeze, first, last);
  if (save) host_.Save_Cepstrum(cep, *frame_ready);
  // The energy comes from the window's centre row, so it belongs to the projected frame and not to
  // the one just passed in.
  Compute_LDA(cep, lda_out_.get(), frame_ready, first, last, energy);
  return *frame_ready ? lda_out_.get() : nullptr;
}
