// The library's entry points: the connection, its recording backend and its
// playback target, and their calls in the order the engine makes them.
#include <sys/times.h>

#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "alsa_device.h"
#include "audio/audio_library.h"
#include "audlinux.h"
#include "connection_text.h"
#include "file_source.h"
#include "lib_trace.h"
#include "wav_sink.h"

// Marks a symbol to stay visible in the shared library's dynamic table even when the build hides
// symbols by default; a caller that looks entries up by name at run time needs that.
#define AUDLINUX_EXPORT __attribute__((visibility("default")))

extern "C" {
AUDLINUX_EXPORT int AudioCreate(const char* bin_directory, FILE* trace, int log_level);
AUDLINUX_EXPORT int AudioDestroy();
AUDLINUX_EXPORT int AudioConnect(const char* text, const char* client_name, int* audio_wait,
                                 int sample_rate, int audio_type, int* packet_bytes, int* byte_order,
                                 int* unused, int* feature_dimension);
AUDLINUX_EXPORT int AudioDisconnect();
AUDLINUX_EXPORT int AudioQueryDevices(int* value);
AUDLINUX_EXPORT int AudioSetDevice(int value);
AUDLINUX_EXPORT int AudioQueryConfig(int* value);
AUDLINUX_EXPORT int AudioSetInput(int value);
AUDLINUX_EXPORT int AudioSetInputGain(int value);
AUDLINUX_EXPORT int AudioSetOutput(int value);
AUDLINUX_EXPORT int AudioSetOutputGain(int value);
AUDLINUX_EXPORT int AudioStartRecording(uint32_t* start_time, int* descriptor);
AUDLINUX_EXPORT int AudioGetPCM(void* buffer, int max, int* got, int* flags);
AUDLINUX_EXPORT int AudioStopRecording();
AUDLINUX_EXPORT int AudioStartPlayback();
AUDLINUX_EXPORT int AudioPutPCM(const void* buffer, int count);
AUDLINUX_EXPORT int AudioStopPlayback(int cut);
AUDLINUX_EXPORT int AudioSetSource(int16_t length, const char* text);
AUDLINUX_EXPORT int AudioQuerySource(int16_t* length, char** text);
AUDLINUX_EXPORT int AudioSetCallback(void* callback);
}

// The engine calls through its own pointer types: any drift is a build error.
static_assert(std::is_same_v<decltype(&AudioCreate), AudioCreateFn>);
static_assert(std::is_same_v<decltype(&AudioDestroy), AudioDestroyFn>);
static_assert(std::is_same_v<decltype(&AudioConnect), AudioConnectFn>);
static_assert(std::is_same_v<decltype(&AudioDisconnect), AudioDisconnectFn>);
static_assert(std::is_same_v<decltype(&AudioQueryDevices), AudioQueryFn>);
static_assert(std::is_same_v<decltype(&AudioSetDevice), AudioSetFn>);
static_assert(std::is_same_v<decltype(&AudioQueryConfig), AudioQueryFn>);
static_assert(std::is_same_v<decltype(&AudioSetInput), AudioSetFn>);
static_assert(std::is_same_v<decltype(&AudioSetInputGain), AudioSetFn>);
static_assert(std::is_same_v<decltype(&AudioSetOutput), AudioSetFn>);
static_assert(std::is_same_v<decltype(&AudioSetOutputGain), AudioSetFn>);
static_assert(std::is_same_v<decltype(&AudioStartRecording), AudioStartRecordingFn>);
static_assert(std::is_same_v<decltype(&AudioGetPCM), AudioGetPCMFn>);
static_assert(std::is_same_v<decltype(&AudioStopRecording), AudioStopRecordingFn>);
static_assert(std::is_same_v<decltype(&AudioStartPlayback), AudioStartPlaybackFn>);
static_assert(std::is_same_v<decltype(&AudioPutPCM), AudioPutPCMFn>);
static_assert(std::is_same_v<decltype(&AudioStopPlayback), AudioStopPlaybackFn>);
static_assert(std::is_same_v<decltype(&AudioSetSource), AudioSetSourceFn>);
static_assert(std::is_same_v<decltype(&AudioQuerySource), AudioQuerySourceFn>);
static_assert(std::is_same_v<decltype(&AudioSetCallback), AudioSetCallbackFn>);

