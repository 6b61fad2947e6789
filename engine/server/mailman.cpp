#include "server/mailman.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/catcher.h"
#include "foundation/log_report.h"
#include "protocol/conn_table.h"
#include "protocol/connection_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/notify_msgs.h"
#include "protocol/return_codes.h"
#include "protocol/socket.h"
#include "server/absent_audio.h"
#include "server/absent_decoder.h"
#include "server/absent_notify.h"
#include "server/clients.h"
#include "server/mailman_reader.h"
#include "server/mailman_writers.h"
#include "server/routing.h"
#include "server/server_config.h"
#include "server/server_records.h"
#include "server/server_utils.h"
#include "server/session.h"
#include "server/session_dirs.h"
#include "userdata/locks.h"

namespace {

constexpr std::size_t kMaxPending = 8;
constexpr int kReceiveBufferBytes = 16384;
constexpr int kAudioPollMs = 100;
constexpr int kLongWaitMs = 10 * 1000;
constexpr int kNoLimit = -1;
constexpr int64_t kNever = INT64_MAX;
constexpr int kEnrollKeepBit = 8;
// The audio time-out's engine error: microphone off, severity 1.
constexpr int32_t kMicOffState = 1;
constexpr int32_t kAudioTimeoutSeverity = 1;

int64_t SteadyMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

MailmanClock g_clock = SteadyMs;
int64_t Now() { return g_clock(); }

// An accepted socket waiting for its attach request.
struct Pending {
  int socket;
  int64_t deadline;
  int64_t last_progress;
  std::unique_ptr<MessageReader> reader;
};
std::vector<Pending> g_pending;

// Per client record; belongs to the table entry it was made for.
struct ClientLine {
  uint32_t owner = 0;
  MessageReader reader;
  int64_t last_progress = 0;
  int64_t unwritable_since = -1;  // since when data has waited without progress
  uint64_t acked = 0;
};
ClientLine g_lines[kMaxClients];
MessageReader g_mailbox_reader;

ClientLine& LineOf(int record) {
  uint32_t owner = spch_connection_handle(wsi_clients.records[record].handle);
  ClientLine& l = g_lines[record];
  if (l.owner != owner) {
    l.owner = owner;
    l.reader.Reset();
    l.last_progress = 0;
    l.unwritable_since = -1;
    l.acked = 0;
  }
  return l;
}

int ClientSocket(int record) {
  const WsiClientRecord* r = Client_Record(record);
  const _SPCH_CONN_INFO* e = r ? get_tconn_ptr(r->handle) : nullptr;
  return e ? e->accepted_socket : kSpchNoSocket;
}

int64_t PieceTimeoutMs() { return spch_transport_options().piece_timeout_ms; }
int64_t WriteTimeoutMs() { return int64_t{Server_Config().write_timeout_seconds} * 1000; }
int64_t AttachTimeoutMs() { return int64_t{Server_Config().attach_timeout_seconds} * 1000; }

void EngHeader(const char* title) {
  if (!LoggerP->Enabled(Logfile::ENG, 1)) return;
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::ENG);
  LoggerP->Header(title);
  LoggerP->Unlock();
}

#define ENG_TRACE(...) KEL_TRACE(Logfile::ENG, 1, __VA_ARGS__)

void NothingToRead(const char* what, int socket) {
  EngHeader("Mailman - Socket select warning!");
  ENG_TRACE("    %-24s %s %d %s\n", "Mailman::Dispatch: Warning!", what, socket,
            "but no data available.");
}

// Hands a whole message to the router; it stays the mailbox's held message
// until the next one is read.
void Route(SpchMsgPtr msg, const MessageSender& sender) {
  _SPCH_CONN_INFO* mailbox = get_tconn_ptr(wsi_current.mailbox_handle);
  _SPCH_MSG* raw = msg.get();
  if (mailbox) mailbox->received_msg = std::move(msg);
  Dispatch_Workstation_Messages(raw, sender);
}

void CloseQuietPending(std::size_t i) {
  spch_socket_close(g_pending[i].socket);
  g_pending.erase(g_pending.begin() + static_cast<std::ptrdiff_t>(i));
}

