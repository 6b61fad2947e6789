#pragma once

#include <cstdint>

// Node words of a fast-match tree and its active bit set.
//
// Phone node (bit 8 clear): bits 0-7 phone, bits 9-25 skip offset (last
// position of the subtree minus the node's own), bits 26-31 penalty count.
// Leaf (bit 8 set): bits 0-5 return level (level of the next node, 1 after
// the last leaf under a root), bits 9-31 the lexeme (signed).
//
// The bit set covers positions -1 .. node count: bit p lives in word p >> 5
// (word -1 exists) at bit p & 31.
namespace fm_layout {

inline constexpr int32_t kLeafFlag = 0x100;
inline constexpr int32_t kSkipShift = 9;
inline constexpr int32_t kSkipMask = 0x1ffff;
inline constexpr int32_t kLevelMask = 0x3f;
inline constexpr int32_t kMaxLevels = 63;
// Phones a word keeps: one level is left for its leaf.
inline constexpr int32_t kMaxPhones = 62;
// A root's subtree is cut before its skip offset would reach this.
inline constexpr int32_t kSkipLimit = 0x20000;
inline constexpr int32_t kBuildCut = 0x1ffff;
inline constexpr int32_t kMergeCut = 0x10000;
inline constexpr int32_t kMaxLexeme = (1 << 22) - 1;

inline bool IsLeaf(int32_t w) { return (w & kLeafFlag) != 0; }
inline int32_t Phone(int32_t w) { return w & 0xff; }
inline int32_t Skip(int32_t w) { return (w >> kSkipShift) & kSkipMask; }
inline int32_t Lexeme(int32_t w) { return w >> kSkipShift; }
inline int32_t ReturnLevel(int32_t w) { return w & kLevelMask; }
inline int32_t PhoneWord(int32_t phone) { return phone & 0xff; }
inline int32_t LeafWord(int32_t lexeme) {
  return static_cast<int32_t>(static_cast<uint32_t>(lexeme) << kSkipShift) | kLeafFlag;
}
inline int32_t WithSkip(int32_t w, int32_t skip) { return w | ((skip & kSkipMask) << kSkipShift); }

// Words of a bit set over positions -1 .. n.
inline int32_t BitWords(int32_t n) { return n / 32 + 2; }
inline bool TestBit(const uint32_t* bits, int32_t p) { return (bits[p >> 5] >> (p & 31)) & 1u; }
inline void SetBit(uint32_t* bits, int32_t p) { bits[p >> 5] |= 1u << (p & 31); }
inline void ClearBit(uint32_t* bits, int32_t p) { bits[p >> 5] &= ~(1u << (p & 31)); }

}  // namespace fm_layout
