/*
 * Keeps the table of client sessions and derives from it whether the engine may run: run_ is 1
 * unless some entry holds it. Changes to a client recompute run_, and where a hold may have ended,
 * Kick posts a get-next request to restart decoding. Each entry also carries saved vocabulary
 * states, written when the client loses focus and put back when it regains it. The first Add fixes
 * how many vocabulary slots are covered from the start; Keep adds later ones. cursor_ is shared:
 * Add, Is_Active and Next position it, and SetVocState writes to the entry it points at.
 */
#include "decoder/dc_clients.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "decoder/dc_log.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_env.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "protocol/return_codes.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

DC_Clients Clients;

namespace {

constexpr int kTraceLevel = 2;
constexpr char kClientZero[] = "*~0~0";

const char* GoStop(int run) { return run != 0 ? "GO" : "STOP"; }

}  // namespace

// Id 0 marks a free entry, so it is refused as a search key; otherwise it would match a hole in
// the table.
int DC_Clients::Find(int client) const {
  if (client == 0) return -1;
  for (int i = 0; i < count_; ++i)
    if (entries_[i].id == client) return i;
  return -1;
}

void DC_Clients::Recompute() {
  run_ = 1;
  for (int i = 0; i < count_; ++i)
    if (Holds(entries_[i])) run_ = 0;
}

// Run(0) matches no client, so it just recomputes run_. The request is posted when nobody holds
// the engine, the decoder is not idle and no iteration or label is awaited. from_drop affects the
// trace alone.
void DC_Clients::Kick(bool from_drop) {
  if (from_drop) KEL_TRACE(Logfile::ENG, kTraceLevel, "!MSG<-WS %s next\n", kClientZero);
  Run(0);
  if (run_ != 1 || deco_parms.state == kDecoderIdle) return;
  if (dc_driver.waiting_for_iteration != 0 || decoderEnv().LabelAlarm() != 0) {
    if (from_drop) KEL_TRACE(Logfile::ENG, kTraceLevel, "GET-NEXT - pending iteration or waiting for labels\n");
    return;
  }
  PostRequest(kTagGetNext);
}

int DC_Clients::Add(int client, int flags) {
  EngHeader("Add a session", kTraceLevel);
  if (Find(client) >= 0) {
    LogMessage(KDZAE0036W, "DC_Clients::Add", "Attempt to add existing client 0x%x rejected.", client);
    KEL_TRACE(Logfile::ENG, kTraceLevel, "    %-24s %s 0x%x, %s.\n", "DC_Clients::Add: Error!",
              "Failed to add session", client, "already exits");
    return TQ_RC_BAD_CLIENT;
  }
  // Reuses the first freed entry before growing the table, so the limit applies to live clients
  // and not to all those ever added.
  int at = count_;
  for (int i = 0; i < count_; ++i) {
    if (entries_[i].id == 0) {
      at = i;
      break;
    }
  }
  if (at >= kMaxClients) {
    LogMessage(KDZAE0035W, "DC_Clients::Add", "Exceeded limit of %d clients.", kMaxClients);
    KEL_TRACE(Logfile::ENG, kTraceLevel, "    %-24s %s 0x%x, %s.\n", "DC_Clients::Add: Error!",
              "Failed to add session", client, "too many clients");
    return TQ_RC_BAD_CLIENT;
  }
  // The vocabularies present at the first Add become the permanently covered slots; the count
  // stays until DropAll or Reset.
  if (slots_ == -1) {
    Vocab_List.Iterate();
    slots_ = Vocab_List.Count();
  }
  Entry& e = entries_[at];
  if (at == count_) {
    ++count_;
    e.states.assign(static_cast<size_t>(slots_), 0);
  }
  e.id = client;
  e.globals = 0;
  e.flags = 0;
  // A new client starts halted, until Run clears it.
  e.halted = 1;
  // A reused entry still has its predecessor's states, so they are zeroed.
  std::fill(e.states.begin(), e.states.end(), 0);
  cursor_ = at;
  // Lets Is_Active warn about this id again once it has been dropped.
  if (last_warned_ == client) last_warned_ = 0;
  // There is room for one enrolling client: a new one replaces the former, and adding the same id
  // without flags ends its enrolment.
  if (flags != 0) {
    enrolling_client_ = client;
    enrolling_flags_ = flags;
  } else if (enrolling_client_ == client) {
    enrolling_client_ = 0;
    enrolling_flags_ = 0;
  }
  KEL_TRACE(Logfile::ENG, kTraceLevel, "    Added session 0x%x\n", client);
  return 0;
}

