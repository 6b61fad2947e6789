/*
 * Holds the search's path record and grows or frees its two parallel arrays, where origin[i]
 * belongs to paths[i]; growing replaces both, so pointers into the old ones become invalid.
 */
#include <climits>
#include <cstddef>

#include "decoder/dc_search.h"

pathx dc_path_record{};
pathx* pathxp = &dc_path_record;
ctext dc_context{};

bool ReservePaths(pathx* px, int size) {
  if (px->paths != nullptr && px->origin != nullptr && px->size >= size) return true;
  // Refused before anything is allocated, so px keeps its arrays and entries.
  if (size > INT16_MAX) return false;
  sel** paths = new sel*[static_cast<std::size_t>(size)];
  int16_t* origin = new int16_t[static_cast<std::size_t>(size)];
  const int keep = px->paths != nullptr && px->origin != nullptr ? px->count : 0;
  for (int i = 0; i < keep; ++i) {
    paths[i] = px->paths[i];
    origin[i] = px->origin[i];
  }
  delete[] px->paths;
  delete[] px->origin;
  px->paths = paths;
  px->origin = origin;
  px->size = static_cast<int16_t>(size);
  return true;
}

void ReleasePathArrays(pathx* px) {
  delete[] px->paths;
  delete[] px->origin;
  px->paths = nullptr;
  px->origin = nullptr;
  px->size = 0;
  px->count = 0;
}
