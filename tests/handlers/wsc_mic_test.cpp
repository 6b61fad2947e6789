/*
 * Calls the microphone and playback handlers directly with built requests, then checks the
 * client's reply, the calls that reached the audio side and the server state left behind. A test
 * first builds a world, which installs a recording back end and attaches a client that holds the
 * focus; it then sets microphone and session state, runs a handler and collects the reply. The
 * handlers read and write process-wide records such as wsi_current, wsi_parms and wsi_clients, so
 * the world's teardown puts back the ones the next test would stumble over. The tests for starting
 * a recording use a larger world whose session has an open decoder and a directory for its files.
 */
#include "handlers/wsc_mic.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures/scoped_env.h"
#include "foundation/sysvars.h"
#include "handler_test_util.h"
#include "protocol/msg_types.h"
#include "protocol/playback_msgs.h"
#include "protocol/return_codes.h"
#include "server/clients.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/utterance_in_flight.h"
#include "server/wsi_direct.h"
#include "standins/test_mic.h"

// The microphone and playback handlers over a recording audio side.
namespace wsc_mic_test {

using handler_test::Request;

constexpr int kApp = 0x71;
constexpr int kOther = 0x72;
constexpr int16_t kSynch = 33;

// Building a std::string from a null pointer is undefined, and a null file name carries meaning
// here: it shows as "<null>", distinct from an empty name.
std::string Str(const char* s) { return s ? s : "<null>"; }

// Turns most calls into one line of text in calls, so a single vector comparison checks the
// arguments, the order and the absence of further calls. The result codes are plain fields that a
// test sets before it runs the handler.
class FakeMic final : public MicBackEnd {
 public:
  // Keeps the arguments of the latest start in started, while calls gets only the bare "audio
  // start". The flags become unsigned so that values with the top bit set, such as 0x80000002,
  // compare without sign trouble. The start time is written even when start_rc reports a failure.
  int Start_Processing(const char*, const char* pcm, const char* cep, const char* labels,
                       int save_flags, int utterance, unsigned int* start_time) override {
    Note("audio start");
    started =
        Started{Str(pcm), Str(cep), Str(labels), static_cast<uint32_t>(save_flags), utterance};
    *start_time = start;
    return start_rc;
  }
  int Start_Decoding(const char*, const char* bsf, const char* alt, const char* tag,
                     int utterance) override {
    Note("decoder start " + Str(bsf) + "|" + Str(alt) + "|" + Str(tag) + " " +
         std::to_string(utterance));
    return 0;
  }
  // Kept apart from calls: the order of a start is checked on its own.
  void Finish_Decoding() override { finished_at.push_back(calls.size()); }
  // Decides the extension of the cepstra file in a start: 0 gives "cep", 1 gives "ccp".
  int Compressed_Cepstra() override { return compressed; }
  void Audio_Level_Wanted(int wanted) override { level_wanted = wanted; }
  int Play_Message(const char*, const char* name, const char* path) override {
    Note("play message " + Str(name) + " " + Str(path));
    return play_rc;
  }
  int Stop_Processing(unsigned int* end_time) override {
    Note("audio stop");
    *end_time = end;
    return stop_rc;
  }
  void Stop_Decoding(const char* id) override { Note("decoder stop " + Str(id)); }
  // Tags are written in decimal, so 0x10001 appears as 65537 in the expected text.
  int Play_Words(const char*, int count, int* tags, int options) override {
    std::string call = "play words";
    for (int i = 0; i < count; ++i) call += " " + std::to_string(tags[i]);
    Note(call + " options " + std::to_string(options));
    return play_rc;
  }
  int Play_Utterance(const char*, const char* path, int utterance) override {
    Note("play utterance " + Str(path) + " " + std::to_string(utterance));
    return play_rc;
  }
  // Shares play_rc with the play calls, so one field sets the result of whichever playback call a
  // test makes.
  int Stop_Playback(const char*) override {
    Note("stop playback");
    return play_rc;
  }
  void Pace_Playback() override { Note("pace"); }
  int Microphone(int on) override {
    Note("microphone " + std::to_string(on));
    return 0;
  }
  // The two numbers are the result code and the state: a successful start is seen as "notify 0 0"
  // and a stop as "notify 0 1".
  void Notify_Mic_State(int rc, int state) override {
    Note("notify " + std::to_string(rc) + " " + std::to_string(state));
  }
  void Note(std::string call) { calls.push_back(std::move(call)); }

