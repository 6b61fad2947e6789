#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol/client_half.h"
#include "protocol/return_codes.h"
#include "protocol/wire.h"

namespace {

// The engine's autostart segment, as the engine publishes it: a System V
// segment keyed from the file ".autostart_seg" in its run directory, with
// the listening port (i32) at 0 and the run directory (NUL-terminated) at 4.
constexpr char kKeyFile[] = "/.autostart_seg";
constexpr int kProjectId = '!';
constexpr key_t kKeyLowBits = 0x00FFFFFF;
constexpr key_t kKeyTop = 0x21000000;
constexpr std::size_t kSegmentSize = 4100;
constexpr std::size_t kPortAt = 0;
constexpr std::size_t kRunDirectoryAt = 4;
constexpr std::size_t kRunDirectorySize = 4096;
constexpr int kHighestPort = 65535;

bool KeyFileOpens(const std::string& path) {
  // raw open: the client library, in the client's process, not the engine.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// The port and run directory the segment holds; false when there is no
// segment of the full size to read.
bool ReadSegment(key_t key, int* port, std::string* run_directory) {
  int id = shmget(key, 0, 0);
  if (id < 0) return false;
  shmid_ds info{};
  if (shmctl(id, IPC_STAT, &info) != 0 || info.shm_segsz < kSegmentSize) return false;
  void* at = shmat(id, nullptr, SHM_RDONLY);
  if (at == reinterpret_cast<void*>(-1)) return false;
  const auto* bytes = static_cast<const uint8_t*>(at);
  *port = wire::LoadI32(bytes + kPortAt);
  const char* dir = reinterpret_cast<const char*>(bytes + kRunDirectoryAt);
  run_directory->assign(dir, strnlen(dir, kRunDirectorySize));
  shmdt(at);
  return true;
}

}  // namespace

std::string ResolvedRunDirectory(const char* text) {
  if (text == nullptr) return "";
  if (*text == '\0') return text;
  char resolved[PATH_MAX];
  if (realpath(text, resolved) == nullptr) return text;
  return resolved;
}

int spch_query_engine(tq_connection* connection, const char* run_directory) {
  if (connection == nullptr || run_directory == nullptr) return TQ_RC_ENOCONN;
  std::string path = std::string(run_directory) + kKeyFile;
  if (!KeyFileOpens(path)) return TQ_RC_ENOCONN;
  key_t key = ftok(path.c_str(), kProjectId);
  if (key == -1) return TQ_RC_ENOCONN;
  key = (key & kKeyLowBits) | kKeyTop;
  int port = 0;
  std::string published;
  if (!ReadSegment(key, &port, &published)) return TQ_RC_ENOCONN;
  // A port of 0 means the engine has not published yet.
  bool same = published == run_directory || published == ResolvedRunDirectory(run_directory);
  if (!same || port <= 0 || port > kHighestPort) return TQ_RC_ENOCONN;
  std::snprintf(connection->engine_address, sizeof connection->engine_address, "%d@localhost",
                port);
  return TQ_RC_OK;
}
