/*
 * Exercises the energy-tracking silence detector: its level scale, spike filter, quality
 * notifications, saved state, observation rows and settings. Most tests push frames of a chosen
 * decibel level through Detector::Feed and read the silent flags or the public fields afterwards;
 * others set the fields directly to reach one decision. Checks and RunMixture also call
 * GetNotifications after every frame, because that call clears counts and lowers a threshold that
 * later results depend on. Layout builds the expected state block independently of saveState, so
 * that saving and restoring are each checked against fixed bytes.
 */
#include "frontend/sil_det3.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"

namespace {

namespace st = sil_det3_state;

// Gives the frame energy for a level as a power ratio: 40 dB is 10^4 and 90 dB is 10^9. This is
// the input scale of TrackEnergy, not the compressed scale of the tracker fields, where 90 dB is
// 10^4.
double Decibels(double db) { return std::pow(10.0, db / 10); }

// A detector with the given spike filter length, set up as the front end
// does.
struct Detector {
  // The spike length has to be set before InitTracking, since a restart sizes the spike rings by
  // it.
  explicit Detector(int spike = 0) {
    det.spike_length = spike;
    det.InitTracking(SilDet3::kDerive);
    det.InitTracking(SilDet3::kRestart);
  }
  // Feeds frames at level_db; the silent flags.
  std::string Feed(double level_db, int frames, double extra = 0) {
    std::string flags;
    for (int i = 0; i < frames; ++i) {
      // Starts at -1 so that a frame whose flag is not written shows up as '/' in the string,
      // neither '0' nor '1'.
      int silent = -1;
      det.TrackEnergy(Decibels(level_db), &silent, extra);
      flags += static_cast<char>('0' + silent);
    }
    return flags;
  }
  // Copies the bytes out at once, so that snapshots taken before and after a step can be compared
  // without relying on how long the detector's own block stays unchanged.
  std::vector<unsigned char> Block() {
    int size = 0;
    const void* block = nullptr;
    det.saveState(&size, &block);
    EXPECT_EQ(size, SilDet3::kStateSize);
    const unsigned char* p = static_cast<const unsigned char*>(block);
    return std::vector<unsigned char>(p, p + size);
  }
  SilDet3 det;
};

TEST(SilDet3, DisplayScaleOfTheConstructorValues) {
  SilDet3 det;
  // The scale squeezes 90 dB into four decades: energy_at(90) is 10^(90 * 4 / 90) = 10^4, and
  // level 0 is the floor energy of 1.
  EXPECT_DOUBLE_EQ(det.level_scale, 4.0 / 90);
  EXPECT_DOUBLE_EQ(det.floor_energy, 1.0);
  EXPECT_NEAR(det.max_initial_energy, 1e4, 1e-8);
  EXPECT_DOUBLE_EQ(det.low_signal_level, 55);
  EXPECT_DOUBLE_EQ(det.snr_notify_threshold, 20);
  EXPECT_NEAR(det.level(det.energy_at(90)), 90, 1e-12);
  EXPECT_NEAR(det.energy_at(90), 1e4, 1e-8);
  // The full reset.
  EXPECT_EQ(det.fast_energy, 1);
  EXPECT_EQ(det.signal_energy, 1);
  EXPECT_EQ(det.speech_energy, 1);
  EXPECT_NEAR(det.noise_energy, 1e4, 1e-8);
  EXPECT_EQ(det.slow_noise_energy, det.noise_energy);
  EXPECT_DOUBLE_EQ(det.adapt_factor, 30.0 / 90);
  EXPECT_EQ(det.speech_level, 65);
  EXPECT_EQ(det.noise_level, 45);
  EXPECT_EQ(det.detection_threshold, 3);
  EXPECT_EQ(det.snr_sum, 30);
  EXPECT_EQ(det.snr_weight, 1);
  EXPECT_EQ(det.noise_estimate, 0);
  EXPECT_EQ(det.speech_found, 0);
  EXPECT_EQ(det.tracking_started, 0);

  // A frame of 10^9 (90 dB) lands on the top of the scale.
  ASSERT_EQ(det.init_sd3Storage(4, 4, SilDet3::kRowWidth), 0);
  det.storage_enabled = 1;
  int silent = -1;
  det.TrackEnergy(1e9, &silent, 7.5);
  EXPECT_EQ(silent, 1);
  EXPECT_NEAR(det.level(det.noise_energy), 90, 1e-9);
  EXPECT_NEAR(det.noise_level, 90, 1e-9);
  det.storeMergeData(0, 0);
  float row[SilDet3::kRowWidth];
  ASSERT_EQ(det.getSD3_Observations(row, 1), 1);
  // The last column is the third argument of TrackEnergy times ln 2. Merging with a value of 0
  // keeps the row's own 7.5 instead of replacing it.
  const float expected[] = {90, 90, 90, 90, 0, 3, 10, 0, 7.5f * 0.6931472f};
  for (int i = 0; i < SilDet3::kRowWidth; ++i) EXPECT_NEAR(row[i], expected[i], 1e-4) << i;
}

TEST(SilDet3, QuietFramesNeverMoveTheTrackers) {
  Detector d;
  int silent = -1;
  d.det.TrackEnergy(0.5, &silent, 0);
  EXPECT_EQ(silent, 1);
  // Before tracking starts only the outputs are refreshed: the noise
  // estimate is the noise level until speech is found.
  EXPECT_EQ(d.det.noise_estimate, d.det.noise_level);
  // Taken after the first quiet frame, because that frame already refreshes the noise estimate.
  // The frames that follow must then leave the block byte for byte the same.
  const std::vector<unsigned char> before = d.Block();
  // None of these can be tracked: 1.0 is 0 dB, the bottom of the scale, and the others lie below
  // it, are not a number or are infinite. Each still has to report silence.
  for (double energy : {1.0, 0.5, 0.0, -3.0, std::nan(""), HUGE_VAL}) {
    silent = -1;
    d.det.TrackEnergy(energy, &silent, 0);
    EXPECT_EQ(silent, 1) << energy;
  }
  EXPECT_EQ(d.Block(), before) << "nothing moves before tracking started";
  EXPECT_EQ(d.det.fast_energy, 1);
  EXPECT_EQ(d.det.signal_energy, 1);
  EXPECT_EQ(d.det.speech_energy, 1);
  EXPECT_NEAR(d.det.noise_energy, 1e4, 1e-8);
  EXPECT_EQ(d.det.slow_noise_energy, d.det.noise_energy);

  d.Feed(40, 50);
  // Tracking has started by now, so a quiet frame may lower the signal tracker, but it must leave
  // the noise and speech trackers exactly where they are.
  const double noise = d.det.noise_energy;
  const double speech = d.det.speech_energy;
  const double signal = d.det.signal_energy;
  d.det.TrackEnergy(0.5, &silent, 0);
  EXPECT_EQ(d.det.noise_energy, noise);
  EXPECT_EQ(d.det.speech_energy, speech);
  EXPECT_LE(d.det.signal_energy, signal) << "the signal falls toward the noise";
}

TEST(SilDet3, FirstFramesRestartTrackingWhileTheSpikeRingsFill) {
  // Each frame quieter than the signal tracker restarts tracking (the noise
  // level jumps to it) for as long as the spike rings fill.
  Detector with(3);
  with.Feed(60, 1);
  EXPECT_NEAR(with.det.noise_level, 60, 1e-9);
  with.Feed(50, 1);
  EXPECT_NEAR(with.det.noise_level, 50, 1e-9);
  with.Feed(40, 1);
  EXPECT_NEAR(with.det.noise_level, 40, 1e-9);
  with.Feed(30, 1);
  EXPECT_GT(with.det.noise_level, 39) << "the rings are full: no restart";

  // Without a filter there are no rings to fill, so only the first frame sets the level, and the
  // 50 dB frame moves it by less than 5 dB.
  Detector without(0);
  without.Feed(60, 1);
  without.Feed(50, 1);
  EXPECT_GT(without.det.noise_level, 55);
}

TEST(SilDet3, SpikeFilterHoldsBackALoneLoudFrame) {
  Detector with(3);
  with.Feed(40, 50);
  const double fast = with.det.fast_energy;
  EXPECT_EQ(with.Feed(90, 1), "1");
  // Compared exactly: the filter must keep the lone frame out of the fast tracker altogether, not
  // just weaken it. Without the filter, below, the same frame sets the tracker to 90 dB at once.
  EXPECT_EQ(with.det.fast_energy, fast);

  Detector without(0);
  without.Feed(40, 50);
  EXPECT_EQ(without.Feed(90, 1), "0");
  EXPECT_NEAR(without.det.fast_energy, without.det.energy_at(90), 1e-6);
}

TEST(SilDet3, SpeechBetweenNoiseIsNotSilent) {
  for (int spike : {0, 3}) {
    SCOPED_TRACE(spike);
    Detector d(spike);
    EXPECT_EQ(d.Feed(40, 100), std::string(100, '1'));
    const std::string speech = d.Feed(75, 60);
    // The first ten frames are left unchecked to give the trackers and the spike filter time to
    // respond to the onset. The fall back to silence below gets fifty frames, as the signal
    // tracker needs longer to come down.
    EXPECT_EQ(speech.substr(10), std::string(50, '0'));
    EXPECT_EQ(d.det.speech_found, 1);
    const std::string after = d.Feed(40, 100);
    EXPECT_EQ(after.substr(50), std::string(50, '1')) << "silence again once the signal fell";
    EXPECT_NEAR(d.det.noise_estimate, 40, 0.5);
  }
}

// Runs 100 frames of noise, then rounds of 300 frames of speech and 100
// of noise, asking for notifications at every frame as the front end does.
// The results of the checks made (those with enough frames counted).
struct Check {
  int result;
  double snr;
  // Read after GetNotifications, so it already includes any lowering made by that check.
  double threshold_after;
};
// Runs until the requested number of checks has been made, so the levels must let both frame
// counts pass their minimums; otherwise the loop does not end. A round has 400 frames and a check
// needs more than 1500 speech frames, so each check takes several rounds.
std::vector<Check> Checks(double speech_db, double noise_db, int most) {
  Detector d;
  std::vector<Check> checks;
  auto frame = [&](double db) {
    d.Feed(db, 1);
    // The counts must be read between TrackEnergy and GetNotifications, because a check sets them
    // back to zero. The limits of 1500 and 500 mirror the detector's default min_speech and
    // min_silence.
    const int speech = d.det.speech_frames;
    const int other = d.det.nonspeech_frames;
    const bool due = speech > 1500 && other > 500;
    const int result = d.det.GetNotifications(0);
    if (due) {
      checks.push_back({result, d.det.snr_estimate, d.det.snr_notify_threshold});
      EXPECT_EQ(d.det.speech_frames, 0);
      EXPECT_EQ(d.det.nonspeech_frames, 0);
    } else {
      EXPECT_EQ(result, SilDet3::kQualityOk);
      EXPECT_EQ(d.det.speech_frames, speech) << "counts kept until a check";
      EXPECT_EQ(d.det.nonspeech_frames, other);
    }
  };
  for (int i = 0; i < 100; ++i) frame(noise_db);
  while (static_cast<int>(checks.size()) < most) {
    for (int i = 0; i < 300; ++i) frame(speech_db);
    for (int i = 0; i < 100; ++i) frame(noise_db);
  }
  checks.resize(most);
  return checks;
}

TEST(SilDet3, NotificationsFollowLevelAndSnr) {
  // Speech at 50 dB over 35 gives an SNR of about 15, under the threshold of 20, so the first
  // check reports it. The threshold then drops to about 10, which 15 no longer falls below, so
  // later checks return 0. Loudness is judged without that threshold and is therefore reported at
  // every check.
  const struct {
    double speech_db, noise_db;
    std::vector<int> results;
  } cases[] = {
      {90, 30, {2, 2, 2}},  // loud
      {75, 40, {0, 0, 0}},  // fine
      {50, 35, {1, 0, 0}},  // weak and noisy, told once
      {60, 45, {3, 0, 0}},  // noisy, told once
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speech_db);
    std::vector<Check> checks = Checks(c.speech_db, c.noise_db, 3);
    std::vector<int> results;
    for (const Check& k : checks) results.push_back(k.result);
    EXPECT_EQ(results, c.results);
    if (c.results[0] == 1 || c.results[0] == 3) {
      EXPECT_DOUBLE_EQ(checks[0].threshold_after, checks[0].snr - 5);
    }
  }
}

