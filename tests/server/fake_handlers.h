#pragma once

#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "protocol/db_msgs.h"
#include "protocol/enroll_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/message.h"
#include "protocol/msg_types.h"
#include "protocol/session_msgs.h"
#include "server/clients.h"
#include "server/focus.h"
#include "server/init_term.h"
#include "server/notify_groups.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/wsi_direct.h"
#include "server_test_util.h"
#include "wsi_test_util.h"

// Stand-ins for the request handlers, the decoder and the audio side as
// the initialisation frame, the focus and the event bridge see them.
namespace server_test {

inline std::string Hex(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%x", static_cast<unsigned>(v));
  return b;
}

// Session-opening handlers that succeed or fail on demand. On success each
// does what the real one leaves behind for the frame: the client's record
// and the initialisation state, then its success reply.
class FakeInitHandlers : public InitHandlers {
 public:
  int Init_Recognizer(_SPCH_MSG* msg) override {
    calls.push_back("init recognizer");
    return Open(msg, recognizer_rc, kKindRecognition, kOpenRecognition, kInitRecognition);
  }
  int Init_Enrollment(_SPCH_MSG* msg) override {
    calls.push_back("init enrollment");
    return Open(msg, enrollment_rc, kKindEnrollment, kOpenEnrollment, kInitEnrollment);
  }
  int Init_Database(_SPCH_MSG* msg) override {
    calls.push_back("init database");
    return Open(msg, database_rc, kKindNone, kOpenNone, kInitClients);
  }
  int Terminate_Enrollment(_SPCH_MSG* msg) override {
    calls.push_back("terminate enrollment");
    return spch_terminate_enrollment_reply(wsi_current.reply_handle, 0, 0, 0, Synch(msg));
  }

  int recognizer_rc = 0;
  int enrollment_rc = 0;
  int database_rc = 0;
  std::vector<std::string> calls;

 private:
  static int16_t Synch(const _SPCH_MSG* msg) {
    int s = 0;
    TqGetMsgSynch(msg, &s);
    return static_cast<int16_t>(s);
  }
  int Open(_SPCH_MSG* msg, int rc, int32_t kind, int32_t open, int32_t state) {
    if (rc != 0) return rc;
    int appid = 0;
    TqGetMsgAppid(msg, &appid);
    if (WsiClientRecord* r = Client_Record(Find_Client(appid))) {
      r->session_kind = kind;
      Set_Open_Session(r, open);
    }
    if (wsi_status.init_state < state) wsi_status.init_state = state;
    int h = wsi_current.reply_handle;
    switch (msg->type()) {
      case TQ_INIT_RECOGNIZER:
        return spch_init_recognizer_reply(h, 0, "s", "l", "u", "e", "t", 0, 0, 0, Synch(msg));
      case TQ_INIT_ENROLLMENT:
        return spch_init_enrollment_reply(h, 0, "s", "l", "d", 0, 0, 0, 0, 0, Synch(msg));
      default:
        return spch_init_database_reply(h, 0, "u", Synch(msg));
    }
  }
};

// The decoder and vocabulary side of focus moves: every call noted as a
// text. on_event runs inside Event_Notify (a decoder that completes a
// queued switch while flushing, for example).
class FakeFocusPeers : public FocusPeers {
 public:
  void Enable_Session(int appid, int state) override {
    calls.push_back("enable " + Hex(appid) + " " + std::to_string(state));
  }
  void Event_Notify(const char* id, int reserved, int utterance, int, uint32_t event) override {
    calls.push_back("event " + std::string(id ? id : "-") + " " + std::to_string(reserved) + " " +
                    std::to_string(utterance) + " " + Hex(static_cast<int>(event)));
    if (on_event) on_event(event);
  }
  void Stop_Decoder_Saving() override { calls.push_back("decoder stop saving"); }
  void Stop_Audio_Saving() override { calls.push_back("audio stop saving"); }
  void Notify_Exclusive_Vocabs(int appid, int value) override {
    calls.push_back("exclusive " + Hex(appid) + " " + std::to_string(value));
  }
  bool Called(const std::string& call) const {
    for (const std::string& c : calls)
      if (c == call) return true;
    return false;
  }

