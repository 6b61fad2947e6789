#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/user_tree.h"
#include "handlers/handler_frame.h"
#include "handlers/session_objects.h"
#include "protocol/msg_copy.h"
#include "server/fake_handlers.h"
#include "server/session.h"
#include "server/session_pool.h"

// Helpers of the handler tests: requests with fields as a client composes
// them, and a world of a user tree, server records and attached clients.
namespace handler_test {

// A request from a client: header, then fields and texts copied into the
// data area in order. The declared length covers the data area; CutAt
// shortens it so that a field does not read.
class Request {
 public:
  Request(int32_t type, int appid, int16_t synch, std::size_t data_size = 4096)
      : msg_(make_spch_msg_with_data_area(data_size)) {
    std::memcpy(msg_->bytes(), kMsgMagic, sizeof kMsgMagic);
    msg_->SetU32(msg_hdr::kLength, static_cast<uint32_t>(kMsgHeaderSize + data_size));
    msg_->SetU32(msg_hdr::kType, static_cast<uint32_t>(type));
    msg_->SetU32(msg_hdr::kAppid, static_cast<uint32_t>(appid));
    msg_->SetI16(msg_hdr::kSynch, synch);
  }
  Request& U32(uint32_t pos, uint32_t v) {
    msg_->SetU32(pos, v);
    return *this;
  }
  Request& I32(uint32_t pos, int32_t v) { return U32(pos, static_cast<uint32_t>(v)); }
  Request& I16(uint32_t pos, int16_t v) {
    msg_->SetI16(pos, v);
    return *this;
  }
  // A null text leaves the field 0: the client sent no text.
  Request& Text(uint32_t pos, const char* text) {
    if (!text) return U32(pos, 0);
    msg_->SetU32(pos, spch_copy_name(msg_.get(), text, &fill_));
    return *this;
  }
  // A list of texts with its 16-bit count at count_pos.
  Request& Texts(uint32_t pos, uint32_t count_pos, const std::vector<const char*>& texts) {
    msg_->SetI16(count_pos, static_cast<int16_t>(texts.size()));
    msg_->SetU32(pos, spch_copy_array_of_names(msg_.get(), static_cast<int>(texts.size()),
                                               texts.data(), &fill_));
    return *this;
  }
  // Vocabulary-word records (spelling lengths as given) and word records
  // with their 16-bit count at count_pos.
  Request& VocWords(uint32_t pos, uint32_t count_pos, const std::vector<_TQ_VOCWORD>& words) {
    msg_->SetI16(count_pos, static_cast<int16_t>(words.size()));
    msg_->SetU32(pos, spch_copy_vocword_array(nullptr, msg_.get(), static_cast<int>(words.size()),
                                              words.data(), &fill_));
    return *this;
  }
  Request& Words(uint32_t pos, uint32_t count_pos, const std::vector<_TQ_WORD>& words) {
    msg_->SetI16(count_pos, static_cast<int16_t>(words.size()));
    msg_->SetU32(pos, spch_copy_word_array(nullptr, msg_.get(), static_cast<int>(words.size()),
                                           words.data(), &fill_));
    return *this;
  }
  Request& Shorts(uint32_t pos, const std::vector<int16_t>& values) {
    msg_->SetU32(pos, spch_copy_short_array(msg_.get(), static_cast<int>(values.size()),
                                            values.data(), &fill_));
    return *this;
  }
  Request& CutAt(uint32_t length) {
    msg_->SetU32(msg_hdr::kLength, length);
    return *this;
  }
  _SPCH_MSG* get() { return msg_.get(); }

 private:
  SpchMsgPtr msg_;
  uint32_t fill_ = 0;
};

inline std::string Str(const char* s) { return s ? s : "<null>"; }

inline std::vector<std::string> Strs(int n, const char* const* s) {
  std::vector<std::string> out;
  for (int i = 0; i < n && s; ++i) out.push_back(Str(s[i]));
  return out;
}

// Sessions the pool gains while alive are forgotten when it goes, their
// objects destroyed first: pooled sessions never reach the next test.
class PoolScope {
 public:
  PoolScope() : first_(sessionPile.count()) {}
  ~PoolScope() {
    for (int32_t i = sessionPile.count() - 1; i >= first_; --i) {
      Session* s = sessionPile.getSession(i);
      Destroy_Session_Objects(s);
      sessionPile.forgetSession(s);
    }
  }
  PoolScope(const PoolScope&) = delete;
  PoolScope& operator=(const PoolScope&) = delete;
  int32_t added() const { return sessionPile.count() - first_; }

 private:
  int32_t first_;
};

// A user tree, fresh server records with a current blank session, and
// clients attached on socket pairs. Replies are read from a client's peer.
// Sessions the pool gains meanwhile leave it with the world.
class World {
 public:
  // Attaches a client in a client state (record's session_kind) and a
  // session kind (open_session); it becomes the sender.
  int Attach(int appid, int32_t state = 0, int32_t kind = 0) {
    int peer = -1;
    int record = clients.Add(appid, &peer);
    if (record < 0) return -1;
    wsi_clients.records[record].session_kind = state;
    Set_Open_Session(&wsi_clients.records[record], kind);
    peers_.push_back(peer);
    records_.push_back(record);
    return static_cast<int>(peers_.size()) - 1;
  }
  // Makes client n (of Attach) the sender.
  void Send(int n) { clients.Current(records_[n]); }
  WsiClientRecord& Record(int n) { return wsi_clients.records[records_[n]]; }
  int Peer(int n) const { return peers_[n]; }
  // Every message waiting on client n's peer.
  std::vector<SpchMsgPtr> Replies(int n) { return server_test::ClientWorld::Drain(peers_[n]); }
  // The one message waiting on client n's peer; null when none or more.
  SpchMsgPtr OneReply(int n) {
    std::vector<SpchMsgPtr> all = Replies(n);
    if (all.size() != 1) return nullptr;
    return std::move(all[0]);
  }

  fixtures::UserTree tree;
  server_test::ClientWorld clients;
  fixtures::LogCapture log;
  PoolScope pool;

 private:
  std::vector<int> peers_;
  std::vector<int> records_;
};

// The calls a fake service saw, in order, for tests to look through.
struct CallLog {
  bool Called(const std::string& call) const {
    for (const std::string& c : calls)
      if (c == call) return true;
    return false;
  }
  bool CalledPrefix(const std::string& prefix) const {
    for (const std::string& c : calls)
      if (c.rfind(prefix, 0) == 0) return true;
    return false;
  }
  void Note(std::string call) { calls.push_back(std::move(call)); }

  std::vector<std::string> calls;
};

}  // namespace handler_test
