#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/message.h"
#include "protocol/msg_copy.h"
#include "protocol_test_util.h"

namespace readertest {

// An engine-side connection whose messages the test reads back, as a client
// receives them, from the other end of a socket pair.
class SentTest : public ::testing::Test {
 protected:
  void SetUp() override { conn_.entry()->accepted_socket = pair_.a(); }
  int index() const { return conn_.index(); }
  _SPCH_CONN_INFO* entry() const { return conn_.entry(); }
  SpchMsgPtr Take() { return prototest::ReadOne(pair_.b()); }
  // Nothing further was sent.
  bool Quiet() { return !prototest::Readable(pair_.b(), 0); }

  prototest::SocketPair pair_;
  prototest::Conn conn_;
};

// A message as a client composes it: the header, then fields and copies
// into the data area in order. Texts are copied unchanged.
class Composer {
 public:
  Composer(int32_t type, std::size_t data_size) : msg_(make_spch_msg_with_data_area(data_size)) {
    build_spch_msg_hdr(msg_.get(), nullptr, type, static_cast<uint32_t>(kMsgHeaderSize + data_size),
                       1);
  }
  Composer& I32(uint32_t pos, int32_t v) {
    msg_->SetI32(pos, v);
    return *this;
  }
  Composer& I16(uint32_t pos, int16_t v) {
    msg_->SetI16(pos, v);
    return *this;
  }
  Composer& Text(uint32_t pos, const char* text) {
    msg_->SetU32(pos, spch_copy_name(msg_.get(), text, &fill_));
    return *this;
  }
  Composer& Texts(uint32_t pos, int n, const char* const* texts) {
    msg_->SetU32(pos, spch_copy_array_of_names(msg_.get(), n, texts, &fill_));
    return *this;
  }
  Composer& Ints(uint32_t pos, int n, const int32_t* v) {
    msg_->SetU32(pos, spch_copy_int_array(msg_.get(), n, v, &fill_));
    return *this;
  }
  Composer& Words(uint32_t pos, int n, const _TQ_WORD* w) {
    msg_->SetU32(pos, spch_copy_word_array(nullptr, msg_.get(), n, w, &fill_));
    return *this;
  }
  SpchMsgPtr Take() { return std::move(msg_); }

 private:
  SpchMsgPtr msg_;
  uint32_t fill_ = 0;
};

inline std::string Str(const char* s) { return s ? s : "<null>"; }

inline std::vector<std::string> Strs(int n, const char* const* s) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(Str(s[i]));
  return out;
}

inline std::vector<uint8_t> Bytes(const _SPCH_MSG& msg) { return prototest::Wire(msg); }

}  // namespace readertest
