#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "../frontend/host_test_fixture.h"
#include "audio/pap_direct.h"
#include "fixtures/temp_dir.h"
#include "fixtures/user_tree.h"
#include "foundation/stanza.h"
#include "foundation/sysvars.h"
#include "server/server_config.h"
#include "server/server_records.h"
#include "server/session.h"

// The audio driver over the scripted device libraries: a temporary SPCH_BIN
// holding the variants under bare names, a run directory with its audio
// directory, the driver initialised from an "audio" stanza, and the current
// session of host_test (user, enrollment, generated model) with an audio
// string of the test's choice. The scripted library's control functions
// come from the same file the driver loads, so they share its state.
namespace pap_bind {

inline constexpr const char* kScripted = "scripted.so";
inline constexpr const char* kNoGetPcm = "nogetpcm.so";
inline constexpr const char* kNoCallback = "nocallback.so";
inline constexpr const char* kNoSetDevice = "nosetdevice.so";

// Control functions of one loaded copy of the scripted library.
struct ScriptedLibrary {
  void* handle = nullptr;
  void (*reset)() = nullptr;
  const char* (*log)() = nullptr;
  void (*clear_log)() = nullptr;
  void (*set_connect)(int, int, int) = nullptr;
  void (*set_source_result)(int) = nullptr;
  void (*set_query_value)(int) = nullptr;

  bool Open(const std::string& path) {
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
    reset = reinterpret_cast<void (*)()>(dlsym(handle, "scripted_reset"));
    log = reinterpret_cast<const char* (*)()>(dlsym(handle, "scripted_log"));
    clear_log = reinterpret_cast<void (*)()>(dlsym(handle, "scripted_clear_log"));
    set_connect = reinterpret_cast<void (*)(int, int, int)>(dlsym(handle, "scripted_set_connect"));
    set_source_result =
        reinterpret_cast<void (*)(int)>(dlsym(handle, "scripted_set_source_result"));
    set_query_value = reinterpret_cast<void (*)(int)>(dlsym(handle, "scripted_set_query_value"));
    return reset && log && clear_log && set_connect && set_source_result && set_query_value;
  }
  void Close() {
    if (handle != nullptr) dlclose(handle);
    handle = nullptr;
  }
  std::string Log() const { return log(); }
};

class BindTest : public host_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    if (HasFatalFailure()) return;
    namespace fs = std::filesystem;
    ASSERT_EQ(mkdir(bin_dir().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(audio_dir().c_str(), 0755), 0);
    const std::pair<const char*, const char*> libs[] = {{SCRIPTED_SCRIPTED_PATH, kScripted},
                                                         {SCRIPTED_NOGETPCM_PATH, kNoGetPcm},
                                                         {SCRIPTED_NOCALLBACK_PATH, kNoCallback},
                                                         {SCRIPTED_NOSETDEVICE_PATH, kNoSetDevice}};
    for (const auto& [from, name] : libs) {
      std::error_code ec;
      fs::copy_file(from, bin_dir() + "/" + name, ec);
      ASSERT_FALSE(ec) << from << ": " << ec.message();
    }
    saved_bin_ = sysvget(SPCH_BIN) != nullptr ? sysvget(SPCH_BIN) : "";
    sysvset(SPCH_BIN, bin_dir().c_str());
    wsi_parms.binary_directory = sysvget(SPCH_BIN);
    wsi_parms.run_directory = run_.path().c_str();
    ASSERT_TRUE(scripted_.Open(bin_dir() + "/" + kScripted)) << dlerror();
    scripted_.reset();
    InitializeDriver({});
    UseAudio(std::string("pcm;") + kScripted + ";;");
  }

  // SetUp over the server's default settings, with the audio device
  // library in SPCH_BIN beside the scripted ones.
  void SetUpWithDeviceLibrary() {
    Stanza empty;
    Process_Config_File(empty);
    BindTest::SetUp();
    if (HasFatalFailure()) return;
    std::error_code ec;
    std::filesystem::copy_file(AUDLINUX_PATH, bin_dir() + "/audlinux.so", ec);
    ASSERT_FALSE(ec) << ec.message();
  }

  void TearDown() override {
    PAP_Dir.Close_Session();
    PAP_Dir.Terminate();
    scripted_.Close();
    sysvset(SPCH_BIN, saved_bin_.c_str());
    HostTest::TearDown();
  }

  // The live front end's rate for this model (a host made and let go).
  int FrontEndRate() {
    int rate = 0;
    MakeHost().Query_sample_rate(&rate);
    host_.reset();
    return rate;
  }

  // Initialises the driver from an "audio" stanza of these keys.
  void InitializeDriver(const fixtures::StanzaLines& audio_keys) {
    const std::string path = run_.file("engine.ini");
    fixtures::StanzaLines lines = {{"other", "unused", "1"}};
    for (const auto& line : audio_keys) lines.push_back(line);
    ASSERT_TRUE(fixtures::WriteStanzaFile(path, lines));
    Stanza config;
    ASSERT_EQ(config.open(path.c_str(), kStanzaReadOnly), 0);
    PAP_Dir.Initialize(config);
  }

  // Redefines the current session with this audio string.
  void UseAudio(const std::string& audio) {
    ASSERT_EQ(session_.Define_Session(2, kLanguage, kUser, kEnrollment, "dict", nullptr, nullptr,
                                      nullptr, nullptr, nullptr, audio.c_str()),
              0);
    session_.setAcousticId(model_.id.c_str());
    OpenModel();
  }

  int Open(double* ms = nullptr) {
    double local = 0;
    return PAP_Dir.Open_Session("sid", ms != nullptr ? ms : &local);
  }

  std::string bin_dir() const { return run_.file("bin"); }
  std::string audio_dir() const { return run_.file("audio"); }

  fixtures::TempDir run_;
  ScriptedLibrary scripted_;
  std::string saved_bin_;
};

}  // namespace pap_bind
