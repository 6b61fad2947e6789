/*
 * Exercises the decoder's control calls against the fixture's toy session and checks the state
 * they leave in deco_parms, dc_driver and the log. Labels are planted before the microphone goes
 * on, because the start keeps what the buffer holds and the steps read from there. The start posts
 * a step, and a test hands it back through Drive or Start_Iteration, or runs Iterate itself.
 * env_.posts and dc_driver.waiting_for_iteration describe the same outstanding step, so a test
 * that throws a post away also clears the flag before it asks for another. Trace texts are matched
 * only after levels_.Set has raised the level of their log area.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "control_fixture.h"
#include "decoder/dc_clients.h"
#include "decoder/dc_control.h"
#include "decoder/dc_control_internal.h"
#include "decoder/dc_direct.h"
#include "decoder/dc_search.h"
#include "decoder/deco_parms.h"
#include "fixtures/log_capture.h"
#include "foundation/message_ids.h"
#include "protocol/msg_types.h"
#include "server/server_records.h"
#include "server/tag_map.h"

// Microphone on and off, the step driver's answers to the results of a
// step, recognise-next, halt and the end of saving.
namespace dc_control_test {

using control_fixture::Alert;
using control_fixture::Control;
using control_fixture::kClient;
using control_fixture::kClientId;

constexpr int kUtterance = 7;

// The utterance as the audio side stores it when its speech detector
// leaves silence as runs: keep labelled frames next to speech.
void WriteStored(dc_session_fixture::ToyTask& task, const fixtures::PlantedLabels& p, int keep) {
  task.labels.startUtterance();
  const uint32_t energy = 100;
  // Silence runs go in as a length without labels, the other frames one by one with their row.
  // ASSERT_EQ inside the lambda leaves only the lambda: a failed write is reported, but the frames
  // after it are still written.
  p.ForEachStored(
      keep, [&](int run) { task.labels.writeSilence(run); },
      [&](int f) { ASSERT_EQ(task.labels.writeLabels(p.row(f), 1, 0, &energy), 1); });
  task.labels.stopUtterance();
}

TEST_F(Control, MicOnResetsTheSearchAndPostsTheFirstStep) {
  const std::string dir = task_.tree.run_dir();
  const std::string tag = dir + "/7.tag";
  const std::string alt = dir + "/7.alt";
  // The three names are passed in the order bsf, alt, tag. The first is empty here, which is why
  // bsfsq_file stays null below while the other two outputs are open until Stop_Saving.
  ASSERT_EQ(DC_Dir.Start_Decoding(kClientId, "", alt.c_str(), tag.c_str(), kUtterance), 0);
  EXPECT_EQ(deco_parms.state, kDecoderDecoding);
  EXPECT_EQ(deco_parms.utterance, kUtterance);
  EXPECT_STREQ(deco_parms.request_id, kClientId);
  EXPECT_EQ(deco_parms.more_labels, 1);
  EXPECT_EQ(env_.posts.size(), 1u);
  EXPECT_EQ(dc_driver.waiting_for_iteration, 1);
  EXPECT_EQ(dc_driver.in_silence, 1) << "isolated speech starts in silence";
  ASSERT_NE(deco_parms.stack_head, nullptr);
  EXPECT_EQ(deco_parms.stack_head->time, 0);
  EXPECT_EQ(dc_path_record.count, 1);
  EXPECT_NE(dc_files.altwd_file, nullptr);
  EXPECT_EQ(dc_files.bsfsq_file, nullptr) << "an empty name writes no file";
  EXPECT_EQ(wsi_status.tag_setter_closed, 0);
  EXPECT_EQ(Tag_Setter.Get_Open_Uttno(), kUtterance);
  EXPECT_EQ(DC_Dir.Stop_Saving(), 0);
  EXPECT_EQ(dc_files.altwd_file, nullptr);
  EXPECT_EQ(wsi_status.tag_setter_closed, 1);
  EXPECT_EQ(Tag_Setter.Get_Open_Uttno(), -1);
}

TEST_F(Control, ResultFileThatDoesNotOpenIsLeftOut) {
  fixtures::LogCapture log;
  const std::string missing = task_.tree.run_dir() + "/no/such/dir/7.bsf";
  // The directory in the path does not exist, so the open fails. The start still returns 0 and
  // decoding goes on; the one warning and the null file pointer are the only signs.
  ASSERT_EQ(DC_Dir.Start_Decoding(kClientId, missing.c_str(), "", "", kUtterance), 0);
  EXPECT_EQ(fixtures::Count(log, KDZAE0004W), 1) << fixtures::Dump(log);
  EXPECT_EQ(dc_files.bsfsq_file, nullptr);
  EXPECT_EQ(deco_parms.state, kDecoderDecoding);
}

TEST_F(Control, MicOnWithoutADecoderSessionFails) {
  DC_Dir.Clean_Up();
  fixtures::LogCapture log;
  // The return value is 0 here too, so a caller cannot tell from it that nothing started; the
  // warning, the idle state and the absence of a post show it.
  ASSERT_EQ(DC_Dir.Start_Decoding(kClientId, "", "", "", kUtterance), 0);
  EXPECT_EQ(fixtures::Count(log, KDZAE0068W), 1) << fixtures::Dump(log);
  EXPECT_EQ(deco_parms.state, kDecoderIdle);
  EXPECT_TRUE(env_.posts.empty());
  // No utterance started: later steps do not work in this session, which
  // may be gone by then.
  EXPECT_EQ(control_internal::DecodingSession(), nullptr);
}

TEST_F(Control, IterateWithTheMicOffOnlyWarns) {
  fixtures::LogCapture log;
  levels_.Set(Logfile::SRCH, 1);
  // Set by hand to look like a step that was posted, and left incomplete, before the microphone
  // went off. Handing it back must clear the waiting flag although no step runs, since a flag left
  // at 1 would hold back later posts.
  dc_driver.waiting_for_iteration = 1;
  dc_driver.incomplete_iteration = 1;
  Start_Iteration(nullptr);
  EXPECT_EQ(fixtures::Count(log, KDZAE0069W), 1) << fixtures::Dump(log);
  EXPECT_TRUE(fixtures::Traced(log, ">>> ERROR Iterate (continue) called when mike off ??")) << fixtures::Dump(log);
  EXPECT_EQ(dc_driver.waiting_for_iteration, 0);
  EXPECT_TRUE(env_.posts.empty());
}

TEST_F(Control, SpareStartIterationIsOnlyLoggedAsCancelled) {
  ASSERT_NO_FATAL_FAILURE(Plant({"cab"}, 0));
  ASSERT_EQ(DC_Dir.Start_Decoding(kClientId, "", "", "", kUtterance), 0);
  fixtures::LogCapture log;
  levels_.Set(Logfile::SRCH, 1);
  Start_Iteration(nullptr);  // the outstanding one
  const int iteration = deco_parms.iteration;
  // Read before the flag is cleared by hand on the next line: the first step has posted its
  // successor and set the flag again. Clearing it is what turns the second Start_Iteration into a
  // spare one.
  const bool again = dc_driver.waiting_for_iteration != 0;
  dc_driver.waiting_for_iteration = 0;
  log.clear();
  Start_Iteration(nullptr);
  EXPECT_TRUE(fixtures::Traced(log, "Cancelled Start-Iteration msg")) << fixtures::Dump(log);
  EXPECT_EQ(deco_parms.iteration, iteration) << "no step";
  EXPECT_TRUE(again) << "the first step posted the next";
}

TEST_F(Control, ErrorFromTheStepForcesTheEndOfTheUtterance) {
  // The first frames are gone before the search asks for them.
  ASSERT_NO_FATAL_FAILURE(Plant({"cab"}, 0));
  // Frees the leading silence and five frames more, so the start of the word is missing as well.
  // This has to come after Plant, which fills the buffer.
  task_.labels.freeLabels(control_fixture::kLeadSilence + 5);
  ASSERT_EQ(DC_Dir.Start_Decoding(kClientId, "", "", "", kUtterance), 0);
  fixtures::LogCapture log;
  levels_.Set(Logfile::SRCH, 1);
  Drive();
  EXPECT_EQ(fixtures::Count(log, KDZAE0070W), 1) << fixtures::Dump(log);
  EXPECT_TRUE(fixtures::Traced(log, "!! ERROR 5 from dc_iter ... mic forced off")) << fixtures::Dump(log);
  EXPECT_EQ(deco_parms.state, kDecoderIdle);
  EXPECT_TRUE(env_.posts.empty());
}

TEST_F(Control, AlertWithoutFlagsAndNoLabelsPastTheAlarmIsIgnored) {
  ASSERT_NO_FATAL_FAILURE(Plant({"cab"}, 0));
  ASSERT_EQ(DC_Dir.Start_Decoding(kClientId, "", "", "", kUtterance), 0);
  // The buffer holds the utterance; a new one is still being written.
  task_.labels.startUtterance();
  task_.labels.setAlarm(100);
  ASSERT_EQ(task_.labels.queryAlarm(), 100);
  fixtures::LogCapture log;
  levels_.Set(Logfile::SRCH, 1);
  struct Case {
    int utterance;
    int frames;
    uint32_t flags;
    bool serves;
  };
  // With the alarm at 100, a count of 100 is not past it and is ignored, while 101 is served. A
  // count of 20 is below the alarm, yet is served when the flag is set or when the alert names
  // another utterance than the decoder's.
  const Case cases[] = {
      {kUtterance, 100, 0, false},
      {kUtterance, 101, 0, true},
      {kUtterance, 20, 1, true},
      {kUtterance + 1, 20, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.utterance << " " << c.frames << " " << c.flags);
    // Armed afresh for each case, so that an alert served in an earlier round cannot change what
    // this one is compared with.
    task_.labels.setAlarm(100);
    log.clear();
    SpchMsgPtr m = Alert(c.utterance, c.frames, c.flags);
    const int iteration = deco_parms.iteration;
    EXPECT_EQ(Label_Alert(m.get()), 0);
    EXPECT_EQ(fixtures::Traced(log, "Ignoring alert for"), !c.serves) << fixtures::Dump(log);
    EXPECT_EQ(fixtures::Traced(log, "Alerted that have"), c.serves) << fixtures::Dump(log);
    if (!c.serves) {
      EXPECT_EQ(task_.labels.queryAlarm(), 100) << "still waiting";
      EXPECT_EQ(deco_parms.iteration, iteration);
    }
    // Holds for the case with the flag set too, because startUtterance above reopened the buffer
    // and its utterance has not ended.
    EXPECT_EQ(deco_parms.more_labels, 1) << "the buffer's utterance goes on";
  }
}

// "All labels in" ends the decoder's wait for labels only while the
// buffer's utterance has ended: a late one, read after the next recording
// restarted the buffer, leaves that recording's labels to come.
TEST_F(Control, AllLabelsInCountsOnlyForTheUtteranceInTheBuffer) {
  ASSERT_NO_FATAL_FAILURE(Plant({"cab"}, 0));
  ASSERT_EQ(DC_Dir.Start_Decoding(kClientId, "", "", "", kUtterance), 0);
  struct Case {
    const char* name;
    bool ended;
    int utterance;
    uint32_t flags;
    int more_labels;
  };
  // more_labels drops to 0 only when the flag is set and the buffer's utterance has ended. The
  // second and third cases have the flag but a running buffer, the last an ended buffer but no
  // flag, so they give 1.
  const Case cases[] = {
      {"all in, buffer ended", true, kUtterance, 1, 0},
      {"late, buffer restarted", false, kUtterance, 1, 1},
      {"late one of the turn before", false, kUtterance - 1, 1, 1},
      {"part of the labels", true, kUtterance, 0, 1},
  };
  for (const Case& c : cases) {
    task_.labels.startUtterance();
    if (c.ended) task_.labels.stopUtterance();
    // Starts from the opposite of the expected value, so the check passes only if the alert writes
    // the field: the first case goes from 1 to 0, the others from 0 to 1.
    deco_parms.more_labels = 1 - c.more_labels;
    SpchMsgPtr m = Alert(c.utterance, 20, c.flags);
    EXPECT_EQ(Label_Alert(m.get()), 0) << c.name;
    EXPECT_EQ(deco_parms.more_labels, c.more_labels) << c.name;
  }
}

TEST_F(Control, MicOffLetsTheRestOfTheLabelsBeDecoded) {
  ASSERT_NE(Command("cmd", {"bad", "cab", "dab"}), nullptr);
  ASSERT_NO_FATAL_FAILURE(Plant({"cab"}, 0));
  ASSERT_EQ(DC_Dir.Start_Decoding(kClientId, "", "", "", kUtterance), 0);
  ASSERT_EQ(DC_Dir.Stop_Decoding(nullptr), 0);
  // Switching off does not end the utterance. The state stays at stopping, with the request id
  // kept, until the steps have used up the labels; only then does Drive leave it idle.
  EXPECT_EQ(deco_parms.state, kDecoderStopping);
  EXPECT_STREQ(deco_parms.request_id, kClientId);
  Drive();
  EXPECT_EQ(deco_parms.state, kDecoderIdle);
  EXPECT_NE(firmup_state().bestselP, nullptr);
  EXPECT_EQ(Firmed(), std::vector<std::string>{"cab"});
}

TEST_F(Control, RecognizeNextRunsTheClientAndPostsOnce) {
  // Stopped first, so that the running client counted below can only come from Recognize_Word.
  ASSERT_EQ(Clients.Stop(kClient), 1);
  ASSERT_NO_FATAL_FAILURE(Plant({"cab"}, 0));
  ASSERT_EQ(DC_Dir.Start_Decoding(kClientId, "", "", "", kUtterance), 0);
  // Drops the step posted by the start together with its flag. The first Recognize_Word then finds
  // nothing outstanding and posts; the second finds that post pending and only traces it.
  env_.posts.clear();
  dc_driver.waiting_for_iteration = 0;
  fixtures::LogCapture log;
  levels_.Set(Logfile::ENG, 1);
  ASSERT_EQ(DC_Dir.Recognize_Word(kClientId), 0);
  EXPECT_EQ(Clients.Running(), 1);
  EXPECT_EQ(env_.posts.size(), 1u);
  ASSERT_EQ(DC_Dir.Recognize_Word(kClientId), 0);
  EXPECT_EQ(env_.posts.size(), 1u) << "one request outstanding at most";
  EXPECT_TRUE(fixtures::Traced(log, "GET-NEXT - pending iteration or waiting for labels")) << fixtures::Dump(log);
}

TEST_F(Control, HaltWhileDecodingFirmsUpWhatIsThere) {
  ASSERT_NE(Command("cmd", {"bad", "cab", "dab"}), nullptr);
  ASSERT_NO_FATAL_FAILURE(Plant({"cab"}, 0));
  ASSERT_EQ(DC_Dir.Start_Decoding(kClientId, "", "", "", kUtterance), 0);
  // Steps until the word's hypotheses are there.
  for (int i = 0; i < 20 && firmup_state().bestselP == nullptr && deco_parms.stack_head->time == 0; ++i) {
    // Each round discards the pending post and runs a step directly. The loop ends at the first
    // best hypothesis, when the head stack leaves time 0, or after 20 steps, so a search that
    // makes no progress cannot hang the test.
    env_.posts.clear();
    dc_driver.waiting_for_iteration = 0;
    Iterate();
  }
  fixtures::LogCapture log;
  levels_.Set(Logfile::SRCH, 1);
  ASSERT_EQ(DC_Dir.Halt_Recognizer(kClient), 0);
  EXPECT_EQ(Clients.Running(), 0);
  EXPECT_TRUE(fixtures::Traced(log, "firmup: forced")) << fixtures::Dump(log);
  log.clear();
  // The client is no longer running, so a second halt must not firm up again; the log was cleared
  // to show only this call.
  ASSERT_EQ(DC_Dir.Halt_Recognizer(kClient), 0);
  EXPECT_FALSE(fixtures::Traced(log, "firmup:")) << "halted already";
}

// Isolated speech starts with the silence step. Where the leading silence
// is a run, the step finds no labels at the boundary: that is no end of the
// utterance, whichever decoder the last utterance ended with.
TEST_F(Control, ALeadingSilenceRunIsSkippedNotTakenForTheEnd) {
  // Labelled silence enough next to the word for the silence match to see
  // the speech start within the burst.
  constexpr int kKeep = 20;
  ASSERT_NE(Command("cmd", {"bad", "cab", "dab"}), nullptr);
  // The second round decodes the same word with the other flag value and the next utterance
  // number, 8 after 7.
  for (const int graph : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "graph flag left " << graph);
    WriteStored(task_, Planted({"cab"}, 0), kKeep);
    Clients.Run(kClient);  // the last result stopped it
    ASSERT_EQ(DC_Dir.Start_Decoding(kClientId, "", "", "", kUtterance + graph), 0);
    // Set after the start and before the first step, so the step sees this value whatever the
    // start left there.
    deco_parms.graph_mode = graph;
    fixtures::LogCapture log;
    levels_.Set(Logfile::SRCH, 1);
    // Takes the posted step off and runs just that one, so the jump and the state can be checked
    // before Drive decodes the rest.
    env_.posts.erase(env_.posts.begin());
    Start_Iteration(nullptr);
    // The last 20 frames of the leading silence are labelled and those before them form the run,
    // so the first frame with labels is kLeadSilence - 20, where the jump has to land.
    const std::string jump = "Wrong mode labels: jump from 0 to " + std::to_string(control_fixture::kLeadSilence - kKeep);
    EXPECT_TRUE(fixtures::Traced(log, jump.c_str())) << fixtures::Dump(log);
    EXPECT_EQ(deco_parms.state, kDecoderDecoding);
    Drive();
    EXPECT_EQ(deco_parms.state, kDecoderIdle);
    EXPECT_EQ(Firmed(), std::vector<std::string>{"cab"}) << fixtures::Dump(log);
  }
}

}  // namespace dc_control_test
