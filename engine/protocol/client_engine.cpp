#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "protocol/client_half.h"
#include "protocol/return_codes.h"
#include "protocol/wire.h"

namespace {

// The engine's autostart segment, as the engine publishes it: a System V
// segment keyed from the file ".autostart_seg" in its run directory, with
// the listening port (i32) at 0 and the run directory (NUL-terminated) at 4.
// Another directory's engine may hold the key: the engine then took the
// next free one of kKeyProbes keys (server/autostart.h), which are looked
// through in the same order.
constexpr char kKeyFile[] = "/.autostart_seg";
constexpr int kProjectId = '!';
constexpr key_t kKeyLowBits = 0x00FFFFFF;
constexpr key_t kKeyTop = 0x21000000;
constexpr std::size_t kSegmentSize = 4100;
constexpr std::size_t kPortAt = 0;
constexpr std::size_t kRunDirectoryAt = 4;
constexpr std::size_t kRunDirectorySize = 4096;
constexpr int kHighestPort = 65535;
constexpr int kKeyProbes = 16;

bool KeyFileOpens(const std::string& path) {
  // raw open: the client library, in the client's process, not the engine.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// What a segment holds: its port and run directory, and whether anyone
// keeps it attached (a killed engine's is not).
struct Published {
  int port = 0;
  std::string run_directory;
  bool attached = false;
};

// false when there is no segment of the full size to read.
bool ReadSegment(key_t key, Published* out) {
  int id = shmget(key, 0, 0);
  if (id < 0) return false;
  shmid_ds info{};
  if (shmctl(id, IPC_STAT, &info) != 0 || info.shm_segsz < kSegmentSize) return false;
  out->attached = info.shm_nattch > 0;
  void* at = shmat(id, nullptr, SHM_RDONLY);
  if (at == reinterpret_cast<void*>(-1)) return false;
  const auto* bytes = static_cast<const uint8_t*>(at);
  out->port = wire::LoadI32(bytes + kPortAt);
  const char* dir = reinterpret_cast<const char*>(bytes + kRunDirectoryAt);
  out->run_directory.assign(dir, strnlen(dir, kRunDirectorySize));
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
  const key_t base = ftok(path.c_str(), kProjectId);
  if (base == -1) return TQ_RC_ENOCONN;
  const std::string resolved = ResolvedRunDirectory(run_directory);
  // The first segment naming the directory that an engine keeps attached;
  // else the first a killed one left, whose address says which engine is
  // gone when nothing answers there.
  std::optional<Published> found;
  for (int step = 0; step < kKeyProbes; ++step) {
    const key_t key = ((base + step) & kKeyLowBits) | kKeyTop;
    Published seg;
    if (!ReadSegment(key, &seg)) continue;
    if (seg.run_directory != run_directory && seg.run_directory != resolved) continue;
    if (!found || (seg.attached && !found->attached)) found = seg;
    if (seg.attached) break;
  }
  // A port of 0 means the engine has not published yet.
  if (!found || found->port <= 0 || found->port > kHighestPort) return TQ_RC_ENOCONN;
  std::snprintf(connection->engine_address, sizeof connection->engine_address, "%d@localhost",
                found->port);
  return TQ_RC_OK;
}
