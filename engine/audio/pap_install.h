#pragma once

// Makes PAP_Dir the server core's audio side and the bridge's audio
// source; main calls it once before the audio side is initialised.
void InstallAudioDriver();
// Puts the stand-ins back.
void RemoveAudioDriver();
