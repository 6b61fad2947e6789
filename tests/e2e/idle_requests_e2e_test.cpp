// Requests that find nothing to act on, through the running engine and
// tqcli: each answers as the protocol has it for that request, names what it
// found in the trace stream (the run directory's engine.log), and leaves the
// session's recording as it was (same size, still playable).

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_base.h"
#include "tqcli_run.h"

namespace idle_requests_e2e_test {

using tqcli_run::CliRun;
using tqcli_run::Has;

// One case of the table below. The test writes the requests into a single tqcli script, looks for
// said in that run's output and for logged in the engine's log, so a row is added without new
// checking code.
struct Row {
  const char* what;
  std::vector<std::string> requests;  // one request a line
  // Pieces of output, not always whole lines. Each is searched for from the end of the one before,
  // so a row that lists them out of order fails.
  std::vector<std::string> said;      // in this order after the row's first line
  // Looked up anywhere in the log as it stands after the run; neither order nor repetition counts,
  // and rows may expect the same line.
  std::vector<std::string> logged;    // its lines in the trace stream
};

// Adds to the demo engine what both tests need to look at it from outside: its log, and a tqcli
// run against its run directory.
class IdleRequests : public DemoEngineTest {
 protected:
  // Reads the file anew on each call, so a call made after a request also sees the lines that
  // request added.
  std::string TraceStream() { return fixtures::ReadFile(engine_.run_dir() + "/engine.log"); }
  // Passes the words of a request as tqcli arguments. Each call is a run of its own, so requests
  // that need one session have to share a call, with ";" between them.
  CliRun Cli(const std::vector<std::string>& requests) {
    std::vector<std::string> args = {"--run", engine_.run_dir(), "--services", "0x203"};
    args.insert(args.end(), requests.begin(), requests.end());
    return tqcli_run::RunCli(args);
  }
};

// One recognizer session records the demo's first sentence ("bad cab", tags
// 0x10001 and 0x10002) with every file kept, then sends each row's requests
// and sizes its speech data after each.
TEST_F(IdleRequests, EachSaysWhyInTheTraceStreamAndKeepsTheRecording) {
  // Both values are hex digits without the 0x. The second is the first with 0x40 cleared, the one
  // flag a discard uses: ffffffff leaves ffffffbf, while 1 leaves 1.
  auto ignored = [](const std::string& flags, const std::string& bits) {
    return "Discard_Speech_Data: flags 0x" + flags +
           ": a discard uses only 0x40 (drop the adaptation data); 0x" + bits + " ignored\n";
  };
  // A range given as 1-1 names no utterance and is logged as 0:1-0:1. The session's recording is
  // utterance 1, so the flag rows can send this range without losing a word of it.
  const std::string no_utterance_0 =
      "Discard_Speech_Data: range 0:1-0:1 discards nothing: the session has no utterance 0\n";
  // A tag holds the utterance above its low 16 bits and the word in them: 0x20001 is word 1 of
  // utterance 2, 0x10003 is word 3 of utterance 1. The rows run in one session in this order, and
  // the order matters: the appending restore reads the sd1.arc that the row before it saved.
  std::vector<Row> rows = {
      {"alternates of an utterance the session does not have",
       {"alternates 0x20001"},
       {"reply: TQ_QUERY_ALTERNATES_REPLY rc: 0 "},
       {"Query_Alternates: no alternates of tag 0x20001: the session has no utterance 2\n"}},
      {"alternates of a word the utterance does not have",
       {"alternates 0x10003"},
       {"reply: TQ_QUERY_ALTERNATES_REPLY rc: 0 "},
       {"Query_Alternates: no alternates of tag 0x10003: utterance 1 has no word 3\n"}},
      {"a correction of an utterance the session does not have",
       {"correct 0x20001 dab"},
       {"reply: TQ_WORD_CORRECTION_REPLY rc: 0 ", "word added: 42 (TQ_RC_NOT_ADDED)"},
       {"BSI_Direct::Correct_Word: tag 0x20001 names no recognized word: utterance 2 has no tag "
        "map (no such "
        "utterance, or its files are gone)\n"}},
      {"a correction of a word the utterance does not have",
       {"correct 0x10005 dab"},
       {"reply: TQ_WORD_CORRECTION_REPLY rc: 0 ", "word added: 42 (TQ_RC_NOT_ADDED)"},
       {"BSI_Direct::Correct_Word: tag 0x10005 names no recognized word: utterance 1 has no word "
        "5\n"}},
      {"a playback of an utterance the session does not have",
       {"play 7", "wait 5 TQ_PLAY_UTTERANCE_STATUS", "wait 5 TQ_PLAY_UTTERANCE_STATUS"},
       {"reply: TQ_PLAY_UTTERANCE_REPLY rc: 0 ",
        "message: TQ_PLAY_UTTERANCE_STATUS rc: 10 (TQ_RC_BAD_AUDIO)\nplayback of utterance 7: "
        "state 101 (ended)"},
       {"Play_Utterance: utterance 7 has nothing to play: the session has no such utterance; its "
        "playback ends in failure\n"}},
      {"a discard with flag 1",
       {"discard-speech-data 1 1-1"},
       {"reply: TQ_DISCARD_SPEECH_DATA_REPLY rc: 0 "},
       {ignored("1", "1"), no_utterance_0}},
      {"a discard with flag 2",
       {"discard-speech-data 2 1-1"},
       {"reply: TQ_DISCARD_SPEECH_DATA_REPLY rc: 0 "},
       {ignored("2", "2"), no_utterance_0}},
      {"a discard with flag 4",
       {"discard-speech-data 4 1-1"},
       {"reply: TQ_DISCARD_SPEECH_DATA_REPLY rc: 0 "},
       {ignored("4", "4"), no_utterance_0}},
      {"a discard with flag 8",
       {"discard-speech-data 8 1-1"},
       {"reply: TQ_DISCARD_SPEECH_DATA_REPLY rc: 0 "},
       {ignored("8", "8"), no_utterance_0}},
      {"a discard with flag 0x10",
       {"discard-speech-data 0x10 1-1"},
       {"reply: TQ_DISCARD_SPEECH_DATA_REPLY rc: 0 "},
       {ignored("10", "10"), no_utterance_0}},
      // As many words as the utterance has, but past its end: it once
      // erased the whole utterance.
      {"a discard of words past the utterance's end",
       {"discard-speech-data 0 1:3-1:4"},
       {"reply: TQ_DISCARD_SPEECH_DATA_REPLY rc: 0 "},
       {"Discard_Speech_Data: range 1:3-1:4 discards nothing: utterance 1 has words 1 to 2\n"}},
      {"a discard across utterances the session does not have",
       {"discard-speech-data 0 2:1-3:1"},
       {"reply: TQ_DISCARD_SPEECH_DATA_REPLY rc: 0 "},
       {"Discard_Speech_Data: range 2:1-3:1 discards nothing: the session has no utterance from "
        "2 to 3\n"}},
      {"a discard whose range runs backwards",
       {"discard-speech-data 0 1:2-1:1"},
       {"reply: TQ_DISCARD_SPEECH_DATA_REPLY rc: 0 "},
       {"Discard_Speech_Data: range 1:2-1:1 discards nothing: it starts after its end\n"}},
      {"a drop of adaptation data that was never saved",
       {"discard-speech-data 0xFFFFFFFF 1-1"},
       {"reply: TQ_DISCARD_SPEECH_DATA_REPLY rc: 60 "},
       {ignored("ffffffff", "ffffffbf"),
        "DiscardAdaptation: dropped no adaptation data of user 'demo' (enrollment 'demo01'): "
        "none was saved (a save with flag 0x10 keeps some), no index '" +
            engine_.base() + "/trn/demo/dictation/demo01.cfg'\n"}},
      {"a restore of an archive without data files",
       {"save-speech-data sd1.arc 1 1", "restore-speech-data sd1.arc 1 1"},
       {"reply: TQ_SAVE_SPEECH_DATA_REPLY rc: 0 ", "archive: sd1.arc size: 290\n",
        "reply: TQ_RESTORE_SPEECH_DATA_REPLY rc: 111 (TQ_RC_BAD_VALUE)"},
       {"RestoreSession: refused archive '" + engine_.base() +
        "/archives/sd1.arc': it holds no data file, so there is nothing to restore; the "
        "session keeps its 1 utterance\n"}},
      {"an appending restore of an archive without data files",
       {"restore-speech-data sd1.arc 1 4"},
       {"reply: TQ_RESTORE_SPEECH_DATA_REPLY rc: 111 (TQ_RC_BAD_VALUE)"},
       {"RestoreSession: refused archive '" + engine_.base() +
        "/archives/sd1.arc': it holds no data file, so there is nothing to restore; nothing "
        "is added to the session\n"}},
  };

  // One script for one session, since the rows need the utterance recorded here. The closing
  // query-speech-data gives the size that later ones are compared with.
  std::string input =
      "init-recognizer demo demo01 toy \"pcm;audlinux.so;;file:demo_1.wav,play=played.wav\"\n"
      "set TQ_SAVE_AUDIO 0x1e\n"
      "enable text\n"
      "next-word\n"
      "mic-on\n"
      "wait 10 TQ_UTTERANCE_COMPLETED\n"
      "query-speech-data 2\n";
  // The query after each row puts a size line behind its replies, so a change in the recording is
  // pinned to the row that made it.
  for (const Row& row : rows) {
    for (const std::string& r : row.requests) input += r + "\n";
    input += "query-speech-data 2\n";
  }
  // A playback reports its status twice, first 100 and then 101 when it ended, so it takes two
  // waits to reach the end checked below.
  input += "play 1\nwait 5 TQ_PLAY_UTTERANCE_STATUS\nwait 5 TQ_PLAY_UTTERANCE_STATUS\n";
  const CliRun run =
      tqcli_run::RunCli({"--run", engine_.run_dir(), "--services", "0x203", "-"}, "", &input);
  SCOPED_TRACE(run.out);
  // Finding the second word shows that the sentence was recognized to its end, and gives the place
  // after which the first size line is the baseline.
  const std::size_t recorded = run.out.find("word: cab\ttag 0x10002\n");
  ASSERT_NE(recorded, std::string::npos);
  const std::size_t sized = run.out.find("size: ", recorded);
  ASSERT_NE(sized, std::string::npos);
  // Takes the line with its line break: with "size: " at 500 and the break at 510, 11 characters.
  // The break keeps a size from matching a longer one that starts with the same digits.
  const std::string size = run.out.substr(sized, run.out.find('\n', sized) - sized + 1);
  // With nothing recorded, the size would stay the same whatever a request did, and the
  // comparisons below would prove nothing.
  ASSERT_NE(size, "size: 0\n");

  const std::string said = TraceStream();
  // A cursor that only moves forward through the output. Several rows expect the very same reply,
  // and this makes each of them find its own.
  std::size_t at = sized + size.size();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (const std::string& line : row.said) {
      const std::size_t found = run.out.find(line, at);
      // Stops the test, because a position computed from npos would wrap round and mislead the
      // rows that follow.
      ASSERT_NE(found, std::string::npos) << line;
      // Moving past the match also matters for the save row: its "archive: sd1.arc size: 290"
      // contains "size: " and would otherwise be taken for the speech data's size.
      at = found + line.size();
    }
    for (const std::string& line : row.logged) EXPECT_TRUE(Has(said, line)) << line << said;
    // The speech data measures as it did before the request.
    const std::size_t next = run.out.find("size: ", at);
    ASSERT_NE(next, std::string::npos);
    EXPECT_EQ(run.out.substr(next, size.size()), size);
    at = next + size.size();
  }
  // The demo's enrollment is at its model's rate: nothing to say.
  EXPECT_FALSE(Has(said, "Omba: enrollment")) << said;
  // The recording still plays, to its end.
  EXPECT_TRUE(Has(run.out.substr(at),
                  "message: TQ_PLAY_UTTERANCE_STATUS rc: 0 (TQ_RC_OK)\nplayback of utterance 1: "
                  "state 101 (ended)"));
  // A WAVE file's plain header is 44 bytes, so a larger file holds samples that were played.
  EXPECT_GT(fixtures::ReadFile(engine_.run_dir() + "/audio/played.wav").size(), 44u);
}

