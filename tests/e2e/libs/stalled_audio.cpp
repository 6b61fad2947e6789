// A device library for the end-to-end tests: a microphone that never
// delivers. It connects as a live device does (the engine waits on its
// descriptor, at most 10 s at a time), and the descriptor, the read end of a
// pipe nobody writes to, never becomes ready.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

// Provides the audio entry points over one process-wide pipe. AudioConnect only checks its
// arguments and reports the stream format; AudioStartRecording creates the pipe and hands out its
// read end, and stopping, disconnecting or destroying closes it. Playback, gain and source calls
// just succeed.
#define STALLED_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Sets the packet size in AudioConnect: at 16000 samples a second, 16000 * 2 / 10 = 3200 bytes.
constexpr int kStalledPacketsPerSecond = 10;
// Read end, then write end; -1 means closed. The write end must stay open while recording, since
// closing it would wake the waiter with a hang-up.
int g_stalled_pipe[2] = {-1, -1};

void CloseStalledPipe() {
  // Taken by reference so that -1 is stored back: a repeated close then cannot hit a reused
  // descriptor number.
  for (int& fd : g_stalled_pipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

}  // namespace

STALLED_EXPORT int AudioCreate(const char*, FILE*, int) { return 0; }
STALLED_EXPORT int AudioDestroy() {
  CloseStalledPipe();
  return 0;
}
STALLED_EXPORT int AudioConnect(const char*, const char*, int* audio_wait, int sample_rate, int,
                                int* packet_bytes, int* byte_order, int* unused, int*) {
  if (audio_wait == nullptr || packet_bytes == nullptr || byte_order == nullptr ||
      unused == nullptr || sample_rate <= 0)
    return 1;
  *audio_wait = 1;
  *packet_bytes = sample_rate * 2 / kStalledPacketsPerSecond;
  *byte_order = 0;
  *unused = 0;
  return 0;
}
STALLED_EXPORT int AudioDisconnect() {
  CloseStalledPipe();
  return 0;
}
STALLED_EXPORT int AudioQueryDevices(int* value) {
  if (value != nullptr) *value = 0;
  return 0;
}
STALLED_EXPORT int AudioSetDevice(int) { return 0; }
STALLED_EXPORT int AudioQueryConfig(int* value) {
  if (value != nullptr) *value = 0;
  return 0;
}
STALLED_EXPORT int AudioSetInput(int) { return 0; }
STALLED_EXPORT int AudioSetInputGain(int) { return 0; }
STALLED_EXPORT int AudioSetOutput(int) { return 0; }
STALLED_EXPORT int AudioSetOutputGain(int) { return 0; }
STALLED_EXPORT int AudioStartRecording(uint32_t* start_time, int* descriptor) {
  if (start_time == nullptr || descriptor == nullptr) return 1;
  // A second start without a stop would otherwise leak the earlier pair.
  CloseStalledPipe();
  if (pipe2(g_stalled_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  *start_time = 0;
  *descriptor = g_stalled_pipe[0];
  return 0;
}
// An empty read is a success with zero bytes, not an error.
STALLED_EXPORT int AudioGetPCM(void*, int, int* got, int* flags) {
  if (got == nullptr || flags == nullptr) return 1;
  *got = 0;
  *flags = 0;
  return 0;
}
STALLED_EXPORT int AudioStopRecording() {
  CloseStalledPipe();
  return 0;
}
STALLED_EXPORT int AudioStartPlayback() { return 0; }
STALLED_EXPORT int AudioPutPCM(const void*, int) { return 0; }
STALLED_EXPORT int AudioStopPlayback(int) { return 0; }
STALLED_EXPORT int AudioSetSource(int16_t, const char*) { return 0; }
STALLED_EXPORT int AudioQuerySource(int16_t* length, char** text) {
  // Static, so the pointer handed out outlives the call.
  static char none[] = "";
  if (length != nullptr) *length = 1;
  if (text != nullptr) *text = none;
  return 0;
}
STALLED_EXPORT int AudioSetCallback(void*) { return 0; }
