#pragma once

#include <cstdint>

class _SPCH_MSG;

// The speech focus: which client the decoder listens for and which client
// the engine's microphone requests go to. The owner and its connection are
// kept in the client table's header (clients.h). While an utterance is being
// decoded a focus change is queued with the decoder, which completes it at
// a frame boundary through Switch_Focus, so the utterance under way is
// finished for the client that spoke it. Everything runs on the engine's
// thread.

// Decoder synchronisation events that focus moves hand to the decoder.
inline constexpr uint32_t kFocusSwitchEvent = 0x80000006u;  // switch at the frame
inline constexpr uint32_t kFocusFlushEvent = 0x8000000au;   // flush at the frame
// The reserved word of the flush: whether another client takes the focus
// (the rest of the utterance under way stays its speaker's) or the owner
// gives it up.
inline constexpr int kFocusGivenUp = 0;
inline constexpr int kFocusTakenAway = 1;

// Decoder state of a client given to Enable_Session besides its
// exclusive-vocabularies value.
inline constexpr int kDecoderDisabled = -1;
inline constexpr int kDecoderNavigator = -2;

// Focus-state words sent to the focus-state group: the state in the low 16
// bits, the reason of a loss in the high 16.
inline constexpr uint32_t kFocusStateGranted = 1;
inline constexpr uint32_t kFocusStateReleased = 0x10003;
inline constexpr uint32_t kFocusStateTakenAway = 0x20003;

// What focus moves ask of the decoder, the audio side and the vocabulary
// side; the decoder and the handlers install theirs at start-up, each
// passing on what it does not answer to the peers installed before it.
class FocusPeers {
 public:
  virtual ~FocusPeers() = default;
  // Sets a client's focus state in the decoder: its exclusive-vocabularies
  // value when it gets the focus, kDecoderDisabled when it loses it,
  // kDecoderNavigator for the navigator.
  virtual void Enable_Session(int appid, int state) = 0;
  // Applies or queues a synchronisation event for the client named by
  // request_id at a frame of an utterance. kFocusFlushEvent may complete a
  // queued switch (Switch_Focus) before it returns; its reserved word is
  // kFocusTakenAway or kFocusGivenUp, 0 for the other events.
  virtual void Event_Notify(const char* request_id, int reserved, int utterance, int frame,
                            uint32_t event) = 0;
  // Stops saving the session's data in the decoder and in the audio side.
  virtual void Stop_Decoder_Saving() = 0;
  virtual void Stop_Audio_Saving() = 0;
  // Tells the vocabulary side which client's exclusive vocabularies hold
  // (0 and 0: none).
  virtual void Notify_Exclusive_Vocabs(int appid, int value) = 0;
};

// A link of the chain of peers: what a link does not answer goes on to the
// peers installed before it (next_), so each subsystem overrides only its own.
class ChainedFocusPeers : public FocusPeers {
 public:
  void Enable_Session(int appid, int state) override {
    if (next_ != nullptr) next_->Enable_Session(appid, state);
  }
  void Event_Notify(const char* request_id, int reserved, int utterance, int frame,
                    uint32_t event) override {
    if (next_ != nullptr) next_->Event_Notify(request_id, reserved, utterance, frame, event);
  }
  void Stop_Decoder_Saving() override {
    if (next_ != nullptr) next_->Stop_Decoder_Saving();
  }
  void Stop_Audio_Saving() override {
    if (next_ != nullptr) next_->Stop_Audio_Saving();
  }
  void Notify_Exclusive_Vocabs(int appid, int value) override {
    if (next_ != nullptr) next_->Notify_Exclusive_Vocabs(appid, value);
  }
  FocusPeers* next_ = nullptr;
};

// The installed peers (a seam: start-up must fill it).
FocusPeers& Focus_Peers();
// Installs peers (null empties the seam); returns the previous ones.
// The caller keeps them alive while installed.
FocusPeers* InstallFocusPeers(FocusPeers* peers);

// Handler of TQ_REQUEST_FOCUS; also called with an initialisation request
// for the first client that opens a session (no reply then, except 171 when
// the client has the focus already). Returns 0.
int Request_Focus(_SPCH_MSG* msg);
// Handler of TQ_RELEASE_FOCUS; also called with a termination request (no
// reply then). The focus passes to the client waiting for it, else the
// navigator, else nobody. Returns 0.
int Release_Focus(_SPCH_MSG* msg);
// Gives the focus to a client; an id without a client record (0 included)
// leaves nobody with the focus and forces the microphone off. Returns 0.
int Grant_Focus(int appid);
// Takes the focus from its owner; taken_away is 1 when another client
// takes it (the owner is told), 0 when the owner gives it up. Returns 0.
int Remove_Focus(int taken_away);
// Completes a queued switch when appid is the client waiting for it: 1
// when the focus moved, else 0. Called by the decoder and the handlers.
int Switch_Focus(int appid);

// The client a queued switch goes to; 0 when none.
int Focus_Switch_Pending();
// A client leaves without giving up the focus: a queued switch to it is
// cancelled and, when it owns the focus, the focus passes on as on a
// release (no reply). Call while its client record still exists and after
// it stopped being the navigator.
void Focus_Client_Dropped(int appid);
// Forgets a queued switch (start state).
void Reset_Focus();