TEST(SilDet3, NotificationDecisionTable) {
  // Counts above both minimums unless noted; low signal level 55.
  const struct {
    const char* name;
    int speech, other;
    double snr, noise, threshold;
    int result;
    double threshold_after;
    bool counts_cleared;
  } cases[] = {
      {"too few speech frames", 1500, 501, 5, 30, 20, 0, 20, false},
      {"too few other frames", 1501, 500, 5, 30, 20, 0, 20, false},
      {"loud whatever the snr", 1501, 501, 5, 76, 20, 2, 20, true},
      {"loud with a good snr", 1501, 501, 40, 41, 20, 2, 20, true},
      {"exactly 80 is not loud", 1501, 501, 30, 50, 20, 0, 20, true},
      {"poor snr, weak", 1501, 501, 10, 40, 20, 1, 5, true},
      {"poor snr, adequate", 1501, 501, 10, 50, 20, 3, 5, true},
      {"snr at the threshold", 1501, 501, 20, 40, 20, 0, 20, true},
      {"same snr after a report", 1501, 501, 10, 40, 5, 0, 5, true},
      {"worse snr after a report", 1501, 501, 4, 40, 5, 1, -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SilDet3 det;
    det.speech_frames = c.speech;
    det.nonspeech_frames = c.other;
    det.snr_estimate = c.snr;
    det.noise_estimate = c.noise;
    det.snr_notify_threshold = c.threshold;
    EXPECT_EQ(det.GetNotifications(0), c.result);
    EXPECT_DOUBLE_EQ(det.snr_notify_threshold, c.threshold_after);
    EXPECT_EQ(det.speech_frames, c.counts_cleared ? 0 : c.speech);
    EXPECT_EQ(det.nonspeech_frames, c.counts_cleared ? 0 : c.other);
  }
  SilDet3 det;
  det.speech_frames = 5000;
  det.nonspeech_frames = 5000;
  det.noise_estimate = 85;
  EXPECT_EQ(det.GetNotifications(1), SilDet3::kQualityOk) << "a reset clears the counts first";
  EXPECT_EQ(det.speech_frames, 0);
}

TEST(SilDet3, FrameCountsStopAtTheTop) {
  Detector d;
  d.Feed(40, 100);
  // Set to the top directly, as reaching it by feeding frames is not practical. A count that
  // wrapped would turn negative, and restoreState refuses a block with a negative count.
  d.det.nonspeech_frames = INT32_MAX;
  d.Feed(40, 3);
  EXPECT_EQ(d.det.nonspeech_frames, INT32_MAX);
  d.det.speech_frames = INT32_MAX;
  // Thirty frames, because the first few after the change of level may still count as silent.
  d.Feed(75, 30);
  EXPECT_EQ(d.det.speech_frames, INT32_MAX);
}

TEST(SilDet3, PromptPlayingSwitchesTriggerAndPriorSnr) {
  SilDet3 det;
  det.estimate_weight = 2;
  det.estimate_snr = 25;
  det.play_estimate_snr = 12;
  det.trigger = 30;
  det.play_trigger = 45;
  det.scale_min = -5;
  det.snr_weight = 0.7;
  det.loudest_rejected = 60;
  det.PromptPlaying(1);
  // The prior SNR is stored as a weighted sum: 2 * 12 = 24 with a weight of 2, so sum divided by
  // weight gives back 12. Without a prompt it is 2 * 25 = 50.
  EXPECT_EQ(det.snr_sum, 24);
  EXPECT_EQ(det.trigger_level, 45);
  EXPECT_EQ(det.snr_weight, 2);
  EXPECT_EQ(det.loudest_rejected, -5);
  // Raised again so that the second call has to bring it back to scale_min itself.
  det.loudest_rejected = 60;
  det.PromptPlaying(0);
  EXPECT_EQ(det.snr_sum, 50);
  EXPECT_EQ(det.trigger_level, 30);
  EXPECT_EQ(det.snr_weight, 2);
  EXPECT_EQ(det.loudest_rejected, -5);
}

TEST(SilDet3, TriggerLevelKeepsQuietSpeechOutUntilSpeechIsFound) {
  // Speech at 45 dB over 30 dB of noise, with the trigger of a playing
  // prompt at 50 dB and without.
  for (int prompt : {1, 0}) {
    SCOPED_TRACE(prompt);
    Detector d;
    // Set after the detector's own setup and before PromptPlaying, which copies it into the
    // trigger level in use.
    d.det.play_trigger = 50;
    d.det.PromptPlaying(prompt);
    d.Feed(30, 100);
    const std::string speech = d.Feed(45, 60);
    if (prompt) {
      // At 45 dB the speech stands 15 dB above the noise, yet each frame stays silent because it
      // is below the 50 dB trigger. The second pass, without a prompt, shows that the same levels
      // are otherwise detected.
      EXPECT_EQ(speech, std::string(60, '1'));
      EXPECT_EQ(d.det.speech_found, 0);
      EXPECT_NEAR(d.det.loudest_rejected, 45, 1e-9) << "the loudest frame kept out";
    } else {
      EXPECT_EQ(speech.substr(10), std::string(50, '0'));
      EXPECT_EQ(d.det.speech_found, 1);
    }
  }
}

// A block with every field distinct, as the saved layout holds it.
std::vector<unsigned char> Layout(const std::vector<std::pair<int, double>>& doubles,
                                  const std::vector<std::pair<int, int32_t>>& ints) {
  // The filler 0xEE makes a byte that no field covers stand out when the block is compared. The
  // fields take 12 * 8 + 4 * 4 = 112 bytes.
  std::vector<unsigned char> block(st::kSize, 0xEE);
  for (const auto& [at, v] : doubles) {
    uint64_t bits;
    // The bit pattern is copied out and then written low byte first by shifting, which gives the
    // same block on a machine of either byte order.
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) block[at + i] = static_cast<unsigned char>(bits >> (8 * i));
  }
  for (const auto& [at, v] : ints)
    for (int i = 0; i < 4; ++i)
      block[at + i] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i));
  return block;
}

