/*
 * Drives the handlers that save, restore and measure a speech user, and checks the reply, the
 * files on disk and the logged message ids. Request turns a Fields value into a message; Serve or
 * ServeMessage runs the handler on it and reads the answer from the peer end of a client
 * connection into a Reply. SetUp makes that client the current one in wsi_current, so it has to
 * succeed before a handler is called. Users, archives and the places an archive must not go lie in
 * a temporary tree, and the refusal tests compare snapshots of it from before and after the
 * request.
 */
#include "handlers/wsc_uarc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_bytes.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "fixtures/user_tree.h"
#include "foundation/message_ids.h"
#include "protocol/field_readers.h"
#include "protocol/message.h"
#include "protocol/msg_copy.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/speech_data_msgs.h"
#include "server/wsi_test_util.h"
#include "userdata/locks.h"

namespace {

using fixtures::ReadFile;
using fixtures::TreeContents;
using fixtures::WriteFile;

constexpr int kAppid = 0x51;
// Not zero, so a reply whose synch field was never filled cannot pass for an echo of the request.
constexpr int16_t kUarcSynch = 77;

// The defaults ask for the user that AddAlice makes, and a test overrides just the field it is
// about. The pointers are borrowed: a string set here has to live until Request has built the
// message.
struct Fields {
  const char* archive = "alice.arc";
  const char* user = "alice";
  const char* enrollment = "enr1";
  const char* language = "en";
  const char* script = "scr";
  uint32_t flags = 0;
};

// A request of type 206, 208 (with the archive) or 210 as a client sends it.
SpchMsgPtr Request(int32_t type, const Fields& f) {
  // The area size appears again in the header's total length below; change both together.
  SpchMsgPtr msg = make_spch_msg_with_data_area(4096);
  build_spch_msg_hdr(msg.get(), nullptr, type, static_cast<uint32_t>(kMsgHeaderSize + 4096), kUarcSynch);
  msg->SetU32(msg_hdr::kAppid, kAppid);
  // One fill counter is shared by the text calls through the lambda's reference capture, so each
  // string is placed after the ones before it.
  uint32_t fill = 0;
  auto text = [&](uint32_t pos, const char* t) { msg->SetU32(pos, spch_copy_name(msg.get(), t, &fill)); };
  // The size query has a layout of its own without an archive field, so f.archive is ignored for
  // this type.
  if (type == TQ_QUERY_SPEECH_USER_SIZE) {
    namespace m = tq_speech_user_size_msg;
    text(m::kUserId, f.user);
    text(m::kEnrollId, f.enrollment);
    text(m::kLanguage, f.language);
    text(m::kScript, f.script);
    msg->SetU32(m::kFlags, f.flags);
  } else {
    namespace m = tq_speech_user_msg;
    text(m::kArchive, f.archive);
    text(m::kUserId, f.user);
    text(m::kEnrollId, f.enrollment);
    text(m::kLanguage, f.language);
    text(m::kScript, f.script);
    msg->SetU32(m::kFlags, f.flags);
  }
  return msg;
}

// What a reply carries, read with the client's readers.
struct Reply {
  int32_t type = 0;
  // Starts at -1 so that a reply that never came fails the checks for 0.
  int rc = -1;
  int16_t synch = 0;
  std::string archive;
  std::string user;
  std::string script;
  uint32_t flags = 0;
  uint32_t size = 0;
};

class SpeechUserHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    // AddClient hands back the index into wsi_clients.records and, in peer_, the end from which
    // the tests read replies.
    record_ = harness_.AddClient(kAppid, &peer_);
    ASSERT_GE(record_, 0);
    // A handler gets nothing but the message, so the connection and application it serves have to
    // be set in wsi_current first.
    wsi_current.reply_handle = wsi_clients.records[record_].handle;
    wsi_current.application_id = kAppid;
  }

  // The directory used when none is configured. The fixture does not create it; a test that plants
  // something there makes it first.
  std::string archives() const { return tree.base() + "/archives"; }

  Reply Serve(int (*handler)(_SPCH_MSG*), int32_t type, const Fields& f) {
    SpchMsgPtr request = Request(type, f);
    return ServeMessage(handler, request.get());
  }
  // Takes a finished message, so a test can damage a field after Request has built it. The
  // handler's return value is dropped: results are judged by the reply alone.
  Reply ServeMessage(int (*handler)(_SPCH_MSG*), _SPCH_MSG* request) {
    handler(request);
    Reply r;
    SpchMsgPtr reply = wsi_test::Harness::Read(peer_);
    EXPECT_TRUE(reply) << "no reply";
    if (!reply) return r;
    r.type = static_cast<int32_t>(reply->type());
    r.rc = reply->rc();
    r.synch = reply->synch();
    // Shared by the archive and script reads. It is used only after a reader returned 0 with a
    // non-null pointer, so a field the reply does not have leaves its string empty.
    const char* text = nullptr;
    if (TqGetSpeechDataArchive(reply.get(), &text) == 0 && text) r.archive = text;
    int n = 0;
    const char* const* users = nullptr;
    if (TqGetUserIds(reply.get(), &n, &users) == 0 && n > 0) r.user = users[0];
    if (TqGetScript(reply.get(), &text) == 0 && text) r.script = text;
    (void)TqGetFlags(reply.get(), &r.flags);
    (void)TqGetSpeechDataSize(reply.get(), &r.size);
    // The handler has returned by now, so a surplus message would already have been sent.
    EXPECT_FALSE(wsi_test::Harness::Read(peer_, 0)) << "a second reply";
    return r;
  }

  // The sizes 5000 and 10 of the data files are counted on by the size query test. A failed ASSERT
  // returns from this helper alone; the calling test runs on, already marked as failed.
  void AddAlice() {
    ASSERT_TRUE(tree.AddUser("alice", "Alice", ""));
    // An enrollment file of an installed language whose stem the data
    // files share; their types are those the language's templates give it.
    ASSERT_TRUE(tree.AddLanguage("en_GB", "English (GB)"));
    for (const char* type : {"txt", "bin"})
      ASSERT_TRUE(tree.AddTemplateFile("en_GB", std::string("enrollid.") + type, ""));
    ASSERT_TRUE(tree.AddUserData("alice", "al1.eid", "Enroll:\n\tLanguage\t= en_GB\n"));
    ASSERT_TRUE(tree.AddUserData("alice", "al1.txt", std::string(5000, 'n')));
    ASSERT_TRUE(tree.AddUserData("alice", "al1.bin", "0123456789"));
  }

  // Members are built in this order and destroyed in reverse, so the server state is in place
  // before the harness and outlives it.
  wsi_test::FreshServer server_;
  wsi_test::Harness harness_;
  fixtures::UserTree tree;
  fixtures::LogCapture log;
  int peer_ = -1;
  int record_ = -1;
};

