// A recording ends the same way whatever ends it: the client's
// microphone-off or its enrollment's end leaves the microphone off for the
// clients still there, so the next recording of the session starts.

#include <chrono>
#include <string>
#include <thread>

#include "engine_requests.h"
#include "engine_test_base.h"
#include "protocol/enroll_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/script_msgs.h"
#include "protocol/session_msgs.h"
#include "second_task.h"

namespace recording_end_e2e_test {

using engine_requests::Ask;
using engine_requests::I32;
using engine_requests::InitRecognizer;
using engine_requests::Request;
using engine_requests::Text;

constexpr char kLongAtItsPace[] = "pcm;audlinux.so;;file:long.wav,realtime";

class RecordingEnd : public EngineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeDemoTree(engine_.base()));
    StartEngine();
    ASSERT_TRUE(second_task::AddUsers(engine_.run_dir()));
    ASSERT_TRUE(second_task::SayLong(engine_.run_dir()));
  }

  static int InitEnrollment(LibraryClient* c, const char* user, const char* enrollid,
                            const char* audio) {
    namespace init = tq_init_enrollment_msg;
    return Rc(Ask(
        c, TQ_INIT_ENROLLMENT, TQ_INIT_ENROLLMENT_REPLY,
        {Text(init::kUserId, user), Text(init::kDefaultUserid, ""), Text(init::kEnrollId, enrollid),
         Text(init::kScriptName, "demo"), Text(init::kDescription, ""), Text(init::kDirectory, ""),
         Text(init::kAudioSource, audio), Text(init::kPassword, ""), Text(init::kLanguage, "")}));
  }
  // Sentence 1 of the demo script, recorded at the input's own pace.
  static int RecordFirstSentence(LibraryClient* c) {
    const _SPCH_MSG* r = Ask(c, TQ_SELECT_SCRIPT, TQ_SELECT_SCRIPT_REPLY,
                             {Text(tq_select_script_msg::kScriptName, "demo"),
                              Text(tq_select_script_msg::kLanguage, "")});
    if (Rc(r) != TQ_RC_OK) return Rc(r);
    r = Ask(c, TQ_SET_UTTERANCE_NUMBER, TQ_SET_UTTERANCE_NUMBER_REPLY,
            {I32(tq_uttno_msg::kUttno, 1)});
    if (Rc(r) != TQ_RC_OK) return Rc(r);
    return Rc(Request(c, TQ_MIC_ON));
  }
};

// An enrollment ends while its sentence records; a recognizer that joined
// its session stays. The enrollment's recording ended with it: the
// recognizer takes the focus and records, and the engine still counts no
// microphone as on for anybody.
TEST_F(RecordingEnd, AnEnrollmentEndedWhileRecordingLeavesTheMicrophoneOff) {
  auto enrolling = Attached(0x7601);
  ASSERT_TRUE(enrolling);
  ASSERT_EQ(InitEnrollment(enrolling.get(), "bob", "bob02", kLongAtItsPace), TQ_RC_OK)
      << engine_.LogText();
  auto joined = Attached(0x7602);
  ASSERT_TRUE(joined);
  ASSERT_EQ(Rc(InitRecognizer(joined.get(), "", "", "", "", -1)), TQ_RC_OK) << engine_.LogText();

  ASSERT_EQ(RecordFirstSentence(enrolling.get()), TQ_RC_OK) << engine_.LogText();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  ASSERT_EQ(Rc(Ask(enrolling.get(), TQ_TERMINATE_ENROLLMENT, TQ_TERMINATE_ENROLLMENT_REPLY,
                   {I32(tq_terminate_msg::kOptions, 1)})),
            TQ_RC_OK)
      << engine_.LogText();
  EXPECT_EQ(Rc(Request(enrolling.get(), TQ_MIC_OFF)), TQ_RC_NOT_VALID_REQUEST)
      << "the enrollment and its recording are over";

  ASSERT_EQ(Rc(Ask(joined.get(), TQ_REQUEST_FOCUS, TQ_REQUEST_FOCUS_REPLY)), TQ_RC_OK);
  EXPECT_EQ(Rc(Request(joined.get(), TQ_MIC_ON)), TQ_RC_OK)
      << "no recording of the ended enrollment holds the microphone\n"
      << engine_.LogText();
  EXPECT_EQ(Rc(Request(joined.get(), TQ_MIC_OFF)), TQ_RC_OK);
  EXPECT_EQ(Rc(Request(joined.get(), TQ_MIC_OFF)), TQ_RC_MIC_ALREADY_OFF);
}

}  // namespace recording_end_e2e_test
