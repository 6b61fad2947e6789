#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "protocol/message.h"

namespace fuzz_util {

// The input as one message: the first byte its type, the rest its bytes
// from the header on. Null when there is no byte or no memory.
inline SpchMsgPtr TypedMessage(const uint8_t* data, size_t size) {
  if (size < 1) return nullptr;
  const std::size_t bytes = size - 1;
  const std::size_t data_area = bytes > kMsgHeaderSize ? bytes - kMsgHeaderSize : 0;
  SpchMsgPtr msg = make_spch_msg_with_data_area(data_area);
  if (!msg) return nullptr;
  std::memcpy(msg->bytes(), data + 1, bytes);
  msg->SetU32(msg_hdr::kType, data[0]);
  return msg;
}

}  // namespace fuzz_util
