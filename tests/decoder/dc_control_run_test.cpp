#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control_fixture.h"
#include "decoder/dc_control.h"
#include "decoder/dc_direct.h"
#include "decoder/dc_firmup.h"
#include "decoder/dc_search.h"
#include "decoder/deco_parms.h"
#include "fixtures/log_capture.h"
#include "fixtures/static_vocab_files.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

// Whole utterances through the driver: microphone on, the posted steps
// handed back, the end of the utterance when the labels run out.
namespace dc_control_run_test {

using control_fixture::Control;
using control_fixture::kClient;
using control_fixture::kClientId;
using control_fixture::PassingScores;

constexpr int kUtterance = 4;

class Run : public Control {
 protected:
  void SetUp() override {}
  void OpenWith(bool trigram) {
    dc_session_fixture::TaskSetup setup;
    setup.aid_extra = PassingScores();
    if (trigram)
      setup.vocabulary = [](const std::string& dir) { return fixtures::toy_text::TrigramVocabulary(dir); };
    ASSERT_NO_FATAL_FAILURE(Open(setup));
  }
  // Decodes the planted words to the end of the utterance.
  void Decode(const std::vector<std::string>& words, int gap) {
    ASSERT_NO_FATAL_FAILURE(Plant(words, gap));
    ASSERT_EQ(DC_Dir.Start_Decoding(kClientId, "", "", "", kUtterance), 0);
    Drive();
    ASSERT_EQ(deco_parms.state, kDecoderIdle) << "the labels ran out";
    ASSERT_TRUE(env_.posts.empty());
  }
};

TEST_F(Run, IsolatedCommandsEndWithTheirWordFirm) {
  ASSERT_NO_FATAL_FAILURE(OpenWith(false));
  ASSERT_NE(Command("cmd", {"bad", "cab", "dab"}), nullptr);
  ASSERT_NO_FATAL_FAILURE(Decode({"cab"}, 0));
  EXPECT_EQ(Firmed(), std::vector<std::string>{"cab"});
  EXPECT_EQ(firmup_state().accept, 1);
}

TEST_F(Run, DictationEndsWithThePlantedWordsAndKeepsTheirContext) {
  ASSERT_NO_FATAL_FAILURE(OpenWith(true));
  ASSERT_GE(Vocab_List.SetState("text", kClient, 100), 0);
  ASSERT_NO_FATAL_FAILURE(Decode({"cab", "a", "dab"}, 6));
  EXPECT_EQ(Firmed(), (std::vector<std::string>{"cab", "a", "dab"}));
  EXPECT_EQ(firmup_state().accept, 1);
  DC_Vocab* text = Vocab_List.Find("text", kClient, 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(dc_context.word, text->Wordnum("dab"));
  EXPECT_EQ(dc_context.word0, text->Wordnum("a"));
  EXPECT_EQ(dc_context.state, 0);
}

}  // namespace dc_control_run_test
