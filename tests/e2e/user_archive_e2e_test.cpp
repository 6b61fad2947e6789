// Speech user archives through the running engine: a stem of nothing of the
// user, an archive cut at a record boundary, archives of earlier writers,
// and members larger than any user file.

#include <gmock/gmock.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../handlers/archive_bytes.h"
#include "engine_requests.h"
#include "engine_test_base.h"
#include "fixtures/static_vocab_files.h"
#include "fixtures/session_fixtures.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/speech_data_msgs.h"
#include "protocol/user_msgs.h"
#include "tqcli_run.h"

namespace user_archive_e2e_test {

using ::testing::Contains;

constexpr int kArchiveDbAppid = 0x5401;
constexpr int kBystanderAppid = 0x5402;
constexpr uint32_t kPronFromSoundsLike = 0x2;
constexpr uint32_t kPronLockAlways = 0x8;

// The peak resident set of a process in KiB (VmHWM), -1 when unknown.
long PeakResidentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

class UserArchiveE2E : public EngineTest {
 protected:
  std::string archive_dir() const { return engine_.base() + "/archives"; }
  std::string alice_dir() { return engine_.tree().user_dir("alice"); }

  // The demo tree (language en_US with its model) with alice: her user
  // file, an enrollment with its mean file and her en_US pronunciations.
  void StartWithAlice() {
    ASSERT_TRUE(MakeDemoTree(engine_.base()));
    fixtures::UserTree& tree = engine_.tree();
    ASSERT_TRUE(tree.AddUser("alice", "Alice", "archived speaker"));
    ASSERT_TRUE(fixtures::AddEnrollment(tree, "alice", "alice01",
                                        {{"", "Language", "en_US"},
                                         {"", "Description", "Alice voice"},
                                         {"Status", "Enrollment", "Complete"}}));
    // Means as the front end keeps them: 13 values speech could give.
    ASSERT_TRUE(tree.AddUserData("alice", "alice01.mnr", std::string(13 * 4, '\0')));
    ASSERT_TRUE(tree.AddUserData("alice", "en_US.adp", fixtures::toy_text::PersonalPool("en_US")));
    ASSERT_NO_FATAL_FAILURE(StartWithDatabase());
  }

  // The engine on the tree made so far, with the database service and a
  // client of it.
  void StartWithDatabase() {
    std::filesystem::create_directories(archive_dir());
    fixtures::EngineSetup setup;
    setup.config = {{"services", "database", "true"}};
    StartEngine(setup);
    db_ = Attached(kArchiveDbAppid);
    ASSERT_NE(db_, nullptr);
  }

  int Save(const char* user, const char* archive) {
    return TqReturnRc(engine_requests::SpeechUserRequest(
        db_.get(), TQ_SAVE_SPEECH_USER, TQ_SAVE_SPEECH_USER_REPLY, user, archive));
  }
  static int Restore(LibraryClient* c, const char* user, const char* archive) {
    return TqReturnRc(engine_requests::SpeechUserRequest(
        c, TQ_RESTORE_SPEECH_USER, TQ_RESTORE_SPEECH_USER_REPLY, user, archive));
  }
  int Restore(const char* user, const char* archive) { return Restore(db_.get(), user, archive); }

  // The code of a recognizer start on the demo user's toy task; the client
  // goes at once.
  int InitDemo() {
    std::unique_ptr<LibraryClient> client = Attached(kBystanderAppid);
    if (client == nullptr) return -1;
    const tq_request_field init[] = {
        {tq_init_recognizer_msg::kUserId, kTqFieldText, 0, "demo"},
        {tq_init_recognizer_msg::kEnrollId, kTqFieldText, 0, "demo01"},
        {tq_init_recognizer_msg::kTask, kTqFieldText, 0, "toy"},
        {tq_init_recognizer_msg::kAudioSource, kTqFieldText, 0, "pcm;audlinux.so;;null"},
    };
    _SPCH_MSG* reply = nullptr;
    if (spch_request(client->record(), TQ_INIT_RECOGNIZER, init, 4, 30, &reply) != 0 ||
        reply == nullptr)
      return -1;
    return reply->rc();
  }

