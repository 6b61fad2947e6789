#pragma once

#include <cstdint>
#include <vector>

#include "foundation/morvind.h"

// The decoder's table of client applications sharing the recognizer: per
// client its state flags, whether it is halted, its count of global
// vocabularies and the enable states of the static vocabularies saved while
// it is out of focus: those there at the first client's start (Slots()) and
// those a language loaded later made when it opened (Keep). Decides which clients take part in
// recognition and keeps the run flag (the decoder runs only while it is 1). One thread; the cursor
// makes Is_Active/SetVocState pairs and iteration non-reentrant.
class DC_Clients : public Morvind {
 public:
  static constexpr int kMaxClients = 64;
  // Entry flags.
  static constexpr int16_t kFocused = 8;
  static constexpr int16_t kNavigator = 4;
  static constexpr int16_t kHasGlobals = 2;

  DC_Clients() = default;
  ~DC_Clients() override = default;
  DC_Clients(const DC_Clients&) = delete;
  DC_Clients& operator=(const DC_Clients&) = delete;

  // Adds a client, halted. 0, or TQ_RC_BAD_CLIENT when present or full.
  int Add(int client, int flags);
  // 0, or TQ_RC_BAD_CLIENT when not found.
  int Drop(int client);
  void DropAll();
  // Mark the client running or halted. Run returns the run flag; Stop 1
  // when this stop halted the decoder.
  int Run(int client);
  int Run(const char* id);
  int Stop(int client);
  int Stop(const char* id);
  // level >= 0 focuses (index into the focus levels, above 3 means 1),
  // level < 0 unfocuses (< -1 also marks a navigator). 0, or
  // TQ_RC_BAD_CLIENT when not found.
  int Enable(int client, int level);
  // 1 focused, -1 at the focus level, else 0; the cursor stays on the
  // client's entry.
  int Is_Active(int client);
  // A vocabulary a language opened beside the first one made: its enable
  // state is each client's own, as the first language's are.
  void Keep(int slot);
  // That vocabulary's language ended: no client's saved state carries over
  // to the vocabulary that takes the number next.
  void Forget(int slot);
  void UpdateGlobals(int client, int added);
  // Starts a walk; returns the entries in use or used before.
  int Iterate();
  // The next client at the focus level (above: 1 when strictly above), 0
  // at the end.
  int Next(int* above);
  // The client id of an id text; 0 for "*~0~0" and for a text without "~".
  int AppId(const char* id) const;
  // "-1~<hex>~0" in the table's buffer, valid until the next call.
  const char* SessId(int client);
  // Stores a state for the entry at the cursor.
  void SetVocState(int slot, int state);
  // The flags given at Add when client is the enrolling client, else 0.
  int Is_Enroll(int client) const;
  int Running() const { return run_; }

  int FocusLevel() const { return focus_level_; }
  int Slots() const { return slots_; }
  // The entry's flags and globals, -1 when the client is not in the table.
  int Flags(int client) const;
  int Globals(int client) const;
  // Back to the state at program start. For tests.
  void Reset();

 private:
  struct Entry {
    int32_t id = 0;
    std::vector<int32_t> states;
    int16_t flags = 0;
    int16_t halted = 0;
    int32_t globals = 0;
  };

  int Find(int client) const;
  // Whether an entry keeps a state for the vocabulary number.
  bool Kept(int slot) const;
  // Save or restore the entry's enable states of the kept vocabularies.
  void Save(Entry& e);
  void Restore(const Entry& e, int client);
  bool Reaches(const Entry& e) const { return e.flags >= focus_level_; }
  // A halted client at the focus level stops the decoder until it asks for
  // more. The enrolling client never asks (it wants no words), so it holds
  // nothing: its sentence is decoded to its end whoever else is attached.
  bool Holds(const Entry& e) const {
    return e.id != 0 && e.id != enrolling_client_ && Reaches(e) && e.halted != 0;
  }
  void Recompute();
  // The recognise-next for client 0 that wakes a halted decoder.
  void Kick(bool from_drop);

  Entry entries_[kMaxClients];
  // Kept vocabulary numbers at or beyond slots_.
  std::vector<bool> kept_;
  int32_t levels_[4] = {2, 7, 3, 6};
  int32_t count_ = 0;
  int32_t slots_ = -1;
  char sess_id_[64] = {};
  int32_t cursor_ = -1;
  int32_t run_ = 1;
  int32_t focus_level_ = 2;
  int32_t last_warned_ = 0;
  int32_t enrolling_client_ = 0;
  int32_t enrolling_flags_ = 0;
};

// The engine's one client table.
extern DC_Clients Clients;
