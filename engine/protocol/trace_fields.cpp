/*
 * Turns the flat lists of trace pieces into a table indexed by message number and answers lookups
 * from it. The first lookup with a valid number builds the table by passing each family list
 * through AddFamily; later lookups just index it. The table holds spans into the family lists, not
 * copies, so those lists must live as long as the program runs.
 */
#include "protocol/trace_fields.h"

#include <array>

#include "protocol/msg_types.h"

namespace trace_fields {

namespace {

// described is kept apart from pieces because an empty run is a valid description: a type that
// prints nothing after the header has an empty span and described set to true.
struct Index {
  std::array<std::span<const Piece>, kTqNumMessageTypes> pieces{};
  std::array<bool, kTqNumMessageTypes> described{};
};

// Each kType starts a run to the next kType; kAlsoType markers inside the
// run give it more types. The first description of a type wins.
void AddFamily(std::span<const Piece> family, Index* index) {
  std::size_t i = 0;
  while (i < family.size()) {
    // Pieces ahead of the first kType belong to no type and are skipped.
    if (family[i].kind != PieceKind::kType) {
      ++i;
      continue;
    }
    // Finds the run's limits. For Type(A), Also(B), P, P, Type(C) starting at i = 0, end becomes 4
    // and first becomes 2, so A and B both get pieces 2 and 3, and the scan resumes at C.
    std::size_t end = i + 1;
    while (end < family.size() && family[end].kind != PieceKind::kType) ++end;
    // Markers count only when they directly follow the kType. One placed after a printed piece
    // would stay inside the run and give its type no description.
    std::size_t first = i + 1;
    while (first < end && family[first].kind == PieceKind::kAlsoType) ++first;
    std::span<const Piece> run = family.subspan(first, end - first);
    for (std::size_t m = i; m < first; ++m) {
      int t = family[m].type;
      // Numbers outside the table are dropped without notice, and so is a repeated type. The order
      // of the AddFamily calls therefore decides which description a type listed in two families
      // gets.
      if (t < 0 || t >= kTqNumMessageTypes || index->described[t]) continue;
      index->described[t] = true;
      index->pieces[t] = run;
    }
    i = end;
  }
}

const Index& TheIndex() {
  // A function-local static is initialized once, even when several threads arrive together, and is
  // const afterwards, so lookups need no lock.
  static const Index index = [] {
    Index built;
    AddFamily(connection_trace_fields(), &built);
    AddFamily(session_trace_fields(), &built);
    AddFamily(user_trace_fields(), &built);
    AddFamily(vocab_trace_fields(), &built);
    return built;
  }();
  return index;
}

}  // namespace

// An empty result can mean either a type that prints nothing or one without a description;
// trace_fields_described tells them apart.
std::span<const Piece> trace_fields_of(int32_t type) {
  if (type < 0 || type >= kTqNumMessageTypes) return {};
  return TheIndex().pieces[type];
}

bool trace_fields_described(int32_t type) {
  return type >= 0 && type < kTqNumMessageTypes && TheIndex().described[type];
}

}  // namespace trace_fields
