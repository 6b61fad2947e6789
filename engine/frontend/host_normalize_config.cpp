// Set-up of the normaliser: the key tables of its groups, fast adaptation,
// early normalisation and the noise normaliser.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "foundation/logfile.h"
#include "foundation/resolve.h"
#include "frontend/host_normalize.h"
#include "frontend/sig_pro_host.h"
#include "userdata/userid.h"

namespace {

// Ties a resolver key to an options field by pointer to member, so one loop can fill many fields;
// the field type picks the Read overload.
template <class Options>
struct IntKey {
  const char* key;
  int Options::*field;
};
template <class Options>
struct FloatKey {
  const char* key;
  float Options::*field;
};
template <class Options>
struct DoubleKey {
  const char* key;
  double Options::*field;
};

// Keys have plain defaults (the field's value) and are never clamped.
template <class Options>
void Read(Resolve* r, Options& o, const IntKey<Options>& k) {
  // Without a resolver the field keeps its value, so defaults must be in the struct before
  // reading.
  if (r != nullptr) r->Parameter(k.key, o.*k.field, o.*k.field, -INT_MAX, INT_MAX);
}
template <class Options>
void Read(Resolve* r, Options& o, const FloatKey<Options>& k) {
  if (r != nullptr) r->Parameter(k.key, o.*k.field, o.*k.field, -DBL_MAX, DBL_MAX);
}
template <class Options>
void Read(Resolve* r, Options& o, const DoubleKey<Options>& k) {
  if (r != nullptr) r->Parameter(k.key, o.*k.field, o.*k.field, -DBL_MAX, DBL_MAX);
}

using MN = MeanNormOptions;
// In reading order; the cell alpha's default is the non-silence alpha read
// before it.
constexpr FloatKey<MN> kMeanFloatsHead[] = {
    {"SigPro_MeanNorm_Silence_Threshold", &MN::silence_threshold},
    {"SigPro_MeanNorm_Silence_Alpha", &MN::silence_alpha},
    {"SigPro_MeanNorm_Nonsilence_Alpha", &MN::nonsilence_alpha},
    {"SigPro_MeanNorm_Alpha_Disable_Threshold", &MN::disable_threshold},
};
constexpr IntKey<MN> kDisableFrames = {"SigPro_MeanNorm_Alpha_Disable_Frames",
                                       &MN::disable_frames};
constexpr FloatKey<MN> kEnergyFloor = {"SigPro_MeanNorm_Energy_Floor", &MN::energy_floor};
constexpr IntKey<MN> kMeanIntsMid[] = {
    {"SigPro_Minimum_Speech_Frames", &MN::minimum_speech_frames},
    {"SigPro_Cell_Normalization_Application", &MN::cell_on},
    {"SigPro_Cell_Size", &MN::cell_size},
};
constexpr FloatKey<MN> kCellAlpha = {"SigPro_MeanNorm_Cell_Alpha", &MN::cell_alpha};
constexpr IntKey<MN> kMeanIntsTail[] = {
    {"SigPro_MeanNorm_Cell_Coasting", &MN::cell_coasting},
    {"SigPro_MeanNorm_Cell_Time_Const", &MN::cell_time_const},
    {"SigPro_MeanNorm_Rev_MNR_Adapt", &MN::reverse_adapt},
    {"SigPro_MeanNorm_Use_Default", &MN::use_default},
};

using EN = EarlyNormOptions;
constexpr DoubleKey<EN> kEarlyKeys[] = {
    {"SigPro_Early_Track_Rate_Const", &EN::track_rate},
    {"SigPro_Early_Energy_Rate_Const", &EN::energy_rate},
    {"SigPro_Early_Smooth_Rate_Const", &EN::smooth_rate},
    {"SigPro_Early_Scale_Max", &EN::scale_max},
    {"SigPro_Early_Scale_Min", &EN::scale_min},
    {"SigPro_Early_Adjust_Scale", &EN::adjust_scale},
    {"SigPro_Early_Energy_Target", &EN::energy_target},
    {"SigPro_Early_Contrast", &EN::contrast},
};

using FA = FastAdaptOptions;
constexpr IntKey<FA> kFastInts[] = {
    {"SigPro_FastAdapt_History_Frames", &FA::history_frames},
    {"SigPro_FastAdapt_Update_Interval", &FA::update_interval},
    {"SigPro_FastAdapt_Histogram_Bins", &FA::histogram_bins},
};
constexpr FloatKey<FA> kFastFloats[] = {
    {"SigPro_FastAdapt_Min_Histogram_Energy", &FA::min_energy},
    {"SigPro_FastAdapt_Max_Histogram_Energy", &FA::max_energy},
    {"SigPro_FastAdapt_Energy_Difference_Weight", &FA::energy_weight},
    {"SigPro_FastAdapt_Mean_Difference_Weight", &FA::mean_weight},
};
// A pointer to member cannot name an array element, so these keys are listed apart and index i
// goes to element i.
constexpr const char* kThresholdKeys[5] = {
    "SigPro_FastAdapt_Update_Threshold_1", "SigPro_FastAdapt_Update_Threshold_2",
    "SigPro_FastAdapt_Update_Threshold_3", "SigPro_FastAdapt_Update_Threshold_4",
    "SigPro_FastAdapt_Update_Threshold_5"};
constexpr const char* kWeightKeys[5] = {
    "SigPro_FastAdapt_Update_Weight_1", "SigPro_FastAdapt_Update_Weight_2",
    "SigPro_FastAdapt_Update_Weight_3", "SigPro_FastAdapt_Update_Weight_4",
    "SigPro_FastAdapt_Update_Weight_5"};

// Gives p a zeroed array. False when n is not positive, with p left as it was, or when memory is
// short, with p null. The long long count lets callers widen a product before it overflows.
template <class T>
bool MakeNorm(std::unique_ptr<T[]>& p, long long n) {
  if (n <= 0) return false;
  p.reset(new (std::nothrow) T[static_cast<std::size_t>(n)]());
  return p != nullptr;
}

}  // namespace