  // alice saved into alice.arc: its bytes and records.
  void SaveAlice(std::string* bytes, std::vector<archive_test::Parsed>* records) {
    ASSERT_EQ(Save("alice", "alice.arc"), TQ_RC_OK) << engine_.LogText();
    *bytes = fixtures::ReadFile(archive_dir() + "/alice.arc");
    ASSERT_TRUE(archive_test::Parse(*bytes, records));
  }

  static archive_test::Record AsRecord(const archive_test::Parsed& p, const std::string& name) {
    archive_test::Record r;
    r.coding = p.head.coding;
    r.name = name + std::string(1, '\0');
    r.data = p.data;
    r.full_length = p.head.full_length;
    return r;
  }

  std::unique_ptr<LibraryClient> db_;
};

// One damaged byte in a member's stem (en_US.adp as nn_US.adp) used to
// restore with 0 and the pronunciations gone. A stem of nothing of the
// user is refused and alice stays as she was.
TEST_F(UserArchiveE2E, AMemberStemOfNothingOfTheUserIsRefused) {
  ASSERT_NO_FATAL_FAILURE(StartWithAlice());
  std::string good;
  std::vector<archive_test::Parsed> records;
  ASSERT_NO_FATAL_FAILURE(SaveAlice(&good, &records));
  std::vector<std::string> names;
  for (const archive_test::Parsed& p : records) names.push_back(p.name);
  ASSERT_THAT(names, Contains("en_US.adp"));
  ASSERT_THAT(names, Contains("alice01.mnr"));
  const auto before = fixtures::TreeContents(alice_dir());

  // The first byte damaged into another id character.
  const std::vector<std::pair<std::string, char>> victims = {{"en_US.adp", 'n'}, {"alice01.mnr", 'b'}};
  for (const auto& [victim, first] : victims) {
    SCOPED_TRACE(victim);
    std::string flipped = good.substr(0, user_archive::kHeaderSize);
    for (const archive_test::Parsed& p : records) {
      std::string name = p.name;
      if (name == victim) name[0] = first;
      flipped += archive_test::RecordBytes(AsRecord(p, name));
    }
    ASSERT_TRUE(fixtures::WriteFile(archive_dir() + "/flipped.arc", flipped));
    EXPECT_EQ(Restore("alice", "flipped.arc"), TQ_RC_SERVER_FILE_READ_ERROR);
    EXPECT_EQ(fixtures::TreeContents(alice_dir()), before);
  }
  EXPECT_EQ(Restore("alice", "alice.arc"), TQ_RC_OK);
  EXPECT_EQ(fixtures::TreeContents(alice_dir()), before);
}

// The archive has no record count: one cut at a record boundary after the
// user file used to restore with 0 and without the later members. The user
// file is now written last, so every cut archive lacks it and is refused;
// an archive of an earlier writer (user file first) still restores.
TEST_F(UserArchiveE2E, CutArchivesAreRefusedAndOldOrderArchivesRestore) {
  ASSERT_NO_FATAL_FAILURE(StartWithAlice());
  std::string good;
  std::vector<archive_test::Parsed> records;
  ASSERT_NO_FATAL_FAILURE(SaveAlice(&good, &records));
  ASSERT_GE(records.size(), 4u);
  EXPECT_EQ(records.back().name, "alice.uid");
  const auto before = fixtures::TreeContents(alice_dir());

  std::size_t at = user_archive::kHeaderSize;
  for (std::size_t kept = 0; kept < records.size(); ++kept) {
    SCOPED_TRACE(kept);
    ASSERT_TRUE(fixtures::WriteFile(archive_dir() + "/cut.arc", good.substr(0, at)));
    EXPECT_EQ(Restore("alice", "cut.arc"), TQ_RC_SERVER_FILE_READ_ERROR);
    EXPECT_EQ(fixtures::TreeContents(alice_dir()), before);
    at += user_archive::kRecordHeadSize + records[kept].head.name_length +
          records[kept].head.stored_length;
  }

  // The order earlier writers used: the user file first.
  std::string old_order = good.substr(0, user_archive::kHeaderSize);
  old_order += archive_test::RecordBytes(AsRecord(records.back(), records.back().name));
  for (std::size_t i = 0; i + 1 < records.size(); ++i)
    old_order += archive_test::RecordBytes(AsRecord(records[i], records[i].name));
  ASSERT_TRUE(fixtures::WriteFile(archive_dir() + "/old.arc", old_order));
  ASSERT_TRUE(std::filesystem::remove_all(alice_dir()) > 0);
  EXPECT_EQ(Restore("alice", "old.arc"), TQ_RC_OK) << engine_.LogText();
  EXPECT_EQ(fixtures::TreeContents(alice_dir()), before);
  EXPECT_THAT(engine_requests::UserIds(db_.get()), Contains("alice"));
}

// A member declared 1.5 GB used to be read whole into memory (RSS 1.5 GB)
// while every other client waited. It is refused from its head: the
// engine's memory stays where it was and another client is served at
// once. A stored member over the packed bound restores in pieces.
TEST_F(UserArchiveE2E, AMemberLargerThanAnyUserFileIsRefusedAndOthersAreServed) {
  ASSERT_NO_FATAL_FAILURE(StartWithAlice());
  std::string good;
  std::vector<archive_test::Parsed> records;
  ASSERT_NO_FATAL_FAILURE(SaveAlice(&good, &records));
  const auto before = fixtures::TreeContents(alice_dir());
  std::unique_ptr<LibraryClient> bystander = Attached(kBystanderAppid);
  ASSERT_NE(bystander, nullptr);

  // alice's members, then one more of declared_size stored bytes (zeros in
  // a sparse file: nothing of it is on disk).
  auto with_member = [&](const char* file, uint64_t declared_size) {
    std::string bytes = good;
    archive_test::Record big;
    // A type the engine writes for an enrollment: its training log.
    big.name = std::string("alice01.log") + '\0';
    big.full_length = static_cast<uint32_t>(declared_size);
    big.stored_length = static_cast<int64_t>(declared_size);
    bytes += archive_test::RecordBytes(big);
    const std::string path = archive_dir() + "/" + file;
    EXPECT_TRUE(fixtures::WriteFile(path, bytes));
    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size() + declared_size)), 0);
  };
  with_member("huge.arc", uint64_t{1536} << 20);
  with_member("large.arc", user_archive::kLargestPliskMember + (1 << 20));

  const long peak_before = PeakResidentKib(engine_.pid());
  ASSERT_GT(peak_before, 0);
  int huge_rc = -1;
  std::thread restore([&] { huge_rc = Restore(db_.get(), "alice", "huge.arc"); });
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_THAT(engine_requests::UserIds(bystander.get()), Contains("alice"));
  const auto waited = std::chrono::steady_clock::now() - asked;
  restore.join();
  EXPECT_EQ(huge_rc, TQ_RC_SERVER_FILE_READ_ERROR);
  EXPECT_LT(waited, std::chrono::seconds(2));
  EXPECT_EQ(fixtures::TreeContents(alice_dir()), before);

  EXPECT_EQ(Restore("alice", "large.arc"), TQ_RC_OK) << engine_.LogText();
  EXPECT_EQ(std::filesystem::file_size(alice_dir() + "/alice01.log"),
            user_archive::kLargestPliskMember + (1 << 20));
  // Neither restore held a member in memory.
  EXPECT_LT(PeakResidentKib(engine_.pid()) - peak_before, 16 * 1024);
}

