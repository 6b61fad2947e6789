/*
 * Loads a stored fast-match tree, from a plain file or a package entry, into this object's header,
 * nodes and active bits. Both routes end in TakeNodes, which needs the header words filled first:
 * it places the nodes, adjusts version 3 offsets, has CheckTree verify the structure and then
 * marks the words active. A plain file goes through a temporary buffer, so its nodes are copied; a
 * package entry may be used where it lies and must then stay mapped as long as the tree. Failed
 * loads release the tree.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "foundation/package.h"
#include "foundation/resolve.h"
#include "foundation/stored_file.h"
#include "match/fm_item.h"
#include "match/fm_item_layout.h"
#include "match/phone_translator_view.h"

using namespace fm_layout;

namespace {

constexpr char kDefine[] = "FM_Item::Define_Vocab";
constexpr std::size_t kHeaderBytes = 4 * FM_Item::kHeaderWords;
// Node counts above this cannot be a tree (the lexeme field is 23 bits).
constexpr int64_t kMaxNodes = int64_t{1} << 28;

// Built byte by byte, so p needs no alignment and the host's byte order does not matter. The
// unsigned widening keeps the shift by 24 from overflowing a signed int.
int32_t Le32(const unsigned char* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
}

bool ReadAll(int fd, std::vector<unsigned char>& out) {
  struct stat st;
  // The size is bounded before the resize, so an oversized file fails here instead of forcing a
  // huge allocation.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || st.st_size > (kMaxNodes + 16) * 4)
    return false;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t r = ::read(fd, out.data() + got, out.size() - got);
    if (r < 0 && errno == EINTR) continue;
    // Zero means the file ended before the size fstat gave, which counts as a failure like a real
    // read error.
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

// Walks the words once, keeping a stack of the last positions of the open subtrees. For a phone
// with skip 2, a phone with skip 1 and a leaf at positions 0, 1 and 2, the stack is 2, 2 when the
// leaf is reached; both entries are popped, so the leaf must carry return level 1. Later walks can
// then follow skips and levels without leaving the node array.
bool FM_Item::CheckTree(const PhoneTranslatorView* translator) const {
  const int32_t n = header[kNodes];
  const int32_t lexemes = header[kLexemes];
  const int32_t boundary = header[kAcceptorBoundary];
  if (boundary < -1 || (boundary > 0 && boundary >= n)) return false;
  // The search indexes the model's phone-score rows with the tree's phones
  // and its silence phone: a tree made for another phone set is refused.
  int32_t phones = header[kPhoneCount];
  if (translator != nullptr) phones = std::min(phones, translator->GetPhoneNum());
  const int32_t silence = header[kSilencePhone];
  if (silence < -1 || silence >= phones) return false;
  std::vector<int32_t> ends;  // last position of each open phone node
  for (int32_t p = 0; p < n; ++p) {
    const int32_t w = nodes[p];
    if (IsLeaf(w)) {
      const int32_t lexeme = Lexeme(w);
      if (lexeme < 0 || lexeme >= lexemes) return false;
      while (!ends.empty() && ends.back() == p) ends.pop_back();
      const int32_t next_level = static_cast<int32_t>(ends.size()) + 1;
      if (ReturnLevel(w) != next_level) return false;
      continue;
    }
    // A subtree that ends on a phone node, or a phone outside the set.
    if (!ends.empty() && ends.back() <= p) return false;
    if (Phone(w) >= phones) return false;
    const int32_t skip = Skip(w);
    const int64_t end = int64_t{p} + skip;
    if (skip < 1 || end >= n) return false;
    // A child's subtree may end with its parent's but not after it; the popping above relies on
    // this nesting.
    if (!ends.empty() && end > ends.back()) return false;
    ends.push_back(static_cast<int32_t>(end));
    // With 62 phones open, a leaf's return level is at most 63, the largest its six bits hold.
    if (static_cast<int32_t>(ends.size()) > kMaxPhones) return false;
  }
  return ends.empty();
}

// Expects the header to be filled and bytes to point at the first node, with available counted
// from there. With in_place set, the four bytes before it must be readable too. On failure the
// tree may be half set up, so the callers free it.
int FM_Item::TakeNodes(const unsigned char* bytes, std::size_t available, bool in_place,
                       const PhoneTranslatorView* translator) {
  const int32_t n = header[kNodes];
  const std::size_t need = static_cast<std::size_t>(n) * 4;
  if (n < 0 || n > kMaxNodes || available < need) return kBadFile;
  // Used where they lie only when the boundary words around them hold.
  if (in_place && reinterpret_cast<uintptr_t>(bytes) % alignof(int32_t) == 0 && available >= need + 4 &&
      Le32(bytes - 4) == 1 && Le32(bytes + need) == 0 && header[kVersion] != 3) {
    // The cast drops const, but these words belong to the package; version 3 is kept out of this
    // branch because its nodes are rewritten below.
    nodes = reinterpret_cast<int32_t*>(const_cast<unsigned char*>(bytes));
    package_entry = bytes;
    node_store_.reset();
    // One word is reserved in front for position -1. For 40 nodes BitWords gives 3 words, indexed
    // -1 to 1 from active, and position 40 falls in word 1.
    bit_store_ = std::make_unique<uint32_t[]>(static_cast<std::size_t>(BitWords(n)));
    active = bit_store_.get() + 1;
  } else {
    Allocate(n);
    for (int32_t p = 0; p < n; ++p) nodes[p] = Le32(bytes + 4 * static_cast<std::size_t>(p));
  }
  if (header[kVersion] == 3) {
    // Bit 25 counts only on roots whose offset ends on a root's last leaf.
    const int32_t kBit25 = 1 << 25;
    for (int32_t p = 0; p < n; ++p) {
      const int32_t w = nodes[p];
      // Bit 25 is the top bit of the skip offset and adds 65536 to it. A stored offset of 65541 on
      // a node that fails the tests below therefore becomes 5.
      if (IsLeaf(w) || !(w & kBit25)) continue;
      const bool root = p == 0 || (IsLeaf(nodes[p - 1]) && ReturnLevel(nodes[p - 1]) == 1);
      const int64_t end = int64_t{p} + Skip(w);
      const bool ends_on_last = end < n && IsLeaf(nodes[end]) && ReturnLevel(nodes[end]) == 1;
      if (!root || !ends_on_last) nodes[p] = w & ~kBit25;
    }
  }
  if (!CheckTree(translator)) return kBadFile;
  AllActive();
  return kReady;
}

// Copies everything it needs, so the caller may release bytes afterwards. Version 1 returns
// kOldFormat with no nodes taken, leaving the conversion to the caller.
int FM_Item::ReadImage(const unsigned char* bytes, std::size_t size, const PhoneTranslatorView* translator) {
  freeTree();
  if (bytes == nullptr || size < kHeaderBytes) return kBadFile;
  for (int i = 0; i < kHeaderWords; ++i) header[i] = Le32(bytes + 4 * i);
  const int32_t version = header[kVersion];
  if (version == 1) return kOldFormat;
  if (version != 3 && version != 4 && version != 5) return kBadFile;
  int rc = kBadFile;
  if (version == 5) {
    // The file holds the boundary words: skip the leading one.
    if (size >= kHeaderBytes + 4) rc = TakeNodes(bytes + kHeaderBytes + 4, size - kHeaderBytes - 4, false, translator);
    // TakeNodes asks for the nodes alone when copying, so the closing boundary word is checked
    // here. Ten nodes need 48 bytes after the header in version 5, and 40 in versions 3 and 4.
    if (rc == kReady && (size - kHeaderBytes - 4) < static_cast<std::size_t>(header[kNodes]) * 4 + 4) rc = kBadFile;
  } else {
    rc = TakeNodes(bytes + kHeaderBytes, size - kHeaderBytes, false, translator);
  }
  if (rc != kReady) {
    freeTree();
    return kBadFile;
  }
  kind = kRead;
  complete = 1;
  return kReady;
}

// Ends a failed load in one step: traces, frees the tree and returns kBadFile. Only "Open" and
// "Read" also log a message; other words, such as "Build", are just traced.
int FM_Item::FailRead(const char* what, const char* path) {
  KEL_TRACE(Logfile::ENG, 1, "FM_Item: %s error for FM Tree file: %s\n", what, path);
  if (std::strcmp(what, "Open") == 0) {
    LogMessage(KDZAE0004W, kDefine, "Failed to open file '%s'.", AsFileName(path));
  } else if (std::strcmp(what, "Read") == 0) {
    LogMessage(KDZAE0088W, kDefine, "Failed to read file '%s'.", AsFileName(path));
  }
  freeTree();
  return kBadFile;
}

int FM_Item::Define_Vocab(Resolve* resolve, int lexemes, const int* baseforms, BaseformView* cloud,
                          PhoneTranslatorView* translator) {
  freeTree();
  const char* resolved = resolve != nullptr ? resolve->File("FM-Control") : nullptr;
  if (resolved == nullptr) return FailRead("Open", "FM-Control");
  const std::string path(resolved);
  const int fd = OpenStoredFile(path.c_str(), O_RDONLY, StoredLinks::kFollow);
  if (fd < 0) return FailRead("Open", path.c_str());
  std::vector<unsigned char> bytes;
  const bool read_ok = ReadAll(fd, bytes);
  ::close(fd);
  if (!read_ok) return FailRead("Read", path.c_str());
  const int rc = ReadImage(bytes.data(), bytes.size(), translator);
  if (rc == kOldFormat) {
    KEL_TRACE(Logfile::ENG, 1, "FM_Item: Converting old format FM Tree.\n");
    // An old tree is not translated: a new one is built from the baseforms, so without them or the
    // cloud the load fails.
    if (baseforms == nullptr || cloud == nullptr ||
        Define_Vocab(lexemes, baseforms, 0, cloud, translator) != kReady)
      return FailRead("Build", path.c_str());
    return kReady;
  }
  if (rc != kReady) return FailRead("Read", path.c_str());
  getSilence(translator);
  return kReady;
}

// A missing package or entry returns its own code without a trace, so a caller can tell absence
// from a damaged tree.
int FM_Item::Define_Vocab(const PackageReader* package, PhoneTranslatorView* translator) {
  freeTree();
  if (package == nullptr || !package->valid()) return kNoPackage;
  PackageEntry entry;
  const int position = package->Find("fmc");
  if (position == 0 || !package->Entry(position, &entry)) return kNoEntry;
  if (entry.length < kHeaderBytes) return FailRead("Read", "fmc");
  for (int i = 0; i < kHeaderWords; ++i) header[i] = Le32(entry.data + 4 * i);
  const int32_t version = header[kVersion];
  // Versions other than 5 must have a leading word of 1 here. This is tested before the version
  // itself, so an unknown version without the marker gives kNoMarker, not kBadFile.
  if (version != 5 && (entry.length < kHeaderBytes + 4 || Le32(entry.data + kHeaderBytes) != 1)) {
    freeTree();
    return kNoMarker;
  }
  if (version == 1) {
    KEL_TRACE(Logfile::ENG, 1, "FM_Item: Old format FM Tree not supported in PKG file.\n");
    freeTree();
    return kBadFile;
  }
  if ((version != 3 && version != 4 && version != 5) || entry.length < kHeaderBytes + 4 ||
      TakeNodes(entry.data + kHeaderBytes + 4, entry.length - kHeaderBytes - 4, true, translator) != kReady)
    return FailRead("Read", "fmc");
  kind = kRead;
  complete = 1;
  getSilence(translator);
  return kReady;
}
