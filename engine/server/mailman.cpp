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
#include "protocol/reply_frame.h"
#include "protocol/return_codes.h"
#include "protocol/socket.h"
#include "server/audio_side.h"
#include "server/clients.h"
#include "server/clients_reply_id.h"
#include "server/decoder_side.h"
#include "server/mailman_children.h"
#include "server/mailman_reader.h"
#include "server/mailman_writers.h"
#include "server/notify_side.h"
#include "server/recording_end.h"
#include "server/routing.h"
#include "server/server_config.h"
#include "server/server_records.h"
#include "server/server_utils.h"
#include "server/session.h"
#include "server/session_dirs.h"
#include "server/trainer_record.h"
#include "server/utterance_in_flight.h"
#include "userdata/locks.h"

namespace {

constexpr std::size_t kMaxPending = 8;
constexpr int kReceiveBufferBytes = 16384;
constexpr int kAudioPollMs = 100;
constexpr int kLongWaitMs = 10 * 1000;
constexpr int kNoLimit = -1;
constexpr int64_t kNever = INT64_MAX;
constexpr short kReadEvents = POLLIN | POLLPRI;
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

// Trace lines are written in batches: at most this long after the last
// batch while the loop is busy, and before it waits for longer.
constexpr int64_t kTraceBatchMs = 20;
int64_t g_trace_written_at = 0;

void WriteTrace() {
  LoggerP->Flush();
  g_trace_written_at = SteadyMs();
}

// poll() for the loop: a wait that may outlast the batch interval writes
// the trace first, so an idle engine's log is always complete. The total
// wait is the caller's (the real clock: a test may hold the loop's clock).
int PollWritingTrace(pollfd* fds, nfds_t n, int wait) {
  if (wait == 0) return poll(fds, n, 0);
  int64_t due = g_trace_written_at + kTraceBatchMs - SteadyMs();
  if (due <= 0) {
    WriteTrace();
    return poll(fds, n, wait);
  }
  if (wait > 0 && wait <= due) return poll(fds, n, wait);
  int ready = poll(fds, n, static_cast<int>(due));
  if (ready != 0) return ready;
  WriteTrace();
  return poll(fds, n, wait < 0 ? -1 : static_cast<int>(wait - due));
}

// An accepted socket waiting for its attach request.
struct Pending {
  int socket;
  int64_t deadline;
  int64_t last_progress;
  MessageReader reader;
  bool paused = false;  // as last seen by the loop
};
std::vector<Pending> g_pending;

// Per client record; belongs to the table entry it was made for.
struct ClientLine {
  uint32_t owner = 0;
  MessageReader reader;
  int64_t last_progress = 0;
  bool paused = false;  // as last seen by the loop
  int64_t write_since = -1;  // since when queued output has not moved
  // What the kernel holds for the peer, from the periodic look: the
  // entry's sent count when nothing waited, the peer's acknowledged count,
  // and since when it has not moved (-1: not seen waiting).
  uint64_t probed_sent = 0;
  uint64_t acked = 0;
  int64_t unacked_since = -1;