TEST_F(SpeechUserHandlers, SaveAndRestoreRoundTripAndEchoTheRequest) {
  AddAlice();
  const auto original = TreeContents(tree.user_dir("alice"));
  Fields f;
  Reply saved = Serve(Save_Speech_User, TQ_SAVE_SPEECH_USER, f);
  EXPECT_EQ(saved.type, TQ_SAVE_SPEECH_USER_REPLY);
  ASSERT_EQ(saved.rc, 0);
  EXPECT_EQ(saved.synch, kUarcSynch);
  EXPECT_EQ(saved.archive, "alice.arc");
  EXPECT_EQ(saved.user, "alice");
  EXPECT_EQ(saved.script, "scr");
  const std::string bytes = ReadFile(archives() + "/alice.arc");
  // The size replied to a save is the length of the archive file, not the sum of the user's files.
  EXPECT_EQ(saved.size, bytes.size());
  EXPECT_EQ(bytes.substr(0, 8), "VEVOVARA");

  // With the directory gone, the restored contents can only have come from the archive.
  std::filesystem::remove_all(tree.user_dir("alice"));
  Reply restored = Serve(Restore_Speech_User, TQ_RESTORE_SPEECH_USER, f);
  EXPECT_EQ(restored.type, TQ_RESTORE_SPEECH_USER_REPLY);
  ASSERT_EQ(restored.rc, 0);
  EXPECT_EQ(restored.archive, "alice.arc");
  EXPECT_EQ(restored.user, "alice");
  EXPECT_EQ(TreeContents(tree.user_dir("alice")), original);
}

