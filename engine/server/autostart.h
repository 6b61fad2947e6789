#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The autostart segment: System V shared memory through which a starter
// finds a running engine, keyed from the file ".autostart_seg" in the run
// directory. Two directories' keys can collide: an engine whose key another
// directory's engine holds takes the next of kAutostartKeyProbes keys, and a
// client looks through the same keys in the same order for the segment that
// names its directory. Layout (host byte order, which is little-endian here):
//   0  i32   listening port
//   4  4096  run directory, NUL-terminated
// The autostart record is what the engine sends once to a starter that
// listens on the autostart port: the listening port (i32) and 24 zero
// bytes.

inline constexpr char kAutostartKeyFile[] = ".autostart_seg";
inline constexpr int kAutostartProjectId = 33;
inline constexpr key_t kAutostartKeyTop = 0x21000000;
inline constexpr std::size_t kAutostartSegmentSize = 4100;
inline constexpr std::size_t kAutostartRecordSize = 28;
inline constexpr int kAutostartSegmentMode = 0770;
namespace autostart_seg {
inline constexpr std::size_t kPort = 0;
inline constexpr std::size_t kRunDirectory = 4;
inline constexpr std::size_t kRunDirectorySize = 4096;
}  // namespace autostart_seg

// The segment's key for a run directory whose key file exists: ftok of the
// key file with project id 33, its top byte forced to 0x21. -1 when ftok
// fails.
key_t Autostart_Key(const char* run_directory);
// How many keys from a directory's own are tried, and the key tried at step
// (0: base itself), the low 24 bits counting on and wrapping.
inline constexpr int kAutostartKeyProbes = 16;
key_t Autostart_Probe_Key(key_t base, int step);

// The engine that holds a run directory's segment.
struct AutostartOwner {
  pid_t pid = 0;              // the process that made the segment
  int32_t port = 0;           // the listening port it published; 0 until it listens
  std::string run_directory;  // the directory it published; empty until then
};

// Create_Autostart_Seg's result when another engine runs in the directory.
inline constexpr int kAutostartInUse = -2;

// Creates the key file (never truncated) and takes its exclusive flock,
// held open for the engine's life; then makes the segment at the first
// probed key that is free, attaches it and writes the run directory into it
// (port 0 until Engine_Autostart_Complete). A key file whose lock another
// process holds means an engine runs in this directory (also one started in
// the same instant): kAutostartInUse, with what its segment tells of it in
// *owner (pid 0 while it has none). A segment at a probed key is stale, and
// replaced, when its maker is dead or when it names a directory and nobody
// keeps it attached; a live one that names this directory is an engine
// running here (its segment and key file are left alone, nothing is kept
// open, kAutostartInUse with that engine in *owner); any other live one is
// passed by. 0, kAutostartInUse, or -1 (the key file stays; also when every
// probed key is another's).
int Create_Autostart_Seg(AutostartOwner* owner = nullptr);
// Writes the listening port and the run directory into the segment and,
// when an autostart port was given, sends the autostart record to
// "<port>@localhost" (failures are silent).
void Engine_Autostart_Complete();
// Detaches and removes the segment, deletes the key file and then closes it
// (its lock goes last). Safe to call more than once.
void Remove_Autostart_Seg();

// Sends bytes on a non-blocking socket, waiting 1, 2, 4 ... ms while it
// would block and giving up after 15 waits in a row without progress. true
// when everything went.
bool Send_With_Backoff(int socket, const uint8_t* bytes, std::size_t count);
