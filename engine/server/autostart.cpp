#include "server/autostart.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/stored_file.h"
#include "protocol/socket.h"
#include "protocol/wire.h"
#include "server/server_records.h"

namespace {

// The engine works in its run directory, so the key file is named from
// there; a relative run directory text would not name it any more.
constexpr char kHere[] = ".";
constexpr int kMaxIdleWaits = 15;
constexpr key_t kKeyLowBits = 0x00FFFFFF;

std::string KeyFile(const char* directory) {
  return std::string(directory) + "/" + kAutostartKeyFile;
}

void* const kNotAttached = reinterpret_cast<void*>(-1);

// Is the segment an engine's that still runs? Its maker must be alive and
// keep it attached: a killed engine's attachment goes with it, while a
// client that reads the segment attaches for a moment only.
bool HeldByRunningEngine(int id, AutostartOwner* owner) {
  shmid_ds info{};
  if (shmctl(id, IPC_STAT, &info) != 0 || info.shm_nattch == 0 || info.shm_cpid <= 0)
    return false;
  if (kill(info.shm_cpid, 0) != 0 && errno != EPERM) return false;
  *owner = AutostartOwner{};
  owner->pid = info.shm_cpid;
  if (info.shm_segsz >= kAutostartSegmentSize) {
    void* at = shmat(id, nullptr, SHM_RDONLY);
    if (at != kNotAttached) {
      const auto* bytes = static_cast<const uint8_t*>(at);
      owner->port = wire::LoadI32(bytes + autostart_seg::kPort);
      const char* dir = reinterpret_cast<const char*>(bytes + autostart_seg::kRunDirectory);
      owner->run_directory.assign(dir, strnlen(dir, autostart_seg::kRunDirectorySize));
      shmdt(at);
    }
  }
  return true;
}

void PublishRunDirectory(uint8_t* seg) {
  const char* run = wsi_parms.run_directory ? wsi_parms.run_directory : "";
  std::size_t n = std::strlen(run);
  if (n >= autostart_seg::kRunDirectorySize) n = autostart_seg::kRunDirectorySize - 1;
  std::memcpy(seg + autostart_seg::kRunDirectory, run, n);
  seg[autostart_seg::kRunDirectory + n] = '\0';
}

// How an engine's claim on the key file ended.
enum class Claim { kOurs, kTaken, kFailed };
constexpr int kClaimAttempts = 8;

// Opens the key file (made when missing, never truncated: another engine
// may be keyed from it) and takes its flock, held for the engine's life.
// A file that was unlinked or replaced between the open and the lock is
// no anchor any more: the claim starts again with the one in its place.
Claim ClaimKeyFile(const std::string& file, int* fd_out) {
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    const int fd = OpenStoredFileAt(AT_FDCWD, file.c_str(), O_CREAT | O_WRONLY,
                                    StoredLinks::kRefuse, 0660, kStreamedFile, nullptr);
    if (fd < 0) return Claim::kFailed;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      close(fd);
      return err == EWOULDBLOCK ? Claim::kTaken : Claim::kFailed;
    }
    struct stat held;
    struct stat named;
    if (fstat(fd, &held) == 0 && stat(file.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      *fd_out = fd;
      return Claim::kOurs;
    }
    close(fd);
  }
  return Claim::kFailed;
}

// What the segment of a directory whose key file another engine holds says
// of that engine, when it has published it yet: the first of the probed
// keys that names this directory.
void DescribeHolder(AutostartOwner* owner) {
  if (owner == nullptr) return;
  *owner = AutostartOwner{};
  const key_t base = Autostart_Key(kHere);
  if (base == -1) return;
  const std::string here = wsi_parms.run_directory ? wsi_parms.run_directory : "";
  for (int step = 0; step < kAutostartKeyProbes; ++step) {
    const int id = shmget(Autostart_Probe_Key(base, step), 0, 0);
    AutostartOwner running;
    if (id >= 0 && HeldByRunningEngine(id, &running) && running.run_directory == here) {
      *owner = running;
      return;
    }
  }
}

// What stands at a key this engine probes.
enum class AtKey { kFree, kOurs, kOthers, kFailed };

// A segment at the key is stale when its maker is dead, when it is too small
// to be a segment, or when it names a directory but nobody keeps it attached: every engine names its directory
// right after attaching and stays attached for life. A live engine's
// segment is this directory's (an engine runs here) or another's, whose key
// collides with ours; one that names nothing yet is being made.
AtKey JudgeKey(key_t key, const std::string& here, AutostartOwner* owner) {
  const int id = shmget(key, 0, 0);
  if (id < 0) return errno == ENOENT ? AtKey::kFree : AtKey::kOthers;
  shmid_ds info{};
  if (shmctl(id, IPC_STAT, &info) != 0) return AtKey::kOthers;
  const bool alive =
      info.shm_cpid > 0 && (kill(info.shm_cpid, 0) == 0 || errno == EPERM);
  AutostartOwner found;
  found.pid = info.shm_cpid;
  if (info.shm_segsz >= kAutostartSegmentSize) {
    void* at = shmat(id, nullptr, SHM_RDONLY);
    if (at != kNotAttached) {
      const auto* bytes = static_cast<const uint8_t*>(at);
      found.port = wire::LoadI32(bytes + autostart_seg::kPort);
      const char* dir = reinterpret_cast<const char*>(bytes + autostart_seg::kRunDirectory);
      found.run_directory.assign(dir, strnlen(dir, autostart_seg::kRunDirectorySize));
      shmdt(at);
    }
  }
  // One of another size is no engine's at all.
  const bool stale = !alive || info.shm_segsz < kAutostartSegmentSize ||
                     (info.shm_nattch == 0 && !found.run_directory.empty());
  if (stale) {
    shmctl(id, IPC_RMID, nullptr);
    return AtKey::kFree;
  }
  if (found.run_directory != here) return AtKey::kOthers;
  if (owner) *owner = found;
  return AtKey::kOurs;
}

}  // namespace