void PendingFailed(std::size_t i, int code, int error_number) {
  int s = g_pending[i].socket;
  LogMessage(KDZAE0105W, "Mailman::Dispatch",
             "Failed to read socket %d of connecting client, errno %d.", s, error_number);
  EngHeader("Mailman::Dispatch - Socket read error!");
  ENG_TRACE("    %-24s %s %d %s %d(%d)\n", "Mailman::Dispatch: Error!", "Unable to read socket", s,
            "from connecting client, rc:", code, error_number);
  LoggerP->Flush();
  CloseQuietPending(i);
  if (!wsi_parms.training && !wsi_parms.session_open) Start_Idle_Timer();
}

void ClientReadFailed(int record, int socket, int code, int error_number) {
  int appid = wsi_clients.records[record].appid;
  LogMessage(KDZAE0107W, "Mailman::Dispatch",
             "Failed to read socket %d of connected client 0x%x, errno %d.", socket, appid,
             error_number);
  EngHeader("Mailman - Socket read error!");
  ENG_TRACE("    %-24s %s. %s 0x%x, %s %d, %s %d(%d).\n", "Mailman::Dispatch: Error!",
            "Unable to read connected client socket.", "App_id", appid, "socket", socket,
            "rc:", code, error_number);
  LoggerP->Flush();
  client_gone(record);
}

void DropStalledWriter(int record, int socket) {
  ENG_TRACE("    %-24s %s 0x%x %s %d %s\n", "Mailman::Dispatch: Error!", "Client",
            wsi_clients.records[record].appid, "has not read socket", socket,
            "within the write time-out; dropping it.");
  LoggerP->Flush();
  // Reset rather than close: what waits for that peer is thrown away at
  // once instead of being kept for a reader that never comes.
  linger abort{1, 0};
  setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  client_gone(record);
}

void ServeAccept(int listening) {
  int s = spch_socket_accept(listening);
  if (s < 0) {
    int e = errno;
    LogMessage(KDZAE0104W, "Mailman::Dispatch",
               "Failed to accept socket connection on listen socket %d, errno %d.", listening, e);
    EngHeader("Mailman::Dispatch - Socket accept error!");
    ENG_TRACE("    %-24s %s %d, %s %d, %s %d\n", "Mailman::Dispatch: Error!",
              "Failure accepting connection on listen socket", listening, "rc:", s, "errno:", e);
    return;
  }
  EngHeader("Mailman::Dispatch - Accepted socket connection.");
  ENG_TRACE("    %-24s %s %d\n", "Mailman::Dispatch",
            "Accepted connection from client. Accept socket", s);
  LoggerP->Flush();
  int size = kReceiveBufferBytes;
  if (setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0)
    ENG_TRACE("    %s %d. %s\n",
              "Mailman::Dispatch: Warning!Unable to increase socket buffer size, setsockopt errno:",
              errno, "Using default socket buffer size.");
  int64_t now = Now();
  g_pending.push_back(Pending{s, now + AttachTimeoutMs(), now, std::make_unique<MessageReader>()});
}

void ServePending(std::size_t i) {
  Pending& p = g_pending[i];
  SpchMsgPtr msg;
  int code = 0;
  int error_number = 0;
  switch (p.reader->Read(p.socket, &msg, &code, &error_number)) {
    case MessageReader::Step::kProgress:
      p.last_progress = Now();
      return;
    case MessageReader::Step::kNothing:
      NothingToRead("Select woke on connecting socket", p.socket);
      return;
    case MessageReader::Step::kFailed:
      PendingFailed(i, code, error_number);
      return;
    case MessageReader::Step::kMessage:
      break;
  }
  int s = p.socket;
  g_pending.erase(g_pending.begin() + static_cast<std::ptrdiff_t>(i));
  int32_t type = static_cast<int32_t>(msg->type());
  if (type != TQ_CLIENT) {
    LogMessage(KDZAE0106W, "Mailman::Dispatch",
               "Received unexpected message type %d from connecting client.", type);
    EngHeader("Mailman::Dispatch - Unexpected message!");
    ENG_TRACE("    %-24s %s %d %s %d\n", "Mailman::Dispatch: Error!", "Received unexpected message",
              type, "from connecting client on socket", s);
    LoggerP->Flush();
    spch_socket_close(s);
    if (_SPCH_CONN_INFO* mailbox = get_tconn_ptr(wsi_current.mailbox_handle))
      mailbox->received_msg = std::move(msg);
    return;
  }
  msg->SetI32(tq_client_msg::kSocket, s);
  Route(std::move(msg), MessageSender{MessageSender::Kind::kConnecting, s, -1});
}

