/*
 * Scoped helpers that put the server's process-wide state into a known condition for a test and
 * undo it on destruction: working directory, records and tables, subsystem interfaces, clock, and
 * connected clients. As they share globals, their order matters. FreshServer replaces wsi_current
 * and empties the client table, so it has to be built before a Harness, which stores its mailbox
 * in wsi_current, and to outlive it, since the Harness destructor walks that table. A test then
 * drives the server, looks at the Recorder's list of calls, and reads replies from the client
 * peers.
 */
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "protocol/conn_table.h"
#include "protocol/message.h"
#include "protocol/socket.h"
#include "server/audio_side.h"
#include "server/clients.h"
#include "server/connection.h"
#include "server/decoder_side.h"
#include "server/handler_side.h"
#include "server/lm_cache_side.h"
#include "server/mailman.h"
#include "server/notify_side.h"
#include "server/server_records.h"
#include "server/session_pool.h"
#include "server/utterance_in_flight.h"
#include "server_test_util.h"

// Helpers of the tests of the server's loop, tables and start-up.
namespace wsi_test {

// Works in a fresh temporary directory while alive.
class InTempDir {
 public:
  // An unreadable working directory falls back to "/". If entering the temporary directory fails,
  // previous_ is cleared, which tells the destructor there is nothing to go back from.
  InTempDir() {
    char buf[4096];
    previous_ = getcwd(buf, sizeof buf) ? buf : "/";
    if (chdir(dir_.path().c_str()) != 0) previous_.clear();
  }
  // Runs before dir_ is destroyed, so the process has left the temporary directory by the time it
  // goes.
  ~InTempDir() {
    if (!previous_.empty() && chdir(previous_.c_str()) != 0) previous_.clear();
  }
  InTempDir(const InTempDir&) = delete;
  InTempDir& operator=(const InTempDir&) = delete;
  const std::string& path() const { return dir_.path(); }

 private:
  fixtures::TempDir dir_;
  std::string previous_;
};

// Fresh server records and client table for a test; put back afterwards.
class FreshServer {
 public:
  // saved_ is a member, so it is constructed before this body overwrites the records.
  FreshServer() {
    wsi_parms = WsiParms{};
    wsi_current = WsiCurrent{};
    wsi_status = WsiStatus{};
    Reset_Client_Table();
    Reset_Mailman_State();
    End_Utterance();
  }
  // The records come back after the tables are reset, as saved_ goes.
  ~FreshServer() {
    End_Utterance();
    Reset_Mailman_State();
    Reset_Client_Table();
    // Drops a clock function the test may have installed, so the next test does not run on it.
    Set_Mailman_Clock(nullptr);
  }
  FreshServer(const FreshServer&) = delete;
  FreshServer& operator=(const FreshServer&) = delete;

 private:
  server_test::SavedRecords saved_;
};

// One recorder for every absent subsystem: each call is noted as a text in
// one shared list.
class Recorder {
 public:
  Recorder()
      : audio_(this),
        decoder_(this),
        cache_(this),
        notify_(this),
        handlers_(this),
        old_audio_(InstallAudioSide(&audio_)),
        old_decoder_(InstallDecoderSide(&decoder_)),
        old_cache_(InstallLmCacheSide(&cache_)),
        old_notify_(InstallNotifySide(&notify_)),
        old_handlers_(InstallHandlerSide(&handlers_)) {}
  ~Recorder() {
    InstallAudioSide(old_audio_);
    InstallDecoderSide(old_decoder_);
    InstallLmCacheSide(old_cache_);
    InstallNotifySide(old_notify_);
    InstallHandlerSide(old_handlers_);
  }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Clients whose cache documents were dropped, kept apart from the calls.
  std::vector<int> forgotten;

  // Compares the whole text, so "audio stop" does not match a noted "audio stop timed".
  bool Called(const std::string& call) const {
    for (const std::string& c : calls)
      if (c == call) return true;
    return false;
  }
  void Note(std::string call) { calls.push_back(std::move(call)); }