// A flipped bit inside a member's text passed every framing check: 39 of 60
// such archives restored with 0, and 9 of those left a user whose recognizer
// start answered 30 or 93. A restore now answers 0 only for a user that
// starts, and a refused one leaves the stored user as it was. The table
// flips bits spread over every member of the demo user (after a dictation
// and an added pronunciation): of 40, the 23 that restore all start; the
// refused ones are damaged keys and values of the user and enrollment
// files and personal-pool headers and phones.
TEST_F(UserArchiveE2E, AFlippedBitInAMemberRestoresOnlyAUserThatStarts) {
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  ASSERT_NO_FATAL_FAILURE(StartWithDatabase());
  const std::string demo_dir = engine_.tree().user_dir("demo");
  // A user as dictation leaves one: adapted means, and a pronunciation of
  // its own in the personal pool.
  const tqcli_run::CliRun dictation = tqcli_run::RunCli({"--run",
                                                         engine_.run_dir(),
                                                         "--services",
                                                         "0x203",
                                                         "init-recognizer",
                                                         "demo",
                                                         "demo01",
                                                         "toy",
                                                         "pcm;audlinux.so;;file:demo_1.wav",
                                                         ";",
                                                         "enable",
                                                         "text",
                                                         ";",
                                                         "mic-on",
                                                         ";",
                                                         "wait",
                                                         "5",
                                                         "TQ_UTTERANCE_COMPLETED",
                                                         ";",
                                                         "terminate"});
  ASSERT_TRUE(tqcli_run::Has(dictation.out, "reply: TQ_TERMINATE_RECOGNIZER_REPLY rc: 0"))
      << dictation.out;
  {
    std::unique_ptr<LibraryClient> client =
        DemoRecognizer(kBystanderAppid, "pcm;audlinux.so;;null");
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(
        engine_requests::AddPronunciation(
            *client, "bac", 0, 0, kPronFromSoundsLike | kPronLockAlways, "~bee ay see~ b a c"),
        0);
  }
  ASSERT_EQ(InitDemo(), TQ_RC_OK) << engine_.LogText();

  ASSERT_EQ(Save("demo", "demo.arc"), TQ_RC_OK) << engine_.LogText();
  const std::string good = fixtures::ReadFile(archive_dir() + "/demo.arc");
  std::vector<archive_test::Parsed> records;
  ASSERT_TRUE(archive_test::Parse(good, &records));
  const auto before = fixtures::TreeContents(demo_dir);

  constexpr int kFlipsPerMember = 10;
  std::map<std::string, std::pair<int, int>> table;  // member -> (accepted, refused)
  std::size_t at = user_archive::kHeaderSize;
  for (const archive_test::Parsed& p : records) {
    const std::size_t data_at = at + user_archive::kRecordHeadSize + p.head.name_length;
    at = data_at + p.head.stored_length;
    for (int k = 0; k < kFlipsPerMember && p.head.stored_length > 0; ++k) {
      const std::size_t offset = data_at + p.head.stored_length * k / kFlipsPerMember;
      const int bit = (k * 3 + 1) % 8;
      SCOPED_TRACE(p.name + " byte " + std::to_string(offset - data_at) + " bit " +
                   std::to_string(bit));
      std::string flipped = good;
      flipped[offset] = static_cast<char>(flipped[offset] ^ (1 << bit));
      ASSERT_TRUE(fixtures::WriteFile(archive_dir() + "/flipped.arc", flipped));
      const int rc = Restore("demo", "flipped.arc");
      if (rc == TQ_RC_OK) {
        ++table[p.name].first;
        EXPECT_EQ(InitDemo(), TQ_RC_OK) << engine_.LogText();
        ASSERT_EQ(Restore("demo", "demo.arc"), TQ_RC_OK);
      } else {
        ++table[p.name].second;
        EXPECT_EQ(fixtures::TreeContents(demo_dir), before);
      }
    }
  }
  // Refusals say why in the trace stream.
  EXPECT_TRUE(tqcli_run::Has(fixtures::ReadFile(engine_.run_dir() + "/engine.log"),
                             "restored user does not read back: "));
  for (const auto& [member, counts] : table)
    std::printf("    %-16s accepted %2d refused %2d\n", member.c_str(), counts.first,
                counts.second);
  EXPECT_EQ(fixtures::TreeContents(demo_dir), before);
}

}  // namespace user_archive_e2e_test

