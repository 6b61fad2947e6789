/*
 * Holds the installed NotifySide in one seam, which Notify_Side reads and InstallNotifySide
 * refills.
 */
#include "server/notify_side.h"

#include "foundation/seam.h"

namespace {
constinit Seam<NotifySide> g_notify_seam("notification groups (NotifySide)");
const SeamEntry g_notify_entry(g_notify_seam);
}  // namespace

NotifySide& Notify_Side() { return g_notify_seam.Get(); }

NotifySide* InstallNotifySide(NotifySide* side) { return g_notify_seam.Install(side); }
