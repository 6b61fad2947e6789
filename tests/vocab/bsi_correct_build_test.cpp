/*
 * Runs corrections whose outcome depends on a pronunciation from the scripted builder, using the
 * tag maps and vocabularies of the shared fixture. Each test writes a map, scripts the builder,
 * corrects word 2 and checks the return code.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bsi_correct_fixture.h"
#include "fixtures/log_capture.h"
#include "fixtures/static_vocab_files.h"

namespace bsi_correct_build_test {

using bsi_correct_fixture::CorrectTest;
using bsi_correct_fixture::Tag;
namespace toy = fixtures::toy_text;

using CorrectionBuild = CorrectTest;

// Needs the pronunciation builder behind Construct_Baseform.
TEST_F(CorrectionBuild, BuiltPronunciationAddsTheWord) {
  WriteMap(1, {{"a"}, {"bad"}});
  builder_->answers = {std::string{static_cast<char>(toy::kA), static_cast<char>(toy::kD)}};
  builder_->best_score = 1000;
  fixtures::LogCapture cap;
  EXPECT_EQ(Correct({Tag(1, 2)}, 1, {"qqq"}), 41);
  EXPECT_EQ(cache_updated_, 1);
  EXPECT_TRUE(personal_->In_Vocab("qqq"));
  // The word keeps its place: word 2 starts at frame 10 * 2 = 20, as WriteMap laid it out.
  EXPECT_EQ(Word(1, 2), "qqq/1/20");
}

// Needs the pronunciation builder behind Construct_Baseform.
TEST_F(CorrectionBuild, IdenticalAddAfterAFrequentErrorMarksItHandled) {
  WriteMap(1, {{"a"}, {"bad"}});
  fixtures::LogCapture cap;
  EXPECT_EQ(Correct({Tag(1, 2)}, 1, {"cab"}), 82);
  // The second identical correction returns 52 instead of 82.
  EXPECT_EQ(Correct({Tag(1, 2)}, 1, {"cab"}), 52);
  // The user records "cab" and the builder finds its existing pronunciation.
  builder_->answers = {std::string{static_cast<char>(toy::kC), static_cast<char>(toy::kA),
                                   static_cast<char>(toy::kB)}};
  builder_->best_score = 1000;
  EXPECT_EQ(service_.Construct_Baseform(0, "cab", "", dir_.file("1.cep").c_str(), 20, 25), 0);
  // The script is emptied again, so the four corrections below get no new pronunciation; none of
  // them returns 52 any more.
  builder_->answers.clear();
  builder_->best_score = AddwordBuilder::kEmptyQueue;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Correct({Tag(1, 2)}, 1, {"cab"}), 82);
}

}  // namespace bsi_correct_build_test
