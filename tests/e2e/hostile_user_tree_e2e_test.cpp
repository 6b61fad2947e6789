// What a user tree may hold in a stored file's place, through the running
// engine: a FIFO is refused without the engine waiting on it (its one
// thread serves everyone), a link out of the tree is never written through,
// and a second engine on the same users root is refused at start.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine_requests.h"
#include "engine_test_base.h"
#include "fixtures/temp_dir.h"
#include "fixtures/user_tree.h"
#include "protocol/correction_msgs.h"
#include "protocol/enroll_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/playback_msgs.h"
#include "protocol/script_msgs.h"
#include "protocol/session_msgs.h"
#include "protocol/vocab_msgs.h"
#include "tqcli_run.h"

namespace hostile_user_tree_e2e_test {

using tqcli_run::CliRun;
using tqcli_run::Has;
using namespace engine_requests;
using Clock = std::chrono::steady_clock;

// A client the engine serves at all is served within this: a frozen engine
// never answers, while a sanitizer build on a busy machine took 1.1 s to
// start tqcli and answer.
constexpr auto kServed = std::chrono::milliseconds(3000);

int ReplyRc(const std::string& out, const std::string& reply_name) {
  const std::string head = "reply: " + reply_name + " rc: ";
  const std::size_t at = out.find(head);
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + head.size());
}

class HostileUserTreeE2E : public DemoEngineTest {
 protected:
  CliRun Cli(const std::vector<std::string>& requests) {
    std::vector<std::string> args = {"--run", engine_.run_dir(), "--services", "0x203"};
    args.insert(args.end(), requests.begin(), requests.end());
    return tqcli_run::RunCli(args);
  }
  std::string DemoFile(const std::string& name) {
    return engine_.tree().user_dir("demo") + "/" + name;
  }
};

// A FIFO in place of the user file, an enrollment file or the personal pool:
// the request that reads it ends, the trace names the file and why, and the
// next client is served at once.
TEST_F(HostileUserTreeE2E, AFifoInAStoredFilesPlaceIsRefusedAndTheNextClientIsServed) {
  const struct {
    const char* file;
    std::vector<std::string> request;
  } rows[] = {
      {"demo.uid", {"users"}},
      {"demo01.eid", {"enrollids", "demo"}},
      {"en_US.adp", {"init-recognizer", "demo", "demo01", "toy", "pcm;audlinux.so;;null"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.file);
    const std::string path = DemoFile(r.file);
    // The personal pool is made at the first start on a language.
    const std::string kept = fixtures::ReadFile(path);
    ::unlink(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);

    const CliRun run = Cli(r.request);
    EXPECT_NE(run.status, -1) << "the request never ended";
    const auto start = Clock::now();
    const CliRun next = Cli({"users"});
    EXPECT_LT(Clock::now() - start, kServed);
    EXPECT_EQ(ReplyRc(next.out, "TQ_QUERY_USERS_REPLY"), 0) << next.out;
    EXPECT_TRUE(engine_.WaitForLog("Stored file refused      " + path + ": a FIFO"))
        << engine_.LogText();

    ASSERT_EQ(::unlink(path.c_str()), 0);
    if (!kept.empty()) {
      ASSERT_TRUE(fixtures::WriteFile(path, kept));
    }
  }
  // The user is whole again and served.
  EXPECT_TRUE(Has(Cli({"users"}).out, "demo"));
}

// A link from a user file to a file outside the tree: a request that would
// write it is refused, the link stays, and what it leads to is unchanged.
TEST_F(HostileUserTreeE2E, ALinkOutOfTheTreeIsNeverWrittenThrough) {
  fixtures::TempDir outside_dir;
  const struct {
    const char* file;
    std::vector<std::string> request;
    const char* reply;
  } rows[] = {
      {"demo.uid", {"set-user-info", "demo", "(null)", "team", "green"}, "TQ_SET_USER_INFO_REPLY"},
      {"demo.uid", {"set-default", "demo", "task", "toy"}, "TQ_SET_USER_DEFAULT_REPLY"},
      {"demo01.eid",
       {"set-user-info", "demo", "demo01", "team", "green"},
       "TQ_SET_USER_INFO_REPLY"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.file) + " " + r.request[0]);
    const std::string path = DemoFile(r.file);
    const std::string outside = outside_dir.file(r.request[0] + "-" + r.file);
    ASSERT_TRUE(fixtures::WriteFile(outside, fixtures::ReadFile(path)));
    const std::string before = fixtures::ReadFile(outside);
    const std::string kept = path + ".kept";
    ASSERT_EQ(::rename(path.c_str(), kept.c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0);

    const CliRun run = Cli(r.request);
    EXPECT_NE(ReplyRc(run.out, r.reply), 0) << run.out;
    EXPECT_EQ(fixtures::ReadFile(outside), before);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(
        engine_.WaitForLog("Stored file not written  " + path + ": a symbolic link to " + outside))
        << engine_.LogText();

    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::rename(kept.c_str(), path.c_str()), 0);
  }
  // Only the files planted there: nothing else was made outside.
  EXPECT_EQ(fixtures::Entries(outside_dir.path()),
            (std::vector<std::string>{"set-default-demo.uid", "set-user-info-demo.uid",
                                      "set-user-info-demo01.eid"}));
}

