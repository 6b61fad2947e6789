#pragma once

#include <cstdint>
#include <memory>

class FFTRanks;

// Spectral pitch tracker. Per frame it reads the complex spectrum that the
// live front end's FFT has just computed, interpolates it to half-bin
// resolution, picks peaks, scores fundamental frequencies by how well the
// strongest peaks sit on their harmonics, and applies voicing and
// continuity checks. The result is the pitch period in samples at 8000 Hz,
// 0 for an unvoiced or silent frame.
//
// Frequencies inside are in units of 31.25 Hz (256 units = 8000 Hz), so a
// fundamental F0 gives the pitch 256 / F0.
//
// All storage is allocated by Init; a frame allocates nothing. Not
// copyable; one thread.
class PitchDetect {
 public:
  static constexpr int kRefused = -1;
  // Capacities of the candidate and interval lists. What would exceed them
  // is dropped, lowest scores first.
  static constexpr int kCandidates = 1000;
  static constexpr int kIntervals = 500;
  static constexpr int kHistory = 5;
  static constexpr int kMaxima = 128;
  static constexpr int kScoredPeaks = 20;
  static constexpr int kBreakpoints = 290;
  static constexpr int kWeights = 257;
  static constexpr int kDirichlet = 8;

  // Thresholds that the long form of Init may change.
  struct Thresholds {
    float emphasis_coefficient = 0.97f;
    float best_score_margin = 0.095f;
    float continuity_margin = 0.06f;
    float voicing_threshold = 0.75f;
    float previous_confidence_threshold = 0.85f;
    float level_cut_factor = 0.8f;
    float recheck_level_ratio = 0.08f;
    float recheck_keep_factor = 0.65f;
    int use_average_region = 1;
  };

  struct Interval {
    float lo, hi;
  };

  // name is for the caller's bookkeeping; it is not kept.
  explicit PitchDetect(const char* name);
  ~PitchDetect();
  PitchDetect(const PitchDetect&) = delete;
  PitchDetect& operator=(const PitchDetect&) = delete;

  // Configures the tracker for frames of window_size samples every
  // frame_shift samples, analysed by an FFT of fft_size, builds the tables
  // and resets. 0, or kRefused (nothing kept) when the rate is below 8000 Hz
  // or leaves fewer than 4 bins below 4000 Hz, fft_size is not a power of
  // two from 32 on, the window is not within 1..fft_size, the shift is
  // negative, or memory runs out.
  int Init(int sample_rate, int frame_shift, int fft_size, int window_size);
  int Init(int sample_rate, int frame_shift, int fft_size, int window_size,
           const Thresholds& thresholds);
  // Frees everything; Compute_Pitch then reports 0.
  void Deinit();
  // Forgets the search region, the history and the previous frame.
  void Reset();

  // fft holds this frame's spectrum (just after fft_real, of the size given
  // to Init; another size reads as no pitch). *out gets 256 / F0, or 0.
  // Returns 0.
  int Compute_Pitch(FFTRanks* fft, float* out);

  // Smooths a block of n pitch values in place: isolated voiced values and
  // pairs between zeros become 0. The last two values are never changed and
  // are remembered for the next block. Returns 0.
  int Smooth_Pitch_Block(float* track, int n);

  // State for the trace and the tests.
  float Pitch() const { return pitch_; }
  float Confidence() const { return confidence_; }
  float F0() const { return f0_; }
  int StableCount() const { return stable_count_; }
  Interval Region() const { return {region_lo_, region_hi_}; }
  // The search interval the next frame starts from.
  Interval NextInterval() const { return interval_count_ > 0 ? intervals_[0] : Interval{0, 0}; }
  float ResolutionLimit() const { return resolution_limit_; }
  int BandBins() const { return band_bins_; }
  const Thresholds& Settings() const { return thresholds_; }
  // Searches of each kind since Init.
  int LongSearches() const { return long_searches_; }
  int ShortSearches() const { return short_searches_; }

 private:
  struct Complex {
    float re, im;
  };
  struct Point {
    float f0, score;
  };
  struct Peak {
    float f, a;
  };
  enum SearchKind { kLong = 0, kShort = 1 };
  // Peaks of the last search of one kind, kept for the recheck.
  struct SavedPeaks {
    std::unique_ptr<Peak[]> peaks;
    int count = 0;
    float last_level = 0;
    float largest = 0;
  };