  struct Started {
    std::string pcm, cep, labels;
    uint32_t flags = 0;
    int utterance = 0;
  };
  int stop_rc = 0;
  int play_rc = 0;
  int start_rc = 0;
  int compressed = 0;
  // Starts at -1, a value the tests never expect, so that finding 0 proves the handler really made
  // the call.
  int level_wanted = -1;
  unsigned int end = 0;
  unsigned int start = 0;
  // Overwritten by each start. Before the first one its strings are empty rather than "<null>".
  Started started;
  std::vector<std::string> calls;
  std::vector<std::size_t> finished_at;  // calls made before each Finish_Decoding
};

// Swaps the given back end in for its lifetime and holds the one it replaced. It does not own
// either pointer, and copying is barred because a second destructor would install the previous one
// again.
class Installed {
 public:
  explicit Installed(MicBackEnd* b) : previous_(InstallMicBackEnd(b)) {}
  // Undoes what handlers and tests leave in process-wide records. A field that a new test changes
  // in wsi_current, wsi_parms or wsi_decode belongs in this list too, or its value carries over
  // into the next test or the next table row.
  ~Installed() {
    InstallMicBackEnd(previous_);
    Set_Test_Mic(false);
    // The session's turn holds the utterance and sentence numbers and the keep flag; clearing it
    // lets numbering start afresh. There may be no session at this point.
    if (Session* s = sessionState()) s->turn() = {};
    wsi_current.decoding_utterance = 0;
    wsi_current.decoding_session = nullptr;
    wsi_current.recording_closed = 0;
    wsi_current.decoding_busy = 0;
    wsi_current.audio_type[0] = '\0';
    wsi_parms.min_free_space = 0;
    wsi_parms.client_time_base = 0;
    wsi_parms.mic_off_time = 0;
    wsi_decode.enrollment_failed = 0;
    // A recording still in flight would make the microphone count as on for whatever runs next.
    End_Utterance();
  }
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;

 private:
  MicBackEnd* previous_;
};

// A client of a state that holds the focus, the microphone off.
struct MicWorld {
  // Focus is recorded as both the application id and the connection handle, and both are set to
  // this client. Tests that need it elsewhere overwrite the header afterwards.
  explicit MicWorld(int32_t state = kStateRecognition) {
    Set_Test_Mic(false);
    n = w.Attach(kApp, state);
    w.Send(n);
    wsi_clients.header.focus_owner = kApp;
    wsi_clients.header.focus_handle = w.Record(n).handle;
  }
  SpchMsgPtr Reply() { return w.OneReply(n); }

