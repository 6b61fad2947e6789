#pragma once

#include <cstdint>

#include "protocol/field_table.h"

// Shorthands for the common rows of the reader row files: a field at an
// offset, and a list with its 16-bit count at count_at. The row files share
// compile units, so they take these from here rather than each defining its
// own.
namespace field_row_builders {

constexpr FieldRow Row(FieldReader reader, int16_t type, FieldKind kind, uint32_t offset,
                       uint8_t slot = 0) {
  return {.reader = reader, .type = type, .kind = kind, .offset = offset, .slot = slot};
}

constexpr FieldRow List(FieldReader reader, int16_t type, FieldKind kind, uint32_t offset,
                        uint32_t count_at, uint8_t slot = 0) {
  return {.reader = reader,
          .type = type,
          .kind = kind,
          .offset = offset,
          .count_at = count_at,
          .slot = slot};
}

}  // namespace field_row_builders
