/*
 * Checks how a trainer's state outlives the trainer, first as a counts file that FlushCounts
 * writes and merges, then as a blob that saveState packs and restoreState unpacks. The counts
 * tests point a fully set-up trainer at a temporary directory and compare the file byte for byte
 * with one built by PutInt and Put. The blob tests save from one online trainer, copy the bytes,
 * make a second trainer in the same session and restore into it. A blob starts with three floats:
 * its kind (0 stochastic, 1 batch), a frame count and the speech frames. Refused blobs must leave
 * the trainer reset, not half restored.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "adapt/trainer.h"
#include "adapt_test_util.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "foundation/message_ids.h"
#include "foundation/sysvars.h"
#include "frontend/le_bytes.h"
#include "trainer_fixture.h"

namespace trainer_state_test {
namespace {

using trainer_fixture::kDim;
using trainer_fixture::kRanks;
using trainer_fixture::Line;
using trainer_fixture::TrainerSession;

// Little-endian blob writing and reading.
void Put(std::string* blob, float v) {
  unsigned char b[4];
  // The float's bits are stored, not its value converted to an integer: 1.0f goes out as the bytes
  // 00 00 80 3f.
  le_bytes::StoreLe32(b, std::bit_cast<uint32_t>(v));
  blob->append(reinterpret_cast<const char*>(b), 4);
}
// The counts file has integers in its head, where the state blob has floats, so the two helpers
// can't be swapped.
void PutInt(std::string* blob, int32_t v) {
  unsigned char b[4];
  le_bytes::StoreLe32(b, static_cast<uint32_t>(v));
  blob->append(reinterpret_cast<const char*>(b), 4);
}
// The index counts floats, not bytes: index 3 reads bytes 12 to 15, the first value after the
// blob's head.
float At(const uint8_t* data, std::size_t index) { return le_bytes::LoadF32(data + 4 * index); }
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A batch blob of frames (d values each) with their labels.
std::string BatchBlob(const std::vector<std::vector<float>>& frames,
                      const std::vector<float>& labels, float speech = 7.0f) {
  std::string blob;
  Put(&blob, 1.0f);
  Put(&blob, static_cast<float>(frames.size()));
  Put(&blob, speech);
  // A record is the frame's values followed by its label, so labels needs at least as many entries
  // as frames.
  for (std::size_t k = 0; k < frames.size(); ++k) {
    for (float v : frames[k]) Put(&blob, v);
    Put(&blob, labels[k]);
  }
  return blob;
}

// Counts files under a training directory of its own.
class TrainerCountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kept so that TearDown can put it back; the variable must point at the temporary directory
    // before initialize works out countsPath.
    saved_ = sysvget(SPCH_TRN);
    sysvset(SPCH_TRN, trn_.path().c_str());
    std::filesystem::create_directories(trn_.file("spk"));
    ASSERT_TRUE(session_.ok());
    adapt::Trainer& t = session_.MakeTrainer();
    t.mode = ::Trainer::kFullSetUp;
    ASSERT_EQ(t.initialize("spk", "enr", -1, "/d", "n", "prot22", "0", kRanks, &session_.labeler()),
              0);
    path_ = trn_.file("spk/prot22.k1");
    // Ties path_ to the file the trainer really uses; otherwise the checks that a file is absent
    // could pass by looking in the wrong place.
    ASSERT_EQ(t.countsPath, path_);
    levels_.Set(Logfile::TRN, 1);
    // The speaker has no enrollment file: its version's look-up complained.
    cap_.clear();
  }
  void TearDown() override { sysvset(SPCH_TRN, saved_.c_str()); }
  adapt::Trainer& trainer() { return session_.trainer(); }
  bool Traced(const std::string& text) const { return fixtures::Traced(cap_, text); }

  // Members are destroyed in reverse order, so the session goes before the directory its trainer
  // writes into.
  fixtures::TempDir trn_;
  std::string saved_;
  TrainerSession session_{{{"Parameters", "Trainer_Adaptation_Type", "fmllr"}}};
  std::string path_;
  fixtures::TraceLevels levels_;
  fixtures::LogCapture cap_;
};

TEST_F(TrainerCountsTest, FlushWritesOnceAndTheNextOneMerges) {
  adapt::Trainer& t = trainer();
  // With no prototypes the file is just its head, two 4-byte integers.
  EXPECT_EQ(t.queryRequiredSpace(), 8);
  t.words = 4;
  t.countsChanged = 1;
  t.FlushCounts();
  std::string want;
  PutInt(&want, 0);
  PutInt(&want, kDim);
  EXPECT_EQ(fixtures::ReadFile(path_), want);
  EXPECT_TRUE(
      Traced(Line("Trainer::saveCounts", "There is no previous counts file " + path_ + ".")));
  EXPECT_TRUE(Traced(Line("Trainer::saveCounts", "Counts of 4 words are saved in " + path_ + ".")));
  EXPECT_EQ(t.words, 0);
  EXPECT_EQ(t.queryRequiredSpace(), 0);

  // Nothing new: the second flush writes nothing.
  std::filesystem::remove(path_);
  t.FlushCounts();
  EXPECT_FALSE(std::filesystem::exists(path_));
  // The file was removed, so its 8 bytes are needed again; with the file in place the answer was
  // 0.
  EXPECT_EQ(t.queryRequiredSpace(), 8);

  t.countsChanged = 1;
  t.FlushCounts();
  t.countsChanged = 1;
  // The flush before this one created the file. Clearing here means the "previous counts file"
  // line must come from the merge.
  cap_.clear();
  t.FlushCounts();
  EXPECT_TRUE(Traced(Line("Trainer::saveCounts",
                          "There is previous counts file " + path_ + ", adding new counts.")));
  EXPECT_EQ(fixtures::ReadFile(path_), want);
  EXPECT_EQ(fixtures::Identified(cap_), 0u);
}

TEST_F(TrainerCountsTest, CountVectorsAddUpAcrossFlushes) {
  adapt::Trainer& t = trainer();
  t.noProts = 3;
  t.countsPerProt = 2;
  // The empty vector is a prototype without counts; it adds nothing to its place in the file, but
  // the place is still there.
  t.counts = {{1.0f, 2.0f}, {}, {0.5f, 0.25f}};
  EXPECT_EQ(t.queryRequiredSpace(), 4 * 2 * 3 + 8);
  t.countsChanged = 1;
  t.FlushCounts();
  // The flush empties the vectors in memory, so the next one doesn't add the same counts a second
  // time.
  EXPECT_TRUE(t.counts[0].empty());
  t.counts = {{}, {3.0f, 4.0f}, {0.5f, 0.75f}};
  t.countsChanged = 1;
  t.FlushCounts();
  std::string want;
  PutInt(&want, 3);
  PutInt(&want, kDim);
  // Prototype by prototype: {1, 2} plus nothing, nothing plus {3, 4}, and {0.5 + 0.5, 0.25 +
  // 0.75}. These sums are exact in float, so comparing bytes is fair.
  for (float v : {1.0f, 2.0f, 3.0f, 4.0f, 1.0f, 1.0f}) Put(&want, v);
  EXPECT_EQ(fixtures::ReadFile(path_), want);
}

TEST_F(TrainerCountsTest, FileOfAnotherShapeIsLeftAlone) {
  struct Case {
    int32_t prototypes, dim;
    std::string line;
  };
  // The trainer has 0 prototypes and dimension 39, so each case breaks one of the two head fields
  // and leaves the other matching.
  for (const Case& c : {Case{5, kDim, "no_prots doesn't match, 5 != 0."},
                        Case{0, 12, "Dim doesn't match, 12 != 39."}}) {
    SCOPED_TRACE(c.line);
    std::string file;
    PutInt(&file, c.prototypes);
    PutInt(&file, c.dim);
    Put(&file, 9.0f);
    ASSERT_TRUE(fixtures::WriteFile(path_, file));
    cap_.clear();
    trainer().countsChanged = 1;
    trainer().FlushCounts();
    EXPECT_EQ(fixtures::ReadFile(path_), file);
    EXPECT_TRUE(Traced(Line("Trainer::saveCounts", c.line)));
    EXPECT_EQ(fixtures::Messages(cap_, KDZAE0019W).size(), 1u) << fixtures::Dump(cap_);
    // The flag drops even though nothing was saved, so a further flush doesn't try the same file
    // again until new counts set it.
    EXPECT_EQ(trainer().countsChanged, 0);
  }
}

TEST_F(TrainerCountsTest, UnwritablePlaceAndOtherModes) {
  adapt::Trainer& t = trainer();
  // Only the speaker's directory exists and the flush creates none, so opening this path fails.
  t.countsPath = trn_.file("missing/dir/prot22.k1");
  t.countsChanged = 1;
  t.FlushCounts();
  EXPECT_EQ(fixtures::Messages(cap_, KDZAE0004W).size(), 1u);
  EXPECT_TRUE(Traced(Line("Trainer::saveCounts: Error!",
                          "Failed to open counts file for writing " + t.countsPath + ".")));
  t.countsPath = path_;
  // The path is writable again and the flag is set, which leaves the mode as the reason that no
  // file appears.
  t.mode = ::Trainer::kFeatureTransform;
  t.countsChanged = 1;
  t.FlushCounts();
  EXPECT_FALSE(std::filesystem::exists(path_));
}

class TrainerBlobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.ok());
    ASSERT_EQ(session_.MakeOnlineTrainer(), 0);
  }
  adapt::Trainer& trainer() { return session_.trainer(); }

  TrainerSession session_{{{"Parameters", "Trainer_Adaptation_Type", "fmaplr"}}};
};

TEST_F(TrainerBlobTest, StochasticKindRoundTrip) {
  adapt::Trainer& t = trainer();
  t.A = adapt_test_util::RandomFloats(kDim * kDim, 1);
  t.b = adapt_test_util::RandomFloats(kDim, 2);
  const std::vector<float> P = adapt_test_util::RandomFloats(kDim * (kDim + 1), 3);
  t.stochFmllr->put_preconditioner(P.data());
  t.stochSwitched = 1;
  t.transformActive = 1;
  t.alignedFrames = 420;
  t.speechFrames = 300.0f;
  int32_t size = 0;
  const uint8_t* data = nullptr;
  ASSERT_EQ(t.saveState(&size, &data), 0);
  // The transform (A and b) and the preconditioner have 39 * 40 = 1560 floats each: 2 * 1560 * 4 +
  // 12 = 12492 bytes.
  ASSERT_EQ(size, 8 * kDim * (kDim + 1) + 12);
  EXPECT_EQ(size, 12492);
  EXPECT_EQ(At(data, 0), 0.0f);
  EXPECT_EQ(At(data, 1), 420.0f);
  EXPECT_EQ(At(data, 2), 300.0f);
  EXPECT_EQ(At(data, 3), t.A[0]);
  // A fills floats 3 to 1523, b starts at 3 + 1521 = 1524 and the preconditioner at 3 + 1560 =
  // 1563.
  EXPECT_EQ(At(data, 3 + kDim * kDim), t.b[0]);
  EXPECT_EQ(At(data, 3 + kDim * (kDim + 1)), P[0]);
  // The bytes are copied while the first trainer still exists, because data is a pointer handed
  // out by it.
  const std::string blob(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));

  // Into a fresh trainer of the same kind.
  ASSERT_EQ(session_.MakeOnlineTrainer(), 0);
  adapt::Trainer& u = trainer();
  // The blob has no field for stochSwitched. With 420 aligned frames against a threshold of 400,
  // the restored trainer must come up switched.
  u.switchThreshold = 400;
  ASSERT_EQ(u.restoreState(size, Bytes(blob)), 0);
  EXPECT_EQ(u.A, adapt_test_util::RandomFloats(kDim * kDim, 1));
  EXPECT_EQ(u.b, adapt_test_util::RandomFloats(kDim, 2));
  EXPECT_EQ(std::vector<float>(u.stochFmllr->get_preconditioner(),
                               u.stochFmllr->get_preconditioner() + kDim * (kDim + 1)),
            P);
  EXPECT_EQ(u.alignedFrames, 420);
  // The blob has no total of its own either; it is taken from the aligned count.
  EXPECT_FLOAT_EQ(u.totalFrames, 420.0f);
  EXPECT_FLOAT_EQ(u.speechFrames, 300.0f);
  EXPECT_EQ(u.transformActive, 1);
  EXPECT_EQ(u.stochSwitched, 1);
  // Its next blob carries the same transform.
  int32_t again = 0;
  ASSERT_EQ(u.saveState(&again, &data), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(again)),
            blob);
}

TEST_F(TrainerBlobTest, BatchKindRoundTripAndCarryOverOnce) {
  adapt::Trainer& t = trainer();
  std::vector<std::vector<float>> frames;
  for (int f = 0; f < 5; ++f) {
    frames.push_back(adapt_test_util::RandomFloats(kDim, 10 + f));
    // applyMllr gets a writable pointer, so it works on a copy and frames keeps the input for the
    // comparisons below.
    std::vector<float> x = frames.back();
    t.applyMllr(x.data());
    // The skipped silence takes a slot too, so the five frames lie in slots 0, 1, 2, 4 and 5, and
    // label 31 below belongs to the fifth frame.
    if (f == 2) t.skipSilence();
  }
  t.get_frameTiming(0)->label = 7;
  t.get_frameTiming(5)->label = 31;
  t.speechFrames = 12.0f;
  // Marks the six slots written so far as carry-over, which is what saveState packs for the batch
  // kind.
  t.frameOffset = t.writingTime;
  int32_t size = 0;
  const uint8_t* data = nullptr;
  ASSERT_EQ(t.saveState(&size, &data), 0);
  // Five records of 160 bytes plus the head make 812 bytes; the silence slot gets no record.
  ASSERT_EQ(size, (4 * kDim + 4) * 5 + 12);
  EXPECT_EQ(At(data, 0), 1.0f);
  EXPECT_EQ(At(data, 1), 5.0f);
  EXPECT_EQ(At(data, 2), 12.0f);
  const std::size_t record = kDim + 1;
  EXPECT_EQ(At(data, 3 + kDim), 7.0f);
  // A frame that was given no label is saved with -1.
  EXPECT_EQ(At(data, 3 + record + kDim), -1.0f);
  EXPECT_EQ(At(data, 3 + 3 * record), frames[3][0]);  // after the silence slot
  EXPECT_EQ(At(data, 3 + 4 * record + kDim), 31.0f);
  const std::string blob(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
  EXPECT_EQ(t.frameOffset, 0);

  // The carry-over is taken: nothing more to save.
  int32_t none = -5;
  ASSERT_EQ(t.saveState(&none, &data), 1);
  EXPECT_EQ(none, 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(data), "NO XFMR");

  ASSERT_EQ(session_.MakeOnlineTrainer(), 0);
  adapt::Trainer& u = trainer();
  ASSERT_EQ(u.restoreState(size, Bytes(blob)), 0);
  // The restored frames are packed together in slots 0 to 4, without the gap the silence left, and
  // count as carry-over again.
  EXPECT_EQ(u.frameOffset, 5);
  EXPECT_EQ(u.alignedFrames, 5);
  EXPECT_EQ(u.writingTime, 5);
  EXPECT_FLOAT_EQ(u.speechFrames, 12.0f);
  EXPECT_EQ(u.transformActive, 0);
  const int16_t want_labels[] = {7, -1, -1, -1, 31};
  for (int k = 0; k < 5; ++k) {
    const adapt::FrameRecord* r = u.get_frameTiming(k);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->label, want_labels[k]);
    EXPECT_EQ(std::vector<float>(r->recognised, r->recognised + kDim), frames[k]);
    EXPECT_EQ(std::vector<float>(r->raw, r->raw + kDim), frames[k]);
    EXPECT_EQ(r->flags, 0);
  }
  // The next utterance's frames follow the restored ones.
  u.newUtterance();
  std::vector<float> x(kDim, 0.0f);
  u.applyMllr(x.data());
  EXPECT_EQ(u.writingTime, 6);
}

TEST_F(TrainerBlobTest, RefusedBlobsLeaveTheTransformReset) {
  const std::vector<float> frame(kDim, 0.5f);
  std::string nan_vector = BatchBlob({frame}, {3.0f});
  const float nan = std::nanf("");
  // Past the 12-byte head, this overwrites the sixth value of the first frame.
  std::memcpy(&nan_vector[12 + 4 * 5], &nan, 4);
  std::string short_stochastic;
  Put(&short_stochastic, 0.0f);
  for (int k = 0; k < 10; ++k) Put(&short_stochastic, 1.0f);
  std::string half;
  Put(&half, 0.5f);
  Put(&half, 0.0f);
  std::string infinite_count = BatchBlob({}, {});
  const float inf = INFINITY;
  std::memcpy(&infinite_count[4], &inf, 4);
  std::string too_many;
  Put(&too_many, 1.0f);
  Put(&too_many, 12001.0f);
  Put(&too_many, 0.0f);
  struct Case {
    const char* name;
    // A string with its own length, because blobs contain zero bytes and a plain C string would
    // end at the first one.
    std::string blob;
  };
  const std::vector<Case> cases = {
      {"7 bytes", std::string("\0\0\0\0\0\0\0", 7)},
      {"head 0.5", half},
      {"stochastic of the wrong size", short_stochastic},
      {"batch of the wrong size", BatchBlob({frame, frame}, {1.0f, 2.0f}).substr(0, 12 + 4 * 40)},
      {"count not finite", infinite_count},
      {"more frames than the ring", too_many},
      {"a value not finite", nan_vector},
      {"label past the model", BatchBlob({frame}, {32.0f})},
      {"label below -1", BatchBlob({frame}, {-2.0f})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    adapt::Trainer& t = trainer();
    // The cases share one trainer, so the state is spoiled anew for each; otherwise the zeros
    // below could be left from the case before.
    t.A[1] = 2.0f;
    t.transformActive = 1;
    t.alignedFrames = 99;
    EXPECT_EQ(t.restoreState(static_cast<int32_t>(c.blob.size()), Bytes(c.blob)), 2);
    EXPECT_EQ(t.A[1], 0.0f);
    EXPECT_EQ(t.transformActive, 0);
    EXPECT_EQ(t.alignedFrames, 0);
  }
  // Labels up to the model's last group and -1 are taken; n = 0 empties the ring.
  adapt::Trainer& t = trainer();
  const std::string last = BatchBlob({frame, frame}, {31.0f, -1.0f});
  EXPECT_EQ(t.restoreState(static_cast<int32_t>(last.size()), Bytes(last)), 0);
  EXPECT_EQ(t.writingTime, 2);
  const std::string empty = BatchBlob({}, {});
  // The head alone is a valid batch blob. It replaces the two frames restored just before, so slot
  // 0 no longer has a record.
  EXPECT_EQ(t.restoreState(12, Bytes(empty)), 0);
  EXPECT_EQ(t.writingTime, 0);
  EXPECT_EQ(t.frameOffset, 0);
  EXPECT_EQ(t.get_frameTiming(0), nullptr);
}

TEST_F(TrainerBlobTest, NothingWithoutAdaptation) {
  adapt::Trainer& t = trainer();
  t.release();
  int32_t size = 77;
  const uint8_t* data = nullptr;
  EXPECT_EQ(t.saveState(&size, &data), 1);
  // After release both outputs keep what the caller put in them, unlike the empty carry-over case,
  // which sets the size to 0 and hands out a text.
  EXPECT_EQ(size, 77);
  EXPECT_EQ(data, nullptr);
  const std::string empty = BatchBlob({}, {});
  EXPECT_EQ(t.restoreState(12, Bytes(empty)), 2);
}

}  // namespace
}  // namespace trainer_state_test