  // The member order matters. Members are destroyed in reverse, so installed goes first and takes
  // the back end pointer away while mic and the world are still alive.
  handler_test::World w;
  FakeMic mic;
  Installed installed{&mic};
  int n = 0;
};

// Ties a handler to its request and reply types, so one table loop can run different handlers and
// still check that each answers with its own reply type.
struct Call {
  int (*handler)(_SPCH_MSG*);
  int32_t type;
  int32_t reply_type;
};

const Call kMicOffCall{Mic_Off, TQ_MIC_OFF, TQ_MIC_OFF_REPLY};
const Call kPlayWords{Play_Words, TQ_PLAY_WORDS, TQ_PLAY_WORDS_REPLY};
const Call kPlayUtterance{Play_Utterance, TQ_PLAY_UTTERANCE, TQ_PLAY_UTTERANCE_REPLY};
const Call kCancel{Cancel_Playback, TQ_CANCEL_PLAYBACK, TQ_CANCEL_PLAYBACK_REPLY};
const Call kRequestOn{Request_Mic_On, TQ_REQUEST_MIC_ON, TQ_REQUEST_MIC_ON_REPLY};
const Call kRequestOff{Request_Mic_Off, TQ_REQUEST_MIC_OFF, TQ_REQUEST_MIC_OFF_REPLY};

// Builds a request with the tag count, the options and the tags themselves. With no tags, the
// count is 0 and the array position is never written, which is the case the handler must refuse.
Request PlayWords(const std::vector<int32_t>& tags, uint32_t options) {
  Request q(TQ_PLAY_WORDS, kApp, kSynch);
  q.I16(tq_play_words_msg::kTagCount, static_cast<int16_t>(tags.size()));
  q.U32(tq_play_words_msg::kOptions, options);
  if (!tags.empty()) {
    // The tag array follows the fixed fields in the data area.
    const uint32_t at = 200;
    // Each tag takes four bytes, so two tags land at 200 and 204. The kTags field then holds the
    // position 200, not a pointer.
    for (std::size_t i = 0; i < tags.size(); ++i) q.I32(static_cast<uint32_t>(at + 4 * i), tags[i]);
    q.U32(tq_play_words_msg::kTags, at);
  }
  return q;
}

TEST(MicRefusals, WrongStatesAndMicrophoneStatesGetTheirCodes) {
  struct Case {
    const char* label;
    const Call* call;
    int32_t state;
    bool mic;
    int rc;
  };
  // Each row is wrong in one respect. The first has the microphone on, so its refusal must come
  // from the attached state and cannot be confused with the already-off code of the second.
  const Case cases[] = {
      {"mic off attached", &kMicOffCall, kStateAttached, true, TQ_RC_NOT_VALID_REQUEST},
      {"mic off while off", &kMicOffCall, kStateRecognition, false, TQ_RC_MIC_ALREADY_OFF},
      {"play utterance mic on", &kPlayUtterance, kStateRecognition, true, TQ_RC_NOT_WHILE_MIC_ON},
      {"play utterance training", &kPlayUtterance, kStateTrainingStarted, false,
       TQ_RC_NOT_VALID_REQUEST},
      {"cancel attached", &kCancel, kStateAttached, false, TQ_RC_NOT_VALID_REQUEST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MicWorld world(c.state);
    Set_Test_Mic(c.mic);
    Request q(c.call->type, kApp, kSynch);
    c.call->handler(q.get());
    SpchMsgPtr reply = world.Reply();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type(), static_cast<uint32_t>(c.call->reply_type));
    EXPECT_EQ(reply->rc(), c.rc);
    EXPECT_EQ(reply->synch(), kSynch);
    EXPECT_TRUE(world.mic.calls.empty());
    // Without an argument Mic_On asks whether the microphone is on; with a message it is the
    // handler that starts a recording. A refusal must leave the answer as it was.
    EXPECT_EQ(Mic_On(), c.mic);
  }
}

TEST(MicOff, StopsAudioAndDecodingRepliesTheAudioResultAndNotifies) {
  // A failing audio stop, here 9, changes only the reply: the decoder is still stopped, the
  // microphone still goes off, and the notification still carries 0.
  for (int stop_rc : {0, 9}) {
    SCOPED_TRACE(stop_rc);
    MicWorld world;
    Set_Test_Mic(true);
    world.mic.stop_rc = stop_rc;
    world.mic.end = 4321;
    Request q(TQ_MIC_OFF, kApp, kSynch);
    Mic_Off(q.get());
    SpchMsgPtr reply = world.Reply();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), stop_rc);
    ASSERT_EQ(world.mic.calls.size(), 3u);
    EXPECT_EQ(world.mic.calls[0], "audio stop");
    // Only the beginning is compared, because the rest is the id handed to the decoder, which this
    // test leaves open.
    EXPECT_EQ(world.mic.calls[1].rfind("decoder stop", 0), 0u);
    EXPECT_EQ(world.mic.calls[2], "notify 0 1");
    EXPECT_FALSE(Mic_On());
    // The end time reported by the audio side is stored in both passes, so a failing stop does not
    // lose it.
    EXPECT_EQ(wsi_parms.mic_off_time, 4321u);
  }
}

// A focus taker switching another's recording off: the decoder keeps the
// utterance its speaker's, so the completion is never the switcher's. With
// no recording in flight the microphone is off, whatever was asked before.
TEST(MicOff, AnothersRecordingStaysItsSpeakers) {
  for (const bool recording : {true, false}) {
    SCOPED_TRACE(recording);
    MicWorld world;
    if (recording) {
      UtteranceInFlight speaker;
      speaker.appid = kOther;
      speaker.request_id = "1~72~1";
      speaker.utterance = 1;
      speaker.kind = kKindRecognition;
      // The microphone is not switched on separately: the record in flight alone makes it count as
      // on, which is why the other pass, without a record, gets the already-off code.
      Begin_Utterance(speaker);
    }
    Request q(TQ_MIC_OFF, kApp, kSynch);
    Mic_Off(q.get());
    SpchMsgPtr reply = world.Reply();
    ASSERT_NE(reply, nullptr);
    if (!recording) {
      EXPECT_EQ(reply->rc(), TQ_RC_MIC_ALREADY_OFF);
      EXPECT_TRUE(world.mic.calls.empty());
      continue;
    }
    ASSERT_EQ(world.mic.calls.size(), 3u);
    // The switcher is kApp but the record belongs to kOther, so no request id is handed over, not
    // even the speaker's "1~72~1".
    EXPECT_EQ(world.mic.calls[1], "decoder stop <null>");
    EXPECT_EQ(Utterance_In_Flight(), nullptr);
    EXPECT_FALSE(Mic_On());
  }
}

