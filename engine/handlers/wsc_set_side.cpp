/*
 * Carries out side effects that settings and focus moves share: taking and dropping a client's
 * user lock, leaving the reduced CPU mode, and sending the engine state that says whose exclusive
 * vocabularies hold. The last state sent is kept in wsi_parms and filters out repeats.
 * Install_Settings_Side chains a peer object in front of the focus peers, so a focus move reaches
 * Notify_Exclusive_Vocabs.
 */
#include "handlers/settings_back_end.h"
#include "handlers/wsc_set.h"
#include "handlers/wsc_set_items.h"
#include "server/clients.h"
#include "server/focus.h"
#include "server/server_records.h"
#include "userdata/locks.h"

namespace {

constexpr int kSideLockCheckUser = 1;
constexpr int kSideNoTemporaryLock = 0;

// Focus moves tell the handlers which exclusive vocabularies hold; the
// rest goes on to the peers installed before.
class SettingsFocusPeers final : public ChainedFocusPeers {
 public:
  void Notify_Exclusive_Vocabs(int appid, int value) override {
    ::Notify_Exclusive_Vocabs(appid, value);
  }
};

SettingsFocusPeers g_settings_peers;
bool g_settings_installed = false;

}  // namespace

bool Acquire_Lock(int record) {
  const WsiClientRecord* client = Client_Record(record);
  if (client == nullptr) return false;
  // An attached session succeeds without locking anything, and Release_Lock skips it likewise.
  if (client->session_kind == kStateAttached) return true;
  if (client->no_user_lock != 0 || !client->user_lock.held) return false;
  // LockSession gets a copy, so the time in the client's record stays as it was.
  LockTime time = client->user_lock.time;
  return LockSession(client->user_lock.path, kSideLockCheckUser, &time, kSideNoTemporaryLock) == 0;
}

void Release_Lock(int record) {
  const WsiClientRecord* client = Client_Record(record);
  if (client == nullptr || client->session_kind == kStateAttached || !client->user_lock.held)
    return;
  UnlockSession(client->user_lock.path, client->user_lock.time);
}

void Exit_Reduced_CPU_Mode(int appid, int16_t item, int32_t value) {
  WsiClientHeader& h = wsi_clients.header;
  // The decoder session comes back only for the client that held the mode; the steps below run for
  // other callers too.
  if (appid != 0 && appid == h.reduced_cpu_client) {
    const int record = Find_Client(appid);
    const int exclusive = record >= 0 ? wsi_clients.records[record].exclusive_vocabs : 0;
    Settings_Back_End().Decoder_Enable_Session(appid, exclusive);
  }
  h.reduced_cpu_client = 0;
  Settings_Back_End().Audio_Set(item, value);
  Setting_Engine_State(kSettingsStateNormal);
}

void Notify_Exclusive_Vocabs(int appid, int flag) {
  const int32_t navigator = wsi_clients.header.navigator;
  // With flag 1, appid 7 and navigator 7 the state is 1, and notices[1] is the navigator notice.
  // An appid of 0 gives 2 even while navigator is 0.
  const int32_t state = flag == 0 ? 0 : appid != 0 && appid == navigator ? 1 : 2;
  if (state == wsi_parms.exclusive_vocabularies) return;
  wsi_parms.exclusive_vocabularies = state;
  const uint32_t notices[] = {kSettingsStateNoExclusive, kSettingsStateNavigatorExclusive,
                              kSettingsStateOtherExclusive};
  Setting_Engine_State(notices[state]);
}

void Install_Settings_Side(bool install) {
  if (install == g_settings_installed) return;
  if (install) {
    g_settings_peers.next_ = InstallFocusPeers(&g_settings_peers);
  } else {
    InstallFocusPeers(g_settings_peers.next_);
    g_settings_peers.next_ = nullptr;
  }
  g_settings_installed = install;
}
