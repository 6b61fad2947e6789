/*
 * Takes one pronunciation through its whole life in a running engine: added, found in the listing,
 * queried, removed, and found gone from a fresh listing. The steps build on each other over one
 * client, so their order matters: the query and the removal name the entry that the first add
 * made. A last add without a spelling checks the refusal code.
 */
#include <string>
#include <vector>

#include "engine_requests.h"
#include "engine_test_base.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "protocol/word_msgs.h"

// Pronunciations through the running engine over the demo tree: what works
// without a recording.
namespace pronunciation_e2e_test {

// Bits for the options field, joined with OR: the first add sends 0x2 | 0x8 = 0xa, the last one
// 0x2 alone.
constexpr uint32_t kFromSoundsLike = 0x2;
constexpr uint32_t kLockAlways = 0x8;

class PronunciationE2E : public EngineTest {
 protected:
  // A client with a recognizer for the demo user, enrollment and task;
  // null (with a failure) otherwise.
  std::unique_ptr<LibraryClient> Recognizer(int appid) {
    return DemoRecognizer(appid, "pcm;audlinux.so;;null");
  }

  static const _SPCH_MSG* Add(LibraryClient& c, const char* spelling, const char* pron,
                              uint32_t options) {
    namespace p = tq_pronunciation_msg;
    const tq_request_field fields[] = {
        {p::kSpelling, kTqFieldText, 0, spelling},
        {p::kPronunciation, kTqFieldText, 0, pron},
        {p::kUttno, kTqFieldI32, 0, nullptr},
        {p::kRepetitions, kTqFieldI16, 0, nullptr},
        {p::kOptions, kTqFieldI32, static_cast<int32_t>(options), nullptr},
    };
    _SPCH_MSG* reply = nullptr;
    // The 5 counts the entries of fields and must change with them. The call's status is dropped,
    // so reply starts as null and callers check it before reading.
    spch_request(c.record(), TQ_ADD_PRONUNCIATION, fields, 5, LibraryClient::kReplySeconds, &reply);
    return reply;
  }
  static bool Has(const std::vector<std::string>& list, const std::string& s) {
    for (const std::string& x : list)
      if (x == s) return true;
    return false;
  }
};

TEST_F(PronunciationE2E, SoundsLikeAddWithoutRecordingIsListed) {
  // The fixture has no SetUp of its own, so the test lays out the tree before it starts the engine
  // on it.
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  StartEngine();
  std::unique_ptr<LibraryClient> client = Recognizer(0x61);
  ASSERT_NE(client, nullptr);

  const _SPCH_MSG* added = Add(*client, "bac", "b a c", kFromSoundsLike | kLockAlways);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->type(), static_cast<uint32_t>(TQ_ADD_PRONUNCIATION_REPLY));
  EXPECT_EQ(added->rc(), 0) << engine_.LogText();
  EXPECT_TRUE(Has(engine_requests::ListedPronunciations(*client), "bac"));

  // Its pronunciation is there to read, and it can be taken out again.
  {
    namespace q = tq_query_pronunciation_msg;
    const tq_request_field fields[] = {
        {q::kSpelling, kTqFieldText, 0, "bac"},
        {q::kVocab, kTqFieldText, 0, ""},
        {q::kFlags, kTqFieldI32, 0, nullptr},
    };
    _SPCH_MSG* reply = nullptr;
    // The call's own status and the rc inside the reply are separate results, and both must be 0.
    ASSERT_EQ(spch_request(client->record(), TQ_QUERY_PRONUNCIATION, fields, 3,
                           LibraryClient::kReplySeconds, &reply),
              0);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), 0) << engine_.LogText();
  }
  {
    namespace p = tq_pronunciation_msg;
    const tq_request_field fields[] = {
        {p::kSpelling, kTqFieldText, 0, "bac"},
        {p::kPronunciation, kTqFieldText, 0, "b a c"},
    };
    _SPCH_MSG* reply = nullptr;
    ASSERT_EQ(spch_request(client->record(), TQ_REMOVE_PRONUNCIATION, fields, 2,
                           LibraryClient::kReplySeconds, &reply),
              0);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), 0) << engine_.LogText();
    // The same lookup found the word before the removal, so its absence here shows that the
    // removal took effect.
    EXPECT_FALSE(Has(engine_requests::ListedPronunciations(*client), "bac"));
  }

  // Without a spelling the add is refused.
  const _SPCH_MSG* empty = Add(*client, "", "b a c", kFromSoundsLike);
  // A refusal still arrives as a reply, with the reason in its rc.
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->rc(), TQ_RC_ILLEGAL_SPELLING);
}

}  // namespace pronunciation_e2e_test
