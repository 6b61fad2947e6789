#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The training program outlives a killed engine. So that the engine started
// next in the same run directory knows it still trains, the engine records
// the program it started in "trainer.rec" in the run directory (its
// working directory), 56 bytes, little-endian:
//   0   u32       format, 1
//   4   i32       process id
//   8   u32 + u32 start time, clock ticks after boot (low word, high word)
//   16  char[40]  boot id of the system, NUL-filled
// A process is the recorded one only while its id, start time and boot all
// agree and it has not ended (a zombie has). The record goes when the
// program is seen to end.
namespace trainer_record {

inline constexpr char kFileName[] = "trainer.rec";
inline constexpr std::size_t kSize = 56;
inline constexpr std::size_t kFormatAt = 0;
inline constexpr std::size_t kPidAt = 4;
inline constexpr std::size_t kStartAt = 8;
inline constexpr std::size_t kBootAt = 16;
inline constexpr std::size_t kBootSize = 40;
inline constexpr uint32_t kFormat = 1;
static_assert(kBootAt + kBootSize == kSize, "trainer record layout");

// Who a process is: its id, its start time and the boot it runs in.
struct Identity {
  pid_t pid = 0;
  uint64_t start = 0;
  std::string boot;
  bool operator==(const Identity&) const = default;
};

// The identity of a running (not ended) process; false when there is none
// with that id or it cannot be read.
bool Identify(pid_t pid, Identity* out);

void Store(const Identity& id, uint8_t out[kSize]);
// False for another format, a process id below 2, or a boot id that is
// empty or fills its field.
bool Load(const uint8_t in[kSize], Identity* out);

}  // namespace trainer_record

// Records the training program the engine just started (pid) in the run
// directory, through a temporary file renamed into place. False when it
// cannot be identified or written (the training runs all the same).
bool Record_Trainer(pid_t pid);
// Removes the record.
void Forget_Trainer();
// At start-up: when the record names a training program that still runs,
// the engine takes it for its own (wsi_parms.training_pid) and watches it;
// otherwise the record goes. True when one was adopted.
bool Adopt_Recorded_Trainer();
// The adopted program's process id, 0 when none.
pid_t Adopted_Trainer();
// Whether the adopted program still runs; once it has ended the adoption
// and the record go.
bool Adopted_Trainer_Running();
// Readable once the adopted program ended; -1 when none is adopted.
int Adopted_Trainer_Fd();
// Whoever first sees the adopted program's end ends the adoption; the
// server's child check settles it later. Pending: an end not yet settled.
// Take: the same, and it counts as settled.
bool Adopted_Trainer_End_Pending();
bool Take_Adopted_Trainer_End();