// Rebuilds run_ in the same pass, leaving out the dropped client, and kicks the engine only when
// run_ goes from 0 to 1. count_ is not lowered, so other entries keep their index and the hole
// waits for Add.
int DC_Clients::Drop(int client) {
  EngHeader("Drop a session", kTraceLevel);
  const int old_run = run_;
  bool found = false;
  run_ = 1;
  for (int i = 0; i < count_; ++i) {
    Entry& e = entries_[i];
    if (client != 0 && e.id == client) {
      e.id = 0;
      e.flags = 0;
      found = true;
      if (enrolling_client_ == client) {
        enrolling_client_ = 0;
        enrolling_flags_ = 0;
      }
      KEL_TRACE(Logfile::ENG, kTraceLevel, "    Removed session 0x%x ... ", client);
    } else if (Holds(e)) {
      run_ = 0;
    }
  }
  if (found) KEL_TRACE(Logfile::ENG, kTraceLevel, "%s\n", GoStop(run_));
  if (old_run == 0 && run_ == 1) {
    KEL_TRACE(Logfile::ENG, kTraceLevel, "\tKicking engine with fake reco-next msg\n");
    Kick(true);
  }
  return found ? 0 : TQ_RC_BAD_CLIENT;
}

void DC_Clients::DropAll() {
  EngHeader("Drop all sessions", kTraceLevel);
  for (int i = 0; i < count_; ++i)
    if (entries_[i].id != 0) Drop(entries_[i].id);
  // Swapping with an empty vector releases the memory, which clear() would keep.
  for (Entry& e : entries_) std::vector<int32_t>().swap(e.states);
  kept_.clear();
  slots_ = -1;
  // Reset last, because Drop and the loop above walk up to count_.
  count_ = 0;
}

// An unknown id changes no entry, but run_ is still recomputed and returned. Nothing is posted to
// the engine here.
int DC_Clients::Run(int client) {
  KEL_TRACE(Logfile::ENG, kTraceLevel, "    Running app 0x%x ... ", client);
  const int i = Find(client);
  if (i >= 0) entries_[i].halted = 0;
  Recompute();
  KEL_TRACE(Logfile::ENG, kTraceLevel, "%s\n", GoStop(run_));
  return run_;
}

int DC_Clients::Run(const char* id) { return Run(AppId(id)); }

// Returns 1 just for the call that takes run_ from 1 to 0, so stopping a second client while the
// engine is already held gives 0.
int DC_Clients::Stop(int client) {
  KEL_TRACE(Logfile::ENG, kTraceLevel, "    Stopping app 0x%x ... ", client);
  const int old_run = run_;
  const int i = Find(client);
  if (i >= 0) entries_[i].halted = 1;
  Recompute();
  KEL_TRACE(Logfile::ENG, kTraceLevel, "%s\n", GoStop(run_));
  return old_run == 1 && run_ == 0 ? 1 : 0;
}

int DC_Clients::Stop(const char* id) { return Stop(AppId(id)); }

// A level of 0 or more gives the client focus, -1 takes it away, and anything lower also marks it
// as navigator. States are saved or restored only when the focus really changes, so a repeated
// call cannot overwrite the live states with old ones.
int DC_Clients::Enable(int client, int level) {
  if (client == 0) return TQ_RC_BAD_CLIENT;
  EngHeader("Enable/Disable a session", kTraceLevel);
  if (level >= 0) {
    // Level 5, for example, is handled as 1, keeping the index within 0 to 3.
    if (level > 3) level = 1;
    focus_level_ = levels_[level];
  }
  bool found = false;
  run_ = 1;
  for (int i = 0; i < count_; ++i) {
    Entry& e = entries_[i];
    if (e.id == 0) continue;
    if (e.id == client) {
      found = true;
      if ((e.flags & kFocused) == 0 && level >= 0) {
        Restore(e, client);
        int n = 0;
        int numbers[DC_Vocab_List::kCapacity];
        Vocab_List.Enabled(&n, numbers);
        e.flags |= kFocused;
      } else if ((e.flags & kFocused) != 0 && level < 0) {
        Save(e);
        e.flags &= ~kFocused;
        if (level < -1) e.flags |= kNavigator;
      }
      KEL_TRACE(Logfile::ENG, kTraceLevel, "\tClient 0x%x - %s%s", client, (e.flags & kFocused) ? "Focussed " : "",
                (e.flags & kNavigator) ? "Navigator " : "");
      if (level >= 0) KEL_TRACE(Logfile::ENG, kTraceLevel, " - excludes %d", level);
    }
    // Tested after the flags have changed, so run_ reflects the new focus.
    if (Holds(e)) run_ = 0;
  }
  KEL_TRACE(Logfile::ENG, kTraceLevel, " ... %s\n", GoStop(run_));
  return found ? 0 : TQ_RC_BAD_CLIENT;
}

