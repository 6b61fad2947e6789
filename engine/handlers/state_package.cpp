/*
 * Builds and checks the binary package that carries a session's adaptive state. The size and entry
 * counts, and the writer, walk the same ordered list with the same presence test, so the buffer
 * allocated from the size fits exactly what is written. The check goes from the table's bounds to
 * the total length, the order of the end offsets and last the CRC, each step making the next one's
 * reads stay inside the data.
 */
#include "handlers/state_package.h"

#include <array>
#include <cstring>
#include <memory>

#include "foundation/crc.h"
#include "foundation/file_formats.h"
#include "protocol/wire.h"

namespace {

// The writer copies every name with the size of the language name, and the checker's row layout
// leaves four bytes for it.
static_assert(sizeof kStatePackageMagic == 4 && sizeof kStateEntryLanguage == 4,
              "magic and entry names are four bytes");

const CrcTable* StateCrcTable() {
  // Made once; a failed attempt (out of memory) is tried again next time.
  static std::unique_ptr<CrcTable> table;
  if (!table) {
    std::array<uint8_t, 8> seed{};
    std::memcpy(seed.data(), kStatePackageCrcSeed, seed.size());
    table = crc_init(new_poly(std::span<uint8_t, 8>(seed)));
  }
  return table.get();
}

struct NamedPart {
  const char* name;
  const StatePart* part;
  // Keeps the entry's row even when it has no data; other entries are dropped when empty.
  bool always;
};

// The entries in package order; loc is written apart (its 8 bytes).
std::array<NamedPart, 4> OrderedParts(const StateParts& parts) {
  return {{{kStateEntryNormalisation, &parts.normalisation, true},
           {kStateEntryPitch, &parts.pitch, false},
           {kStateEntrySilence, &parts.silence, false},
           {kStateEntryTrainer, &parts.trainer, false}}};
}

bool Present(const NamedPart& p) { return p.always || p.part->size > 0; }

}  // namespace

bool State_Package_Crc(const uint8_t* data, std::size_t length, uint32_t* crc) {
  const CrcTable* table = StateCrcTable();
  if (!table) return false;
  *crc = crc_calc(*table, 0, data, length);
  return true;
}

int State_Package_Entries(const StateParts& parts) {
  int n = 1;  // loc
  for (const NamedPart& p : OrderedParts(parts))
    if (Present(p)) ++n;
  return n;
}

int64_t State_Package_Size(const StateParts& parts) {
  // The one added to the entry count is the header row with magic and table end. With all four
  // parts empty there are 2 entries: 8 * 3 + 8 + 4 = 36 bytes. A pitch state of 10 bytes adds a
  // row and its data, giving 54.
  int64_t size = int64_t{kStateEntrySize} * (State_Package_Entries(parts) + 1) +
                 kStateLanguageSize + kStateCrcSize;
  for (const NamedPart& p : OrderedParts(parts))
    if (Present(p)) size += p.part->size;
  return size;
}

bool Build_State_Package(const StateParts& parts, std::vector<uint8_t>* out) {
  const int n = State_Package_Entries(parts);
  const int64_t length = State_Package_Size(parts);
  const uint32_t table_end = kStateEntrySize * static_cast<uint32_t>(n + 1);
  // The zero fill also supplies the padding of a language id shorter than its field.
  out->assign(static_cast<std::size_t>(length), 0);
  uint8_t* bytes = out->data();
  std::memcpy(bytes + kStateMagicOffset, kStatePackageMagic, sizeof kStatePackageMagic);
  wire::StoreU32(bytes + kStateTableEndOffset, table_end);

  uint8_t* row = bytes + kStateEntrySize;
  // End offsets run on from here. With only a 10-byte normalisation state, the table ends at 24,
  // the language at 32 and that state at 42, where the CRC goes, for 46 bytes in all.
  uint32_t end = table_end + kStateLanguageSize;
  std::memcpy(row, kStateEntryLanguage, sizeof kStateEntryLanguage);
  wire::StoreU32(row + kStateEndFieldOffset, end);
  const char* language = parts.language ? parts.language : "";
  // An id of eight or more characters fills the field and leaves no NUL, so a reader must bound it
  // by the entry size.
  std::memcpy(bytes + table_end, language, strnlen(language, kStateLanguageSize));
  for (const NamedPart& p : OrderedParts(parts)) {
    if (!Present(p)) continue;
    row += kStateEntrySize;
    const auto size = static_cast<uint32_t>(p.part->size);
    std::memcpy(row, p.name, sizeof kStateEntryLanguage);
    if (size > 0) std::memcpy(bytes + end, p.part->data, size);
    end += size;
    wire::StoreU32(row + kStateEndFieldOffset, end);
  }
  uint32_t crc = 0;
  // Runs after the last row is stored, because the CRC covers the header and table as well as the
  // data.
  if (!State_Package_Crc(bytes, end, &crc)) {
    out->clear();
    return false;
  }
  wire::StoreU32(bytes + end, crc);
  return true;
}

StatePackageCheck Check_State_Package(const uint8_t* data, std::size_t length,
                                      StatePackageView* view) {
  *view = StatePackageView{};
  if (length < sizeof kStatePackageMagic ||
      std::memcmp(data, kStatePackageMagic, sizeof kStatePackageMagic) != 0)
    return StatePackageCheck::kPlain;
  // Whatever follows the magic is a package's table or refused whole.
  if (length < kStateEntrySize) return StatePackageCheck::kBadTable;
  const uint32_t table_end = wire::LoadU32(data + kStateTableEndOffset);
  // Signed 64-bit arithmetic turns a table end of 0 into -1 entries, which the range test refuses,
  // instead of wrapping. A table end of 24 gives 2.
  const int64_t n = int64_t{table_end} / kStateEntrySize - 1;
  if (table_end % kStateEntrySize != 0 || n < 1 || n > kStateMaxEntries ||
      int64_t{table_end} > static_cast<int64_t>(length) - kStateCrcSize)
    return StatePackageCheck::kBadTable;
  const uint32_t last_end = wire::LoadU32(data + kStateEntrySize * n + kStateEndFieldOffset);
  // Added in 64 bits, so an end offset near the 32-bit limit cannot wrap round to a length that
  // matches.
  view->expected_length = int64_t{last_end} + kStateCrcSize;
  if (view->expected_length != static_cast<int64_t>(length)) return StatePackageCheck::kBadLength;

  uint32_t start = table_end;
  for (int i = 0; i < n; ++i) {
    const uint8_t* row = data + kStateEntrySize * (i + 1);
    const uint32_t end = wire::LoadU32(row + kStateEndFieldOffset);
    // Equal ends are allowed and mean an empty entry. As the last end is already known to lie 4
    // bytes before the data's end, ends that never fall keep every entry inside the data.
    if (end < start) return StatePackageCheck::kBadOrder;
    StateEntry& e = view->entries[i];
    std::memcpy(e.name, row, sizeof e.name);
    e.offset = start;
    e.size = end - start;
    start = end;
  }
  // Set only once every row has passed, so a package refused for its order reports no entries
  // although some may be filled in.
  view->count = static_cast<int>(n);
  view->stored_crc = wire::LoadU32(data + last_end);
  if (!State_Package_Crc(data, last_end, &view->computed_crc)) return StatePackageCheck::kNoMemory;
  if (view->stored_crc != view->computed_crc) return StatePackageCheck::kBadCrc;
  return StatePackageCheck::kOk;
}