  std::vector<std::string> calls;
  std::function<void(uint32_t)> on_event;
};

class FakeBridgeAudio : public BridgeAudio {
 public:
  void Set_Audio_Source(int16_t length, const char* text) override {
    std::string t = text ? text : "";
    lengths.push_back(length);
    texts.push_back(t);
  }
  std::vector<int16_t> lengths;
  std::vector<std::string> texts;
};

// Installs fakes for a test's lifetime.
class InstalledInitHandlers {
 public:
  explicit InstalledInitHandlers(InitHandlers* h) : previous_(InstallInitHandlers(h)) {}
  ~InstalledInitHandlers() { InstallInitHandlers(previous_); }
  InstalledInitHandlers(const InstalledInitHandlers&) = delete;
  InstalledInitHandlers& operator=(const InstalledInitHandlers&) = delete;

 private:
  InitHandlers* previous_;
};

class InstalledFocusPeers {
 public:
  explicit InstalledFocusPeers(FocusPeers* p) : previous_(InstallFocusPeers(p)) {}
  ~InstalledFocusPeers() { InstallFocusPeers(previous_); }
  InstalledFocusPeers(const InstalledFocusPeers&) = delete;
  InstalledFocusPeers& operator=(const InstalledFocusPeers&) = delete;

 private:
  FocusPeers* previous_;
};

class InstalledBridgeAudio {
 public:
  explicit InstalledBridgeAudio(BridgeAudio* a) : previous_(InstallBridgeAudio(a)) {}
  ~InstalledBridgeAudio() { InstallBridgeAudio(previous_); }
  InstalledBridgeAudio(const InstalledBridgeAudio&) = delete;
  InstalledBridgeAudio& operator=(const InstalledBridgeAudio&) = delete;

 private:
  BridgeAudio* previous_;
};

// A request of a type from a client, with 32-bit fields set at their
// positions (all inside the 116-byte header block).
struct Field32 {
  uint32_t position;
  uint32_t value;
};
inline SpchMsgPtr MakeRequest(int32_t type, int appid, int16_t synch,
                              std::initializer_list<Field32> fields = {}) {
  SpchMsgPtr m = make_spch_msg_with_data_area(0);
  std::memcpy(m->bytes(), kMsgMagic, sizeof kMsgMagic);
  m->SetU32(msg_hdr::kLength, kMsgHeaderSize);
  m->SetU32(msg_hdr::kType, static_cast<uint32_t>(type));
  m->SetU32(msg_hdr::kAppid, static_cast<uint32_t>(appid));
  m->SetI16(msg_hdr::kSynch, synch);
  for (const Field32& f : fields) m->SetU32(f.position, f.value);
  return m;
}

// Everything a test of the frame, the focus or the bridge stands on: fresh
// server records and client table, a mailbox, recorders for the absent
// subsystems, fake focus peers, empty notification groups and a current
// session of 10 ms per frame. Attached clients are read on their peers.
class ClientWorld {
 public:
  ClientWorld() {
    Reset_Notify_Groups();
    Reset_Focus();
    session.setmsecs_per_frame(10.0);
  }
  ~ClientWorld() {
    Reset_Notify_Groups();
    Reset_Focus();
  }
  ClientWorld(const ClientWorld&) = delete;
  ClientWorld& operator=(const ClientWorld&) = delete;

  // Attaches a client; its record index (-1 on failure). *peer is the end
  // the test reads.
  int Add(int appid, int* peer) {
    int record = harness.AddClient(appid, peer);
    if (record >= 0) Current(record);
    return record;
  }
  // Makes the client at record the sender of the next request.
  void Current(int record) {
    wsi_current.reply_handle = wsi_clients.records[record].handle;
    wsi_current.application_id = wsi_clients.records[record].appid;
  }
  int Handle(int record) const { return wsi_clients.records[record].handle; }

  // What waits on a peer now (the engine's sends are done when a call
  // returns, so nothing is waited for).
  static std::vector<SpchMsgPtr> Drain(int peer) {
    std::vector<SpchMsgPtr> out;
    for (int i = 0; i < 64; ++i) {
      SpchMsgPtr m = wsi_test::Harness::Read(peer, 0);
      if (!m) break;
      out.push_back(std::move(m));
    }
    return out;
  }
  static std::vector<int32_t> Types(int peer) {
    std::vector<int32_t> types;
    for (const SpchMsgPtr& m : Drain(peer)) types.push_back(static_cast<int32_t>(m->type()));
    return types;
  }

  wsi_test::FreshServer server;
  wsi_test::Harness harness;
  wsi_test::Recorder recorder;
  FakeFocusPeers peers;
  InstalledFocusPeers installed_peers{&peers};
  Session session;
  CurrentSession current{&session};
};

}  // namespace server_test
