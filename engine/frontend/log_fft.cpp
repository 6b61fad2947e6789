/*
 * Sets up and tears down the log-FFT analysis: reads its settings, checks the sizes and builds the
 * tables that later turn samples into cepstra. Init_LogFFT drives the rest in a fixed order: old
 * state is freed, the FFT is started, the remaining settings are read and checked, then the
 * window, mel layout and cosines are built and the two-level mean table is loaded. The arrays are
 * sized from the window, the FFT and the cepstral dimension, so changing one of these takes a new
 * Init_LogFFT. ready_ turns true as the last step, so a failed set-up leaves an object that
 * refuses frames.
 */
#include "frontend/log_fft.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "frontend/le_bytes.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/morvind.h"
#include "foundation/resolve.h"
#include "frontend/pitch_detect.h"

namespace {

constexpr const char* kLogFftRoutine = "SigPro_Host::Init_LogFFT";

// Keys are read over the whole range of their type.
constexpr int kFftLowest = -INT_MAX;
constexpr int kFftHighest = INT_MAX;

// Pairs a key with a pointer to member, so a new int setting needs only a table row and a field.
struct FftIntKey {
  const char* key;
  int LogFFTOptions::*field;
};
struct FftFloatKey {
  const char* key;
  float LogFFTOptions::*field;
};

// Read before the FFT starts.
constexpr FftIntKey kGeometryKeys[] = {
    {"SigPro_Window_Size", &LogFFTOptions::window_size},
    {"SigPro_FFT_Size", &LogFFTOptions::fft_size},
};
// Read once the FFT runs, in this order.
constexpr FftFloatKey kRescaleKey = {"SigPro_LogFFT_Mel_Rescale", &LogFFTOptions::mel_rescale};
constexpr FftIntKey kLayoutIntKeys[] = {
    {"SigPro_N_Filters_Max", &LogFFTOptions::n_filters_max},
    {"SigPro_Adjust_Mel_Range", &LogFFTOptions::adjust_mel_range},
};
constexpr FftFloatKey kCutoffKeys[] = {
    {"SigPro_Lower_Cutoff_Freq", &LogFFTOptions::lower_cutoff},
    {"SigPro_Upper_Cutoff_Freq", &LogFFTOptions::upper_cutoff},
};
constexpr FftIntKey kSwitchKeys[] = {
    {"SigPro_VTLN_Warp", &LogFFTOptions::vtln_warp},
    {"SigPro_Compute_VKL_Pitch", &LogFFTOptions::compute_vkl_pitch},
};
constexpr FftFloatKey kFloorKey = {"SigPro_c0_floor", &LogFFTOptions::c0_floor};
constexpr const char* kTwoLevelTag = "SigPro_2LevelMeanNorm_File";

void ReadFftKey(Resolve* resolve, LogFFTOptions& o, const FftIntKey& k) {
  // Without a resolver the field keeps the value it already holds, so defaults must be in options_
  // before this runs.
  if (resolve) resolve->Parameter(k.key, o.*k.field, o.*k.field, kFftLowest, kFftHighest);
}
void ReadFftKey(Resolve* resolve, LogFFTOptions& o, const FftFloatKey& k) {
  if (resolve) resolve->Parameter(k.key, o.*k.field, o.*k.field, -DBL_MAX, DBL_MAX);
}

template <class T>
bool MakeFft(std::unique_ptr<T[]>& p, int n) {
  // The trailing () zeroes the elements, and nothrow turns a failed allocation into null, which
  // the caller gets as false.
  p.reset(new (std::nothrow) T[static_cast<std::size_t>(n)]());
  return p != nullptr;
}

using le_bytes::LoadLe32;

}  // namespace

LogFFTAnalysis::LogFFTAnalysis() = default;

LogFFTAnalysis::~LogFFTAnalysis() = default;

void LogFFTAnalysis::ReadOptions(Resolve* resolve, bool geometry) {
  if (geometry) {
    for (const FftIntKey& k : kGeometryKeys) ReadFftKey(resolve, options_, k);
    return;
  }
  ReadFftKey(resolve, options_, kRescaleKey);
  for (const FftIntKey& k : kLayoutIntKeys) ReadFftKey(resolve, options_, k);
  for (const FftFloatKey& k : kCutoffKeys) ReadFftKey(resolve, options_, k);
  for (const FftIntKey& k : kSwitchKeys) ReadFftKey(resolve, options_, k);
}