// Returns 1 for a focused client, -1 for one without focus that Reaches accepts, and 0 otherwise.
// cursor_ stays on the client found, or at count_ when there is none.
int DC_Clients::Is_Active(int client) {
  for (cursor_ = 0; cursor_ < count_; ++cursor_) {
    const Entry& e = entries_[cursor_];
    if (client == 0 || e.id != client) continue;
    if ((e.flags & kFocused) != 0) return 1;
    return Reaches(e) ? -1 : 0;
  }
  // An unknown id asked about repeatedly is logged once, until another unknown id or an Add of it
  // intervenes.
  if (client != last_warned_) {
    last_warned_ = client;
    if (LoggerP->Enabled(Logfile::ENG, kTraceLevel)) {
      // The message is built from several Log calls; the lock keeps them together.
      LoggerP->Lock();
      LoggerP->SetCategory(Logfile::ENG);
      LoggerP->Log("    %-24s %s 0x%x %s %d %s.\n", "DC_Clients::Is_Active: Warning!", "Client", client,
                   "not one of the", count_, "connected:");
      for (int i = 0; i < count_; ++i) LoggerP->Log(" 0x%x", entries_[i].id);
      LoggerP->Log("\n");
      LoggerP->Unlock();
    }
  }
  return 0;
}

// With slots_ at 5, slots 0 to 4 are covered as they are, and slot 7 only after Keep(7).
bool DC_Clients::Kept(int slot) const {
  if (slot < 0) return false;
  if (slot < slots_) return true;
  return static_cast<size_t>(slot) < kept_.size() && kept_[static_cast<size_t>(slot)];
}

void DC_Clients::Keep(int slot) {
  // Before the first client the first start's count covers it.
  if (slots_ < 0 || slot < slots_ || slot >= DC_Vocab_List::kCapacity) return;
  if (static_cast<size_t>(slot) >= kept_.size()) kept_.resize(static_cast<size_t>(slot) + 1, false);
  kept_[static_cast<size_t>(slot)] = true;
}

void DC_Clients::Save(Entry& e) {
  for (int slot = 0; slot < DC_Vocab_List::kCapacity; ++slot) {
    const DC_Vocab* v = Vocab_List.Get(slot);
    if (v == nullptr || !Kept(slot)) continue;
    // A slot kept after this client was added may lie past the end of its states; the gap is
    // filled with 0.
    if (static_cast<size_t>(slot) >= e.states.size())
      e.states.resize(static_cast<size_t>(slot) + 1, 0);
    e.states[static_cast<size_t>(slot)] = v->Is_Enabled();
    KEL_TRACE(Logfile::ENG, kTraceLevel, "V%d: saved %d\n", slot + 1,
              e.states[static_cast<size_t>(slot)]);
  }
  KEL_TRACE(Logfile::ENG, kTraceLevel, "    Saved state of %d statics\n", slots_);
}

void DC_Clients::Restore(const Entry& e, int client) {
  for (int slot = 0; slot < DC_Vocab_List::kCapacity; ++slot) {
    DC_Vocab* v = Vocab_List.Get(slot);
    if (!Kept(slot)) continue;
    if (v == nullptr) {
      KEL_TRACE(Logfile::ENG, kTraceLevel, "    %-24s %s %d %s.\n", "DC_Clients::Restore: Warning!",
                "HUH? vocab V", slot + 1, "has gone?");
      continue;
    }
    // A state never saved is off: the language was loaded while the
    // client was out of focus and the client enabled nothing of it.
    const int state =
        static_cast<size_t>(slot) < e.states.size() ? e.states[static_cast<size_t>(slot)] : 0;
    v->SetState(state, client, -1);
    KEL_TRACE(Logfile::ENG, kTraceLevel, "App 0x%x V%d: restored %d\n", client, slot + 1, state);
  }
  KEL_TRACE(Logfile::ENG, kTraceLevel, "    Restored state of %d statics\n", slots_);
}

