// A long random mix of writes, silence, reads, releases and utterance
// restarts, checked after every step against a plain model of which frames
// exist, which burst each belongs to and whether it is still held.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "frontend/label_buffer.h"
#include "label_buffer_test_util.h"

namespace {

using lbtest::EnergyOf;
using lbtest::LabelsAre;

constexpr int kModelRanks = 3;
// Burst numbers start at 1, so this never matches a real burst.
constexpr int kSilence = -1;

// Silence frames carry mode 0 as well, so the burst, not the mode, tells them from speech.
struct ModelFrame {
  int burst;  // kSilence for silence
  int mode;
};

// Frame times index frames_ directly, so released frames stay in the list and only released_ moves
// on. Bursts are told apart by number alone, and one whose number is in closed_ takes no more
// frames.
class Model {
 public:
  explicit Model(int capacity) : capacity_(capacity) {}

  void Start(int utterance) {
    utterance_ = utterance;
    frames_.clear();
    released_ = 0;
    held_ = 0;
    speech_ = 0;
    // The frames are cleared before this, because NewBurst places the burst at Count(), which must
    // be 0 for a new utterance.
    NewBurst(0);
    ended_ = false;
    closed_.clear();
  }

  // Frames the buffer must accept out of n.
  int Accepts(int n) const { return std::min(n, capacity_ - 1 - held_); }

  // n is the count the buffer accepted, which may be 0; the mode still changes then. A closed
  // burst is always replaced. An open one is replaced on a mode change only if it still holds
  // frames, otherwise it just takes the new mode. With 10 frames held in mode 0, a write in mode 0
  // joins them and a write in mode 1 starts a new burst.
  void Write(int n, int mode) {
    if (closed_.count(burst_) || mode_ != mode) {
      if (closed_.count(burst_) || BurstHeld() != 0) NewBurst(mode);
      mode_ = mode;
    }
    for (int i = 0; i < n; ++i) frames_.push_back({burst_, mode});
    burstEnd_ = Count();
    held_ += n;
    speech_ += n;
  }

  // Silence takes up frame times but no room: held_ and speech_ stay as they are. It closes the
  // current burst, so speech after it starts another even in the same mode.
  void Silence(int n) {
    closed_.insert(burst_);
    frames_.insert(frames_.end(), n, ModelFrame{kSilence, 0});
  }

  // Closing the last burst makes its final frame read as kReadEnd and ends the waiting at the
  // frame count.
  void Stop() {
    ended_ = true;
    closed_.insert(burst_);
  }

  void Free(int dawn) {
    if (dawn >= Count()) {
      // One empty open burst at the frame count; same-mode writes join it.
      held_ = 0;
      released_ = Count();
      NewBurst(mode_);
      return;
    }
    // A dawn at or below released_ skips the loop, and the max below keeps the mark from moving
    // back. Silence was never counted as held, so moving from 3 to 7 with silence at 5 takes off
    // 3, not 4.
    for (int t = released_; t < dawn; ++t) held_ -= frames_[t].burst != kSilence;
    released_ = std::max(released_, dawn);
  }

  // Frames of t's burst from t on.
  int RunFrom(int t) const {
    int end = t;
    while (end < Count() && frames_[end].burst == frames_[t].burst) ++end;
    return end - t;
  }
  bool Closed(int t) const { return closed_.count(frames_[t].burst) != 0; }
  // Is the newest burst open to more frames of mode 0?
  bool GrowingAtTheEnd() const { return closed_.count(burst_) == 0 && mode_ == 0; }

  int Count() const { return static_cast<int>(frames_.size()); }
  const ModelFrame& At(int t) const { return frames_[t]; }
  int released() const { return released_; }
  int held() const { return held_; }
  int speech() const { return speech_; }
  int utterance() const { return utterance_; }
  bool ended() const { return ended_; }

 private:
  void NewBurst(int mode) {
    burst_ = ++lastBurst_;
    burstStart_ = Count();
    burstEnd_ = Count();
    mode_ = mode;
  }
  // burstEnd_ is where the last write ended, not the frame count, as silence may follow. A burst
  // over 100 to 150 with 120 released holds 30; with 160 released the difference is negative and
  // becomes 0.
  int BurstHeld() const { return std::max(0, burstEnd_ - std::max(burstStart_, released_)); }

  // One place always stays free: at a capacity of 500 with 450 held, a write of 100 gets 49 in.
  int capacity_;
  int utterance_ = 0;
  std::vector<ModelFrame> frames_;
  std::set<int> closed_;
  int released_ = 0;
  int held_ = 0;
  int speech_ = 0;
  int burst_ = 0;
  int lastBurst_ = 0;
  int burstStart_ = 0;
  int burstEnd_ = 0;
  int mode_ = 0;
  bool ended_ = false;
};

// Holds references to both the buffer and the model, so each operation must be applied to both
// before a check is made.
class Checker {
 public:
  Checker(labelBuffer& lb, const Model& model) : lb_(lb), model_(model) {}

