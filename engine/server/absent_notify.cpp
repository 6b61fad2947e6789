/*
 * Keeps one replaceable notifier pointer; while it is null, callers get what Notify_Groups_Side()
 * returns.
 */
#include "server/absent_notify.h"

#include "server/notify_groups.h"

namespace {

NotifySide* g_groups = nullptr;

}  // namespace

NotifySide& Notify_Side() { return g_groups ? *g_groups : Notify_Groups_Side(); }

NotifySide* InstallNotifySide(NotifySide* side) {
  NotifySide* previous = g_groups;
  g_groups = side;
  return previous;
}