// Copies the path, so the result outlives the local Userid. A failed lookup gives an empty string,
// which LoadMeans takes as no user mean file.
std::string HostNormalizer::UserDirectory() const {
  Userid users;
  const char* path = nullptr;
  if (users.Map_To_Directory(host_.user, &path) != 0 || path == nullptr) return {};
  return path;
}

// Starts afresh on each call: fast_on_ goes false first and turns true once the options pass and
// all four buffers exist. fast_.enable is just the configured wish.
void HostNormalizer::Init_Fast_Adaptation() {
  Resolve* r = host_.resolver();
  fast_ = FastAdaptOptions{};
  fast_on_ = false;
  if (r != nullptr) r->Parameter("SigPro_Enable_Fast_Adaptation", fast_.enable, 0, -INT_MAX, INT_MAX);
  for (const auto& k : kFastInts) Read(r, fast_, k);
  for (const auto& k : kFastFloats) Read(r, fast_, k);
  for (int i = 0; i < 5; ++i) {
    if (r != nullptr) {
      r->Parameter(kThresholdKeys[i], fast_.threshold[i], fast_.threshold[i], -DBL_MAX, DBL_MAX);
      r->Parameter(kWeightKeys[i], fast_.weight[i], fast_.weight[i], -DBL_MAX, DBL_MAX);
    }
  }
  energy_history_.reset();
  cep_history_.reset();
  cep_sums_.reset();
  histogram_.reset();
  ring_index_ = 0;
  history_full_ = false;
  fast_frames_ = 0;
  energy_sum_ = 0;
  if (fast_.enable == 0) return;

  const int dim = host_.cep_dimension;
  const int h = fast_.history_frames;
  const int b = fast_.histogram_bins;
  // A history, a histogram and an energy range are needed to adapt at all.
  if (dim < 2 || h <= 0 || b <= 0 || !(fast_.max_energy > fast_.min_energy) ||
      fast_.update_interval < 0) {
    KEL_TRACE(Logfile::SIG, 1, "    Fast adaptation off: history %d, bins %d, range %f to %f\n",
              h, b, static_cast<double>(fast_.min_energy), static_cast<double>(fast_.max_energy));
    return;
  }
  // Cepstral rows leave out the last element, where the mean vector carries the energy reference.
  // With dimension 13 and 100 frames, cep_history_ holds 12 * 100 = 1200 values.
  if (!MakeNorm(energy_history_, h) || !MakeNorm(cep_history_, static_cast<long long>(dim - 1) * h) ||
      !MakeNorm(cep_sums_, dim - 1) || !MakeNorm(histogram_, b)) {
    // One failed allocation releases the rest, so the four buffers exist together or not at all.
    energy_history_.reset();
    cep_history_.reset();
    cep_sums_.reset();
    histogram_.reset();
    KEL_TRACE(Logfile::SIG, 1, "    Fast adaptation off: no storage for %d frames\n", h);
    return;
  }
  // A range of 0 to 100 over 50 bins gives 2 per bin.
  bin_width_ = (fast_.max_energy - fast_.min_energy) / static_cast<float>(b);
  fast_on_ = true;
}