TEST(PlayWords, NeedsTagsAndPassesThemWithTheOptions) {
  {
    MicWorld world;
    Request q = PlayWords({}, 0);
    Play_Words(q.get());
    SpchMsgPtr reply = world.Reply();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), TQ_RC_BAD_TAG);
    EXPECT_TRUE(world.mic.calls.empty());
  }
  {
    MicWorld world;
    Set_Test_Mic(true);
    Request q = PlayWords({7}, 0);
    Play_Words(q.get());
    SpchMsgPtr reply = world.Reply();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), TQ_RC_NOT_WHILE_MIC_ON);
  }
  {
    MicWorld world;
    // The driver's code comes back in the reply unchanged, unlike in utterance playback, where the
    // reply stays 0.
    world.mic.play_rc = 12;
    Request q = PlayWords({0x10001, 0x10003}, 8);
    Play_Words(q.get());
    SpchMsgPtr reply = world.Reply();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_PLAY_WORDS_REPLY));
    EXPECT_EQ(reply->rc(), 12);
    EXPECT_EQ(world.mic.calls, (std::vector<std::string>{"play words 65537 65539 options 8"}));
  }
}

TEST(PlayUtterance, PlaysThePcmFileElseTheCompressedCepstraAndRepliesZero) {
  for (bool pcm_kept : {true, false}) {
    SCOPED_TRACE(pcm_kept);
    MicWorld world;
    world.mic.play_rc = 5;  // the reply does not carry it
    const std::string dir = world.w.tree.base() + "/session";
    // The assertion also proves that the directory did not exist before, so a file from the first
    // pass cannot be found in the second.
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    ASSERT_NE(sessionState(), nullptr);
    sessionState()->setSessionPath(dir.c_str());
    // An empty file is enough for the PCM name to be chosen. In the other pass the ".ccp" path is
    // handed to the driver although no such file was made, so a missing one is left for the driver
    // to report.
    if (pcm_kept) {
      FILE* f = std::fopen((dir + "/3.pcm").c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fclose(f);
    }
    Request q(TQ_PLAY_UTTERANCE, kApp, kSynch);
    q.I32(tq_play_utterance_msg::kUttno, 3);
    Play_Utterance(q.get());
    SpchMsgPtr reply = world.Reply();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), 0);
    const std::string file = dir + (pcm_kept ? "/3.pcm" : "/3.ccp");
    EXPECT_EQ(world.mic.calls, (std::vector<std::string>{"play utterance " + file + " 3"}));
  }
}

TEST(CancelPlayback, RepliesTheDriversResultWithoutTheFocus) {
  MicWorld world;
  // The focus is moved to another application, yet the request must still reach the driver.
  wsi_clients.header.focus_owner = kOther;
  world.mic.play_rc = 0;
  Request q(TQ_CANCEL_PLAYBACK, kApp, kSynch);
  Cancel_Playback(q.get());
  SpchMsgPtr reply = world.Reply();
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), 0);
  EXPECT_EQ(world.mic.calls, (std::vector<std::string>{"stop playback"}));
}

TEST(RequestMic, TheFocusClientIsAskedAndNoFocusClientGives170) {
  struct Case {
    const Call* call;
    bool focus;
    int rc;
    const char* asked;
  };
  const Case cases[] = {
      {&kRequestOn, true, 0, "microphone 1"},
      {&kRequestOff, true, 0, "microphone 0"},
      {&kRequestOn, false, TQ_RC_NO_FOCUS_APP, nullptr},
      {&kRequestOff, false, TQ_RC_NO_FOCUS_APP, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.call->type) + (c.focus ? " focus" : " none"));
    // Any state may ask.
    MicWorld world(kStateAttached);
    if (!c.focus) {
      // No focus client is written as owner 0 together with handle -1. Both are set, so the
      // refusal does not depend on which of them the handler looks at.
      wsi_clients.header.focus_owner = 0;
      wsi_clients.header.focus_handle = -1;
    }
    Request q(c.call->type, kApp, kSynch);
    c.call->handler(q.get());
    SpchMsgPtr reply = world.Reply();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type(), static_cast<uint32_t>(c.call->reply_type));
    EXPECT_EQ(reply->rc(), c.rc);
    EXPECT_EQ(world.mic.calls,
              c.asked ? std::vector<std::string>{c.asked} : std::vector<std::string>{});
  }
}

