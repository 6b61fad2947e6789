#include "server/audio_side.h"

#include "foundation/seam.h"

namespace {
constinit Seam<AudioSide> g_audio_side_seam("audio side (AudioSide)");
const SeamEntry g_audio_side_entry(g_audio_side_seam);
}  // namespace

AudioSide& PAP_Side() { return g_audio_side_seam.Get(); }

AudioSide* InstallAudioSide(AudioSide* side) { return g_audio_side_seam.Install(side); }
