// Engine settings and binary items through the running engine, over the
// demo tree with the audio library's file backend: a recognizer client sets
// and queries numbered settings, some of which come back from the
// enrollment at the next initialisation; it fetches and restores the engine
// state package, switches the audio input, names its call in every log line
// and asks for the version; tqcli does the same from the command line.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "acoustic_fixture/wav_writer.h"
#include "engine_requests.h"
#include "engine_test_base.h"
#include "foundation/logfile.h"
#include "protocol/connection_msgs.h"
#include "protocol/db_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/param_items.h"
#include "protocol/return_codes.h"
#include "protocol/session_msgs.h"
#include "protocol/wire.h"
#include "tqcli_run.h"

namespace engine_settings_e2e_test {

// Two ids for two clients in one test: the later one starts after the first has detached, and asks
// for the same user and enrollment.
constexpr int kClientAppid = 0x4901;
constexpr int kLaterAppid = 0x4902;
// Also sets the length of the test audio: kDemoRate / 2 is 11025 samples, half a second.
constexpr int kDemoRate = 22050;
// The longest wait for one notice, not for a whole series: four notices may take up to four times
// this.
constexpr int kNoticeMs = 5000;
constexpr int kCliMs = 30000;
// The initial trace mask with the WSI category at its first level.
constexpr int32_t kWsiTraceMask = static_cast<int32_t>(Logfile::kInitialMask | 0x10000000u);

using engine_requests::I16;
using engine_requests::I32;
using engine_requests::Text;
using tqcli_run::CliRun;
using tqcli_run::Has;
using tqcli_run::RunCli;

// A reply copied out of the connection. rc stays -1 when no reply came, so a test that expects 0
// fails then too; value 0 alone does not tell a setting of 0 from a missing reply.
struct Answer {
  int rc = -1;
  int item = -1;
  int32_t value = 0;
  std::string data;  // binary items
};

// Entry names of a state package, in table order; empty when it is none.
std::vector<std::string> EntryNames(const std::string& package) {
  std::vector<std::string> names;
  const auto* p = reinterpret_cast<const uint8_t*>(package.data());
  // The size is checked first because the count at bytes 4 to 7 is read next; anything shorter
  // than the 8-byte header counts as no package.
  if (package.size() < 8 || package.compare(0, 4, "PKG1") != 0) return names;
  const uint32_t table_end = wire::LoadU32(p + 4);
  // Rows of 8 bytes start at offset 8, and table_end counts from the package's start: 24 gives the
  // rows at 8 and 16, so two names. The second bound stops the walk at the real end of the data
  // when table_end claims more.
  for (uint32_t row = 8; row + 8 <= table_end && row + 8 <= package.size(); row += 8)
    names.emplace_back(package.data() + row, 3);
  return names;
}

// A file that cannot be opened gives an empty string, which the caller's size check then catches.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs each test on a fresh demo tree with its own engine. Tests get a client from Recognizer and
// talk through Set, Query and Binary, which copy each reply into an Answer before the next request
// replaces it.
class EngineSettings : public EngineTest {
 protected:
  // The tree and both WAVE files are written before the engine starts. A failed ASSERT here makes
  // the test framework skip the test body, so no test runs on a half-built tree.
  void SetUp() override {
    ASSERT_TRUE(MakeDemoTree(engine_.base()));
    // Two inputs for the file backend, where clients' audio may lie.
    audio_dir_ = engine_.run_dir() + "/audio";
    const std::vector<int16_t> quiet(kDemoRate / 2, 0);
    ASSERT_TRUE(acoustic_fixture::WriteWav(audio_dir_ + "/first.wav", quiet, kDemoRate));
    ASSERT_TRUE(acoustic_fixture::WriteWav(audio_dir_ + "/second.wav", quiet, kDemoRate));
    StartEngine();
  }

