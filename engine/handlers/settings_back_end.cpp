/*
 * Forwards each settings call to the decoder control, the grammar decoder's host or the audio
 * driver, and lets another back end take their place. Callers go through one accessor, which looks
 * at a single global pointer and falls back to the engine's static object while that is null.
 */
#include "handlers/settings_back_end.h"

#include "audio/pap_direct.h"
#include "decoder/dc_direct.h"
#include "decoder/viterbi_host_link.h"

namespace {

class EngineSettingsBackEnd final : public SettingsBackEnd {
 public:
  int Decoder_Set(int id, int value) override { return DC_Dir.Set(id, value); }
  int Decoder_Query(int id, int* value) override { return DC_Dir.Query(id, value); }
  void Decoder_Enable_Session(int appid, int state) override {
    DC_Dir.Enable_Session(appid, state);
  }
  int Set_Nbest_Depth(int depth) override { return DC_Dir.Set_Nbest_Depth(depth); }
  int Query_Nbest_Depth(int* depth) override { return DC_Dir.Query_Nbest_Depth(depth); }
  void Viterbi_Set(int id, int value) override { ActiveViterbiHost()->Set(id, value); }
  int Audio_Set(int item, int value) override { return PAP_Dir.Set(item, value); }
  int Audio_Query(int item, int* value) override { return PAP_Dir.Query(item, value); }
  int Set_Audio_Source(int16_t length, const void* text) override {
    // The driver reads the text only; its signature predates const.
    return PAP_Dir.Set_Audio_Source(length, const_cast<void*>(text));
  }
  int Query_Audio_Source(int16_t* length, void** text) override {
    return PAP_Dir.Query_Audio_Source(length, text);
  }
};

EngineSettingsBackEnd g_engine_settings;
SettingsBackEnd* g_installed_settings = nullptr;

}  // namespace

SettingsBackEnd& Settings_Back_End() {
  // Decided on every call, so an install shows at the next call, while a reference fetched earlier
  // still names the former back end.
  return g_installed_settings ? *g_installed_settings : g_engine_settings;
}

// Handing the returned pointer back to this function restores the former state, null included, so
// installs can be nested.
SettingsBackEnd* InstallSettingsBackEnd(SettingsBackEnd* back_end) {
  SettingsBackEnd* previous = g_installed_settings;
  g_installed_settings = back_end;
  return previous;
}