TEST(PacePlayback, FeedsTheDriverAndRepliesNothing) {
  MicWorld world;
  // The message comes with application id 0 and synch 0, so it names no client to answer; the
  // attached client must see nothing.
  Request q(TQ_PACE_PLAYBACK_MSG, 0, 0);
  EXPECT_EQ(Pace_Playback(q.get()), 0);
  EXPECT_EQ(world.mic.calls, (std::vector<std::string>{"pace"}));
  EXPECT_TRUE(world.w.Replies(world.n).empty());
}

// A client whose session's decoder is open, its files under dir.
struct MicOnWorld : MicWorld {
  // Returns early when there is no session, so a test must check session before using it. The
  // pointer is borrowed from the server and stays valid only while the world does.
  explicit MicOnWorld(int32_t state = kStateRecognition) : MicWorld(state) {
    dir = w.tree.base() + "/session";
    ::mkdir(dir.c_str(), 0755);
    session = sessionState();
    if (session == nullptr) return;
    session->setSessionPath(dir.c_str());
    // Zero means the decoder is open. A test that sets 1 here gets its start refused.
    session->setinit_dec(0);
    // Enrollment utterances keep their files in the same directory.
    session->setEnrollId("enr01");
    session->setScriptId("demo");
    session->setCepDirectory(dir.c_str());
    session->setTagDirectory(dir.c_str());
    session->setBsfDirectory(dir.c_str());
  }
  // Sends one start request and hands back its reply. It can be called again in the same world,
  // but the microphone must be switched off in between or the second start is refused.
  SpchMsgPtr On() {
    Request q(TQ_MIC_ON, kApp, kSynch);
    Mic_On(q.get());
    return Reply();
  }
  std::string dir;
  Session* session = nullptr;
};

// The PCM-save path variable, put back when the test ends.
class PcmSave {
 public:
  // Read first: the first read fills the cache from the configuration.
  explicit PcmSave(const char* value) : saved_(sysvget(SPCH_PCMSAV)) {
    sysvset(SPCH_PCMSAV, value);
  }
  ~PcmSave() { sysvset(SPCH_PCMSAV, saved_.c_str()); }
  PcmSave(const PcmSave&) = delete;
  PcmSave& operator=(const PcmSave&) = delete;

 private:
  // A copy of its own, so the sysvset in the constructor cannot alter the value to be restored.
  std::string saved_;
};

TEST(MicOn, SaveFlagsGrowAsTheSessionAndTheEnvironmentAsk) {
  struct Case {
    const char* label;
    int32_t state;
    uint32_t save;  // the session's word before
    int enroll_type;
    const char* labels_env;  // SAVE_LABELS; null: unset
    const char* pcm_save;    // SPCH_PCMSAV
    const char* audio_type;
    uint32_t flags;  // what the audio side is given
  };
  // For example, 0x10 brings in 8 and, the word being non-zero, 0x80000000, which makes
  // 0x80000018. Labels or PCM asked for from outside the session do not bring the top bit: they
  // give 0x40000000 and 0x10000002. An enrollment ignores the session's word, so 6 becomes 0, and
  // goes by its enroll type. With "fes" audio, 0x1a loses 2 and 8 and keeps 0x10, giving
  // 0x80000010.
  const Case cases[] = {
      {"nothing kept", kStateRecognition, 0, 0, nullptr, "", "pcm", 0},
      {"non-zero gains the tag map", kStateRecognition, 2, 0, nullptr, "", "pcm", 0x80000002u},
      {"baseforms bring cepstra", kStateRecognition, 0x10, 0, nullptr, "", "pcm", 0x80000018u},
      {"labels asked by the environment", kStateRecognition, 0, 0, "", "", "pcm", 0x40000000u},
      {"pcm kept by the path variable", kStateRecognition, 0, 0, nullptr, "TRUE", "pcm",
       0x10000002u},
      {"enrollment keeping cepstra", kStateEnrollment, 0, 8, nullptr, "", "pcm", 0x80000018u},
      {"enrollment without", kStateEnrollment, 6, 0, nullptr, "", "pcm", 0},
      {"label audio cannot give pcm or cepstra", kStateRecognition, 0x1a, 0, nullptr, "", "fes",
       0x80000010u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fixtures::ScopedEnv env;
    if (c.labels_env)
      env.Set("SAVE_LABELS", c.labels_env);
    else
      env.Unset("SAVE_LABELS");
    MicOnWorld world(c.state);  // its tree resets the path variables
    // Must come after the world, which resets the variable when built; it is also destroyed first
    // and so restores the value while the world still stands.
    PcmSave pcm_save(c.pcm_save);
    ASSERT_NE(world.session, nullptr);
    world.session->setsave_audio(static_cast<int>(c.save));
    // The asked word is the client's wish and the other the session's running word. Both get the
    // same value so that a row describes one starting point.
    world.session->setasked_save_audio(static_cast<int>(c.save));
    world.session->setenroll_type(c.enroll_type);
    std::snprintf(wsi_current.audio_type, sizeof wsi_current.audio_type, "%s", c.audio_type);
    SpchMsgPtr reply = world.On();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_MIC_ON_REPLY));
    EXPECT_EQ(reply->rc(), 0);
    EXPECT_EQ(world.mic.started.flags, c.flags);
    EXPECT_EQ(static_cast<uint32_t>(world.session->getsave_audio()), c.flags)
        << "the additions stay in the session's word";
    // Only the files asked for are named.
    EXPECT_EQ(world.mic.started.pcm != "<null>", (c.flags & 2) != 0);
    // Bit 2 stands for the PCM file, 8 for the cepstra and 0x40000000 for the labels. A file whose
    // bit is clear must arrive as a null name.
    EXPECT_EQ(world.mic.started.cep != "<null>", (c.flags & 8) != 0);
    EXPECT_EQ(world.mic.started.labels != "<null>", (c.flags & 0x40000000u) != 0);
  }
}

