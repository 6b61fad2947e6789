/*
 * Checks how TopicSetSide loads a session's topics and reports the active ones. Load_User_Topics
 * takes a list of names separated by blanks, updates the session's topic string and flushes the
 * decoder through dc_iter, which FlushCounter records; Active_Topics then reads the names back in
 * order. The last test checks that the side can be installed globally and the earlier one put
 * back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handlers/topic_set_side.h"
#include "server/search_hooks.h"
#include "vocab/topic_fixture.h"

// The handlers' topic side over a session's topic table.
namespace topic_set_side_test {

// Counts the flushes the side asks of the decoder.
class FlushCounter : public SearchDecoder {
 public:
  void dc_timechrg(int, int) override {}
  void dc_iter(int vocabulary) override {
    ++flushes;
    last = vocabulary;
  }
  int flushes = 0;
  int last = 0;
};

// The counting decoder goes in after the session is set up and comes out before the session is
// torn down, so the global hook does not point at decoder_ once the fixture is gone.
class TopicSetSideTest : public topic_fixture::TopicSession {
 protected:
  void SetUp() override {
    TopicSession::SetUp();
    previous_decoder_ = InstallSearchDecoder(&decoder_);
  }
  void TearDown() override {
    InstallSearchDecoder(previous_decoder_);
    TopicSession::TearDown();
  }
  FlushCounter decoder_;
  SearchDecoder* previous_decoder_ = nullptr;
  TopicSetSide side_;
};

TEST_F(TopicSetSideTest, LoadsTopicsAgainstTheBaseAndListsTheActiveOnes) {
  AddTopic("sports");
  AddTopic("news");
  EXPECT_EQ(Topic_Base(), base_);
  ASSERT_TRUE(side_.Load_User_Topics(&scope_.session, "sports news"));
  EXPECT_STREQ(scope_.session.getTopics(), "sports news");
  EXPECT_EQ(decoder_.flushes, 1);
  EXPECT_EQ(decoder_.last, -1);
  std::vector<std::string> names;
  ASSERT_TRUE(side_.Active_Topics(&scope_.session, &names));
  EXPECT_EQ(names, (std::vector<std::string>{"sports", "news"}));
  // Topic vocabularies named "text" are never taken for the base.
  EXPECT_EQ(Topic_Base(), base_);

  // A second load replaces the active set and does not add to it: sports is no longer listed.
  ASSERT_TRUE(side_.Load_User_Topics(&scope_.session, "news"));
  ASSERT_TRUE(side_.Active_Topics(&scope_.session, &names));
  EXPECT_EQ(names, std::vector<std::string>{"news"});
}

TEST_F(TopicSetSideTest, SessionWithoutTopicTableAnswersNo) {
  scope_.session.setTopicClass(nullptr);
  // The stale entry shows that a refused call still empties the caller's list.
  std::vector<std::string> names{"stale"};
  EXPECT_FALSE(side_.Active_Topics(&scope_.session, &names));
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(side_.Load_User_Topics(&scope_.session, "sports"));
  EXPECT_EQ(decoder_.flushes, 0);
  scope_.session.setTopicClass(&topics_);
}

TEST(TopicSetSideInstall, InstallsItselfAsTheTopicSide) {
  TopicSide* before = &Topic_Side();
  TopicSide* previous = InstallTopicSide(nullptr);
  Install_Topic_Set_Side();
  EXPECT_NE(dynamic_cast<TopicSetSide*>(&Topic_Side()), nullptr);
  InstallTopicSide(previous);
  EXPECT_EQ(&Topic_Side(), before);
}

}  // namespace topic_set_side_test
