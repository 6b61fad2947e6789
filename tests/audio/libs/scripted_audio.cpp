// A device library for the driver's tests: every call is written to a log,
// and what the calls answer is scripted through the scripted_* functions,
// which a test reaches by opening the same file (same handle, same state).
// Variants leave out one entry point each (SCRIPTED_NO_GETPCM,
// SCRIPTED_NO_CALLBACK, SCRIPTED_NO_SETDEVICE).

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

// One scripted packet. It can be handed out over several AudioGetPCM calls, and its bytes shrink
// as they are read.
struct Delivery {
  std::vector<unsigned char> bytes;
  int flags = 0;
};

struct Script {
  std::string log;
  int connect_result = 0;
  int packet_bytes = 2205;
  int byte_order = 2;
  int descriptor = -1;
  uint32_t start_time = 0;
  int set_source_result = 0;
  int query_value = 0;
  std::deque<Delivery> deliveries;
};

// Built on first use and private to the loaded copy of the library, so each variant file keeps its
// own script and log.
Script& State() {
  static Script script;
  return script;
}

void Note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Note(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  // Text beyond 1023 characters is cut, and the buffer is still terminated. The newline added
  // below keeps one call to a line.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  State().log += line;
  State().log += '\n';
}

// Passing null to %s is undefined. The visible marker also lets a test tell a null argument from
// an empty one.
const char* Shown(const char* text) { return text != nullptr ? text : "<null>"; }

}  // namespace

extern "C" {

// ---- control
void scripted_reset() { State() = Script{}; }
// The pointer stays valid only until the log changes, so copy the text before making further
// calls.
const char* scripted_log() { return State().log.c_str(); }
// Empties the log alone; the scripted answers and queued deliveries stay, unlike after
// scripted_reset.
void scripted_clear_log() { State().log.clear(); }
void scripted_set_connect(int result, int packet_bytes, int byte_order) {
  State().connect_result = result;
  State().packet_bytes = packet_bytes;
  State().byte_order = byte_order;
}
void scripted_set_recording(uint32_t start_time, int descriptor) {
  State().start_time = start_time;
  State().descriptor = descriptor;
}
void scripted_set_source_result(int result) { State().set_source_result = result; }
void scripted_set_query_value(int value) { State().query_value = value; }
// Copies the bytes, so the caller may reuse its buffer at once. Null or a count of zero or less
// queues an empty delivery that still carries its flags.
void scripted_push_delivery(const void* bytes, int n, int flags) {
  Delivery d;
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  if (p != nullptr && n > 0) d.bytes.assign(p, p + n);
  d.flags = flags;
  State().deliveries.push_back(std::move(d));
}
// A delivery read only in part still counts as pending.
int scripted_pending_deliveries() { return static_cast<int>(State().deliveries.size()); }

// ---- entry points
int AudioCreate(const char* bin, FILE*, int level) {
  Note("AudioCreate bin=%s level=%d", Shown(bin), level);
  return 0;
}
int AudioDestroy() {
  Note("AudioDestroy");
  return 0;
}
int AudioConnect(const char* text, const char* client, int* audio_wait, int rate, int type,
                 int* packet_bytes, int* byte_order, int* unused, int* dimension) {
  Note("AudioConnect text=%s client=%s rate=%d type=%d dimension=%d", Shown(text), Shown(client),
       rate, type, dimension != nullptr ? *dimension : -1);
  // The outputs are filled in whatever the scripted result is, so a failing connect also delivers
  // a packet size. Null outputs are skipped, and a null dimension is logged as -1.
  if (audio_wait != nullptr) *audio_wait = 0;
  if (packet_bytes != nullptr) *packet_bytes = State().packet_bytes;
  if (byte_order != nullptr) *byte_order = State().byte_order;
  if (unused != nullptr) *unused = 0;
  return State().connect_result;
}
int AudioDisconnect() {
  Note("AudioDisconnect");
  return 0;
}
int AudioQueryDevices(int* value) {
  Note("AudioQueryDevices");
  // The same scripted value answers AudioQueryConfig, so one setting serves both queries.
  if (value != nullptr) *value = State().query_value;
  return 0;
}
#ifndef SCRIPTED_NO_SETDEVICE
int AudioSetDevice(int value) {
  Note("AudioSetDevice %d", value);
  return 0;
}
#endif
int AudioQueryConfig(int* value) {
  Note("AudioQueryConfig");
  if (value != nullptr) *value = State().query_value;
  return 0;
}
int AudioSetInput(int value) {
  Note("AudioSetInput %d", value);
  return 0;
}
int AudioSetInputGain(int value) {
  Note("AudioSetInputGain %d", value);
  return 0;
}
int AudioSetOutput(int value) {
  Note("AudioSetOutput %d", value);
  return 0;
}
int AudioSetOutputGain(int value) {
  Note("AudioSetOutputGain %d", value);
  return 0;
}
int AudioStartRecording(uint32_t* start_time, int* descriptor) {
  Note("AudioStartRecording");
  if (start_time != nullptr) *start_time = State().start_time;
  if (descriptor != nullptr) *descriptor = State().descriptor;
  return 0;
}
#ifndef SCRIPTED_NO_GETPCM
int AudioGetPCM(void* buffer, int max, int* got, int* flags) {
  Note("AudioGetPCM max=%d", max);
  *got = 0;
  *flags = 0;
  // An empty queue is not an error: the call succeeds with zero bytes and zero flags.
  if (State().deliveries.empty()) return 0;
  Delivery& d = State().deliveries.front();
  // Hands out at most max bytes. With max 2205, a delivery of 5000 bytes takes three calls
  // returning 2205, 2205 and 590, each with the same flags.
  const int n = static_cast<int>(d.bytes.size()) < max ? static_cast<int>(d.bytes.size()) : max;
  if (n > 0) std::memcpy(buffer, d.bytes.data(), static_cast<std::size_t>(n));
  *got = n;
  *flags = d.flags;
  d.bytes.erase(d.bytes.begin(), d.bytes.begin() + n);
  // Removed only once drained; an empty delivery therefore goes after a single call that reports
  // just its flags. The reference d is dead after this, so the outputs are set earlier.
  if (d.bytes.empty()) State().deliveries.pop_front();
  return 0;
}
#endif
int AudioStopRecording() {
  Note("AudioStopRecording");
  return 0;
}
int AudioStartPlayback() {
  Note("AudioStartPlayback");
  return 0;
}
int AudioPutPCM(const void*, int count) {
  // Only the count is recorded; the samples themselves are dropped.
  Note("AudioPutPCM %d", count);
  return 0;
}
int AudioStopPlayback(int cut) {
  Note("AudioStopPlayback %d", cut);
  return 0;
}
int AudioSetSource(int16_t length, const char* text) {
  Note("AudioSetSource %d %s", length, Shown(text));
  return State().set_source_result;
}
int AudioQuerySource(int16_t* length, char** text) {
  Note("AudioQuerySource");
  // Static and writable because the caller receives a plain char pointer that must outlive the
  // call. The length includes the terminating zero: 8 + 1 = 9.
  static char answer[] = "scripted";
  if (length != nullptr) *length = static_cast<int16_t>(sizeof answer);
  if (text != nullptr) *text = answer;
  return 0;
}
#ifndef SCRIPTED_NO_CALLBACK
int AudioSetCallback(void*) {
  Note("AudioSetCallback");
  return 0;
}
#endif

}  // extern "C"
