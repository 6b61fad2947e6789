/*
 * Tests the check of a recording against the baseforms a pool holds for a spelling. The fixture
 * records audio, the pool supplies the baseforms, and a scripted match gives each one a score; the
 * answer is 1 if the best score does not exceed the threshold and 0 if it does. The remaining
 * tests cover an empty set of baseforms, the limit of 80, a failed match and an unreadable
 * recording.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "addword_search_fixture.h"
#include "fixtures/log_capture.h"
#include "foundation/message_ids.h"
#include "vocab/bsf_cloud.h"
#include "vocab/bsf_pool.h"

namespace addword_check_test {

using addword_acoustic::ScriptedMatch;
using addword_search_fixture::Builder;

class Check : public Builder {
 protected:
  void SetUp() override {
    Builder::SetUp();
    ASSERT_EQ(Init(Data()), 0);
    cloud_ = std::make_unique<BsfCloud>(&session_, nullptr);
    cloud_->setBsfTrans(&data_.trans());
    ASSERT_EQ(cloud_->Add_Pool("", 1), 0);
    audio_ = Record("b i d", 6, 20);
  }
  void TearDown() override {
    // The cloud holds pointers to the session and the phone table, so it goes before the base
    // class takes its state down.
    cloud_.reset();
    Builder::TearDown();
  }
  // n different baseforms of spelling.
  void Baseforms(const char* spelling, int n) {
    const std::vector<int16_t> vowels = Phones("a e i o u");
    const std::vector<int16_t> consonants = Phones("b c d");
    for (int k = 0; k < n; ++k) {
      // The indexes are the digits of k in the mixed base 3, 5, 3, 5, so up to 225 values of k
      // give different strings: k = 80 gives d e d e.
      const unsigned char phones[4] = {static_cast<unsigned char>(consonants[static_cast<std::size_t>(k % 3)]),
                                       static_cast<unsigned char>(vowels[static_cast<std::size_t>((k / 3) % 5)]),
                                       static_cast<unsigned char>(consonants[static_cast<std::size_t>((k / 15) % 3)]),
                                       static_cast<unsigned char>(vowels[static_cast<std::size_t>((k / 45) % 5)])};
      ASSERT_EQ(cloud_->Pool(0)->Add(spelling, "", phones, 99, 4), 1) << k;
    }
  }
  int Run(const char* spelling) { return builder_->Check_Pronunciation(spelling, audio_.c_str(), 36, 5, cloud_.get()); }

  std::unique_ptr<BsfCloud> cloud_;
  std::string audio_;
};

TEST_F(Check, BestScoreAgainstTheThreshold) {
  // The threshold is scaled by 256 and rounded before it is compared: 0.001953125 becomes 0.5 and
  // then 1, so a score of 1 is still at it and 2 is above.
  struct Case {
    const char* name;
    float threshold;
    int32_t score;
    int answer;
  } cases[] = {
      {"best equal to the threshold", 0.0f, 0, 1},
      {"best above it", 0.0f, 1, 0},
      {"-1.5 is -384: at it", -1.5f, -384, 1},
      {"-1.5 is -384: above it", -1.5f, -383, 0},
      {"half a unit rounds away from zero", 0.001953125f, 1, 1},
      {"half a unit: above it", 0.001953125f, 2, 0},
  };
  Baseforms("bid", 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedMatch& dm = UseScriptedMatch();
    dm.script = [&c](int) { return ScriptedMatch::Answer{dmResStruct::DONE, c.score}; };
    builder_->dm_check_thresh = c.threshold;
    EXPECT_EQ(Run("bid"), c.answer);
    EXPECT_EQ(builder_->labels, nullptr);
    EXPECT_EQ(detailedMatch::QueueLength(), 0);
  }
}

TEST_F(Check, WithoutBaseformsNothingFits) {
  ScriptedMatch& dm = UseScriptedMatch();
  builder_->dm_check_thresh = 0.0f;
  // No pool entry is spelled "dib", so the answer comes without running the match.
  EXPECT_EQ(Run("dib"), 1);
  EXPECT_EQ(dm.runs, 0);
}

TEST_F(Check, AtMost80BaseformsAreScored) {
  Baseforms("bid", 81);
  ScriptedMatch& dm = UseScriptedMatch();
  Run("bid");
  // The length is noted while the match runs, because the queue is empty again afterwards.
  EXPECT_EQ(dm.queued_at_run, 80);
}

TEST_F(Check, AFailedMatchCountsAsFittingAndAFailedLoadIsPassedOn) {
  Baseforms("bid", 2);
  ScriptedMatch& dm = UseScriptedMatch();
  dm.code = -1;
  fixtures::LogCapture log;
  EXPECT_EQ(Run("bid"), 0);
  EXPECT_EQ(fixtures::Count(log, KDZAE0229W), 1);
  EXPECT_EQ(builder_->Check_Pronunciation("bid", (audio_ + ".none").c_str(), 36, 5, cloud_.get()),
            AWP_Class::kUnreadable);
}

}  // namespace addword_check_test
