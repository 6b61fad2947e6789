#include "server/mailman_reader.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "protocol/return_codes.h"
#include "protocol/socket.h"

namespace {

constexpr uint32_t kHeadSize = 8;  // magic and length

}  // namespace

void MessageReader::Reset() {
  got_ = 0;
  length_ = 0;
  msg_.reset();
}

MessageReader::Step MessageReader::Read(int socket, SpchMsgPtr* out, int* code, int* error_number) {
  bool progressed = false;
  auto fail = [&](int c, int e) {
    *code = c;
    *error_number = e;
    Reset();
    return Step::kFailed;
  };
  for (;;) {
    uint8_t* into;
    uint32_t want;
    if (got_ < kHeadSize) {
      into = head_ + got_;
      want = kHeadSize - got_;
    } else {
      into = msg_->bytes() + got_;
      want = length_ - got_;
    }
    ssize_t n = recv(socket, into, want, 0);
    if (n == 0) return fail(TQ_RC_ENOCONN, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        return progressed ? Step::kProgress : Step::kNothing;
      return fail(kSockRecvFailed, errno);
    }
    progressed = true;
    uint32_t before = got_;
    got_ += static_cast<uint32_t>(n);
    if (before < sizeof kMsgMagic && got_ >= sizeof kMsgMagic &&
        std::memcmp(head_, kMsgMagic, sizeof kMsgMagic) != 0)
      return fail(TQ_RC_EUNKMSG, 0);
    if (before < kHeadSize && got_ == kHeadSize) {
      length_ = wire::LoadU32(head_ + msg_hdr::kLength);
      if (length_ < kMsgHeaderSize || length_ > spch_transport_options().max_message_bytes)
        return fail(TQ_RC_EMSGSIZE, 0);
      msg_ = make_spch_msg_with_data_area(length_ - kMsgHeaderSize);
      if (!msg_) return fail(TQ_RC_ENOMEM, 0);
      std::memcpy(msg_->bytes(), head_, kHeadSize);
    }
    if (got_ >= kHeadSize && got_ == length_) {
      *out = std::move(msg_);
      got_ = 0;
      length_ = 0;
      return Step::kMessage;
    }
  }
}
