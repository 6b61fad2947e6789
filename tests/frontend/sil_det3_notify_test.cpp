/*
 * Passes quality results to NotifyAudioQuality and checks both the state it returns and the
 * messages that reach a registered client. The fixture adds one client and registers it before a
 * test makes its calls, and States reduces what the client received to the engine state messages.
 */
#include "frontend/sil_det3_notify.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "frontend/sil_det3.h"
#include "protocol/msg_types.h"
#include "protocol/notify_msgs.h"
#include "server/fake_handlers.h"
#include "server/notify_groups.h"

namespace {

using server_test::ClientWorld;

// A client registered for engine states; 10 ms per frame, time base 1000.
class AudioQualityNotice : public ::testing::Test {
 protected:
  void SetUp() override {
    watcher_ = world_.Add(0xC3, &peer_);
    ASSERT_GE(watcher_, 0);
    ASSERT_EQ(Register_Notification(0xC3, world_.Handle(watcher_), kNotifyEngineState, 1), 0);
    // The message times expected below equal this base, because the results are reported at frame
    // zero.
    wsi_parms.client_time_base = 1000;
  }
  // The engine states the client received, as (state, time).
  std::vector<std::pair<uint32_t, uint32_t>> States() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const SpchMsgPtr& m : ClientWorld::Drain(peer_))
      if (m->type() == static_cast<uint32_t>(TQ_ENGINE_STATE))
        out.emplace_back(m->U32(tq_engine_state_msg::kState), m->U32(tq_engine_state_msg::kTime));
    return out;
  }

  ClientWorld world_;
  int watcher_ = -1;
  int peer_ = -1;
};

TEST_F(AudioQualityNotice, ResultsReachClientsAsSpeechStatesAtFrameZero) {
  // The order matters, as a condition repeated in a row is told once. The second kQualityTooLoud
  // separates the two cases that give state 17, so both send a message. The unlisted result 7 is
  // treated like kQualityNoisy. Six calls give five messages, because kQualityOk returns 0 and
  // sends nothing.
  const struct {
    int result;
    int state;
  } cases[] = {{SilDet3::kQualityOk, 0},
               {SilDet3::kQualityWeakAndNoisy, 15},
               {SilDet3::kQualityTooLoud, 16},
               {SilDet3::kQualityNoisy, 17},
               {SilDet3::kQualityTooLoud, 16},
               {7, 17}};
  for (const auto& c : cases) EXPECT_EQ(NotifyAudioQuality(c.result), c.state) << c.result;
  using P = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(States(), (std::vector<P>{{15, 1000}, {16, 1000}, {17, 1000}, {16, 1000}, {17, 1000}}));
}

TEST_F(AudioQualityNotice, TheSameConditionTwiceInARowIsToldOnce) {
  NotifyAudioQuality(SilDet3::kQualityTooLoud);
  NotifyAudioQuality(SilDet3::kQualityTooLoud);
  EXPECT_EQ(States().size(), 1u);
}

}  // namespace
