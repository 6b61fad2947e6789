/*
 * Holds the low-level pieces that reading and writing grammars share: version and tag strings,
 * code-page conversion, file transfers that raise on a shortfall, the sorted offset table and the
 * probability conversions. The reader fills an OffsetTable from the annotation area and then asks
 * getIndex for the exact offset found in an arc. SetFSGVersion ties a version number to its id
 * limit, so it has to run before ids are worked out.
 */
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "grammar/fsg_file.h"
#include "grammar/grammar_diag.h"
#include "grammar/tfsg.h"

namespace grammar {

// Indexed by version number; the entries are 8 characters because they are compared and stored
// without a terminator.
const char* const VERSION_NAMES[4] = {"SACZEL00", "SACZEL01", "SACZEL02", "SACZEL03"};
const char* const PRIVATE_DATA_VERSION[6] = {"00 GB   ", "01 GB   ", "02 GB   ",
                                             "03 GB   ", "04 GB   ", "05BGF   "};

int zvTranslate = 0;

// Windows 1252 to DOS 850; the bytes without a counterpart are paired up
// so that the table stays a permutation and texts survive the round trip.
unsigned char c1252to850[256] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x7F, 0x1B, 0x1A, 0x1D, 0x1E, 0x1F,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x1C,
    0xBA, 0xCD, 0xC9, 0x9F, 0xC8, 0xBC, 0xCC, 0xB9, 0xCB, 0xCA, 0xCE, 0xDF, 0xDC, 0xDB, 0xFE, 0xF2,
    0xB3, 0xC4, 0xDA, 0xBF, 0xC0, 0xD9, 0xC3, 0xB4, 0xC2, 0xC1, 0xC5, 0xB0, 0xB1, 0xB2, 0xD5, 0xBB,
    0xFF, 0xAD, 0xBD, 0x9C, 0xCF, 0xBE, 0xDD, 0xF5, 0xF9, 0xB8, 0xA6, 0xAE, 0xAA, 0xF0, 0xA9, 0xD1,
    0xF8, 0xF1, 0xFD, 0xFC, 0xEF, 0xE6, 0xF4, 0xFA, 0xF7, 0xFB, 0xA7, 0xAF, 0xAC, 0xAB, 0xF3, 0xA8,
    0xB7, 0xB5, 0xB6, 0xC7, 0x8E, 0x8F, 0x92, 0x80, 0xD4, 0x90, 0xD2, 0xD3, 0xDE, 0xD6, 0xD7, 0xD8,
    0xEE, 0xA5, 0xE3, 0xE0, 0xE2, 0xE5, 0x99, 0x9E, 0x9D, 0xEB, 0xE9, 0xEA, 0x9A, 0xED, 0xE8, 0xE1,
    0x85, 0xA0, 0x83, 0xC6, 0x84, 0x86, 0x91, 0x87, 0x8A, 0x82, 0x88, 0x89, 0x8D, 0xA1, 0x8C, 0x8B,
    0xD0, 0xA4, 0x95, 0xA2, 0x93, 0xE4, 0x94, 0xF6, 0x9B, 0x97, 0xA3, 0x96, 0x81, 0xEC, 0xE7, 0x98,
};

unsigned char c850to1252[256];

namespace {
// The inverse is filled at start-up from the forward table.
[[maybe_unused]] const bool kInverseFilled = [] {
  // The forward table is constant data and ready by now, but other files' static initialisers
  // can't count on the inverse. Each slot gets filled only because the forward table is a
  // permutation.
  for (int i = 0; i < 256; ++i) c850to1252[c1252to850[i]] = static_cast<unsigned char>(i);
  return true;
}();
}  // namespace

void Convert(char* text, const unsigned char* table) {
  if (text == nullptr) return;
  for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p != 0; ++p) *p = table[*p];
}

void Write(FILE* file, const void* data, unsigned n) {
  // errno is cleared so that a short transfer doesn't report an older error.
  errno = 0;
  if (n != 0 && std::fwrite(data, 1, n, file) != n) Error("%s", std::strerror(errno));
}

unsigned Read(FILE* file, void* data, unsigned n) {
  errno = 0;
  if (n != 0 && std::fread(data, 1, n, file) != n) Error("%s", std::strerror(errno));
  return n;
}

void Seek(FILE* file, long offset) {
  errno = 0;
  if (std::fseek(file, offset, SEEK_SET) != 0) Error("%s", std::strerror(errno));
}

// The caller must pass a terminated string with room to spare, as nothing here limits the length.
void Flag(char* buffer, int flags, int bit, const char* name) {
  if ((flags & bit) == 0) return;
  std::strcat(buffer, "  ");
  std::strcat(buffer, name);
  std::strcat(buffer, "\n");
}

OffsetTable::OffsetTable(int maxsize) : maxsize_(std::max(maxsize, 0)) {
  entries_.reserve(static_cast<std::size_t>(maxsize_));
}

OffsetTable::~OffsetTable() = default;

void OffsetTable::add(int offset) {
  if (count_ == maxsize_) {
    Out("Table is full, can't add anymore.\n");
    return;
  }
  if (count_ == 0 || offset > largest_) {
    entries_.push_back(offset);
  } else {
    auto at = std::lower_bound(entries_.begin(), entries_.end(), offset);
    // A duplicate is dropped without raising count_, which stays equal to the number of entries.
    if (at != entries_.end() && *at == offset) return;
    entries_.insert(at, offset);
  }
  ++count_;
  largest_ = std::max(largest_, offset);
}

// Halves the range to find the last entry not above offset. With entries 0, 1, 5, 9 and offset 6
// the search narrows to positions 2 and 3 and returns 2. An offset below the first entry also
// gives 0, and an empty table -1, so getIndex has to confirm an exact match.
int OffsetTable::findPosition(int offset) const {
  // Raised rather than ending the process: the caller's file is bad.
  if (offset < 0) Error("Got a negtive offset %d", offset);
  if (count_ == 0) return -1;
  if (count_ == 1) return 0;
  int lo = 0;
  int hi = count_ - 1;
  int mid = 0;
  for (;;) {
    mid = (lo + hi) / 2;
    if (entry(mid) == offset) return mid;
    if (lo == mid) break;
    if (entry(mid) < offset) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return entry(hi) <= offset ? hi : mid;
}

int OffsetTable::getIndex(int offset) const {
  if (count_ > 0 && entry(0) == offset) return 0;
  int position = findPosition(offset);
  return position >= 0 && entry(position) == offset ? position : -1;
}

void TFSG::SetFSGVersion(int v) {
  if (v < 1 || v > 3) return;
  version = v;
  idLimit = v == 3 ? kIdLimitV3 : kIdLimitV2;
  version1 = v == 1;
}

int TFSG::prob2logp(float p) const {
  float l = std::log(p) * probabilityScale;
  // The negated test also catches NaN. Both limits come before the cast, as converting a float
  // outside the int range is undefined.
  if (!(l > -2147483648.0f)) return INT32_MIN;
  if (l >= 2147483647.0f) return INT32_MAX;
  // Truncates toward zero, so a result between -1 and 0 becomes 0.
  return static_cast<int>(l);
}

float TFSG::logp2prob(int l) const {
  return std::exp(static_cast<float>(l) / probabilityScale);
}

}  // namespace grammar