  // Gives the first file by its full path, while a later switch of the input names the second by
  // its bare file name. Usable only once SetUp has filled audio_dir_.
  std::string AudioSource() const { return "pcm;audlinux.so;;file:" + audio_dir_ + "/first.wav"; }

  // Hides the namespace's Ask and goes to Request instead, so the reply's type is not checked
  // here; callers judge by the return code. The reply belongs to the connection until its next
  // reply, so read it before asking again on the same client.
  const _SPCH_MSG* Ask(LibraryClient* c, int32_t type,
                       std::initializer_list<tq_request_field> fields) {
    return engine_requests::Request(c, type, fields);
  }

  // Returns null when attaching or initialising fails, after recording a failure for the latter,
  // so tests must ASSERT on the result before using it.
  std::unique_ptr<LibraryClient> Recognizer(int appid) {
    auto c = Attached(appid);
    if (!c) return nullptr;
    namespace init = tq_init_recognizer_msg;
    // Text keeps only the pointer, so the string has to live until the request has been sent.
    const std::string audio = AudioSource();
    const _SPCH_MSG* r =
        Ask(c.get(), TQ_INIT_RECOGNIZER,
            {Text(init::kUserId, "demo"), Text(init::kDefaultUserid, ""),
             Text(init::kEnrollId, "demo01"), Text(init::kTask, "toy"),
             Text(init::kAudioSource, audio.c_str()), Text(init::kPassword, ""),
             Text(init::kLanguage, ""), I32(init::kOverrideLock, 0), I32(init::kResultMode, 0)});
    EXPECT_TRUE(r != nullptr && TqReturnRc(r) == TQ_RC_OK) << engine_.LogText();
    return r != nullptr && TqReturnRc(r) == TQ_RC_OK ? std::move(c) : nullptr;
  }

  // value goes out only with TQ_SET; for a query it is ignored. The reply to a set carries a value
  // too, which is how tests see what the engine made of the number they sent.
  Answer Item(LibraryClient* c, int32_t type, int16_t item, int32_t value = 0) {
    const _SPCH_MSG* r =
        type == TQ_SET
            ? Ask(c, type, {I16(tq_item_msg::kItem, item), I32(tq_item_msg::kValue, value)})
            : Ask(c, type, {I16(tq_item_msg::kItem, item)});
    Answer a;
    if (r == nullptr) return a;
    a.rc = TqReturnRc(r);
    TqGetItemValue(r, &a.item, &a.value);
    return a;
  }
  Answer Set(LibraryClient* c, int16_t item, int32_t value) { return Item(c, TQ_SET, item, value); }
  Answer Query(LibraryClient* c, int16_t item) { return Item(c, TQ_QUERY, item); }

  // The size goes out twice, as the length field and as the count of the bytes field, both taken
  // from data. No terminator is added: an item that needs one must have it inside data.
  Answer Binary(LibraryClient* c, int32_t type, int16_t item, const std::string& data = "") {
    namespace b = tq_binary_msg;
    const _SPCH_MSG* r = type == TQ_SET_BINARY
                             ? Ask(c, type,
                                   {I16(b::kItem, item),
                                    I16(b::kLength, static_cast<int32_t>(data.size())),
                                    {b::kValue, kTqFieldBytes, static_cast<int32_t>(data.size()),
                                     nullptr, data.data()}})
                             : Ask(c, type, {I16(b::kItem, item)});
    Answer a;
    if (r == nullptr) return a;
    a.rc = TqReturnRc(r);
    int length = 0;
    const void* bytes = nullptr;
    // Copied, since the reply they are read from lasts only until the connection's next one. An
    // empty value leaves data empty.
    if (TqGetBinaryItemValue(r, &a.item, &length, &bytes) == 0 && length > 0 && bytes)
      a.data.assign(static_cast<const char*>(bytes), static_cast<std::size_t>(length));
    return a;
  }