TEST(MicOn, NumbersTheUtteranceStartsAudioThenDecodingAndNotifies) {
  MicOnWorld world;
  ASSERT_NE(world.session, nullptr);
  // 0x16 is 0x10, 4 and 2: the 2 asks for the PCM file, and the 0x10 brings in the cepstra, so
  // both names are expected below.
  world.session->setasked_save_audio(0x16);
  world.mic.start = 777;
  world.session->turn().utterance = 4;
  SpchMsgPtr reply = world.On();
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), 0);
  EXPECT_EQ(reply->I32(tq_mic_on_reply_msg::kUttno), 5);
  EXPECT_EQ(world.session->turn().utterance, 5);
  EXPECT_TRUE(Mic_On());
  EXPECT_EQ(wsi_current.decoding_busy, 1);
  // The recording under way is the one record of it.
  ASSERT_NE(Utterance_In_Flight(), nullptr);
  EXPECT_EQ(Utterance_In_Flight()->utterance, 5);
  EXPECT_EQ(wsi_parms.client_time_base, 777u);
  EXPECT_EQ(world.mic.level_wanted, 0);
  ASSERT_EQ(world.mic.calls.size(), 3u);
  EXPECT_EQ(world.mic.calls[0], "audio start");
  // The state is announced after the audio has started and before the decoder starts, so the
  // decoder's entry is the third.
  EXPECT_EQ(world.mic.calls[1], "notify 0 0");
  // The last utterance is decoded to its end before the audio start
  // empties its labels.
  EXPECT_EQ(world.mic.finished_at, (std::vector<std::size_t>{0}));
  const std::string base = world.dir + "/5.";
  EXPECT_EQ(world.mic.calls[2], "decoder start " + base + "bsf|" + base + "alt|" + base + "tag 5");
  EXPECT_EQ(world.mic.started.pcm, base + "pcm");
  EXPECT_EQ(world.mic.started.cep, base + "cep");
  // Kept files make the utterance one of the session's.
  int index = -1;
  EXPECT_EQ(world.session->Find_NextUtterance(index), 5);

  // Compressed cepstra go under "ccp"; a kept turn is not advanced.
  Set_Test_Mic(false);
  world.mic.compressed = 1;
  // A kept turn uses its number once more, so the reply says 5 again and not 6. The start also
  // clears the flag, so the one after it would advance.
  world.session->turn().keep = true;
  reply = world.On();
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->I32(tq_mic_on_reply_msg::kUttno), 5);
  EXPECT_FALSE(world.session->turn().keep);
  EXPECT_EQ(world.mic.started.cep, base + "ccp");
}

