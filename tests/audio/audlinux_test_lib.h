/*
 * A gtest fixture drives the audio library through a table of function pointers instead of linking
 * against it. SetUp loads the shared object, fills the table and creates the library. The helpers
 * then wrap single entries, turning their out-parameters into return values a test can compare.
 * Outputs start at sentinel values, so a test can tell an output that was never written from one
 * that was. The trace stream is shared by the library and TraceText, and has to stay open until
 * AudioDestroy returns.
 */
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/audio_library.h"
#include "audlinux/audlinux.h"
#include "fixtures/temp_dir.h"

// audlinux.so loaded as the engine loads it, its entries in the engine's
// table, created with a trace file at level 2.
namespace audlinux_test {

class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW makes an unresolved symbol fail here rather than at some later call. RTLD_LOCAL
    // keeps the library's symbols out of global lookup, so the tests reach them through dlsym.
    handle_ = dlopen(AUDLINUX_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    ResolveAll();
    trace_ = std::fopen(dir_.file("trace.log").c_str(), "w+");
    ASSERT_NE(trace_, nullptr);
    ASSERT_EQ(lib_.AudioCreate(dir_.path().c_str(), trace_, 2), 0);
  }
  // gtest runs this even when an assertion ends SetUp early, hence the null checks. The order
  // matters: the library holds trace_ until it is destroyed, and the table points into code that
  // dlclose may unmap.
  void TearDown() override {
    if (lib_.AudioDestroy != nullptr) {
      EXPECT_EQ(lib_.AudioDestroy(), 0);
    }
    if (trace_ != nullptr) std::fclose(trace_);
    if (handle_ != nullptr) dlclose(handle_);
  }

  // F is deduced from the slot, so the cast takes on whatever signature the table declares;
  // nothing checks it against the export.
  template <typename F>
  void Resolve(F* slot, const char* name) {
    *slot = reinterpret_cast<F>(dlsym(handle_, name));
    EXPECT_NE(*slot, nullptr) << name << " not exported";
  }
  void ResolveAll() {
    Resolve(&lib_.AudioCreate, "AudioCreate");
    Resolve(&lib_.AudioDestroy, "AudioDestroy");
    Resolve(&lib_.AudioConnect, "AudioConnect");
    Resolve(&lib_.AudioDisconnect, "AudioDisconnect");
    Resolve(&lib_.AudioQueryDevices, "AudioQueryDevices");
    Resolve(&lib_.AudioSetDevice, "AudioSetDevice");
    Resolve(&lib_.AudioQueryConfig, "AudioQueryConfig");
    Resolve(&lib_.AudioSetInput, "AudioSetInput");
    Resolve(&lib_.AudioSetInputGain, "AudioSetInputGain");
    Resolve(&lib_.AudioSetOutput, "AudioSetOutput");
    Resolve(&lib_.AudioSetOutputGain, "AudioSetOutputGain");
    Resolve(&lib_.AudioStartRecording, "AudioStartRecording");
    Resolve(&lib_.AudioGetPCM, "AudioGetPCM");
    Resolve(&lib_.AudioStopRecording, "AudioStopRecording");
    Resolve(&lib_.AudioStartPlayback, "AudioStartPlayback");
    Resolve(&lib_.AudioPutPCM, "AudioPutPCM");
    Resolve(&lib_.AudioStopPlayback, "AudioStopPlayback");
    Resolve(&lib_.AudioSetSource, "AudioSetSource");
    Resolve(&lib_.AudioQuerySource, "AudioQuerySource");
    Resolve(&lib_.AudioSetCallback, "AudioSetCallback");
  }

  // AudioConnect's outputs.
  struct Connected {
    int rc = -1;
    int audio_wait = -7;
    int packet_bytes = -7;
    int byte_order = -7;
    int unused = -7;
  };
  // dimension is passed by address to the local copy, so a value written back to it is not
  // reported.
  Connected ConnectFull(const char* text, int rate = 16000, int type = kAudioTypePcm, int dimension = 0) {
    Connected c;
    c.rc = lib_.AudioConnect(text, "client_name", &c.audio_wait, rate, type, &c.packet_bytes, &c.byte_order,
                             &c.unused, &dimension);
    return c;
  }
  int Connect(const std::string& text, int rate = 16000) { return ConnectFull(text.c_str(), rate).rc; }

  // One AudioGetPCM call.
  struct Delivery {
    int rc = -1;
    int got = -1;
    int flags = -1;
    std::vector<uint8_t> bytes;
  };
  // Sixteen guard bytes follow the buffer: for max = 320 it holds 336 bytes, and 320 to 335 must
  // still be 0xEE afterwards. max must not be negative.
  Delivery Get(int max) {
    Delivery d;
    d.bytes.assign(static_cast<size_t>(max) + 16, 0xEE);
    d.rc = lib_.AudioGetPCM(d.bytes.data(), max, &d.got, &d.flags);
    // Bytes past max must be untouched.
    for (size_t i = static_cast<size_t>(max); i < d.bytes.size(); ++i) EXPECT_EQ(d.bytes[i], 0xEE);
    d.bytes.resize(d.got > 0 ? static_cast<size_t>(d.got) : 0);
    return d;
  }
  int StartRecording(int* descriptor = nullptr, uint32_t* start = nullptr) {
    uint32_t s = 0;
    int fd = -2;
    const int rc = lib_.AudioStartRecording(&s, &fd);
    if (descriptor) *descriptor = fd;
    if (start) *start = s;
    return rc;
  }
  std::string QuerySource() {
    int16_t length = 0;
    char* text = nullptr;
    if (lib_.AudioQuerySource(&length, &text) != 0 || text == nullptr) return "<none>";
    // The reported length counts the terminating NUL, so "abc" gives 4.
    EXPECT_EQ(static_cast<size_t>(length), std::string(text).size() + 1);
    return text;
  }
  // The length includes the NUL and must fit int16_t, which limits text to 32766 characters.
  int SetSource(const std::string& text) {
    return lib_.AudioSetSource(static_cast<int16_t>(text.size() + 1), text.c_str());
  }
  std::string TraceText() {
    // The file is read back by name, so text still in the stream's buffer would be missing without
    // this flush.
    std::fflush(trace_);
    return fixtures::ReadFile(dir_.file("trace.log"));
  }

  fixtures::TempDir dir_;
  void* handle_ = nullptr;
  std::FILE* trace_ = nullptr;
  AudioEntries lib_;
};

}  // namespace audlinux_test