namespace audlinux {
namespace {

constexpr int kMinSampleRate = 1000;
constexpr int kMaxSampleRate = 384000;
// Bounds the int products in Connect: 4096 values x 4 bytes x 100 vectors is 1638400 bytes per
// second, far below overflow.
constexpr int kMaxFeatureDimension = 4096;
// Divides a second of input into the packet size told to the engine: 8000 Hz pcm is 16000 bytes
// per second, so 1600 per packet.
constexpr int kPacketsPerSecond = 10;
constexpr int kVectorsPerSecond = 100;
constexpr std::string_view kInputFileSetting = "SD:Input_File=";

// The state all entry points share. file is set only on the file backend and capture only on ALSA;
// on the null backend both stay empty. While playing, at most one of sink and player is set, and
// with neither the audio is discarded. When connected is false, connection and format may hold
// values of an earlier session, so readers check connected first.
struct Library {
  bool connected = false;
  Connection connection;
  InputFormat format;
  int audio_type = kAudioTypePcm;
  std::unique_ptr<FileSource> file;
  std::unique_ptr<AlsaCapture> capture;
  bool recording = false;
  bool playing = false;
  std::unique_ptr<WavSink> sink;
  std::unique_ptr<AlsaPlayback> player;
  std::string source_text;  // lent by AudioQuerySource
};

// Built on the first call, so an entry point can run before AudioCreate. AudioDestroy assigns a
// fresh value to the same object, and references to it stay valid.
Library& Lib() {
  static Library library;
  return library;
}

// The engine's clock: process ticks times 10, kept as 32 bits.
uint32_t NowMs() {
  struct tms t;
  // Gives milliseconds where the system counts 100 ticks a second. The product is taken in 64 bits
  // and then cut to 32, so it wraps after about 49.7 days; compare two values by their 32-bit
  // difference, not by size.
  return static_cast<uint32_t>(static_cast<uint64_t>(times(&t)) * 10u);
}

// No exception crosses into the engine.
template <typename F>
int Guarded(F&& body) noexcept {
  try {
    // The body's own code is passed through. After an exception the shared state stays as the body
    // left it, so a body should change that state only once the steps that can throw are done.
    return body();
  } catch (const std::exception& e) {
    Report("internal error: %s", e.what());
  } catch (...) {
    Report("internal error");
  }
  return kInternal;
}

// An unfinished playback file is still written: it holds what was played.
void EndPlayback(Library& lib) {
  // The result of Finish is dropped here. A caller that must report a write failure finishes the
  // sink itself and resets it first, as AudioStopPlayback does.
  if (lib.sink) lib.sink->Finish();
  lib.sink.reset();
  lib.player.reset();
  lib.playing = false;
}

// Works in any state and may be repeated: Connect, AudioDisconnect and AudioDestroy all call it
// without checking first. Clearing source_text ends the life of a text lent by AudioQuerySource.
void Disconnect(Library& lib) {
  if (lib.playing) EndPlayback(lib);
  if (lib.capture && lib.recording) lib.capture->Stop();
  lib.recording = false;
  lib.file.reset();
  lib.capture.reset();
  lib.connected = false;
  lib.source_text.clear();
}

// Rebuilds the text from the parsed fields, leaving the options out: "file:a.wav,realtime" comes
// back as "file:a.wav".
std::string SourceText(const Connection& c) {
  switch (c.backend) {
    case Backend::kFile: return "file:" + c.path;
    case Backend::kAlsa: return "alsa:" + c.path;
    case Backend::kNull: return "null";
  }
  return "";
}

// Gathers the new session in locals and moves them into the library only after the last check, so
// a refusal at any point leaves no half-open connection.
int Connect(const char* text, int* audio_wait, int sample_rate, int audio_type, int* packet_bytes,
            int* byte_order, int* unused, const int* feature_dimension) {
  Library& lib = Lib();
  // Comes before the checks: even a refused connect ends the session that was there.
  Disconnect(lib);
  // feature_dimension is not checked here because pcm does not need it; the feature types check it
  // below.
  if (audio_wait == nullptr || packet_bytes == nullptr || byte_order == nullptr || unused == nullptr) {
    return kBadArgument;
  }
  if (audio_type < kAudioTypePcm || audio_type > kAudioTypeFe2 || sample_rate < kMinSampleRate ||
      sample_rate > kMaxSampleRate) {
    Report("refused audio type %d at %d Hz", audio_type, sample_rate);
    return kBadArgument;
  }
  InputFormat format;
  format.sample_rate = sample_rate;
  if (audio_type == kAudioTypePcm) {
    format.wav = true;
    format.unit_bytes = 2;
    format.bytes_per_second = sample_rate * 2;
  } else {
    if (feature_dimension == nullptr || *feature_dimension <= 0 || *feature_dimension > kMaxFeatureDimension) {
      Report("refused feature dimension %d", feature_dimension ? *feature_dimension : 0);
      return kBadArgument;
    }
    format.wav = false;
    // One vector of float32 values. A dimension of 39 gives 156 bytes, 15600 per second and 1560
    // per packet, which is 10 whole vectors.
    format.unit_bytes = *feature_dimension * 4;
    format.bytes_per_second = format.unit_bytes * kVectorsPerSecond;
  }
  Connection c;
  if (!ParseConnectionText(text, &c)) {
    // text is not null here, since the parser accepts a null text. The precision keeps an overlong
    // text from flooding the trace.
    Report("refused connection text '%.200s'", text);
    return kBadConnectionText;
  }
  std::unique_ptr<FileSource> file;
  std::unique_ptr<AlsaCapture> capture;
  // The null backend matches neither branch and opens nothing.
  if (c.backend == Backend::kFile) {
    std::string why;
    const int rc = FileSource::Open(c.path, format, c.realtime, &file, &why);
    if (rc != kOk) {
      Report("refused input '%s': %s", c.path.c_str(), why.c_str());
      return rc;
    }
    file->SetPrompt(c.prompt_ms);
    // Zero vectors are no silence to a front end: only samples can be.
    if (c.then_silence && !format.wav) {
      Report("refused then-silence: the input of audio type %d is no pcm", audio_type);
      return kBadConnectionText;
    }
    file->SetThenSilence(c.then_silence);
  } else if (c.backend == Backend::kAlsa) {
    // An empty text also means ALSA, so a session of feature vectors has to name the file or null
    // backend.
    if (audio_type != kAudioTypePcm) {
      Report("ALSA records pcm only");
      return kBadArgument;
    }
    const int rc = AlsaCapture::Open(c.path, sample_rate, &capture);
    if (rc != kOk) return rc;
  }
  lib.connection = std::move(c);
  lib.format = format;
  lib.audio_type = audio_type;
  lib.file = std::move(file);
  lib.capture = std::move(capture);
  // Built from lib.connection because c has been moved from.
  lib.source_text = SourceText(lib.connection);
  lib.connected = true;
  *packet_bytes = format.bytes_per_second / kPacketsPerSecond;
  *byte_order = 0;
  *unused = 0;
  *audio_wait = lib.connection.backend == Backend::kAlsa ? 1 : 0;
  Trace("connected %s: type %d, %d Hz, %d bytes per packet%s%s", lib.source_text.c_str(), audio_type,
        sample_rate, *packet_bytes, lib.connection.play_path.empty() ? "" : ", playback to ",
        lib.connection.play_path.c_str());
  return kOk;
}

// "NAME[,OPTION...]": a switch with options reads the new file with
// those (realtime, then-silence, prompt=MS); one without keeps those of
// the session's open.
int SwitchInput(std::string_view text) {
  Library& lib = Lib();
  // Without a comma, find gives npos and the path is the whole text. For "b.wav,realtime" it is
  // "b.wav", 5 of 14 characters, and the shorter size tells below that options were given.
  const std::string_view path = text.substr(0, text.find(','));
  const std::string name(path);
  if (!lib.connected || lib.connection.backend != Backend::kFile) {
    // The session chose its source when it opened: only a file source
    // switches files.
    if (!lib.connected)
      Report("refused input '%s': no source is connected", name.c_str());
    else
      Report("refused input '%s': the session records from %s, not a file; open a session on "
             "file:NAME to switch files",
             name.c_str(), lib.source_text.c_str());
    return kWrongState;
  }
  if (path.empty()) {
    Report("refused input switch: no file named");
    return kBadArgument;
  }
  // Starts from the session's options. They need no then-silence check, because Connect or an
  // earlier switch refused that option for input that is not pcm.
  Connection options = lib.connection;
  if (path.size() < text.size()) {
    // The prefix lets the connection parser do the checks. It replaces options as a whole, so an
    // option not named here is turned off, not inherited: switching a realtime session to
    // "b.wav,prompt=500" drops realtime. play= parses but is refused, as playback belongs to the
    // connection.
    const std::string given = "file:" + std::string(text);
    if (!ParseConnectionText(given.c_str(), &options) || !options.play_path.empty()) {
      Report(
          "refused input switch '%s': a switch takes realtime, then-silence and prompt=MS, "
          "each once",
          std::string(text).c_str());
      return kBadConnectionText;
    }
    if (options.then_silence && !lib.format.wav) {
      Report("refused then-silence: the input of audio type %d is no pcm", lib.audio_type);
      return kBadConnectionText;
    }
  }
  std::unique_ptr<FileSource> file;
  std::string why;
  // The new file is opened before the old one is let go, so a failed switch leaves the current
  // input, and a recording from it, as they were.
  const int rc = FileSource::Open(name, lib.format, options.realtime, &file, &why);
  if (rc != kOk) {
    Report("refused input '%s': %s", name.c_str(), why.c_str());
    return rc;
  }
  file->SetPrompt(options.prompt_ms);
  file->SetThenSilence(options.then_silence);
  // A recording under way goes on with the new file from its first sample, paced from now.
  // Otherwise AudioStartRecording starts it later.
  if (lib.recording) file->Start(NowMs());
  lib.file = std::move(file);
  // Copied field by field so that the connection keeps its backend and play path.
  lib.connection.realtime = options.realtime;
  lib.connection.prompt_ms = options.prompt_ms;
  lib.connection.then_silence = options.then_silence;
  lib.connection.path = name;
  lib.source_text = SourceText(lib.connection);
  Trace("input now %s", lib.source_text.c_str());
  return kOk;
}

}  // namespace
}  // namespace audlinux