TEST_F(SpeechUserHandlers, ArchivePathOutsideTheArchiveDirectoryIsRefused) {
  AddAlice();
  ASSERT_EQ(::mkdir(archives().c_str(), 0775), 0);
  // Gives a name without any ".." that still ends outside, so checking the text of a path is not
  // enough to pass.
  ASSERT_TRUE(tree.PlantLink(archives() + "/escape", tree.outside_dir()));
  // An archive of alice lies outside, for the restores to be tempted by.
  const std::string outside_archive = tree.outside_dir() + "/alice.arc";
  ASSERT_TRUE(WriteFile(outside_archive,
                        archive_test::Archive("alice", {archive_test::Stored("evil", "x")})));
  const std::string outside_name = outside_archive;
  const std::string parent_name = "../outside/alice.arc";
  const std::string users_name = tree.users_root() + "/x.arc";
  // Mixes absolute paths, relative climbs and the link. "sub/../../outside/alice.arc" enters sub,
  // returns to the archive directory, climbs to its parent and goes down into outside.
  const std::vector<std::string> names = {outside_name,       parent_name,   "escape/alice.arc",
                                          "",                 users_name,    "..",
                                          archives() + "/..", "sub/../../outside/alice.arc",
                                          // a writer's temporary name: start-up removes those
                                          "alice.arc.saving-Ab12Cd"};
  // Covers the whole base, not just the users, so an archive or temporary file left by a refused
  // save shows up as well.
  const auto before = TreeContents(tree.base());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Fields f;
    f.archive = name.c_str();
    // Cleared for each name, so the two warnings counted below are one from the save and one from
    // the restore.
    log.clear();
    Reply saved = Serve(Save_Speech_User, TQ_SAVE_SPEECH_USER, f);
    EXPECT_EQ(saved.rc, TQ_RC_SERVER_FILE_OPEN_ERROR);
    EXPECT_EQ(saved.archive, name);
    EXPECT_EQ(saved.size, 0u);
    Reply restored = Serve(Restore_Speech_User, TQ_RESTORE_SPEECH_USER, f);
    EXPECT_EQ(restored.rc, TQ_RC_SERVER_FILE_OPEN_ERROR);
    EXPECT_EQ(fixtures::Messages(log, KDZAE0004W).size(), 2u);
    EXPECT_EQ(TreeContents(tree.base()), before);
  }
}

TEST_F(SpeechUserHandlers, AbsolutePathInsideTheArchiveDirectoryIsServed) {
  AddAlice();
  ASSERT_EQ(::mkdir(archives().c_str(), 0775), 0);
  ASSERT_EQ(::mkdir((archives() + "/kept").c_str(), 0775), 0);
  const std::string name = archives() + "/kept/alice.arc";
  Fields f;
  f.archive = name.c_str();
  EXPECT_EQ(Serve(Save_Speech_User, TQ_SAVE_SPEECH_USER, f).rc, 0);
  EXPECT_TRUE(std::filesystem::exists(name));
  // Resolved against the archive directory, this is the file just saved under its absolute name;
  // no other archive exists for the restore to find.
  f.archive = "kept/alice.arc";
  EXPECT_EQ(Serve(Restore_Speech_User, TQ_RESTORE_SPEECH_USER, f).rc, 0);
}

TEST_F(SpeechUserHandlers, MissingArchiveDirectoryIsMadeForASave) {
  AddAlice();
  // Guards the premise: if the fixture ever made the directory, the save would prove nothing.
  ASSERT_FALSE(std::filesystem::exists(archives()));
  EXPECT_EQ(Serve(Save_Speech_User, TQ_SAVE_SPEECH_USER, Fields{}).rc, 0);
  EXPECT_TRUE(std::filesystem::exists(archives() + "/alice.arc"));
}

TEST_F(SpeechUserHandlers, ConfiguredArchiveDirectoryHoldsTheArchives) {
  AddAlice();
  const std::string configured = tree.base() + "/configured";
  // Set after SetUp and before the request; the handler picks the directory up from wsi_parms when
  // it runs.
  std::snprintf(wsi_parms.archive_directory, sizeof wsi_parms.archive_directory, "%s",
                configured.c_str());
  EXPECT_EQ(Serve(Save_Speech_User, TQ_SAVE_SPEECH_USER, Fields{}).rc, 0);
  EXPECT_TRUE(std::filesystem::exists(configured + "/alice.arc"));
  EXPECT_FALSE(std::filesystem::exists(archives()));
}

TEST_F(SpeechUserHandlers, RestoringAUserInUseIsRefused) {
  AddAlice();
  ASSERT_EQ(Serve(Save_Speech_User, TQ_SAVE_SPEECH_USER, Fields{}).rc, 0);
  // Added after the save, so the archive lacks it. A restore that replaced the directory would
  // lose this file and fail the comparison.
  ASSERT_TRUE(tree.AddUserData("alice", "al1.her", "kept"));
  LockTime held;
  // Taken before the snapshot, so whatever the lock itself leaves in the tree is in both sides of
  // the comparison.
  ASSERT_EQ(LockUserid(tree.user_dir("alice").c_str(), &held, 0), 0);
  const auto before = TreeContents(tree.users_root());
  log.clear();
  EXPECT_EQ(Serve(Restore_Speech_User, TQ_RESTORE_SPEECH_USER, Fields{}).rc, TQ_RC_USERID_BUSY);
  EXPECT_EQ(fixtures::Messages(log, KDZAE0279W).size(), 1u);
  EXPECT_EQ(TreeContents(tree.users_root()), before);
  UnlockUserid(tree.user_dir("alice").c_str(), held);
}

