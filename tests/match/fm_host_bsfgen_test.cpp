/*
 * Checks that the candidate-scoring calls report 4, not prepared, when Init_Bsfgen has not run,
 * while closing still succeeds.
 */
#include <gtest/gtest.h>

#include "fm_class_test_util.h"
#include "match/fm_host.h"

namespace fmhost_bsfgen {

TEST(FmHostBsfgen, CandidateScoringBeforeInitAnswersNotPrepared) {
  FM_Host::ResetState();
  fmtest::ModelFiles files;
  auto resolve = files.Open({{"Other", "x", "1"}});
  fmtest::FmTestTranslator translator(4);
  FM_Host host(resolve.get(), &translator, nullptr);
  // Phone 5 at level 1, without the end flag 0x80; the zero ends the list.
  unsigned short entries[] = {0x0501, 0};
  FM_ScoreStruct* scores = nullptr;
  short* ends = nullptr;
  EXPECT_EQ(host.Run_Tree(entries), 4);
  EXPECT_EQ(host.Wait_Tree(&scores, &ends), 4);
  EXPECT_EQ(host.Close_Bsfgen(), 0);
  FM_Host::ResetState();
}

}  // namespace fmhost_bsfgen
