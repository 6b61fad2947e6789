/*
 * Tests how LogFFTAnalysis takes its starting channel means from a binary table named in an
 * acoustic ini file, and how it falls back to the host's means when that table is absent or
 * refused. The fixture writes both files for each set-up, opens the ini through Resolve and calls
 * Init_LogFFT. The tests then feed frames of zeros, so the cepstra that come back show the channel
 * itself. Since the channel is redrawn at random after a frame, the expected deviates are taken
 * beforehand from the same rand seed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "fixtures/trace_levels.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "frontend/log_fft.h"

namespace {

constexpr int kDim = 13;

// Words of a two-level mean file: w[1] = u, w[u + 2] = v, the means from
// w[u + 3], the count c at w[u + 5 + 2v] and c variances after it.
struct TableFile {
  std::vector<uint32_t> words;

  // Copies the bit pattern instead of converting the value: 1.0f becomes 0x3f800000, not 1.
  static uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
  }
  // With u = 2, v = 7 and 13 variances the table has 35 words: w[1] = 2, w[4] = 7, means in w[5]
  // to w[17], the count in w[21] and variances in w[22] to w[34]. Words that get no value keep the
  // 0xdeadbeef filler, so a read from a misplaced position does not find a plausible zero.
  static TableFile Valid(const std::vector<float>& means, const std::vector<float>& variances) {
    TableFile t;
    const int u = 2, v = 7;
    t.words.assign(u + 6 + 2 * v + variances.size(), 0xdeadbeef);
    t.words[1] = u;
    t.words[u + 2] = v;
    for (std::size_t i = 0; i < means.size(); ++i) t.words[u + 3 + i] = Bits(means[i]);
    t.words[u + 5 + 2 * v] = static_cast<uint32_t>(variances.size());
    for (std::size_t i = 0; i < variances.size(); ++i)
      t.words[u + 6 + 2 * v + i] = Bits(variances[i]);
    return t;
  }
  // Little-endian bytes, whatever the host.
  std::string Bytes() const {
    std::string out;
    for (uint32_t w : words)
      for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((w >> (8 * b)) & 0xff));
    return out;
  }
};

std::vector<float> Means() {
  std::vector<float> m;
  for (int i = 0; i < kDim - 1; ++i) m.push_back(static_cast<float>(i + 1) * -3.0f);
  m.push_back(2000.0f);  // energy, above the cap of 800 - 25
  return m;
}

// Squares, so that sigma at index i is exactly i + 1: 1 for the first entry, 13 for the energy.
std::vector<float> Variances() {
  std::vector<float> v;
  for (int i = 0; i < kDim; ++i) v.push_back(static_cast<float>((i + 1) * (i + 1)));
  return v;
}

class TwoLevelTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    levels_.Set(Logfile::ENG, 1);
    host_.means = host_means_.data();
  }

  // Writes the table (empty: no tag) and sets the analysis up.
  int Init(const std::string& bytes, bool tag = true) {
    // A new number per call gives each table its own path, so a warning can be matched to the
    // latest file.
    const std::string table = dir_.file("twolevel" + std::to_string(count_) + ".bin");
    const std::string ini = dir_.file("acoustic" + std::to_string(count_) + ".ini");
    ++count_;
    EXPECT_TRUE(fixtures::WriteFile(table, bytes));
    std::string text = "Parameters:\n";
    if (tag) text += "\tSigPro_2LevelMeanNorm_File = " + table + "\n";
    EXPECT_TRUE(fixtures::WriteFile(ini, text));
    resolve_ = std::make_unique<Resolve>("acoustic", 2, 0);
    EXPECT_EQ(resolve_->open(ini.c_str(), kStanzaReadOnly), 0);
    last_path_ = table;
    return analysis_.Init_LogFFT(resolve_.get(), host_, 24, 12);
  }

  // The deviates the analysis draws after srand(seed).
  static std::vector<double> Draws(unsigned seed, int n) {
    std::srand(seed);
    std::vector<double> g;
    for (int i = 0; i < n; ++i) g.push_back(LogFFTAnalysis::gdist());
    // Rewinds the generator, so that the analysis draws the same n deviates next. Any other use of
    // rand before the frame would shift them, which is why the tests call this after Init.
    std::srand(seed);
    return g;
  }

  fixtures::TraceLevels levels_;
  fixtures::TempDir dir_;
  fixtures::LogCapture cap_;
  std::unique_ptr<Resolve> resolve_;
  std::vector<float> host_means_ = std::vector<float>(kDim, 7.0f);
  LogFFTHost host_;
  LogFFTAnalysis analysis_;
  std::string last_path_;
  int count_ = 0;
};

TEST_F(TwoLevelTableTest, WeakFramesDrawAroundTheTableMeans) {
  const std::vector<float> means = Means();
  const std::vector<float> variances = Variances();
  ASSERT_EQ(Init(TableFile::Valid(means, variances).Bytes()), 0);
  ASSERT_TRUE(analysis_.HasTwoLevelTable());
  EXPECT_EQ(fixtures::Identified(cap_), 0u);

  // Two frames are analysed and each redraws the 13 entries, so 26 deviates are needed: g[0] to
  // g[12] for the first frame, g[13] to g[25] for the second.
  const std::vector<double> g = Draws(77, 2 * kDim);
  const std::vector<float> zeros(512, 0.0f);
  std::vector<float> cep(kDim);
  // First frame: the channel starts at the table's means, its energy capped.
  ASSERT_EQ(analysis_.Compute_LogFFT(zeros.data(), cep.data(), 1, 1), 0);
  for (int i = 0; i < kDim - 1; ++i) EXPECT_EQ(cep[i], means[i]) << i;
  EXPECT_EQ(cep[kDim - 1], 775.0f);
  // Then it is drawn: mean + 0.25 sigma g, fresh g per entry.
  for (int i = 0; i < kDim; ++i)
    EXPECT_FLOAT_EQ(analysis_.ChannelCep()[i],
                    static_cast<float>(means[i] + 0.25 * std::sqrt(variances[i]) * g[i]))
        << i;
  // A weak frame takes the drawn channel, energy uncapped with the table.
  std::vector<float> drawn(analysis_.ChannelCep(), analysis_.ChannelCep() + kDim);
  ASSERT_EQ(analysis_.Compute_LogFFT(zeros.data(), cep.data(), 1, 0), 0);
  for (int i = 0; i < kDim; ++i) EXPECT_EQ(cep[i], drawn[i]) << i;
  // The drawn energy is 2000 + 0.25 * 13 * g, so it stays near 2000; a value cut at 775 would fail
  // here.
  EXPECT_GT(cep[kDim - 1], 1900.0f);
  for (int i = 0; i < kDim; ++i)
    EXPECT_FLOAT_EQ(analysis_.ChannelCep()[i],
                    static_cast<float>(means[i] + 0.25 * std::sqrt(variances[i]) * g[kDim + i]))
        << i;
}

TEST_F(TwoLevelTableTest, OversampledFirstFrameStartsFromTheUncappedEnergy) {
  host_.oversample = 2;
  const std::vector<float> means = Means();
  const std::vector<float> variances = Variances();
  ASSERT_EQ(Init(TableFile::Valid(means, variances).Bytes()), 0);
  const std::vector<double> g = Draws(78, kDim);
  const std::vector<float> zeros(512, 0.0f);
  std::vector<float> cep(kDim);
  // Two analyses are averaged into one cepstrum. For the energy that gives about (2000 + 2000) /
  // 2; a first analysis capped at 775 would give about 1387 instead.
  ASSERT_EQ(analysis_.Build_Oversampled_Cep(zeros.data(), cep.data(), 1, 1), 0);
  // The first analysis takes the table as it is, the second the first draw.
  for (int i = 0; i < kDim; ++i) {
    const double draw = means[i] + 0.25 * std::sqrt(variances[i]) * g[i];
    EXPECT_NEAR(cep[i], (means[i] + draw) / 2, 1e-3) << i;
  }
}

TEST_F(TwoLevelTableTest, DamagedTablesAreRefused) {
  const std::vector<float> means = Means();
  const std::vector<float> variances = Variances();
  const TableFile valid = TableFile::Valid(means, variances);
  const int u = 2, v = 7;
  auto with = [&](int index, uint32_t value) {
    TableFile t = valid;
    t.words[index] = value;
    return t.Bytes();
  };
  auto cut = [&](std::size_t words) {
    TableFile t = valid;
    t.words.resize(words);
    return t.Bytes();
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The sizes follow from the 35 valid words. With u = 33 the word for v would be w[35], one past
  // the end; 17 words leave 12 means for 13 entries; 21 words end just before the count at w[21];
  // a count of 14 asks for one variance too many. The v of 0x40000000 doubles to 2^31, beyond a
  // 32-bit signed int.
  const Case cases[] = {
      {"one word", cut(1)},
      {"u negative", with(1, static_cast<uint32_t>(-3))},
      {"u beyond the file", with(1, 1000)},
      {"u at the last word", with(1, static_cast<uint32_t>(valid.words.size() - 2))},
      {"v negative", with(u + 2, static_cast<uint32_t>(-1))},
      {"v beyond the file", with(u + 2, 0x40000000)},
      {"means cut short", cut(u + 3 + kDim - 1)},
      {"count position beyond the file", cut(u + 5 + 2 * v)},
      {"count below the dimension", with(u + 5 + 2 * v, kDim - 1)},
      {"count beyond the file", with(u + 5 + 2 * v, kDim + 1)},
      {"count negative", with(u + 5 + 2 * v, static_cast<uint32_t>(-5))},
      {"negative variance", with(u + 6 + 2 * v + 4, TableFile::Bits(-1.0f))},
      {"mean not a number",
       with(u + 3 + 2, TableFile::Bits(std::numeric_limits<float>::quiet_NaN()))},
  };
  for (const Case& c : cases) {
    cap_.clear();
    // Init still returns 0: a refused table costs a warning, not the set-up.
    ASSERT_EQ(Init(c.bytes), 0) << c.name;
    EXPECT_FALSE(analysis_.HasTwoLevelTable()) << c.name;
    const auto warnings = fixtures::Messages(cap_, KDZAE0088W);
    ASSERT_EQ(warnings.size(), 1u) << c.name;
    EXPECT_NE(warnings[0].find("SigPro_Host::Init_LogFFT: Failed to read file '" + last_path_ + "'."),
              std::string::npos)
        << c.name << ": " << warnings[0];
    // The analysis works on without the table.
    const std::vector<float> zeros(512, 0.0f);
    std::vector<float> cep(kDim);
    ASSERT_EQ(analysis_.Compute_LogFFT(zeros.data(), cep.data(), 1, 1), 0) << c.name;
    // 7 is the host's mean; the table would have given -3.
    EXPECT_EQ(cep[0], 7.0f) << c.name;
  }
}

TEST_F(TwoLevelTableTest, AbsentOrUnreadableTablesLeaveItOff) {
  ASSERT_EQ(Init("", false), 0);
  EXPECT_FALSE(analysis_.HasTwoLevelTable());
  EXPECT_EQ(fixtures::Identified(cap_), 0u);

  // Not a whole number of words: the resolver reports it.
  cap_.clear();
  // 35 words and one byte make 141 bytes, which is not a multiple of four.
  ASSERT_EQ(Init(TableFile::Valid(Means(), Variances()).Bytes() + "x"), 0);
  EXPECT_FALSE(analysis_.HasTwoLevelTable());
  const auto warnings = fixtures::Messages(cap_, KDZAE0088W);
  ASSERT_EQ(warnings.size(), 1u);
  // Looking for Resolve::File tells this refusal from those for damaged contents, which name
  // Init_LogFFT.
  EXPECT_NE(warnings[0].find("Resolve::File"), std::string::npos) << warnings[0];
}

}  // namespace