  // A frame time read with one frame asked for; run: frames of its burst
  // from t on, when known.
  ::testing::AssertionResult Frame(int t, int run = -1) {
    int16_t* p = nullptr;
    int count = -1;
    const int result = lb_.readLabels(1, 1, 1, t, &p, &count);
    // The order of these tests matters: after everything is released, the frame count equals
    // released(), and that time must give kWait when the new burst is of mode 0.
    if (t < model_.released()) return Expect(result, labelBuffer::kReleased, t);
    if (t == model_.Count() && model_.GrowingAtTheEnd())
      return Expect(result, labelBuffer::kWait, t);
    if (t >= model_.Count() || model_.At(t).burst == kSilence || model_.At(t).mode != 0)
      return Expect(result, labelBuffer::kNoLabels, t);
    if (run < 0) run = model_.RunFrom(t);
    // Only the last frame of a closed burst gives kReadEnd; the last one of an open burst is a
    // plain kRead, since more may join it.
    const int want = run == 1 && model_.Closed(t) ? labelBuffer::kReadEnd : labelBuffer::kRead;
    if (result != want || count != 1) return Fail(t) << "result " << result << " count " << count;
    return LabelsAre(p, 1, t, kModelRanks, model_.utterance());
  }

  // The longest stretch from t in one piece.
  ::testing::AssertionResult Stretch(int t) {
    if (t < model_.released() || t >= model_.Count() || model_.At(t).burst == kSilence ||
        model_.At(t).mode != 0)
      return ::testing::AssertionSuccess();
    // The request is far longer than any run here, so the buffer alone decides where the piece
    // stops.
    int16_t* p = nullptr;
    int count = -1;
    const int result = lb_.readLabels(1 << 20, 1, 1, t, &p, &count);
    const int run = model_.RunFrom(t);
    if (result > labelBuffer::kReadEnd || count < 1 || count > run)
      return Fail(t) << "result " << result << " count " << count << " run " << run;
    // A run may come in pieces, but one that stops short must have at least 400 frames: of a run
    // of 900, 400 passes and 399 fails.
    if (count < run && count < 400) return Fail(t) << "stretch of " << count << " of " << run;
    const int want = count == run && model_.Closed(t) ? labelBuffer::kReadEnd : labelBuffer::kRead;
    if (result != want) return Fail(t) << "result " << result << " count " << count;
    return LabelsAre(p, count, t, kModelRanks, model_.utterance());
  }