// A user's own enrollment at a rate no model of its language has, and the
// training of an enrollment with nothing recorded.
TEST_F(IdleRequests, AnEnrollmentSaysWhatItsRateAndItsTrainingCanBe) {
  ASSERT_EQ(Cli({"add-user", "newbie", "New Comer", "x"}).status, 0);
  // n3 gets a rate the language's models do not run at, n4 below gets theirs. Both are accepted;
  // the difference shows in the log alone.
  const CliRun at16 = Cli({"add-enrollid", "newbie", "n3", "en_US", "x", "16"});
  EXPECT_EQ(at16.status, 0) << at16.out;
  const CliRun at22 = Cli({"add-enrollid", "newbie", "n4", "en_US", "x", "22"});
  EXPECT_EQ(at22.status, 0) << at22.out;
  const std::string rate_line =
      "Add_EnrollId: enrollment 'n3' of user 'newbie' is listed at sample rate 16 kHz, but the "
      "models of language 'en_US' run at 22 kHz: its sessions take their rate from the model, "
      "and audio at 16 kHz is refused\n";
  EXPECT_TRUE(Has(TraceStream(), rate_line)) << TraceStream();
  // Looks for just the start of the line, so a complaint about n4 is caught whatever rate it
  // names.
  EXPECT_FALSE(Has(TraceStream(), "enrollment 'n4' of user 'newbie' is listed")) << TraceStream();
  // A session of it runs, at the model's rate, and says so.
  const CliRun session = Cli({"init-recognizer", "newbie", "n3", "toy", "pcm;audlinux.so;;null"});
  EXPECT_EQ(session.status, 0) << session.out;
  EXPECT_TRUE(Has(TraceStream(),
                  "Omba: enrollment 'n3' of user 'newbie' is at 16 kHz, a rate model 'vec39' has "
                  "no prototypes for; the session runs at the model's 22 kHz\n"))
      << TraceStream();

  ASSERT_EQ(Cli({"set-default", "newbie", "task", "toy"}).status, 0);
  // Both requests share one run so that the second ends the session the first began. No mic-on
  // comes between them, which leaves the training without a sentence.
  const CliRun ended = Cli({"init-enrollment", "newbie", "n4", "recorded",
                            "pcm;audlinux.so;;file:demo_1.wav", ";", "terminate-enrollment", "2"});
  // Ending the enrollment succeeds even with nothing to train; the failure shows later, in the
  // enrollment's listed status.
  EXPECT_TRUE(Has(ended.out, "reply: TQ_TERMINATE_ENROLLMENT_REPLY rc: 0 ")) << ended.out;
  EXPECT_TRUE(Has(TraceStream(),
                  "Terminate_Enrollment: enrollment 'n4' of user 'newbie' has no recorded "
                  "sentence of script 'recorded': its training finds nothing to train and the "
                  "enrollment ends Failed (make it anew to record); record sentences (mic-on) "
                  "before terminate-enrollment 2\n"))
      << TraceStream();
  // The training ends on its own: failed, not complete at 100 percent.
  // While it runs the user's enrollments list as training or unknown.
  std::string n4;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Stops at 109 as well as 108, so an outcome other than failed is reported by the check below at
  // once and not after the 20 seconds. The empty n4 makes the first pass certain.
  while (!Has(n4, "status 108 ") && !Has(n4, "status 109 ")) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << n4;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string listed = Cli({"enrollids", "newbie"}).out;
    // The tab ends the name, so an enrollment such as n40 would not match.
    const std::size_t at = listed.find("enrollid: n4\t");
    // Keeps just n4's own line, so another enrollment's status cannot end the loop. A listing
    // without n4 gives an empty string and the polling goes on.
    n4 = at == std::string::npos ? "" : listed.substr(at, listed.find('\n', at) - at);
  }
  EXPECT_TRUE(Has(n4, "script recorded\tstatus 108 (failed)\tpercent 0\t")) << n4;
  // The trainer writes its reason to a log of its own, apart from the trace stream.
  EXPECT_TRUE(Has(fixtures::ReadFile(engine_.run_dir() + "/train.log"),
                  "train: no sentence of script recorded is recorded; nothing to train\n"));
}

}  // namespace idle_requests_e2e_test