  std::string audio_dir_;
};

// Sets and queries within one session, then ends it and checks in a second session, which sets
// nothing itself, that the rejection threshold and the speed setting were kept.
TEST_F(EngineSettings, NumberedSettingsAndThoseTheEnrollmentBringsBack) {
  auto client = Recognizer(kClientAppid);
  ASSERT_TRUE(client);

  Answer a = Set(client.get(), TQ_SAVE_AUDIO, 6);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(Query(client.get(), TQ_SAVE_AUDIO).value, 6);

  // Above the limit the set still succeeds, and its reply gives the value taken: 20000 becomes
  // 10000. The query may differ slightly, so 9990 to 10010 passes there.
  a = Set(client.get(), TQ_COMMAND_PHRASE_TIMEOUT, 20000);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.value, 10000);
  a = Query(client.get(), TQ_COMMAND_PHRASE_TIMEOUT);
  EXPECT_EQ(a.rc, 0);
  EXPECT_NEAR(a.value, 10000, 10) << "within half a frame";

  // Limited in the same way, 250 to 100, while 7 is taken as it is.
  a = Set(client.get(), TQ_PHRASE_ALTERNATIVES, 250);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.value, 100);
  EXPECT_EQ(Set(client.get(), TQ_PHRASE_ALTERNATIVES, 7).rc, 0);
  EXPECT_EQ(Query(client.get(), TQ_PHRASE_ALTERNATIVES).value, 7);

  // The engine may answer with a value other than 3, so the queries here and in the later session
  // are compared with its answer and not with the number sent.
  a = Set(client.get(), TQ_REJECTION_THRESHOLD, 3);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(Query(client.get(), TQ_REJECTION_THRESHOLD).value, a.value);
  const int32_t threshold = a.value;

  // One setting seen through two items: 40 here reads as -41 through TQ_OPTIMIZE_PERFORMANCE. The
  // 5 refused there must leave the 40 in place, which the later session confirms.
  EXPECT_EQ(Set(client.get(), TQ_SPEEDVSACCURACY, 40).rc, 0);
  EXPECT_EQ(Query(client.get(), TQ_SPEEDVSACCURACY).value, 40);
  EXPECT_EQ(Query(client.get(), TQ_OPTIMIZE_PERFORMANCE).value, -41);
  EXPECT_EQ(Set(client.get(), TQ_OPTIMIZE_PERFORMANCE, 5).rc, TQ_RC_BAD_VALUE);

  // The engine-state registration brings the four states at once.
  a = Set(client.get(), TQ_NOTIFY_ENGINE_STATE, 1);
  EXPECT_EQ(a.rc, 0);
  std::vector<uint32_t> states;
  // Messages that carry no engine state are skipped. The loop ends at four states or when nothing
  // comes within kNoticeMs, and the comparison below then checks both number and order.
  while (states.size() < 4) {
    SpchMsgPtr m = client->Next(kNoticeMs);
    if (!m) break;
    uint32_t state = 0;
    if (TqGetEngineState(m.get(), &state) == 0) states.push_back(state);
  }
  EXPECT_EQ(states, (std::vector<uint32_t>{2, 6, 14, 1}));

  // The session ends; the next initialisation reads the enrollment again.
  ASSERT_TRUE(client->Detach());
  // The next recognizer asks for the same user with the lock override at 0, so this client is gone
  // before it starts.
  client.reset();
  auto later = Recognizer(kLaterAppid);
  ASSERT_TRUE(later);
  EXPECT_TRUE(engine_.WaitForLog("Optimization changed to: Variable 40 (out of 100)"))
      << engine_.LogText();
  EXPECT_EQ(Query(later.get(), TQ_REJECTION_THRESHOLD).value, threshold);
  EXPECT_EQ(Query(later.get(), TQ_SPEEDVSACCURACY).value, 40);
}

