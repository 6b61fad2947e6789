/*
 * Connects a session to an audio device library that is loaded at run time and called through a
 * table of function pointers. Audio_Connect reads the session's audio string, settles the audio
 * type and the connection text, has LoadDLL fill the table, then calls the library's create and
 * connect entries in that order. Recording and disconnecting go through the same table and do
 * nothing in the library unless the loaded flag is set. UnloadLibrary undoes it all and is also
 * the first step of loading over an older library. The table, the library handle and the loaded
 * flag must change together, because a pointer left in the table after dlclose would lead into
 * unmapped code.
 */
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "audio/audio_paths.h"
#include "audio/pap_direct.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "frontend/sig_pro.h"
#include "protocol/return_codes.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/session_checks.h"

namespace {

// Stand-ins for missing entries: one per entry type, each answering 1, so
// no entry is ever called through a pointer of another type.
template <class Fn>
struct StandIn;
template <class... Args>
struct StandIn<int (*)(Args...)> {
  static int Answer(Args...) { return 1; }
};

template <class Fn>
Fn Fallback() {
  return &StandIn<Fn>::Answer;
}

// Looks name up; a missing entry takes fallback (may be null) and counts.
template <class Fn>
void Bind(void* handle, const char* name, Fn* slot, Fn fallback, int* missing) {
  // A null address is taken as a missing entry, so dlerror is not consulted here.
  void* address = ::dlsym(handle, name);
  if (address != nullptr) {
    *slot = reinterpret_cast<Fn>(address);
  } else {
    *slot = fallback;
    ++*missing;
  }
}

// The AUD category's trace level, 0 to 3.
int AudTraceLevel() {
  // Isolates the category's bits and shifts them down to start at bit 0. With a mask of 0x30 and a
  // level mask holding 0x20, the result is 0x20 >> 4 = 2.
  const uint32_t mask = Logfile::StaticLogTypes[Logfile::AUD].mask;
  return static_cast<int>((LoggerP->LevelMask() & mask) >> __builtin_ctz(mask));
}

void TraceError(const char* routine, const char* what, const char* detail) {
  KEL_TRACE(Logfile::AUD, 1, "    %s: Error!\n    %s%s\n", routine, what, detail);
  LoggerP->Flush();
}

}  // namespace

