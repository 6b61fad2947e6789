#include <cstring>

#include "audio/pap_pass_steps.h"
#include "foundation/logfile.h"
#include "foundation/shared_file_image.h"
#include "protocol/field_readers.h"
#include "protocol/message.h"
#include "protocol/msg_types.h"
#include "protocol/result_msgs.h"
#include "server/server_records.h"

namespace pap_pass {

namespace {

// A stored frame as a message of its own (readers need one); null when the
// frame at pos does not fit the image.
SpchMsgPtr FrameAt(const SharedFileImage& image, uint32_t pos, uint32_t* length) {
  if (image.length - pos < kMsgHeaderSize) return nullptr;
  uint32_t len = wire::LoadU32(image.address + pos + msg_hdr::kLength);
  if (len < kMsgHeaderSize || len > image.length - pos) return nullptr;
  SpchMsgPtr msg = _SPCH_MSG::Create(len);
  if (!msg) return nullptr;
  std::memcpy(msg->bytes(), image.address + pos, len);
  *length = len;
  return msg;
}

}  // namespace

void ReplayDummyResult(int handle) {
  if (handle < 0) return;  // the recording's client is gone
  const SharedFileImage* image = wsi_parms.dummy_image;
  const std::string& vocab = wsi_current.dummy_vocab_name;
  if (image != nullptr && image->address != nullptr) {
    uint32_t pos = 0;
    uint32_t length = 0;
    bool first = true;
    // Every frame is visited once: linear in the image.
    while (pos < image->length) {
      SpchMsgPtr msg = FrameAt(*image, pos, &length);
      if (!msg) break;
      if (first && msg->U32(msg_hdr::kNext) == 0) {
        spch_recognized_dummy(handle, msg.get());
        return;
      }
      first = false;
      const char* name = nullptr;
      if (msg->type() == static_cast<uint32_t>(TQ_RECOGNIZED_PHRASE) &&
          TqGetVocabName(msg.get(), &name) == 0 && name != nullptr && vocab == name) {
        spch_recognized_dummy(handle, msg.get());
        return;
      }
      pos += length;
    }
  }
  KEL_TRACE(Logfile::AUD, 1, "In dummy mode and can't find dummy results for vocabulary %s\n",
            vocab.c_str());
}

}  // namespace pap_pass
