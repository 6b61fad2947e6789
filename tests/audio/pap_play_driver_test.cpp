/*
 * Checks how PAP_Direct answers play requests when its device calls go to recording fakes. A test
 * calls a play, stop or pace method directly, then reads the driver's state, the recorded stop
 * arguments and the replies waiting on the mailbox. Reading the mailbox also drains it, so a later
 * read shows just what was posted since. The last test leaves the fixture and checks the pace
 * handler's entry in the request table, using the global driver.
 */
#include <fcntl.h>

#include <string>
#include <vector>

#include "audio/pap_install.h"
#include "audio/pap_out.h"
#include "pap_play_fixture.h"
#include "server/handler_side.h"
#include "server/request_table.h"

namespace pap_play_driver_test {

using pap_play_fixture::Reply;

class PapPlayDriver : public pap_play_fixture::PlayWorld {
 protected:
  // The base must run first: it points the fakes at this test's call record, which they use
  // without a null check.
  void SetUp() override {
    PlayWorld::SetUp();
    Wire(pap);
  }
  // Replies of one type, as (value, status) pairs.
  static std::vector<std::pair<int, int>> Of(const std::vector<Reply>& got, int32_t type) {
    // Mailbox order is kept, so a comparison also proves that started came before failed.
    std::vector<std::pair<int, int>> out;
    for (const Reply& r : got)
      if (r.type == type) out.emplace_back(r.value, r.status);
    return out;
  }
  static int Paces(const std::vector<Reply>& got) {
    int n = 0;
    for (const Reply& r : got) n += r.type == TQ_PACE_PLAYBACK_MSG;
    return n;
  }
  PAP_Direct pap;
};

TEST_F(PapPlayDriver, MissingUtteranceFileAnswers10AfterStartedThenFailed) {
  const std::string missing = dir.file("7.pcm");
  EXPECT_EQ(pap.Play_Utterance("req", missing.c_str(), 7), 10);
  EXPECT_EQ(pap.pcm_state, PAP_Direct::PCM_Idle);
  std::vector<Reply> got = Mailbox();
  EXPECT_EQ(Of(got, TQ_PLAY_UTTERANCE_REPLY_MSG),
            (std::vector<std::pair<int, int>>{{7, PAP_Out::kStarted}, {7, PAP_Out::kFailed}}));
  for (const Reply& r : got) {
    if (r.type == TQ_PLAY_UTTERANCE_REPLY_MSG) {
      EXPECT_EQ(r.id, "req");
    }
  }
  EXPECT_EQ(calls.stops, (std::vector<int>{1}));
  // The pace posted ahead finds nothing playing.
  pap.Pace_Playback();
  // The earlier Mailbox call emptied the queue, so any message here would come from this pace.
  EXPECT_TRUE(Mailbox().empty());
}

TEST_F(PapPlayDriver, MissingMessageFileAnswers10AfterStartedThenFailed) {
  EXPECT_EQ(pap.Play_Message("req", "hello", dir.file("none.wav").c_str()), 10);
  std::vector<Reply> got = Mailbox();
  std::vector<int> statuses;
  for (const Reply& r : got)
    if (r.type == TQ_PLAY_MESSAGE_REPLY_MSG) statuses.push_back(r.status);
  EXPECT_EQ(statuses, (std::vector<int>{PAP_Out::kStarted, PAP_Out::kFailed}));
  EXPECT_EQ(pap.pcm_state, PAP_Direct::PCM_Idle);
}

TEST_F(PapPlayDriver, ANewPlayCutsTheOldOneWithoutItsFinalReply) {
  // An utterance playing: number 3, its file open.
  pap.pcm_state = PAP_Direct::PCM_Playing;
  pap.playback.utterance_mode = 1;
  pap.playback.utterance_number = 3;
  pap.playback.active = 1;
  WriteAudio(3);
  pap.playback.fd = open(Recognition("pcm", 3).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(pap.playback.fd, 0);

  // File 9.pcm was never written, so the new play fails too. That leaves the driver idle, and the
  // cleared fields below show what became of utterance 3.
  EXPECT_EQ(pap.Play_Utterance("req", dir.file("9.pcm").c_str(), 9), 10);
  EXPECT_EQ(calls.stops, (std::vector<int>{1}));
  EXPECT_EQ(pap.playback.fd, -1);
  EXPECT_EQ(pap.playback.utterance_mode, 0);
  for (const Reply& r : Mailbox()) {
    if (r.type == TQ_PLAY_UTTERANCE_REPLY_MSG) {
      EXPECT_EQ(r.value, 9) << "no reply for the old one";
    }
  }
}

TEST_F(PapPlayDriver, PlayWordsStartsPacingAndRepliesStartedUnlessWordReplies) {
  WriteTagMap(3, {{1, "a", 100, 120, 98, 99, 121}});
  WriteAudio(3);
  int tags[] = {Tag(3, 1)};
  ASSERT_EQ(pap.Play_Words("req", 1, tags, 0), 0);
  EXPECT_EQ(pap.pcm_state, PAP_Direct::PCM_Playing);
  std::vector<Reply> got = Mailbox();
  EXPECT_EQ(Of(got, TQ_PLAY_WORDS_REPLY_MSG),
            (std::vector<std::pair<int, int>>{{Tag(3, 1), PAP_Out::kStarted}}));
  EXPECT_EQ(Paces(got), 1);

  // The first play is still running here, so this call also replaces it.
  ASSERT_EQ(pap.Play_Words("req", 1, tags, PAP_Out::kWordReplies), 0);
  got = Mailbox();
  EXPECT_TRUE(Of(got, TQ_PLAY_WORDS_REPLY_MSG).empty()) << "the words report themselves";
  EXPECT_EQ(Paces(got), 1);
  // One cutting stop per play, including the first, which began from idle.
  EXPECT_EQ(calls.stops, (std::vector<int>{1, 1}));
}

TEST_F(PapPlayDriver, PlayWordsRefusalsAndEmptyRequestsPlayNothing) {
  int tags[] = {Tag(3, 1)};
  EXPECT_EQ(pap.Play_Words("req", 1, tags, 0), 62);  // no tag map
  EXPECT_EQ(pap.pcm_state, PAP_Direct::PCM_Idle);
  // Reading the mailbox for the count also removes the refusal's messages, so the empty check
  // below covers the zero-word request alone.
  EXPECT_EQ(Paces(Mailbox()), 0);
  EXPECT_EQ(pap.Play_Words("req", 0, tags, 0), 0);
  EXPECT_EQ(pap.pcm_state, PAP_Direct::PCM_Idle);
  EXPECT_TRUE(Mailbox().empty());
}

TEST_F(PapPlayDriver, StopAndPaceDoNothingWhileIdle) {
  // Unlike a play request, a stop while idle succeeds without reaching the library.
  EXPECT_EQ(pap.Stop_Playback("req"), 0);
  pap.Pace_Playback();
  EXPECT_TRUE(calls.stops.empty());
  EXPECT_TRUE(Mailbox().empty());
}

TEST_F(PapPlayDriver, APaceStepThatEndsLeavesPlayingAndPostsNoFurtherPace) {
  // Playing in no mode: the step finds nothing left.
  pap.pcm_state = PAP_Direct::PCM_Playing;
  pap.Pace_Playback();
  EXPECT_EQ(pap.pcm_state, PAP_Direct::PCM_Idle);
  EXPECT_EQ(Paces(Mailbox()), 0);
}

// The pace message reaches the driver through the request table, also
// after the server reloads its defaults; removal leaves the entry empty.
TEST(PapPlayInstall, PaceHandlerSurvivesTableReloadUntilRemoved) {
  // Kept to prove at the end that a refused install left this entry alone.
  RequestHandler users = Find_Request_Handler(TQ_QUERY_USERS);
  InstallAudioDriver();
  Load_Request_Handlers();
  RequestHandler pace = Find_Request_Handler(TQ_PACE_PLAYBACK_MSG);
  // A non-fatal check, so a missing handler still lets the test restore the state and remove the
  // driver; the call below is guarded for that reason.
  EXPECT_NE(pace, nullptr);
  // PAP_Dir is global and outlives this test, so its state is put back.
  int saved = PAP_Dir.pcm_state;
  PAP_Dir.pcm_state = PAP_Direct::PCM_Playing;  // in no mode: the step ends it
  if (pace) pace(nullptr);
  EXPECT_EQ(PAP_Dir.pcm_state, PAP_Direct::PCM_Idle);
  PAP_Dir.pcm_state = saved;
  RemoveAudioDriver();
  EXPECT_EQ(Find_Request_Handler(TQ_PACE_PLAYBACK_MSG), nullptr);
  // A second reload shows that removal also ends the reinstalling, not just the current entry.
  Load_Request_Handlers();
  EXPECT_EQ(Find_Request_Handler(TQ_PACE_PLAYBACK_MSG), nullptr);
  EXPECT_EQ(Install_Internal_Handler(TQ_QUERY_USERS, pace), -1);
  EXPECT_EQ(Find_Request_Handler(TQ_QUERY_USERS), users);
}

}  // namespace pap_play_driver_test