  ::testing::AssertionResult Energy(int t, int n) {
    if (t < model_.released() || t >= model_.Count() || model_.At(t).burst == kSilence)
      return ::testing::AssertionSuccess();
    int count = -1;
    const uint32_t mean = lb_.readEnergies(t, n, &count);
    // The mean stops at the end of the burst even if n reaches further. Fewer than two frames give
    // a mean of 0 with a count of 1. The sum has 64 bits so that it can't overflow, and the
    // division rounds down.
    const int len = std::min(model_.RunFrom(t), n);
    uint32_t want = 0;
    int want_count = 1;
    if (len >= 2) {
      uint64_t sum = 0;
      for (int i = 0; i < len; ++i) sum += EnergyOf(t + i);
      want = static_cast<uint32_t>(sum / static_cast<uint64_t>(len));
      want_count = len;
    }
    if (mean != want || count != want_count)
      return Fail(t) << "mean " << mean << " count " << count << ", want " << want << " count "
                     << want_count << " (n " << n << ")";
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult Totals() {
    if (lb_.numFrames() != model_.Count() || lb_.numUsed() != model_.held() ||
        lb_.numSpeechFrames() != model_.speech())
      return ::testing::AssertionFailure()
             << "frames " << lb_.numFrames() << "/" << model_.Count() << ", held "
             << lb_.numUsed() << "/" << model_.held() << ", speech " << lb_.numSpeechFrames()
             << "/" << model_.speech();
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult All() {
    const int from = model_.released();
    // Run lengths are filled from the back, so each frame needs only its successor's and long
    // bursts aren't walked again for every frame. Bursts 4, 4, 4 and silence give 3, 2, 1, 1.
    std::vector<int> runs(static_cast<size_t>(model_.Count() - from) + 1, 0);
    for (int t = model_.Count() - 1; t >= from; --t) {
      const bool joins = t + 1 < model_.Count() && model_.At(t + 1).burst == model_.At(t).burst;
      runs[t - from] = joins ? runs[t + 1 - from] + 1 : 1;
    }
    for (int t = from; t < model_.Count(); ++t) {
      auto r = Frame(t, runs[t - from]);
      if (!r) return r;
    }
    for (int t = model_.released(); t < model_.Count(); ++t) {
      // One stretch per burst is enough, taken from its first frame that is not yet released.
      if (t > model_.released() && model_.At(t - 1).burst == model_.At(t).burst) continue;
      auto r = Stretch(t);
      if (!r) return r;
    }
    return ::testing::AssertionSuccess();
  }

 private:
  ::testing::AssertionResult Expect(int result, int want, int t) {
    if (result == want) return ::testing::AssertionSuccess();
    return Fail(t) << "result " << result << ", want " << want;
  }
  ::testing::AssertionResult Fail(int t) {
    return ::testing::AssertionFailure() << "time " << t << ": ";
  }

  labelBuffer& lb_;
  const Model& model_;
};

// The ASSERT macros leave only this function, so the caller has to look for a fatal failure
// itself.
void RunRandomSession(int buffers, int length, uint32_t seed, int steps) {
  labelBuffer lb;
  ASSERT_EQ(lb.initBuffer(buffers, length, kModelRanks), 0);
  Model model(lb.capacity());
  Checker check(lb, model);
  std::mt19937 rng(seed);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

  int utterance = 1;
  lb.startUtterance();
  model.Start(utterance);
  bool lagging = false;  // the decoder falls behind for a while, then catches up
  int grown = 0;
  int wraps = 0;
  for (int step = 0; step < steps; ++step) {
    // Flips about once in 200 steps. While lagging, only one release in ten is carried out, so
    // held frames pile up and fill the ring.
    if (uniform(0, 199) == 0) lagging = !lagging;
    const int op = uniform(0, 99);
    const int before = lb.ringSize();
    if (op < 40) {
      const int size_kind = uniform(0, 9);
      // Six writes in ten have up to 500 frames, three up to 40 and one 500 to 3000, which may be
      // more than fits.
      const int n = size_kind < 6 ? uniform(1, 500) : size_kind < 9 ? uniform(1, 40)
                                                                     : uniform(500, 3000);
      const int mode = uniform(0, 5) == 0 ? uniform(1, 2) : 0;
      // Taken before the write, while the model still has the old held count. Frames that are
      // refused never enter the model, so the next write uses their times again.
      const int accepted = model.Accepts(n);
      const int pos = lb.writePosition();
      // Written in place of lbtest::Write: labels carry the utterance.
      std::vector<int16_t> labels(static_cast<size_t>(n) * kModelRanks);
      std::vector<uint32_t> energies(n);
      for (int i = 0; i < n; ++i) {
        energies[i] = EnergyOf(model.Count() + i);
        for (int k = 0; k < kModelRanks; ++k)
          labels[static_cast<size_t>(i) * kModelRanks + k] =
              lbtest::LabelOf(utterance, model.Count() + i, k);
      }
      ASSERT_EQ(lb.writeLabels(labels.data(), n, mode, energies.data()), accepted)
          << "step " << step;
      model.Write(accepted, mode);
      wraps += lb.writePosition() < pos && accepted > 0;
    } else if (op < 50) {
      const int n = uniform(1, 40);
      lb.writeSilence(n);
      model.Silence(n);
    } else if (op < 75) {
      const int span = model.Count() - model.released();
      if (lagging ? uniform(0, 9) == 0 : true) {
        // One release in twenty goes to the frame count or up to 5 past it, to reach the case
        // where everything is dropped.
        const int dawn = uniform(0, 19) == 0 ? model.Count() + uniform(0, 5)
                                             : model.released() + uniform(0, span);
        lb.freeLabels(dawn);
        model.Free(dawn);
      }
    } else if (op < 95) {
      // Reaches up to 2 past the frame count, so waiting and times without labels are tried too.
      const int t = model.released() + uniform(0, model.Count() - model.released() + 2);
      ASSERT_TRUE(check.Frame(t)) << "step " << step;
      ASSERT_TRUE(check.Stretch(t)) << "step " << step;
      ASSERT_TRUE(check.Energy(t, uniform(1, 600))) << "step " << step;
    } else if (op < 97 && model.released() > 0) {
      ASSERT_TRUE(check.Frame(uniform(0, model.released() - 1))) << "step " << step;
    } else if (op == 99 && uniform(0, 3) == 0) {
      lb.stopUtterance();
      model.Stop();
      // Checked between stop and start, the only time the finished utterance can be read with its
      // last burst closed.
      ASSERT_TRUE(check.All()) << "step " << step;
      lb.startUtterance();
      model.Start(++utterance);
    }
    grown += lb.ringSize() > before;
    ASSERT_TRUE(check.Totals()) << "step " << step;
    if (step % 25 == 0) {
      ASSERT_TRUE(check.All()) << "step " << step;
    }
  }
  ASSERT_TRUE(check.All());
  // The run must have driven the ring through its hard cases.
  EXPECT_GT(wraps, 10);
  // Growth is expected only of buffers set up to grow.
  if (lb.growthStep() > 0) {
    EXPECT_GT(grown, 5);
  }
}

TEST(LabelBufferModel, RandomSessionsMatchTheModel) {
  const struct {
    int buffers, length;
    uint32_t seed;
  } cases[] = {
      {1, 500, 1}, {1, 500, 2}, {12, 500, 3}, {12, 500, 4}, {1, 3499, 5}, {1, 7002, 6},
  };
  // Sizes and seeds are fixed, so a failing case can be run again on the same standard library.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.buffers << " x " << c.length << ", seed " << c.seed);
    RunRandomSession(c.buffers, c.length, c.seed, 4000);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
