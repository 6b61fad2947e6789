#include "decoder/decoder_settings.h"

#include "server/session.h"

DecoderSettings* CurrentDecoderSettings() {
  Session* session = sessionState();
  if (session == nullptr) return nullptr;
  // Tests give sessions settings of their own; only the decoder's are used.
  return dynamic_cast<DecoderSettings*>(session->getRecoParms());
}