TEST_F(SpeechUserHandlers, BadArchiveRestoreRepliesAndChangesNothing) {
  AddAlice();
  ASSERT_EQ(::mkdir(archives().c_str(), 0775), 0);
  // Differs from the mark of a real archive, "VEVOVARA", in the last letter only.
  ASSERT_TRUE(WriteFile(archives() + "/alice.arc", "VEVOVARX" + std::string(16, '\0')));
  const auto before = TreeContents(tree.users_root());
  EXPECT_EQ(Serve(Restore_Speech_User, TQ_RESTORE_SPEECH_USER, Fields{}).rc,
            TQ_RC_SERVER_FILE_READ_ERROR);
  EXPECT_EQ(TreeContents(tree.users_root()), before);
}

TEST_F(SpeechUserHandlers, QuerySizeSumsTheTopLevelFiles) {
  AddAlice();
  std::filesystem::create_directory(tree.user_dir("alice") + "/sub");
  ASSERT_TRUE(tree.AddUserData("alice", "sub/deeper.txt", std::string(777, 'd')));
  // The lengths of these two files depend on the tree helper, so they are measured here instead of
  // written as numbers.
  const uint32_t uid_size =
      static_cast<uint32_t>(ReadFile(tree.user_file("alice")).size()) +
      static_cast<uint32_t>(ReadFile(tree.user_dir("alice") + "/al1.eid").size());
  Reply r = Serve(Query_Speech_User_Size, TQ_QUERY_SPEECH_USER_SIZE, Fields{});
  EXPECT_EQ(r.type, TQ_QUERY_SPEECH_USER_SIZE_REPLY);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.user, "alice");
  // If uid_size were 300 the answer would be 5310; counting sub/deeper.txt too would give 6087.
  EXPECT_EQ(r.size, uid_size + 5000u + 10u);

  // "0 bytes" would read as an empty user: an unknown id and one that is
  // no id at all are refused.
  const struct {
    const char* user;
    int rc;
  } refused[] = {{"nobody", TQ_RC_BAD_USERID}, {"..", TQ_RC_BAD_USERID}, {"a/b", TQ_RC_BAD_USERID}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.user);
    Fields nobody;
    nobody.user = c.user;
    Reply none = Serve(Query_Speech_User_Size, TQ_QUERY_SPEECH_USER_SIZE, nobody);
    EXPECT_EQ(none.rc, c.rc);
    EXPECT_EQ(none.size, 0u);
  }
}

TEST_F(SpeechUserHandlers, ReservedFlagsAreLoggedAndTheRequestServed) {
  AddAlice();
  struct Case {
    int (*handler)(_SPCH_MSG*);
    int32_t type;
  };
  // The order matters: the save leaves the alice.arc that the restore then reads.
  for (const Case& c : {Case{Save_Speech_User, TQ_SAVE_SPEECH_USER},
                        Case{Restore_Speech_User, TQ_RESTORE_SPEECH_USER},
                        Case{Query_Speech_User_Size, TQ_QUERY_SPEECH_USER_SIZE}}) {
    SCOPED_TRACE(c.type);
    Fields f;
    f.flags = 0x8;
    log.clear();
    Reply r = Serve(c.handler, c.type, f);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.flags, 0x8u);
    std::vector<std::string> warned = fixtures::Messages(log, KDZAE0274W);
    EXPECT_EQ(warned.size(), 1u);
  }
}

TEST_F(SpeechUserHandlers, FieldThatDoesNotReadIsABadRequest) {
  AddAlice();
  for (int32_t type : {TQ_SAVE_SPEECH_USER, TQ_RESTORE_SPEECH_USER, TQ_QUERY_SPEECH_USER_SIZE}) {
    SCOPED_TRACE(type);
    SpchMsgPtr request = Request(type, Fields{});
    const uint32_t user_at = type == TQ_QUERY_SPEECH_USER_SIZE ? tq_speech_user_size_msg::kUserId
                                                               : tq_speech_user_msg::kUserId;
    // Far beyond the 4096-byte data area, so the user id cannot be read, while the other fields
    // stay as Request wrote them.
    request->SetU32(user_at, 0x7fffff00);
    auto handler = type == TQ_SAVE_SPEECH_USER      ? Save_Speech_User
                   : type == TQ_RESTORE_SPEECH_USER ? Restore_Speech_User
                                                    : Query_Speech_User_Size;
    Reply r = ServeMessage(handler, request.get());
    EXPECT_EQ(r.rc, TQ_RC_BAD_VALUE);
    EXPECT_EQ(r.user, "");
    // The archive name was readable, yet the reply to a bad request repeats none of the names.
    EXPECT_EQ(r.archive, "");
    EXPECT_EQ(r.size, 0u);
  }
  // The save must have been refused before it wrote anything.
  EXPECT_FALSE(std::filesystem::exists(archives() + "/alice.arc"));
}

}  // namespace