namespace user_archive_e2e_test {

// Archives the engine's own start would trip over restored with 0, and the
// enrollment then answered 93: a member twice (the later copy damaged), an
// enrollment file without its "Enroll" stanza, garbled status, mean, noise
// and add-word files. Each is refused with 64 and its cause in the trace
// stream, nothing of it is left, and the user still starts; a damaged
// packed member (66) and an archive of another user (90) say why too. The
// same kinds of file, whole, restore.
TEST_F(UserArchiveE2E, ARestoreAnswers0OnlyForAUserThatStartsAndSaysWhyItRefused) {
  ASSERT_TRUE(MakeDemoTree(engine_.base()));
  ASSERT_NO_FATAL_FAILURE(StartWithDatabase());
  ASSERT_EQ(Save("demo", "demo.arc"), TQ_RC_OK) << engine_.LogText();
  const std::string good = fixtures::ReadFile(archive_dir() + "/demo.arc");
  std::vector<archive_test::Parsed> records;
  ASSERT_TRUE(archive_test::Parse(good, &records));
  ASSERT_EQ(records.back().name, "demo.uid");
  const std::string demo_dir = engine_.tree().user_dir("demo");
  const auto before = fixtures::TreeContents(demo_dir);

  // The demo archive with one member's data replaced (or, when it has
  // none of that name, added before the user file).
  auto with = [&](const std::string& name, const std::string& data) {
    std::string out = good.substr(0, user_archive::kHeaderSize);
    bool replaced = false;
    for (const archive_test::Parsed& p : records) {
      if (p.name == name) {
        out += archive_test::RecordBytes(archive_test::Stored(name, data));
        replaced = true;
        continue;
      }
      if (&p == &records.back() && !replaced)
        out += archive_test::RecordBytes(archive_test::Stored(name, data));
      out += archive_test::RecordBytes(AsRecord(p, p.name));
    }
    return out;
  };
  std::string twice = good.substr(0, user_archive::kHeaderSize);
  for (const archive_test::Parsed& p : records) {
    if (&p == &records.back())
      twice += archive_test::RecordBytes(archive_test::Stored("demo01.eid", "garbage\n"));
    twice += archive_test::RecordBytes(AsRecord(p, p.name));
  }
  std::string printable;
  for (std::size_t i = 0; i < 173; ++i) printable += static_cast<char>('!' + (i * 7) % 94);
  // A packed member whose stream does not expand to its length.
  archive_test::Record packed = archive_test::Stored("demo01.log", "\xff\xff\xff\xff");
  packed.coding = user_archive::kPlisk;
  packed.full_length = 10;
  std::string bad_packed = good.substr(0, user_archive::kHeaderSize);
  bad_packed += archive_test::RecordBytes(packed);
  for (const archive_test::Parsed& p : records)
    bad_packed += archive_test::RecordBytes(AsRecord(p, p.name));

  struct Case {
    const char* what;
    std::string bytes;
    const char* user;
    int rc;
    std::string cause;
  };
  const std::string unread = "restored user does not read back: ";
  const std::vector<Case> cases = {
      {"a member twice, the later copy damaged", twice, "demo", TQ_RC_SERVER_FILE_READ_ERROR,
       "member 'demo01.eid' is in the archive twice"},
      {"an empty enrollment file", with("demo01.eid", ""), "demo", TQ_RC_SERVER_FILE_READ_ERROR,
       unread + "demo01.eid: no stanza 'Enroll'"},
      {"a garbage enrollment file", with("demo01.eid", "garbage\n"), "demo",
       TQ_RC_SERVER_FILE_READ_ERROR, unread + "demo01.eid: no stanza 'Enroll'"},
      {"an enrollment file holding a user stanza", with("demo01.eid", "\nUser:\n\tName\t= Eve\n"),
       "demo", TQ_RC_SERVER_FILE_READ_ERROR, unread + "demo01.eid: no stanza 'Enroll'"},
      {"an enrollment file of printable garbage", with("demo01.eid", printable), "demo",
       TQ_RC_SERVER_FILE_READ_ERROR, unread + "demo01.eid: no stanza 'Enroll'"},
      {"an enrollment without a language",
       with("demo01.eid", "\nEnroll:\n\tDescription\t= Demo enrollment\n"), "demo",
       TQ_RC_SERVER_FILE_READ_ERROR, unread + "demo01.eid: stanza 'Enroll' names no language"},
      {"a garbage status file", with("demo01.sta", "garbage\n"), "demo",
       TQ_RC_SERVER_FILE_READ_ERROR, unread + "demo01.sta: no stanza 'Status'"},
      {"a garbage mean file", with("demo01.mnr", "garbage\n"), "demo", TQ_RC_SERVER_FILE_READ_ERROR,
       unread + "demo01.mnr: "},
      {"a mean file of values no front end gives", with("demo01.mnr", std::string(13 * 4, '\x7f')),
       "demo", TQ_RC_SERVER_FILE_READ_ERROR, unread + "demo01.mnr: a mean no front end gives"},
      {"a garbage noise environment", with("demo01.nnq", "garbage\n"), "demo",
       TQ_RC_SERVER_FILE_READ_ERROR, unread + "demo01.nnq: no noise and tilt vectors of one width"},
      {"a garbage add-word file", with("en_US.adw", "garbage\n"), "demo",
       TQ_RC_SERVER_FILE_READ_ERROR, unread + "en_US.adw: holds no stanza"},
      {"a damaged packed member", bad_packed, "demo", TQ_RC_SERVER_PROCESS_ERROR,
       "packed member 'demo01.log' is damaged: it expands to "},
      {"an archive of another user", good, "bob", TQ_RC_BAD_USERID,
       "it holds user 'demo', not 'bob'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = archive_dir() + "/refused.arc";
    ASSERT_TRUE(fixtures::WriteFile(path, c.bytes));
    EXPECT_EQ(Restore(c.user, "refused.arc"), c.rc);
    const std::string trace = fixtures::ReadFile(engine_.run_dir() + "/engine.log");
    EXPECT_TRUE(tqcli_run::Has(trace, "ExtractArchive: refused archive '" + path + "': " + c.cause))
        << trace;
    EXPECT_EQ(fixtures::TreeContents(demo_dir), before);
  }
  EXPECT_THAT(engine_requests::UserIds(db_.get()), ::testing::Not(Contains("bob")));
  EXPECT_EQ(InitDemo(), TQ_RC_OK) << engine_.LogText();

  // Whole files of the same kinds restore, and the user starts.
  std::string whole = good.substr(0, user_archive::kHeaderSize);
  std::string noise;
  for (int vector = 0; vector < 2; ++vector) {
    const int32_t width = 13;
    noise.append(reinterpret_cast<const char*>(&width), 4);
    noise.append(std::string(13 * 4, '\0'));
  }
  for (const archive_test::Record& extra :
       {archive_test::Stored("demo01.sta", "\nStatus:\n\tEnrollment\t= Complete\n"),
        archive_test::Stored("demo01.mnr", std::string(13 * 4, '\0')),
        archive_test::Stored("demo01.nnq", noise),
        archive_test::Stored("en_US.adw", "\nAddword:\n\tWord_Count\t= 0\n")})
    whole += archive_test::RecordBytes(extra);
  for (const archive_test::Parsed& p : records)
    whole += archive_test::RecordBytes(AsRecord(p, p.name));
  ASSERT_TRUE(fixtures::WriteFile(archive_dir() + "/whole.arc", whole));
  EXPECT_EQ(Restore("demo", "whole.arc"), TQ_RC_OK) << engine_.LogText();
  EXPECT_EQ(fixtures::ReadFile(demo_dir + "/demo01.nnq"), noise);
  EXPECT_EQ(InitDemo(), TQ_RC_OK) << engine_.LogText();
  EXPECT_EQ(Restore("demo", "demo.arc"), TQ_RC_OK);
  EXPECT_EQ(fixtures::TreeContents(demo_dir), before);
}

}  // namespace user_archive_e2e_test
