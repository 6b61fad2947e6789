/*
 * Drives a session's topic table through SetTopics() and compares the table entries, the
 * vocabularies they number, the derived files under rw/topics and the history line of the user
 * file. A request names topics separated by single blanks; a topic loaded by an earlier call is
 * switched back on, a new one is derived or read from files derived before. A topic that fails
 * costs a warning and the call still returns 0, while a history that cannot be read or paired
 * returns -1. Vocab_List.Cleanup() followed by DefineBase() stands for a new session over the same
 * files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "foundation/message_ids.h"
#include "lm/lm_caller.h"
#include "lm/lm_list.h"
#include "topic_fixture.h"

// The topic table of a session: loading, suspending, the user's history
// and the expanse numbers it keeps stable.
namespace topic_class_test {

using fixtures::Count;
using fixtures::Dump;
using fixtures::LogCapture;
using fixtures::Messages;
using Topics = topic_fixture::TopicSession;

TEST_F(Topics, FirstLoadDerivesTheTopicAndRecordsItInTheHistory) {
  AddTopic("sports");
  LogCapture cap;
  ASSERT_EQ(SetTopics("sports"), 0) << Dump(cap);
  EXPECT_EQ(Count(cap, KDZAE0422W), 0) << Dump(cap);
  ASSERT_EQ(topics_.Count(), 1);
  EXPECT_STREQ(topics_.At(0).name, "sports");
  EXPECT_STREQ(topics_.At(0).version, fixtures::toy_topic::kVersion);
  EXPECT_EQ(topics_.At(0).loaded, 1);
  DC_Vocab* v = TopicVocab(0);
  ASSERT_NE(v, nullptr);
  // The mask 0xFFFF asks for the low sixteen type bits at once, so the comparison also fails when
  // one beyond these four is set.
  EXPECT_EQ(v->Type(0xFFFF), DC_Vocab::kTopic | DC_Vocab::kPermanent | DC_Vocab::kDictation | DC_Vocab::kNoHalt);
  EXPECT_EQ(v->OwnerVocab(), base_);
  // The expanse is the entry's place in the table plus 2, so entry 0 gets 2.
  EXPECT_EQ(v->Expanse(), 2);
  EXPECT_STREQ(v->Get_Version(), fixtures::toy_topic::kVersion);
  // The map comes from the derivation, not the topic's own zeros.
  EXPECT_EQ(v->MapWord(3), 3);
  // Base word 2 is "a", whose flags differ in the topic; it has no counterpart there and maps to
  // 0.
  EXPECT_EQ(v->MapWord(2), 0);
  EXPECT_EQ(Active(), std::vector<std::string>{"sports"});
  EXPECT_EQ(History(), std::string("sports ") + fixtures::toy_topic::kVersion);

  for (const char* ext : {"vid", "fmc", "w2w"}) EXPECT_EQ(::access(Derived("sports", ext).c_str(), R_OK), 0) << ext;
  // The data tree gets no world-writable directory.
  struct stat st {};
  ASSERT_EQ(::stat((root_ + "/rw/topics").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0002, 0u);
}

TEST_F(Topics, EmptyTextSuspendsEveryTopicWithoutReadingTheHistory) {
  // Nothing loaded and no user file: the history is never needed.
  ASSERT_EQ(::unlink(UserFile().c_str()), 0);
  // Empty and null text both ask for no topics. With the user file gone, reading the history would
  // return -1 and log a warning, so 0 and a log without messages prove that no read was tried.
  for (const char* text : {"", static_cast<const char*>(nullptr)}) {
    LogCapture cap;
    EXPECT_EQ(SetTopics(text), 0);
    EXPECT_EQ(fixtures::Identified(cap), 0u) << Dump(cap);
    EXPECT_FALSE(topics_.HistoryLoaded());
  }

  // The user file has to be back before a topic is requested, because that request reads the
  // history.
  ASSERT_TRUE(fixtures::WriteFile(UserFile(), "User:\n  Name = U\n"));
  AddTopic("sports");
  ASSERT_EQ(SetTopics("sports"), 0);
  DC_Vocab* v = TopicVocab(0);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Is_Suspended(), 0);
  // The topic's model is the mixture's last entry; its weight follows.
  LM_List* mixture = LM.Mixture(base_->Number());
  ASSERT_NE(mixture, nullptr);
  const int last = mixture->Get_Number_LMs() - 1;
  // Two models are the minimum: index 0 for the base and a separate last one for the topic.
  ASSERT_GE(last, 1);
  const short active_weight = mixture->LogWeightOf(last);
  const short base_weight = mixture->LogWeightOf(0);
  EXPECT_EQ(SetTopics(""), 0);
  EXPECT_EQ(v->Is_Suspended(), 1);
  EXPECT_TRUE(Active().empty());
  EXPECT_NE(mixture->LogWeightOf(last), active_weight);
  // Suspending a topic changes the weight of the base's model too, not just its own. The direction
  // of the change is left open.
  EXPECT_NE(mixture->LogWeightOf(0), base_weight);
}

TEST_F(Topics, LoadedTopicIsOnlyUnsuspended) {
  AddTopic("sports");
  ASSERT_EQ(SetTopics("sports"), 0);
  ASSERT_EQ(SetTopics(""), 0);
  // The number identifies the vocabulary: if it is the same after the second request, no new one
  // was made.
  const int number = topics_.At(0).vocabulary;
  // Its files are gone: a second load would fail.
  ASSERT_EQ(::unlink((root_ + "/lang/topics/sports.tid").c_str()), 0);
  LogCapture cap;
  EXPECT_EQ(SetTopics("sports"), 0);
  EXPECT_EQ(fixtures::Identified(cap), 0u) << Dump(cap);
  ASSERT_EQ(topics_.Count(), 1);
  EXPECT_EQ(topics_.At(0).vocabulary, number);
  EXPECT_EQ(Vocab_List.Get(number)->Is_Suspended(), 0);
}

TEST_F(Topics, HistoryKeepsTheExpanseOfTheSameVersionAndAppendsAChangedOne) {
  AddTopic("sports");
  const std::string key = std::string(topic_fixture::kTask) + " " + topic_fixture::kBaseVersion;
  // The history is a list of name and version pairs, and a pair's position is the table entry. In
  // the first case "sports toytopic-1" is the second pair, so the topic takes entry 1 and expanse
  // 3 and nothing is appended. In the second the version differs, so the old pair keeps entry 0
  // and the new one is added as entry 1.
  const struct {
    const char* history;
    int entry;       // of the loaded topic
    int entries;     // afterwards
    const char* stored;  // history afterwards
  } cases[] = {
      {"news n-1 sports toytopic-1", 1, 2, "news n-1 sports toytopic-1"},
      {"sports toytopic-0", 1, 2, "sports toytopic-0 sports toytopic-1"},
      {"", 0, 1, "sports toytopic-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.history);
    // The clean-up also empties the topic table and forgets the history, so that each case reads
    // the file written below. The base goes with it and must be defined again.
    Vocab_List.Cleanup();
    DefineBase();
    ASSERT_TRUE(fixtures::WriteFile(UserFile(), "User:\n  Name = U\nTopic History:\n  " + key + " = " + c.history + "\n"));
    ASSERT_EQ(SetTopics("sports"), 0);
    ASSERT_EQ(topics_.Count(), c.entries);
    EXPECT_EQ(topics_.At(c.entry).loaded, 1);
    EXPECT_EQ(TopicVocab(c.entry)->Expanse(), c.entry + 2);
    EXPECT_EQ(History(), c.stored);
  }
}

TEST_F(Topics, UnpairedHistoryNameFailsTheSetUp) {
  AddTopic("sports");
  const std::string key = std::string(topic_fixture::kTask) + " " + topic_fixture::kBaseVersion;
  // "news" pairs with "n-1", and "sports" is left without a version.
  ASSERT_TRUE(fixtures::WriteFile(UserFile(), "Topic History:\n  " + key + " = news n-1 sports\n"));
  EXPECT_EQ(SetTopics("sports"), -1);
  // The read counts as done; the complete pair was kept.
  EXPECT_TRUE(topics_.HistoryLoaded());
  EXPECT_EQ(topics_.Count(), 1);
}

TEST_F(Topics, MissingUserFileFailsAndIsTriedAgain) {
  AddTopic("sports");
  ASSERT_EQ(::unlink(UserFile().c_str()), 0);
  LogCapture cap;
  EXPECT_EQ(SetTopics("sports"), -1);
  EXPECT_EQ(Count(cap, KDZAE0004W), 1) << Dump(cap);
  // Unlike an unpaired history, a file that did not open leaves the flag unset, so the next
  // request reads it again.
  EXPECT_FALSE(topics_.HistoryLoaded());
  ASSERT_TRUE(fixtures::WriteFile(UserFile(), "User:\n  Name = U\n"));
  EXPECT_EQ(SetTopics("sports"), 0);
  EXPECT_EQ(topics_.Count(), 1);
}

TEST_F(Topics, NamesThatAreNoIdFailWithoutTouchingAFile) {
  AddTopic("sports");
  // A topic file that an escaping name would reach.
  fixtures::WriteTopic(root_ + "/lang/tasks", "evil", fixtures::toy_topic::Pool(),
                       fixtures::toy_topic::Vocabulary(root_ + "/lang/tasks"));
  // Each single blank separates two names, so the double blank in the first text yields an empty
  // name in the middle and the trailing blank of the second yields one at the end. "news" has the
  // form of a name but no topic file.
  const struct {
    const char* text;
    std::vector<std::string> failed;
  } cases[] = {
      {"sports  news", {"", "news"}},
      {"sports ", {""}},
      {"../tasks/evil", {"../tasks/evil"}},
      {".hidden sports", {".hidden"}},
  };
  // The table is kept across the cases: "sports" is loaded by the first and merely switched on
  // again later, which is why the count ends at 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture cap;
    EXPECT_EQ(SetTopics(c.text), 0);
    const std::vector<std::string> warnings = Messages(cap, KDZAE0422W);
    ASSERT_EQ(warnings.size(), c.failed.size()) << Dump(cap);
    for (std::size_t i = 0; i < warnings.size(); ++i)
      EXPECT_NE(warnings[i].find("Failed to load topic '" + c.failed[i] + "'."), std::string::npos) << warnings[i];
  }
  // Only "sports" was ever loaded, once.
  EXPECT_EQ(topics_.Count(), 1);
  EXPECT_FALSE(fixtures::IsDir(root_ + "/rw/topics/evil"));
}

TEST_F(Topics, SameNameTwiceLoadsTwice) {
  AddTopic("sports");
  ASSERT_EQ(SetTopics("sports sports"), 0);
  ASSERT_EQ(topics_.Count(), 2);
  EXPECT_NE(topics_.At(0).vocabulary, topics_.At(1).vocabulary);
  // The second "sports" is entry 1 and so has expanse 3, although name and version equal those of
  // entry 0.
  EXPECT_EQ(TopicVocab(1)->Expanse(), 3);
}

TEST_F(Topics, AtMostSixteenActiveInEntryOrder) {
  std::string text;
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) {
    names.push_back("t" + std::to_string(i));
    AddTopic(names.back());
    // No blank goes before the first name, since it would read as an empty name.
    text += (i ? " " : "") + names.back();
  }
  ASSERT_EQ(SetTopics(text.c_str()), 0);
  ASSERT_EQ(topics_.Count(), 20);
  // All 20 are loaded, but t0 to t15 fill the sixteen places and t16 to t19 stay inactive.
  EXPECT_EQ(Active(), std::vector<std::string>(names.begin(), names.begin() + 16));
  // Suspended ones make room.
  ASSERT_EQ(SetTopics("t19 t3"), 0);
  // The order follows the table and not the request: t3 is entry 3 and t19 is entry 19.
  EXPECT_EQ(Active(), (std::vector<std::string>{"t3", "t19"}));
}

TEST_F(Topics, SecondSessionReusesTheDerivedFiles) {
  AddTopic("sports");
  ASSERT_EQ(SetTopics("sports"), 0);
  // The table is emptied and the history forgotten with the vocabularies.
  Vocab_List.Cleanup();
  EXPECT_EQ(topics_.Count(), 0);
  EXPECT_FALSE(topics_.HistoryLoaded());

  // A changed map in the derived file shows it is read, not rebuilt.
  std::vector<int32_t> map = {0, 1, 0, 5, 4, 0};
  // Word 3 mapped to 3 in the derived map and maps to 5 in this one, so the value read below tells
  // which map was used.
  ASSERT_TRUE(fixtures::WriteFile(Derived("sports", "w2w"),
                                  std::string(reinterpret_cast<const char*>(map.data()), map.size() * 4)));
  DefineBase();
  LogCapture cap;
  ASSERT_EQ(SetTopics("sports"), 0);
  EXPECT_FALSE(fixtures::Traced(cap, "Constructing files for topic"));
  ASSERT_EQ(topics_.Count(), 1);
  EXPECT_EQ(TopicVocab(0)->MapWord(3), 5);
  // The emptied table got its entry back from the stored history, so the topic has the same
  // expanse as before.
  EXPECT_EQ(TopicVocab(0)->Expanse(), 2);
}

TEST_F(Topics, FailedDerivationRemovesTheDerivedVid) {
  AddTopic("sports");
  const struct {
    const char* what;
    std::string blocker;  // a plain file where a directory or a file must be made
    bool as_directory;
  } cases[] = {
      {"tree file cannot be created", Derived("sports", "fmc"), true},
      {"topics directory is a file", root_ + "/rw/topics", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.as_directory) {
      // Nothing has been derived at this point, so the directories above the blocker must be made
      // here, parents first.
      ASSERT_EQ(::mkdir((root_ + "/rw/topics").c_str(), 0775), 0);
      ASSERT_EQ(::mkdir(DerivedDir("sports").c_str(), 0775), 0);
      ASSERT_EQ(::mkdir(c.blocker.c_str(), 0775), 0);
    } else {
      ASSERT_TRUE(fixtures::WriteFile(c.blocker, "x"));
    }
    LogCapture cap;
    EXPECT_EQ(SetTopics("sports"), 0);
    EXPECT_EQ(Count(cap, KDZAE0422W), 1) << Dump(cap);
    EXPECT_NE(::access(Derived("sports", "vid").c_str(), F_OK), 0);
    EXPECT_EQ(topics_.Count(), 0);
    // Clears a directory tree or a plain file alike; the second case needs the path free to put
    // its file there.
    std::filesystem::remove_all(root_ + "/rw/topics");
  }
}

}  // namespace topic_class_test