void DC_Clients::Forget(int slot) {
  // Slots counted at the first Add cannot be forgotten. Kept has also checked that the slot lies
  // within kept_.
  if (!Kept(slot) || slot < slots_) return;
  kept_[static_cast<size_t>(slot)] = false;
  // Clears the state for all clients, so a vocabulary later kept in this slot does not inherit it.
  for (int i = 0; i < count_; ++i) {
    std::vector<int32_t>& states = entries_[i].states;
    if (static_cast<size_t>(slot) < states.size()) states[static_cast<size_t>(slot)] = 0;
  }
}

void DC_Clients::UpdateGlobals(int client, int added) {
  const int i = Find(client);
  if (i < 0) return;
  Entry& e = entries_[i];
  const int16_t before = e.flags & kHasGlobals;
  e.globals += added != 0 ? 1 : -1;
  if (e.globals > 0)
    e.flags |= kHasGlobals;
  else
    e.flags &= ~kHasGlobals;
  // Only crossing between none and some matters: going from 1 to 2 globals does nothing, while 1
  // to 0 clears the flag and, for a halted client, kicks the engine.
  if (e.halted != 0 && (e.flags & kHasGlobals) != before) {
    KEL_TRACE(Logfile::ENG, kTraceLevel, "Update_Globals - Kick engine with fake reco-next msg\n");
    Kick(false);
  }
}

int DC_Clients::Iterate() {
  cursor_ = -1;
  // Counts freed entries too, so Next may deliver fewer clients.
  return count_;
}

int DC_Clients::Next(int* above) {
  for (++cursor_; cursor_ < count_; ++cursor_) {
    const Entry& e = entries_[cursor_];
    if (e.id == 0 || !Reaches(e)) continue;
    if (above != nullptr) *above = e.flags > focus_level_ ? 1 : 0;
    return e.id;
  }
  // Stops further calls from pushing the cursor ever higher; SetVocState ignores this position.
  cursor_ = count_;
  return 0;
}

// Reads the hex number after the first tilde: "-1~1f~0" gives 31. The part after the second tilde
// may be missing. Null, no tilde or no hex digits give 0, the id no client is found under.
int DC_Clients::AppId(const char* id) const {
  const char* tilde = id != nullptr ? std::strchr(id, '~') : nullptr;
  if (tilde == nullptr) return 0;
  unsigned client = 0;
  short unused = 0;
  if (std::sscanf(tilde + 1, "%x~%hd", &client, &unused) < 1) return 0;
  return static_cast<int>(client);
}

// The inverse of AppId. The text lives in a member buffer and is overwritten by the next call.
const char* DC_Clients::SessId(int client) {
  std::snprintf(sess_id_, sizeof sess_id_, "-1~%x~0", static_cast<unsigned>(client));
  return sess_id_;
}

// Changes the saved state alone; the vocabulary itself follows when Restore runs for this client.
void DC_Clients::SetVocState(int slot, int state) {
  if (cursor_ < 0 || cursor_ >= count_ || !Kept(slot)) return;
  std::vector<int32_t>& states = entries_[cursor_].states;
  if (static_cast<size_t>(slot) >= states.size()) states.resize(static_cast<size_t>(slot) + 1, 0);
  states[static_cast<size_t>(slot)] = state;
}

int DC_Clients::Is_Enroll(int client) const {
  return client != 0 && client == enrolling_client_ ? enrolling_flags_ : 0;
}

// -1 tells an unknown client from one with no flags set.
int DC_Clients::Flags(int client) const {
  const int i = Find(client);
  return i >= 0 ? entries_[i].flags : -1;
}

int DC_Clients::Globals(int client) const {
  const int i = Find(client);
  return i >= 0 ? entries_[i].globals : -1;
}

// Unlike DropAll, this does not go through Drop, so no request is posted, and focus level,
// enrolment and warning state are reset too.
void DC_Clients::Reset() {
  for (Entry& e : entries_) e = Entry{};
  kept_.clear();
  count_ = 0;
  slots_ = -1;
  sess_id_[0] = '\0';
  cursor_ = -1;
  run_ = 1;
  focus_level_ = 2;
  last_warned_ = 0;
  enrolling_client_ = 0;
  enrolling_flags_ = 0;
}
