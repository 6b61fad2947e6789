#pragma once

// Makes PAP_Dir the server core's audio side, the bridge's audio source and
// the focus moves' end of audio saving (a FocusPeers link in front of the
// ones installed before), and installs the pace message's handler (it
// outlives reloads of the request table); main calls it once before the
// audio side is initialised.
void InstallAudioDriver();
// Puts back what the installation replaced.
void RemoveAudioDriver();
