#include "decoder/decoder_install.h"

#include <memory>

#include "decoder/dc_direct.h"
#include "decoder/dec.h"
#include "decoder/decoder_search_side.h"
#include "server/absent_decoder.h"
#include "server/search_hooks.h"

namespace {

class InstalledDecoderSide final : public DecoderSide {
 public:
  void Start(Stanza& config) override { dec_ = std::make_unique<DEC>(config); }
  void Finish() override { dec_.reset(); }
  void OnSignal(int signal) override {
    if (dec_ != nullptr) dec_->OnSignal(signal);
  }
  void Close_Session() override { DC_Dir.Close_Session(); }
  void Close_Session(int appid) override { DC_Dir.Close_Session(appid); }
  void Stop_Decoding(const char* request_id) override { DC_Dir.Stop_Decoding(request_id); }

 private:
  std::unique_ptr<DEC> dec_;
};

InstalledDecoderSide g_side;
DecoderSearchSide g_search_side;

}  // namespace

void InstallDecoder() {
  InstallDecoderSide(&g_side);
  InstallSearchDecoder(&g_search_side);
}

void RemoveDecoder() {
  InstallDecoderSide(nullptr);
  InstallSearchDecoder(nullptr);
}
