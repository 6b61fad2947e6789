/*
 * Checks the entry points that take stored data instead of audio: feature vectors, cepstra, and
 * cepstra turned directly into labels. The real labeler runs over the generated model, so apart
 * from a range check the tests compare row counts, or the rows of two routes that must agree. A
 * load with null data and count -1 ends the input. Rows pile up in the host's output, so a test
 * calls Fresh before it measures another run.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "host_features_test_util.h"

namespace host_features_test {
namespace {

class StoredInputTest : public FeatureHostTest {
 protected:
  void SetUp() override {
    UseModel();
    Fresh();
  }

  // A new front end with the generated model's labeler, W = 20.
  void Fresh() {
    // The new host has no labeler, so one has to be given each time.
    MakeHost(options_.ranks_per_frame);
    GiveLabeler(std::make_unique<RLabel3>());
  }

  // count stored cepstra, each followed by extra floats.
  std::vector<float> Cepstra(int count, int extra) const {
    const std::vector<float> v = Vectors(count, 11);
    std::vector<float> out;
    for (int t = 0; t < count; ++t) {
      // Takes the first 13 of each 39-value vector; the step from one cepstrum to the next is 13 +
      // extra floats.
      out.insert(out.end(), v.begin() + t * 39, v.begin() + t * 39 + kCeps);
      out.insert(out.end(), static_cast<std::size_t>(extra), 1e6f);
    }
    return out;
  }

  // Copies the labels out, since the rows belong to a host that Fresh destroys.
  std::vector<std::vector<int16_t>> Rows() const {
    std::vector<std::vector<int16_t>> rows;
    for (int r = 0; r < host_->output.ready; ++r)
      rows.emplace_back(host_->output.Row(r), host_->output.Row(r) + host_->output.Width());
    return rows;
  }
};

TEST_F(StoredInputTest, FeaturesGiveRowsPerFullBatch) {
  const std::vector<float> vectors = Vectors(11);
  const struct {
    int count;
    int rows;
  } cases[] = {{3, 0}, {7, 4}, {11, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    Fresh();
    EXPECT_EQ(host_->Load_Features(const_cast<float*>(vectors.data()), c.count, 0, 0), c.count);
    // Ending the input adds no rows here: with 7 vectors the last three never fill a batch of four
    // and are lost.
    EXPECT_EQ(host_->Load_Features(nullptr, -1, 0, 0), 0);
    ASSERT_EQ(host_->output.ready, c.rows);
    for (const auto& row : Rows()) {
      EXPECT_GE(row[0], 0);
      EXPECT_LT(row[0], 32);
    }
  }
}

TEST_F(StoredInputTest, ExtraFloatsAfterEachFeatureVectorAreSkipped) {
  std::vector<float> vectors = Vectors(8);
  ASSERT_EQ(host_->Load_Features(vectors.data(), 8, 0, 0), 8);
  const auto plain = Rows();
  std::vector<float> padded;
  for (int t = 0; t < 8; ++t) {
    padded.insert(padded.end(), vectors.begin() + t * 39, vectors.begin() + (t + 1) * 39);
    padded.insert(padded.end(), {-5e3f, 5e3f});
  }
  Fresh();
  ASSERT_EQ(host_->Load_Features(padded.data(), 8, 0, 2), 8);
  EXPECT_EQ(Rows(), plain);
}

TEST_F(StoredInputTest, CepstraDropTheLeadingCopiesAndFlushTheDeltas) {
  // With 14 stored, two are dropped and 12 reach the deltas. Four vectors leave during the load
  // and make one batch; the flush brings the other eight, 12 rows in all. With 15 stored, 13
  // vectors come out and the last one finds no full batch.
  const struct {
    int stored;  // two leading copies included
    int extra;
    int before_flush;
    int after_flush;
  } cases[] = {{14, 0, 4, 12}, {15, 1, 4, 12}, {18, 2, 8, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Fresh();
    std::vector<float> ceps = Cepstra(c.stored, c.extra);
    EXPECT_EQ(host_->Load_Cepstra(ceps.data(), c.stored, 0, c.extra), c.stored);
    EXPECT_EQ(host_->output.ready, c.before_flush);
    EXPECT_EQ(host_->Load_Cepstra(nullptr, -1, 0, c.extra), 0);
    EXPECT_EQ(host_->output.ready, c.after_flush);
  }
}

TEST_F(StoredInputTest, CepstraInSmallPiecesStillDropOnlyTwo) {
  std::vector<float> ceps = Cepstra(14, 0);
  // The count of dropped copies has to carry over from call to call; restarted on each call, it
  // would drop every one of these single cepstra.
  for (int t = 0; t < 14; ++t) EXPECT_EQ(host_->Load_Cepstra(ceps.data() + t * kCeps, 1, 0, 0), 1);
  host_->Load_Cepstra(nullptr, -1, 0, 0);
  const auto pieces = Rows();
  EXPECT_EQ(pieces.size(), 12u);
  Fresh();
  host_->Load_Cepstra(ceps.data(), 14, 0, 0);
  host_->Load_Cepstra(nullptr, -1, 0, 0);
  EXPECT_EQ(Rows(), pieces);
}

TEST_F(StoredInputTest, CepToRanksMatchesTheStoredCepstraRoad) {
  std::vector<float> ceps = Cepstra(14, 0);
  host_->Load_Cepstra(ceps.data(), 14, 0, 0);
  host_->Load_Cepstra(nullptr, -1, 0, 0);
  const auto stored = Rows();
  ASSERT_EQ(stored.size(), 12u);

  Fresh();
  int16_t* labels = nullptr;
  int rows = -1;
  // Cep_To_Ranks drops no leading copies, so the first two are skipped here by hand. It also
  // flushes the deltas itself: 12 cepstra give 12 rows without an ending call.
  ASSERT_EQ(host_->Cep_To_Ranks(ceps.data() + 2 * kCeps, 12, &labels, &rows), 0);
  // The labels are an array that the caller has to free.
  std::unique_ptr<int16_t[]> owned(labels);
  ASSERT_EQ(rows, 12);
  for (int r = 0; r < rows; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(std::vector<int16_t>(labels + r * 20, labels + (r + 1) * 20), stored[r]);
  }
  // The caller's labels do not stay in the output rows.
  EXPECT_EQ(host_->output.ready, 0);
}

TEST_F(StoredInputTest, CepToRanksRowCounts) {
  const struct {
    int count;
    int rows;
  } cases[] = {{0, 0}, {3, 0}, {13, 12}, {600, 600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    Fresh();
    std::vector<float> ceps = Cepstra(c.count, 0);
    int16_t* labels = nullptr;
    int rows = -1;
    ASSERT_EQ(host_->Cep_To_Ranks(ceps.data(), c.count, &labels, &rows), 0);
    std::unique_ptr<int16_t[]> owned(labels);
    // An array is handed back even when there are no rows, as for 0 or 3 cepstra.
    EXPECT_NE(labels, nullptr);
    EXPECT_EQ(rows, c.rows);
  }
}

TEST_F(StoredInputTest, FeaturesWithDetectorDataNeedTheDetector) {
  std::vector<float> vectors = Vectors(4);
  std::vector<float> data(4 * 20, 0.0f);
  // This host was given no detector, so the call fails as a whole and no row is made from the
  // vectors.
  EXPECT_EQ(host_->Load_Features_Spdet(vectors.data(), data.data(), 4, 0, 0), -1);
  EXPECT_EQ(host_->output.ready, 0);
}

}  // namespace
}  // namespace host_features_test
