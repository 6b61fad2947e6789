#include <string>
#include <vector>

#include "acoustic_fixture/model_set.h"
#include "addword_fixture/addword_set.h"
#include "engine_test_base.h"
#include "fixtures/pool_files.h"
#include "fixtures/static_vocab_files.h"
#include "foundation/logfile.h"
#include "protocol/connection_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"

namespace addword_e2e_test {

constexpr int16_t kAllowAutoAddword = 44;  // TQ_ALLOW_AUTO_ADDWORD
// Add-word tracing at its highest level on top of the start-up levels.
constexpr uint32_t kTraceMask = Logfile::kInitialMask | 0x00030000u;

class AddwordE2E : public EngineTest {
 protected:
  // The rc of a TQ_SET or TQ_QUERY of item 44, its value in *value; -1 when
  // no reply came.
  static int Item(LibraryClient& c, int32_t type, int32_t value, int32_t* reply_value) {
    const tq_request_field fields[] = {
        {tq_item_msg::kItem, kTqFieldI16, kAllowAutoAddword, nullptr},
        {tq_item_msg::kValue, kTqFieldI32, value, nullptr},
    };
    _SPCH_MSG* reply = nullptr;
    if (spch_request(c.record(), type, fields, type == TQ_SET ? 2 : 1, LibraryClient::kReplySeconds,
                     &reply) != 0)
      return -1;
    int item = 0;
    TqGetItemValue(reply, &item, reply_value);
    return reply->rc();
  }
};

// A recognizer on a task with add-word data initialises the real builder:
// automatic add-word is allowed (1 where the stand-in answered 0) and a
// client can switch it off.
TEST_F(AddwordE2E, RecognizerTaskAllowsAutomaticAddword) {
  // The demo tree's toy task names the add-word fixture's data.
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  StartEngine();
  std::unique_ptr<LibraryClient> client = Attached(0x61);
  ASSERT_NE(client, nullptr);
  const tq_request_field init[] = {
      {tq_init_recognizer_msg::kUserId, kTqFieldText, 0, "demo"},
      {tq_init_recognizer_msg::kEnrollId, kTqFieldText, 0, "demo01"},
      {tq_init_recognizer_msg::kTask, kTqFieldText, 0, "toy"},
      {tq_init_recognizer_msg::kAudioSource, kTqFieldText, 0, "pcm;audlinux.so;;null"},
      {tq_init_recognizer_msg::kLogLevel, kTqFieldI32, static_cast<int32_t>(kTraceMask), nullptr},
  };
  _SPCH_MSG* reply = nullptr;
  ASSERT_EQ(spch_request(client->record(), TQ_INIT_RECOGNIZER, init, 5, 30, &reply), 0);
  ASSERT_EQ(reply->rc(), 0) << engine_.LogText();
  EXPECT_TRUE(engine_.WaitForLog("Add Word:  Run-Time Parameters")) << engine_.LogText();

  int32_t value = -1;
  ASSERT_EQ(Item(*client, TQ_QUERY, 0, &value), 0);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(Item(*client, TQ_SET, 0, &value), 0);
  ASSERT_EQ(Item(*client, TQ_QUERY, 0, &value), 0);
  EXPECT_EQ(value, 0);
}

}  // namespace addword_e2e_test