// The values differ from field to field, so two swapped offsets change the block, and each is
// exact in binary, so it can be compared without tolerance.
const std::vector<std::pair<int, double>> kDoubles = {
    {st::kSignalEnergy, 1.5},      {st::kSpeechLevel, 2.5},      {st::kNoiseLevel, 3.5},
    {st::kAdaptFactor, 4.5},       {st::kNoiseDisplaySum, 5.5},  {st::kSnrWeight, 6.5},
    {st::kNoiseWeight, 7.5},       {st::kDetectionThreshold, 8.5}, {st::kSnrEstimate, 9.5},
    {st::kNoiseEstimate, 10.5},    {st::kLoudestRejected, 11.5}, {st::kSnrNotifyThreshold, 12.5},
};
// The count 0x01020304 is stored as the bytes 04 03 02 01, which shows the byte order at once. The
// flags may hold only 0 or 1.
const std::vector<std::pair<int, int32_t>> kInts = {
    {st::kSpeechFound, 1}, {st::kTrackingStarted, 0}, {st::kSpeechFrames, 77},
    {st::kNonspeechFrames, 0x01020304}};

TEST(SilDet3, StateBlockIsLittleEndianFieldByField) {
  Detector d;
  SilDet3& det = d.det;
  // The fields are set directly and no frame is fed afterwards, since TrackEnergy would move them
  // before the block is saved.
  det.signal_energy = 1.5;
  det.speech_level = 2.5;
  det.noise_level = 3.5;
  det.adapt_factor = 4.5;
  det.noise_display_sum = 5.5;
  det.snr_weight = 6.5;
  det.noise_weight = 7.5;
  det.detection_threshold = 8.5;
  det.snr_estimate = 9.5;
  det.noise_estimate = 10.5;
  det.loudest_rejected = 11.5;
  det.snr_notify_threshold = 12.5;
  det.speech_found = 1;
  det.tracking_started = 0;
  det.speech_frames = 77;
  det.nonspeech_frames = 0x01020304;
  std::vector<unsigned char> expected = Layout(kDoubles, kInts);
  EXPECT_EQ(d.Block(), expected);

  Detector other;
  ASSERT_EQ(other.det.restoreState(st::kSize, expected.data()), SilDet3::kRestored);
  EXPECT_EQ(other.Block(), expected);
  EXPECT_EQ(other.det.noise_level, 3.5);
  EXPECT_EQ(other.det.nonspeech_frames, 0x01020304);
}