void HostNormalizer::Init_Early_Normalization() {
  Resolve* r = host_.resolver();
  early_ = EarlyNormOptions{};
  if (host_.settings.use_frame_energy != 0) {
    // Set before the keys are read, since Read offers the present value as the default.
    early_.scale_max = 115.0;
    early_.adjust_scale = -10.0;
    early_.energy_target = 90.0;
  }
  // Taken before the keys are read, so l_ starts at the built-in target: with frame energy it is
  // 90 even when SigPro_Early_Energy_Target sets another value.
  const double default_target = early_.energy_target;
  early_normalization = 0;
  if (r != nullptr)
    r->Parameter("SigPro_Early_Energy_Normalization", early_normalization, 0, -INT_MAX, INT_MAX);
  for (const auto& k : kEarlyKeys) Read(r, early_, k);
  // Derived after the keys, so both follow configured values. With contrast 5 and a scale from 15
  // to 115, k_ is 5 / 100 = 0.05; target 90 and adjustment -10 give an offset_ of 100.
  k_ = early_.contrast / (early_.scale_max - early_.scale_min);
  offset_ = early_.energy_target - early_.adjust_scale;
  t_ = 1.0;
  s_ = 1.0;
  l_ = default_target;
  // Uses the energy reference held now; SetMeans restarts again with its new one when energy_mode
  // is 3.
  RestartEarly(energy_ref_);
}

// Each early return leaves cdcn_on false, and Compute_CDCN then leaves the cepstrum as it is.
void HostNormalizer::Init_CDCN() {
  Resolve* r = host_.resolver();
  CDCN2& c = host_.cdcn;
  host_.cdcn_on = false;
  cdcn_in_.reset();
  cdcn_out_.reset();
  c.enable = 0;
  if (r == nullptr) return;
  r->Parameter("CDCN Enable", c.enable, 0, -INT_MAX, INT_MAX);
  if (c.enable == 0) return;
  r->Parameter("CDCN No Filters", c.numFilters, 24, -INT_MAX, INT_MAX);
  r->Parameter("CDCN Max EM Iterations", c.maxEMIterations, 6, -INT_MAX, INT_MAX);
  r->Parameter("CDCN Cep Dimension", c.cepDimension, 13, -INT_MAX, INT_MAX);
  // Defaults to the cepstral dimension just read, so that key has to come first.
  r->Parameter("CDCN Out Dimension", c.outDimension, c.cepDimension, -INT_MAX, INT_MAX);
  r->Parameter("CDCN Percentile", c.percentile, 0.05, -DBL_MAX, DBL_MAX);
  r->Parameter("CDCN Speech Threshold", c.speechThreshold, 1.0, -DBL_MAX, DBL_MAX);
  r->Parameter("CDCN Freeze EM", c.freezeEM, 1, -INT_MAX, INT_MAX);
  // Paths from the resolver's ring are copied before the next lookup.
  const char* mean_file = r->FileQ("CDCN Mean File");
  const std::string means = mean_file != nullptr ? mean_file : "";
  const char* var_file = r->FileQ("CDCN Var File");
  const std::string vars = var_file != nullptr ? var_file : "";
  if (mean_file == nullptr || var_file == nullptr) return;
  const std::string nnq = UserDirectory() + "/" + host_.enrollment + ".nnq";
  c.pitchSlot = host_.settings.compute_pitch != 0 ? 1 : 0;
  if (c.init(means.c_str(), vars.c_str(), nnq.c_str()) != 0) return;
  // The widest of the dimensions in use: 13, 13 and 24 channels give 24. Compute_CDCN works out
  // the same width to clear the scratch row, so both expressions must stay alike.
  const int width = std::max({c.dim(), static_cast<int>(c.outDimension), host_.n_channels, 1});
  if (!MakeNorm(cdcn_in_, width) || !MakeNorm(cdcn_out_, width)) return;
  host_.cdcn_on = true;
}