void ServeClient(int record, int socket) {
  ClientLine& l = LineOf(record);
  SpchMsgPtr msg;
  int code = 0;
  int error_number = 0;
  switch (l.reader.Read(socket, &msg, &code, &error_number)) {
    case MessageReader::Step::kProgress:
      l.last_progress = Now();
      return;
    case MessageReader::Step::kNothing:
      NothingToRead("Select woke on connected socket", socket);
      return;
    case MessageReader::Step::kFailed:
      ClientReadFailed(record, socket, code, error_number);
      return;
    case MessageReader::Step::kMessage:
      Route(std::move(msg), MessageSender{MessageSender::Kind::kClient, socket, record});
      return;
  }
}

int ServeMailbox(int socket) {
  SpchMsgPtr msg;
  int code = 0;
  int error_number = 0;
  switch (g_mailbox_reader.Read(socket, &msg, &code, &error_number)) {
    case MessageReader::Step::kProgress:
      return 0;
    case MessageReader::Step::kNothing:
      NothingToRead("Select woke on internal socket", socket);
      return 0;
    case MessageReader::Step::kFailed:
      LogMessage(KDZAE0108E, "Mailman::Dispatch",
                 "Failed to read socket %d of internal connection, errno %d.", socket,
                 error_number);
      EngHeader("Mailman::Dispatch - Socket read error!");
      ENG_TRACE("    %-24s %s %d, %s %d(%d).\n", "Mailman::Dispatch: Error!",
                "Unable to read internal message on socket", socket, "rc:", code, error_number);
      LoggerP->Flush();
      return -1;
    case MessageReader::Step::kMessage:
      Route(std::move(msg), MessageSender{MessageSender::Kind::kMailbox, socket, -1});
      return 0;
  }
  return 0;
}

// Restarts the client's write clock whenever its peer takes data, and drops
// it once data has waited without progress for the write time-out. True
// when it was dropped.
bool CheckWriter(int record, int64_t now) {
  int s = ClientSocket(record);
  if (s < 0) return false;
  ClientLine& l = LineOf(record);
  WriteProgress p = Socket_Write_Progress(s);
  if (!p.waiting) {
    l.unwritable_since = -1;
    return false;
  }
  if (l.unwritable_since < 0 || (p.known && p.acked != l.acked)) {
    l.unwritable_since = now;
    l.acked = p.acked;
  }
  if (now < l.unwritable_since + WriteTimeoutMs()) return false;
  DropStalledWriter(record, s);
  return true;
}

// The earliest moment at which a deadline runs out, or kNever.
int64_t NextDeadline() {
  int64_t next = kNever;
  for (const Pending& p : g_pending) {
    next = std::min(next, p.deadline);
    if (p.reader->Begun()) next = std::min(next, p.last_progress + PieceTimeoutMs());
  }
  for (int i = 0; i < kMaxClients; ++i) {
    if (!Client_Record(i)) continue;
    ClientLine& l = LineOf(i);
    if (l.reader.Begun()) next = std::min(next, l.last_progress + PieceTimeoutMs());
    if (l.unwritable_since >= 0) next = std::min(next, l.unwritable_since + WriteTimeoutMs());
  }
  return next;
}

// Acts on the first deadline that has run out; false when none has.
bool ExpireDeadline(int64_t now) {
  for (std::size_t i = 0; i < g_pending.size(); ++i) {
    const Pending& p = g_pending[i];
    if (now >= p.deadline || (p.reader->Begun() && now >= p.last_progress + PieceTimeoutMs())) {
      PendingFailed(i, TQ_RC_ETIMEOUT, ETIMEDOUT);
      return true;
    }
  }
  for (int i = 0; i < kMaxClients; ++i) {
    if (!Client_Record(i)) continue;
    ClientLine& l = LineOf(i);
    if (l.reader.Begun() && now >= l.last_progress + PieceTimeoutMs()) {
      l.reader.Reset();
      ClientReadFailed(i, ClientSocket(i), TQ_RC_ETIMEOUT, ETIMEDOUT);
      return true;
    }
    if (l.unwritable_since >= 0 && now >= l.unwritable_since + WriteTimeoutMs() &&
        CheckWriter(i, now))
      return true;
  }
  return false;
}