TEST(SilDet3, RestoreTakesABlockAtAnyAlignment) {
  std::vector<unsigned char> block = Layout(kDoubles, kInts);
  // The offset of 3 puts the doubles and integers at odd addresses, so restoreState cannot depend
  // on reading them through typed pointers.
  std::vector<unsigned char> shifted(block.size() + 3);
  std::memcpy(shifted.data() + 3, block.data(), block.size());
  Detector d;
  EXPECT_EQ(d.det.restoreState(st::kSize, shifted.data() + 3), SilDet3::kRestored);
  EXPECT_EQ(d.Block(), block);
}

TEST(SilDet3, UnusableStateBlocksAreRefusedAndChangeNothing) {
  const std::vector<unsigned char> good = Layout(kDoubles, kInts);
  struct Spoil {
    const char* name;
    int size;
    std::vector<unsigned char> block;
  };
  // These blocks have good contents and a wrong size only. The vector keeps st::kSize bytes in
  // each case, so the size has to be refused before the contents are read.
  std::vector<Spoil> cases = {
      {"size 100", 100, good},
      {"size 113", 113, good},
      {"size 0", 0, good},
  };
  // Changes one field in a copy of the table and lays the block out again, so a refusal can only
  // come from that field.
  auto with_double = [&](int at, double v) {
    auto doubles = kDoubles;
    for (auto& [a, value] : doubles)
      if (a == at) value = v;
    return Layout(doubles, kInts);
  };
  auto with_int = [&](int at, int32_t v) {
    auto ints = kInts;
    for (auto& [a, value] : ints)
      if (a == at) value = v;
    return Layout(kDoubles, ints);
  };
  cases.push_back({"speech level not a number", st::kSize, with_double(st::kSpeechLevel, NAN)});
  cases.push_back({"infinite threshold", st::kSize, with_double(st::kDetectionThreshold, INFINITY)});
  cases.push_back({"negative infinite snr threshold", st::kSize,
                   with_double(st::kSnrNotifyThreshold, -INFINITY)});
  // The signal tracker is an energy that is converted to a level by a logarithm, so zero and
  // negative values are refused although they are finite.
  cases.push_back({"signal tracker at zero", st::kSize, with_double(st::kSignalEnergy, 0)});
  cases.push_back({"negative signal tracker", st::kSize, with_double(st::kSignalEnergy, -2)});
  cases.push_back({"speech found 2", st::kSize, with_int(st::kSpeechFound, 2)});
  cases.push_back({"tracking started -1", st::kSize, with_int(st::kTrackingStarted, -1)});
  cases.push_back({"negative speech frames", st::kSize, with_int(st::kSpeechFrames, -1)});
  cases.push_back({"negative other frames", st::kSize, with_int(st::kNonspeechFrames, INT32_MIN)});
  for (const Spoil& c : cases) {
    SCOPED_TRACE(c.name);
    Detector d;
    // Moves the detector away from its starting values, so that a refused restore that reset
    // anything would also be noticed.
    d.Feed(40, 20);
    const std::vector<unsigned char> before = d.Block();
    // Checked separately because the block has no field for noise_energy, so comparing blocks
    // would not reveal a change to it.
    const double noise = d.det.noise_energy;
    EXPECT_EQ(d.det.restoreState(c.size, c.block.data()), SilDet3::kBadState);
    EXPECT_EQ(d.Block(), before);
    EXPECT_EQ(d.det.noise_energy, noise);
  }
  Detector d;
  EXPECT_EQ(d.det.restoreState(st::kSize, nullptr), SilDet3::kBadState);
}