int PAP_Direct::LoadDLL(const char* path) {
  static constexpr const char* kRoutine = "PAP_Direct::LoadDLL";
  // A library left loaded by a failed opening goes first.
  if (library != nullptr) UnloadLibrary();
  loaded = 0;
  entries = AudioEntries{};
  // RTLD_NOW makes unresolved symbols fail here, where an error can still be returned, and not at
  // the first call during audio. RTLD_LOCAL keeps the library's symbols from resolving references
  // in libraries loaded later.
  library = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror clears its text once read, so it is fetched a single time and kept for both the log
    // line and the trace.
    const char* why = ::dlerror();
    // The reply carries only the code: the trace stream says why.
    LoggerP->Print("%s: cannot load audio library '%s': %s", kRoutine, path,
                   why != nullptr ? why : "no reason given");
    LogMessage(KDZAE0110E, kRoutine, "Failed to load audio library '%s'.", AsFileName(path));
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s rc = %d %s\n", "Failed to load audio library",
              path, 8, why != nullptr ? why : "");
    LoggerP->Flush();
    return TQ_RC_BAD_AUDIO;
  }

  missing_entries = 0;
  AudioEntries& e = entries;
  int* m = &missing_entries;
  // The null fallback is never called: if AudioCreate is missing, the count is above zero and the
  // library is refused below.
  Bind(library, "AudioCreate", &e.AudioCreate, AudioCreateFn{}, m);
  Bind(library, "AudioDestroy", &e.AudioDestroy, Fallback<AudioDestroyFn>(), m);
  Bind(library, "AudioConnect", &e.AudioConnect, Fallback<AudioConnectFn>(), m);
  Bind(library, "AudioDisconnect", &e.AudioDisconnect, Fallback<AudioDisconnectFn>(), m);
  Bind(library, "AudioStartRecording", &e.AudioStartRecording,
       Fallback<AudioStartRecordingFn>(), m);
  Bind(library, "AudioGetPCM", &e.AudioGetPCM, Fallback<AudioGetPCMFn>(), m);
  Bind(library, "AudioStopRecording", &e.AudioStopRecording, Fallback<AudioStopRecordingFn>(),
       m);
  Bind(library, "AudioStartPlayback", &e.AudioStartPlayback, Fallback<AudioStartPlaybackFn>(),
       m);
  Bind(library, "AudioPutPCM", &e.AudioPutPCM, Fallback<AudioPutPCMFn>(), m);
  Bind(library, "AudioStopPlayback", &e.AudioStopPlayback, Fallback<AudioStopPlaybackFn>(), m);
  if (missing_entries > 0) {
    ::dlclose(library);
    library = nullptr;
    entries = AudioEntries{};
    LoggerP->Print("%s: refused audio library '%s': it lacks %d of the audio entry points", kRoutine,
                   path, missing_entries);
    LogMessage(KDZAE0111E, kRoutine,
               "Failed to resolve critical function address from library '%s'.",
               AsFileName(path));
    TraceError(kRoutine, "Critical function address unresolved.", "");
    return TQ_RC_BAD_AUDIO;
  }

  // The count is zero at this point, so what the second round adds is exactly the number of
  // optional entries that were not found.
  loaded = 1;
  Bind(library, "AudioQueryDevices", &e.AudioQueryDevices, Fallback<AudioQueryFn>(), m);
  Bind(library, "AudioSetDevice", &e.AudioSetDevice, Fallback<AudioSetFn>(), m);
  Bind(library, "AudioQueryConfig", &e.AudioQueryConfig, Fallback<AudioQueryFn>(), m);
  Bind(library, "AudioSetInput", &e.AudioSetInput, Fallback<AudioSetFn>(), m);
  Bind(library, "AudioSetInputGain", &e.AudioSetInputGain, Fallback<AudioSetFn>(), m);
  Bind(library, "AudioSetOutput", &e.AudioSetOutput, Fallback<AudioSetFn>(), m);
  Bind(library, "AudioSetOutputGain", &e.AudioSetOutputGain, Fallback<AudioSetFn>(), m);
  Bind(library, "AudioSetSource", &e.AudioSetSource, Fallback<AudioSetSourceFn>(), m);
  Bind(library, "AudioQuerySource", &e.AudioQuerySource, Fallback<AudioQuerySourceFn>(), m);
  // Never called: left null when missing.
  Bind(library, "AudioSetCallback", &e.AudioSetCallback, AudioSetCallbackFn{}, m);

  KEL_TRACE(Logfile::AUD, 1, "    %-24s %s\n", "Audio Library", path);
  if (missing_entries > 0)
    KEL_TRACE(Logfile::AUD, 1, "    %-24s Using %d default audio handler(s)\n", kRoutine,
              missing_entries);
  return 0;
}

