#include "handlers/wsc_mic.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "handler_test_util.h"
#include "protocol/msg_types.h"
#include "protocol/playback_msgs.h"
#include "protocol/return_codes.h"
#include "server/clients.h"
#include "server/server_records.h"
#include "server/session.h"

// The microphone and playback handlers over a recording audio side.
namespace wsc_mic_test {

using handler_test::Request;

constexpr int kApp = 0x71;
constexpr int kOther = 0x72;
constexpr int16_t kSynch = 33;

std::string Str(const char* s) { return s ? s : "<null>"; }

class FakeMic final : public MicBackEnd {
 public:
  int Stop_Processing(unsigned int* end_time) override {
    Note("audio stop");
    *end_time = end;
    return stop_rc;
  }
  void Stop_Decoding(const char* id) override { Note("decoder stop " + Str(id)); }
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
  int Stop_Playback(const char*) override {
    Note("stop playback");
    return play_rc;
  }
  void Pace_Playback() override { Note("pace"); }
  int Microphone(int on) override {
    Note("microphone " + std::to_string(on));
    return 0;
  }
  void Notify_Mic_State(int rc, int state) override {
    Note("notify " + std::to_string(rc) + " " + std::to_string(state));
  }
  void Note(std::string call) { calls.push_back(std::move(call)); }

  int stop_rc = 0;
  int play_rc = 0;
  unsigned int end = 0;
  std::vector<std::string> calls;
};

class Installed {
 public:
  explicit Installed(MicBackEnd* b) : previous_(InstallMicBackEnd(b)) {}
  ~Installed() {
    InstallMicBackEnd(previous_);
    wsi_status.mic_state = kMicOff;
    mic_times = MicTimes{};
  }
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;

 private:
  MicBackEnd* previous_;
};

// A client of a state that holds the focus, the microphone off.
struct MicWorld {
  explicit MicWorld(int32_t state = kStateRecognition) {
    wsi_status.mic_state = kMicOff;
    n = w.Attach(kApp, state);
    w.Send(n);
    wsi_clients.header.focus_owner = kApp;
    wsi_clients.header.focus_handle = w.Record(n).handle;
  }
  SpchMsgPtr Reply() { return w.OneReply(n); }

  handler_test::World w;
  FakeMic mic;
  Installed installed{&mic};
  int n = 0;
};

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

Request PlayWords(const std::vector<int32_t>& tags, uint32_t options) {
  Request q(TQ_PLAY_WORDS, kApp, kSynch);
  q.I16(tq_play_words_msg::kTagCount, static_cast<int16_t>(tags.size()));
  q.U32(tq_play_words_msg::kOptions, options);
  if (!tags.empty()) {
    // The tag array follows the fixed fields in the data area.
    const uint32_t at = 200;
    for (std::size_t i = 0; i < tags.size(); ++i)
      q.I32(static_cast<uint32_t>(at + 4 * i), tags[i]);
    q.U32(tq_play_words_msg::kTags, at);
  }
  return q;
}

TEST(MicRefusals, WrongStatesAndMicrophoneStatesGetTheirCodes) {
  struct Case {
    const char* label;
    const Call* call;
    int32_t state;
    int32_t mic;
    int rc;
  };
  const Case cases[] = {
      {"mic off attached", &kMicOffCall, kStateAttached, kMicOn, TQ_RC_NOT_VALID_REQUEST},
      {"mic off while off", &kMicOffCall, kStateRecognition, kMicOff, TQ_RC_MIC_ALREADY_OFF},
      {"play utterance mic on", &kPlayUtterance, kStateRecognition, kMicOn, TQ_RC_NOT_WHILE_MIC_ON},
      {"play utterance training", &kPlayUtterance, kStateTrainingStarted, kMicOff,
       TQ_RC_NOT_VALID_REQUEST},
      {"cancel attached", &kCancel, kStateAttached, kMicOff, TQ_RC_NOT_VALID_REQUEST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MicWorld world(c.state);
    wsi_status.mic_state = c.mic;
    Request q(c.call->type, kApp, kSynch);
    c.call->handler(q.get());
    SpchMsgPtr reply = world.Reply();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type(), static_cast<uint32_t>(c.call->reply_type));
    EXPECT_EQ(reply->rc(), c.rc);
    EXPECT_EQ(reply->synch(), kSynch);
    EXPECT_TRUE(world.mic.calls.empty());
    EXPECT_EQ(wsi_status.mic_state, c.mic);
  }
}

TEST(MicOff, StopsAudioAndDecodingRepliesTheAudioResultAndNotifies) {
  for (int stop_rc : {0, 9}) {
    SCOPED_TRACE(stop_rc);
    MicWorld world;
    wsi_status.mic_state = kMicOn;
    world.mic.stop_rc = stop_rc;
    world.mic.end = 4321;
    Request q(TQ_MIC_OFF, kApp, kSynch);
    Mic_Off(q.get());
    SpchMsgPtr reply = world.Reply();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), stop_rc);
    ASSERT_EQ(world.mic.calls.size(), 3u);
    EXPECT_EQ(world.mic.calls[0], "audio stop");
    EXPECT_EQ(world.mic.calls[1].rfind("decoder stop", 0), 0u);
    EXPECT_EQ(world.mic.calls[2], "notify 0 1");
    EXPECT_EQ(wsi_status.mic_state, kMicOff);
    EXPECT_EQ(mic_times.audio_end_time, 4321u);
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
    wsi_status.mic_state = kMicOn;
    Request q = PlayWords({7}, 0);
    Play_Words(q.get());
    SpchMsgPtr reply = world.Reply();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), TQ_RC_NOT_WHILE_MIC_ON);
  }
  {
    MicWorld world;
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
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    ASSERT_NE(sessionState(), nullptr);
    sessionState()->setSessionPath(dir.c_str());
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
  Request q(TQ_PACE_PLAYBACK_MSG, 0, 0);
  EXPECT_EQ(Pace_Playback(q.get()), 0);
  EXPECT_EQ(world.mic.calls, (std::vector<std::string>{"pace"}));
  EXPECT_TRUE(world.w.Replies(world.n).empty());
}

}  // namespace wsc_mic_test