// A recognizer and an enrollment joined in one session: the enrollment
// reads the sentence its client set and saves as an enrollment does; the
// recognizer's next utterance still counts on from its own and saves what
// its client asked.
TEST(MicOn, ARecognizerAndAnEnrollmentInOneSessionNumberAndSaveApart) {
  MicOnWorld world;
  ASSERT_NE(world.session, nullptr);
  world.session->setasked_save_audio(2);
  world.session->setsave_audio(2);
  world.session->setenroll_type(8);
  world.session->turn().utterance = 4;
  world.session->turn().sentence = 2;
  WsiClientRecord* client = Client_Record(Find_Client(kApp));
  ASSERT_NE(client, nullptr);
  // The client's own kind, not the session, decides how a start is numbered and what it saves.
  // Changing it here lets one client play both parts in turn.
  client->session_kind = kStateEnrollment;
  SpchMsgPtr reply = world.On();
  ASSERT_NE(reply, nullptr);
  ASSERT_EQ(reply->rc(), 0);
  // The number is the sentence the client set, not 5, the turn's next one. The turn's utterance
  // stays at 4, so the recognizer loses no number.
  EXPECT_EQ(reply->I32(tq_mic_on_reply_msg::kUttno), 2);
  EXPECT_EQ(world.session->turn().utterance, 4);

  // Without this the second start would be refused because the microphone is already on.
  Set_Test_Mic(false);
  client->session_kind = kStateRecognition;
  reply = world.On();
  ASSERT_NE(reply, nullptr);
  ASSERT_EQ(reply->rc(), 0);
  EXPECT_EQ(reply->I32(tq_mic_on_reply_msg::kUttno), 5);
  // The asked 2 plus the top bit. Had the enrollment's saving stuck to the session, the cepstra
  // bits 0x18 would show here as well.
  EXPECT_EQ(world.mic.started.flags, 0x80000002u);
  EXPECT_EQ(world.mic.started.pcm, world.dir + "/5.pcm");
  EXPECT_EQ(world.session->turn().sentence, 2);
}

TEST(MicOn, RefusalsAndAFailedStartLeaveTheMicrophoneOffAndTheTurnAlone) {
  {
    MicOnWorld world;
    Set_Test_Mic(true, world.session);
    SpchMsgPtr reply = world.On();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), TQ_RC_MIC_ALREADY_ON);
    // A refused start carries utterance number 0 in its reply.
    EXPECT_EQ(reply->I32(tq_mic_on_reply_msg::kUttno), 0);
    EXPECT_TRUE(world.mic.finished_at.empty()) << "the utterance recording now is not ended";
    // Another client records: this one gets none of its words.
    EXPECT_TRUE(Mic_On_Refused_During(world.session, 0, kApp));
  }
  {
    MicOnWorld world;
    world.session->setinit_dec(1);
    SpchMsgPtr reply = world.On();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), TQ_RC_NOT_VALID_REQUEST) << "the decoder is not open";
    EXPECT_TRUE(world.mic.calls.empty());
  }
  {
    MicOnWorld world;
    world.mic.start_rc = 23;
    world.session->turn().utterance = 2;
    SpchMsgPtr reply = world.On();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), 23);
    EXPECT_EQ(reply->I32(tq_mic_on_reply_msg::kUttno), 0);
    // The number is taken only by a start that works: it stays 2 instead of moving to 3. No
    // notification and no decoder start follow the failed audio start either.
    EXPECT_EQ(world.session->turn().utterance, 2);
    EXPECT_FALSE(Mic_On());
    EXPECT_EQ(world.mic.calls, (std::vector<std::string>{"audio start"}));
  }
  {
    // Without the focus the focus client is asked instead.
    MicOnWorld world;
    // The request is still refused, but the single call recorded asks for the microphone to be
    // switched on.
    wsi_clients.header.focus_owner = kOther;
    SpchMsgPtr reply = world.On();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), TQ_RC_NOT_VALID_REQUEST);
    EXPECT_EQ(world.mic.calls, (std::vector<std::string>{"microphone 1"}));
  }
}

// (Too little free space cannot be shown here: free space is saturated at
// the largest 32-bit value, which no test disk lacks.)
TEST(MicOn, AnEnrollmentWithItsRecordingClosedIsRefused) {
  MicOnWorld world(kStateEnrollment);
  wsi_current.recording_closed = 1;
  SpchMsgPtr reply = world.On();
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), TQ_RC_ENROLLMENT_NOT_COMPLETE);
  EXPECT_TRUE(world.mic.calls.empty());
  EXPECT_FALSE(Mic_On());
}