// Guards what the frame code takes for granted. A step of 0 (110 samples over 200 analyses) would
// make Analyse read frame[-1], a window of 1 would divide by zero in the Hamming formula, a window
// above N would overrun the FFT buffer, and more than kFilters filters would overrun the fixed
// arrays. The energy is stored at index cepstra, hence the demand for cepstra + 1 values.
bool LogFFTAnalysis::CheckGeometry(int filters, int cepstra) const {
  const LogFFTHost& h = host_;
  if (h.sample_rate <= 0 || h.samples_per_frame <= 0 || h.oversample < 0) return false;
  if (h.oversample > 0 && h.samples_per_frame / h.oversample < 1) return false;
  if (filters < 1 || filters > kFilters) return false;
  if (cepstra < 0 || cepstra > kMaxCepstra || h.cep_dimension != cepstra + 1) return false;
  return options_.window_size >= 2 && options_.window_size <= options_.fft_size;
}

int LogFFTAnalysis::Init_LogFFT(Resolve* resolve, const LogFFTHost& host, int filters,
                                int cepstra) {
  Morvind::Sequence(Trace, 3, "SigPro_Host Init_LogFFT");
  End_LogFFT();
  host_ = host;
  filters_ = filters;
  cepstra_ = cepstra;
  options_ = LogFFTOptions{};
  // This default depends on the host's rate (11025 gives 5512.5 Hz), so it is set after the
  // options are reset and before the keys are read.
  options_.upper_cutoff = static_cast<float>(host.sample_rate / 2.0);

  ReadOptions(resolve, true);
  const int n = options_.fft_size;
  const int spf = host.samples_per_frame;
  // The frame size is not checked until CheckGeometry, hence the guard against dividing by zero.
  // With N = 256 and 110 samples per frame the lookback is 2, or 3 with oversampling; two analyses
  // per frame make the slide 55.
  lookback_ = spf > 0 ? n / spf : 0;
  if (host.oversample > 0) ++lookback_;
  slide_ = host.oversample > 0 ? spf / host.oversample : spf;

  if (fft_.fft_init(n) == nullptr) {
    LogMessage(KDZAE0211W, kLogFftRoutine, "Failed to initialize FFT of size %d.", n);
    return kFftRefused;
  }
  KEL_TRACE(Logfile::ENG, 2, "    FFT implementation: %s\n", FFTRanks::fft_type());
  ReadOptions(resolve, false);
  if (!CheckGeometry(filters, cepstra)) {
    KEL_TRACE(Logfile::SIG, 1,
              "    Init_LogFFT: cannot analyse windows of %d samples with FFT %d, %d cepstra in "
              "%d values, %d samples per frame over %d\n",
              options_.window_size, n, cepstra, host.cep_dimension, spf, host.oversample);
    End_LogFFT();
    return kGeometryRefused;
  }

  if (options_.compute_vkl_pitch) {
    pitch_detect_.reset(new (std::nothrow) PitchDetect("Pitch Detector"));
    if (pitch_detect_ == nullptr ||
        pitch_detect_->Init(host.sample_rate, spf, n, options_.window_size) != 0) {
      LogMessage(KDZAE0212W, kLogFftRoutine, "Failed to initialize VKLPitchDetector.");
      pitch_detect_.reset();
      // Analyse tests the pointer, not this option; clearing it keeps Options() in line with what
      // runs.
      options_.compute_vkl_pitch = 0;
    }
  }

  if (!BuildTables()) {
    LogMessage(KDZAE0001W, kLogFftRoutine, "Failed to allocate storage for '%s'.", "log_fft");
    End_LogFFT();
    return kGeometryRefused;
  }
  ReadFftKey(resolve, options_, kFloorKey);
  LoadTwoLevelTable(resolve);
  // A factor chosen earlier is lost here, so SetInterpolation has to follow Init_LogFFT.
  interpolation_ = 1;
  have_remembered_ = repeat_next_ = false;
  previous_sample_ = 0;
  pitch_value_ = 0;
  ready_ = true;
  return 0;
}

// Allocates first, because the layout builders write filter_of_ and weight_of_, and sets
// mel_factor_ before them, because they call Mel(). The bin arrays hold N/2 + 1 entries, for bins
// 0 to N/2 inclusive.
bool LogFFTAnalysis::BuildTables() {
  const int w = options_.window_size;
  const int half = options_.fft_size / 2;
  const int dim = host_.cep_dimension;
  if (!MakeFft(window_, w) || !MakeFft(filter_of_, half + 1) || !MakeFft(weight_of_, half + 1) ||
      !MakeFft(channel_, dim) || !MakeFft(remembered_, dim) || !MakeFft(sub_, dim))
    return false;
  // Hamming window over W samples.
  constexpr double kTwoPi = 6.283185307179586;
  for (int i = 0; i < w; ++i) window_[i] = static_cast<float>(0.54 - 0.46 * std::cos(kTwoPi * i / (w - 1)));

  // A nonzero warp replaces the FFT size in the bin scale: a warp of 10 divides by 296, so each
  // bin maps to a lower mel value than with 256.
  const double warped = options_.vtln_warp != 0 ? 256.0 + 4.0 * options_.vtln_warp
                                                : static_cast<double>(options_.fft_size);
  mel_factor_ = host_.sample_rate / (warped * 700.0);
  if (options_.adjust_mel_range)
    BuildAdjustedLayout();
  else
    BuildDefaultLayout();

  constexpr double kPi = 3.141592653589793;
  // Row i holds the cosines of cepstrum i + 1, so no row is a plain sum of the filters. Entries
  // beyond the configured sizes are zeroed, which clears values from an earlier set-up.
  for (int i = 0; i < kMaxCepstra; ++i)
    for (int j = 0; j < kFilters; ++j)
      cosines_[i][j] = i < cepstra_ && j < filters_
                           ? static_cast<float>(std::cos(kPi * (i + 1) * (j + 0.5) / filters_))
                           : 0.0f;
  return true;
}

