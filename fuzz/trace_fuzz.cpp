// Message bytes from the fuzzer, given a type by the first input byte (so
// types past 220 come too), traced as the engine and the client half trace
// what they receive and send, at every level. Unreadable fields must trace
// as such; a line always ends with its newline.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "protocol/api_trace.h"
#include "protocol/client_half.h"
#include "protocol/message.h"

#include "fuzz_message.h"

namespace {

void Check(const std::string& line) {
  if (!line.empty() && line.back() != '\n') __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SpchMsgPtr msg = fuzz_util::TypedMessage(data, size);
  if (!msg) return 0;
  // The declared length as a reader would have checked it.
  uint32_t length = msg->length();
  if (length < kMsgHeaderSize || length > msg->capacity())
    msg->SetU32(msg_hdr::kLength, msg->capacity());

  for (int level = 1; level <= 3; ++level) {
    Check(spch_api_trace_line(msg.get(), kTraceSent, level));
    Check(spch_api_trace_line(msg.get(), kTraceReceived, level));
  }
  Check(spch_tqapi_trace_line(msg.get(), kClientTraceSent));
  Check(spch_tqapi_trace_line(msg.get(), kClientTraceReceived));
  return 0;
}