key_t Autostart_Key(const char* run_directory) {
  key_t k = ftok(KeyFile(run_directory).c_str(), kAutostartProjectId);
  if (k == -1) return -1;
  return (k & kKeyLowBits) | kAutostartKeyTop;
}

key_t Autostart_Probe_Key(key_t base, int step) {
  return ((base + step) & kKeyLowBits) | kAutostartKeyTop;
}

int Create_Autostart_Seg(AutostartOwner* owner) {
  std::string file = KeyFile(kHere);
  int fd = -1;
  // The key file's lock decides between engines started together; the
  // segment alone cannot, being made and attached in two steps.
  switch (ClaimKeyFile(file, &fd)) {
    case Claim::kOurs:
      break;
    case Claim::kTaken:
      DescribeHolder(owner);
      return kAutostartInUse;
    case Claim::kFailed:
      return -1;
  }
  wsi_parms.autostart_key_fd = fd;
  const key_t base = Autostart_Key(kHere);
  if (base == -1) return -1;
  const std::string here = wsi_parms.run_directory ? wsi_parms.run_directory : "";
  // Keys of two directories may collide (24 bits of a file's identity): a
  // key another directory's engine holds is passed for the next, in the
  // order clients look.
  for (int step = 0; step < kAutostartKeyProbes; ++step) {
    const key_t key = Autostart_Probe_Key(base, step);
    int id = -1;
    for (int attempt = 0; attempt < 2 && id < 0; ++attempt) {
      id = shmget(key, kAutostartSegmentSize, IPC_CREAT | IPC_EXCL | kAutostartSegmentMode);
      if (id >= 0) break;
      if (errno != EEXIST) return -1;
      AutostartOwner running;
      const AtKey at = JudgeKey(key, here, &running);
      if (at == AtKey::kOurs) {
        // The key file is that engine's anchor too: it must outlive us.
        close(fd);
        wsi_parms.autostart_key_fd = -1;
        if (owner) *owner = running;
        return kAutostartInUse;
      }
      if (at != AtKey::kFree) break;
    }
    if (id < 0) continue;
    void* address = shmat(id, nullptr, 0);
    if (address == kNotAttached) {
      shmctl(id, IPC_RMID, nullptr);
      return -1;
    }
    wsi_parms.autostart_segment_id = id;
    wsi_parms.autostart_segment = address;
    // Named at once, so that an engine probing this key sees whose it is.
    PublishRunDirectory(static_cast<uint8_t*>(address));
    return 0;
  }
  return -1;
}

bool Send_With_Backoff(int socket, const uint8_t* bytes, std::size_t count) {
  std::size_t sent = 0;
  int waits = 0;
  int wait_ms = 1;
  while (sent < count) {
    ssize_t n = send(socket, bytes + sent, count - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      waits = 0;
      wait_ms = 1;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (waits == kMaxIdleWaits) return false;
      pollfd p{socket, POLLOUT, 0};
      poll(&p, 1, wait_ms);
      ++waits;
      wait_ms *= 2;
      continue;
    }
    return false;
  }
  return true;
}

void Engine_Autostart_Complete() {
  if (auto* seg = static_cast<uint8_t*>(wsi_parms.autostart_segment)) {
    wire::StoreI32(seg + autostart_seg::kPort, wsi_parms.listening_port);
    PublishRunDirectory(seg);
  }
  if (wsi_parms.autostart_port < 0) return;
  char path[32];
  std::snprintf(path, sizeof path, "%d@localhost", wsi_parms.autostart_port);
  int s = spch_socket_connect(path);
  if (s < 0) return;
  uint8_t record[kAutostartRecordSize] = {};
  wire::StoreI32(record, wsi_parms.listening_port);
  Send_With_Backoff(s, record, sizeof record);
  spch_socket_close(s);
}

void Remove_Autostart_Seg() {
  if (wsi_parms.autostart_segment) {
    shmdt(wsi_parms.autostart_segment);
    wsi_parms.autostart_segment = nullptr;
  }
  if (wsi_parms.autostart_segment_id >= 0) {
    shmctl(wsi_parms.autostart_segment_id, IPC_RMID, nullptr);
    wsi_parms.autostart_segment_id = -1;
  }
  if (wsi_parms.autostart_key_fd >= 0) {
    // Unlinked while still locked: an engine that opened it meanwhile finds
    // it replaced once it gets the lock, and makes a new one.
    unlink(KeyFile(kHere).c_str());
    close(wsi_parms.autostart_key_fd);
    wsi_parms.autostart_key_fd = -1;
  }
}
