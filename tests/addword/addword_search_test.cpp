#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "addword_search_fixture.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "foundation/message_ids.h"

namespace addword_search_test {

using addword_acoustic::ScriptedMatch;
using addword_fixture::StanzaLine;
using addword_search_fixture::Builder;
using addword_search_fixture::LtsData;
using Leaf = addword_search_fixture::ScriptedFastMatch::Leaf;

const char kPhonetic[] = "Phonetic Baseform Builder";

class Search : public Builder {
 protected:
  // The fast match favours paths along target: each phone in place scores,
  // each one off it costs; paths end 4 frames a phone.
  void Favour(const std::string& names) {
    std::vector<uint8_t> target;
    for (int16_t p : Phones(names)) target.push_back(static_cast<uint8_t>(p));
    fm_.script = [target](const std::vector<uint8_t>& path) {
      int score = 0;
      for (std::size_t i = 0; i < path.size(); ++i)
        score += i < target.size() && path[i] == target[i] ? 20 : -60;
      return Leaf{static_cast<int16_t>(score), static_cast<int16_t>(4 * path.size())};
    };
  }
  int Run(const char* spelling, const std::string& audio, int enforce = 0) {
    return builder_->Do_Word(spelling, audio.c_str(), 36, enforce, 20, &data_.trans());
  }
  std::string Best() { return Text(builder_->BestBaseformB(0)); }
};

TEST_F(Search, RecordedWordGetsItsSpellingsPronunciation) {
  ASSERT_EQ(Init(Data()), 0);
  UseRealMatch();
  Favour("b i d X");
  const std::string audio = Record("b i d", 6, 20);
  EXPECT_EQ(Run("bid", audio), 0);
  EXPECT_EQ(Best(), "b i d");
  EXPECT_GT(builder_->answers->num_in_queue(), 0);
  EXPECT_EQ(fm_.inits, 1);
  EXPECT_EQ(fm_.closes, 1);
  EXPECT_EQ(fm_.runs, fm_.waits);
  EXPECT_EQ(builder_->labels, nullptr);
  EXPECT_EQ(detailedMatch::QueueLength(), 0);
}

}  // namespace addword_search_test