TEST(MicOff, AnEnrollmentUtteranceKeepsItsCepstraOnlyWhenItEndedCleanly) {
  struct Case {
    const char* label;
    int failed;
    int stop_rc;
    bool kept;
  };
  const Case cases[] = {
      {"clean", 0, 0, true},
      {"decoding failed", 1, 0, false},
      {"audio failed", 0, 9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MicOnWorld world(kStateEnrollment);
    ASSERT_NE(world.session, nullptr);
    world.session->setenroll_type(8);
    world.session->turn().sentence = 3;
    // Both names belong to sentence 3: "tmp" is the file recorded into and "cep" the one that
    // remains after a clean end.
    const std::string tmp = TextOrEmpty(world.session->Enrollment("tmp", 3));
    const std::string cep = TextOrEmpty(world.session->Enrollment("cep", 3));
    ASSERT_FALSE(tmp.empty());
    ASSERT_FALSE(cep.empty());
    SpchMsgPtr on = world.On();
    ASSERT_NE(on, nullptr);
    ASSERT_EQ(on->rc(), TQ_RC_OK);
    // The fake back end writes no files, so the test puts the recording in place itself, between
    // the start and the stop.
    FILE* f = std::fopen(tmp.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("cepstra", f);
    std::fclose(f);
    wsi_decode.enrollment_failed = c.failed;
    world.mic.stop_rc = c.stop_rc;
    Request q(TQ_MIC_OFF, kApp, kSynch);
    Mic_Off(q.get());
    ASSERT_NE(world.Reply(), nullptr);
    // The kept file must appear only if neither the decoding nor the audio stop failed; either
    // failure alone is enough to lose it.
    EXPECT_EQ(::access(cep.c_str(), F_OK) == 0, c.kept);
    EXPECT_NE(::access(tmp.c_str(), F_OK), 0) << "the recording file never stays";
  }
}

TEST(PlayMessage, PromptsComeFromTheIndexOrThePromptDirectoryOnly) {
  MicWorld world;
  const std::string lang = "en_US";
  const std::string data = world.w.tree.language_dir(lang) + "/scripts/data";
  // The directories are nested, hence -p; the quotes keep a path with spaces in one piece.
  ASSERT_EQ(std::system(("mkdir -p '" + data + "'").c_str()), 0);
  // Returns false if the file cannot be opened or closed, so a failed setup stops the test instead
  // of showing up as a refused prompt.
  auto write = [](const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    std::fputs(text.c_str(), f);
    return std::fclose(f) == 0;
  };
  ASSERT_TRUE(write(data + "/hello.pcm", "pcm"));
  ASSERT_TRUE(write(data + "/bare.pcm", "pcm"));
  // This file really exists, so refusing its path shows that the location counts and not merely a
  // missing file.
  ASSERT_TRUE(write(world.w.tree.base() + "/outside.pcm", "pcm"));
  ASSERT_TRUE(fixtures::WriteStanzaFile(
      data + "/audmsg.ind",
      {{"greeting", "pcm", data + "/hello.pcm"}, {"gone", "pcm", data + "/missing.pcm"}}));
  struct Case {
    const char* label;
    std::string name;
    std::string language;
    bool mic;
    int rc;
    std::string played;  // the file given to the driver; empty: none
  };
  const std::string outside = world.w.tree.base() + "/outside.pcm";
  // A name is looked up in the index or as a bare file name in the prompt directory. An index
  // entry whose file is missing gets the same code as an unknown prompt, while a bad language has
  // a code of its own.
  const Case cases[] = {
      {"index hit", "greeting", lang, false, 0, data + "/hello.pcm"},
      {"bare name in the prompt directory", "bare.pcm", lang, false, 0, data + "/bare.pcm"},
      {"index names a missing file", "gone", lang, false, TQ_RC_BAD_MESSAGE, ""},
      {"unknown prompt", "nothing", lang, false, TQ_RC_BAD_MESSAGE, ""},
      {"a path is never taken", outside, lang, false, TQ_RC_BAD_MESSAGE, ""},
      {"a relative walk is never taken", "../../../outside.pcm", lang, false, TQ_RC_BAD_MESSAGE,
       ""},
      {"no such language", "greeting", "xx_XX", false, TQ_RC_BAD_LANGUAGE, ""},
      {"a language id that is a path", "greeting", "../en_US", false, TQ_RC_BAD_LANGUAGE, ""},
      {"microphone on", "greeting", lang, true, TQ_RC_NOT_WHILE_MIC_ON, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // One world serves all the rows, so the calls of the row before must be dropped first.
    world.mic.calls.clear();
    Set_Test_Mic(c.mic);
    Request q(TQ_PLAY_MESSAGE, kApp, kSynch);
    q.Text(tq_play_message_msg::kName, c.name.c_str());
    q.Text(tq_play_message_msg::kLanguage, c.language.c_str());
    Play_Message(q.get());
    SpchMsgPtr reply = world.Reply();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_PLAY_MESSAGE_REPLY));
    EXPECT_EQ(reply->rc(), c.rc);
    if (c.played.empty())
      EXPECT_TRUE(world.mic.calls.empty());
    else
      EXPECT_EQ(world.mic.calls,
                (std::vector<std::string>{"play message " + c.name + " " + c.played}));
  }
}

}  // namespace wsc_mic_test