void HostNormalizer::Compute_CDCN(float* cepstrum) {
  if (!host_.cdcn_on || cepstrum == nullptr || !cdcn_in_) return;
  CDCN2& c = host_.cdcn;
  const int n = host_.n_channels;
  const int width = std::max({c.dim(), static_cast<int>(c.outDimension), n, 1});
  // Through scratch rows, so that differing configured dimensions never
  // reach past the host's vector.
  std::fill(cdcn_in_.get(), cdcn_in_.get() + width, 0.0f);
  std::memcpy(cdcn_in_.get(), cepstrum, sizeof(float) * static_cast<std::size_t>(std::min(n, c.dim())));
  // The result goes to a scratch row, so on failure the host's vector is unchanged.
  if (c.compute(cdcn_in_.get(), cdcn_out_.get(), 1) != 0) return;
  // With 24 channels and 13 outputs the first 13 values are replaced and the other 11 stay. A
  // negative output dimension would copy nothing, as the size is held at 0 or above.
  const int out = std::min(n, static_cast<int>(c.outDimension));
  std::memcpy(cepstrum, cdcn_out_.get(), sizeof(float) * static_cast<std::size_t>(std::max(out, 0)));
}

// Reads the options, prepares storage, resets the running state and loads the means last, because
// LoadMeans writes into saved_ and means_. Returns 0, or -1 when the dimension, storage or means
// are missing.
int HostNormalizer::Init_Normalize() {
  Resolve* r = host_.resolver();
  options_ = MeanNormOptions{};
  for (const auto& k : kMeanFloatsHead) Read(r, options_, k);
  Read(r, options_, kDisableFrames);
  Read(r, options_, kEnergyFloor);
  for (const auto& k : kMeanIntsMid) Read(r, options_, k);
  options_.cell_alpha = options_.nonsilence_alpha;
  Read(r, options_, kCellAlpha);
  for (const auto& k : kMeanIntsTail) Read(r, options_, k);
  pre_norm_cepstra = 0;
  if (r != nullptr) r->Parameter("SigPro_PreNorm_Cepstra", pre_norm_cepstra, 0, -INT_MAX, INT_MAX);
  silence_scaled_ = options_.silence_threshold * kEnergyScale;
  disable_scaled_ = options_.disable_threshold * kEnergyScale;

  const int dim = host_.cep_dimension;
  if (dim < 1) return -1;
  // An unchanged dimension keeps the two buffers; LoadMeans then overwrites their contents.
  if (!means_ || dim_ != dim) PrepareMeans(dim);
  if (!means_ || !saved_) return -1;

  cell_mean_.reset();
  tc_mean_.reset();
  flag_ring_.reset();
  cep_ring_.reset();
  cell_swap_.reset();
  cell_size_ = 0;
  if (options_.cell_on != 0) {
    // Two below the configured size, capped by the ring and never under 1: with a ring of at least
    // 10, 10 gives 8, and 2 gives 1 rather than 0.
    cell_size_ = std::max(std::min(options_.cell_size, kCellRing) - 2, 1);
    if (!MakeNorm(cell_mean_, dim) || !MakeNorm(tc_mean_, dim) || !MakeNorm(flag_ring_, kCellRing) ||
        !MakeNorm(cep_ring_, static_cast<long long>(kCellRing) * dim) || !MakeNorm(cell_swap_, dim))
      return -1;
  }
  phase_ = CellPhase::kDone;
  low_frames_ = 0;
  speech_frames_ = 0;
  ForgetBackground();
  last_cluster_ = -1;
  return LoadMeans();
}

// dim_ is set last, so a nonzero dim_ means both buffers exist with that many elements; on failure
// it stays 0 and both are null.
void HostNormalizer::PrepareMeans(int dimension) {
  dim_ = 0;
  means_.reset();
  saved_.reset();
  if (dimension < 1) return;
  if (!MakeNorm(means_, dimension) || !MakeNorm(saved_, dimension)) {
    means_.reset();
    saved_.reset();
    return;
  }
  dim_ = dimension;
}

// Lends the buffer, null before PrepareMeans succeeds and after Free; a change of dimension
// replaces it.
const float* HostNormalizer::Means() const { return means_.get(); }

// Drops storage and turns off fast adaptation and CDCN. Clearing mean_path_ makes WriteMeans
// return at once, so means worth keeping have to be written before this.
void HostNormalizer::Free() {
  dim_ = 0;
  means_.reset();
  saved_.reset();
  mean_path_.clear();
  energy_history_.reset();
  cep_history_.reset();
  cep_sums_.reset();
  histogram_.reset();
  fast_on_ = false;
  cell_mean_.reset();
  tc_mean_.reset();
  flag_ring_.reset();
  cep_ring_.reset();
  cell_swap_.reset();
  cell_size_ = 0;
  phase_ = CellPhase::kDone;
  cdcn_in_.reset();
  cdcn_out_.reset();
  host_.cdcn_on = false;
}