// Returns 0 once the library has accepted the connection, otherwise a return code. The checks on
// the audio string come before LoadDLL, so a refused string never causes a library to be loaded. A
// failure of the library's own connect leaves it loaded; the next LoadDLL unloads it.
int PAP_Direct::Audio_Connect() {
  static constexpr const char* kRoutine = "PAP_Direct::Audio_Connect";
  audio_type = kAudioTypePcm;
  fast = 0;
  Session* session = sessionState();
  SigPro* front_end = FrontEnd();
  if (session == nullptr || front_end == nullptr) return TQ_RC_BAD_AUDIO;
  const char* audio = session->getAudioSource();

  // Only a bare name from SPCH_BIN is ever loaded.
  const std::string library_field = audio_paths::AudioStringField(audio, 1);
  // An empty field is let through, which leaves ParseAudioString to deal with it.
  if (!library_field.empty() && !audio_paths::IsBareLibraryName(library_field)) {
    LoggerP->Print("%s: refused audio library '%s': only a file name of SPCH_BIN loads", kRoutine,
                   library_field.c_str());
    LogMessage(KDZAE0110E, kRoutine, "Failed to load audio library '%s'.",
               AsFileName(library_field.c_str()));
    TraceError(kRoutine, "Audio library must be a file name in SPCH_BIN: ",
               library_field.c_str());
    return TQ_RC_BAD_AUDIO_PROTOCOL;
  }
  const char* type_text = nullptr;
  const char* library_text = nullptr;
  const char* fourth_text = nullptr;
  if (int rc = ParseAudioString(audio, &type_text, &library_text, nullptr, &fourth_text))
    return rc;
  // A zero return from ParseAudioString has to leave the type and library pointers non-null, since
  // both go straight into std::string. Only the fourth field may be null, and it then becomes
  // empty text.
  const std::string type = type_text;
  const std::string library_path = library_text;
  const std::string fourth = fourth_text != nullptr ? fourth_text : "";

  if (fourth == "pcmfast" || fourth == "cepfast") fast = 1;
  feature_dimension = 0;
  bool no_text = false;
  // Types not named here stay PCM with a feature dimension of 0. "fes" also stays PCM, but it
  // skips the confinement check below and connects with a null text.
  if (type == "cep") {
    audio_type = kAudioTypeCep;
    front_end->Query_n_channels(&feature_dimension);
  } else if (type == "fea" || type == "fe2") {
    audio_type = type == "fea" ? kAudioTypeFea : kAudioTypeFe2;
    feature_dimension = front_end->FV_dimension();
  } else if (type == "fes") {
    no_text = true;
    stored_labels = 1;
  }

  if (LoggerP->Enabled(Logfile::AUD, 1)) {
    // The lock is held over the category change and all the lines, so that another thread's output
    // cannot fall between them.
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::AUD);
    LoggerP->Log("\n");
    LoggerP->Header("PCM: New Session");
    LoggerP->Log("    %-24s %-12s %s %s\n", kRoutine, "Audio Type", type.c_str(),
                 fast ? "FAST" : "");
    LoggerP->Unlock();
  }

  // Files named by the client stay inside the audio directory.
  std::string text;
  std::string why;
  if (!no_text && !audio_paths::ConfineConnectionText(audio_directory, fourth, &text, &why)) {
    // The reply carries only the code: the trace stream says which file
    // and what is wrong with it, as the device library does for a format.
    LoggerP->Print("%s: %s", kRoutine, why.c_str());
    LoggerP->Flush();
    LogMessage(KDZAE0113E, kRoutine, "Failed to initialize audio source, return code %d.",
               TQ_RC_BAD_AUDIO);
    TraceError(kRoutine, "Connection text refused (form, or a file outside ",
               (audio_directory + ")").c_str());
    return TQ_RC_BAD_AUDIO;
  }

  if (int rc = LoadDLL(library_path.c_str())) return rc;

  const int level = AudTraceLevel();
  // The level is only ever raised here, so a session with less tracing does not lower what an
  // earlier one asked for.
  if (level > audio_log_level) audio_log_level = level;
  const char* bin = wsi_parms.binary_directory != nullptr ? wsi_parms.binary_directory : "";
  entries.AudioCreate(bin, Logfile::stream(), audio_log_level);
  LoggerP->Flush();

  if (connected) entries.AudioDisconnect();
  connected = 0;

  int rate = 0;
  front_end->Query_sample_rate(&rate);
  int unused = 0;
  // The packet size, byte order and feature dimension are passed by address, so the library can
  // set them. KeepSilencePrefix later relies on packet_data_bytes to walk the packets.
  const int rc = entries.AudioConnect(no_text ? nullptr : text.c_str(), "client_name",
                                      &wsi_parms.audio_wait, rate, audio_type,
                                      &packet_data_bytes, &library_byte_order, &unused,
                                      &feature_dimension);
  if (rc != 0) {
    LogMessage(KDZAE0113E, kRoutine, "Failed to initialize audio source, return code %d.", rc);
    KEL_TRACE(Logfile::AUD, 1, "    %s: Error!\n    Unable to connect audio source, rc = %d\n",
              kRoutine, rc);
    LoggerP->Flush();
    return rc;
  }
  return 0;
}

void PAP_Direct::Audio_Disconnect() {
  // Without a loaded library the table holds null pointers, so the flag must be tested before the
  // call.
  if (loaded) entries.AudioDisconnect();
}

int PAP_Direct::Audio_Start_Recording() {
  if (!loaded) return TQ_RC_BAD_AUDIO;
  return entries.AudioStartRecording(&start_time, &wsi_parms.audio_descriptor);
}

// Disconnect and destroy run code inside the library, so both must come before dlclose. With
// nothing loaded the calls are skipped and only the fields are reset, which makes a repeated call
// harmless.
void PAP_Direct::UnloadLibrary() {
  if (connected && loaded) entries.AudioDisconnect();
  connected = 0;
  if (loaded) entries.AudioDestroy();
  if (library != nullptr) ::dlclose(library);
  library = nullptr;
  loaded = 0;
  entries = AudioEntries{};
}