// The decisions and notifications of a detector over a fixed mixture of
// noise and speech.
std::string RunMixture(SilDet3& det) {
  std::string out;
  for (int round = 0; round < 8; ++round) {
    for (const auto& [db, frames] : {std::pair{75.0, 300}, {42.0, 100}, {55.0, 50}}) {
      for (int i = 0; i < frames; ++i) {
        int silent = -1;
        det.TrackEnergy(Decibels(db + (i % 7) * 0.5), &silent, 0);
        out += static_cast<char>('0' + silent);
        out += static_cast<char>('0' + det.GetNotifications(0));
      }
    }
  }
  return out;
}

TEST(SilDet3, SavedStateResumesWithTheSameDecisions) {
  Detector a;
  a.Feed(42, 100);
  a.Feed(75, 300);
  a.Feed(42, 200);
  const std::vector<unsigned char> block = a.Block();

  Detector b;
  ASSERT_EQ(b.det.restoreState(st::kSize, block.data()), SilDet3::kRestored);
  // Both detectors go through kResume, because the block has no field for the spike rings or for
  // trackers such as fast_energy. Without this step a would carry on from values that b never
  // received.
  a.det.InitTracking(SilDet3::kResume);
  b.det.InitTracking(SilDet3::kResume);
  const std::string from_a = RunMixture(a.det);
  EXPECT_EQ(RunMixture(b.det), from_a);
  EXPECT_EQ(b.Block(), a.Block());

  // Resumes without a block, as a counter-check: if its output matched too, the comparison above
  // would say nothing about the restored state.
  Detector fresh;
  fresh.det.InitTracking(SilDet3::kResume);
  EXPECT_NE(RunMixture(fresh.det), from_a) << "the block carries what the decisions depend on";
}

