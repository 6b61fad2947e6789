/*
 * Remembers in a file which process is the training program, so that a later server process can
 * find it still running. A process is known by its pid, start time and boot id together, since the
 * system reuses pids. Record_Trainer writes that identity; Adopt_Recorded_Trainer reads it back,
 * compares it with the live process and keeps it in g_adopted. When Adopted_Trainer_Running finds
 * the process gone, the adoption ends and g_end_pending stays set until Take_Adopted_Trainer_End
 * collects it.
 */
#include "server/trainer_record.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/logfile.h"
#include "foundation/stored_file.h"
#include "protocol/wire.h"
#include "server/server_records.h"

namespace trainer_record {

namespace {

constexpr char kBootIdFile[] = "/proc/sys/kernel/random/boot_id";
constexpr std::size_t kStatMost = 4096;
// Fields of /proc/<pid>/stat after the command's closing parenthesis: the
// state is the first, the start time the twentieth.
constexpr int kStartField = 19;

// Reads at most size bytes of a small /proc file; false when it cannot.
bool ReadSmall(const char* path, std::string* out, std::size_t size) {
  // raw open: a /proc file, which is neither stored nor regular.
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->assign(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, out->data() + got, size - got);
    // An interrupted read is repeated; end of file or another error ends the loop, and the bytes
    // read so far are kept.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  out->resize(got);
  return got > 0;
}

bool BootId(std::string* out) {
  std::string text;
  if (!ReadSmall(kBootIdFile, &text, kBootSize)) return false;
  // Without a newline the search gives npos, and substr then takes the whole text.
  const std::size_t end = text.find_first_of("\n");
  *out = text.substr(0, end);
  // The id must be shorter than its field, because Load refuses a record without a closing NUL.
  return !out->empty() && out->size() < kBootSize;
}

}  // namespace

bool Identify(pid_t pid, Identity* out) {
  // For kill, 0 and negative numbers address process groups, and 1 is the init process.
  if (pid < 2) return false;
  // Signal 0 delivers nothing and only tests that the process exists; EPERM means it exists but
  // may not be signalled.
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
  std::string stat;
  if (!ReadSmall(path, &stat, kStatMost)) return false;
  // The command name may itself hold spaces and parentheses, as in "77 (my (x) job) S 1", so
  // fields are counted from the last one.
  const std::size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos) return false;
  const char* p = stat.c_str() + close_paren + 1;
  char state = 0;
  uint64_t start = 0;
  for (int field = 0; field <= kStartField; ++field) {
    while (*p == ' ') ++p;
    if (*p == '\0') return false;
    const char* word = p;
    while (*p != ' ' && *p != '\0') ++p;
    if (field == 0) state = *word;
    if (field == kStartField) {
      char* end = nullptr;
      errno = 0;
      const unsigned long long v = std::strtoull(word, &end, 10);
      // The number must fill the whole word and fit its type.
      if (errno != 0 || end != p) return false;
      start = v;
    }
  }
  // An ended process waiting to be reaped trains no more.
  if (state == 'Z' || state == 'X' || state == 'x') return false;
  Identity id;
  id.pid = pid;
  id.start = start;
  // Start times count from boot, so the same pid and start time could occur again after a reboot;
  // the boot id tells them apart.
  if (!BootId(&id.boot)) return false;
  *out = id;
  return true;
}

void Store(const Identity& id, uint8_t out[kSize]) {
  // Clearing first gives unused bytes a fixed value and supplies the NUL after the boot id.
  std::memset(out, 0, kSize);
  wire::StoreU32(out + kFormatAt, kFormat);
  wire::StoreI32(out + kPidAt, static_cast<int32_t>(id.pid));
  // The low half goes first: a start of 0x100000002 is stored as 2, then 1, and Load joins them in
  // the same order.
  wire::StoreU32(out + kStartAt, static_cast<uint32_t>(id.start));
  wire::StoreU32(out + kStartAt + 4, static_cast<uint32_t>(id.start >> 32));
  std::memcpy(out + kBootAt, id.boot.data(), std::min(id.boot.size(), kBootSize - 1));
}

bool Load(const uint8_t in[kSize], Identity* out) {
  if (wire::LoadU32(in + kFormatAt) != kFormat) return false;
  const int32_t pid = wire::LoadI32(in + kPidAt);
  if (pid < 2) return false;
  const char* boot = reinterpret_cast<const char*>(in + kBootAt);
  // The length is bounded by the field, so a result of kBootSize means that no NUL was found.
  const std::size_t boot_size = strnlen(boot, kBootSize);
  if (boot_size == 0 || boot_size == kBootSize) return false;
  out->pid = pid;
  out->start = static_cast<uint64_t>(wire::LoadU32(in + kStartAt)) |
               (static_cast<uint64_t>(wire::LoadU32(in + kStartAt + 4)) << 32);
  out->boot.assign(boot, boot_size);
  return true;
}

}  // namespace trainer_record