// What may be planted at a stored file's path.
enum class Planted { kFifo, kDirectory, kSocket, kDanglingLink, kLinkOut, kLinkToZero, kPastBound };

const char* NameOf(Planted kind) {
  switch (kind) {
    case Planted::kFifo:
      return "FIFO";
    case Planted::kDirectory:
      return "directory";
    case Planted::kSocket:
      return "socket";
    case Planted::kDanglingLink:
      return "dangling link";
    case Planted::kLinkOut:
      return "link out of the tree";
    case Planted::kLinkToZero:
      return "link to /dev/zero";
    case Planted::kPastBound:
      return "file past the bound";
  }
  return "?";
}

// Puts kind at path (nothing there before); *socket_fd keeps a bound socket
// alive until the repair. outside is a file out of the tree a link may lead
// to (made for kLinkOut with text, left unmade for kDanglingLink).
::testing::AssertionResult Plant(Planted kind, const std::string& path, off_t bound,
                                 const std::string& outside, const std::string& text,
                                 int* socket_fd) {
  *socket_fd = -1;
  bool ok = false;
  switch (kind) {
    case Planted::kFifo:
      ok = ::mkfifo(path.c_str(), 0644) == 0;
      break;
    case Planted::kDirectory:
      ok = ::mkdir(path.c_str(), 0755) == 0;
      break;
    case Planted::kSocket: {
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      if (path.size() >= sizeof addr.sun_path) return ::testing::AssertionFailure() << "long path";
      std::strcpy(addr.sun_path, path.c_str());
      *socket_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ok = *socket_fd >= 0 &&
           ::bind(*socket_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
           ::listen(*socket_fd, 1) == 0;
      break;
    }
    case Planted::kDanglingLink:
      ok = ::symlink(outside.c_str(), path.c_str()) == 0;
      break;
    case Planted::kLinkOut:
      ok = fixtures::WriteFile(outside, text) && ::symlink(outside.c_str(), path.c_str()) == 0;
      break;
    case Planted::kLinkToZero:
      ok = ::symlink("/dev/zero", path.c_str()) == 0;
      break;
    case Planted::kPastBound: {
      // Sparse: its size costs the disk nothing.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      ok = fd >= 0 && ::ftruncate(fd, bound + 1) == 0;
      if (fd >= 0) ::close(fd);
      break;
    }
  }
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "cannot plant at " << path << ": " << std::strerror(errno);
}

// Each kind planted at each path a request opens (the user file, an
// enrollment, the added words a session writes, the personal pool it
// loads): the request ends at once, another client is served while it
// runs, nothing is written out of the tree, the refusal is traced naming
// the file, and once the file is repaired the user is served as before.
TEST_F(HostileUserTreeE2E, WhateverLiesAtAStoredFilesPathNeitherHoldsTheEngineNorWritesOut) {
  constexpr off_t kStanzaBound = off_t{8} << 20;
  constexpr off_t kListBound = off_t{64} << 20;
  const std::vector<std::string> recognizer = {"init-recognizer", "demo", "demo01", "toy",
                                               "pcm;audlinux.so;;null"};
  auto then = [&](std::vector<std::string> more) {
    std::vector<std::string> words = recognizer;
    words.push_back(";");
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  const struct {
    const char* file;
    std::vector<std::string> request;
    const char* reply;
    off_t bound;
    bool writes;  // the request writes the file: refused whatever lies there
  } paths[] = {
      {"demo.uid",
       {"query-default", "demo", "task"},
       "TQ_QUERY_USER_DEFAULT_REPLY",
       kStanzaBound,
       false},
      {"demo01.eid", {"enrollids", "demo"}, "TQ_QUERY_ENROLLIDS_REPLY", kStanzaBound, false},
      {"toyv1.add", then({"add-words", "text", "cad"}), "TQ_ADD_TO_VOCAB_REPLY", kListBound, true},
      {"en_US.adp", recognizer, "TQ_INIT_RECOGNIZER_REPLY", kListBound, false},
  };
  const Planted kinds[] = {Planted::kFifo,         Planted::kDirectory, Planted::kSocket,
                           Planted::kDanglingLink, Planted::kLinkOut,   Planted::kLinkToZero,
                           Planted::kPastBound};
  // The personal pool is made at a session's first start.
  ASSERT_EQ(ReplyRc(Cli(recognizer).out, "TQ_INIT_RECOGNIZER_REPLY"), 0) << engine_.LogText();
  fixtures::TempDir outside_dir;
  // Files planted out of the tree, with what they held.
  std::vector<std::pair<std::string, std::string>> planted_outside;
  for (const auto& p : paths) {
    const std::string path = DemoFile(p.file);
    const std::string kept = fixtures::ReadFile(path);
    const bool existed = std::filesystem::exists(path);
    for (Planted kind : kinds) {
      SCOPED_TRACE(std::string(p.file) + " as a " + NameOf(kind));
      const std::string outside = outside_dir.file(std::string(p.file) + "-" + NameOf(kind));
      std::filesystem::remove(path);
      int socket_fd = -1;
      ASSERT_TRUE(Plant(kind, path, p.bound, outside, kept, &socket_fd));
      if (kind == Planted::kLinkOut) planted_outside.emplace_back(outside, kept);

      const auto start = Clock::now();
      std::future<CliRun> hostile = std::async(std::launch::async, [&] { return Cli(p.request); });
      const CliRun other = Cli({"users"});
      // A frozen engine never answers; a session start beside it takes a moment.
      EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
      EXPECT_EQ(ReplyRc(other.out, "TQ_QUERY_USERS_REPLY"), 0) << other.out;
      const CliRun run = hostile.get();
      EXPECT_NE(run.status, -1) << "the request never ended";
      const int rc = ReplyRc(run.out, p.reply);
      EXPECT_NE(rc, -1) << run.out;
      // A write that would land out of the tree or on no file is refused.
      // Refused as any add the vocabulary did not take (83), not kept in
      // memory only.
      if (p.writes && kind != Planted::kPastBound) {
        EXPECT_EQ(rc, 83) << run.out;
      }
      // A link to the device is refused as a device, or as a link where
      // the file is never taken through one. An enrollment listing passes
      // a directory by without opening it.
      const char* why = kind == Planted::kFifo         ? ": a FIFO"
                        : kind == Planted::kDirectory  ? ": a directory"
                        : kind == Planted::kSocket     ? ": a socket"
                        : kind == Planted::kLinkToZero ? ": a "
                        : kind == Planted::kPastBound  ? ": larger than a "
                                                       : nullptr;
      if (kind == Planted::kDirectory && std::string(p.file) == "demo01.eid") why = nullptr;
      if (why != nullptr) {
        EXPECT_TRUE(engine_.WaitForLog("Stored file refused      " + path + why, 2000))
            << engine_.LogText();
      }
      if (p.writes && (kind == Planted::kLinkOut || kind == Planted::kDanglingLink)) {
        EXPECT_TRUE(engine_.WaitForLog("Stored file not written  " + path, 2000))
            << engine_.LogText();
      }
      if (p.writes && kind != Planted::kPastBound) {
        EXPECT_TRUE(engine_.WaitForLog("Words not added          text: their word file", 2000))
            << engine_.LogText();
      }

      if (socket_fd >= 0) ::close(socket_fd);
      std::filesystem::remove_all(path);
      if (existed) {
        ASSERT_TRUE(fixtures::WriteFile(path, kept));
      }
    }
    // Repaired: the request is answered as before.
    SCOPED_TRACE(std::string(p.file) + " repaired");
    const CliRun again = Cli(p.request);
    EXPECT_EQ(ReplyRc(again.out, p.reply), 0) << again.out << engine_.LogText();
  }
  // Out of the tree: only what was planted there, as it was.
  std::vector<std::string> names;
  for (const auto& [file, text] : planted_outside) {
    names.push_back(std::filesystem::path(file).filename().string());
    EXPECT_EQ(fixtures::ReadFile(file), text) << file;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(fixtures::Entries(outside_dir.path()), names);
}

// A correction's word outcome for a word not taken.
constexpr int kCorrectionNotAdded = 42;

// How the trace names a refusal of kind at a path a request reads; null
// where nothing is refused as such (a link is followed to a regular file,
// or leads nowhere).
const char* RefusedAs(Planted kind) {
  switch (kind) {
    case Planted::kFifo:
      return ": a FIFO";
    case Planted::kDirectory:
      return ": a directory";
    case Planted::kSocket:
      return ": a socket";
    case Planted::kLinkToZero:
      return ": a ";
    case Planted::kPastBound:
      return ": larger than a ";
    case Planted::kDanglingLink:
    case Planted::kLinkOut:
      return nullptr;
  }
  return nullptr;
}

// A session's own files (its recording, alternates map and tag file) and
// the personal pool it has loaded, each kind in their place: the request
// that opens one ends at once and does not answer 0 for what it did not
// do, another client is served meanwhile, the refusal is traced naming the
// file, nothing is written out of the tree, and once the file is repaired
// the same request is answered. One recording serves every row.
TEST_F(HostileUserTreeE2E, WhateverLiesAtASessionsFilesNeitherHoldsTheEngineNorAnswersZero) {
  fixtures::TempDir outside_dir;
  std::vector<std::pair<std::string, std::string>> planted_outside;
  // The add-word log of the run directory is begun once, when the engine
  // first loads its add-word data: a link there out of the run directory
  // is left alone and the words are added all the same.
  const std::string autoadd = engine_.run_dir() + "/autoadd.log";
  const std::string autoadd_outside = outside_dir.file("autoadd.log");
  ASSERT_TRUE(fixtures::WriteFile(autoadd_outside, "kept\n"));
  planted_outside.emplace_back(autoadd_outside, "kept\n");
  ASSERT_EQ(::symlink(autoadd_outside.c_str(), autoadd.c_str()), 0);

  _SPCH_MSG* init = nullptr;
  auto c = DemoRecognizer(0x7601, "pcm;audlinux.so;;file:demo_4.wav,play=played.wav", std::nullopt,
                          &init);
  ASSERT_TRUE(c);
  const char* session = nullptr;
  ASSERT_EQ(TqGetSessionId(init, &session), 0);
  ASSERT_NE(session, nullptr);
  // The engine names a session's files from its run directory.
  const std::string traced_dir = session;
  std::string dir = traced_dir.rfind("./", 0) == 0 ? traced_dir.substr(2) : traced_dir;
  if (dir[0] != '/') dir = engine_.run_dir() + "/" + dir;
  ASSERT_EQ(SaveAudio(*c, 1), 0);
  ASSERT_EQ(Rc(Request(c.get(), TQ_ENABLE_VOCAB, {Text(tq_vocab_name_msg::kVocab, "text")})), 0);
  const HeardUtterance heard = Hear(*c, TQ_RECOGNIZED_TEXT);
  ASSERT_TRUE(heard.completed) << engine_.LogText();
  ASSERT_FALSE(heard.words.empty()) << engine_.LogText();
  const int n = heard.number;
  const std::string utterance = "/" + std::to_string(n);
  // The first word of the utterance.
  const int32_t tag = (n << 16) | 1;

  // What each request did: 0 when it did what was asked, else the code it
  // answered (a playback's, negated, when it ended in a failure).
  auto play = [&]() {
    const int rc = PlayUtterance(*c, n);
    if (rc != 0) return rc;
    const std::vector<int> statuses = PlayStatuses(*c, 3000);
    return statuses == std::vector<int>{100, 101} ? 0 : statuses.empty() ? -1 : statuses.back();
  };
  // An alternates query that finds none still answers 0 with its tags
  // only (the trace says why): here that is no alternates (1).
  auto alternates = [&]() {
    namespace m = tq_query_alternates_msg;
    const _SPCH_MSG* r =
        Request(c.get(), TQ_QUERY_ALTERNATES,
                {I16(m::kCount, 1), {m::kTags, kTqFieldI32List, 1, nullptr, &tag}});
    if (Rc(r) != 0) return Rc(r);
    int count = 0;
    const _TQ_WORD* words = nullptr;
    return TqGetNextAlternate(r, &count, &words) == 0 && count > 0 ? 0 : 1;
  };
  // A correction answers 0 and says in its word outcome whether it took.
  auto correct = [&]() {
    namespace m = tq_word_correction_msg;
    const char* spelling[] = {"dab"};
    const char* pron[] = {""};
    const _SPCH_MSG* r = Request(c.get(), TQ_WORD_CORRECTION,
                                 {I16(m::kTagCount, 1),
                                  {m::kTags, kTqFieldI32List, 1, nullptr, &tag},
                                  I16(m::kSpellingCount, 1),
                                  {m::kSpellings, kTqFieldTexts, 1, nullptr, spelling},
                                  {m::kPronunciations, kTqFieldTexts, 1, nullptr, pron},
                                  I16(m::kPronActions, 0)});
    if (Rc(r) != 0) return Rc(r);
    const int outcome = r->I16(tq_word_correction_reply_msg::kWordAdded);
    return outcome == kCorrectionNotAdded ? outcome : 0;
  };
  // Each pronunciation added is a new word: one already there is no add.
  int added = 0;
  auto add_pron = [&]() {
    const std::string spelling = "dcd" + std::string(added++, 'a');
    return AddPronunciation(*c, spelling.c_str(), 0, 0, 0xA, "d c d");
  };
  // The personal pool is made by the first word it takes.
  ASSERT_EQ(add_pron(), 0) << engine_.LogText();
  EXPECT_TRUE(engine_.WaitForLog("autoadd.log: a symbolic link to " + autoadd_outside, 2000))
      << engine_.LogText();
  struct stat st;
  ASSERT_EQ(::lstat(autoadd.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  constexpr off_t kStanzaBound = off_t{8} << 20;
  constexpr off_t kMapBound = off_t{64} << 20;
  const std::vector<Planted> all = {
      Planted::kFifo,    Planted::kDirectory,  Planted::kSocket,   Planted::kDanglingLink,
      Planted::kLinkOut, Planted::kLinkToZero, Planted::kPastBound};
  std::vector<Planted> unbounded = all;
  unbounded.pop_back();
  const struct {
    std::string path;
    std::string traced;  // as the engine names it
    const char* request;
    std::function<int()> run;
    off_t bound;
    bool writes;  // the request writes the file: refused whatever lies there
    std::vector<Planted> kinds;
  } paths[] = {
      // A recording is streamed to the player, never read whole.
      {dir + utterance + ".pcm", traced_dir + utterance + ".pcm", "play", play, -1, false,
       unbounded},
      {dir + utterance + ".alt", traced_dir + utterance + ".alt", "alternates", alternates,
       kMapBound, false, all},
      {dir + utterance + ".tag", traced_dir + utterance + ".tag", "alternates", alternates,
       kStanzaBound, false, all},
      // A correction opens the tag map to update it.
      {dir + utterance + ".tag", traced_dir + utterance + ".tag", "correct", correct, kStanzaBound,
       true, all},
      // Replaced while the session has it loaded.
      {DemoFile("en_US.adp"), DemoFile("en_US.adp"), "add-pron", add_pron, -1, true, unbounded},
  };
  for (const auto& p : paths) {
    const std::string kept = fixtures::ReadFile(p.path);
    ASSERT_TRUE(std::filesystem::exists(p.path)) << p.path;
    for (Planted kind : p.kinds) {
      const std::string name = std::filesystem::path(p.path).filename().string();
      SCOPED_TRACE(name + " by " + p.request + " as a " + NameOf(kind));
      const std::string outside = outside_dir.file(name + "-" + p.request + "-" + NameOf(kind));
      std::filesystem::remove(p.path);
      int socket_fd = -1;
      ASSERT_TRUE(Plant(kind, p.path, p.bound, outside, kept, &socket_fd));
      if (kind == Planted::kLinkOut) planted_outside.emplace_back(outside, kept);

      const auto start = Clock::now();
      std::future<int> hostile = std::async(std::launch::async, p.run);
      const CliRun other = Cli({"users"});
      EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
      EXPECT_EQ(ReplyRc(other.out, "TQ_QUERY_USERS_REPLY"), 0) << other.out;
      ASSERT_EQ(hostile.wait_for(std::chrono::seconds(20)), std::future_status::ready)
          << "the request never ended";
      const int rc = hostile.get();
      // Read through a link to a regular file, a file is what it holds.
      if (kind != Planted::kLinkOut || p.writes) {
        EXPECT_NE(rc, 0) << engine_.LogText();
      } else {
        EXPECT_EQ(rc, 0) << engine_.LogText();
      }
      const char* why = RefusedAs(kind);
      if (why != nullptr) {
        EXPECT_TRUE(engine_.WaitForLog("Stored file refused      " + p.traced + why, 2000))
            << engine_.LogText();
      }
      if (p.writes && kind == Planted::kLinkOut) {
        EXPECT_TRUE(engine_.WaitForLog("Stored file not written  " + p.traced, 2000))
            << engine_.LogText();
      }

      if (socket_fd >= 0) ::close(socket_fd);
      std::filesystem::remove_all(p.path);
      ASSERT_TRUE(fixtures::WriteFile(p.path, kept));
    }
    SCOPED_TRACE(std::string(p.path) + " repaired");
    EXPECT_EQ(p.run(), 0) << engine_.LogText();
  }

  // The files the decoder writes at a recording, planted before it: the
  // recording is heard as ever while the file is refused (traced), and
  // nothing is written through a link.
  const std::vector<Planted> written = {Planted::kFifo,    Planted::kDirectory,
                                        Planted::kSocket,  Planted::kDanglingLink,
                                        Planted::kLinkOut, Planted::kLinkToZero};
  int next = n + 1;
  for (const char* type : {".alt", ".tag"}) {
    for (Planted kind : written) {
      const std::string name = std::to_string(next) + type;
      SCOPED_TRACE(name + " written at a recording as a " + NameOf(kind));
      const std::string path = dir + "/" + name;
      const std::string outside =
          outside_dir.file(std::string("recorded") + type + "-" + NameOf(kind));
      int socket_fd = -1;
      ASSERT_TRUE(Plant(kind, path, 0, outside, "kept\n", &socket_fd));
      if (kind == Planted::kLinkOut) planted_outside.emplace_back(outside, "kept\n");

      const auto start = Clock::now();
      ASSERT_EQ(SwitchInput(c.get(), "demo_4.wav"), 0);
      std::future<HeardUtterance> recording =
          std::async(std::launch::async, [&] { return Hear(*c, TQ_RECOGNIZED_TEXT); });
      const CliRun other = Cli({"users"});
      EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
      EXPECT_EQ(ReplyRc(other.out, "TQ_QUERY_USERS_REPLY"), 0) << other.out;
      ASSERT_EQ(recording.wait_for(std::chrono::seconds(20)), std::future_status::ready);
      const HeardUtterance again = recording.get();
      EXPECT_EQ(again.number, next);
      EXPECT_TRUE(again.completed) << engine_.LogText();
      EXPECT_EQ(again.words, heard.words) << engine_.LogText();
      // A write never follows a link out of the session's directory.
      const bool link = kind == Planted::kDanglingLink || kind == Planted::kLinkOut ||
                        kind == Planted::kLinkToZero;
      const std::string traced = traced_dir + "/" + name;
      const std::string said = link ? "Stored file not written  " + traced
                                    : "Stored file refused      " + traced + RefusedAs(kind);
      EXPECT_TRUE(engine_.WaitForLog(said, 2000)) << engine_.LogText();

      if (socket_fd >= 0) ::close(socket_fd);
      std::filesystem::remove_all(path);
      ++next;
    }
  }
  std::vector<std::string> names;
  for (const auto& [file, text] : planted_outside) {
    names.push_back(std::filesystem::path(file).filename().string());
    EXPECT_EQ(fixtures::ReadFile(file), text) << file;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(fixtures::Entries(outside_dir.path()), names);
}

// The training directory: the file an enrollment's recording writes its
// cepstra to, each kind put there once the sentence is chosen. The
// microphone-on ends at once, nothing is written through a link, another
// client is served meanwhile, and with the file gone the sentence is
// recorded as ever.
TEST_F(HostileUserTreeE2E,
       WhateverLiesAtAnEnrollmentsRecordingFileNeitherHoldsTheEngineNorWritesOut) {
  ASSERT_TRUE(WriteMicrophoneScript(engine_.base()));
  auto c = Attached(0x7611);
  ASSERT_TRUE(c);
  {
    namespace init = tq_init_enrollment_msg;
    const _SPCH_MSG* r = Ask(c.get(), TQ_INIT_ENROLLMENT, TQ_INIT_ENROLLMENT_REPLY,
                             {Text(init::kUserId, "demo"), Text(init::kDefaultUserid, ""),
                              Text(init::kEnrollId, "demo01"), Text(init::kScriptName, "demom"),
                              Text(init::kDescription, ""), Text(init::kDirectory, ""),
                              Text(init::kAudioSource, "pcm;audlinux.so;;file:demo_1.wav"),
                              Text(init::kPassword, ""), Text(init::kLanguage, "")});
    ASSERT_EQ(Rc(r), 0) << engine_.LogText();
  }
  const std::string cep_dir = engine_.base() + "/trn/demo/demom/cep/";
  const std::string recording = cep_dir + "demo01.tmp";
  const std::string cepstra = cep_dir + "demo01.001";
  auto choose = [&]() {
    return Rc(Ask(c.get(), TQ_SET_UTTERANCE_NUMBER, TQ_SET_UTTERANCE_NUMBER_REPLY,
                  {I32(tq_uttno_msg::kUttno, 1)}));
  };
  // The microphone on over the first sentence: whether its cepstra came.
  auto record = [&]() {
    EXPECT_EQ(SwitchInput(c.get(), "demo_1.wav"), 0);
    const int on = Rc(Ask(c.get(), TQ_MIC_ON, TQ_MIC_ON_REPLY));
    const auto until = Clock::now() + std::chrono::seconds(on == 0 ? 5 : 0);
    while (!std::filesystem::exists(cepstra) && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Ask(c.get(), TQ_MIC_OFF, TQ_MIC_OFF_REPLY);
    return std::filesystem::exists(cepstra);
  };
  const Planted kinds[] = {Planted::kFifo,         Planted::kDirectory, Planted::kSocket,
                           Planted::kDanglingLink, Planted::kLinkOut,   Planted::kLinkToZero};
  fixtures::TempDir outside_dir;
  for (Planted kind : kinds) {
    SCOPED_TRACE(std::string("the recording file as a ") + NameOf(kind));
    const std::string outside = outside_dir.file(NameOf(kind));
    ASSERT_EQ(choose(), 0);
    int socket_fd = -1;
    ASSERT_TRUE(Plant(kind, recording, 0, outside, "kept\n", &socket_fd));

    const auto start = Clock::now();
    std::future<bool> recorded = std::async(std::launch::async, record);
    const CliRun other = Cli({"users"});
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(ReplyRc(other.out, "TQ_QUERY_USERS_REPLY"), 0) << other.out;
    ASSERT_EQ(recorded.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The recording clears its own temporary name first (a link there is
    // removed, never followed): only a directory cannot be cleared, and is
    // refused.
    EXPECT_EQ(recorded.get(), kind != Planted::kDirectory) << engine_.LogText();
    if (kind == Planted::kDirectory) {
      EXPECT_TRUE(
          engine_.WaitForLog("Stored file refused      " + recording + ": a directory", 2000))
          << engine_.LogText();
    }
    EXPECT_EQ(fixtures::ReadFile(cepstra).empty(), kind == Planted::kDirectory);

    if (socket_fd >= 0) ::close(socket_fd);
    std::filesystem::remove_all(recording);
    std::filesystem::remove(cepstra);
  }
  ASSERT_EQ(choose(), 0);
  EXPECT_TRUE(record()) << engine_.LogText();
  EXPECT_EQ(fixtures::ReadFile(outside_dir.file(NameOf(Planted::kLinkOut))), "kept\n");
  EXPECT_EQ(fixtures::Entries(outside_dir.path()),
            (std::vector<std::string>{NameOf(Planted::kLinkOut)}));
}

// A second engine with the same configuration (so the same users root) on
// another run directory is refused at start and names the first; once the
// first is killed, the next one starts.
TEST_F(HostileUserTreeE2E, ASecondEngineOnTheUsersRootIsRefusedAndAKilledOnesLockGoes) {
  fixtures::EngineSetup same;
  same.config_text = fixtures::ReadFile(engine_.config_file());
  fixtures::EngineRunner second(KELMOND_PATH);
  std::string why;
  EXPECT_FALSE(second.Start(same, &why));
  EXPECT_EQ(second.exit_status(), 255) << why;
  const std::string said = fixtures::ReadFile(second.stderr_file());
  EXPECT_TRUE(Has(said, "an engine already uses the users root " + engine_.tree().users_root()))
      << said;
  EXPECT_TRUE(Has(said, "pid " + std::to_string(engine_.pid()))) << said;
  EXPECT_TRUE(Has(said, "run directory " + engine_.run_dir())) << said;

  // A kill -9 leaves no lock behind: the kernel drops it.
  ASSERT_TRUE(engine_.Signal(SIGKILL));
  int status = 0;
  ASSERT_TRUE(engine_.WaitExit(5000, &status));
  fixtures::EngineRunner third(KELMOND_PATH);
  EXPECT_TRUE(third.Start(same, &why)) << why << fixtures::ReadFile(third.stderr_file());
}

}  // namespace hostile_user_tree_e2e_test
