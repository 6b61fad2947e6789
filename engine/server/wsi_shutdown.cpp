/*
 * Ends the engine on a signal, on lack of memory or at exit. OnSignal hands the signal to the
 * parts that exist and closes the log, and OnNomemory logs and exits with a fixed status.
 * inform_clients_of_termination queues the notices and flushes them before it gives up locks,
 * sockets and the autostart segment.
 */
#include "server/wsi_shutdown.h"

#include <unistd.h>

#include <cstdlib>
#include <new>

#include "foundation/log_report.h"
#include "protocol/conn_table.h"
#include "protocol/notify_msgs.h"
#include "protocol/socket.h"
#include "server/audio_side.h"
#include "server/decoder_side.h"
#include "server/autostart.h"
#include "server/clients.h"
#include "server/mailman.h"
#include "server/server_records.h"
#include "server/wsi.h"
#include "userdata/locks.h"

DecoderSide* deco = nullptr;

namespace {

constexpr int kOutOfMemoryStatus = 801;
constexpr int16_t kEngineTerminated = 67;
constexpr int32_t kShutdownMicOffState = 1;
constexpr int32_t kTerminatingSeverity = 3;
// How long all clients together get to take the notice and what waits
// before it.
constexpr int kGoodbyeBudgetMs = 1000;

}  // namespace

void OnSignal(int signal) {
  if (wsi) WSI::OnSignal(signal);
  PAP_Side().OnSignal(signal);
  if (deco) deco->OnSignal(signal);
  // The log is closed last so that the handlers above can still write to it.
  LoggerP->Flush();
  LoggerP->Close();
}

void OnNomemory() {
  // With the handler removed, an allocation that fails while logging throws instead of entering
  // this routine again.
  std::set_new_handler(nullptr);
  LogMessage(KDZAE0414E, "engine::OnNomemory", "Failed to allocate storage.");
  std::exit(kOutOfMemoryStatus);
}

void inform_clients_of_termination() {
  static bool done = false;
  if (done) return;
  // Set before the work starts, so a call that arrives while the notices are going out returns at
  // once too.
  done = true;
  bool told = false;
  for (const WsiClientRecord& r : wsi_clients.records) {
    if (!r.in_use) continue;
    spch_report_engine_error(r.handle, kEngineTerminated, kShutdownMicOffState, kTerminatingSeverity);
    told = true;
  }
  // Clients that stopped reading get what fits in the budget, not more.
  Flush_Client_Output(kGoodbyeBudgetMs);
  // Each client's user lock that is still its own.
  for (WsiClientRecord& r : wsi_clients.records) {
    const ClientUserLock& lock = r.user_lock;
    if (!r.in_use || !lock.held || QueryUseridLock(lock.path, lock.time) != 0) continue;
    UnlockSession(lock.path, lock.time);
    UnlockUserid(lock.path, lock.time);
  }
  if (wsi_parms.listening_socket >= 0) {
    spch_socket_close(wsi_parms.listening_socket);
    wsi_parms.listening_socket = -1;
  }
  if (_SPCH_CONN_INFO* mailbox = get_tconn_ptr(wsi_current.mailbox_handle)) {
    spch_socket_close(mailbox->accepted_socket);
    // The closed descriptor is replaced before spch_term_connect runs, so the record no longer
    // names it.
    mailbox->accepted_socket = kSpchNoSocket;
    spch_term_connect(wsi_current.mailbox_handle, 0);
  }
  Remove_Autostart_Seg();
  if (told) LogMessageNoRoutine(KDZAE0308E, "ASR engine 0x%x is terminating.", getpid());
}
