#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/morvind.h"
#include "protocol/message.h"
#include "protocol/resolve.h"
#include "protocol/wire.h"
#include "protocol_test_util.h"

namespace layouttest {

// An engine-side connection whose replies the test reads back from the
// other end of a socket pair.
class ReplyTest : public ::testing::Test {
 protected:
  void SetUp() override { conn_.entry()->accepted_socket = pair_.a(); }
  int index() const { return conn_.index(); }
  _SPCH_CONN_INFO* entry() const { return conn_.entry(); }
  // The next message the connection sent.
  SpchMsgPtr Take() { return prototest::ReadOne(pair_.b()); }

  Morvind holder_;
  prototest::ScopedLogLevels levels_;
  prototest::SocketPair pair_;
  prototest::Conn conn_;
};

// The text a string field names; "<bad>" when it does not resolve, "<null>"
// for offset 0.
inline std::string TextOf(const _SPCH_MSG& msg, uint32_t field) {
  const char* t = nullptr;
  if (!spch_resolve_string(&msg, field, &t)) return "<bad>";
  return t ? t : "<null>";
}

// The texts of a string-array field.
inline std::vector<std::string> TextsOf(const _SPCH_MSG& msg, uint32_t field, int count) {
  const char* const* t = nullptr;
  std::vector<std::string> out;
  if (!spch_resolve_string_array(&msg, field, count, &t)) return {"<bad>"};
  for (int i = 0; i < count; ++i) out.push_back(t[i] ? t[i] : "<null>");
  return out;
}

inline std::vector<int32_t> IntsOf(const _SPCH_MSG& msg, uint32_t field, int count) {
  const int32_t* v = nullptr;
  if (!spch_resolve_int_array(&msg, field, count, &v)) return {-999};
  return std::vector<int32_t>(v, v + count);
}

inline std::vector<int16_t> ShortsOf(const _SPCH_MSG& msg, uint32_t field, int count) {
  const int16_t* v = nullptr;
  if (!spch_resolve_short_array(&msg, field, count, &v)) return {-999};
  return std::vector<int16_t>(v, v + count);
}

// The bytes from 116 to the declared length.
inline std::vector<uint8_t> DataOf(const _SPCH_MSG& msg) {
  return std::vector<uint8_t>(msg.bytes() + kMsgHeaderSize, msg.bytes() + msg.length());
}

// A message laid out by hand, as a client (or a damaged peer) might send
// it. Positions are from the message start; the data area grows as texts
// and arrays are added.
class HandMsg {
 public:
  explicit HandMsg(uint32_t type, const char* language = "") {
    std::memcpy(header_, kMsgMagic, 4);
    wire::StoreU32(header_ + msg_hdr::kType, type);
    std::strncpy(reinterpret_cast<char*>(header_ + msg_hdr::kLanguage), language,
                 msg_hdr::kLanguageSize);
  }
  HandMsg& U32(uint32_t pos, uint32_t v) {
    wire::StoreU32(At(pos), v);
    return *this;
  }
  HandMsg& I32(uint32_t pos, int32_t v) { return U32(pos, static_cast<uint32_t>(v)); }
  HandMsg& I16(uint32_t pos, int16_t v) {
    wire::StoreI16(At(pos), v);
    return *this;
  }
  HandMsg& Bytes(uint32_t pos, const void* p, size_t n) {
    std::memcpy(At(pos), p, n);
    return *this;
  }
  // Appends a text with its NUL; its position.
  uint32_t Append(const char* text) {
    uint32_t at = End();
    data_.insert(data_.end(), text, text + std::strlen(text) + 1);
    return at;
  }
  // Appends n zero bytes on a 4-byte boundary; their position.
  uint32_t Reserve(size_t n) {
    while (data_.size() % 4) data_.push_back(0);
    uint32_t at = End();
    data_.resize(data_.size() + n);
    return at;
  }
  // A text field: the text appended and its offset stored at pos.
  HandMsg& Text(uint32_t pos, const char* text) { return U32(pos, Append(text)); }
  // A text array field of the given texts.
  HandMsg& Texts(uint32_t pos, const std::vector<const char*>& texts) {
    uint32_t array = Reserve(4 * texts.size());
    for (size_t i = 0; i < texts.size(); ++i) U32(array + 4 * i, Append(texts[i]));
    return U32(pos, array);
  }
  HandMsg& Ints(uint32_t pos, const std::vector<int32_t>& values) {
    uint32_t array = Reserve(4 * values.size());
    for (size_t i = 0; i < values.size(); ++i) I32(array + 4 * i, values[i]);
    return U32(pos, array);
  }
  uint32_t End() const { return static_cast<uint32_t>(kMsgHeaderSize + data_.size()); }

  // The message; its length is 116 plus the data (or `length` when given).
  SpchMsgPtr Build(uint32_t length = 0) const {
    SpchMsgPtr msg = make_spch_msg_with_data_area(data_.size());
    std::memcpy(msg->bytes(), header_, kMsgHeaderSize);
    if (!data_.empty()) std::memcpy(msg->bytes() + kMsgHeaderSize, data_.data(), data_.size());
    msg->SetU32(msg_hdr::kLength, length ? length : End());
    return msg;
  }

 private:
  uint8_t* At(uint32_t pos) {
    if (pos < kMsgHeaderSize) return header_ + pos;
    return data_.data() + (pos - kMsgHeaderSize);
  }
  uint8_t header_[kMsgHeaderSize] = {};
  std::vector<uint8_t> data_;
};

}  // namespace layouttest
