#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "../server/wsi_test_util.h"
#include "dc_session_fixture.h"
#include "decoder/dc_clients.h"
#include "decoder/dc_direct.h"
#include "decoder/decoder_install.h"
#include "fixtures/trace_levels.h"
#include "foundation/stanza.h"
#include "loop_fixture.h"
#include "server/clients.h"
#include "server/mailman.h"
#include "server/server_config.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/session_hooks.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

// Clients of an in-process server whose decoder session is open leave by
// disconnecting: the server's loop notices and the installed decoder drops
// their part of the session.
namespace dc_session_loop_test {

using dc_session_fixture::kClient;
using dc_session_fixture::kClientId;
using dc_session_fixture::ToyTask;

constexpr int kOther = 6;
constexpr char kOtherId[] = "-1~6~0";

class DisconnectingClient : public loop_fixture::ServedTask {
 protected:
  void SetUp() override {
    ASSERT_TRUE(task_.Write());
    Stanza empty;
    Process_Config_File(empty);
    ASSERT_EQ(DC_Dir.Initialize(kClientId, 0, 0), 0);
    ASSERT_EQ(DC_Dir.Initialize(kOtherId, 1, 0), 0);
    own_ = harness_.AddClient(kClient, &own_peer_);
    other_ = harness_.AddClient(kOther, &other_peer_);
    ASSERT_GE(own_, 0);
    ASSERT_GE(other_, 0);
    // Both take part in the task's session, as their starts would bind them.
    wsi_clients.records[own_].connection->setSessionState(&task_.session);
    wsi_clients.records[other_].connection->setSessionState(&task_.session);
    ASSERT_GE(Vocab_List.Add(new DC_Vocab("mine", 0x02), kClient), 0);
    ASSERT_GE(Vocab_List.Add(new DC_Vocab("theirs", 0x02), kOther), 0);
  }

  // Turns of the loop until record is gone; false when it stays.
  bool ServeUntilDropped(int record) {
    return Serve(8, [record] { return Client_Record(record) != nullptr; }) && Client_Record(record) == nullptr;
  }

  static bool Listed(int client) { return Clients.Flags(client) >= 0; }

  int own_ = -1;
  int other_ = -1;
  int own_peer_ = -1;
  int other_peer_ = -1;
};

TEST_F(DisconnectingClient, LosesItsVocabulariesAndEntryWhileTheSessionStays) {
  ASSERT_EQ(shutdown(other_peer_, SHUT_RDWR), 0);
  ASSERT_TRUE(ServeUntilDropped(other_));
  EXPECT_FALSE(Listed(kOther));
  EXPECT_EQ(ToyTask::VocabNames(), (std::vector<std::string>{"text", "text", "text", "mine"}));
  // The client that stays keeps its part.
  EXPECT_NE(Client_Record(own_), nullptr);
  EXPECT_TRUE(Listed(kClient));
  EXPECT_EQ(task_.session.getinit_dec(), 0);
}

TEST_F(DisconnectingClient, LastEnrollmentClientClosesTheWholeSession) {
  Set_Open_Session(&wsi_clients.records[other_], kOpenEnrollment);
  wsi_clients.header.open_sessions = 1;
  ASSERT_EQ(shutdown(other_peer_, SHUT_RDWR), 0);
  ASSERT_TRUE(ServeUntilDropped(other_));
  EXPECT_EQ(task_.session.getinit_dec(), 1);
  EXPECT_TRUE(ToyTask::VocabNames().empty());
  EXPECT_FALSE(Listed(kOther));
  EXPECT_FALSE(Listed(kClient));
  EXPECT_EQ(task_.session.getBaseformCloud(), nullptr);
}

}  // namespace dc_session_loop_test