  // Calls to different subsystems land here in the order they were made, so a test can check their
  // sequence across subsystems.
  std::vector<std::string> calls;
  // What Stop_Processing hands out and returns; a test sets these beforehand to play a given stop
  // time or a failure.
  unsigned stop_time = 0;
  int stop_rc = 0;

 private:
  struct Audio final : AudioSide {
    explicit Audio(Recorder* r) : r(r) {}
    void Initialize(Stanza&) override { r->Note("audio init"); }
    void Terminate() override { r->Note("audio terminate"); }
    void OnSignal(int s) override { r->Note("audio signal " + std::to_string(s)); }
    void Close_Session() override { r->Note("audio close"); }
    void Process_Audio() override { r->Note("audio pass"); }
    // Leaves no note, so a test cannot tell from the list that it was called.
    int Process_Errors() override { return 0; }
    // The caller may pass null when it wants no time; the two texts let a test see which form was
    // used.
    int Stop_Processing(unsigned* off) override {
      r->Note(off ? "audio stop timed" : "audio stop");
      if (off) *off = r->stop_time;
      return r->stop_rc;
    }
    Recorder* r;
  };
  struct Decoder final : DecoderSide {
    explicit Decoder(Recorder* r) : r(r) {}
    void Start(Stanza&) override { r->Note("decoder start"); }
    void Finish() override { r->Note("decoder finish"); }
    void OnSignal(int s) override { r->Note("decoder signal " + std::to_string(s)); }
    void Close_Session() override { r->Note("decoder close"); }
    // Noted as "decoder drop 7" for application 7, which keeps it apart from the overload without
    // an argument, noted as "decoder close".
    void Close_Session(int appid) override { r->Note("decoder drop " + std::to_string(appid)); }
    // A null id is noted as "-", since building a string from a null pointer is undefined.
    void Stop_Decoding(const char* id) override {
      r->Note(std::string("decoder stop ") + (id ? id : "-"));
    }
    Recorder* r;
  };
  struct Cache final : LmCacheSide {
    explicit Cache(Recorder* r) : r(r) {}
    void Reset_Cache() override { r->Note("cache reset"); }
    void Merge_Cache() override { r->Note("cache merge"); }
    void ForgetClient(int appid) override { r->forgotten.push_back(appid); }
    Recorder* r;
  };
  struct Notify final : NotifySide {
    explicit Notify(Recorder* r) : r(r) {}
    // The numbers follow in argument order: rc 0, state 2 and time 500 give "engine state 0 2
    // 500".
    void Notify_Engine_State(int rc, uint32_t state, uint32_t time) override {
      r->Note("engine state " + std::to_string(rc) + " " + std::to_string(state) + " " +
              std::to_string(time));
    }
    void Notify_Mic_State(int rc, int state) override {
      r->Note("mic state " + std::to_string(rc) + " " + std::to_string(state));
    }
    void Remove_Client_From_Notify(int appid) override {
      r->Note("unnotify " + std::to_string(appid));
    }
    Recorder* r;
  };
  struct Handlers final : HandlerSide {
    explicit Handlers(Recorder* r) : r(r) {}
    void Terminate_Recognizer(int record) override {
      r->Note("terminate " + std::to_string(record));
    }
    void End_Client_Sessions(int record) override {
      r->Note("end sessions " + std::to_string(record));
    }
    // Accepted silently, so it does not show up among the calls a test compares.
    void End_Unused_Sessions() override {}
    void Exit_Reduced_CPU_Mode(int appid, int16_t item, int synch) override {
      r->Note("reduced cpu " + std::to_string(appid) + " " + std::to_string(item) + " " +
              std::to_string(synch));
    }
    Recorder* r;
  };
  Audio audio_;
  Decoder decoder_;
  Cache cache_;
  Notify notify_;
  Handlers handlers_;
  AudioSide* old_audio_;
  DecoderSide* old_decoder_;
  LmCacheSide* old_cache_;
  NotifySide* old_notify_;
  HandlerSide* old_handlers_;
};

// A clock the test moves by hand.
struct FakeClock {
  // Static because the clock is installed as a plain function with no object behind it. The
  // constructor does not reset it, so a value moved by one test is still there in the next; tests
  // should count from the current value.
  static int64_t now;
  static int64_t Read() { return now; }
  FakeClock() { Set_Mailman_Clock(&FakeClock::Read); }
  ~FakeClock() { Set_Mailman_Clock(nullptr); }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;
};
// Inline, so several test sources can include this header and still share one definition.
inline int64_t FakeClock::now = 1000000;

// A mailbox entry and attached clients, each on one end of a local stream
// pair whose other end the test reads. Everything goes when it goes.
class Harness {
 public:
  Harness() {
    mailbox = spch_init_connect("test-mailbox");
    int fds[2] = {-1, -1};
    // Both ends are non-blocking, so a read or write with nothing to do returns at once instead of
    // hanging the test.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0) {
      get_tconn_ptr(mailbox)->connecting_socket = fds[0];
      get_tconn_ptr(mailbox)->accepted_socket = fds[1];
      own_.push_back(fds[0]);
      own_.push_back(fds[1]);
    }
    // Requests and replies share the one mailbox entry here.
    wsi_current.mailbox_handle = mailbox;
    wsi_current.reply_handle = mailbox;
  }
  // Clients go first, then the mailbox entry, and the descriptors in own_ last, when no table
  // entry refers to them.
  ~Harness() {
    for (int i = 0; i < kMaxClients; ++i)
      if (WsiClientRecord* r = Client_Record(i)) {
        // The connection entry may be gone already while the client record remains, so it is
        // looked up again and skipped if null.
        if (_SPCH_CONN_INFO* e = get_tconn_ptr(r->handle)) {
          spch_socket_close(e->accepted_socket);
          // Cleared before the entry is removed, so the closed descriptor number is not left in it
          // to be used again.
          e->accepted_socket = kSpchNoSocket;
          spch_remove_client(r->handle);
        }
        // Done before Remove_Client, while the record that holds the pointer is still in the
        // table.
        if (r->connection) connectionPile.deleteConnection(r->connection);
        Remove_Client(i);
      }
    if (_SPCH_CONN_INFO* e = get_tconn_ptr(mailbox)) {
      // These two descriptors belong to own_ and are closed below; clearing them here keeps the
      // entry from holding them when it is removed.
      e->connecting_socket = kSpchNoSocket;
      e->accepted_socket = kSpchNoSocket;
      spch_remove_client(mailbox);
    }
    for (int fd : own_) close(fd);
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // An attached client: its record index; *peer is the end the test reads.
  // The engine's end is closed by Drop_Client, the peer by the harness.
  int AddClient(int appid, int* peer) {
    int fds[2] = {-1, -1};
    // Returns -1 and leaves *peer untouched when no socket pair can be made.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return -1;
    int index = spch_create_client(mailbox);
    get_tconn_ptr(index)->accepted_socket = fds[0];
    spch_set_application(index, appid);
    // Just the peer's end is kept for closing; fds[0] belongs to the connection entry, and closing
    // it here too could hit a reused descriptor.
    own_.push_back(fds[1]);
    *peer = fds[1];
    // The result is the client record's index, which is not the same thing as index, the handle of
    // the connection entry.
    return Add_Client(index, appid, "app", "host", connectionPile.getConnection());
  }

  // The next message on a peer within timeout_ms, else null.
  static SpchMsgPtr Read(int peer, int timeout_ms = 2000) {
    pollfd p{peer, POLLIN, 0};
    // The peer is non-blocking, so the waiting happens here. Null stands for a timeout, a poll
    // error or a failed read alike; a test expecting silence should pass a short timeout.
    if (poll(&p, 1, timeout_ms) <= 0) return nullptr;
    SpchMsgPtr msg;
    return spch_socket_read(peer, &msg, kSockFramed) == 0 ? std::move(msg) : nullptr;
  }

  int mailbox = -1;

 private:
  // Descriptors closed by the destructor: both mailbox ends and the peer end of each added client.
  std::vector<int> own_;
};

}  // namespace wsi_test