// The wait of the turn, from the microphone, training and idle states.
int StateWaitMs() {
  bool mic_on = wsi_status.mic_state == kMicOn;
  if (mic_on && wsi_parms.audio_descriptor < 0) return kAudioPollMs;
  if (mic_on) return wsi_parms.audio_wait ? kLongWaitMs : kNoLimit;
  if (wsi_parms.training) return kLongWaitMs;
  if (wsi_parms.idle && wsi_parms.autokill_seconds >= 0) return wsi_parms.autokill_seconds * 1000;
  return kNoLimit;
}

void NothingReady(int state_wait, bool waited_fully, int* timed_out) {
  if (wsi_parms.idle) {
    if (waited_fully && timed_out) *timed_out = 1;
    return;
  }
  bool mic_on = wsi_status.mic_state == kMicOn;
  if (!wsi_parms.training && mic_on && wsi_parms.audio_descriptor >= 0 && state_wait >= 0 &&
      waited_fully) {
    LogMessage(KDZAE0318W, "Mailman::Dispatch",
               "No audio available after 10 seconds.  Forcing microphone off.");
    Force_Mic_Off(0);
    spch_report_engine_error(wsi_current.reply_handle, TQ_RC_AUDIO_TIMEOUT, kMicOffState,
                             kAudioTimeoutSeverity);
  }
}

enum class Source { kWake, kAudio, kListen, kPending, kClient, kMailbox };

struct Watch {
  Source source;
  int index;
};

}  // namespace

void Set_Mailman_Clock(MailmanClock clock) { g_clock = clock ? clock : SteadyMs; }

void Reset_Mailman_State() {
  for (Pending& p : g_pending) spch_socket_close(p.socket);
  g_pending.clear();
  for (ClientLine& l : g_lines) {
    l.owner = 0;
    l.reader.Reset();
    l.last_progress = 0;
    l.unwritable_since = -1;
  }
  g_mailbox_reader.Reset();
}

void Start_Idle_Timer() {
  if (wsi_parms.autokill_seconds >= 0 && !wsi_parms.training) wsi_parms.idle = 1;
}

void Stop_Idle_Timer() { wsi_parms.idle = 0; }

int Mailman::Dispatch(int* timed_out) {
  Morvind::Sequence(Trace, 3, "Mailman Dispatch");
  if (wsi_parms.training) Stop_Idle_Timer();
  int state_wait = StateWaitMs();

  _SPCH_CONN_INFO* mailbox = get_tconn_ptr(wsi_current.mailbox_handle);
  if (!mailbox) {
    LogMessage(KDZAE0109E, "Mailman Dispatch",
               "Failed to establish addressability to engine's mailbox.");
    return -1;
  }

  std::vector<pollfd> fds;
  std::vector<Watch> watches;
  auto watch = [&](int fd, Source source, int index) {
    fds.push_back(pollfd{fd, POLLIN | POLLPRI, 0});
    watches.push_back(Watch{source, index});
  };
  if (Catcher::WakeFd() >= 0) watch(Catcher::WakeFd(), Source::kWake, 0);
  if (wsi_status.mic_state == kMicOn && wsi_parms.audio_descriptor >= 0)
    watch(wsi_parms.audio_descriptor, Source::kAudio, 0);
  if (wsi_parms.listening_socket >= 0 && g_pending.size() < kMaxPending)
    watch(wsi_parms.listening_socket, Source::kListen, 0);
  for (std::size_t i = 0; i < g_pending.size(); ++i)
    watch(g_pending[i].socket, Source::kPending, static_cast<int>(i));
  for (int i = 0; i < kMaxClients; ++i) {
    int s = ClientSocket(i);
    if (s >= 0) watch(s, Source::kClient, i);
  }
  if (mailbox->accepted_socket >= 0) watch(mailbox->accepted_socket, Source::kMailbox, 0);

  int64_t start = Now();
  int wait = state_wait;
  if (int64_t next = NextDeadline(); next != kNever) {
    int64_t until = std::max<int64_t>(0, next - start);
    if (wait < 0 || until < wait) wait = static_cast<int>(std::min<int64_t>(until, INT_MAX));
  }
  int ready = poll(fds.data(), fds.size(), wait);
  if (ready < 0 && errno == EINTR) return 0;  // the wake pipe is served next turn
  if (ready <= 0) {
    int64_t now = Now();
    if (ExpireDeadline(now)) return 0;
    bool waited_fully = ready < 0 || (state_wait >= 0 && now - start >= state_wait);
    NothingReady(state_wait, waited_fully, timed_out);
    return 0;
  }

  for (std::size_t k = 0; k < fds.size(); ++k) {
    if (fds[k].revents == 0) continue;
    const Watch& w = watches[k];
    switch (w.source) {
      case Source::kWake:
        Catcher::Dispatch();
        return 0;
      case Source::kAudio:
        if (wsi_status.mic_state == kMicOn) {
          PAP_Side().Process_Audio();
          PAP_Side().Process_Errors();
        }
        return 0;
      case Source::kListen:
        ServeAccept(wsi_parms.listening_socket);
        return 0;
      case Source::kPending:
        ServePending(static_cast<std::size_t>(w.index));
        return 0;
      case Source::kClient:
        ServeClient(w.index, fds[k].fd);
        return 0;
      case Source::kMailbox:
        return ServeMailbox(fds[k].fd);
    }
  }
  return 0;
}