using namespace audlinux;

int AudioCreate(const char* bin_directory, FILE* trace, int log_level) {
  return Guarded([&] {
    // Set first, so that the line below already reaches the new stream.
    SetTrace(trace, log_level);
    Trace("created (bin '%s', level %d%s)", bin_directory ? bin_directory : "", log_level,
          AlsaBuiltIn() ? ", with ALSA" : "");
    return kOk;
  });
}

int AudioDestroy() {
  return Guarded([&] {
    Library& lib = Lib();
    // Must come before the reset: it finishes a playback file still being written and stops a
    // running capture.
    Disconnect(lib);
    lib = Library();
    AlsaShutdown();
    Trace("destroyed");
    // Last, so that "destroyed" is still written; after this the library no longer holds the
    // caller's stream.
    SetTrace(nullptr, 0);
    return kOk;
  });
}

int AudioConnect(const char* text, const char* client_name, int* audio_wait, int sample_rate, int audio_type,
                 int* packet_bytes, int* byte_order, int* unused, int* feature_dimension) {
  (void)client_name;
  return Guarded([&] {
    return Connect(text, audio_wait, sample_rate, audio_type, packet_bytes, byte_order, unused,
                   feature_dimension);
  });
}

int AudioDisconnect() {
  return Guarded([&] {
    if (Lib().connected) Trace("disconnected");
    Disconnect(Lib());
    return kOk;
  });
}

