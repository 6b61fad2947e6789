#include "decoder/decoder_install.h"

#include <memory>
#include <vector>

#include "decoder/dc_control.h"
#include "decoder/dc_direct.h"
#include "decoder/dc_speaker_data.h"
#include "decoder/decoder_front_end.h"
#include "decoder/dec.h"
#include "decoder/decoder_search_side.h"
#include "server/decoder_side.h"
#include "protocol/msg_types.h"
#include "server/focus.h"
#include "server/request_table.h"
#include "server/search_hooks.h"
#include "server/session.h"
#include "server/session_hooks.h"
#include "server/session_pool.h"

namespace {

// What the sessions still hold of the decoder when the engine ends: an open
// decoder session, whose vocabularies point at a session that the pool
// deletes at exit, and the acoustic data that an ended one keeps for the
// next open of the same ids.
// Every pooled session, whichever was served last: the engine's end is no
// client's request.
void ReleaseSessions() {
  std::vector<Session*> sessions;
  for (int32_t i = 0; i < sessionPile.count(); ++i)
    if (Session* s = sessionPile.getSession(i); s != nullptr) sessions.push_back(s);
  for (Session* session : sessions) {
    if (session->getinit_dec() != 0) continue;
    CurrentSession closing(session);
    DC_Dir.Close_Session();
  }
  for (Session* session : sessions) ReleaseProtData(*session);
}

class InstalledDecoderSide final : public DecoderSide {
 public:
  void Start(Stanza& config) override { dec_ = std::make_unique<DEC>(config); }
  void Finish() override {
    ReleaseSessions();
    dec_.reset();
  }
  // The engine ends after a caught signal.
  void OnSignal(int signal) override {
    if (dec_ != nullptr) dec_->OnSignal(signal);
    ReleaseSessions();
  }
  void Close_Session() override { DC_Dir.Close_Session(); }
  void Close_Session(int appid) override { DC_Dir.Close_Session(appid); }
  void Stop_Decoding(const char* request_id) override { DC_Dir.Stop_Decoding(request_id); }

 private:
  std::unique_ptr<DEC> dec_;
};

// Focus moves reach the decoder's client table and its events; what the
// decoder does not answer goes on to the peers installed before it.
class DecoderFocusPeers final : public ChainedFocusPeers {
 public:
  void Enable_Session(int appid, int state) override { DC_Dir.Enable_Session(appid, state); }
  void Event_Notify(const char* request_id, int reserved, int utterance, int frame,
                    uint32_t event) override {
    DC_Dir.Event_Notify(request_id, reserved, utterance, frame, static_cast<int>(event));
  }
  void Stop_Decoder_Saving() override { DC_Dir.Stop_Saving(); }
};

InstalledDecoderSide g_side;
DecoderSearchSide g_search_side;
DecoderSessionData g_session_data;
DecoderFocusPeers g_focus_peers;
DecoderFrontEndHook g_front_end_hook;
SessionRankTables g_rank_tables;
// What the installation replaced, put back by RemoveDecoder.
struct Replaced {
  bool installed = false;
  DecoderSide* side = nullptr;
  SearchDecoder* search = nullptr;
  SessionDecoder* session = nullptr;
  DecoderHook* hook = nullptr;
  RankProbabilities* tables = nullptr;
};
Replaced g_replaced;

}  // namespace

void InstallDecoder() {
  if (g_replaced.installed) return;
  g_replaced.installed = true;
  g_replaced.side = InstallDecoderSide(&g_side);
  Install_Internal_Handler(TQ_ALERT_MSG, Label_Alert);
  Install_Internal_Handler(TQ_START_ITERATION_MSG, Start_Iteration);
  g_replaced.search = InstallSearchDecoder(&g_search_side);
  g_replaced.session = InstallSessionDecoder(&g_session_data);
  g_replaced.hook = InstallDecoderHook(&g_front_end_hook);
  g_replaced.tables = InstallRankProbabilities(&g_rank_tables);
  g_focus_peers.next_ = InstallFocusPeers(&g_focus_peers);
}

void RemoveDecoder() {
  if (!g_replaced.installed) return;
  InstallDecoderSide(g_replaced.side);
  Install_Internal_Handler(TQ_ALERT_MSG, nullptr);
  Install_Internal_Handler(TQ_START_ITERATION_MSG, nullptr);
  InstallSearchDecoder(g_replaced.search);
  InstallSessionDecoder(g_replaced.session);
  InstallDecoderHook(g_replaced.hook);
  InstallRankProbabilities(g_replaced.tables);
  InstallFocusPeers(g_focus_peers.next_);
  g_focus_peers.next_ = nullptr;
  g_replaced = Replaced{};
}