TEST(SilDet3, ObservationRowsMergeForTheSpeechDetector) {
  SilDet3 det;
  float out[4 * SilDet3::kRowWidth];
  // Nothing before the storage exists.
  const float r0[SilDet3::kRowWidth] = {};
  det.storeSD3_Observations(r0);
  det.storeMergeData(0, 1);
  EXPECT_EQ(det.getSD3_Observations(out, 4), 0);
  EXPECT_EQ(det.init_sd3Storage(3, 2, 8), -1) << "rows are nine floats";
  EXPECT_EQ(det.init_sd3Storage(0, 2, 9), -1);
  EXPECT_EQ(det.init_sd3Storage(3, -1, 9), -1);
  // Three slots for raw rows and two for merged rows, small enough for both rings to wrap within
  // this test.
  ASSERT_EQ(det.init_sd3Storage(3, 2, SilDet3::kRowWidth), 0);

  // Column i of row k holds 10 * k + i, so a value shows where it came from: 18 is the last column
  // of row 1.
  auto row = [](int k) {
    std::vector<float> r(SilDet3::kRowWidth);
    for (int i = 0; i < SilDet3::kRowWidth; ++i) r[i] = static_cast<float>(10 * k + i);
    return r;
  };
  // A merged row keeps columns 0 to 6, has 0 in column 7 and takes the given value in column 8,
  // which the caller passes already scaled by ln 2.
  auto merged = [&](int k, float last) {
    std::vector<float> r = row(k);
    r[7] = 0;
    r[8] = last;
    return r;
  };
  // Reading uses rows up: a second read returns only what was merged since, or what a smaller
  // limit left behind. The limit must not exceed 4, the number of rows out can hold.
  auto read = [&](int most) {
    std::vector<std::vector<float>> rows;
    int n = det.getSD3_Observations(out, most);
    for (int i = 0; i < n; ++i)
      rows.emplace_back(out + i * SilDet3::kRowWidth, out + (i + 1) * SilDet3::kRowWidth);
    return rows;
  };
  constexpr float kLn2 = 0.6931472f;

  det.storeSD3_Observations(row(1).data());
  det.storeSD3_Observations(row(2).data());
  det.storeMergeData(0, 0);   // row 1: its own last value, scaled
  det.storeMergeData(1, 5);   // row 2: a silent frame, skipped
  EXPECT_EQ(read(4), (std::vector<std::vector<float>>{merged(1, 18 * kLn2)}));
  EXPECT_TRUE(read(4).empty());

  // Row 4 wraps to the first slot of the three.
  det.storeSD3_Observations(row(3).data());
  det.storeSD3_Observations(row(4).data());
  det.storeMergeData(0, -2);  // row 3: replaced, negative stays
  det.storeMergeData(0, 3);   // row 4 (merge position wrapped): replaced, scaled
  // The merged ring of two wrapped too: row 4 sits in its first slot.
  det.reset_sd3Storage(0);
  // Rows 3 and 4 were both merged and unread, but after the reset of type 0 only the newest one is
  // returned.
  EXPECT_EQ(read(4), (std::vector<std::vector<float>>{merged(4, 3 * kLn2)}));
  det.reset_sd3Storage(0);
  EXPECT_EQ(read(0).size(), 0u) << "max 0 copies nothing";

  // Type 1 starts every ring over.
  det.reset_sd3Storage(1);
  EXPECT_TRUE(read(4).empty());
  det.storeSD3_Observations(row(5).data());
  det.storeSD3_Observations(row(6).data());
  det.storeMergeData(0, 0);
  det.storeMergeData(0, 0);
  // Limited to one row, this read returns the older row first and leaves row 6 for the next read.
  // Their last columns are 58 and 68.
  EXPECT_EQ(read(1), (std::vector<std::vector<float>>{merged(5, 58 * kLn2)}));
  EXPECT_EQ(read(4), (std::vector<std::vector<float>>{merged(6, 68 * kLn2)}));
}

