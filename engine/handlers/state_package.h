#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The engine state package (binary item 2): one session's adaptive state as
// a client fetches it and later hands it back. The general package layout
// with a CRC behind it; every integer 32-bit little-endian, offsets from the
// package start:
//
//   0        "PKG1"
//   4        T = 8 * (n + 1), the end of the entry table (2 <= n <= 5)
//   8i       name of entry i (three letters and a NUL), i = 1 .. n
//   8i + 4   end offset of entry i's data; entry i starts where entry
//            i - 1 ends, entry 1 at T
//   T        the entries, in the order loc (the session's language id,
//            NUL-padded to 8 bytes), mnr (normalisation state, possibly
//            empty), pit, sil, fma (pitch, silence detector and trainer
//            state, each only when not empty)
//   L - 4    CRC of bytes 0 .. L - 5, the last entry ending at L - 4
//
// The CRC is crc_calc from 0 over the polynomial new_poly makes of
// kStatePackageCrcSeed (foundation/file_formats.h).

inline constexpr char kStatePackageMagic[4] = {'P', 'K', 'G', '1'};
inline constexpr char kStateEntryLanguage[4] = {'l', 'o', 'c', '\0'};
inline constexpr char kStateEntryNormalisation[4] = {'m', 'n', 'r', '\0'};
inline constexpr char kStateEntryPitch[4] = {'p', 'i', 't', '\0'};
inline constexpr char kStateEntrySilence[4] = {'s', 'i', 'l', '\0'};
inline constexpr char kStateEntryTrainer[4] = {'f', 'm', 'a', '\0'};
inline constexpr uint32_t kStateMagicOffset = 0;
inline constexpr uint32_t kStateTableEndOffset = 4;
inline constexpr uint32_t kStateEntrySize = 8;       // one table row: name, end offset
inline constexpr uint32_t kStateEndFieldOffset = 4;  // within a row
inline constexpr uint32_t kStateLanguageSize = 8;
inline constexpr uint32_t kStateCrcSize = 4;
inline constexpr int kStateMaxEntries = 5;
// The most bytes a reply's 16-bit length carries.
inline constexpr int64_t kStatePackageMaxBytes = 32767;

// The bytes of one state; size 0 leaves an optional entry out.
struct StatePart {
  const void* data = nullptr;
  int64_t size = 0;
};

struct StateParts {
  const char* language = nullptr;  // null: ""
  StatePart normalisation;         // mnr
  StatePart pitch;                 // pit
  StatePart silence;               // sil
  StatePart trainer;               // fma
};

// L of the package of these parts, in 64 bits; every size must be 0 or
// more.
int64_t State_Package_Size(const StateParts& parts);
// The number of entries n.
int State_Package_Entries(const StateParts& parts);
// Writes the whole package into *out (exactly L bytes, one allocation).
// false when the CRC table cannot be made (out of memory).
bool Build_State_Package(const StateParts& parts, std::vector<uint8_t>* out);

// The CRC of bytes; false when its table cannot be made (out of memory).
// The table is made on first use and kept for the life of the process.
bool State_Package_Crc(const uint8_t* data, std::size_t length, uint32_t* crc);

// One entry of a checked package.
struct StateEntry {
  char name[4];
  uint32_t offset;
  uint32_t size;
};

// What a check found.
enum class StatePackageCheck {
  kPlain,  // not a package: the data is an unpackaged normalisation state
  kOk,
  kBadTable,   // the table does not fit the data, or holds too many entries
  kBadLength,  // the last entry does not end 4 bytes before the data does
  kBadOrder,   // an entry ends before the one before it
  kBadCrc,
  kNoMemory,  // the CRC table cannot be made
};

struct StatePackageView {
  int count = 0;
  StateEntry entries[kStateMaxEntries] = {};
  int64_t expected_length = 0;  // kBadLength: last end offset + 4
  uint32_t stored_crc = 0;      // kBadCrc and kOk
  uint32_t computed_crc = 0;
};

// Checks length bytes at data as an engine state package. Data that does
// not start with "PKG1" is no package (kPlain). A package comes from a
// client, so its CRC proves nothing of its shape: its table must be whole
// (T a multiple of 8 with 16 <= T <= L - 4, at most five entries) and its
// end offsets must rise from T to L - 4 before the CRC is even looked at.
// Nothing of the data is used before all of that holds.
StatePackageCheck Check_State_Package(const uint8_t* data, std::size_t length,
                                      StatePackageView* view);