TEST_F(EngineSettings, TheStatePackageComesAndGoesBackWholeOnly) {
  auto client = Recognizer(kClientAppid);
  ASSERT_TRUE(client);
  Answer fetched = Binary(client.get(), TQ_QUERY_BINARY, TQ_MNR_VALUE);
  ASSERT_EQ(fetched.rc, 0) << engine_.LogText();
  const std::vector<std::string> names = EntryNames(fetched.data);
  // Needed before names[0] and names[1] are read; it also shows that the header is there for the
  // read of table_end.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "loc");
  EXPECT_EQ(names[1], "mnr");
  for (std::size_t i = 2; i < names.size(); ++i)
    EXPECT_TRUE(names[i] == "pit" || names[i] == "sil" || names[i] == "fma") << names[i];
  const uint32_t table_end =
      wire::LoadU32(reinterpret_cast<const uint8_t*>(fetched.data.data()) + 4);
  // The first entry's data begins right where the table ends. The explicit 8 keeps the padding:
  // without it the string would stop at the first zero byte, after 5 characters.
  EXPECT_EQ(fetched.data.substr(table_end, 8), std::string("en_US\0\0\0", 8));

  Answer restored = Binary(client.get(), TQ_SET_BINARY, TQ_MNR_VALUE, fetched.data);
  EXPECT_EQ(restored.rc, 0) << engine_.LogText();
  EXPECT_EQ(restored.data, fetched.data);

  std::string damaged = fetched.data;
  // Changes the third letter of the locale text, '_' (0x5F) to '^' (0x5E), so the size and the
  // entry table stay as they were and only an entry's content differs.
  damaged[table_end + 2] = static_cast<char>(damaged[table_end + 2] ^ 0x01);
  EXPECT_EQ(Binary(client.get(), TQ_SET_BINARY, TQ_MNR_VALUE, damaged).rc, TQ_RC_BAD_VALUE);
}

