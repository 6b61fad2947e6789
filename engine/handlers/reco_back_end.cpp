/*
 * Passes the recognizer handlers' calls on to the decoder control and the audio driver, or to an
 * installed replacement. EngineBackEnd only forwards and holds no state, while RecoStops uses
 * whichever back end it was constructed with to stop a recording.
 */
#include "handlers/reco_back_end.h"

#include "audio/pap_direct.h"
#include "decoder/dc_direct.h"
#include "server/notify_side.h"
#include "server/server_records.h"

namespace {

class EngineBackEnd final : public RecoBackEnd {
 public:
  int Decoder_Initialize(const char* request_id, int share, int flags) override {
    return DC_Dir.Initialize(request_id, share, flags);
  }
  void Decoder_Close_Session() override { DC_Dir.Close_Session(); }
  void Decoder_End_Session() override { DC_Dir.End_Session(); }
  void Stop_Decoding(const char* request_id) override { DC_Dir.Stop_Decoding(request_id); }
  int Change_Context(int appid, const char* vocab, int left, int exclude, int right,
                     const char* const* words) override {
    // The decoder reads the words only; its signature predates const.
    return DC_Dir.Change_Context(appid, vocab, left, exclude, right,
                                 const_cast<const char**>(words));
  }
  int Audio_Open_Session(const char* request_id, double* ms_per_frame) override {
    return PAP_Dir.Open_Session(request_id, ms_per_frame);
  }
  void Audio_Close_Session() override { PAP_Dir.Close_Session(); }
  int Audio_Stop_Processing() override { return PAP_Dir.Stop_Processing(nullptr); }
};

EngineBackEnd g_engine_back_end;
RecoBackEnd* g_back_end = nullptr;

}  // namespace

// Chosen at each call; a RecoStops made earlier keeps its reference to the back end it was given.
RecoBackEnd& Reco_Back_End() { return g_back_end ? *g_back_end : g_engine_back_end; }

RecoBackEnd* InstallRecoBackEnd(RecoBackEnd* back_end) {
  RecoBackEnd* previous = g_back_end;
  g_back_end = back_end;
  return previous;
}

int RecoStops::Stop_Audio(unsigned* end_time) {
  const int rc = back_.Audio_Stop_Processing();
  // Filled in whatever rc says, and read only after the stop call. A caller without interest in
  // the time passes null.
  if (end_time != nullptr) *end_time = wsi_parms.mic_off_time;
  return rc;
}

// This goes to the notify side directly and not through back_, so an installed back end does not
// see it.
void RecoStops::Notify_Off() { Notify_Side().Notify_Mic_State(0, 1); }