  // A fresh line for the client that owner names.
  void Reset(uint32_t new_owner) {
    owner = new_owner;
    reader.Reset();
    last_progress = 0;
    paused = false;
    write_since = -1;
    probed_sent = 0;
    acked = 0;
    unacked_since = -1;
  }
};
ClientLine g_lines[kMaxClients];
// The engine's own messages are not held to the peers' bound.
MessageReader g_mailbox_reader{MessageReader::Bound::kNone};
// The client record served last; the next search starts after it.
int g_last_client = -1;
// When the kernel side of the clients' output is looked at next; -1 while
// no client has been sent anything since its last clean look.
int64_t g_next_probe = -1;

// Connections whose sending stopped, by handle, noted while a handler ran.
struct Failed {
  uint32_t handle;
  int why;
};
std::vector<Failed> g_failed;

void NoteSendFailure(int connection, int why) {
  g_failed.push_back(Failed{spch_connection_handle(connection), why});
}

ClientLine& LineOf(int record) {
  uint32_t owner = spch_connection_handle(wsi_clients.records[record].handle);
  ClientLine& l = g_lines[record];
  if (l.owner != owner) l.Reset(owner);
  return l;
}

_SPCH_CONN_INFO* ClientEntry(int record) {
  const WsiClientRecord* r = Client_Record(record);
  return r ? get_tconn_ptr(r->handle) : nullptr;
}

int ClientSocket(int record) {
  const _SPCH_CONN_INFO* e = ClientEntry(record);
  return e ? e->accepted_socket : kSpchNoSocket;
}

int64_t PieceTimeoutMs() { return spch_transport_options().piece_timeout_ms; }
int64_t WriteTimeoutMs() { return int64_t{Server_Config().write_timeout_seconds} * 1000; }
int64_t AttachTimeoutMs() { return int64_t{Server_Config().attach_timeout_seconds} * 1000; }
int64_t ProbeIntervalMs() { return WriteTimeoutMs() / 2; }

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

void ClosePending(std::size_t i) {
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
  ClosePending(i);
  if (!wsi_parms.training && !wsi_parms.session_open) Start_Idle_Timer();
}

// A peer whose unfinished message does not fit beside the others' now
// (appid -1: one still connecting): it is not read until there is room.
void Paused(int appid, int socket) {
  char who[48];
  if (appid < 0)
    std::snprintf(who, sizeof who, "Connecting client on socket %d", socket);
  else
    std::snprintf(who, sizeof who, "Client 0x%x on socket %d", static_cast<unsigned>(appid),
                  socket);
  EngHeader("Mailman - Unfinished messages at the bound.");
  ENG_TRACE("    %-24s %s: %s %llu %s\n", "Mailman::Dispatch: Warning!", who,
            "unfinished messages would hold more than",
            static_cast<unsigned long long>(MessageReader::SharedBound()),
            "bytes; not read until others finish.");
}

// Follows a reader's pause: its piece time-out stands still while the
// loop does not read it, and starts afresh when it is let in.
void FollowPause(const MessageReader& reader, bool* paused, int64_t* last_progress, int64_t* now) {
  if (*paused && !reader.Paused()) {
    if (*now < 0) *now = Now();
    *last_progress = *now;
  }
  *paused = reader.Paused();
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
  // What it reserved or waited for is free for the others at once.
  g_lines[record].reader.Reset();
  client_gone(record);
}

// Drops a client whose output cannot go ("Client 0x.. <what> <socket>
// <why>"). Reset rather than close: what waits for that peer in the kernel
// is thrown away at once instead of being kept for a reader that never
// comes.
void DropWriter(int record, const char* what, const char* why) {
  int socket = ClientSocket(record);
  ENG_TRACE("    %-24s %s 0x%x %s %d %s\n", "Mailman::Dispatch: Error!", "Client",
            wsi_clients.records[record].appid, what, socket, why);
  LoggerP->Flush();
  if (socket >= 0) {
    linger abort{1, 0};
    setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  client_gone(record);
}

// Drops the clients whose sending stopped since the last look. Dropping
// one notifies others, which may stop more.
void DropFailedPeers() {
  while (!g_failed.empty()) {
    Failed f = g_failed.back();
    g_failed.pop_back();
    int index = spch_handle_index(f.handle);
    int record = index < 0 ? -1 : Find_Client_Handle(index);
    if (record < 0) continue;
    if (f.why == kSendQueueFull)
      DropWriter(record, "has not read socket",
                 "while its output queue passed the bound; dropping it.");
    else
      DropWriter(record, "lost socket", "while the engine was sending; dropping it.");
  }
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
  if (g_pending.size() >= kMaxPending) {
    // Silent connectors must not lock out the clients behind them.
    ENG_TRACE("    %-24s %s %d %s\n", "Mailman::Dispatch: Warning!",
              "Too many connecting clients; closing the oldest, socket", g_pending.front().socket,
              "before its attach request.");
    ClosePending(0);
  }
  int64_t now = Now();
  g_pending.push_back(Pending{s, now + AttachTimeoutMs(), now, MessageReader()});
}

// Bytes that came after the attach request belong to the new client.
void HandOverReader(int socket, MessageReader* reader) {
  if (!reader->Begun() && !reader->Ready()) return;
  for (int i = 0; i < kMaxClients; ++i) {
    if (ClientSocket(i) != socket) continue;
    ClientLine& l = LineOf(i);
    l.reader = std::move(*reader);
    l.last_progress = Now();
    return;
  }
}

void ServePending(std::size_t i) {
  Pending& p = g_pending[i];
  SpchMsgPtr msg;
  int code = 0;
  int error_number = 0;
  switch (p.reader.Read(p.socket, &msg, &code, &error_number)) {
    case MessageReader::Step::kProgress:
      p.last_progress = Now();
      return;
    case MessageReader::Step::kNothing:
      NothingToRead("Select woke on connecting socket", p.socket);
      return;
    case MessageReader::Step::kFailed:
      PendingFailed(i, code, error_number);
      return;
    case MessageReader::Step::kPaused:
      if (p.paused) {
        PendingFailed(i, TQ_RC_ENOCONN, 0);
      } else {
        p.paused = true;
        Paused(-1, p.socket);
      }
      return;
    case MessageReader::Step::kMessage:
      break;
  }
  int s = p.socket;
  MessageReader rest = std::move(p.reader);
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
  HandOverReader(s, &rest);
}

void ServeClient(int record, int socket) {
  ClientLine& l = LineOf(record);
  const bool was_paused = l.paused && l.reader.Paused();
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
    case MessageReader::Step::kPaused:
      if (was_paused) {
        // Served while waiting: the poll saw it hang up.
        ClientReadFailed(record, socket, TQ_RC_ENOCONN, 0);
      } else {
        l.paused = true;
        Paused(wsi_clients.records[record].appid, socket);
      }
      return;
    case MessageReader::Step::kMessage:
      // The next message's first bytes came along: its pieces are timed
      // from now.
      if (l.reader.Begun()) l.last_progress = Now();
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
    case MessageReader::Step::kPaused:  // not bounded: never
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

// Sends what waits for a client whose socket became writable; progress
// restarts its write clock. A failed socket is noted for DropFailedPeers.
void FlushClient(int record, int64_t now) {
  const WsiClientRecord* r = Client_Record(record);
  if (!r) return;
  ClientLine& l = LineOf(record);
  switch (spch_flush_output(r->handle)) {
    case OutputQueue::Flush::kEmptied:
      l.write_since = -1;
      return;
    case OutputQueue::Flush::kProgress:
      l.write_since = now;
      return;
    case OutputQueue::Flush::kNoProgress:
    case OutputQueue::Flush::kFailed:
      return;
  }
}

// A client whose replies all went to the kernel may still not read them.
// Such clients are looked at every half write time-out, never per turn:
// one that has left data unacknowledged for the write time-out is dropped.
bool ProbeCandidate(const _SPCH_CONN_INFO* e, const ClientLine& l) {
  return e->output.empty() && !e->send_failed &&
         (e->bytes_sent != l.probed_sent || l.unacked_since >= 0);
}

void ProbeWriters(int64_t now) {
  for (int i = 0; i < kMaxClients; ++i) {
    const _SPCH_CONN_INFO* e = ClientEntry(i);
    if (!e || e->accepted_socket < 0) continue;
    ClientLine& l = LineOf(i);
    if (!ProbeCandidate(e, l)) continue;
    WriteProgress w = Socket_Write_Progress(e->accepted_socket);
    if (!w.waiting) {
      l.probed_sent = e->bytes_sent;
      l.unacked_since = -1;
    } else if (l.unacked_since < 0 || (w.known && w.acked != l.acked)) {
      l.unacked_since = now;
      l.acked = w.acked;
    } else if (now - l.unacked_since >= WriteTimeoutMs()) {
      DropWriter(i, "has not read socket", "within the write time-out; dropping it.");
    }
  }
}

// The earliest moment at which a deadline runs out, or kNever.
int64_t NextDeadline() {
  int64_t next = kNever;
  for (Pending& p : g_pending) {
    next = std::min(next, p.deadline);
    if (p.reader.Begun() && !p.reader.Paused())
      next = std::min(next, p.last_progress + PieceTimeoutMs());
  }
  for (int i = 0; i < kMaxClients; ++i) {
    if (!Client_Record(i)) continue;
    ClientLine& l = LineOf(i);
    if (l.reader.Begun() && !l.reader.Paused())
      next = std::min(next, l.last_progress + PieceTimeoutMs());
    if (l.write_since >= 0) next = std::min(next, l.write_since + WriteTimeoutMs());
  }
  if (g_next_probe >= 0) next = std::min(next, g_next_probe);
  return next;
}

// Acts on the first deadline that has run out; false when none has.
bool ExpireDeadline(int64_t now) {
  for (std::size_t i = 0; i < g_pending.size(); ++i) {
    Pending& p = g_pending[i];
    if (now >= p.deadline || (p.reader.Begun() && !p.reader.Paused() &&
                              now >= p.last_progress + PieceTimeoutMs())) {
      PendingFailed(i, TQ_RC_ETIMEOUT, ETIMEDOUT);
      return true;
    }
  }
  for (int i = 0; i < kMaxClients; ++i) {
    if (!Client_Record(i)) continue;
    ClientLine& l = LineOf(i);
    if (l.reader.Begun() && !l.reader.Paused() && now >= l.last_progress + PieceTimeoutMs()) {
      l.reader.Reset();
      ClientReadFailed(i, ClientSocket(i), TQ_RC_ETIMEOUT, ETIMEDOUT);
      return true;
    }
    if (l.write_since >= 0 && now >= l.write_since + WriteTimeoutMs()) {
      DropWriter(i, "has not read socket", "within the write time-out; dropping it.");
      return true;
    }
  }
  return false;
}

// The wait of the turn, from the microphone, training and idle states. A
// live device's silence is timed per recording (AudioDeadline), not here.
int StateWaitMs() {
  bool mic_on = Mic_On();
  if (mic_on && wsi_parms.audio_descriptor < 0) return kAudioPollMs;
  if (mic_on) return kNoLimit;
  if (wsi_parms.training) return kLongWaitMs;
  if (wsi_parms.idle && wsi_parms.autokill_seconds >= 0) return wsi_parms.autokill_seconds * 1000;
  return kNoLimit;
}

void NothingReady(bool waited_fully, int* timed_out) {
  if (wsi_parms.idle && waited_fully && timed_out) *timed_out = 1;
}

// Since when the recording in flight has had no audio: from the first turn
// that saw it, then from each turn that served its descriptor. Other
// clients' traffic does not move it, and a new recording starts afresh.
struct AudioClock {
  uint64_t recording = 0;  // UtteranceInFlight::serial, 0 with none
  int64_t since = -1;      // -1: not watching
};
AudioClock g_audio_clock;

// The moment a live device's recording has waited too long for audio, or
// kNever. Only devices that ask to be waited on are timed.
int64_t AudioDeadline(int64_t* now) {
  const bool watched = Mic_On() && wsi_parms.audio_descriptor >= 0 &&
                       wsi_parms.audio_wait && !wsi_parms.training;
  if (!watched) {
    g_audio_clock = AudioClock{};
    return kNever;
  }
  const UtteranceInFlight* recording = Utterance_In_Flight();
  const uint64_t serial = recording != nullptr ? recording->serial : 0;
  if (g_audio_clock.since < 0 || g_audio_clock.recording != serial) {
    if (*now < 0) *now = Now();
    g_audio_clock = AudioClock{serial, *now};
  }
  return g_audio_clock.since + kLongWaitMs;
}

void NoteAudioServed() {
  if (g_audio_clock.since >= 0) g_audio_clock.since = Now();
}

// No audio came in time: the recording ends and its own client hears why.
void AudioTimedOut() {
  g_audio_clock = AudioClock{};
  LogMessage(KDZAE0318W, "Mailman::Dispatch",
             "No audio available after 10 seconds.  Forcing microphone off.");
  // The recording's client hears of it, whoever was served last.
  const UtteranceInFlight* recording = Utterance_In_Flight();
  const int handle = recording != nullptr ? ReplyHandleOf(recording->request_id.c_str()) : -1;
  Force_Mic_Off(0);
  if (handle >= 0)
    spch_report_engine_error(handle, TQ_RC_AUDIO_TIMEOUT, kMicOffState, kAudioTimeoutSeverity);
}

// The descriptors of one turn, kept between turns so that a turn
// allocates nothing.
struct PollSet {
  static constexpr int kNone = -1;
  std::vector<pollfd> fds;
  int wake = kNone;
  int child = kNone;
  int trainer = kNone;  // an adopted training program's end
  int audio = kNone;
  int listen = kNone;
  int pending_first = kNone;  // the pending sockets follow in order
  int client[kMaxClients] = {};  // slot of each client record, or kNone
  int mailbox = kNone;
  bool held_message = false;  // a reader holds a whole message already

  int Add(int fd, short events) {
    fds.push_back(pollfd{fd, events, 0});
    return static_cast<int>(fds.size()) - 1;
  }
  const pollfd& At(int slot) const { return fds[static_cast<std::size_t>(slot)]; }
  // Anything but writability counts: a hang-up or error is read as such.
  bool Readable(int slot) const { return slot != kNone && (At(slot).revents & ~POLLOUT) != 0; }
  bool Writable(int slot) const {
    return slot != kNone && (At(slot).events & POLLOUT) != 0 && At(slot).revents != 0;
  }
};
PollSet g_set;

// Clients with queued output are watched for writing too; their write
// clock starts when the queue is first seen.
void BuildPollSet(const _SPCH_CONN_INFO* mailbox, int64_t* now) {
  PollSet& p = g_set;
  p.fds.clear();
  p.held_message = false;
  p.wake = Catcher::WakeFd() >= 0 ? p.Add(Catcher::WakeFd(), kReadEvents) : PollSet::kNone;
  p.child = Child_Watch_Fd() >= 0 ? p.Add(Child_Watch_Fd(), kReadEvents) : PollSet::kNone;
  p.trainer =
      Adopted_Trainer_Fd() >= 0 ? p.Add(Adopted_Trainer_Fd(), kReadEvents) : PollSet::kNone;
  p.audio = Mic_On() && wsi_parms.audio_descriptor >= 0
                ? p.Add(wsi_parms.audio_descriptor, kReadEvents)
                : PollSet::kNone;
  p.listen = wsi_parms.listening_socket >= 0 ? p.Add(wsi_parms.listening_socket, kReadEvents)
                                             : PollSet::kNone;
  p.pending_first = static_cast<int>(p.fds.size());
  for (Pending& q : g_pending) {
    FollowPause(q.reader, &q.paused, &q.last_progress, now);
    p.Add(q.socket, q.paused ? 0 : kReadEvents);
    p.held_message = p.held_message || q.reader.Ready();
  }
  bool probe = false;
  for (int i = 0; i < kMaxClients; ++i) {
    p.client[i] = PollSet::kNone;
    const _SPCH_CONN_INFO* e = ClientEntry(i);
    if (!e || e->accepted_socket < 0) {
      // What a gone client left unfinished no longer counts against the
      // others.
      g_lines[i].reader.Reset();
      continue;
    }
    ClientLine& l = LineOf(i);
    probe = probe || ProbeCandidate(e, l);
    FollowPause(l.reader, &l.paused, &l.last_progress, now);
    // A waiting peer is not read; poll still reports its error or hang-up,
    // and one that hung up can never finish its message.
    short events = l.paused ? 0 : kReadEvents;
    if (e->output.empty() || e->send_failed) {
      l.write_since = -1;
    } else {
      events = static_cast<short>(events | POLLOUT);
      if (l.write_since < 0) {
        if (*now < 0) *now = Now();
        l.write_since = *now;
      }
    }
    p.client[i] = p.Add(e->accepted_socket, events);
    p.held_message = p.held_message || l.reader.Ready();
  }
  if (!probe) {
    g_next_probe = -1;
  } else if (g_next_probe < 0) {
    if (*now < 0) *now = Now();
    g_next_probe = *now + ProbeIntervalMs();
  }
  p.mailbox = PollSet::kNone;
  if (mailbox->accepted_socket >= 0) {
    bool queued = !mailbox->output.empty() && !mailbox->send_failed;
    p.mailbox = p.Add(mailbox->accepted_socket,
                      static_cast<short>(queued ? kReadEvents | POLLOUT : kReadEvents));
    p.held_message = p.held_message || g_mailbox_reader.Ready();
  }
}

// What one poll found ready, in the order the turns serve it: one item per
// turn, and the next poll once all are served. Clients come in ring order
// from the one after the client served last, so each ready client is
// served once in a sweep.
enum class Source { kWake, kChild, kAudio, kListen, kPending, kClient, kMailbox };
struct ReadyItem {
  Source source;
  int index;       // client record
  int fd;          // the descriptor that was ready
  uint32_t owner;  // the client's connection handle then
};
std::vector<ReadyItem> g_sweep;
std::size_t g_sweep_at = 0;

void PlanSweep(const PollSet& p) {
  g_sweep.clear();
  g_sweep_at = 0;
  auto add = [](Source s, int index, int fd, uint32_t owner) {
    g_sweep.push_back(ReadyItem{s, index, fd, owner});
  };
  if (p.Readable(p.wake)) add(Source::kWake, 0, p.At(p.wake).fd, 0);
  if (p.Readable(p.child)) add(Source::kChild, 0, p.At(p.child).fd, 0);
  if (p.Readable(p.trainer)) add(Source::kChild, 0, p.At(p.trainer).fd, 0);
  if (p.Readable(p.audio)) add(Source::kAudio, 0, p.At(p.audio).fd, 0);
  if (p.Readable(p.listen)) add(Source::kListen, 0, p.At(p.listen).fd, 0);
  for (std::size_t i = 0; i < g_pending.size(); ++i)
    if (p.Readable(p.pending_first + static_cast<int>(i)) || g_pending[i].reader.Ready())
      add(Source::kPending, 0, g_pending[i].socket, 0);
  for (int k = 1; k <= kMaxClients; ++k) {
    int i = (g_last_client + k) % kMaxClients;
    if (p.client[i] == PollSet::kNone) continue;
    if (!p.Readable(p.client[i]) && !g_lines[i].reader.Ready()) continue;
    add(Source::kClient, i, p.At(p.client[i]).fd, g_lines[i].owner);
  }
  if (p.mailbox != PollSet::kNone && (p.Readable(p.mailbox) || g_mailbox_reader.Ready()))
    add(Source::kMailbox, 0, p.At(p.mailbox).fd, 0);
}

// Serves the next item of the sweep that still stands (its socket may have
// gone, or changed hands, since the poll); false when none is left.
bool ServeNext(int* rc) {
  // A signal caught since the poll is acted on before the next event, so
  // nothing that came in after it is served first.
  if (Catcher::Pending()) {
    Catcher::Dispatch();
    return true;
  }
  while (g_sweep_at < g_sweep.size()) {
    const ReadyItem it = g_sweep[g_sweep_at++];
    switch (it.source) {
      case Source::kWake:
        Catcher::Dispatch();
        return true;
      case Source::kChild:
        Drain_Child_Watch();
        return true;
      case Source::kAudio:
        if (!Mic_On() || wsi_parms.audio_descriptor != it.fd) continue;
        NoteAudioServed();
        PAP_Side().Process_Audio();
        PAP_Side().Process_Errors();
        return true;
      case Source::kListen:
        if (wsi_parms.listening_socket != it.fd) continue;
        ServeAccept(it.fd);
        return true;
      case Source::kPending:
        for (std::size_t i = 0; i < g_pending.size(); ++i) {
          if (g_pending[i].socket != it.fd) continue;
          ServePending(i);
          return true;
        }
        continue;
      case Source::kClient:
        if (ClientSocket(it.index) != it.fd || LineOf(it.index).owner != it.owner) continue;
        g_last_client = it.index;
        ServeClient(it.index, it.fd);
        return true;
      case Source::kMailbox: {
        const _SPCH_CONN_INFO* mailbox = get_tconn_ptr(wsi_current.mailbox_handle);
        if (!mailbox || mailbox->accepted_socket != it.fd) continue;
        *rc = ServeMailbox(it.fd);
        return true;
      }
    }
  }
  return false;
}

}  // namespace

Mailman::Mailman() { spch_set_send_failure_hook(NoteSendFailure); }

Mailman::~Mailman() { spch_set_send_failure_hook(nullptr); }

void Set_Mailman_Clock(MailmanClock clock) { g_clock = clock ? clock : SteadyMs; }

void Reset_Mailman_State() {
  for (Pending& p : g_pending) spch_socket_close(p.socket);
  g_pending.clear();
  for (ClientLine& l : g_lines) l.Reset(0);
  g_mailbox_reader.Reset();
  g_last_client = -1;
  g_next_probe = -1;
  g_failed.clear();
  g_sweep.clear();
  g_sweep_at = 0;
  g_audio_clock = AudioClock{};
}

void Start_Idle_Timer() {
  if (wsi_parms.autokill_seconds >= 0 && !wsi_parms.training) wsi_parms.idle = 1;
}

void Stop_Idle_Timer() { wsi_parms.idle = 0; }

int Mailman::Dispatch(int* timed_out) {
  Morvind::Sequence(Trace, 3, "Mailman Dispatch");
  // A turn is outside every request: what it serves names its own session.
  const OutsideRequests turn;
  if (wsi_parms.training) Stop_Idle_Timer();
  int state_wait = StateWaitMs();

  _SPCH_CONN_INFO* mailbox = get_tconn_ptr(wsi_current.mailbox_handle);
  if (!mailbox) {
    LogMessage(KDZAE0109E, "Mailman Dispatch",
               "Failed to establish addressability to engine's mailbox.");
    return -1;
  }
  DropFailedPeers();
  int rc = 0;
  if (ServeNext(&rc)) {
    DropFailedPeers();
    return rc;
  }

  int64_t now = -1;  // the clock is read only when a turn needs it
  BuildPollSet(mailbox, &now);
  PollSet& p = g_set;
  const int64_t audio_due = AudioDeadline(&now);
  int64_t next = std::min(NextDeadline(), audio_due);
  bool timed = next != kNever || state_wait >= 0;
  if (timed && now < 0) now = Now();
  int wait = state_wait;
  if (p.held_message) {
    wait = 0;
  } else if (next != kNever) {
    int64_t until = std::max<int64_t>(0, next - now);
    if (wait < 0 || until < wait) wait = static_cast<int>(std::min<int64_t>(until, INT_MAX));
  }
  int64_t start = now;
  int ready = PollWritingTrace(p.fds.data(), p.fds.size(), wait);
  bool failed = ready < 0;
  if (failed) {
    if (errno == EINTR) return 0;  // the wake pipe is served next turn
    ready = 0;
  }
  // Deadlines are kept even while something is always ready.
  if (timed) now = Now();
  if (g_next_probe >= 0 && now >= g_next_probe) {
    g_next_probe = -1;
    ProbeWriters(now);
  }
  if (next != kNever && now >= next && ExpireDeadline(now)) return 0;
  // Audio that came with the deadline is served, not timed out.
  if (audio_due != kNever && now >= audio_due && !p.Readable(p.audio)) {
    AudioTimedOut();
    return 0;
  }
  if (ready == 0 && !p.held_message) {
    bool waited_fully = failed || (state_wait >= 0 && now - start >= state_wait);
    NothingReady(waited_fully, timed_out);
    return 0;
  }

  // Output goes first; it runs no handler, so it is not the turn's event.
  if (ready > 0) {
    now = Now();
    for (int i = 0; i < kMaxClients; ++i)
      if (p.Writable(p.client[i])) FlushClient(i, now);
    if (p.Writable(p.mailbox)) spch_flush_output(wsi_current.mailbox_handle);
  }
  PlanSweep(p);
  ServeNext(&rc);
  DropFailedPeers();
  return rc;
}

void Flush_Client_Output(int budget_ms) {
  // The real clock: this must end even when a test holds the loop's clock.
  int64_t end = SteadyMs() + budget_ms;
  std::vector<pollfd> fds;
  std::vector<int> handles;
  for (;;) {
    fds.clear();
    handles.clear();
    for (int i = 0; i < kMaxClients; ++i) {
      const _SPCH_CONN_INFO* e = ClientEntry(i);
      if (!e || e->accepted_socket < 0 || e->output.empty() || e->send_failed) continue;
      fds.push_back(pollfd{e->accepted_socket, POLLOUT, 0});
      handles.push_back(Client_Record(i)->handle);
    }
    int64_t left = end - SteadyMs();
    if (fds.empty() || left <= 0) return;
    int ready = poll(fds.data(), fds.size(), static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    for (std::size_t k = 0; k < fds.size(); ++k)
      if (fds[k].revents != 0) spch_flush_output(handles[k]);
  }
}

int Check_On_Children(int may_arm_idle) {
  Morvind::Sequence(Trace, 3, "WSI Check_On_Children");
  if (!Take_Child_Note()) return 0;
  Drain_Child_Watch();  // the note is taken: its wake-up is spent too
  bool training_ended = wsi_parms.training && !Training_Is_Running(nullptr);
  // A program a killed engine started holds none of this engine's locks.
  const bool adopted = Take_Adopted_Trainer_End();
  // Reap any other child that has ended. A training child that ends after
  // the look above stays for the next note.
  for (;;) {
    siginfo_t info{};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) break;
    if (info.si_pid == wsi_parms.training_pid) break;
    waitpid(info.si_pid, nullptr, WNOHANG);
  }
  if (!training_ended) return 0;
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
  // The enrollment's own locks, whichever session started since.
  if (!adopted && !wsi_parms.training_lock_path.empty()) {
    UnlockSession(wsi_parms.training_lock_path.c_str(), wsi_parms.training_lock_time);
    UnlockUserid(wsi_parms.training_lock_path.c_str(), wsi_parms.training_lock_time);
  }
  wsi_parms.training_lock_path.clear();
  if (may_arm_idle && !wsi_parms.session_open) Start_Idle_Timer();
  return 0;
}

void Force_Mic_Off(int keep_enrollment_data) {
  Morvind::Sequence(Trace, 1, "WSI Force_Mic_Off");
  // The recording says whose it is and what it keeps: no client record,
  // free or in use, and no session served since, decides that.
  End_Recording(keep_enrollment_data ? RecordingEnd::kInputEnded : RecordingEnd::kInterrupted);
}