TEST_F(EngineSettings, AudioInputCallIdsAndVersion) {
  auto client = Recognizer(kClientAppid);
  ASSERT_TRUE(client);
  Answer source = Binary(client.get(), TQ_QUERY_BINARY, TQ_AUDIO_SOURCE);
  EXPECT_EQ(source.rc, 0);
  EXPECT_TRUE(Has(source.data, "first.wav")) << source.data;
  // The appended zero byte counts in the string's size, so 25 bytes are sent for 24 characters.
  // The call id below goes without one, as 3 bytes.
  const std::string setting = std::string("SD:Input_File=second.wav") + '\0';
  EXPECT_EQ(Binary(client.get(), TQ_SET_BINARY, TQ_AUDIO_SOURCE, setting).rc, 0);
  source = Binary(client.get(), TQ_QUERY_BINARY, TQ_AUDIO_SOURCE);
  EXPECT_TRUE(Has(source.data, "second.wav")) << source.data;
  // A name outside the audio directory does not switch.
  EXPECT_NE(Binary(client.get(), TQ_SET_BINARY, TQ_AUDIO_SOURCE,
                   std::string("SD:Input_File=/etc/passwd") + '\0')
                .rc,
            0);

  // With the handlers' trace on, the call id shows in every later line.
  EXPECT_EQ(Set(client.get(), TQ_ENGINE_LOG_TYPE, kWsiTraceMask).rc, 0);
  EXPECT_EQ(Binary(client.get(), TQ_SET_BINARY, TQ_CALLID, "abc").rc, 0);
  ASSERT_TRUE(engine_.WaitForLog("Call id changed, new log_id [sid=abc]")) << engine_.LogText();
  EXPECT_EQ(Query(client.get(), TQ_SAVE_ALL).rc, 0);
  EXPECT_EQ(Set(client.get(), TQ_SAVE_ALL, 1).rc, 0);
  // The log is copied once just below, so the line has to be there before that.
  ASSERT_TRUE(engine_.WaitForLog("Request to set TQ_SAVE_ALL, value 1"));
  std::istringstream lines(engine_.LogText());
  std::string line;
  // Without this the loop would pass on a log that holds no matching line.
  bool seen = false;
  while (std::getline(lines, line)) {
    if (!Has(line, "Request to set TQ_SAVE_ALL")) continue;
    seen = true;
    EXPECT_TRUE(Has(line, " [sid=abc][turn=")) << line;
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(Binary(client.get(), TQ_QUERY_BINARY, TQ_CALLID).data, "abc");

  Answer version = Binary(client.get(), TQ_QUERY_BINARY, TQ_VERSION_VALUE);
  EXPECT_EQ(version.rc, 0);
  EXPECT_EQ(version.data.size(), 9u);
  EXPECT_EQ(version.data[4], ' ');
}

// The commands between the semicolons share one session: the call id query sees the id set before
// it, and restore-state reads the file save-state has just written. Items are named in three ways,
// as save_audio, TQ_SAVE_AUDIO and the number 5.
TEST_F(EngineSettings, TqcliSetsQueriesAndMovesTheStatePackage) {
  const std::string state = engine_.base() + "/state.pkg";
  CliRun run = RunCli({"--run",
                       engine_.run_dir(),
                       "--services",
                       "3",
                       "init-recognizer",
                       "demo",
                       "demo01",
                       "toy",
                       AudioSource(),
                       ";",
                       "set",
                       "save_audio",
                       "6",
                       ";",
                       "query",
                       "TQ_SAVE_AUDIO",
                       ";",
                       "set-directory",
                       "played.wav",
                       ";",
                       "set-binary",
                       "callid",
                       "cli",
                       ";",
                       "query-binary",
                       "callid",
                       ";",
                       "query-binary",
                       "5",
                       ";",
                       "save-state",
                       state,
                       ";",
                       "restore-state",
                       state});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(Has(run.out, "reply: TQ_SET_REPLY rc: 0 ")) << run.out;
  EXPECT_TRUE(Has(run.out, "item: 1 (TQ_SAVE_AUDIO) value: 6\n")) << run.out;
  EXPECT_TRUE(Has(run.out, "reply: TQ_SET_DIRECTORY_REPLY rc: 0 ")) << run.out;
  EXPECT_TRUE(Has(run.out, "item: 9 (TQ_CALLID) length: 3\nvalue: cli\n")) << run.out;
  EXPECT_TRUE(Has(run.out, "item: 5 (TQ_VERSION_VALUE) length: 9\n")) << run.out;
  EXPECT_TRUE(Has(run.out, "state: ")) << run.out;
  EXPECT_TRUE(Has(run.out, "reply: TQ_SET_BINARY_REPLY rc: 0 ")) << run.out;
  const std::string package = ReadBytes(state);
  // Stops here if the file is missing or short, since byte 10 is changed below.
  ASSERT_GE(package.size(), 28u);
  EXPECT_EQ(package.compare(0, 4, "PKG1"), 0);

  // One changed byte: the engine refuses the package.
  std::string damaged = package;
  // Byte 10 lies in the first table row, in the last letter of the entry's name: the 'c' of "loc"
  // (0x63) becomes '#' (0x23). The other package test damages an entry's data instead.
  damaged[10] = static_cast<char>(damaged[10] ^ 0x40);
  {
    // The block closes the stream, so the whole file is written out before tqcli reads it.
    std::ofstream out(state, std::ios::binary | std::ios::trunc);
    out.write(damaged.data(), static_cast<std::streamsize>(damaged.size()));
  }
  // A new run is a new session, so the recognizer is initialised again first. The refusal must
  // show both in the printed reply and in the exit status.
  run = RunCli({"--run", engine_.run_dir(), "--services", "3", "init-recognizer", "demo", "demo01",
                "toy", AudioSource(), ";", "restore-state", state});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_TRUE(Has(run.out, "reply: TQ_SET_BINARY_REPLY rc: 111 ")) << run.out;
}

}  // namespace engine_settings_e2e_test
