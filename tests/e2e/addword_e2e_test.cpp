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

constexpr char kLanguage[] = "en_US";
constexpr char kUser[] = "u1";
constexpr char kEnroll[] = "e1";
constexpr char kTask[] = "t1";
constexpr int16_t kAllowAutoAddword = 44;  // TQ_ALLOW_AUTO_ADDWORD
// Add-word tracing at its highest level on top of the start-up levels.
constexpr uint32_t kTraceMask = Logfile::kInitialMask | 0x00030000u;

class AddwordE2E : public EngineTest {
 protected:
  // The toy model, pool and vocabulary, a user with an enrollment, and a
  // task naming the add-word fixture's data ("Allow Auto Addword" 1).
  bool WriteDemoTask() {
    fixtures::UserTree& tree = engine_.tree();
    if (!tree.AddLanguage(kLanguage, "toy") || !tree.AddUser(kUser, "U", "")) return false;
    acoustic_fixture::ModelSetOptions model;
    std::vector<acoustic_fixture::StanzaLine> buffers;
    buffers.push_back({"Parameters", "FE-Number-Buffers", "3"});
    buffers.push_back({"Parameters", "FE-Buffer-Length", "300"});
    if (!acoustic_fixture::WriteModelSetWith(tree.models_dir(kLanguage), model,
                                             acoustic_fixture::GenerateVectorSet(model.set),
                                             buffers))
      return false;
    const std::string tasks = tree.task_dir(kLanguage);
    const std::string pool_path =
        fixtures::WriteStaticPool(tasks, "toy", fixtures::toy_text::Pool());
    const std::string pool = pool_path.substr(pool_path.rfind('/') + 1);
    fixtures::StaticVocab text = fixtures::toy_text::Vocabulary();
    text.extra_lines.push_back("Vocabulary-Name = toyv1");
    text.extra_lines.push_back("Baseforms = " + pool);
    fixtures::WriteStaticVocab(tasks, "text", text);
    const addword_fixture::AddwordSetOptions options;
    addword_fixture::AddwordSetLayout addword;
    if (!addword_fixture::WriteAddwordSet(tree.language_dir(kLanguage) + "/addword", options,
                                          &addword))
      return false;
    fixtures::StanzaLines task;
    task.push_back({"Files", "Baseform-Pools", pool});
    task.push_back({"Files", "Acoustic-ID", model.id});
    task.push_back({"Files", "Addword-File", addword.addword});
    task.push_back({"Static Vocabularies", "text", "text.vid"});
    fixtures::StanzaLines enrollment;
    enrollment.push_back({"Info", "Version", "10.0"});
    enrollment.push_back({"Enroll", "Sample_Rate", "22"});
    return tree.AddTask(kLanguage, kTask, task) && tree.AddEnrollment(kUser, kEnroll, enrollment);
  }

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
  ASSERT_TRUE(WriteDemoTask());
  StartEngine();
  std::unique_ptr<LibraryClient> client = Attached(0x61);
  ASSERT_NE(client, nullptr);
  const tq_request_field init[] = {
      {tq_init_recognizer_msg::kUserId, kTqFieldText, 0, kUser},
      {tq_init_recognizer_msg::kEnrollId, kTqFieldText, 0, kEnroll},
      {tq_init_recognizer_msg::kTask, kTqFieldText, 0, kTask},
      {tq_init_recognizer_msg::kAudioSource, kTqFieldText, 0, "null"},
      {tq_init_recognizer_msg::kLanguage, kTqFieldText, 0, kLanguage},
      {tq_init_recognizer_msg::kLogLevel, kTqFieldI32, static_cast<int32_t>(kTraceMask), nullptr},
  };
  _SPCH_MSG* reply = nullptr;
  ASSERT_EQ(spch_request(client->record(), TQ_INIT_RECOGNIZER, init, 6, 30, &reply), 0);
  if (reply->rc() == TQ_RC_NOT_YET) GTEST_SKIP() << "recognizer initialisation is not served yet";
  ASSERT_EQ(reply->rc(), 0);
  EXPECT_TRUE(engine_.WaitForLog("Add Word:  Run-Time Parameters")) << engine_.LogText();

  int32_t value = -1;
  ASSERT_EQ(Item(*client, TQ_QUERY, 0, &value), 0);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(Item(*client, TQ_SET, 0, &value), 0);
  ASSERT_EQ(Item(*client, TQ_QUERY, 0, &value), 0);
  EXPECT_EQ(value, 0);
}

}  // namespace addword_e2e_test
