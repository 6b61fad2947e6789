/*
 * Routes decoder calls to the installed side, or to a do-nothing object while g_decoder is null.
 */
#include "server/absent_decoder.h"

namespace {

class NoDecoder final : public DecoderSide {
 public:
  void Start(Stanza&) override {}
  void Finish() override {}
  void OnSignal(int) override {}
  void Close_Session() override {}
  void Close_Session(int) override {}
  void Stop_Decoding(const char*) override {}
};

NoDecoder g_no_decoder;
DecoderSide* g_decoder = nullptr;

}  // namespace

DecoderSide& DC_Side() { return g_decoder ? *g_decoder : g_no_decoder; }

// Passing null brings back the do-nothing side; the old pointer is returned, not freed.
DecoderSide* InstallDecoderSide(DecoderSide* side) {
  DecoderSide* previous = g_decoder;
  g_decoder = side;
  return previous;
}