// Clears ready_ and the table state but leaves options_, host_ and the filter counts as they were,
// so the query methods still answer with the last set-up.
void LogFFTAnalysis::End_LogFFT() {
  ready_ = false;
  pitch_detect_.reset();
  fft_.fft_end();
  window_.reset();
  filter_of_.reset();
  weight_of_.reset();
  channel_.reset();
  remembered_.reset();
  sub_.reset();
  table_means_.reset();
  table_deviations_.reset();
  two_level_ = false;
  lo_ = hi_ = magnitudes_ = used_ = 0;
}

// Takes means and variances from a file of 4-byte words. Word 1 holds a count u, word u + 2 a
// count v, the means start at u + 3, the variance count sits at u + 5 + 2v and the variances
// follow it. With u = 0, v = 13 and 13 values, the means start at word 3, the count is word 31 and
// the file needs at least 45 words. A missing or damaged file does not fail the set-up; the
// analysis then works without the table.
void LogFFTAnalysis::LoadTwoLevelTable(Resolve* resolve) {
  two_level_ = false;
  if (resolve == nullptr) return;
  const void* buffer = nullptr;
  int words = 0;
  const char* path = resolve->FileQ(kTwoLevelTag, 4, buffer, words);
  if (path == nullptr) return;  // absent, or reported by the resolver
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  auto word = [&](int64_t i) { return LoadLe32(bytes + 4 * i); };
  auto value = [&](int64_t i) {
    const uint32_t bits = word(i);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  };
  // 64-bit positions keep sums such as u + 5 + 2v from overflowing when a damaged file holds huge
  // counts.
  const int64_t length = words;
  const int64_t dim = host_.cep_dimension;
  // Every position is checked against the length before it is read.
  const char* damage = nullptr;
  int64_t u = 0, v = 0, count = 0, means_at = 0, count_at = 0;
  if (length < 2) {
    damage = "no header";
  } else {
    u = static_cast<int32_t>(word(1));
    means_at = u + 3;
    if (u < 0 || u + 2 >= length) {
      damage = "second count outside the file";
    } else {
      v = static_cast<int32_t>(word(u + 2));
      count_at = u + 5 + 2 * v;
      if (v < 0 || means_at + dim > length) {
        damage = "means outside the file";
      } else if (count_at >= length) {
        damage = "deviation count outside the file";
      } else {
        count = static_cast<int32_t>(word(count_at));
        if (count < dim || count_at + 1 + count > length) damage = "deviations outside the file";
      }
    }
  }
  if (damage == nullptr) {
    if (!MakeFft(table_means_, static_cast<int>(dim)) ||
        !MakeFft(table_deviations_, static_cast<int>(dim))) {
      damage = "no memory";
    } else {
      for (int64_t i = 0; i < dim && damage == nullptr; ++i) {
        const float mean = value(means_at + i);
        const float variance = value(count_at + 1 + i);
        // A negative variance would become NaN under the square root and spread through the
        // channel cepstrum into the output.
        if (!std::isfinite(mean) || !std::isfinite(variance) || variance < 0) {
          damage = "values out of range";
          break;
        }
        table_means_[i] = mean;
        table_deviations_[i] = std::sqrt(variance);
      }
    }
  }
  // The values are copied by now, so the buffer is given back on the good and the damaged path
  // alike.
  resolve->Delete(buffer, nullptr);
  if (damage != nullptr) {
    KEL_TRACE(Logfile::SIG, 1, "    %-24s %s: %s (%d words)\n", "Init_LogFFT: Error!", damage,
              path, words);
    LogMessage(KDZAE0088W, kLogFftRoutine, "Failed to read file '%s'.", AsFileName(path));
    table_means_.reset();
    table_deviations_.reset();
    return;
  }
  // Set only once both arrays are filled, since FirstFrameReset and UpdateChannelCep read them on
  // the strength of this flag alone.
  two_level_ = true;
}
