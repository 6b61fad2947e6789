// Clients of one shared session through the running engine: what a client
// sets of the session's audio source (time-outs, the input file) is heard
// in its own recordings only and goes when it leaves, and a client that
// does not own the recording in flight cannot change it.

#include <memory>
#include <string>
#include <vector>

#include "engine_requests.h"
#include "engine_test_base.h"
#include "protocol/msg_types.h"
#include "protocol/param_items.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "protocol/vocab_msgs.h"

namespace shared_session_settings_e2e_test {

using engine_requests::HeardUtterance;
using engine_requests::Request;
using engine_requests::Text;

constexpr char kNullAudio[] = "pcm;audlinux.so;;null";
// Words of the demo tree's recordings.
const std::vector<std::string> kDemo1 = {"bad", "cab"};
const std::vector<std::string> kDemo3 = {"cab", "a", "bad"};
// Short enough to cut any of them.
constexpr char kCuttingTimeout[] = "SD:Recognition-Timeout=100";

class SharedSessionSettings : public EngineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeDemoTree(engine_.base()));
    StartEngine();
  }

  static int Enable(LibraryClient* c) {
    return Rc(Request(c, TQ_ENABLE_VOCAB, {Text(tq_vocab_name_msg::kVocab, "text")}));
  }
  static int SetSource(LibraryClient* c, const std::string& setting) {
    namespace b = tq_binary_msg;
    const auto length = static_cast<int32_t>(setting.size() + 1);
    return Rc(Request(c, TQ_SET_BINARY,
                      {engine_requests::I16(b::kItem, TQ_AUDIO_SOURCE),
                       engine_requests::I16(b::kLength, length),
                       {b::kValue, kTqFieldBytes, length, nullptr, setting.c_str()}}));
  }
  // A client joined to the running session, its vocabulary enabled.
  std::unique_ptr<LibraryClient> Joined(int appid) {
    auto c = Attached(appid);
    if (c == nullptr) return nullptr;
    const int rc = Rc(engine_requests::InitRecognizer(c.get(), "", "", "", kNullAudio, -1));
    EXPECT_EQ(rc, TQ_RC_OK) << engine_.LogText();
    if (rc != TQ_RC_OK) return nullptr;
    EXPECT_EQ(Enable(c.get()), 0);
    return c;
  }
};

// A time-out set by one client and left behind when it detached cuts no
// utterance of another, whether the owner or a joiner set it.
TEST_F(SharedSessionSettings, ATimeOutLeftByADetachedClientCutsNoOtherClientsUtterance) {
  const struct Case {
    const char* what;
    bool owner_sets;
  } cases[] = {{"a joiner sets it, the owner records", false},
               {"the owner sets it, a joiner records", true}};
  int appid = 0x7c01;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto owner = DemoRecognizer(appid++, "pcm;audlinux.so;;file:demo_3.wav");
    ASSERT_TRUE(owner);
    ASSERT_EQ(Enable(owner.get()), 0);
    auto joiner = Joined(appid++);
    ASSERT_TRUE(joiner);
    std::unique_ptr<LibraryClient>& setter = c.owner_sets ? owner : joiner;
    std::unique_ptr<LibraryClient>& recorder = c.owner_sets ? joiner : owner;
    ASSERT_EQ(SetSource(setter.get(), kCuttingTimeout), 0);
    ASSERT_TRUE(setter->Detach());
    setter.reset();
    if (c.owner_sets) {
      ASSERT_EQ(Rc(Request(recorder.get(), TQ_REQUEST_FOCUS)), 0);
    }
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      const HeardUtterance heard = engine_requests::Hear(*recorder, TQ_RECOGNIZED_TEXT);
      EXPECT_EQ(heard.words, kDemo3) << engine_.LogText();
      EXPECT_TRUE(heard.completed);
      if (round == 0) {
        ASSERT_EQ(SetSource(recorder.get(), "SD:Input_File=demo_3.wav"), 0);
      }
    }
    ASSERT_TRUE(recorder->Detach());
  }
}

// The time-out a client set still cuts its own utterances: it is kept, not
// dropped.
TEST_F(SharedSessionSettings, AClientsOwnTimeOutStillCutsItsUtterances) {
  auto owner = DemoRecognizer(0x7c11, "pcm;audlinux.so;;file:demo_3.wav");
  ASSERT_TRUE(owner);
  ASSERT_EQ(Enable(owner.get()), 0);
  auto joiner = Joined(0x7c12);
  ASSERT_TRUE(joiner);
  ASSERT_EQ(SetSource(owner.get(), kCuttingTimeout), 0);
  const HeardUtterance heard = engine_requests::Hear(*owner, TQ_RECOGNIZED_TEXT);
  EXPECT_NE(heard.words, kDemo3) << "cut at 100 ms";
}

// While the owner records (at a microphone's pace), a joiner's switch of
// input and its time-out are refused with "not while the microphone is
// on": the owner hears its own file to the end.
TEST_F(SharedSessionSettings, AJoinerCannotChangeTheRecordingInFlight) {
  auto owner = DemoRecognizer(0x7c21, "pcm;audlinux.so;;file:demo_3.wav,realtime");
  ASSERT_TRUE(owner);
  ASSERT_EQ(Enable(owner.get()), 0);
  auto joiner = Joined(0x7c22);
  ASSERT_TRUE(joiner);
  std::vector<int> refusals;
  const HeardUtterance heard =
      engine_requests::Hear(*owner, TQ_RECOGNIZED_TEXT, 15000, nullptr, [&] {
        refusals.push_back(SetSource(joiner.get(), "SD:Input_File=demo_1.wav"));
        refusals.push_back(SetSource(joiner.get(), kCuttingTimeout));
      });
  EXPECT_EQ(refusals, (std::vector<int>{TQ_RC_NOT_WHILE_MIC_ON, TQ_RC_NOT_WHILE_MIC_ON}));
  EXPECT_EQ(heard.words, kDemo3) << engine_.LogText();
  EXPECT_TRUE(heard.completed);
}

// A switch made between recordings by a client that does not record next
// (the loser of a race for the microphone) is not what the next recording
// reads: the owner hears the input it opened with, or the one it switched
// to itself, and the joiner its own once it records.
TEST_F(SharedSessionSettings, AnInputSwitchGoesWithTheClientThatMadeIt) {
  auto owner = DemoRecognizer(0x7c31, "pcm;audlinux.so;;file:demo_3.wav");
  ASSERT_TRUE(owner);
  ASSERT_EQ(Enable(owner.get()), 0);
  auto joiner = Joined(0x7c32);
  ASSERT_TRUE(joiner);

  ASSERT_EQ(SetSource(joiner.get(), "SD:Input_File=demo_1.wav"), 0);
  EXPECT_EQ(engine_requests::Hear(*owner, TQ_RECOGNIZED_TEXT).words, kDemo3) << engine_.LogText();

  ASSERT_EQ(SetSource(owner.get(), "SD:Input_File=demo_3.wav"), 0);
  ASSERT_EQ(SetSource(joiner.get(), "SD:Input_File=demo_1.wav"), 0);
  EXPECT_EQ(engine_requests::Hear(*owner, TQ_RECOGNIZED_TEXT).words, kDemo3) << engine_.LogText();

  ASSERT_EQ(Rc(Request(joiner.get(), TQ_REQUEST_FOCUS)), 0);
  EXPECT_EQ(engine_requests::Hear(*joiner, TQ_RECOGNIZED_TEXT).words, kDemo1) << engine_.LogText();
}

}  // namespace shared_session_settings_e2e_test