namespace {

using trainer_record::Identity;

struct Adopted {
  Identity id;
  int fd = -1;  // a pidfd: readable once the process ended
};
Adopted g_adopted;
// An adopted program ended and the server has not settled it yet.
bool g_end_pending = false;

bool ReadRecord(Identity* out) {
  off_t size = 0;
  const int fd = OpenStoredFile(trainer_record::kFileName, O_RDONLY, StoredLinks::kRefuse,
                                kStreamedFile, &size);
  if (fd < 0) return false;
  uint8_t raw[trainer_record::kSize];
  bool ok = size == static_cast<off_t>(sizeof raw);
  ok = ok && read(fd, raw, sizeof raw) == static_cast<ssize_t>(sizeof raw);
  close(fd);
  return ok && trainer_record::Load(raw, out);
}

void EndAdoption() {
  if (g_adopted.fd >= 0) close(g_adopted.fd);
  // A positive pid marks an adoption in progress, so it is tested before the record is reset
  // below. A pending end that was not yet collected is kept.
  g_end_pending = g_end_pending || g_adopted.id.pid > 0;
  g_adopted = Adopted{};
}

}  // namespace

bool Record_Trainer(pid_t pid) {
  Identity id;
  if (!trainer_record::Identify(pid, &id)) return false;
  uint8_t raw[trainer_record::kSize];
  trainer_record::Store(id, raw);
  // The record is written under another name and renamed into place, so a reader finds either the
  // old record or the complete new one.
  const std::string temporary = std::string(trainer_record::kFileName) + ".tmp";
  const int fd =
      OpenStoredFile(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, StoredLinks::kRefuse);
  if (fd < 0) return false;
  bool ok = write(fd, raw, sizeof raw) == static_cast<ssize_t>(sizeof raw);
  // The call stands before "&& ok" here and in the next line, so the descriptor is closed even
  // after a failed write.
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temporary.c_str(), trainer_record::kFileName) == 0) return true;
  (void)unlink(temporary.c_str());
  return false;
}

void Forget_Trainer() { (void)unlink(trainer_record::kFileName); }

bool Adopt_Recorded_Trainer() {
  // This closes the descriptor of an earlier adoption; the end it may flag is dropped by the next
  // line.
  EndAdoption();
  g_end_pending = false;
  Identity recorded;
  Identity now;
  if (!ReadRecord(&recorded) || !trainer_record::Identify(recorded.pid, &now) ||
      !(now == recorded)) {
    // A record that is unreadable or no longer matches a live process is removed, so the next
    // start does not meet it again.
    Forget_Trainer();
    return false;
  }
  // Watched through a descriptor of its own; the identity is read again
  // once that is open, so the descriptor is the recorded process's.
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, recorded.pid, 0));
  // The process could end and its pid be reused between the first check and the opening of the
  // descriptor.
  if (fd >= 0 && (!trainer_record::Identify(recorded.pid, &now) || !(now == recorded))) {
    close(fd);
    Forget_Trainer();
    return false;
  }
  g_adopted.id = recorded;
  // Adoption goes on without a descriptor, as on kernels that lack the call; the end is then
  // noticed by Adopted_Trainer_Running.
  g_adopted.fd = fd >= 0 ? fd : -1;
  wsi_parms.training_pid = recorded.pid;
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %ld\n", "Training program still runs, pid",
            static_cast<long>(recorded.pid));
  return true;
}

pid_t Adopted_Trainer() { return g_adopted.id.pid; }

bool Adopted_Trainer_Running() {
  if (g_adopted.id.pid <= 0) return false;
  Identity now;
  if (trainer_record::Identify(g_adopted.id.pid, &now) && now == g_adopted.id) return true;
  EndAdoption();
  Forget_Trainer();
  return false;
}

// The descriptor stays owned here and is closed when the adoption ends, so callers must not close
// it. It is -1 when there is none.
int Adopted_Trainer_Fd() { return g_adopted.fd; }

bool Adopted_Trainer_End_Pending() { return g_end_pending; }

// Reports an end once: a second call returns false until another adoption ends.
bool Take_Adopted_Trainer_End() {
  const bool ended = g_end_pending;
  g_end_pending = false;
  return ended;
}
