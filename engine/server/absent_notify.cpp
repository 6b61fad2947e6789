#include "server/absent_notify.h"

namespace {

class NoGroups final : public NotifySide {
 public:
  void Notify_Engine_State(int, uint32_t, uint32_t) override {}
  void Notify_Mic_State(int, int) override {}
  void Remove_Client_From_Notify(int) override {}
};

NoGroups g_no_groups;
NotifySide* g_groups = nullptr;

}  // namespace

NotifySide& Notify_Side() { return g_groups ? *g_groups : g_no_groups; }

NotifySide* InstallNotifySide(NotifySide* side) {
  NotifySide* previous = g_groups;
  g_groups = side;
  return previous;
}