int AudioQueryDevices(int* value) {
  if (value == nullptr) return kBadArgument;
  const Library& lib = Lib();
  if (!lib.connected) {
    *value = kBackendNone;
  } else {
    switch (lib.connection.backend) {
      case Backend::kFile: *value = kBackendFile; break;
      case Backend::kAlsa: *value = kBackendAlsa; break;
      case Backend::kNull: *value = kBackendNull; break;
    }
  }
  return kOk;
}

int AudioQueryConfig(int* value) {
  if (value == nullptr) return kBadArgument;
  *value = AlsaBuiltIn() ? kConfigAlsa : 0;
  return kOk;
}

int AudioSetDevice(int) { return kNotSupported; }
int AudioSetInput(int) { return kNotSupported; }
int AudioSetInputGain(int) { return kNotSupported; }
int AudioSetOutput(int) { return kNotSupported; }
int AudioSetOutputGain(int) { return kNotSupported; }
int AudioSetCallback(void*) { return kNotSupported; }

int AudioStartRecording(uint32_t* start_time, int* descriptor) {
  return Guarded([&] {
    if (start_time == nullptr || descriptor == nullptr) return kBadArgument;
    Library& lib = Lib();
    if (!lib.connected) return kNotConnected;
    int fd = -1;
    if (lib.capture) {
      // The device starts before any state changes, so a failure here is returned with start_time,
      // descriptor and the recording flag untouched.
      const int rc = lib.capture->Start(&fd);
      if (rc != kOk) return rc;
    }
    // One reading serves both the file and the caller, so a realtime file is paced from the very
    // start time the engine is told.
    const uint32_t now = NowMs();
    if (lib.file) lib.file->Start(now);
    lib.recording = true;
    *start_time = now;
    *descriptor = fd;
    Trace("recording from %s (descriptor %d)", lib.source_text.c_str(), fd);
    return kOk;
  });
}