TEST(SilDet3, TrackedFramesLeaveObservationRowsWhileStorageIsOn) {
  Detector d;
  ASSERT_EQ(d.det.init_sd3Storage(8, 8, SilDet3::kRowWidth), 0);
  // Fed while storage is off, so these five frames must leave no rows; otherwise the first merge
  // calls below would pick them up instead of the three measured frames.
  d.Feed(40, 5);
  d.det.storage_enabled = 1;
  int silent = -1;
  d.det.TrackEnergy(0.5, &silent, 2);  // quiet: its own level
  d.det.TrackEnergy(0, &silent, 3);    // nothing to measure: 0
  d.det.TrackEnergy(Decibels(45), &silent, 4);
  for (int i = 0; i < 3; ++i) d.det.storeMergeData(0, 0);
  float out[3 * SilDet3::kRowWidth];
  ASSERT_EQ(d.det.getSD3_Observations(out, 3), 3);
  // A level below the floor is recorded as it is, about -3.01 dB, and not clamped to 0, although
  // the trackers ignore such a frame.
  EXPECT_NEAR(out[0], 10 * std::log10(0.5), 1e-5);
  EXPECT_EQ(out[SilDet3::kRowWidth], 0);
  EXPECT_NEAR(out[2 * SilDet3::kRowWidth], 45, 1e-4);
  // The noise level can be compared with the detector's current value only because this row
  // belongs to the last frame tracked.
  EXPECT_NEAR(out[2 * SilDet3::kRowWidth + 1], d.det.level(d.det.noise_energy), 1e-4);
  EXPECT_NEAR(out[2 * SilDet3::kRowWidth + 8], 4 * 0.6931472f, 1e-5);
}

