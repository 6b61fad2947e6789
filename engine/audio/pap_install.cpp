/*
 * Plugs the single PAP_Dir into the server core through small objects that forward each call to
 * it. Installing remembers the audio side, bridge audio and focus peers that were in place, and
 * removing puts them back. A flag makes a repeated install or remove do nothing.
 */
#include "audio/pap_install.h"

#include "audio/pap_direct.h"
#include "protocol/msg_types.h"
#include "server/audio_side.h"
#include "server/focus.h"
#include "server/request_table.h"
#include "server/wsi_direct.h"

namespace {

class DriverSide final : public AudioSide {
 public:
  void Initialize(Stanza& config) override { PAP_Dir.Initialize(config); }
  void Terminate() override { PAP_Dir.Terminate(); }
  void OnSignal(int signal) override { PAP_Dir.OnSignal(signal); }
  void Close_Session() override { PAP_Dir.Close_Session(); }
  void Process_Audio() override { PAP_Dir.Process_Audio(); }
  int Process_Errors() override { return PAP_Dir.Process_Errors(); }
  int Stop_Processing(unsigned* off_time) override { return PAP_Dir.Stop_Processing(off_time); }
};

class DriverBridge final : public BridgeAudio {
 public:
  void Set_Audio_Source(int16_t length, const char* text) override {
    // The result code is dropped because this interface returns nothing; a refused input file
    // shows only in the log.
    PAP_Dir.Set_Audio_Source(length, const_cast<char*>(text));
  }
};

// A focus owner that loses the focus stops saving its audio; the rest of a
// focus move goes on to the peers installed before.
class DriverFocusPeers final : public ChainedFocusPeers {
 public:
  void Stop_Audio_Saving() override { PAP_Dir.Stop_Saving(); }
};

int Pace_Playback(_SPCH_MSG*) {
  PAP_Dir.Pace_Playback();
  return 0;
}

// The core is handed the addresses of these three objects, so they need static storage.
DriverSide g_side;
DriverBridge g_bridge;
DriverFocusPeers g_focus_peers;
// What the installation replaced, put back by RemoveAudioDriver.
bool g_driver_installed = false;
AudioSide* g_replaced_side = nullptr;
BridgeAudio* g_replaced_bridge = nullptr;

}  // namespace

void InstallAudioDriver() {
  // Without this guard a second call would record the driver's own objects as the replaced ones
  // and link g_focus_peers to itself.
  if (g_driver_installed) return;
  g_driver_installed = true;
  g_replaced_side = InstallAudioSide(&g_side);
  g_replaced_bridge = InstallBridgeAudio(&g_bridge);
  Install_Internal_Handler(TQ_PACE_PLAYBACK_MSG, Pace_Playback);
  g_focus_peers.next_ = InstallFocusPeers(&g_focus_peers);
}

void RemoveAudioDriver() {
  if (!g_driver_installed) return;
  g_driver_installed = false;
  InstallAudioSide(g_replaced_side);
  InstallBridgeAudio(g_replaced_bridge);
  Install_Internal_Handler(TQ_PACE_PLAYBACK_MSG, nullptr);
  // This must come before next_ is cleared, since next_ holds the peers to restore.
  InstallFocusPeers(g_focus_peers.next_);
  g_focus_peers.next_ = nullptr;
}
