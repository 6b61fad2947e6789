/*
 * Follows the energy of an audio stream frame by frame, decides whether each frame is silent, and
 * estimates speech level, noise level and SNR. TrackEnergy moves several smoothed energies toward
 * each frame and adapts its own threshold; its frame counts tell GetNotifications when a quality
 * verdict is due. After settings are read, InitTracking must run with kDerive, then with kRestart
 * for a new stream or kResume to continue from signal_energy. The state can be saved as a
 * fixed-size block and restored. Optional rings keep rows of measurements and the merged rows
 * picked from them.
 */
#include "frontend/sil_det3.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

#include "frontend/le_bytes.h"
#include "foundation/resolve.h"

namespace {

constexpr double kLn10 = std::numbers::ln10;
// The merge step scales a positive last value by this.
constexpr float kLn2 = 0.6931472f;

// A frame count that grows for as long as the audio runs; it stops at the
// top rather than wrapping.
void Count(int32_t* count) {
  if (*count < INT32_MAX) ++*count;
}

using le_bytes::LoadLe32;
using le_bytes::LoadLe64;
using le_bytes::StoreLe32;
using le_bytes::StoreLe64;
// The bit pattern is stored in little-endian order, so the block does not depend on the host's
// byte order.
void PutDouble(unsigned char* block, int at, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  StoreLe64(block + at, bits);
}
double GetDouble(const unsigned char* block, int at) {
  uint64_t bits = LoadLe64(block + at);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
void PutInt(unsigned char* block, int at, int32_t value) {
  StoreLe32(block + at, static_cast<uint32_t>(value));
}
int32_t GetInt(const unsigned char* block, int at) {
  return static_cast<int32_t>(LoadLe32(block + at));
}

// The double fields of the state block with their offsets.
struct DoubleField {
  int at;
  double SilDet3::*field;
};
constexpr DoubleField kStateDoubles[] = {
    {sil_det3_state::kSignalEnergy, &SilDet3::signal_energy},
    {sil_det3_state::kSpeechLevel, &SilDet3::speech_level},
    {sil_det3_state::kNoiseLevel, &SilDet3::noise_level},
    {sil_det3_state::kAdaptFactor, &SilDet3::adapt_factor},
    {sil_det3_state::kNoiseDisplaySum, &SilDet3::noise_display_sum},
    {sil_det3_state::kSnrWeight, &SilDet3::snr_weight},
    {sil_det3_state::kNoiseWeight, &SilDet3::noise_weight},
    {sil_det3_state::kDetectionThreshold, &SilDet3::detection_threshold},
    {sil_det3_state::kSnrEstimate, &SilDet3::snr_estimate},
    {sil_det3_state::kNoiseEstimate, &SilDet3::noise_estimate},
    {sil_det3_state::kLoudestRejected, &SilDet3::loudest_rejected},
    {sil_det3_state::kSnrNotifyThreshold, &SilDet3::snr_notify_threshold},
};
struct IntField {
  int at;
  int32_t SilDet3::*field;
};
constexpr IntField kStateInts[] = {
    {sil_det3_state::kSpeechFound, &SilDet3::speech_found},
    {sil_det3_state::kTrackingStarted, &SilDet3::tracking_started},
    {sil_det3_state::kSpeechFrames, &SilDet3::speech_frames},
    {sil_det3_state::kNonspeechFrames, &SilDet3::nonspeech_frames},
};
// Ties both tables to the block size: 12 doubles and 4 integers make 112 bytes. It catches a
// forgotten field, but not two fields with the same offset.
static_assert(sizeof kStateDoubles / sizeof kStateDoubles[0] * 8 +
                  sizeof kStateInts / sizeof kStateInts[0] * 4 ==
              sil_det3_state::kSize);

// One audio-quality key: a double or an integer field, with a fixed
// default or the value of another field read before it.
struct QualityKey {
  const char* key;
  double SilDet3::*real;
  int32_t SilDet3::*integer;
  double fixed;
  double SilDet3::*default_from;
};
// The order matters: a key that defaults to another field must stand after the key that fills it.
// If only Scale_Min is set, to 10, then Trigger_Level, MinFloor and Play_Trigger_Level become 10
// as well.
constexpr QualityKey kQualityKeys[] = {
    {"SigPro_Quality_Track_Rate_Const", &SilDet3::track_rate, nullptr, 0.1, nullptr},
    {"SigPro_Quality_Energy_Rate_Const", &SilDet3::energy_rate, nullptr, 0.05, nullptr},
    {"SigPro_Quality_Adapt_Rate_Const", &SilDet3::adapt_rate, nullptr, 0.01, nullptr},
    {"SigPro_Quality_Display_Rate_Const", &SilDet3::display_rate, nullptr, 0.002, nullptr},
    {"SigPro_Quality_Scale_Max", &SilDet3::scale_max, nullptr, 90.0, nullptr},
    {"SigPro_Quality_Scale_Min", &SilDet3::scale_min, nullptr, 0.0, nullptr},
    {"SigPro_Quality_SN_Threshold", &SilDet3::sn_threshold, nullptr, 5.0, nullptr},
    {"SigPro_Quality_SN_Fraction", &SilDet3::sn_fraction, nullptr, 0.1, nullptr},
    {"SigPro_Quality_Signal_to_Silence", &SilDet3::signal_to_silence, nullptr, 20.0, nullptr},
    {"SigPro_Quality_Trigger_Level", &SilDet3::trigger, nullptr, 0, &SilDet3::scale_min},
    {"SigPro_Quality_High_Level", &SilDet3::high_level, nullptr, 80.0, nullptr},
    {"SigPro_Quality_Signal_Target", &SilDet3::signal_target, nullptr, 65.0, nullptr},
    {"SigPro_Quality_Delta_Low", &SilDet3::delta_low, nullptr, 10.0, nullptr},
    {"SigPro_Quality_SNR_Notify", &SilDet3::snr_notify, nullptr, 20.0, nullptr},
    {"SigPro_Quality_SNR_Delta_Notify", &SilDet3::snr_delta_notify, nullptr, 5.0, nullptr},
    {"SigPro_Quality_Min_Silence", nullptr, &SilDet3::min_silence, 500, nullptr},
    {"SigPro_Quality_Min_Speech", nullptr, &SilDet3::min_speech, 1500, nullptr},
    {"SigPro_Quality_Contrast", &SilDet3::contrast, nullptr, 4.0, nullptr},
    {"SigPro_Quality_MinFloor", &SilDet3::min_floor, nullptr, 0, &SilDet3::scale_min},
    {"SigPro_Quality_Max_Initial_Floor", &SilDet3::max_initial_floor, nullptr, 0,
     &SilDet3::scale_max},
    {"SigPro_Quality_Play_Trigger_Level", &SilDet3::play_trigger, nullptr, 0, &SilDet3::trigger},
    {"SigPro_Quality_SpikeFilterLength", nullptr, &SilDet3::spike_length, 3, nullptr},
};

}  // namespace

// kDerive must come first, because kRestart calls energy_at, which needs level_scale.
SilDet3::SilDet3() {
  InitTracking(kDerive);
  InitTracking(kRestart);
}

// Fills only the fields named in the table. Values computed from them stay old until InitTracking
// runs with kDerive.
void SilDet3::ReadQualitySettings(Resolve& resolve) {
  for (const QualityKey& k : kQualityKeys) {
    if (k.integer) {
      int value = static_cast<int>(k.fixed);
      resolve.Parameter(k.key, value, value, -INT_MAX, INT_MAX);
      this->*k.integer = value;
    } else {
      const double def = k.default_from ? this->*k.default_from : k.fixed;
      double value = def;
      resolve.Parameter(k.key, value, def, -DBL_MAX, DBL_MAX);
      this->*k.real = value;
    }
  }
}

void SilDet3::ReadEstimateSettings(Resolve& resolve, double estimate_default) {
  resolve.Parameter("SigPro_Quality_Estimate_SNR", estimate_snr, estimate_default, -DBL_MAX,
                    DBL_MAX);
  // Defaults to the value just read, so the two reads cannot change places.
  resolve.Parameter("SigPro_Quality_Play_Estimate_SNR", play_estimate_snr, estimate_snr,
                    -DBL_MAX, DBL_MAX);
  resolve.Parameter("SigPro_Quality_Estimate_Weight", estimate_weight, 1.0, -DBL_MAX, DBL_MAX);
}

// Converts an energy to a level between scale_min and scale_max. With a scale of 0 to 90 and a
// contrast of 4, energy 1 is level 0 and energy 10000 is level 90. energy_at is the inverse.
double SilDet3::level(double x) const {
  return std::log(x) / (kLn10 * level_scale) + scale_min;
}

double SilDet3::energy_at(double level_db) const {
  return std::exp((level_db - scale_min) * level_scale * kLn10);
}

// Every mode refills the spike rings and resets the trigger level; the mode decides what else is
// set. A return of -1 means the rings could not be allocated; tracking then runs without the spike
// filter.
int SilDet3::InitTracking(int mode) {
  Morvind::Sequence(Trace, 3, "SilDet3 InitTracking");
  int rc = 0;
  spike_in_use_ = 0;
  if (spike_length > 0) {
    if (spike_length > spike_capacity_) {
      // One block holds three rings side by side, each spike_capacity_ long. It is replaced only
      // to grow; a shorter length uses the front of each ring.
      spike_rings_.reset(new (std::nothrow) double[3 * static_cast<std::size_t>(spike_length)]);
      spike_capacity_ = spike_rings_ ? spike_length : 0;
    }
    if (spike_rings_) {
      spike_in_use_ = spike_length;
      double* noise_rates = spike_rings_.get();
      double* speech_rates = noise_rates + spike_capacity_;
      double* levels = speech_rates + spike_capacity_;
      // The rings start with low values, so the minimum taken in Filter holds back loud frames
      // right from the start.
      std::fill(noise_rates, noise_rates + spike_in_use_, track_rate);
      std::fill(speech_rates, speech_rates + spike_in_use_, track_rate);
      std::fill(levels, levels + spike_in_use_, min_floor);
    } else {
      rc = -1;
    }
  }
  noise_index_ = 0;
  speech_index_ = 0;

  // scale_max must differ from scale_min, since level_scale and adapt_factor are computed by
  // dividing by this range.
  const double range = scale_max - scale_min;
  if (mode == kDerive) {
    level_scale = contrast / range;
    // Here min_floor is read as decibels: 0 gives an energy of 1, and 30 gives 1000.
    floor_energy = std::pow(10.0, min_floor * 0.1);
    max_initial_energy = energy_at(max_initial_floor);
    low_signal_level = signal_target - delta_low;
    snr_notify_threshold = snr_notify;
  } else if (mode == kResume) {
    // signal_energy is the only tracked energy in the saved state, so the others start again from
    // it.
    fast_energy = noise_energy = speech_energy = slow_noise_energy = signal_energy;
    snr_sum = estimate_weight * estimate_snr;
  } else if (mode == kRestart) {
    fast_energy = signal_energy = 1;
    // The noise starts at the top of the scale, but only as a placeholder: with tracking_started
    // at 0, the first frame above floor_energy replaces it.
    noise_energy = slow_noise_energy = energy_at(scale_max);
    adapt_factor = estimate_snr / range;
    speech_level = signal_target;
    noise_level = signal_target - signal_to_silence;
    speech_energy = fast_energy;
    detection_threshold = sn_threshold;
    // Sum and weight start in proportion, so their quotient begins at estimate_snr. A larger
    // estimate_weight makes that first estimate count for longer.
    snr_sum = estimate_snr * estimate_weight;
    snr_weight = estimate_weight;
    noise_display_sum = noise_weight = 0;
    snr_estimate = 0;
    noise_estimate = loudest_rejected = scale_min;
    speech_found = tracking_started = 0;
    speech_frames = nonspeech_frames = 0;
  }
  trigger_level = trigger;
  return rc;
}

// Returns the smallest of value and the ring's contents, then overwrites the oldest entry. A loud
// value passes only after it has filled the ring: with three entries of 0.1, four values of 1 come
// back as 0.1, 0.1, 0.1 and 1. spike_in_use_ must be above 0 because of the modulo.
double SilDet3::Filter(double* ring, int64_t index, double value) const {
  double smallest = value;
  for (int i = 0; i < spike_in_use_; ++i) smallest = std::min(smallest, ring[i]);
  ring[index % spike_in_use_] = value;
  return smallest;
}

// Each tracker moves part of the way toward the new energy, and that part grows with the square of
// a ratio, so it reacts quickly in one direction and slowly in the other. The verdict goes to
// silent_out; extra is only recorded in the stored row.
void SilDet3::TrackEnergy(double energy, int* silent_out, double extra) {
  const double scale = 1.0 / (kLn10 * level_scale);
  auto level_of = [&](double x) { return std::log(x) * scale + scale_min; };
  const int n = spike_in_use_;
  // Null without rings, which is why each use below is guarded by n being above 0.
  double* noise_rates = spike_rings_.get();
  double* speech_rates = noise_rates ? noise_rates + spike_capacity_ : nullptr;
  double* levels = noise_rates ? speech_rates + spike_capacity_ : nullptr;

  int silent = 1;
  double frame_level = 0;
  double noise, signal, diff, silence_level;

  // The negated comparison also sends NaN here, so the other branch takes logarithms of finite,
  // positive energies only.
  if (!(energy > floor_energy) || !std::isfinite(energy)) {
    // Too quiet to measure: only the signal tracker falls toward the noise.
    double rate = track_rate;
    if (tracking_started) {
      signal_energy += (noise_energy - signal_energy) * track_rate;
      const double q = noise_energy / fast_energy;
      // A quiet frame leaves a low rate in the ring, so a following loud frame is held back like a
      // spike. With the noise at a tenth of fast_energy, the rate is a hundredth of track_rate.
      rate = q * q * track_rate;
    }
    noise = level_of(noise_energy);
    signal = level_of(signal_energy);
    diff = signal - noise;
    silence_level = noise_estimate + snr_sum - signal_to_silence;
    // After speech has been found, a quiet frame still counts as speech until the signal tracker
    // has decayed far enough, so a short dip does not end it.
    if (tracking_started && diff > detection_threshold && signal > silence_level &&
        speech_found == 1)
      silent = 0;
    if (n > 0) {
      const int64_t at = noise_index_ % n;
      noise_rates[at] = rate;
      levels[at] = min_floor;
      ++noise_index_;
    }
    if (energy > 0 && std::isfinite(energy)) frame_level = 10 * std::log10(energy);
  } else {
    const double d = 10 * std::log10(energy);
    // Puts the decibel level on the tracker's own scale, on which the energies below are kept.
    // With a scale of 0 to 90 and a contrast of 4, an input of 10^9 gives d = 90 and e = 10^4.
    const double e = energy_at(d);
    frame_level = d;
    // The detection threshold as an energy ratio: on the same scale, a threshold of 22.5 gives 10.
    const double lambda = std::exp(detection_threshold * level_scale * kLn10);

    // Noise tracker: follows quieter frames fast, louder ones slowly.
    double r = noise_energy / e;
    if (r <= lambda) {
      const double a = std::min(r * r * track_rate * adapt_factor, 0.5);
      noise_energy += (e - noise_energy) * a;
    } else {
      // The frame is quieter than the noise by more than lambda, so the step is taken as if e were
      // noise_energy / lambda. This limits how far one near-silent frame can pull the noise down,
      // and it meets the other branch exactly at r = lambda.
      const double a = std::min(track_rate * adapt_factor * lambda * lambda, 0.5);
      noise_energy *= 1 + a * (1 / lambda - 1);
    }

    // Fast tracker, with the spike filter holding back a lone loud frame.
    double q = e / fast_energy;
    // Reaches 1 when the frame far exceeds fast_energy: with a track_rate of 0.1, from a ratio of
    // about 3.2 upward.
    const double w = std::min(q * q * track_rate, 1.0);
    double w_filtered = w;
    double d_filtered = d;
    if (n > 0) {
      w_filtered = Filter(noise_rates, noise_index_, w);
      d_filtered = Filter(levels, noise_index_, d);
    }
    ++noise_index_;
    // A full jump that the filter holds back moves nothing at all: fast_energy stays put until the
    // loud stretch has outlasted the ring.
    if (w == 1 && w_filtered < 1) w_filtered = 0;
    fast_energy += (e - fast_energy) * w_filtered;

    // A frame at least detection_threshold above the signal has its rate scaled down by the spike
    // filter, so a lone spike leaves signal_energy alone. The test on w avoids a division by 0.
    const double rho = level_of(signal_energy) + detection_threshold <= d
                           ? (w > 0 ? w_filtered * track_rate / w : 0)
                           : track_rate;
    signal_energy += (e - signal_energy) * rho;

    // While the rings fill, a frame below the signal restarts tracking.
    if (noise_index_ <= n && e < signal_energy) tracking_started = 0;
    if (!tracking_started) {
      // The first measured frame seeds the trackers. The noise is capped at max_initial_energy, so
      // a stream that opens loudly does not start with a noise level just as loud.
      tracking_started = 1;
      fast_energy = e;
      if (e <= max_initial_energy) {
        noise_energy = e;
        noise_level = d;
      } else {
        noise_energy = max_initial_energy;
        noise_level = max_initial_floor;
      }
      signal_energy = slow_noise_energy = noise_energy;
    }

    noise = level_of(noise_energy);
    signal = level_of(signal_energy);
    diff = signal - noise;
    // noise_estimate is still that of the previous frame; it is renewed at the end of the call.
    silence_level = noise_estimate + snr_sum - signal_to_silence;

    // The trigger level matters only until speech has been found. Afterwards the difference and
    // the silence level alone decide.
    if (diff <= detection_threshold || signal <= silence_level ||
        (speech_found != 1 && d_filtered <= trigger_level)) {
      Count(&nonspeech_frames);
      // Remembers the loudest filtered level that was turned down by the trigger level alone.
      if (diff > detection_threshold && signal > silence_level && speech_found == 0 &&
          d_filtered > loudest_rejected)
        loudest_rejected = d_filtered;
      // The threshold drifts toward the present difference plus a fraction of what is missing to
      // the speech level. With speech 65, noise 45, a difference of 5 and a fraction of 0.1, the
      // target is 6.5; at an adapt_rate of 0.01, a threshold of 5 moves to 5.015.
      if (diff > 0)
        detection_threshold +=
            (((speech_level - (diff + noise_level)) * sn_fraction + diff) - detection_threshold) *
            adapt_rate;
    } else {
      Count(&speech_frames);
      // Later silence does not clear this flag; InitTracking with kRestart does.
      speech_found = 1;
      silent = 0;
      q = e / speech_energy;
      const double v = std::min(q * q * track_rate, 1.0);
      // Uses its own ring and index, which advance only on speech frames, so pauses do not flush
      // it.
      double v_filtered = n > 0 ? Filter(speech_rates, speech_index_, v) : v;
      ++speech_index_;
      if (v == 1 && v_filtered < 1) v_filtered = 0;
      speech_energy += (e - speech_energy) * v_filtered;
      speech_level += (level_of(speech_energy) - speech_level) * energy_rate;
    }

    // The slow noise tracker, and noise_level with it, learns only from frames without a clear
    // signal or below the present noise level.
    if (diff <= detection_threshold || d < noise_level) {
      r = slow_noise_energy / e;
      if (r <= lambda) {
        const double a = std::min(r * r * track_rate, 0.5);
        slow_noise_energy += (e - slow_noise_energy) * a;
      } else {
        const double a = std::min(track_rate * lambda * lambda, 0.5);
        slow_noise_energy *= 1 + a * (1 / lambda - 1);
      }
      noise_level += (level_of(slow_noise_energy) - noise_level) * energy_rate;
    }

    if (speech_found) {
      const double delta = display_rate;
      const double snr = speech_level - noise_level;
      // Weight and sum both start at 0 and move at the same rate, so their quotient is right from
      // the first step: with a delta of 0.002 it is 0.002 * noise_level / 0.002.
      noise_weight += (1 - noise_weight) * delta;
      noise_display_sum += (noise_level - noise_display_sum) * delta;
      snr_weight += (1 - snr_weight) * delta;
      snr_sum += (snr - snr_sum) * delta;
      adapt_factor += (snr / (scale_max - scale_min) - adapt_factor) * adapt_rate;
    }
  }

  // Until speech is found noise_weight is still 0 after a restart, so the quotients are not
  // formed.
  if (!speech_found) {
    snr_estimate = 0;
    noise_estimate = noise_level;
  } else {
    snr_estimate = snr_sum / snr_weight;
    noise_estimate = noise_display_sum / noise_weight;
  }
  if (storage_enabled && observations_) {
    const float row[kRowWidth] = {static_cast<float>(frame_level),
                                  static_cast<float>(noise),
                                  static_cast<float>(signal),
                                  static_cast<float>(level_of(fast_energy)),
                                  static_cast<float>(diff),
                                  static_cast<float>(detection_threshold),
                                  static_cast<float>(silence_level),
                                  static_cast<float>(silent),
                                  static_cast<float>(extra)};
    StoreRow(row);
  }
  *silent_out = silent;
}

// A verdict needs more than min_speech speech frames and more than min_silence other frames, 1501
// and 501 with the defaults. Until then the answer is kQualityOk. Giving a verdict clears both
// counts, so the next one needs fresh audio.
int SilDet3::GetNotifications(int reset) {
  if (reset) speech_frames = nonspeech_frames = 0;
  if (speech_frames <= min_speech || nonspeech_frames <= min_silence) return kQualityOk;
  int result = kQualityOk;
  const double level_now = snr_estimate + noise_estimate;
  if (level_now > high_level) {
    result = kQualityTooLoud;
  } else if (snr_estimate < snr_notify_threshold) {
    // After a notice at an SNR of 15 with a delta of 5, the next one needs an SNR below 10.
    result = level_now < low_signal_level ? kQualityWeakAndNoisy : kQualityNoisy;
    // Only a worse SNR is told again.
    snr_notify_threshold = snr_estimate - snr_delta_notify;
  }
  speech_frames = nonspeech_frames = 0;
  return result;
}

// Drops the measured SNR and starts again from the estimate for the new situation. snr_sum and
// snr_weight must change together, since their quotient is the estimate.
void SilDet3::PromptPlaying(int on) {
  if (on == 1) {
    snr_sum = estimate_weight * play_estimate_snr;
    trigger_level = play_trigger;
  } else {
    snr_sum = estimate_weight * estimate_snr;
    trigger_level = trigger;
  }
  snr_weight = estimate_weight;
  loudest_rejected = scale_min;
}

// The block lies inside this object: the next call overwrites it, and the caller must not free it.
// snr_sum and most energies are left out, as InitTracking with kResume sets them again.
void SilDet3::saveState(int* size, const void** block) {
  Morvind::Sequence(Trace, 3, "SilDet3 saveState");
  for (const DoubleField& f : kStateDoubles) PutDouble(state_block_, f.at, this->*f.field);
  for (const IntField& f : kStateInts) PutInt(state_block_, f.at, this->*f.field);
  *size = kStateSize;
  *block = state_block_;
}

int SilDet3::restoreState(int size, const void* block) {
  Morvind::Sequence(Trace, 3, "SilDet3 restoreState");
  if (size != kStateSize || block == nullptr) return kBadState;
  // The block comes from a client: copied first, whatever its alignment.
  unsigned char copy[kStateSize];
  std::memcpy(copy, block, sizeof copy);
  // All checks run on the copy before any field is written, so a refused block leaves the object
  // as it was.
  for (const DoubleField& f : kStateDoubles)
    if (!std::isfinite(GetDouble(copy, f.at))) return kBadState;
  // kResume copies this energy into the other trackers, which are used as divisors and in
  // logarithms, so it must be above 0.
  if (!(GetDouble(copy, sil_det3_state::kSignalEnergy) > 0)) return kBadState;
  for (int at : {sil_det3_state::kSpeechFound, sil_det3_state::kTrackingStarted}) {
    const int32_t flag = GetInt(copy, at);
    if (flag != 0 && flag != 1) return kBadState;
  }
  for (int at : {sil_det3_state::kSpeechFrames, sil_det3_state::kNonspeechFrames})
    if (GetInt(copy, at) < 0) return kBadState;
  for (const DoubleField& f : kStateDoubles) this->*f.field = GetDouble(copy, f.at);
  for (const IntField& f : kStateInts) this->*f.field = GetInt(copy, f.at);
  return kRestored;
}

int SilDet3::init_sd3Storage(int rows, int merged_rows, int width) {
  Morvind::Sequence(Trace, 3, "SilDet3 init_sd3Storage");
  // Keeps the number of floats in either ring within the int32_t range.
  constexpr int kMostRows = INT32_MAX / kRowWidth;
  if (width != kRowWidth || rows < 1 || merged_rows < 1 || rows > kMostRows ||
      merged_rows > kMostRows)
    return -1;
  const std::size_t floats = static_cast<std::size_t>(rows) * kRowWidth;
  const std::size_t merged_floats = static_cast<std::size_t>(merged_rows) * kRowWidth;
  std::unique_ptr<float[]> observations(new (std::nothrow) float[floats]());
  std::unique_ptr<float[]> merged(new (std::nothrow) float[merged_floats]());
  if (!observations || !merged) return -1;
  // Replaced only after both allocations have succeeded, so a failure keeps the earlier storage.
  // All positions count floats, not rows.
  observations_ = std::move(observations);
  merged_ = std::move(merged);
  observation_floats_ = static_cast<int64_t>(floats);
  merged_floats_ = static_cast<int64_t>(merged_floats);
  write_at_ = merge_at_ = merged_write_at_ = merged_read_at_ = 0;
  return 0;
}

// Wraps before writing when a whole row no longer fits, so the oldest rows are overwritten. The
// callers have checked that observations_ exists.
void SilDet3::StoreRow(const float* row) {
  if (write_at_ > observation_floats_ - kRowWidth) write_at_ = 0;
  std::memcpy(observations_.get() + write_at_, row, kRowWidth * sizeof(float));
  write_at_ += kRowWidth;
}

void SilDet3::storeSD3_Observations(const float* row) {
  if (!observations_) return;
  StoreRow(row);
}

// Steps through the observation ring at its own position, one row per call whatever the flag, so
// calls must keep pace with the stored rows. Only flag 0 edits the row in place and copies it to
// the merged ring. A value of 0 keeps the last column; a positive last column is scaled, so 10
// becomes about 6.93.
void SilDet3::storeMergeData(int flag, float value) {
  if (!observations_) return;
  if (merge_at_ > observation_floats_ - kRowWidth) merge_at_ = 0;
  if (flag == 0) {
    float* row = observations_.get() + merge_at_;
    row[kRowWidth - 2] = 0;
    if (value != 0) row[kRowWidth - 1] = value;
    if (row[kRowWidth - 1] > 0) row[kRowWidth - 1] *= kLn2;
    if (merged_write_at_ > merged_floats_ - kRowWidth) merged_write_at_ = 0;
    std::memcpy(merged_.get() + merged_write_at_, row, kRowWidth * sizeof(float));
    merged_write_at_ += kRowWidth;
  }
  merge_at_ += kRowWidth;
}

// max counts rows, so out needs room for max * kRowWidth floats.
int SilDet3::getSD3_Observations(float* out, int max) {
  if (!merged_) return 0;
  int copied = 0;
  while (copied < max && merged_write_at_ - merged_read_at_ >= kRowWidth) {
    std::memcpy(out + static_cast<std::size_t>(copied) * kRowWidth,
                merged_.get() + merged_read_at_, kRowWidth * sizeof(float));
    merged_read_at_ += kRowWidth;
    ++copied;
  }
  return copied;
}

// Type 1 empties both rings by resetting the positions; the memory is kept. Other types only
// rewind the reader.
void SilDet3::reset_sd3Storage(int type) {
  if (type == 1) write_at_ = merge_at_ = merged_write_at_ = 0;
  merged_read_at_ = 0;
}