TEST(SilDet3, QualitySettingsComeFromTheParameters) {
  fixtures::TempDir dir;
  auto read = [&](const std::string& text, double estimate_default) {
    std::string file = dir.file("p.ini");
    EXPECT_TRUE(fixtures::WriteFile(file, "Parameters:\n" + text));
    Resolve r("test", 1, 0);
    EXPECT_EQ(r.open(file.c_str(), kStanzaReadOnly), 0);
    auto det = std::make_unique<SilDet3>();
    det->ReadQualitySettings(r);
    det->ReadEstimateSettings(r, estimate_default);
    return det;
  };
  // The file holds only an unrelated key, so every value below is a default. The SNR estimates are
  // the exception: they take the 25 passed to ReadEstimateSettings.
  auto defaults = read("\tOther = 1\n", 25);
  const SilDet3& d = *defaults;
  // The two lists are compared by position, so a field added to one needs its value at the same
  // place in the other.
  EXPECT_EQ(std::vector<double>({d.track_rate, d.energy_rate, d.adapt_rate, d.display_rate,
                                 d.scale_max, d.scale_min, d.sn_threshold, d.sn_fraction,
                                 d.signal_to_silence, d.trigger, d.high_level, d.signal_target,
                                 d.delta_low, d.snr_notify, d.snr_delta_notify, d.contrast,
                                 d.min_floor, d.max_initial_floor, d.play_trigger,
                                 d.estimate_snr, d.play_estimate_snr, d.estimate_weight}),
            std::vector<double>({0.1, 0.05, 0.01, 0.002, 90, 0, 5, 0.1, 20, 0, 80, 65, 10, 20,
                                 5, 4, 0, 90, 0, 25, 25, 1}));
  EXPECT_EQ(d.min_silence, 500);
  EXPECT_EQ(d.min_speech, 1500);
  EXPECT_EQ(d.spike_length, 3);

  // Defaults that follow other keys.
  auto follow = read(
      "\tSigPro_Quality_Scale_Min = 10\n"
      "\tSigPro_Quality_Scale_Max = 100\n"
      "\tSigPro_Quality_Trigger_Level = 33\n",
      18);
  EXPECT_EQ(follow->trigger, 33);
  EXPECT_EQ(follow->min_floor, 10);
  EXPECT_EQ(follow->max_initial_floor, 100);
  EXPECT_EQ(follow->play_trigger, 33);
  EXPECT_EQ(follow->estimate_snr, 18);
  EXPECT_EQ(follow->play_estimate_snr, 18);

  // Keys set explicitly win over what they would otherwise follow: the prompt SNR is 12 although
  // the general estimate is 31, and the default of 25 is used for neither.
  auto set = read(
      "\tSigPro_Quality_Min_Speech = 700\n"
      "\tSigPro_Quality_SpikeFilterLength = 0\n"
      "\tSigPro_Quality_Play_Trigger_Level = 44\n"
      "\tSigPro_Quality_Estimate_SNR = 31\n"
      "\tSigPro_Quality_Play_Estimate_SNR = 12\n"
      "\tSigPro_Quality_Estimate_Weight = 3\n"
      "\tSigPro_Quality_Contrast = 6\n",
      25);
  EXPECT_EQ(set->min_speech, 700);
  EXPECT_EQ(set->spike_length, 0);
  EXPECT_EQ(set->play_trigger, 44);
  EXPECT_EQ(set->estimate_snr, 31);
  EXPECT_EQ(set->play_estimate_snr, 12);
  EXPECT_EQ(set->estimate_weight, 3);
  EXPECT_EQ(set->contrast, 6);
}

TEST(SilDet3, SpikeRingsFollowALongerSpikeLength) {
  Detector d(2);
  d.Feed(40, 20);
  d.det.spike_length = 64;
  EXPECT_EQ(d.det.InitTracking(SilDet3::kRestart), 0);
  EXPECT_EQ(d.Feed(40, 100), std::string(100, '1'));
  // A spike length changed without a restart keeps the rings in use.
  d.det.spike_length = 100000;
  // The 200 frames go round the 64-slot rings several times, so a position computed from the new
  // length instead of the size in use would run past their end.
  d.Feed(75, 200);
  // A negative length is accepted by the restart, which still returns 0, and frames can be fed
  // afterwards.
  d.det.spike_length = -4;
  EXPECT_EQ(d.det.InitTracking(SilDet3::kRestart), 0);
  d.Feed(75, 20);
}

}  // namespace
