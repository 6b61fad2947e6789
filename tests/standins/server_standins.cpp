// The server core's seams filled with subsystems that have no session:
// nothing to open, close, decode or load. Installed before main.

#include "protocol/enroll_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/return_codes.h"
#include "server/audio_side.h"
#include "server/decoder_side.h"
#include "server/focus.h"
#include "server/handler_side.h"
#include "server/init_term.h"
#include "server/lm_cache_side.h"
#include "server/notify_groups.h"
#include "server/notify_side.h"
#include "server/search_hooks.h"
#include "server/server_records.h"
#include "server/session_hooks.h"
#include "server/wsi_direct.h"
#include "standins/install_if_empty.h"

namespace {

// Takes every call without effect and reports no errors.
class NoAudio final : public AudioSide {
 public:
  void Initialize(Stanza&) override {}
  void Terminate() override {}
  void OnSignal(int) override {}
  void Close_Session() override {}
  void Process_Audio() override {}
  int Process_Errors() override { return 0; }
  int Stop_Processing(unsigned* off_time) override {
    // The caller may pass null when it does not need the off time; otherwise it gets 0, so no
    // stale value is read after the success code.
    if (off_time) *off_time = 0;
    return 0;
  }
};

// Both Close_Session overloads are overridden, with and without an argument, since each is a
// separate virtual function.
class NoDecoder final : public DecoderSide {
 public:
  void Start(Stanza&) override {}
  void Finish() override {}
  void OnSignal(int) override {}
  void Close_Session() override {}
  void Close_Session(int) override {}
  void Stop_Decoding(const char*) override {}
};

// Ending sessions or a client has no effect here, so callers must not expect any state to change
// after these calls.
class NoHandlers final : public HandlerSide {
 public:
  void Terminate_Recognizer(int) override {}
  void End_Client_Sessions(int) override {}
  void End_Unused_Sessions() override {}
  void Exit_Reduced_CPU_Mode(int, int16_t, int) override {}
};

class NoLmCache final : public LmCacheSide {
 public:
  void Reset_Cache() override {}
  void Merge_Cache() override {}
};

// Drops every event and session change sent to it. A test that needs to see them has to install
// its own FocusPeers.
class NoPeers final : public FocusPeers {
 public:
  void Enable_Session(int, int) override {}
  void Event_Notify(const char*, int, int, int, uint32_t) override {}
  void Stop_Decoder_Saving() override {}
  void Stop_Audio_Saving() override {}
  void Notify_Exclusive_Vocabs(int, int) override {}
};

// Refuses every initialisation with TQ_RC_NOT_YET (the client is then
// frozen) and answers an enrollment termination with it.
class NoInitHandlers final : public InitHandlers {
 public:
  int Init_Recognizer(_SPCH_MSG*) override { return TQ_RC_NOT_YET; }
  int Init_Enrollment(_SPCH_MSG*) override { return TQ_RC_NOT_YET; }
  int Init_Database(_SPCH_MSG*) override { return TQ_RC_NOT_YET; }
  int Terminate_Enrollment(_SPCH_MSG* msg) override {
    int synch = 0;
    // Without a synch no reply is built; the reader's code goes straight back to the caller.
    if (int rc = TqGetMsgSynch(msg, &synch); rc != 0) return rc;
    // Here TQ_RC_NOT_YET travels inside the reply and the builder's result is returned, while the
    // three Init methods return the code itself.
    return spch_terminate_enrollment_reply(wsi_current.reply_handle, TQ_RC_NOT_YET, 0, 0,
                                           static_cast<int16_t>(synch));
  }
};

class NoBridgeAudio final : public BridgeAudio {
 public:
  void Set_Audio_Source(int16_t, const char*) override {}
};

class NoSearch final : public SearchDecoder {
 public:
  void dc_timechrg(int, int) override {}
};

class NoSessionDecoder final : public SessionDecoder {
 public:
  // Every load fails with -3 and leaves the session untouched, so UnloadProtData has nothing to
  // undo.
  int LoadProtData(Session&, int, const char*) override { return -3; }
  void UnloadProtData(Session&, int) override {}
};

struct ServerStandIns {
  NoAudio audio;
  NoDecoder decoder;
  NoHandlers handlers;
  NoLmCache cache;
  NoPeers peers;
  NoInitHandlers init;
  NoBridgeAudio bridge;
  NoSearch search;
  NoSessionDecoder session_decoder;

  ServerStandIns() {
    InstallIfEmpty(InstallAudioSide, static_cast<AudioSide*>(&audio));
    InstallIfEmpty(InstallDecoderSide, static_cast<DecoderSide*>(&decoder));
    InstallIfEmpty(InstallHandlerSide, static_cast<HandlerSide*>(&handlers));
    InstallIfEmpty(InstallLmCacheSide, static_cast<LmCacheSide*>(&cache));
    // This seam gets the object from notify_groups.h instead of a member of this struct, so
    // notification calls reach that code and are not swallowed.
    InstallIfEmpty(InstallNotifySide, &Notify_Groups_Side());
    InstallIfEmpty(InstallFocusPeers, static_cast<FocusPeers*>(&peers));
    InstallIfEmpty(InstallInitHandlers, static_cast<InitHandlers*>(&init));
    InstallIfEmpty(InstallBridgeAudio, static_cast<BridgeAudio*>(&bridge));
    InstallIfEmpty(InstallSearchDecoder, static_cast<SearchDecoder*>(&search));
    InstallIfEmpty(InstallSessionDecoder, static_cast<SessionDecoder*>(&session_decoder));
  }
};

// Never destroyed: static objects that go after it may still reach the seams.
ServerStandIns* const g_server_standins = new ServerStandIns();

}  // namespace
