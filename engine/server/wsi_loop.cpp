/*
 * Sets up the engine's internal mailbox connection and runs the loop that serves requests.
 * CreateMailbox opens the listening socket, connects to it over loop-back and accepts that same
 * connection, leaving both ends in the mailbox's connection record. DispatchMessages then
 * alternates between a Mailman's dispatch and housekeeping for sessions, audio and child
 * processes. Both work on wsi_parms: the first stores the port and listening socket there, the
 * second the training state and the services it leaves active.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "foundation/log_report.h"
#include "foundation/morvind.h"
#include "protocol/conn_table.h"
#include "protocol/socket.h"
#include "server/audio_side.h"
#include "server/autostart.h"
#include "server/clients.h"
#include "server/handler_side.h"
#include "server/mailman.h"
#include "server/recording_end.h"
#include "server/server_records.h"
#include "server/server_utils.h"
#include "server/trainer_record.h"
#include "server/wsi.h"

namespace {

constexpr char kMailboxSuffix[] = ".524422";
constexpr int kLoopbackAcceptWaitMs = 10 * 1000;
constexpr int kLoopbackAcceptTries = 4;

// True when accepted is the far end of connecting: nobody else may take the
// mailbox's place by connecting first.
bool SameLoopback(int accepted, int connecting) {
  sockaddr_in peer{};
  sockaddr_in own{};
  socklen_t a = sizeof peer;
  socklen_t b = sizeof own;
  // A failed query counts as no match, so the caller closes the accepted socket and tries again.
  if (getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &a) != 0) return false;
  if (getsockname(connecting, reinterpret_cast<sockaddr*>(&own), &b) != 0) return false;
  // Both sides are in network byte order, so they compare without conversion.
  return peer.sin_port == own.sin_port && peer.sin_addr.s_addr == own.sin_addr.s_addr;
}

// Needs mailbox->connecting_socket to be set and stores the accepted end only on success. A
// timeout or error gives up at once; only a foreign connection uses up a try, so the wait can
// approach four times 10 seconds.
bool AcceptLoopback(_SPCH_CONN_INFO* mailbox, int listening) {
  for (int attempt = 0; attempt < kLoopbackAcceptTries; ++attempt) {
    pollfd p{listening, POLLIN | POLLPRI, 0};
    int ready = poll(&p, 1, kLoopbackAcceptWaitMs);
    if (ready <= 0) {
      // poll leaves errno alone when it times out, so the code for the message is supplied here.
      int e = ready == 0 ? ETIMEDOUT : errno;
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d.\n", "WSI::CreateMailbox: Error!",
                "Select timed out waiting to accept socket connection for internal messages, errno",
                e);
      LogMessage(KDZAE0300E, "WSI::CreateMailbox",
                 "Failed to accept connection for internal messages, errno %d.", e);
      return false;
    }
    int s = spch_socket_accept(listening);
    if (s < 0) {
      LogMessage(KDZAE0300E, "WSI::CreateMailbox",
                 "Failed to accept connection for internal messages, errno %d.", errno);
      return false;
    }
    if (SameLoopback(s, mailbox->connecting_socket)) {
      mailbox->accepted_socket = s;
      return true;
    }
    spch_socket_close(s);  // a stranger raced the loop-back connect
  }
  LogMessage(KDZAE0300E, "WSI::CreateMailbox",
             "Failed to accept connection for internal messages, errno %d.", EACCES);
  return false;
}

}  // namespace

int WSI::CreateMailbox() {
  Morvind::Sequence(Trace, 1, "WSI CreateMailbox");
  std::string name =
      std::string(wsi_parms.run_directory ? wsi_parms.run_directory : "") + "/" + kMailboxSuffix;
  int handle = spch_init_connect(name.c_str());
  if (handle < 0) {
    LogMessage(KDZAE0109E, "WSI::CreateMailbox",
               "Failed to establish addressability to engine's mailbox.");
    return -1;
  }
  wsi_current.mailbox_handle = handle;
  wsi_current.reply_handle = handle;
  _SPCH_CONN_INFO* mailbox = get_tconn_ptr(handle);

  // Taken before listening_port is overwritten with the real port; it decides only whether that
  // port is traced.
  bool dynamic = wsi_parms.listening_port == kSpchDynamicPort;
  int port = wsi_parms.listening_port;
  int s = spch_socket_create(&port);
  if (s < 0) {
    LogMessage(KDZAE0298E, "WSI::CreateMailbox",
               "Failed to create listening socket on port %d, errno %d.", wsi_parms.listening_port,
               errno);
    return -1;
  }
  // Port 0 asks the system as well; the loop-back connect needs the real one.
  sockaddr_in bound{};
  socklen_t bound_len = sizeof bound;
  // When the query fails, port keeps the value spch_socket_create left in it.
  if (getsockname(s, reinterpret_cast<sockaddr*>(&bound), &bound_len) == 0)
    port = ntohs(bound.sin_port);
  dynamic = dynamic || wsi_parms.listening_port == 0;
  wsi_parms.listening_port = port;
  if (dynamic) KEL_TRACE(Logfile::ENG, 1, "    %-24s %d\n", "SPCH_PORT", port);
  // The socket is not in wsi_parms yet, so this path must close it itself. Once it is stored
  // below, inform_clients_of_termination closes it, also after a later failure here.
  if (!mailbox) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s\n", "Current handle invalid when storing listen socket.");
    spch_socket_close(s);
    return -1;
  }
  wsi_parms.listening_socket = s;

  char path[32];
  // Port 5000 gives "5000@localhost"; even the longest int fits in 32 bytes.
  std::snprintf(path, sizeof path, "%d@localhost", port);
  int c = spch_socket_connect(path);
  if (c < 0) {
    LogMessage(KDZAE0299E, "WSI::CreateMailbox",
               "Failed to connect to listening socket for internal messages, errno %d.", errno);
    return -1;
  }
  // The connect can finish before the accept because the system queues it on the listening socket,
  // which lets one thread make both ends. This end must be stored first, as AcceptLoopback
  // compares against it.
  mailbox->connecting_socket = c;
  if (!AcceptLoopback(mailbox, s)) return -1;
  spch_set_api_logging(handle, static_cast<int>(LoggerP->LevelMask()), Logfile::stream());
  return 0;
}

int WSI::DispatchMessages() {
  Morvind::Sequence(Trace, 1, "WSI DispatchMessages");
  Mailman mailman;
  // A training program left by a killed engine still trains its
  // enrollment: it is this engine's training now.
  Adopt_Recorded_Trainer();
  // Asked after the adoption, so that a training left over from an earlier engine counts too.
  // While one runs, recognition and database are the only services left, and only where
  // services_mask already has them.
  if (Training_Is_Running(nullptr)) {
    wsi_parms.training = 1;
    wsi_parms.active_services = wsi_parms.services_mask & (kServiceRecognize | kServiceDatabase);
  } else {
    wsi_parms.training = 0;
    wsi_parms.active_services = wsi_parms.services_mask;
  }
  Engine_Autostart_Complete();
  for (;;) {
    int timed_out = 0;
    int rc = mailman.Dispatch(&timed_out);
    // Between requests: a session its last client left ends now.
    Handler_Side().End_Unused_Sessions();
    if (Mic_On() && wsi_parms.audio_descriptor < 0) {
      PAP_Side().Process_Audio();
      PAP_Side().Process_Errors();
    }
    Check_On_Children(1);
    // Both exits are tested after the housekeeping, so sessions, audio and children get one more
    // turn before the loop ends. Either way the result is 0.
    if (rc == -1) break;
    if (timed_out) {
      KEL_TRACE(Logfile::ENG, 1, "    WSI:DispatchMessages - Exiting on Usage Timeout\n");
      break;
    }
  }
  return 0;
}
