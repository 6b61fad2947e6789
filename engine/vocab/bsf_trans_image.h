#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "foundation/resolve.h"

namespace bsf_trans_image {

enum class Load { kOk, kMissing, kFailed };

// Copies the items a file tag names into out and hands the resolver's
// buffer straight back: the translator must outlive neither the resolver
// nor its package. path gets the file's path on success.
template <class T>
Load CopyImage(Resolve& resolver, const char* tag, int item_size, std::vector<T>& out,
               std::string& path, bool optional) {
  const void* buffer = nullptr;
  int count = 0;
  const char* found = resolver.File(tag, item_size, buffer, count, optional);
  if (found == nullptr || buffer == nullptr || buffer == Resolve::InvalidBuffer() || count < 0) {
    resolver.Delete(buffer, nullptr);
    return buffer == nullptr ? Load::kMissing : Load::kFailed;
  }
  path = found;
  const std::size_t bytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(item_size);
  out.assign((bytes + sizeof(T) - 1) / sizeof(T), T{});
  if (bytes > 0) std::memcpy(out.data(), buffer, bytes);
  resolver.Delete(buffer, nullptr);
  return Load::kOk;
}

}  // namespace bsf_trans_image
