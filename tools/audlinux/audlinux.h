#pragma once

#include <cstdint>
#include <cstdio>

// audlinux.so: the audio device library the engine loads at run time. It
// links no engine library; the entry-point types come from the engine's
// audio_library.h and every entry below matches them exactly.
//
// Raw mode only: AudioConnect reports byte order 0 (no packet headers) and
// packet data bytes of 100 ms of input (pcm: rate / 10 x 2; cep, fea, fe2:
// 10 vectors x feature dimension x 4). AudioGetPCM never blocks, never
// delivers more than asked, only whole samples or vectors; it sets 0x40 only
// after a delivery with more already waiting, and 0x1 at the end of the
// input or on a device error (with nothing or the final bytes).
//
// Connection text: a backend, then options, separated by commas:
//   file:<path>[,realtime][,then-silence][,prompt=<ms>][,play=<path>]
//       pcm: a 16-bit mono PCM WAV at the session's rate; cep, fea, fe2: a
//       headerless file of little-endian float32 vectors. Regular files
//       only. Every recording reads the input from its start; "realtime"
//       delivers no faster than the clock since the recording began.
//       Without "then-silence" the recording ends with the file (0x1);
//       with it (pcm only) zero samples follow the file, no faster than
//       the clock (since the recording began with "realtime", else since
//       the file's last byte went), and the recording goes on until it is
//       stopped, as a microphone left on does.
//       "prompt=<ms>" (1 to 3600000): the input was recorded while a prompt
//       played for its first <ms> milliseconds, as a full-duplex device
//       hears a speaker talk over a prompt: deliveries before that point
//       carry 0x2 (in prompt), and none reaches past it.
//   alsa[:<pcm>][,play=<path>]   (an empty text, "pcmfast" and "cepfast":
//       alsa, "default"; no text at all, as for a stored-label replay: null). pcm capture, non-blocking S16_LE mono,
//       with a poll descriptor. <pcm> names a device only: default,
//       sysdefault, hw, plughw, null, pulse, pipewire, dsnoop, dmix or front,
//       optionally ":" and letters, digits, "_" and "=" (no file plugins).
//   null[,play=<path>]
//       recording delivers nothing and never ends.
// play=<path> writes playback to a 16-bit mono WAV at the session's rate
// (through a temporary file, renamed when playback stops); without it alsa
// plays on its device and file and null discard.
//
// AudioSetSource: "SD:Input_File=<path>[,realtime][,then-silence]
// [,prompt=<ms>]" switches the file backend's input (same checks), read
// with the options given or, with none, those of the connection; any other
// text answers 0. AudioQuerySource lends a text
// ("file:<path>", "alsa:<pcm>", "null") valid until the next connect,
// disconnect or switch.
//
// AudioQueryDevices answers 0 with the current backend (kBackend* below).
// AudioQueryConfig answers 0 with kConfigAlsa set when ALSA support is built
// in. The other setters and AudioSetCallback answer 1 (not supported).
//
// Trace: AudioCreate's stream gets the reason of every refusal or failure
// (the file and what is wrong with it) at any level, and short progress
// lines at levels 2 and 3.
// Calls come from one thread.

namespace audlinux {

// Results of the entry points.
inline constexpr int kOk = 0;
inline constexpr int kNotSupported = 1;
inline constexpr int kBadArgument = 2;
inline constexpr int kBadConnectionText = 3;
inline constexpr int kOpenFailed = 4;
inline constexpr int kBadInput = 5;
inline constexpr int kNotConnected = 6;
inline constexpr int kWrongState = 7;
inline constexpr int kDeviceError = 8;
inline constexpr int kNoAlsa = 9;
inline constexpr int kWriteFailed = 10;
inline constexpr int kInternal = 11;

// Values of AudioQueryDevices.
inline constexpr int kBackendNone = 0;
inline constexpr int kBackendFile = 1;
inline constexpr int kBackendAlsa = 2;
inline constexpr int kBackendNull = 3;

// Bits of AudioQueryConfig.
inline constexpr int kConfigAlsa = 0x1;

}  // namespace audlinux
