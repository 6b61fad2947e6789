#include "audio/pap_install.h"

#include "audio/pap_direct.h"
#include "protocol/msg_types.h"
#include "server/absent_audio.h"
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
  void Stop_Processing(unsigned* off_time) override { PAP_Dir.Stop_Processing(off_time); }
};

class DriverBridge final : public BridgeAudio {
 public:
  void Set_Audio_Source(int16_t length, const char* text) override {
    PAP_Dir.Set_Audio_Source(length, const_cast<char*>(text));
  }
};

int Pace_Playback(_SPCH_MSG*) {
  PAP_Dir.Pace_Playback();
  return 0;
}

DriverSide g_side;
DriverBridge g_bridge;

}  // namespace

void InstallAudioDriver() {
  InstallAudioSide(&g_side);
  InstallBridgeAudio(&g_bridge);
  Install_Internal_Handler(TQ_PACE_PLAYBACK_MSG, Pace_Playback);
}

void RemoveAudioDriver() {
  InstallAudioSide(nullptr);
  InstallBridgeAudio(nullptr);
  Install_Internal_Handler(TQ_PACE_PLAYBACK_MSG, nullptr);
}
