#pragma once

#include <cstdint>
#include <cstdio>

// The run-time-loaded audio device library as the engine calls it. Every
// entry point is extern "C" with 32-bit ints; the library answers 0 for
// success and its own code otherwise. All calls come from the engine's one
// thread.

extern "C" {
using AudioCreateFn = int (*)(const char* bin_directory, FILE* trace, int log_level);
using AudioDestroyFn = int (*)();
// text: the connection text (may be null). Outputs: packet data bytes (> 0),
// byte order (1 high first, 2 low first, 0 raw: packets carry no header),
// an int the engine ignores; feature_dimension is an input the engine
// fills in before the call.
using AudioConnectFn = int (*)(const char* text, const char* client_name, int* audio_wait,
                               int sample_rate, int audio_type, int* packet_bytes,
                               int* byte_order, int* unused, int* feature_dimension);
using AudioDisconnectFn = int (*)();
using AudioQueryFn = int (*)(int* value);
using AudioSetFn = int (*)(int value);
// start_time: ms of the process clock (times() x 10); descriptor: one the
// engine can poll for input, or -1.
using AudioStartRecordingFn = int (*)(uint32_t* start_time, int* descriptor);
// Delivers at most max bytes; flags carry the kAudioFlag bits.
using AudioGetPCMFn = int (*)(void* buffer, int max, int* got, int* flags);
using AudioStopRecordingFn = int (*)();
using AudioStartPlaybackFn = int (*)();
// count 0 ends the data: nonzero while queued audio still plays.
using AudioPutPCMFn = int (*)(const void* buffer, int count);
// cut: 1 output cut short, 0 ended normally.
using AudioStopPlaybackFn = int (*)(int cut);
using AudioSetSourceFn = int (*)(int16_t length, const char* text);
using AudioQuerySourceFn = int (*)(int16_t* length, char** text);
using AudioSetCallbackFn = int (*)(void* callback);
}

// Flag bits of AudioGetPCM in raw mode.
inline constexpr int kAudioFlagMicOff = 0x1;
inline constexpr int kAudioFlagInPrompt = 0x2;
inline constexpr int kAudioFlagSilence = 0x4;
inline constexpr int kAudioFlagCepVariant2 = 0x10;
inline constexpr int kAudioFlagCepVariant1 = 0x20;
inline constexpr int kAudioFlagMore = 0x40;
inline constexpr int kAudioFlagSpokeTooSoon = 0x200;

// Audio types passed to AudioConnect.
inline constexpr int kAudioTypePcm = 0;
inline constexpr int kAudioTypeCep = 1;
inline constexpr int kAudioTypeFea = 2;
inline constexpr int kAudioTypeFe2 = 3;

// The twenty entry points in their fixed order (playback reaches 15..17 by
// position). A missing optional entry is served by a typed stand-in that
// answers 1; AudioSetCallback stays null and is never called.
struct AudioEntries {
  AudioCreateFn AudioCreate = nullptr;
  AudioDestroyFn AudioDestroy = nullptr;
  AudioConnectFn AudioConnect = nullptr;
  AudioDisconnectFn AudioDisconnect = nullptr;
  AudioQueryFn AudioQueryDevices = nullptr;
  AudioSetFn AudioSetDevice = nullptr;
  AudioQueryFn AudioQueryConfig = nullptr;
  AudioSetFn AudioSetInput = nullptr;
  AudioSetFn AudioSetInputGain = nullptr;
  AudioSetFn AudioSetOutput = nullptr;
  AudioSetFn AudioSetOutputGain = nullptr;
  AudioStartRecordingFn AudioStartRecording = nullptr;
  AudioGetPCMFn AudioGetPCM = nullptr;
  AudioStopRecordingFn AudioStopRecording = nullptr;
  AudioStartPlaybackFn AudioStartPlayback = nullptr;
  AudioPutPCMFn AudioPutPCM = nullptr;
  AudioStopPlaybackFn AudioStopPlayback = nullptr;
  AudioSetSourceFn AudioSetSource = nullptr;
  AudioQuerySourceFn AudioQuerySource = nullptr;
  AudioSetCallbackFn AudioSetCallback = nullptr;
};
