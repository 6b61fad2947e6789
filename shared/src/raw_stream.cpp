/*
 * Reads and writes 32-bit values and the two arc types as raw bytes in the machine's own order,
 * with the compound shift operators standing for binary transfer. Arc fields travel one by one, in
 * the order in which the graph image stores them.
 */
#include <cstring>

#include "vitdec/arc_graph.h"
#include "vitdec/array.h"

namespace vitdec {

namespace {

template <class V>
std::istream& ReadRaw4(std::istream& is, V& v) {
  static_assert(sizeof(V) == 4);
  char bytes[4];
  // A short or failed read leaves v as it was; the stream state carries the error.
  if (is.read(bytes, 4)) std::memcpy(&v, bytes, 4);
  return is;
}

template <class V>
std::ostream& WriteRaw4(std::ostream& os, const V& v) {
  static_assert(sizeof(V) == 4);
  char bytes[4];
  std::memcpy(bytes, &v, 4);
  return os.write(bytes, 4);
}

}  // namespace

std::istream& operator>>=(std::istream& is, int32_t& v) { return ReadRaw4(is, v); }
std::istream& operator>>=(std::istream& is, uint32_t& v) { return ReadRaw4(is, v); }
std::istream& operator>>=(std::istream& is, float& v) { return ReadRaw4(is, v); }
std::ostream& operator<<=(std::ostream& os, const int32_t& v) { return WriteRaw4(os, v); }
std::ostream& operator<<=(std::ostream& os, const uint32_t& v) { return WriteRaw4(os, v); }
std::ostream& operator<<=(std::ostream& os, const float& v) { return WriteRaw4(os, v); }

// Separate statements, because these operators group from the right and cannot be chained like >>.
std::istream& operator>>=(std::istream& is, ArcGraphArc& a) {
  is >>= a.dest;
  is >>= a.cost;
  return is >>= a.label;
}
std::ostream& operator<<=(std::ostream& os, const ArcGraphArc& a) {
  os <<= a.dest;
  os <<= a.cost;
  return os <<= a.label;
}
std::istream& operator>>=(std::istream& is, FLexArc& a) {
  is >>= a.packed;
  return is >>= a.dest;
}
std::ostream& operator<<=(std::ostream& os, const FLexArc& a) {
  os <<= a.packed;
  return os <<= a.dest;
}

}  // namespace vitdec