int AudioGetPCM(void* buffer, int max, int* got, int* flags) {
  return Guarded([&] {
    if (got == nullptr || flags == nullptr) return kBadArgument;
    *got = 0;
    *flags = 0;
    // Checked after got and flags are zeroed, so a caller that reads them after this refusal finds
    // no data.
    if (buffer == nullptr || max < 0) return kBadArgument;
    Library& lib = Lib();
    if (!lib.recording) return kWrongState;
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    // Device and file errors come back through flags, while the call itself answers kOk. On the
    // null backend neither branch runs, so got and flags stay 0 and the recording goes on.
    if (lib.file) {
      lib.file->Deliver(bytes, max, NowMs(), got, flags);
    } else if (lib.capture) {
      lib.capture->Read(bytes, max, got, flags);
    }
    return kOk;
  });
}

int AudioStopRecording() {
  return Guarded([&] {
    Library& lib = Lib();
    if (lib.capture && lib.recording) lib.capture->Stop();
    if (lib.recording) Trace("recording stopped");
    lib.recording = false;
    return kOk;
  });
}

int AudioStartPlayback() {
  return Guarded([&] {
    Library& lib = Lib();
    if (!lib.connected) return kNotConnected;
    // A start without a stop ends the earlier playback first, which writes its file.
    if (lib.playing) EndPlayback(lib);
    const Connection& c = lib.connection;
    // A play path wins over the device: with one, an ALSA session writes its playback to the file
    // and opens no playback device.
    if (!c.play_path.empty()) {
      auto sink = std::make_unique<WavSink>(c.play_path, lib.format.sample_rate);
      const int rc = sink->Start();
      if (rc != kOk) return rc;
      lib.sink = std::move(sink);
    } else if (c.backend == Backend::kAlsa) {
      const int rc = AlsaPlayback::Open(c.path, lib.format.sample_rate, &lib.player);
      if (rc != kOk) return rc;
    }
    lib.playing = true;
    return kOk;
  });
}

int AudioPutPCM(const void* buffer, int count) {
  return Guarded([&] {
    Library& lib = Lib();
    if (count < 0) return kBadArgument;
    // A count of 0 asks a question: 1 means the device still plays queued audio, 0 that it does
    // not. It is answered before the buffer and state checks, so a null buffer or no playback
    // gives 0, not an error.
    if (count == 0) return lib.playing && lib.player && lib.player->Playing() ? 1 : kOk;
    if (buffer == nullptr) return kBadArgument;
    if (!lib.playing) return kWrongState;
    if (lib.sink) return lib.sink->Put(buffer, count);
    if (lib.player) return lib.player->Put(buffer, count);
    return kOk;
  });
}

int AudioStopPlayback(int cut) {
  return Guarded([&] {
    Library& lib = Lib();
    if (!lib.playing) return kOk;
    // Cut or not, the device stops now: the engine waited for the end itself.
    (void)cut;
    // The result is taken here because EndPlayback drops it, and the sink is reset so that it is
    // not finished twice.
    const int rc = lib.sink ? lib.sink->Finish() : kOk;
    lib.sink.reset();
    EndPlayback(lib);
    return rc;
  });
}

int AudioSetSource(int16_t length, const char* text) {
  return Guarded([&] {
    if (text == nullptr || length <= 0) return kBadArgument;
    // Reads at most length bytes and stops at a NUL, so the length may count the terminator or
    // not.
    const std::string_view setting(text, strnlen(text, static_cast<size_t>(length)));
    if (!setting.starts_with(kInputFileSetting)) return kOk;
    return SwitchInput(setting.substr(kInputFileSetting.size()));
  });
}

int AudioQuerySource(int16_t* length, char** text) {
  if (length == nullptr || text == nullptr) return kBadArgument;
  Library& lib = Lib();
  if (!lib.connected) return kNotConnected;
  *text = lib.source_text.data();
  *length = static_cast<int16_t>(lib.source_text.size() + 1);
  return kOk;
}
