#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/dc_firmup.h"
#include "decoder/dc_iter.h"
#include "decoder/dc_search.h"
#include "decoder/dc_silence.h"
#include "decoder/deco_parms.h"
#include "match/fm_class.h"
#include "server/search_records.h"
#include "toy_search_fixture.h"
#include "vocab/dc_vocab.h"

// The firm-up over the paths of a real search of the toy task: at the end
// of the utterance it closes the planted words.
namespace dc_firmup_toy_test {

using toy_search_fixture::ToySearch;

// The toy model's detailed-match scores of planted words lie below the
// default score thresholds of commands; these let them pass.
class ToyCommands : public ToySearch {
 protected:
  void OpenCommands() {
    dc_session_fixture::TaskSetup setup;
    setup.aid_extra = {{"Parameters", "FM Paced Path Cutoff", "-15"},
                       {"Parameters", "DC-bad-dm-score", "-30"},
                       {"Parameters", "DC-good-dm-score", "-25"}};
    ASSERT_TRUE(task_.Write(setup));
    ASSERT_EQ(DC_Dir.Initialize(toy_search_fixture::kClientId, 0, 0), 0);
    knob_.automatic = 0;
    task_.session.setKnob(&knob_);
    ResetIterState();
  }
};

int LatestTime() { return deco_parms.stack_head != nullptr ? deco_parms.stack_head->time : 0; }

TEST_F(ToySearch, EndOfUtteranceFirmsThePlantedText) {
  ASSERT_NO_FATAL_FAILURE(Open(true));
  ASSERT_NE(Text(), nullptr);
  const toy_search_fixture::Steps steps = SearchPlanted({"cab", "a", "dab"}, 6);
  ASSERT_EQ(steps.last, kIterEou);
  ASSERT_EQ(dc_firmup(&dc_path_record, 1, LatestTime()), 1);
  const FirmupState& st = firmup_state();
  ASSERT_NE(st.bestselP, nullptr);
  EXPECT_EQ(st.accept, 1);
  EXPECT_EQ(Words(st.bestselP), (std::vector<std::string>{"cab", "a", "dab"}));
  EXPECT_EQ(dc_path_record.count, 1);
  EXPECT_EQ(dc_path_record.paths[0], st.bestselP);
  EXPECT_EQ(dc_path_record.time, st.bestselP->time);
}

TEST_F(ToyCommands, EndOfUtteranceFirmsAnIsolatedCommand) {
  ASSERT_NO_FATAL_FAILURE(OpenCommands());
  DC_Vocab* cmd = Command("cmd", {"bad", "cab", "dab"});
  ASSERT_NE(cmd, nullptr);
  for (const char* word : {"bad", "cab", "dab"}) {
    SCOPED_TRACE(word);
    dc_iter(-1);
    ResetIterState();
    dc_free(nullptr);
    // A new utterance has no fast-match result to reuse.
    task_.session.getFM()->clear_mlb();
    // As decoding control drives an isolated word: steps until a step ends
    // in a silent boundary, then silence steps to the end.
    ASSERT_NO_FATAL_FAILURE(Plant({word}, 0));
    ASSERT_NO_FATAL_FAILURE(StartUtterance());
    int code = kIterOk;
    for (int i = 0; i < toy_search_fixture::kMostSteps && code == kIterOk; ++i) {
      code = Step();
      if (code == kIterOk && dc_path_record.stk->bndy.silence != 0) break;
    }
    ASSERT_EQ(code, kIterOk);
    for (int i = 0; i < toy_search_fixture::kMostSilenceSteps && code != kSilenceEnd; ++i) {
      code = dc_silence(&dc_path_record, 0);
      ASSERT_TRUE(code == kSilenceMoved || code == kSilenceEnd) << code;
    }
    ASSERT_EQ(code, kSilenceEnd);
    ASSERT_EQ(dc_firmup(&dc_path_record, 1, LatestTime()), 1);
    const FirmupState& st = firmup_state();
    ASSERT_NE(st.bestselP, nullptr);
    EXPECT_EQ(Words(st.bestselP), std::vector<std::string>{word});
    EXPECT_EQ(st.accept, 1);
  }
}

}  // namespace dc_firmup_toy_test