  bool Allocate();
  void BuildTables();
  void LineSpectrum();
  bool IsSilent() const;
  // One search over the current intervals; true when it found a pitch.
  bool Search(SearchKind kind, bool keep_previous);
  int PickPeaks(const Complex* line);
  bool FindPitch(SearchKind kind, int position_count);
  int CollectPeaks(SearchKind kind, int position_count);
  void ScoreCandidates(int peak_count);
  // Adds one peak's score function; false when no point survived the
  // sifting (the unsifted list is then the candidate list).
  bool AddPeak(const Peak& peak, float remaining);
  float ExistingScore(float f0, int* cursor) const;
  bool NearExisting(float f0, int* cursor) const;
  bool Sift(float remaining, float best);
  // Drops the lowest scores of list until it holds at most capacity points.
  void TrimPoints(Point* list, int* count, int capacity);
  bool ChooseBest();
  float Recheck(SearchKind kind, float f0, float confidence) const;
  void Accept(SearchKind recheck_kind);
  void FindPitchAverageRegion();
  bool StabilityCheck(float f0, float confidence);
  // Harmonic weight of a peak at frequency f (inverse_f = 1 / f) for the
  // fundamental f0, 0..1, piecewise linear in f0 between the breakpoints.
  float Harmonic(float f, float inverse_f, float f0) const;
  // The largest j with f H[j] > lo (H falls with j), -1 when none.
  int FirstBreakpointAbove(float f, float lo) const;
  void SetInterval(float lo, float hi);

  int sample_rate_ = 0;
  int frame_shift_ = 0;
  int fft_size_ = 0;
  int window_size_ = 0;
  int band_bins_ = 0;
  int line_points_ = 0;
  float unit_ = 0;  // units of 31.25 Hz per half bin
  Thresholds thresholds_;
  float min_f0_ = 1.76f;
  float max_f0_ = 13.44f;
  float resolution_limit_ = 0;
  bool ready_ = false;

  float weights_[kWeights] = {};
  float dirichlet_[kDirichlet] = {};
  float breakpoints_[kBreakpoints] = {};
  float inverse_spans_[kBreakpoints] = {};  // 1 / (H[j] - H[j + 1])
  float breakpoint_weights_[4] = {1.0f, 1.0f, 0.0f, 0.0f};
  std::unique_ptr<Complex[]> centring_;  // band_bins + 1
  std::unique_ptr<Complex[]> shift_;     // line points

  std::unique_ptr<float[]> copy_;        // fft_size / 2 + 1 bins as (re, im)
  std::unique_ptr<Complex[]> spectrum_;  // the same bins, centred
  std::unique_ptr<Complex[]> line_;
  std::unique_ptr<Complex[]> previous_;
  std::unique_ptr<Complex[]> combined_;
  std::unique_ptr<float[]> power_;
  std::unique_ptr<float[]> positions_;   // line points + 2
  std::unique_ptr<float[]> refined_;
  std::unique_ptr<float[]> magnitudes_;
  std::unique_ptr<Peak[]> peaks_;
  std::unique_ptr<float[]> levels_;
  SavedPeaks saved_[2];
  // The candidate list and the merge swap roles; the new points of a peak
  // have their own list.
  std::unique_ptr<Point[]> candidates_;
  std::unique_ptr<Point[]> merged_;
  std::unique_ptr<Point[]> fresh_;
  std::unique_ptr<float[]> scratch_;
  std::unique_ptr<int[]> runs_;
  int candidate_count_ = 0;
  int merged_count_ = 0;
  int fresh_count_ = 0;
  std::unique_ptr<Interval[]> intervals_;
  int interval_count_ = 0;
  Point maxima_[kMaxima + 1] = {};
  int maxima_count_ = 0;

  float f0_ = 0;
  float pitch_ = 0;
  float confidence_ = 0;
  float previous_pitch_ = 0;
  float previous_confidence_ = 0;
  int stable_count_ = 0;
  bool saved_flag_ = false;
  float saved_f0_ = 0;
  float saved_score_ = 0;
  float region_lo_ = 0;
  float region_hi_ = 0;
  float average_f0_ = 0;
  int stable_region_count_ = 0;
  Point history_[kHistory] = {};
  int history_count_ = 0;
  float smooth_history_[2] = {};
  int long_searches_ = 0;
  int short_searches_ = 0;
};