void Check_Client_Writers() {
  int64_t now = Now();
  for (int i = 0; i < kMaxClients; ++i) CheckWriter(i, now);
}

int Check_On_Children(int may_arm_idle) {
  Morvind::Sequence(Trace, 3, "WSI Check_On_Children");
  // Reap any other child (the connect exit program) that has ended; the
  // training child is left to Training_Is_Running.
  for (;;) {
    siginfo_t info{};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) break;
    if (info.si_pid == wsi_parms.training_pid) break;
    waitpid(info.si_pid, nullptr, WNOHANG);
  }
  if (!wsi_parms.training || Training_Is_Running(nullptr)) return 0;
  if (LoggerP->Enabled(Logfile::ENG, 1)) {
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::ENG);
    LoggerP->Log("\n");
    LoggerP->Header("WsInt - Enrollment Completed");
    LoggerP->Log("\n");
    LoggerP->Unlock();
  }
  LoggerP->Flush();
  wsi_parms.active_services = wsi_parms.services_mask;
  wsi_parms.training = 0;
  wsi_parms.training_pid = 0;
  UnlockSession(wsi_current.user_path, wsi_current.lock_time);
  UnlockUserid(wsi_current.user_path, wsi_current.lock_time);
  if (may_arm_idle && !wsi_parms.session_open) Start_Idle_Timer();
  return 0;
}

void Force_Mic_Off(int keep_enrollment_data) {
  Morvind::Sequence(Trace, 1, "WSI Force_Mic_Off");
  int kind = kKindNone;
  for (const WsiClientRecord& r : wsi_clients.records)
    if (r.session_kind == kKindRecognition || r.session_kind == kKindEnrollment)
      kind = r.session_kind;
  if (wsi_status.mic_state != kMicOn) return;
  if (kind == kKindRecognition || kind == kKindEnrollment) {
    unsigned off_time = 0;
    PAP_Side().Stop_Processing(&off_time);
    wsi_parms.mic_off_time = off_time;
    DC_Side().Stop_Decoding(nullptr);
    Session* s = sessionState();
    if (keep_enrollment_data && kind == kKindEnrollment && s &&
        (s->getenroll_type() & kEnrollKeepBit)) {
      int utterance = wsi_current.utterance;
      if (wsi_current.erase_utterance) {
        Erase_Enrollment_Files(utterance);
      } else {
        const char* tmp = s->Enrollment("tmp", utterance);
        std::string from = tmp ? tmp : "";
        const char* cep = s->Enrollment("cep", utterance);
        if (!from.empty() && cep) std::rename(from.c_str(), cep);
      }
    }
  }
  wsi_status.mic_state = kMicOff;
  Notify_Side().Notify_Mic_State(0, 1);
}
